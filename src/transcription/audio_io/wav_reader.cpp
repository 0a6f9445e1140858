// transcription/audio_io/wav_reader.cpp: RIFF chunks, the fmt chunk and little-endian samples.
#include "transcription/audio_io/wav_reader.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <sys/stat.h>

#include "common/text.h"

namespace quill::audio {

namespace {

// Parses a RIFF/WAVE header chunk by chunk and turns the sample bytes behind it into floats.
// WavReader::open walks the chunks, remembers the last fmt chunk it met and stops at the first
// data chunk, leaving the stream on its first sample. read_samples then carries on from that
// position, so the two share the stream and a running count of samples taken. Errors travel back
// as results through QUILL_TRY.
constexpr char const* NOT_ENOUGH_BYTES = "Failed to read enough bytes.";
constexpr char const* UNSUPPORTED_FORMAT = "The wave format of the file is not supported.";

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_IEEE_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The fixed tail of the extensible form's subformat GUID (its first two bytes are the format).
constexpr std::array<unsigned char, 14> SUBFORMAT_TAIL { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00,
    0xAA, 0x00, 0x38, 0x9B, 0x71 };

tl::unexpected<Error> ill_formed(char const* reason) { return fail(std::string("Ill-formed WAVE file: ") + reason); }

// Built byte by byte, so the result does not depend on the host's byte order or on p's alignment.
std::uint16_t le16(unsigned char const* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(unsigned char const* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads size bytes; a file that ends first is NOT_ENOUGH_BYTES, a failed read the system's error.
Result<void> read_exact(std::FILE* file, void* out, std::size_t size)
{
    if (std::fread(out, 1, size, file) == size)
        return {};
    // fread returns a short count both at the end of the file and on an error; only ferror tells
    // them apart, and errno means something only in the second case.
    if (std::ferror(file))
        return fail(os_error_text(errno));
    return fail(NOT_ENOUGH_BYTES);
}

// Skips `bytes` bytes of a chunk's body.
Result<void> skip_bytes(std::FILE* file, std::uint64_t bytes)
{
    // fseek takes a long, so a larger count would change value in the cast. Seeking past the end
    // of the file succeeds, so a chunk that is cut off shows up only at the next read.
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<long>::max()))
        return fail(NOT_ENOUGH_BYTES);
    if (std::fseek(file, static_cast<long>(bytes), SEEK_CUR) != 0)
        return fail(os_error_text(errno));
    return {};
}

// The pad byte that follows a chunk whose size is odd.
std::uint64_t pad_of(std::uint32_t size) { return size & 1U; }

struct FmtChunk {
    WavHeader header;
    // Bytes of one frame, that is one sample for each channel; open divides it by the channel
    // count to get the width of a stored sample.
    std::uint16_t block_align { 0 };
};

Result<FmtChunk> read_fmt(std::FILE* file, std::uint32_t size)
{
    if (size < 16)
        return ill_formed("invalid fmt chunk size");
    // 40 bytes cover the extensible form. A shorter chunk leaves the rest zero, and whatever lies
    // beyond 40 is skipped together with the pad byte, so the stream ends up on the next chunk's
    // header.
    std::array<unsigned char, 40> bytes {};
    std::size_t const kept = std::min<std::size_t>(size, bytes.size());
    QUILL_TRY(read_exact(file, bytes.data(), kept));
    QUILL_TRY(skip_bytes(file, size - kept + pad_of(size)));

    FmtChunk fmt;
    std::uint16_t tag = le16(&bytes[0]);
    fmt.header.channels = le16(&bytes[2]);
    fmt.header.sample_rate = le32(&bytes[4]);
    fmt.block_align = le16(&bytes[12]);
    fmt.header.bits_per_sample = le16(&bytes[14]);
    if (tag == FORMAT_EXTENSIBLE) {
        // The extension's own length stands at offset 16 and must cover the 22 bytes from 18 to
        // 39. Checking both sizes first means the subformat below comes from the file and not from
        // the zero fill.
        if (size < 40 || le16(&bytes[16]) < 22)
            return ill_formed("invalid extensible fmt chunk");
        if (std::memcmp(&bytes[26], SUBFORMAT_TAIL.data(), SUBFORMAT_TAIL.size()) != 0)
            return fail(UNSUPPORTED_FORMAT);
        // The real format replaces the extensible tag, so the choice below serves both forms.
        tag = le16(&bytes[24]);
    }
    if (tag == FORMAT_PCM)
        fmt.header.format = WavSampleFormat::Int;
    else if (tag == FORMAT_IEEE_FLOAT)
        fmt.header.format = WavSampleFormat::Float;
    else
        return fail(UNSUPPORTED_FORMAT);
    if (fmt.header.channels == 0)
        return ill_formed("file contains no channels");
    // Makes the division in open exact and its result at least 1: 2 channels with an align of 4
    // give 2 bytes per sample, while 2 channels with an align of 3 are refused.
    if (fmt.block_align == 0 || fmt.block_align % fmt.header.channels != 0)
        return ill_formed("invalid block align");
    return fmt;
}

// The depth must fill its bytes completely: 24 bits in 3 bytes pass, 24 bits in 4 bytes do not.
// read_samples relies on this when it picks a conversion by byte width alone.
bool readable(WavHeader const& header, std::uint16_t bytes_per_sample)
{
    auto const bits = header.bits_per_sample;
    if (header.format == WavSampleFormat::Float)
        return bits == 32 && bytes_per_sample == 4;
    return (bits == 8 || bits == 16 || bits == 24 || bits == 32) && bytes_per_sample * 8 == bits;
}

} // namespace

WavReader::WavReader(std::unique_ptr<std::FILE, FileCloser> file, WavHeader header, std::uint16_t bytes_per_sample,
    std::uint64_t sample_count, std::uint64_t samples_in_file)
    : m_file(std::move(file))
    , m_header(header)
    , m_bytes_per_sample(bytes_per_sample)
    , m_sample_count(sample_count)
    , m_samples_in_file(samples_in_file)
{
}

Result<WavReader> WavReader::open(std::filesystem::path const& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return fail(os_error_text(errno));
    // setvbuf has to come before any other operation on the stream.
    std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 16);

    std::array<unsigned char, 12> riff {};
    QUILL_TRY(read_exact(file.get(), riff.data(), riff.size()));
    if (std::memcmp(riff.data(), "RIFF", 4) != 0)
        return ill_formed("no RIFF tag found");
    if (std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return ill_formed("no WAVE tag found");

    std::optional<FmtChunk> fmt;
    for (;;) {
        std::array<unsigned char, 8> chunk {};
        // A file without a data chunk leaves the loop here, when no further chunk header can be
        // read.
        QUILL_TRY(read_exact(file.get(), chunk.data(), chunk.size()));
        std::uint32_t const size = le32(chunk.data() + 4);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            fmt = QUILL_TRY(read_fmt(file.get(), size));
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!fmt)
                return ill_formed("found data chunk before fmt chunk");
            auto const bytes_per_sample = static_cast<std::uint16_t>(fmt->block_align / fmt->header.channels);
            // Counts single samples, not frames: 6 bytes of 16-bit stereo pass as 3 samples.
            if (size % bytes_per_sample != 0)
                return ill_formed("data chunk length is not a multiple of sample size");
            struct stat info {};
            auto const data_start = ftello(file.get());
            // Stays 0 when the position or the file's size cannot be had, and samples_in_file is
            // then 0 too.
            std::uint64_t held_bytes = 0;
            if (data_start >= 0 && ::fstat(fileno(file.get()), &info) == 0 && info.st_size > data_start)
                held_bytes = static_cast<std::uint64_t>(info.st_size - data_start);
            std::uint64_t const announced = size / bytes_per_sample;
            // With 2-byte samples, 1000 announced and 1500 bytes held, samples_in_file is 750
            // while sample_count stays 1000.
            return WavReader(std::move(file), fmt->header, bytes_per_sample, announced,
                std::min(announced, held_bytes / bytes_per_sample));
        } else {
            QUILL_TRY(skip_bytes(file.get(), std::uint64_t { size } + pad_of(size)));
        }
    }
}

Result<std::size_t> WavReader::read_samples(std::span<float> out)
{
    auto const count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_sample_count - m_samples_read));
    // Comes before the format check, so an empty data chunk or an empty span gives 0 whatever the
    // depth.
    if (count == 0)
        return 0;
    if (!readable(m_header, m_bytes_per_sample))
        return fail(UNSUPPORTED_FORMAT);
    m_bytes.resize(count * m_bytes_per_sample);
    QUILL_TRY(read_exact(m_file.get(), m_bytes.data(), m_bytes.size()));
    // Advances only after the full read, and count was capped by what remained, so the subtraction
    // above cannot wrap.
    m_samples_read += count;

    unsigned char const* p = m_bytes.data();
    if (m_header.format == WavSampleFormat::Float) {
        std::memcpy(out.data(), p, count * sizeof(float));   // little-endian host
        return count;
    }
    switch (m_bytes_per_sample) {
    // 8-bit samples are stored unsigned with 128 as silence: 0 becomes -128 and 255 becomes 127.
    case 1:
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(static_cast<int>(p[i]) - 128);
        break;
    case 2:
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(static_cast<std::int16_t>(le16(p + 2 * i)));
        break;
    case 3:
        for (std::size_t i = 0; i < count; ++i) {
            auto const raw = static_cast<std::uint32_t>(p[3 * i]) | (static_cast<std::uint32_t>(p[3 * i + 1]) << 8)
                | (static_cast<std::uint32_t>(p[3 * i + 2]) << 16);
            // Moving the 24 bits to the top puts their sign bit in bit 31, and the arithmetic
            // shift back spreads it: 0xFFFFFF becomes 0xFFFFFF00, then -1.
            out[i] = static_cast<float>(static_cast<std::int32_t>(raw << 8) >> 8);
        }
        break;
    default:
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(static_cast<std::int32_t>(le32(p + 4 * i)));
        break;
    }
    return count;
}

} // namespace quill::audio
