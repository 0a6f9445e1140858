// dictation/wav_writer.h: the 16-bit PCM WAV file of a running recording.
//
// The writer owns an open file, writes the header at once, buffers samples 8,192 bytes at a time and,
// when finished, writes the final sizes into the header. After the first write that fails (a full
// disk) it writes nothing more: a skipped sample would shift the channel interleave of everything
// after it, so the file keeps only the whole frames written before the failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace quill::dictation {

inline constexpr std::size_t WAV_BUFFER_BYTES = 8192;

class WavWriter {
public:
    // Takes ownership of fd (open for writing, empty) and writes the header.
    // Fails with the system's error text; the descriptor is closed then.
    static Result<WavWriter> create(int fd, std::uint16_t channels, std::uint32_t sample_rate);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&&) = delete;
    WavWriter(WavWriter const&) = delete;
    // An unfinished writer finishes the file, ignoring failures.
    ~WavWriter();

    // Appends one sample (little-endian). Fails with the system's error text, or at once after an
    // earlier failure, and past the 4 GiB a WAV header can describe.
    Result<void> write_sample(std::int16_t sample);

    // Flushes the buffer, writes the final sizes into the header and closes the file.
    Result<void> finish();

    // True once a write failed; nothing has been written since.
    bool write_failed() const { return m_write_failed; }
    std::uint64_t data_bytes() const { return m_data_bytes; }

private:
    WavWriter(int fd, std::uint16_t channels);
    Result<void> flush_buffer();

    int m_fd { -1 };
    std::uint16_t m_channels { 1 };
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_data_bytes { 0 };   // Sample bytes accepted (buffered or written).
    bool m_write_failed { false };
};

} // namespace quill::dictation
