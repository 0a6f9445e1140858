// decode_audio_file with a duration limit: the boundary is the decoded duration's, exactly, at
// every rate and channel count, and a refusal names the duration decoded; a WAV file is refused by
// the data it holds before any sample is read, a compressed one once decoded, whatever its header
// states; a cut-off WAV whose header overstates its length still fails where its data ends.
#include "transcription/audio_io/audio_decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"
#include "fixtures/wav_bytes.h"

namespace {

using namespace quill;
using namespace quill::audio;
using fixtures::WavLayout;

std::filesystem::path fixture(std::string const& name) { return std::filesystem::path(QUILL_TEST_AUDIO_DIR) / name; }

// A limit whose refusal carries the duration it was given, so the tests can read it back.
DurationLimit limit_of(std::uint64_t max_ms)
{
    return { max_ms, [](std::uint64_t ms) { return "too long: " + std::to_string(ms); } };
}

std::uint64_t refused_duration(std::string const& error)
{
    EXPECT_THAT(error, testing::StartsWith("too long: "));
    return error.rfind("too long: ", 0) == 0 ? std::stoull(error.substr(10)) : 0;
}

class DecodeLimit : public testing::Test {
protected:
    std::filesystem::path wav(std::string const& name, WavLayout const& layout, std::size_t frames,
        std::optional<std::uint32_t> announced = std::nullopt)
    {
        auto const path = m_dir / name;
        std::string const data(frames * layout.channels * (layout.bits / 8), '\x10');
        fixtures::write_bytes(path, fixtures::wav_file_bytes(layout, data, announced));
        return path;
    }

    fixtures::TempDir m_dir;
};

TEST_F(DecodeLimit, RefusesExactlyTheWavFilesWhoseDecodedDurationIsOverTheLimit)
{
    // Around 1,000 ms at 16 kHz (16,015 samples still last 1,000 ms), and around the same length
    // at rates that are resampled, in mono and stereo: each is refused exactly when its decoding
    // without a limit lasts longer, and the refusal names that duration.
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::size_t frames;
    };
    std::vector<Case> cases;
    for (std::size_t frames : { 15'999U, 16'015U, 16'016U, 16'017U })
        cases.push_back({ 16'000, 1, frames });
    for (std::size_t frames : { 44'140U, 44'141U, 44'142U, 44'143U, 44'144U, 44'145U, 44'190U })
        cases.push_back({ 44'100, 2, frames });
    for (std::size_t frames : { 48'045U, 48'046U, 48'047U, 48'048U, 48'049U })
        cases.push_back({ 48'000, 1, frames });
    int refused = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + std::to_string(c.frames));
        auto const path = wav("tone.wav", { .channels = c.channels, .sample_rate = c.rate, .bits = 16 }, c.frames);
        auto const whole = decode_audio_file(path, never_cancel);
        ASSERT_TRUE(whole) << whole.error();
        auto const limited = decode_audio_file(path, never_cancel, limit_of(1'000));
        if (whole->duration_ms <= 1'000) {
            ASSERT_TRUE(limited) << limited.error();
            EXPECT_EQ(limited->samples, whole->samples);
        } else {
            ++refused;
            EXPECT_EQ(refused_duration(fixtures::error_of(limited)), whole->duration_ms);
        }
    }
    // The table straddles the boundary at each rate.
    EXPECT_GE(refused, 6);
    EXPECT_LE(refused, static_cast<int>(cases.size()) - 6);
}

TEST_F(DecodeLimit, AWavFileThatHoldsItsStatedLengthIsRefusedBeforeAnySampleIsRead)
{
    // Ten seconds of 8-bit stereo at 8 kHz: the header alone says 10,000 ms.
    auto const path = wav("long.wav", { .channels = 2, .sample_rate = 8'000, .bits = 8 }, 80'000);
    int asked = 0;
    auto const result = decode_audio_file(path, [&] { ++asked; return false; }, limit_of(1'000));
    EXPECT_EQ(refused_duration(fixtures::error_of(result)), 10'000U);
    EXPECT_EQ(asked, 0);
}

TEST_F(DecodeLimit, ACutOffWavFileIsRefusedByTheDataItHoldsOrFailsWhereItsDataEnds)
{
    WavLayout const layout { .sample_rate = 16'000, .bits = 16 };
    // It announces 10 s and holds 3 s: refused as 3 s long before any sample is read.
    int asked = 0;
    auto const long_enough = wav("cut.wav", layout, 48'000, 2 * 160'000);
    auto const refused = decode_audio_file(long_enough, [&] { ++asked; return false; }, limit_of(1'000));
    EXPECT_EQ(refused_duration(fixtures::error_of(refused)), 3'000U);
    EXPECT_EQ(asked, 0);
    // It announces 10 s and holds half a second: the header's length is not taken at its word.
    auto const short_one = wav("short.wav", layout, 8'000, 2 * 160'000);
    EXPECT_EQ(fixtures::error_of(decode_audio_file(short_one, never_cancel, limit_of(1'000))),
        "Failed to read audio samples: Failed to read enough bytes.");
}

TEST(CompressedDecodeLimit, RefusesExactlyTheFilesWhoseDecodedDurationIsOverTheLimit)
{
    // The 1.5 s fixtures (an M4A index and an MP3 frame-count header record their duration, an
    // ADTS stream states none) and the files cut off after 7 of the 13 s their headers state:
    // each is accepted up to the duration it decodes to and refused one millisecond below it,
    // and a refusal names the duration decoded, never the one a header states.
    for (char const* name : { "speech_22050_1.m4a", "speech_22050_1.mp3", "speech_44100_2.m4a", "speech_22050_1.aac",
             "bursts_48000_2.aac", "cut_13s_to_7s.m4a", "cut_13s_to_7s.mp3" }) {
        SCOPED_TRACE(name);
        auto const whole = decode_audio_file(fixture(name), never_cancel);
        ASSERT_TRUE(whole) << whole.error();
        auto const at_limit = decode_audio_file(fixture(name), never_cancel, limit_of(whole->duration_ms));
        EXPECT_TRUE(at_limit) << at_limit.error();
        if (at_limit)
            EXPECT_EQ(at_limit->samples, whole->samples);
        auto const below = decode_audio_file(fixture(name), never_cancel, limit_of(whole->duration_ms - 1));
        EXPECT_EQ(refused_duration(fixtures::error_of(below)), whole->duration_ms);
        auto const far_below = decode_audio_file(fixture(name), never_cancel, limit_of(whole->duration_ms / 3));
        EXPECT_EQ(refused_duration(fixtures::error_of(far_below)), whole->duration_ms);
    }
}

TEST(CompressedDecodeLimit, ACutOffFileWithinTheLimitImportsWhateverLengthItsHeaderStates)
{
    // As two 130-minute recordings cut to 70 minutes under a limit of 120: 13 s stated, about 7 s
    // held, a limit of 10 s.
    for (char const* name : { "cut_13s_to_7s.m4a", "cut_13s_to_7s.mp3" }) {
        SCOPED_TRACE(name);
        auto const decoded = decode_audio_file(fixture(name), never_cancel, limit_of(10'000));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_GT(decoded->duration_ms, 6'000U);
        EXPECT_LT(decoded->duration_ms, 8'000U);
    }
}

TEST(CompressedDecodeLimit, WithoutARefusalTextTheLimitStillRefuses)
{
    EXPECT_EQ(fixtures::error_of(decode_audio_file(fixture("speech_22050_1.aac"), never_cancel, { .max_duration_ms = 100 })),
        "Audio is longer than 100 ms");
}

} // namespace
