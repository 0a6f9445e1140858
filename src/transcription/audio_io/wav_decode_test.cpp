// decode_audio_file on WAV files written byte by byte: exact lengths and values for every depth,
// channel count and rate, the header's texts, and each cancellation point. Also the extension
// table, which every path goes through first, and read errors on every path.
#include "transcription/audio_io/audio_decode.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/text.h"
#include "fixtures/test_support.h"
#include "fixtures/wav_bytes.h"

namespace {

using namespace quill;
using namespace quill::audio;
using fixtures::WavLayout;

// Writes audio files into a temporary folder, decodes them through decode_audio_file and compares
// samples, durations, error texts and the number of cancellation tests with known values. The
// fixture holds the folder and turns bytes into a path or straight into the decoder's error text.
// Free helpers supply a tone, measure its level and assemble files chunk by chunk where a test
// needs control of the layout. Most tests are tables of cases run in a loop, with a trace that
// names the failing case.
class WavDecode : public testing::Test {
protected:
    std::filesystem::path write(std::string const& name, std::string const& bytes)
    {
        auto const path = m_dir / name;
        fixtures::write_bytes(path, bytes);
        return path;
    }
    // Runs with never_cancel, so the text comes from the file and not from a cancellation.
    std::string error_for(std::string const& name, std::string const& bytes)
    {
        return fixtures::error_of(decode_audio_file(write(name, bytes), never_cancel));
    }

    // GoogleTest builds a new fixture object for each test, so tests have separate folders, while
    // the cases within one test may reuse a file name.
    fixtures::TempDir m_dir;
};

// A full-scale sine of `frames` frames, the same on every channel, as stored integers.
std::vector<std::int64_t> sine_ints(std::uint16_t bits, std::size_t frames, std::uint16_t channels)
{
    // The largest signed value of that width: 32767 for 16 bits, 127 for 8. The samples swing to
    // half of it, about 16,384 at 16 bits.
    double const peak = std::ldexp(1.0, bits - 1) - 1;
    std::vector<std::int64_t> out;
    for (std::size_t f = 0; f < frames; ++f) {
        // The phase step assumes 16,000 frames per second whatever the file's rate, so in a 48 kHz
        // file the tone is at 1320 Hz. Only its level is checked, and that hardly depends on pitch
        // over 1.5 s.
        auto const value = static_cast<std::int64_t>(std::lround(peak * 0.5 * std::sin(2 * M_PI * 440.0 * f / 16000.0)));
        for (std::uint16_t c = 0; c < channels; ++c)
            out.push_back(value);
    }
    return out;
}

double rms(std::vector<float> const& samples)
{
    // Summed in double so that tens of thousands of small squares do not lose precision. An empty
    // input gives 0 instead of a division by zero.
    double sum = 0;
    for (float const s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST_F(WavDecode, EveryDepthChannelCountAndRateGivesTheExactLengthAndLevel)
{
    // 1.5 s at each rate: 24,000 samples at 16 kHz after nearest resampling.
    for (std::uint32_t const rate : { 16'000U, 22'050U, 44'100U, 48'000U }) {
        for (std::uint16_t const channels : { 1, 2 }) {
            for (std::uint16_t const bits : { 8, 16, 24, 32, 0 }) {   // 0 stands for 32-bit float
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, " << bits << " bits");
                // 44,100 Hz gives 66,150 frames, and 66,150 / 2.75625 = 24,000 outputs.
                std::size_t const frames = rate * 3 / 2;
                WavLayout layout { .format_tag = 1, .channels = channels, .sample_rate = rate, .bits = bits };
                std::string data;
                if (bits == 0) {
                    layout.format_tag = 3;
                    layout.bits = 32;
                    std::vector<float> floats;
                    for (std::size_t f = 0; f < frames; ++f)
                        for (int c = 0; c < channels; ++c)
                            floats.push_back(0.5F * static_cast<float>(std::sin(2 * M_PI * 440.0 * f / rate)));
                    data = fixtures::float_sample_bytes(floats);
                } else {
                    data = fixtures::int_sample_bytes(layout, sine_ints(bits, frames, channels));
                }
                auto const decoded = decode_audio_file(write("tone.wav", fixtures::wav_file_bytes(layout, data)), never_cancel);
                ASSERT_TRUE(decoded) << decoded.error();
                EXPECT_EQ(decoded->samples.size(), 24'000U);
                EXPECT_EQ(decoded->duration_ms, 1'500U);
                // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.3536. The 8-bit tone
                // peaks near 0.5 × 127 / 128, which alone lowers the RMS by about 0.0028, more
                // than the 0.002 allowed at the other depths.
                EXPECT_NEAR(rms(decoded->samples), 0.5 / std::sqrt(2.0), bits == 8 ? 0.01 : 0.002);
            }
        }
    }
}

TEST_F(WavDecode, IntegerScaleHasNoClampingAndEightBitDataIsUnsigned)
{
    WavLayout const s16 { .bits = 16 };
    auto const sixteen = decode_audio_file(
        write("a.wav", fixtures::wav_file_bytes(s16, fixtures::int_sample_bytes(s16, { -32768, 32767, 0, 1 }))), never_cancel);
    ASSERT_TRUE(sixteen) << sixteen.error();
    // The divisor is 2^15, so the lowest value gives exactly -1 while the highest stays just below
    // 1. These fractions are exact in float, which allows an equality check.
    EXPECT_EQ(sixteen->samples, (std::vector<float> { -1.0F, 32767.0F / 32768.0F, 0.0F, 1.0F / 32768.0F }));

    WavLayout const u8 { .bits = 8 };
    std::string const bytes { '\x00', '\x80', '\xFF' };   // stored unsigned: -1, 0, 127/128
    auto const eight = decode_audio_file(write("b.wav", fixtures::wav_file_bytes(u8, bytes)), never_cancel);
    ASSERT_TRUE(eight) << eight.error();
    EXPECT_EQ(eight->samples, (std::vector<float> { -1.0F, 0.0F, 127.0F / 128.0F }));

    WavLayout const s24 { .format_tag = 0xFFFE, .bits = 24 };
    auto const twenty_four = decode_audio_file(
        write("c.wav", fixtures::wav_file_bytes(s24, fixtures::int_sample_bytes(s24, { -8388608, 4194304 }))), never_cancel);
    ASSERT_TRUE(twenty_four) << twenty_four.error();
    // With 24 bits the divisor is 2^23 = 8,388,608, so 4,194,304 gives 0.5.
    EXPECT_EQ(twenty_four->samples, (std::vector<float> { -1.0F, 0.5F }));
}

TEST_F(WavDecode, StereoWithAnOddSampleKeepsTheLastHalfFrame)
{
    // Divided by 32768 the samples are 0.5, 0, 0.25, 0.25 and 0.5. The pairs average to 0.25, and
    // the lone 0.5 also gives 0.5 / 2 = 0.25. mix_to_mono would drop that last sample; the WAV
    // path folds channels by its own rule.
    WavLayout const stereo { .channels = 2, .bits = 16 };
    auto const decoded = decode_audio_file(write("odd.wav",
        fixtures::wav_file_bytes(stereo, fixtures::int_sample_bytes(stereo, { 16384, 0, 8192, 8192, 16384 }))), never_cancel);
    ASSERT_TRUE(decoded) << decoded.error();
    // Two full frames and a half one, which is divided by the full channel count.
    EXPECT_EQ(decoded->samples, (std::vector<float> { 0.25F, 0.25F, 0.25F }));
}

TEST_F(WavDecode, BrokenAndOddFilesGiveTheirTexts)
{
    WavLayout const s16 { .bits = 16 };
    auto const good = fixtures::wav_file_bytes(s16, fixtures::int_sample_bytes(s16, { 1, 2, 3, 4 }));
    auto with_rate = [](std::uint32_t rate) { return fixtures::wav_file_bytes({ .sample_rate = rate }, std::string(4, '\0')); };
    // The block size is passed separately because a depth of 0 or 12 bits does not give a usable
    // whole number of bytes.
    auto with_bits = [](std::uint16_t bits, std::uint16_t block_align) {
        WavLayout layout { .bits = bits, .block_align = block_align };
        return fixtures::wav_file_bytes(layout, std::string(block_align * 4, '\0'));
    };
    // A data chunk of length 0 with no fmt chunk before it, built by hand to put the chunks in the
    // wrong order.
    std::string data_first = "RIFF";
    fixtures::put_le(data_first, 16, 4);
    data_first += "WAVEdata";
    fixtures::put_le(data_first, 0, 4);

    struct Case {
        char const* name;
        std::string bytes;
        std::string error;
    };
    // The start of each text shows the stage that refused the file: "Failed to open" comes from
    // opening the reader, "Invalid WAV file" from the decoder's own header checks, and "Failed to
    // read" from fetching samples. At 200 bits the scale 2^199 overflows a float, so the decoder
    // refuses it. At 12 bits the scale 2^11 is finite, so the refusal comes from the reader
    // instead.
    Case const cases[] = {
        { "empty", "", "Failed to open audio file: Failed to read enough bytes." },
        { "header only", fixtures::wav_file_bytes(s16, ""), "Audio file is empty" },
        { "truncated header", good.substr(0, 30), "Failed to open audio file: Failed to read enough bytes." },
        { "truncated data", good.substr(0, good.size() - 3), "Failed to read audio samples: Failed to read enough bytes." },
        { "odd data size", fixtures::wav_file_bytes(s16, "abc"), "Failed to open audio file: Ill-formed WAVE file: data chunk length is not a multiple of sample size" },
        { "data shorter than announced", fixtures::wav_file_bytes(s16, std::string(6, '\1'), 8), "Failed to read audio samples: Failed to read enough bytes." },
        { "random", std::string("\x13\x88junk-bytes-here-and-more"), "Failed to open audio file: Ill-formed WAVE file: no RIFF tag found" },
        { "not WAVE", std::string("RIFF\x04\x00\x00\x00" "AVI LIST", 16), "Failed to open audio file: Ill-formed WAVE file: no WAVE tag found" },
        { "data before fmt", data_first, "Failed to open audio file: Ill-formed WAVE file: found data chunk before fmt chunk" },
        { "rate 0", with_rate(0), "Invalid WAV file: sample rate is 0" },
        { "bits 0", with_bits(0, 2), "Invalid WAV file: bits_per_sample is 0" },
        { "bits 200", with_bits(200, 25), "Invalid WAV file: unsupported bits_per_sample value 200" },
        { "bits 12", with_bits(12, 2), "Failed to read audio samples: The wave format of the file is not supported." },
        { "a-law", fixtures::wav_file_bytes({ .format_tag = 6, .bits = 8 }, "ab"), "Failed to open audio file: The wave format of the file is not supported." },
        { "64-bit float", fixtures::wav_file_bytes({ .format_tag = 3, .bits = 64 }, std::string(16, '\0')), "Failed to read audio samples: The wave format of the file is not supported." },
        { "no channels", fixtures::wav_file_bytes({ .channels = 0 }, "ab"), "Failed to open audio file: Ill-formed WAVE file: file contains no channels" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_for("file.wav", c.bytes), c.error);
    }
    // The name has a supported extension, so the decoder gets as far as opening the file and
    // reports the system's error.
    auto const missing = decode_audio_file(m_dir / "missing.wav", never_cancel);
    EXPECT_EQ(fixtures::error_of(missing), "Failed to open audio file: No such file or directory (os error 2)");
}

// A file made of the given chunks after "WAVE", each as its header and body; a body of odd size is
// followed by its pad byte.
std::string riff_of(std::vector<std::pair<std::string, std::string>> const& chunks)
{
    // The RIFF size counts the "WAVE" tag and everything after it, so the tag goes into body
    // before the size is taken.
    std::string body = "WAVE";
    for (auto const& [id, content] : chunks) {
        body += id;
        // The chunk's size leaves out the pad byte: "abc" is announced as 3 bytes but takes 4. The
        // outer RIFF size does include it.
        fixtures::put_le(body, content.size(), 4);
        body += content;
        if (content.size() % 2 != 0)
            body.push_back('\xEE');   // never a sample value below
    }
    std::string file = "RIFF";
    fixtures::put_le(file, body.size(), 4);
    return file + body;
}

TEST_F(WavDecode, AChunkOfOddSizeIsFollowedByItsPadByte)
{
    WavLayout const s16 { .bits = 16 };
    // The chunk's id and size are cut off because riff_of writes its own, with the size of the
    // lengthened body.
    auto const fmt_body = fixtures::wav_fmt_chunk(s16).substr(8);   // the 16 bytes after the header
    auto const data = fixtures::int_sample_bytes(s16, { 100, -200, 300 });
    struct Case {
        char const* what;
        std::vector<std::pair<std::string, std::string>> chunks;
    };
    // A reader that did not skip the pad would look for the next chunk id one byte early,
    // beginning with 0xEE, and would not find the fmt or data chunk. The data itself is 6 bytes,
    // so it needs no pad.
    Case const cases[] = {
        { "fmt of 17 bytes", { { "fmt ", fmt_body + "x" }, { "data", data } } },
        { "fmt of 19 bytes", { { "fmt ", fmt_body + "xyz" }, { "data", data } } },
        { "fmt of 41 bytes", { { "fmt ", fmt_body + std::string(25, 'x') }, { "data", data } } },
        { "odd chunk before fmt", { { "LIST", "abc" }, { "fmt ", fmt_body }, { "data", data } } },
        { "odd chunk between fmt and data", { { "fmt ", fmt_body }, { "junk", "a" }, { "data", data } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const decoded = decode_audio_file(write("odd.wav", riff_of(c.chunks)), never_cancel);
        // EXPECT rather than ASSERT lets the remaining cases run after a failure; the check below
        // then keeps the samples of a failed decode from being read.
        EXPECT_TRUE(decoded) << decoded.error();
        if (decoded)
            EXPECT_EQ(decoded->samples, (std::vector<float> { 100.0F / 32768, -200.0F / 32768, 300.0F / 32768 }));
    }
}

TEST_F(WavDecode, AReadErrorIsTheSystemsErrorNotATruncatedFileOnEveryPath)
{
    // A folder opens but cannot be read (EISDIR); the start of this process's own memory cannot
    // be read either (EIO), through a link with the extension of each path.
    struct Case {
        char const* name;
        std::string error;
    };
    // The WAV path reports these errors as a failure to open and the other extensions as a failure
    // to probe, so the prefix also shows which path was taken.
    Case const cases[] = {
        { "folder.wav", "Failed to open audio file: " + os_error_text(EISDIR) },
        { "memory.wav", "Failed to open audio file: " + os_error_text(EIO) },
        { "folder.mp3", "Failed to probe audio file: " + os_error_text(EISDIR) },
        { "folder.m4a", "Failed to probe audio file: " + os_error_text(EISDIR) },
        { "memory.aac", "Failed to probe audio file: " + os_error_text(EIO) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name).starts_with("folder"))
            std::filesystem::create_directory(m_dir / c.name);
        else
            std::filesystem::create_symlink("/proc/self/mem", m_dir / c.name);
        // Comparing the full text shows that the system's error got through and was not replaced
        // by "Failed to read enough bytes.", which a file that ends early gives.
        EXPECT_EQ(fixtures::error_of(decode_audio_file(m_dir / c.name, never_cancel)), c.error);
    }
}

TEST_F(WavDecode, ExtensionTable)
{
    WavLayout const s16 { .bits = 16 };
    // The same valid WAV bytes go under each name, so only the name can change the outcome.
    auto const wav = fixtures::wav_file_bytes(s16, fixtures::int_sample_bytes(s16, { 1, 2 }));
    struct Case {
        char const* name;
        std::string error;   // empty: decodes
    };
    // Case is ignored in the extension, and the refusal shows it in lower case. For "speech." the
    // type is a lone dot, followed in the text by the full stop of the sentence. A name whose only
    // dot comes first counts as having no extension, and 0xFF is not valid in UTF-8.
    Case const cases[] = {
        { "speech.WAV", "" },
        { "speech.Wav", "" },
        { "speech.", "Unsupported audio file type .. Supported import types are .wav, .mp3, .m4a, and .aac." },
        { "speech.FLAC", "Unsupported audio file type .flac. Supported import types are .wav, .mp3, .m4a, and .aac." },
        { "speech", "Unable to determine the audio file type" },
        { ".wav", "Unable to determine the audio file type" },
        { "speech.w\xFF" "v", "Unable to determine the audio file type" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = decode_audio_file(write(c.name, wav), never_cancel);
        // A successful decode becomes an empty string, so one comparison covers both outcomes.
        EXPECT_EQ(result ? std::string() : result.error().text(), c.error);
    }
}

TEST_F(WavDecode, CancellationIsSeenAtTheFirstSampleEvery16384SamplesAndWhileResampling)
{
    WavLayout const layout { .sample_rate = 48'000, .bits = 16 };
    auto const path = write("long.wav", fixtures::wav_file_bytes(layout, std::string(2 * 40'000, '\0')));

    int calls = 0;
    // The returned test is true from its nth call onwards. It counts into the shared calls, which
    // must be set back to 0 before each use, and it holds its own copy of n because it outlives
    // the call to cancel_at.
    auto cancel_at = [&](int n) { return [&calls, n] { return ++calls >= n; }; };
    EXPECT_EQ(fixtures::error_of(decode_audio_file(path, cancel_at(1))), IMPORT_CANCELLED);
    // A single call shows that the decode stopped before it read a sample.
    EXPECT_EQ(calls, 1);

    // 40,000 samples: tests before samples 0, 16384 and 32768, then one in the resampler
    // (13,333 outputs), which then returns nothing and is asked once more.
    calls = 0;
    EXPECT_EQ(fixtures::error_of(decode_audio_file(path, cancel_at(3))), IMPORT_CANCELLED);
    EXPECT_EQ(calls, 3);
    calls = 0;
    EXPECT_EQ(fixtures::error_of(decode_audio_file(path, cancel_at(4))), IMPORT_CANCELLED);
    EXPECT_EQ(calls, 5);
    calls = 0;
    auto never = [&] { ++calls; return false; };
    auto const whole = decode_audio_file(path, never);
    ASSERT_TRUE(whole) << whole.error();
    // 40,000 / 3 truncates to 13,333. That is fewer than 16,384 outputs, so the resampler asks
    // once, which with the three tests while reading makes the 4 calls below.
    EXPECT_EQ(whole->samples.size(), 13'333U);
    EXPECT_EQ(calls, 4);

    // The cancellation wins over a read error of the same sample.
    auto const short_path = write("short.wav", fixtures::wav_file_bytes(layout, std::string(2 * 16'384, '\0'), 2 * 20'000));
    calls = 0;
    // The file holds 16,384 of the 20,000 samples it announces, so the first block reads in full.
    // The second test comes before the read that would run out of data, and cancels first.
    EXPECT_EQ(fixtures::error_of(decode_audio_file(short_path, cancel_at(2))), IMPORT_CANCELLED);
}

} // namespace
