// Uncompressed Brotli streams round-trip through the decoder the program serves with.
#include "app_context/brotli_framing.h"

#include <random>

#include <gtest/gtest.h>

#include "app_context/asset_table.h"

using quill::app_context::brotli_decompress;
using quill::app_context::brotli_store_uncompressed;

TEST(BrotliStoreUncompressed, AddsOnlyFramingAndUnpacksToTheSameBytes)
{
    struct Case {
        std::size_t size;
        std::size_t overhead;
    };
    constexpr std::size_t MIB16 = std::size_t(1) << 24;
    Case const cases[] = {
        { 0, 1 },
        { 1, 4 },
        { 65'536, 4 },          // The largest piece with a 16-bit length.
        { 65'537, 5 },
        { 236'335, 5 },
        { MIB16, 5 },           // The largest single meta-block.
        { MIB16 + 1, 8 },       // A second meta-block of one byte.
    };
    std::mt19937 random(7);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<std::uint8_t> content(c.size);
        for (auto& byte : content)
            byte = static_cast<std::uint8_t>(random());
        auto stream = brotli_store_uncompressed(content);
        EXPECT_EQ(stream.size(), c.size + c.overhead);
        auto unpacked = brotli_decompress(stream);
        ASSERT_TRUE(unpacked.has_value());
        EXPECT_TRUE(*unpacked == content);
    }
}
