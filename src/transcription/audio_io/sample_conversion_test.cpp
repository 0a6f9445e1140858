// Down-mix and nearest-sample resampling: lengths, the samples picked, cancellation points, and
// the rates and float values that a plain conversion would get wrong.
#include "transcription/audio_io/sample_conversion.h"

#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

namespace {

using namespace quill::audio;

// Checks the down-mix, both resamplers and the saturating conversions against values worked out by
// hand or by the same float formula. Most resampling inputs come from ramp, where each sample
// equals its own index, so an output value tells which input was picked. The whole-buffer
// resampler is checked first against the formula and then serves as the reference for the
// streaming one.
std::vector<float> ramp(std::size_t n)
{
    std::vector<float> samples(n);
    std::iota(samples.begin(), samples.end(), 0.0F);
    return samples;
}

TEST(MixToMono, AveragesCompleteFramesAndDropsAnIncompleteOne)
{
    // The pairs give (1 + 3) / 2 = 2 and (-1 + 0) / 2 = -0.5, and the fifth sample has no partner.
    // With three channels, (3 + 6 + 9) / 3 = 6.
    std::vector<float> const stereo { 1.0F, 3.0F, -1.0F, 0.0F, 0.5F };
    EXPECT_EQ(mix_to_mono(stereo, 2), (std::vector<float> { 2.0F, -0.5F }));
    std::vector<float> const three { 3.0F, 6.0F, 9.0F, 1.0F };
    EXPECT_EQ(mix_to_mono(three, 3), (std::vector<float> { 6.0F }));
    EXPECT_TRUE(mix_to_mono(std::vector<float> { 1.0F }, 2).empty());
    EXPECT_EQ(mix_to_mono(stereo, 1), stereo);
    // A channel count of 0 is treated like mono, so nothing is divided by it.
    EXPECT_EQ(mix_to_mono(stereo, 0), stereo);
}

TEST(ResampleNearest, LengthsAndPickedSamples)
{
    struct Case {
        std::size_t n;
        std::uint32_t from;
        std::size_t expected_length;
    };
    Case const cases[] = {
        { 44'100, 44'100, 16'000 },
        { 44'100, 48'000, 14'700 },
        { 10'000, 44'100, static_cast<std::size_t>(10'000.0F / 2.75625F) },   // 3628
        { 1, 48'000, 1 },
        { 2, 48'000, 1 },                                                        // at least one
        { 160, 8'000, 320 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.from);
        auto const input = ramp(c.n);
        auto const out = resample_nearest(input, c.from, 16'000, never_cancel).value();
        ASSERT_EQ(out.size(), c.expected_length);
        // The expected index is computed in 32-bit float like the code under test; wider
        // arithmetic could truncate to a different index.
        float const ratio = static_cast<float>(c.from) / 16000.0F;
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], std::min<float>(std::trunc(static_cast<float>(i) * ratio), static_cast<float>(c.n - 1)));
    }
    EXPECT_EQ(resample_nearest(ramp(1), 48'000, 16'000, never_cancel).value(), std::vector<float> { 0.0F });
    EXPECT_TRUE(resample_nearest({}, 48'000, 16'000, never_cancel).value().empty());
}

TEST(ResampleNearest, AsksTheCancelTestEvery16384OutputsOnly)
{
    int calls = 0;
    auto counting = [&] { ++calls; return false; };
    auto const input = ramp(48'000 * 3);   // 48,000 outputs: tests at 0, 16384, 32768
    EXPECT_EQ(resample_nearest(input, 48'000, 16'000, counting).value().size(), 48'000U);
    EXPECT_EQ(calls, 3);

    // Equal rates and empty input return before the loop that asks the test.
    calls = 0;
    EXPECT_EQ(resample_nearest(input, 16'000, 16'000, counting).value().size(), input.size());
    EXPECT_TRUE(resample_nearest({}, 48'000, 16'000, counting).value().empty());
    EXPECT_EQ(calls, 0);

    // Raised after the first test: the second one stops it, and nothing comes back.
    calls = 0;
    // The first block of 16,384 outputs is already written by then and is dropped. Cancelling
    // gives a successful empty result rather than an error, which is why value() can be called.
    auto second = [&] { return ++calls == 2; };
    EXPECT_TRUE(resample_nearest(input, 48'000, 16'000, second).value().empty());
    EXPECT_TRUE(resample_nearest(input, 48'000, 16'000, [] { return true; }).value().empty());
}

TEST(ResampleNearest, RefusesARateOfZero)
{
    auto const input = ramp(100);
    auto const from_zero = resample_nearest(input, 0, 16'000, never_cancel);
    ASSERT_FALSE(from_zero);
    EXPECT_EQ(from_zero.error(), "Cannot resample audio from 0 Hz to 16000 Hz: a sample rate of 0 is not valid");
    EXPECT_FALSE(resample_nearest(input, 16'000, 0, never_cancel));
    // A very low source rate is not refused; it only makes many copies of each sample.
    EXPECT_GT(resample_nearest(input, 1, 16'000, never_cancel).value().size(), 1'500'000U);
}

TEST(StreamingResampler, GivesExactlyWhatTheWholeBufferGivesWhateverThePieces)
{
    // A fixed seed gives the same piece lengths on each run, so a failure can be repeated.
    std::uint32_t state = 99;
    auto next = [&] { return state = state * 1664525U + 1013904223U; };
    // The rates cover both directions, and 16,000 takes the equal-rate path that copies its input.
    for (std::uint32_t const rate : { 8'000U, 11'025U, 22'050U, 44'100U, 48'000U, 96'000U, 16'000U }) {
        for (std::size_t const n : { std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(1'000), std::size_t(70'001) }) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << n << " samples");
            auto const input = ramp(n);
            auto const whole = resample_nearest(input, rate, 16'000, never_cancel).value();
            std::vector<float> out { -7.0F };   // outputs start after what is already there
            StreamingResampler resampler(rate, 16'000);
            for (std::size_t at = 0; at < n;) {
                // The 1 + keeps a piece from being empty, so the loop moves on; the minimum stops
                // the last piece at the end of the input.
                std::size_t const piece = std::min<std::size_t>(n - at, 1 + next() % 2'000);
                resampler.push(std::span(input).subspan(at, piece), out);
                at += piece;
            }
            // The first output is at index 1, after the -7 placed there beforehand. Passing 0
            // would count that value as an output and cut the result one short.
            resampler.finish(out, 1);
            ASSERT_EQ(out.size(), whole.size() + 1);
            EXPECT_TRUE(std::equal(whole.begin(), whole.end(), out.begin() + 1));
        }
    }
}

TEST(SaturatingConversion, NanNegativeAndHugeValuesHaveDefinedResults)
{
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_u64(std::numeric_limits<float>::quiet_NaN()), 0U);
    EXPECT_EQ(saturating_u64(-5.0F), 0U);
    EXPECT_EQ(saturating_u64(std::numeric_limits<float>::infinity()), top);
    // 1e30 is far above 2^64, about 1.8e19, so it saturates as infinity does.
    EXPECT_EQ(saturating_u64(1e30F), top);
    EXPECT_EQ(saturating_u64(2.9F), 2U);
    EXPECT_EQ(saturating_round_u64(2.5F), 3U);
    EXPECT_EQ(saturating_round_u64(240'000.4F), 240'000U);
    // Rounding gives negative zero, which is not greater than 0 and so becomes 0.
    EXPECT_EQ(saturating_round_u64(-0.4F), 0U);
}

} // namespace
