// decode_audio_file on files made with FFmpeg's command line: MP3, M4A and ADTS AAC lengths and
// levels against their 32-bit float source, WAV files that FFmpeg's own writer made, streams that
// change rate and channels mid-file, broken files of each type, and cancellation before packets.
#include "transcription/audio_io/audio_decode.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"
#include "fixtures/wav_bytes.h"

namespace {

using namespace quill;
using namespace quill::audio;

std::filesystem::path fixture(std::string const& name) { return std::filesystem::path(QUILL_TEST_AUDIO_DIR) / name; }

double rms(std::vector<float> const& samples)
{
    double sum = 0;
    for (float const s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

DecodedAudio decode_ok(std::filesystem::path const& path)
{
    auto decoded = decode_audio_file(path, never_cancel);
    EXPECT_TRUE(decoded) << decoded.error();
    return decoded ? std::move(*decoded) : DecodedAudio {};
}

TEST(CompressedDecode, EachFormatRateAndChannelCountGivesTheSourcesLengthAndLevel)
{
    for (char const* source : { "speech_22050_1", "speech_44100_2", "bursts_48000_2", "bursts_44100_1" }) {
        for (char const* type : { ".mp3", ".m4a", ".aac" }) {
            auto const name = std::string(source) + type;
            SCOPED_TRACE(name);
            auto const decoded = decode_ok(fixture(name));
            // 1.5 s: 24,000 samples, give or take the codec's priming and padding (one frame).
            EXPECT_NEAR(static_cast<double>(decoded.samples.size()), 24'000.0, 1'600.0);
            double const expected = rms(decode_ok(fixture("source_" + std::string(source) + ".wav")).samples);
            EXPECT_NEAR(rms(decoded.samples), expected, expected * 0.15);
        }
    }
}

TEST(FfmpegWrittenWav, DecodesExactlyToItsLengthAndLevel)
{
    // FFmpeg's own WAV writer (extensible headers for 24 and 32 bits and for stereo float):
    // 1.5 s is exactly 24,000 samples at 16 kHz, whatever the rate.
    struct Case {
        char const* file;
        char const* source;
        double tolerance;
    };
    Case const cases[] = {
        { "speech_8_22050_1.wav", "speech_22050_1", 0.02 }, { "speech_16_44100_2.wav", "speech_44100_2", 0.001 },
        { "speech_24_48000_2.wav", "speech_44100_2", 0.001 }, { "speech_32_22050_2.wav", "speech_44100_2", 0.001 },
        { "speech_f32_48000_1.wav", "speech_22050_1", 0.001 }, { "speech_f32_44100_2.wav", "speech_44100_2", 0.001 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        auto const decoded = decode_ok(fixture(c.file));
        EXPECT_EQ(decoded.samples.size(), 24'000U);
        double const expected = rms(decode_ok(fixture(std::string("source_") + c.source + ".wav")).samples);
        EXPECT_NEAR(rms(decoded.samples), expected, expected * 0.03 + c.tolerance);
    }
}

TEST(CompressedDecode, StreamsThatChangeRateAndChannelsMidFileKeepTheirLengthAndSpeed)
{
    // 1.5 s at 44.1 kHz stereo, then 1.5 s at 22.05 kHz mono: 48,000 samples at 16 kHz, not the
    // 1.5 s × 22.05/44.1 a single declared rate would give the second half.
    for (char const* name : { "changing.aac", "changing.mp3" }) {
        SCOPED_TRACE(name);
        auto const decoded = decode_ok(fixture(name));
        EXPECT_NEAR(static_cast<double>(decoded.samples.size()), 48'000.0, 2'400.0);
    }
}

} // namespace

namespace {

TEST(CompressedDecode, BrokenFilesOfEachTypeGiveTheirTexts)
{
    std::string random(4096, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : random) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24);
    }
    std::string const truncated = "The file appears to be truncated.";
    std::string const malformed = "The container metadata could not be decoded: ";
    std::string const unknown = "The decoder does not support this feature: no supported container format was recognised.";
    std::string const wav = "The decoder does not support this feature: container format wav.";
    struct Case {
        char const* type;
        char const* name;
        std::string expected;   // a part of the error text; empty: decodes to fewer samples
    };
    Case const cases[] = {
        { ".mp3", "empty", truncated }, { ".mp3", "header", malformed }, { ".mp3", "half", "" },
        { ".mp3", "random", malformed }, { ".mp3", "wav", wav },
        { ".m4a", "empty", truncated }, { ".m4a", "header", malformed }, { ".m4a", "half", malformed },
        { ".m4a", "random", unknown }, { ".m4a", "wav", wav },
        { ".aac", "empty", truncated }, { ".aac", "header", "No audio frame was found in the file." },
        { ".aac", "half", "" }, { ".aac", "random", unknown }, { ".aac", "wav", wav },
    };
    fixtures::TempDir dir;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + c.type);
        auto const whole = fixtures::read_file(fixture(std::string("speech_44100_2") + c.type));
        std::string const name = c.name;
        auto const bytes = name == "empty" ? std::string()
            : name == "header"             ? whole.substr(0, 64)
            : name == "half"               ? whole.substr(0, whole.size() / 2)
            : name == "random"             ? random
                                           : fixtures::read_file(fixture("speech_16_44100_2.wav"));
        auto const path = dir / (name + c.type);
        fixtures::write_bytes(path, bytes);
        auto const result = decode_audio_file(path, never_cancel);
        if (c.expected.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_NEAR(static_cast<double>(result->samples.size()), 12'000.0, 1'600.0);
        } else {
            EXPECT_THAT(fixtures::error_of(result), testing::HasSubstr(c.expected));
        }
    }
    auto const label = decode_audio_file(dir / "empty.mp3", never_cancel);
    EXPECT_EQ(fixtures::error_of(label), "Audio data in empty.mp3 is corrupt or unsupported. " + truncated);
    EXPECT_EQ(fixtures::error_of(decode_audio_file(dir / "missing.m4a", never_cancel)),
        "Failed to open audio file: No such file or directory (os error 2)");
}

TEST(CompressedDecode, EmptyAndRandomFilesOfEachTypeAreCorruptOrUnsupported)
{
    // Random bytes of many sizes and seeds: a bare stream's probe takes some of them for frames,
    // which then state no sample rate.
    fixtures::TempDir dir;
    std::mt19937 random(20261217);
    fixtures::write_bytes(dir / "zero.mp3", "");
    fixtures::write_bytes(dir / "zero.aac", "");
    std::vector<std::string> names { "zero.mp3", "zero.aac" };
    for (std::size_t size : { 100U, 1000U, 4096U, 50'000U, 300'000U }) {
        for (int seed = 0; seed < 4; ++seed) {
            std::string bytes(size, '\0');
            for (auto& byte : bytes)
                byte = static_cast<char>(random() & 0xff);
            for (char const* type : { ".mp3", ".aac", ".m4a" }) {
                auto const name = "random-" + std::to_string(size) + "-" + std::to_string(seed) + type;
                fixtures::write_bytes(dir / name, bytes);
                names.push_back(name);
            }
        }
    }
    for (auto const& name : names) {
        SCOPED_TRACE(name);
        auto const result = decode_audio_file(dir / name, never_cancel);
        if (result)   // A decoder that finds frames in noise decodes noise; that is no fault.
            continue;
        EXPECT_THAT(result.error(), testing::AnyOf(testing::StartsWith("Audio data in " + name + " is corrupt or unsupported. "),
                                        testing::StartsWith("Unsupported audio codec or container in " + name + ". ")));
    }
}

// Overwrites `bytes` at `offset` after the first box of type `tag` (its four letters) in file.
void patch_after_tag(std::string& file, std::string_view tag, std::size_t offset, std::string_view bytes)
{
    auto const at = file.find(tag);
    ASSERT_NE(at, std::string::npos) << tag;
    file.replace(at + offset, bytes.size(), bytes);
}

TEST(CompressedDecode, AnM4aWhoseOnlyAudioTrackReportsNoSampleRateSaysSo)
{
    // The AAC track of a fixture with its rate taken out of every place that states it: the
    // sample entry's rate field zeroed, its decoder configuration turned into a free box, the
    // media header's time scale zeroed.
    auto bytes = fixtures::read_file(fixture("speech_22050_1.m4a"));
    patch_after_tag(bytes, "mp4a", 4 + 24, std::string(4, '\0'));
    patch_after_tag(bytes, "esds", 0, "free");
    patch_after_tag(bytes, "mdhd", 4 + 12, std::string(4, '\0'));
    fixtures::TempDir dir;
    fixtures::write_bytes(dir / "no_rate.m4a", bytes);
    EXPECT_EQ(fixtures::error_of(decode_audio_file(dir / "no_rate.m4a", never_cancel)),
        "Audio stream did not report a sample rate");
}

TEST(CompressedDecode, CapitalExtensionsAndCancellationBeforePackets)
{
    fixtures::TempDir dir;
    std::filesystem::copy_file(fixture("speech_22050_1.mp3"), dir / "Speech.MP3");
    EXPECT_TRUE(decode_audio_file(dir / "Speech.MP3", never_cancel));

    for (char const* name : { "speech_22050_1.mp3", "speech_22050_1.m4a", "speech_22050_1.aac" }) {
        SCOPED_TRACE(name);
        int calls = 0;
        EXPECT_EQ(fixtures::error_of(decode_audio_file(fixture(name), [&] { return ++calls >= 1; })), IMPORT_CANCELLED);
        EXPECT_EQ(calls, 1);
        // Asked once per packet (and then in the resampler): raised halfway, it still ends the decoding.
        int packets = 0;
        ASSERT_TRUE(decode_audio_file(fixture(name), [&] { ++packets; return false; }));
        EXPECT_GT(packets, 20);
        calls = 0;
        EXPECT_EQ(fixtures::error_of(decode_audio_file(fixture(name), [&] { return ++calls >= packets / 2; })), IMPORT_CANCELLED);
    }
}

} // namespace
