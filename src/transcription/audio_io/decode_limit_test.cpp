// decode_audio_file with a duration limit: the boundary is the decoded duration's, exactly, at
// every rate and channel count; a file that states its length is refused before any sample is read,
// one that does not as soon as the decoded audio passes the limit, and a cut-off WAV whose header
// overstates its length still fails where its data ends.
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

TEST_F(DecodeLimit, ACutOffWavFileIsRefusedWhileItIsReadOrFailsWhereItsDataEnds)
{
    WavLayout const layout { .sample_rate = 16'000, .bits = 16 };
    // It announces 10 s and holds 3 s: refused once what was read passes 1 s, long before its end.
    int asked = 0;
    auto const long_enough = wav("cut.wav", layout, 48'000, 2 * 160'000);
    auto const refused = decode_audio_file(long_enough, [&] { ++asked; return false; }, limit_of(1'000));
    auto const at = refused_duration(fixtures::error_of(refused));
    EXPECT_GT(at, 1'000U);
    EXPECT_LE(at, 2'100U);   // within one read of 16,384 samples past the limit
    EXPECT_LE(asked, 2);
    // It announces 10 s and holds half a second: the header's length is not taken at its word.
    auto const short_one = wav("short.wav", layout, 8'000, 2 * 160'000);
    EXPECT_EQ(fixtures::error_of(decode_audio_file(short_one, never_cancel, limit_of(1'000))),
        "Failed to read audio samples: Failed to read enough bytes.");
}

TEST(CompressedDecodeLimit, ARecordedDurationRefusesBeforeDecodingAndAnEstimatedOneWhileDecoding)
{
    // The 1.5 s fixtures: the M4A index and the MP3 frame-count header record their duration, the
    // ADTS stream's is estimated from its bit rate, so it is decoded until it passes the limit.
    struct Case {
        char const* name;
        bool recorded;
    };
    for (auto const& c : { Case { "speech_22050_1.m4a", true }, Case { "speech_22050_1.mp3", true },
             Case { "speech_44100_2.m4a", true }, Case { "speech_22050_1.aac", false },
             Case { "bursts_48000_2.aac", false } }) {
        SCOPED_TRACE(c.name);
        int packets = 0;
        ASSERT_TRUE(decode_audio_file(fixture(c.name), [&] { ++packets; return false; }));
        int asked = 0;
        auto const refused = decode_audio_file(fixture(c.name), [&] { ++asked; return false; }, limit_of(300));
        auto const duration = refused_duration(fixtures::error_of(refused));
        EXPECT_GE(duration, 300U);
        EXPECT_LE(duration, 1'700U);
        if (c.recorded)
            EXPECT_EQ(asked, 0);
        else
            EXPECT_LT(asked, packets / 2);
        // Within its margin a recorded duration refuses nothing: the decoded length decides.
        auto const just_within = decode_audio_file(fixture(c.name), never_cancel, limit_of(1'700));
        EXPECT_TRUE(just_within) << just_within.error();
    }
}

TEST(CompressedDecodeLimit, WithoutARefusalTextTheLimitStillRefuses)
{
    EXPECT_EQ(fixtures::error_of(decode_audio_file(fixture("speech_22050_1.aac"), never_cancel, { .max_duration_ms = 100 })),
        "Audio is longer than 100 ms");
}

} // namespace
