// app_context/asset_table.cpp: lookup and unpacking of the embedded front-end files.
#include "app_context/asset_table.h"

#include <algorithm>

#include <brotli/decode.h>

#include "common/c_handle.h"

namespace quill::app_context {

namespace {
using Decoder = CHandle<BrotliDecoderState, BrotliDecoderDestroyInstance>;
}

AssetEntry const* AssetTable::find(std::string_view key) const
{
    // About a dozen entries: comparing paths in turn is as fast as any index and allocates nothing.
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](AssetEntry const& entry) { return entry.path == key; });
    return it == m_entries.end() ? nullptr : &*it;
}

std::optional<Bytes> AssetTable::get(std::string_view key) const
{
    auto const* entry = find(key);
    if (!entry)
        return std::nullopt;
    return brotli_decompress(entry->stored);
}

std::optional<Bytes> brotli_decompress(std::span<std::uint8_t const> stream)
{
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;
    Bytes out;
    std::uint8_t const* next_in = stream.data();
    std::size_t available_in = stream.size();
    for (;;) {
        std::size_t available_out = 0;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
        // Take whatever the decoder has ready before looking at the result.
        std::size_t ready = 0;
        auto const* chunk = BrotliDecoderTakeOutput(decoder.get(), &ready);
        out.insert(out.end(), chunk, chunk + ready);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the stored value is not one stream.
            if (available_in != 0)
                return std::nullopt;
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:   // All input was given: the stream is truncated.
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

std::vector<std::string> EmbeddedAssets::script_digests(std::string_view) const
{
    // No page carries digests of its own, so every page gets the table's.
    auto digests = m_table.script_digests();
    return { digests.begin(), digests.end() };
}

} // namespace quill::app_context
