// app_context/brotli_framing.cpp: uncompressed meta-blocks, written bit by bit.
//
// Stream layout: WBITS (one 0 bit: a 16-bit window, the smallest, since nothing refers back), then
// for each piece of at most 16 MiB: ISLAST=0, MNIBBLES, MLEN-1, ISUNCOMPRESSED=1, zero bits up to the
// next byte, the piece's bytes; finally ISLAST=1, ISLASTEMPTY=1 and zero bits to the byte's end.
#include "app_context/brotli_framing.h"

#include <algorithm>

namespace quill::app_context {

namespace {

// Writes bits least significant first, as Brotli streams are read.
class BitWriter {
public:
    void put(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (m_used == 0)
                m_bytes.push_back(0);
            m_bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << m_used);
            m_used = (m_used + 1) % 8;
        }
    }

    // Pads to the byte boundary (the padding bits are already zero) and appends whole bytes.
    void append(std::span<std::uint8_t const> data)
    {
        m_used = 0;
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    }

    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_used { 0 };
};

} // namespace

std::vector<std::uint8_t> brotli_store_uncompressed(std::span<std::uint8_t const> content)
{
    constexpr std::size_t MAX_PIECE = std::size_t(1) << 24;
    BitWriter out;
    out.put(0, 1);   // WBITS = 16
    for (std::size_t offset = 0; offset < content.size(); offset += MAX_PIECE) {
        auto piece = content.subspan(offset, std::min(MAX_PIECE, content.size() - offset));
        auto length_code = static_cast<std::uint32_t>(piece.size() - 1);
        // The fewest nibbles that hold MLEN-1; a longer form with a zero top nibble is invalid.
        int nibbles = 4;
        while (nibbles < 6 && (length_code >> (nibbles * 4)) != 0)
            ++nibbles;
        out.put(0, 1);                      // ISLAST
        out.put(nibbles - 4, 2);            // MNIBBLES
        out.put(length_code, nibbles * 4);  // MLEN - 1
        out.put(1, 1);                      // ISUNCOMPRESSED
        out.append(piece);
    }
    out.put(1, 1);   // ISLAST
    out.put(1, 1);   // ISLASTEMPTY
    return out.take();
}

} // namespace quill::app_context
