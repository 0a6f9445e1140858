// Captured samples to the float copy and to the 16-bit file value, format by format.
#include "dictation/capture_conversion.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace quill::dictation;

// One input with the expected result of both conversions, the float copy and the file value.
template <typename T>
struct Case {
    T in;
    float normalised;
    std::int16_t file;
};

// T has to be named at each call, because it cannot be deduced from a nested braced list.
template <typename T>
void check(std::initializer_list<Case<T>> cases)
{
    for (auto const& c : cases) {
        // The unary plus promotes an 8-bit input to int, so the trace shows a number and not a
        // character.
        SCOPED_TRACE(testing::Message() << "input " << +c.in);
        EXPECT_EQ(normalised_sample(c.in), c.normalised);
        EXPECT_EQ(file_sample(c.in), c.file);
    }
}

TEST(CaptureConversion, EachFormatScalesBy32767BothWaysAndSaturates)
{
    // -128 / 127 lies just below -1 and is clamped, hence -32767. For 64, 64 / 127 * 32767 is
    // about 16512.5, truncated to 16512.
    check<std::int8_t>({ { -128, -1.0F, -32767 }, { 127, 1.0F, 32767 }, { 0, 0.0F, 0 }, { 64, 64.0F / 127.0F, 16512 } });
    // -32768 is clamped to -1.0 in the copy but goes to the file as it is.
    check<std::int16_t>({ { -32768, -1.0F, -32768 }, { 32767, 1.0F, 32767 }, { 1000, 1000.0F / 32767.0F, 1000 } });
    check<std::int32_t>({ { std::numeric_limits<std::int32_t>::max(), 1.0F, 32767 }, { std::numeric_limits<std::int32_t>::min(), -1.0F, -32767 },
        { 0, 0.0F, 0 } });
    check<float>({ { 1.5F, 1.5F, 32767 }, { 0.5F, 0.5F, 16383 }, { -0.5F, -0.5F, -16383 }, { -1.0F, -1.0F, -32767 }, { -7.0F, -7.0F, -32767 } });
    // 1e-9 survives in the float copy, but scaled by 32767 it is still far below 1 and truncates
    // to 0.
    check<double>({ { 0.5, 0.5F, 16383 }, { -2.0, -2.0F, -32767 }, { 1e-9, 1e-9F, 0 } });
}

TEST(CaptureConversion, ANanSampleIsWrittenAsZeroAndStaysNanInTheCopy)
{
    EXPECT_EQ(file_sample(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(file_sample(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_TRUE(std::isnan(normalised_sample(std::numeric_limits<float>::quiet_NaN())));
}

TEST(CaptureConversion, ABlockKeepsItsOrder)
{
    std::int16_t const block[] = { 0, 32767, -32768, 16384 };
    auto floats = normalised_block(std::span<std::int16_t const>(block));
    EXPECT_EQ(floats, (std::vector<float> { 0.0F, 1.0F, -1.0F, 16384.0F / 32767.0F }));
}

} // namespace
