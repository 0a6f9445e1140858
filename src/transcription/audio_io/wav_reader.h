// transcription/audio_io/wav_reader.h: our own reader of RIFF/WAVE files.
//
// It takes PCM (format 1), IEEE float (format 3) and the extensible form of both. The header is
// read and checked by open(); the bit depth is only checked when samples are read, so the decoder
// can give its own texts for a depth of 0 or an absurd one first. Error texts:
//   "Ill-formed WAVE file: {reason}"                 the file's structure is broken
//   "The wave format of the file is not supported."  a structure we cannot take
//   "Failed to read enough bytes."                    the file ends before its header or its data
//   the system's text, e.g. "Is a directory (os error 21)"   a read itself fails
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"

namespace quill::audio {

enum class WavSampleFormat { Int, Float };

struct WavHeader {
    std::uint16_t channels { 0 };
    std::uint32_t sample_rate { 0 };
    std::uint16_t bits_per_sample { 0 };
    WavSampleFormat format { WavSampleFormat::Int };
};

class WavReader {
public:
    // Opens path and reads everything up to the start of the sample data. The file's own open
    // error is the system's text.
    static Result<WavReader> open(std::filesystem::path const& path);

    WavHeader const& header() const { return m_header; }
    // Interleaved samples the data chunk announces (whole samples; a trailing partial one is an error).
    std::uint64_t sample_count() const { return m_sample_count; }
    // The announced samples that the file, as it was opened, holds (a header may announce more
    // than a cut-off file holds).
    std::uint64_t samples_in_file() const { return m_samples_in_file; }

    // Reads the next samples into out as floats: integers as their signed value (8-bit data
    // centred to -128..127), floats as stored. Gives how many were read, which is out.size() unless
    // the announced data is used up. Fails when the file ends before the announced data or the
    // sample format cannot be read.
    Result<std::size_t> read_samples(std::span<float> out);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    WavReader(std::unique_ptr<std::FILE, FileCloser> file, WavHeader header, std::uint16_t bytes_per_sample,
        std::uint64_t sample_count, std::uint64_t samples_in_file);

    std::unique_ptr<std::FILE, FileCloser> m_file;
    WavHeader m_header;
    std::uint16_t m_bytes_per_sample { 0 };
    std::uint64_t m_sample_count { 0 };
    std::uint64_t m_samples_read { 0 };
    std::uint64_t m_samples_in_file { 0 };
    std::vector<unsigned char> m_bytes;   // reused read buffer
};

} // namespace quill::audio
