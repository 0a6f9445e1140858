// The live worker against the real detector, the generated recognizer model (a loud stretch
// decodes to "ab") and a real runtime: partial events, the final text, the queue closed without a
// finish, and decode failures in the middle of a recording.
#include "transcription/chunked_worker.h"

#include <atomic>
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/invariant.h"
#include "fixtures/event_recorder.h"
#include "fixtures/speech_models.h"
#include "fixtures/speech_signals.h"
#include "shell/runtime.h"
#include "speech_guard/speech_library.h"
#include "transcription/recognizer.h"

namespace {

using namespace quill;
using namespace quill::transcription;
using namespace std::chrono_literals;

// The signal at `rate`: each 16 kHz sample repeated (rate a multiple of 16 kHz).
std::vector<float> at_rate(std::vector<float> const& signal, std::uint32_t rate)
{
    std::vector<float> out;
    for (float const s : signal)
        out.insert(out.end(), rate / 16000, s);
    return out;
}

class ChunkedWorker : public testing::Test {
protected:
    // Sends signal in blocks of block_samples at rate, then Finish unless told otherwise, and
    // waits for the transcript.
    LiveTranscript run(std::vector<float> const& signal, std::uint32_t rate, std::size_t block_samples, bool finish = true)
    {
        auto handle = start_chunked_worker(rate, m_events.app(), m_runtime);
        EXPECT_TRUE(handle) << handle.error();
        if (!handle)
            return {};
        for (std::size_t at = 0; at < signal.size(); at += block_samples) {
            auto const end = std::min(signal.size(), at + block_samples);
            EXPECT_TRUE(handle->sender.send_samples({ signal.begin() + static_cast<std::ptrdiff_t>(at),
                signal.begin() + static_cast<std::ptrdiff_t>(end) }, rate));
        }
        if (finish)
            EXPECT_TRUE(handle->sender.send_finish());
        handle->sender = {};   // the recording's sender goes
        EXPECT_EQ(handle->transcript.wait_for(60s), std::future_status::ready);
        return handle->transcript.get();
    }

    // The (text, aggregate) pairs of the "transcription-partial" events, checked for shape.
    std::vector<std::pair<std::string, std::string>> partials() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto const& event : m_events.events()) {
            EXPECT_EQ(event.name, "transcription-partial");
            auto const keys = std::vector<std::string> { event.payload.begin().key(), std::next(event.payload.begin()).key(),
                std::next(event.payload.begin(), 2).key() };
            EXPECT_EQ(keys, (std::vector<std::string> { "text", "is_final", "aggregate" }));
            EXPECT_EQ(event.payload["is_final"], true);
            out.emplace_back(event.payload["text"].get<std::string>(), event.payload["aggregate"].get<std::string>());
        }
        return out;
    }

    // Each event's aggregate is the one before plus a space and its text; the last is the transcript.
    void expect_growing_aggregates(std::string const& transcript) const
    {
        std::string aggregate;
        for (auto const& [text, sent] : partials()) {
            aggregate += (aggregate.empty() ? "" : " ") + text;
            EXPECT_EQ(sent, aggregate);
        }
        EXPECT_EQ(aggregate, transcript);
    }

    fixtures::InstalledSpeechModels m_models;
    fixtures::LogCapture m_log;
    fixtures::EventRecorder m_events;
    rt::Runtime m_runtime { "test" };
    std::vector<float> const m_speech = fixtures::speech_like_bursts(10, { { 1, 2.5 }, { 4, 5.5 }, { 7, 8.5 } });
};

TEST_F(ChunkedWorker, TenMillisecondBlocksAt48kHzAreTranscribedAsTheyArrive)
{
    auto const transcript = run(at_rate(m_speech, 48000), 48000, 480);
    ASSERT_TRUE(transcript.text);
    EXPECT_FALSE(transcript.incomplete);
    EXPECT_FALSE(transcript.needs_file_transcription());
    EXPECT_THAT(*transcript.text, testing::MatchesRegex("a[ab ]*"));
    EXPECT_GE(partials().size(), 3U);
    expect_growing_aggregates(*transcript.text);
}

TEST_F(ChunkedWorker, FiftyMillisecondBlocksAt16kHzFlushAtEachPause)
{
    auto const transcript = run(m_speech, 16000, 800);
    ASSERT_TRUE(transcript.text);
    EXPECT_FALSE(transcript.incomplete);
    EXPECT_GE(partials().size(), 3U);
    expect_growing_aggregates(*transcript.text);
}

TEST_F(ChunkedWorker, AClosedQueueEndsWithoutAFinalFlush)
{
    // The last burst runs to the end: without Finish it is never flushed, so never decoded.
    auto signal = fixtures::speech_like_bursts(6, { { 1, 2.5 }, { 4.5, 6 } });
    auto const with_finish = run(signal, 16000, 800);
    auto const pieces_with_finish = partials().size();
    m_events.clear();
    auto const without_finish = run(signal, 16000, 800, false);
    ASSERT_TRUE(with_finish.text);
    ASSERT_TRUE(without_finish.text);
    EXPECT_LT(partials().size(), pieces_with_finish);
    EXPECT_LT(without_finish.text->size(), with_finish.text->size());
    EXPECT_EQ(with_finish.text->substr(0, without_finish.text->size()), *without_finish.text);
}

TEST_F(ChunkedWorker, SilenceGivesNoEventAndNoTranscript)
{
    auto const transcript = run(std::vector<float>(3 * 16000, 0.0F), 16000, 800);
    EXPECT_FALSE(transcript.text);
    EXPECT_FALSE(transcript.incomplete);
    EXPECT_TRUE(transcript.needs_file_transcription());
    EXPECT_TRUE(m_events.events().empty());
}

// The library's decode, made to throw on one chosen call.
std::atomic<int> g_decodes_before_failure { -1 };
void (*g_real_decode)(sherpa::OfflineRecognizer const*, sherpa::OfflineStream const*) = nullptr;
void failing_once_decode(sherpa::OfflineRecognizer const* recognizer, sherpa::OfflineStream const* stream)
{
    if (g_decodes_before_failure.fetch_sub(1) == 0)
        throw std::runtime_error("inference failed");
    g_real_decode(recognizer, stream);
}

TEST_F(ChunkedWorker, ADecodeFailureInTheMiddleMarksTheTranscriptIncomplete)
{
    auto table = **speech::sherpa_api();
    g_real_decode = table.decode_offline_stream;
    table.decode_offline_stream = failing_once_decode;
    speech::ScopedSherpaApi swap(table);
    g_decodes_before_failure = 1;   // the second decode fails

    auto const transcript = run(m_speech, 16000, 800);
    EXPECT_TRUE(transcript.incomplete);
    EXPECT_TRUE(transcript.needs_file_transcription());
    ASSERT_TRUE(transcript.text);   // the other pieces are still there
    expect_growing_aggregates(*transcript.text);
    EXPECT_TRUE(m_log.has("quillotrane::transcription", "ERROR", "Chunked transcription error: inference failed"));
}

TEST(ChunkedWorkerStart, FailsWithoutModelsAndEndsAtOnceWithoutADetector)
{
    rt::Runtime runtime("test");
    {
        fixtures::TempDir home;
        models::ScopedModelPlaces places({ .folders = fixtures::folders_with_home(home.path()),
            .executable_dir = [&] { return Result<std::filesystem::path>(home.path()); } });
        EXPECT_EQ(fixtures::error_of(start_chunked_worker(48000, std::nullopt, runtime)), "MODELS_NEED_DOWNLOAD");
    }
    fixtures::InstalledSpeechModels models(fixtures::InstalledSpeechModels::Detector::Missing);
    fixtures::LogCapture log;
    auto handle = start_chunked_worker(48000, std::nullopt, runtime);
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_EQ(handle->transcript.wait_for(30s), std::future_status::ready);
    auto const transcript = handle->transcript.get();
    EXPECT_FALSE(transcript.text);
    EXPECT_TRUE(transcript.needs_file_transcription());
    EXPECT_FALSE(handle->sender.send_samples(std::vector { 0.0F }, 48000));
    EXPECT_TRUE(log.has("quillotrane::transcription", "WARN", "Chunked VAD initialisation failed: Silero VAD model not found"));
}

// The worker passes check_worker_transition at each move; where invariants are checked a move the
// header's table does not have aborts (the worker itself never makes one, so it is handed one).
TEST(LiveWorkerDeathTest, AMoveOutsideTheTableAbortsWithBothStates)
{
    if (!QUILL_INVARIANTS_CHECKED)
        GTEST_SKIP() << "invariants are not checked in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    check_worker_transition(WorkerState::Starting, WorkerState::Running);
    check_worker_transition(WorkerState::Starting, WorkerState::Ended);
    check_worker_transition(WorkerState::Running, WorkerState::Ended);
    EXPECT_DEATH(check_worker_transition(WorkerState::Ended, WorkerState::Running), "live worker: may not move ended -> running");
    EXPECT_DEATH(check_worker_transition(WorkerState::Running, WorkerState::Starting), "may not move running -> starting");
    EXPECT_DEATH(check_worker_transition(WorkerState::Ended, WorkerState::Ended), "may not move ended -> ended");
}

} // namespace
