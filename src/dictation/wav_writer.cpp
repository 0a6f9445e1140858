// dictation/wav_writer.cpp: RIFF/WAVE with one "fmt " chunk (PCM, 16 bits) and one "data" chunk.
#include "dictation/wav_writer.h"

#include <errno.h>
#include <unistd.h>

#include <array>
#include <limits>

#include "common/text.h"

namespace quill::dictation {

namespace {

// Stores samples through a buffer and keeps the header and the file's length in step with them.
// create writes a header with zero sizes, write_sample collects bytes, flush_buffer writes them
// behind what is already there, and finish fills in the two sizes, trims the file and closes it.
// Data goes to explicit offsets, so the descriptor's own position plays no part. These offsets and
// the final sizes all come from m_data_bytes.
constexpr std::size_t HEADER_BYTES = 44;
// The RIFF size field (file size - 8) is 32 bits wide.
constexpr std::uint64_t MAX_DATA_BYTES = std::numeric_limits<std::uint32_t>::max() - (HEADER_BYTES - 8);

void put_u16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Result<void> write_all_at(int fd, std::uint8_t const* bytes, std::size_t count, off_t offset)
{
    while (count > 0) {
        // pwrite may store fewer bytes than asked, so the loop moves on by what was written and
        // tries the rest. A call interrupted by a signal is simply repeated.
        ssize_t written = ::pwrite(fd, bytes, count, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
        offset += written;
    }
    return {};
}

std::array<std::uint8_t, HEADER_BYTES> header(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t data_bytes)
{
    std::array<std::uint8_t, HEADER_BYTES> h {};
    auto* p = h.data();
    std::copy_n("RIFF", 4, p);
    put_u32(p + 4, static_cast<std::uint32_t>(HEADER_BYTES - 8 + data_bytes));
    std::copy_n("WAVEfmt ", 8, p + 8);
    put_u32(p + 16, 16);                       // fmt chunk size
    put_u16(p + 20, 1);                        // PCM
    put_u16(p + 22, channels);
    put_u32(p + 24, sample_rate);
    // For stereo at 48000 Hz this is 48000 * 2 * 2 = 192000 bytes a second, and the block align
    // below is 4.
    put_u32(p + 28, sample_rate * channels * 2u);   // byte rate
    put_u16(p + 32, static_cast<std::uint16_t>(channels * 2u));   // block align
    put_u16(p + 34, 16);                       // bits per sample
    std::copy_n("data", 4, p + 36);
    put_u32(p + 40, data_bytes);
    return h;
}

} // namespace

WavWriter::WavWriter(int fd, std::uint16_t channels)
    : m_fd(fd)
    , m_channels(channels)
{
    // Samples add two bytes each and the buffer is flushed at 8192, so it never outgrows this
    // reservation while recording.
    m_buffer.reserve(WAV_BUFFER_BYTES);
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_channels(other.m_channels)
    , m_buffer(std::move(other.m_buffer))
    , m_data_bytes(other.m_data_bytes)
    , m_write_failed(other.m_write_failed)
{
}

Result<WavWriter> WavWriter::create(int fd, std::uint16_t channels, std::uint32_t sample_rate)
{
    // No writer owns the descriptor yet, so each failure here has to close it itself.
    if (channels == 0 || sample_rate == 0) {
        ::close(fd);
        return fail("Invalid WAV format: " + std::to_string(channels) + " channels at " + std::to_string(sample_rate) + " Hz");
    }
    auto const h = header(channels, sample_rate, 0);
    if (auto written = write_all_at(fd, h.data(), h.size(), 0); !written) {
        ::close(fd);
        return fail(written.error());
    }
    // The move into the result sets the temporary's descriptor to -1, so its destructor does not
    // finish the new file.
    return WavWriter(fd, channels);
}

WavWriter::~WavWriter()
{
    if (m_fd >= 0)
        (void)finish();   // A destructor cannot report; a caller that needs the outcome calls finish() itself.
}

Result<void> WavWriter::write_sample(std::int16_t sample)
{
    if (m_write_failed)
        return fail("An earlier write failed; the recording file takes no more samples");
    if (m_fd < 0)
        return fail("The recording file is already finished");
    if (m_data_bytes + 2 > MAX_DATA_BYTES) {
        m_write_failed = true;
        return fail("The recording file reached the 4 GiB a WAV file can hold");
    }
    m_buffer.push_back(static_cast<std::uint8_t>(sample));
    // The high byte goes second: -2 is 0xFFFE and is stored as FE FF.
    m_buffer.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
    m_data_bytes += 2;
    if (m_buffer.size() >= WAV_BUFFER_BYTES)
        return flush_buffer();
    return {};
}

Result<void> WavWriter::flush_buffer()
{
    if (m_buffer.empty())
        return {};
    // m_data_bytes already counts the buffered bytes, so they are taken off again: the second full
    // buffer goes to 44 + 16384 - 8192 = 8236.
    auto const offset = static_cast<off_t>(HEADER_BYTES + m_data_bytes - m_buffer.size());
    auto written = write_all_at(m_fd, m_buffer.data(), m_buffer.size(), offset);
    if (!written) {
        // What the buffer held is lost: count only what reached the file, rounded down to whole frames.
        m_write_failed = true;
        // With 6 channels a frame has 12 bytes: if the second flush fails, 16384 - 8192 = 8192
        // remain, and the next line takes off 8 more to leave 8184.
        m_data_bytes -= m_buffer.size();
        m_data_bytes -= m_data_bytes % (2u * m_channels);
        m_buffer.clear();
        return written;
    }
    m_buffer.clear();
    return {};
}

Result<void> WavWriter::finish()
{
    if (m_fd < 0)
        return fail("The recording file is already finished");
    auto flushed = m_write_failed ? Result<void> {} : flush_buffer();
    // Whole frames only, so a reader never sees a frame cut in two.
    m_data_bytes -= m_data_bytes % (2u * m_channels);
    std::array<std::uint8_t, 4> riff_size {};
    std::array<std::uint8_t, 4> data_size {};
    put_u32(riff_size.data(), static_cast<std::uint32_t>(HEADER_BYTES - 8 + m_data_bytes));
    put_u32(data_size.data(), static_cast<std::uint32_t>(m_data_bytes));
    // Also done after a failed flush, so the header describes what reached the file. Offsets 4 and
    // 40 are the size fields that header() laid out.
    auto sized = write_all_at(m_fd, riff_size.data(), 4, 4);
    if (sized)
        sized = write_all_at(m_fd, data_size.data(), 4, 40);
    // Cuts off what the sizes do not count, such as the part of a buffer that was stored before
    // its write failed.
    if (sized && ::ftruncate(m_fd, static_cast<off_t>(HEADER_BYTES + m_data_bytes)) != 0)
        sized = fail(os_error_text(errno));
    int const closed = ::close(m_fd);
    // Saved at once, before another call can change errno.
    int const close_errno = errno;
    // Marks the writer as finished, so a second finish() is refused and the destructor leaves the
    // closed descriptor alone.
    m_fd = -1;
    // The earliest failure is the one reported: the flush, then the sizes, then the close.
    if (!flushed)
        return flushed;
    if (!sized)
        return sized;
    if (closed != 0)
        return fail(os_error_text(close_errno));
    return {};
}

} // namespace quill::dictation
