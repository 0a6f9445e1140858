// The voice-activity side of transcription against the real detector: when the live chunker
// flushes, what a flush gives back, whole-buffer segmentation, and the sizes derived from the
// tuning's seconds.
#include "transcription/vad_chunker/vad_chunker.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures/speech_models.h"
#include "fixtures/speech_signals.h"
#include "transcription/vad_chunker/chunk_sizes.h"
#include "transcription/vad_chunker/speech_segmentation.h"

namespace {

using namespace quill;
using namespace quill::transcription;

// Checks the sample-count helpers on plain numbers first, then drives the real detector through a
// fixture that installs its model. The chunker tests push blocks and read samples_since_flush,
// which push sets back to 0 on a flush, so that counter shows whether a block flushed;
// pending_samples and the returned segments show what came out. Whole-buffer segmentation is
// judged by region count, total length and the log line, and the last test runs with the detector
// model missing.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(ChunkSizes, SecondsBecomeSampleCountsWithDefinedEdges)
{
    EXPECT_EQ(chunk_samples(16000, 15.0F), 240'000U);
    // A chunk is at least 1 sample. In push this keeps an empty block right after a flush from
    // being due, since 0 >= 1 is false.
    EXPECT_EQ(chunk_samples(16000, 0.0F), 1U);
    EXPECT_EQ(chunk_samples(16000, -3.0F), 1U);
    EXPECT_EQ(chunk_samples(16000, NaN), 1U);
    EXPECT_EQ(chunk_samples(16000, std::numeric_limits<float>::infinity()), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(chunk_samples(16000, 0.00003125F), 1U);   // 0.5 rounds away from zero
    EXPECT_EQ(tail_samples(16000, 0.05F), 800U);
    // A tail may be 0, unlike a chunk: has_silent_tail then answers false, so a negative or NaN
    // silence length turns tail flushes off.
    EXPECT_EQ(tail_samples(16000, -1.0F), 0U);
    EXPECT_EQ(tail_samples(16000, NaN), 0U);
}

TEST(SplitIntoChunks, CutsConsecutiveViewsOfTheBufferWithTheRestLast)
{
    std::vector<float> const samples(500'000, 0.25F);
    std::vector<std::size_t> sizes;
    float const* next = samples.data();
    for (auto const& chunk : split_into_chunks(samples, TuningConfig {})) {
        sizes.push_back(chunk.size());
        EXPECT_EQ(chunk.data(), next) << "a chunk is a view of the buffer, right after the one before";
        next = chunk.data() + chunk.size();
    }
    // 500'000 samples at 240'000 a chunk: two full chunks and 20'000 left over.
    EXPECT_EQ(sizes, (std::vector<std::size_t> { 240'000, 240'000, 20'000 }));
    EXPECT_EQ(next, samples.data() + samples.size());
    // The views die with the temporary vector at the end of this statement, so only their number
    // is read: 3 chunks of 1 sample.
    EXPECT_EQ(split_into_chunks(std::vector<float>(3, 0.0F), TuningConfig { .max_chunk_secs = 0.0F }).size(), 3U);
    EXPECT_TRUE(split_into_chunks({}, TuningConfig {}).empty());
}

TEST(SegmentationBuffer, IsTheLongestOfTheTuningTheAudioAndOneSecond)
{
    EXPECT_EQ(segmentation_buffer_secs(20 * 16000, TuningConfig {}), 20.0F);
    // 3 s of audio is shorter than the default buffer of 5 s, so the tuning wins here; below, 8000
    // samples are 0.5 s and the 1 s floor wins.
    EXPECT_EQ(segmentation_buffer_secs(3 * 16000, TuningConfig {}), 5.0F);
    EXPECT_EQ(segmentation_buffer_secs(8000, TuningConfig { .vad_buffer_secs = 0.0F }), 1.0F);
    EXPECT_EQ(segmentation_buffer_secs(8000, TuningConfig { .vad_buffer_secs = NaN }), 1.0F);
}

class Chunker : public testing::Test {
protected:
    VadChunker make(TuningConfig const& tuning = {})
    {
        auto chunker = VadChunker::create(16000, tuning);
        EXPECT_TRUE(chunker) << chunker.error();
        return std::move(*chunker);
    }

    // Must exist before make() runs, because create looks the model up; as a fixture member it
    // also outlives the chunkers local to a test.
    fixtures::InstalledSpeechModels m_models;
};

TEST_F(Chunker, ASilentTailOf800SamplesFlushesAndOneLoudSampleInItDoesNot)
{
    auto chunker = make();
    EXPECT_EQ(chunker.max_chunk_samples(), 240'000U);
    std::vector<float> block(1'600, 0.0F);
    // The tail is samples 800 to 1'599 of the block, so index 700 lies just outside it.
    block[700] = 0.5F;   // before the last 800: does not count
    ASSERT_TRUE(chunker.push(block, 16000, FinalFlush::No));
    EXPECT_EQ(chunker.samples_since_flush(), 0U);

    // The comparison is strict: a loudest sample of exactly 0.01F is not silent, so the count
    // stays at 1'600.
    block[1'000] = 0.01F;   // inside the tail, and not below 0.01
    ASSERT_TRUE(chunker.push(block, 16000, FinalFlush::No));
    EXPECT_EQ(chunker.samples_since_flush(), 1'600U);
    block[1'000] = 0.0099F;
    block[1'200] = NaN;   // ignored
    // The count reaches 3'200 before the flush, far under 240'000, so only the silent tail can
    // have reset it.
    ASSERT_TRUE(chunker.push(block, 16000, FinalFlush::No));
    EXPECT_EQ(chunker.samples_since_flush(), 0U);

    // Shorter than the tail: never silent. 480 samples at 48 kHz are 160 at 16 kHz.
    ASSERT_TRUE(chunker.push(std::vector<float>(799, 0.0F), 16000, FinalFlush::No));
    // The two blocks hold 959 silent samples together, yet neither flushes: the tail is looked for
    // within one block, not across pushes.
    ASSERT_TRUE(chunker.push(std::vector<float>(480, 0.0F), 48000, FinalFlush::No));
    EXPECT_EQ(chunker.samples_since_flush(), 799U + 160U);
}

TEST_F(Chunker, AFlushWithoutSegmentsGivesThePendingAudioOnce)
{
    auto chunker = make();
    std::vector<float> const quiet(4'000, 0.001F);
    ASSERT_TRUE(chunker.push(std::vector<float>(480, 0.001F), 48000, FinalFlush::No));
    EXPECT_EQ(chunker.pending_samples(), 160U);
    // An empty block feeds nothing to the detector, but Yes still makes the flush due. The
    // detector closes no segment, so the 160 pending samples come back as one.
    auto const final = chunker.push({}, 48000, FinalFlush::Yes);
    ASSERT_TRUE(final) << final.error();
    ASSERT_EQ(final->size(), 1U);
    EXPECT_EQ(final->front().size(), 160U);
    EXPECT_EQ(chunker.pending_samples(), 0U);
    // Nothing pending and nothing in the detector: nothing to decode.
    EXPECT_TRUE(chunker.push({}, 48000, FinalFlush::Yes).value().empty());
}

TEST_F(Chunker, AMaximumOfZeroSecondsFlushesEveryBlock)
{
    auto chunker = make(TuningConfig { .max_chunk_secs = 0.0F });
    EXPECT_EQ(chunker.max_chunk_samples(), 1U);
    // 10 samples reach the limit of 1, which forces the flush although the block is shorter than
    // the 800-sample tail.
    auto const segments = chunker.push(std::vector<float>(10, 0.2F), 16000, FinalFlush::No);
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_EQ(chunker.samples_since_flush(), 0U);
    EXPECT_EQ(segments->size(), 1U);
}

TEST_F(Chunker, SpeechIsClosedIntoSegmentsAndThePendingBufferIsClearedByThem)
{
    auto chunker = make();
    auto const audio = fixtures::speech_like_bursts(4, { { 0.5, 1.5 }, { 2.5, 3.2 } });
    std::size_t segments = 0;
    // Blocks of 800 samples are exactly as long as the tail, so a block flushes on silence only
    // when all of it is quiet.
    for (std::size_t at = 0; at < audio.size(); at += 800) {
        auto const got = chunker.push(std::span(audio).subspan(at, std::min<std::size_t>(800, audio.size() - at)), 16000, FinalFlush::No);
        ASSERT_TRUE(got) << got.error();
        segments += got->size();
        if (!got->empty())
            EXPECT_EQ(chunker.pending_samples(), 0U);
    }
    // Only a lower bound: a flush where the detector closes nothing returns the pending audio as a
    // segment too, so quiet blocks can raise the count.
    EXPECT_GE(segments, 2U);
}

TEST_F(Chunker, WholeBufferSegmentationFindsTheBurstsOrFallsBackToAllTheAudio)
{
    fixtures::LogCapture log;
    auto const audio = fixtures::speech_like_bursts(7, { { 1, 2.5 }, { 4, 5.5 } });
    auto const regions = segment_speech(audio, TuningConfig {});
    ASSERT_TRUE(regions) << regions.error();
    // At least one region per burst, and only speech: together less than the bursts' 3 s + margins.
    EXPECT_GE(regions->size(), 2U);
    std::size_t covered = 0;
    for (auto const& region : *regions)
        covered += region.size();
    EXPECT_GT(covered, 16000U);
    // 4 s of samples. The fallback region would hold the whole buffer, so this bound also tells
    // real regions from the fallback.
    EXPECT_LT(covered, 4U * 16000U);
    EXPECT_FALSE(log.has("quillotrane::transcription::vad_chunker", "INFO", "VAD produced no segments"));

    std::vector<float> const silence(50'000, 0.0F);
    auto const fallback = segment_speech(silence, TuningConfig {});
    ASSERT_TRUE(fallback) << fallback.error();
    ASSERT_EQ(fallback->size(), 1U);
    EXPECT_EQ(fallback->front(), silence);
    EXPECT_TRUE(log.has("quillotrane::transcription::vad_chunker", "INFO",
        "VAD produced no segments; using full audio as fallback chunk"));
}

TEST(ChunkerWithoutDetector, ReportsTheModelLookupsText)
{
    // Not a Chunker test, because that fixture would install the detector model this one needs to
    // be absent.
    fixtures::InstalledSpeechModels models(fixtures::InstalledSpeechModels::Detector::Missing);
    auto const chunker = VadChunker::create(16000, TuningConfig {});
    ASSERT_FALSE(chunker);
    EXPECT_EQ(chunker.error(), "Silero VAD model not found; place silero_vad.onnx in a models directory (e.g. models/silero_vad)");
}

} // namespace
