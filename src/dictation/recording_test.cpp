// Recording start and stop on the fake microphone with the real live worker, the test model and a
// real history database: what the file, the clipboard, the history and the events get, and what
// every failed start leaves behind (nothing).
#include "dictation/recording_start.h"
#include "dictation/recording_stop.h"

#include <signal.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/invariant.h"
#include "dictation/import_job.h"
#include "dictation/mic_check.h"
#include "dictation/recording_slot.h"
#include "dictation/recording_state.h"
#include "fixtures/dictation_app.h"
#include "fixtures/pulse_source.h"
#include "speech_guard/speech_library.h"

namespace {

using namespace quill;
using namespace quill::dictation;
using platform::FakeAudioHost;
using platform::InputConfig;
using platform::SampleFormat;
namespace fs = std::filesystem;

// Starts a dictation, feeds it blocks of noise bursts, stops it and compares everything the stop
// leaves behind. The test model hears each burst as one "ab", so the burst count gives the
// expected text: three bursts make "ab ab ab". The recording slot is asked for its state without
// an app, so the tests share it and the fixture's TearDown ends what a test left running. Failures
// come from the fakes, a replaced decode function, a locked database or a process-wide file size
// limit. The last test hands moves straight to the slot's transition check.
constexpr char const* NO_MICROPHONE = "No microphone input device available. Connect a microphone in the host OS and try again.";

// Noise bursts as 100 ms blocks of the given rate and channel count, as 32-bit floats.
std::vector<platform::SampleData> float_blocks(unsigned rate, unsigned channels, int bursts)
{
    auto samples = fixtures::noise_bursts(rate, channels, bursts, 0.6, 0.8);
    std::vector<platform::SampleData> blocks;
    // A tenth of a second in interleaved samples: 48000 / 10 * 2 = 9600 floats for stereo at 48
    // kHz, which is 4800 frames. Multiplying by the channel count keeps each block at whole
    // frames, so the channels stay in step from block to block.
    std::size_t const block = rate / 10 * channels;
    for (std::size_t at = 0; at < samples.size(); at += block) {
        std::vector<float> out;
        // The minimum stops at the end of the samples, so the last block may be shorter than the
        // others.
        for (std::size_t i = at; i < std::min(samples.size(), at + block); ++i)
            out.push_back(static_cast<float>(samples[i]) / 32768.0F);
        blocks.push_back(std::move(out));
    }
    return blocks;
}

// Gives each test an app with a stereo 48 kHz float microphone. A test may return with its
// recording still running, because TearDown stops it before the app goes away.
class Recording : public testing::Test {
protected:
    fixtures::DictationApp m_app;
    fixtures::LogCapture m_log;

    // The default device. Tests that depend on another format call set_devices again before they
    // start.
    void SetUp() override { m_app.microphone().set_devices(FakeAudioHost::Device { "mic", InputConfig { 2, 48000, SampleFormat::F32 } }); }
    void TearDown() override
    {
        // Ends a mic check first, then the recording. With nothing recording, the stop just
        // answers "Not recording", which is why its result is dropped.
        stop_mic_check();
        (void)stop_and_transcribe(m_app.app(), m_app.app().runtime());   // Stopped, not dropped (its worker would go on).
    }
    // A failed ASSERT returns from this helper only: the test is marked as failed, but its next
    // statement still runs.
    void deliver(std::vector<platform::SampleData> const& blocks)
    {
        for (auto const& block : blocks)
            ASSERT_TRUE(m_app.microphone().deliver(block));
    }
};

TEST_F(Recording, AStereoDictationGivesAStereoFileAndItsLiveTranscriptReachesClipboardAndHistory)
{
    // error_of gives "(succeeded)" for a good result, so a start that fails prints its error text
    // in the comparison.
    ASSERT_EQ(fixtures::error_of(start_recording(m_app.app())), "(succeeded)");
    EXPECT_EQ(recording_slot_state(), SlotState::Active);
    auto files = m_app.recording_files();
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 can match only at the very start, so this is a prefix test that leaves
    // the rest of the name open.
    EXPECT_EQ(files[0].filename().string().rfind("glimmer_recording_", 0), 0u);
    // Read while the recording still runs: the channel count, rate and sample width are in the
    // header from the moment the file is created, and only the sizes are filled in by the stop.
    auto header = fixtures::read_wav_header(files[0]);
    EXPECT_EQ(header.channels, 2u);
    EXPECT_EQ(header.sample_rate, 48000u);
    // The microphone delivers 32-bit floats, yet the file holds 16-bit samples.
    EXPECT_EQ(header.bits, 16u);

    deliver(float_blocks(48000, 2, 3));
    auto stopped = stop_recording(m_app.app(), m_app.history());
    ASSERT_TRUE(stopped) << stopped.error();
    // Comparing the dumped text also fixes the order of the keys and the null for a missing error.
    EXPECT_EQ(to_json(*stopped).dump(), R"({"text":"ab ab ab","savedToHistory":true,"historySaveError":null})");
    EXPECT_TRUE(is_recording_slot_idle());
    // Comparing the whole list proves that the text was copied exactly once.
    EXPECT_EQ(m_app.clipboard().writes(), std::vector<std::string> { "ab ab ab" });
    // Shows that the text came from the live worker and not from a second pass over the file; "ab
    // ab ab" has 8 characters.
    EXPECT_TRUE(m_log.has("quillotrane::commands", "INFO", "Using chunked transcript (8 chars)"));
    auto entries = m_app.history().list_history(std::nullopt).value();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "ab ab ab");
    EXPECT_TRUE(std::holds_alternative<history::Microphone>(entries[0].source));
    EXPECT_EQ(m_app.progress_texts(), (std::vector<std::string> { "Stopping recording and preparing audio...", "Transcription complete!" }));
    // The history event comes after the final progress text, so it has to be the last one
    // recorded.
    EXPECT_EQ(m_app.events().events().back().name, "history-updated");
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_EQ(m_app.microphone().streams_alive(), 0u);

    // The live worker heard the mono mix at the device's rate: its pieces add up to the transcript.
    std::string aggregate;
    // Each partial event carries the text so far, so the loop overwrites the value and ends with
    // the last one.
    for (auto const& e : m_app.events().events()) {
        if (e.name == "transcription-partial")
            aggregate = e.payload["aggregate"].get<std::string>();
    }
    EXPECT_EQ(aggregate, "ab ab ab");
}

TEST_F(Recording, EveryFailedStartLeavesAnIdleSlotNoStreamAndNoFile)
{
    // One way to make a start fail: arrange breaks the fake host, and error is the complete text
    // the start must answer.
    struct Case {
        char const* what;
        std::function<void(FakeAudioHost&)> arrange;
        std::string error;
    };
    Case const cases[] = {
        { "no device", [](FakeAudioHost& h) { h.set_devices(std::nullopt, {}); }, NO_MICROPHONE },
        { "unsigned samples", [](FakeAudioHost& h) { h.set_devices(FakeAudioHost::Device { "mic", InputConfig { 1, 16000, SampleFormat::U16 } }); },
            "Unsupported sample format" },
        { "build", [](FakeAudioHost& h) { h.fail_build_with("Device busy"); }, "Failed to build input stream: Device busy" },
        { "play", [](FakeAudioHost& h) { h.fail_play_with("Stream lost"); }, "Failed to play stream: Stream lost" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAudioHost& host = m_app.microphone();
        // The cases share one host, so the previous case is undone first and arrange runs last.
        // Otherwise the "Device busy" of the build case would still be set in the play case, and
        // the start would fail before it got to play.
        host.set_devices(FakeAudioHost::Device { "mic", InputConfig { 1, 16000, SampleFormat::I16 } });
        host.fail_build_with("");
        host.fail_play_with("");
        c.arrange(host);
        EXPECT_EQ(fixtures::error_of(start_recording(m_app.app())), c.error);
        EXPECT_TRUE(is_recording_slot_idle());
        // The play case fails after the stream was built, so this also checks that a built stream
        // is let go again.
        EXPECT_EQ(host.streams_alive(), 0u);
        EXPECT_TRUE(m_app.recording_files().empty());
    }
}

TEST(RecordingWithoutModels, AStartWhoseWorkerCannotStartLeavesNoFile)
{
    fixtures::TempDir home;
    fixtures::TempDir cache;
    // Both the home folders and the program's folder point at an empty temporary folder, so no
    // model can be found there. This test does without the Recording fixture and builds its own
    // app for that reason.
    models::ScopedModelPlaces places { { .folders = fixtures::folders_with_home(home.path()),
        .executable_dir = [&] { return Result<fs::path>(home.path()); } } };
    platform::FakeFacilities fakes;
    fakes.audio->set_devices(FakeAudioHost::Device { "mic", InputConfig { 1, 16000, SampleFormat::I16 } });
    fixtures::EventRecorder events { shell::AppParts { .folders = fixtures::folders_with({ { "XDG_CACHE_HOME", cache.path().string() } }),
        .facilities = fakes.bundle() } };
    EXPECT_EQ(fixtures::error_of(start_recording(events.app())), "Failed to start chunked transcription worker: MODELS_NEED_DOWNLOAD");
    EXPECT_TRUE(is_recording_slot_idle());
    // is_empty throws for a path that does not exist, so this checks two things: the recordings
    // folder was made, and the start left no file in it.
    EXPECT_TRUE(fs::is_empty(cache / "com.quillotrane.desktop" / "recordings"));
}

TEST_F(Recording, AFolderThatCannotBeMadeFailsTheStartAsAFileFailure)
{
    // The cache folder's path is taken by a regular file, so no folder can be created below it.
    // The inner braces close the stream, which puts the file on disk before the start looks at it.
    fixtures::TempDir root;
    { std::ofstream(root / "not-a-folder") << "x"; }
    platform::FakeFacilities fakes;
    fakes.audio->set_devices(FakeAudioHost::Device { "mic", InputConfig { 1, 16000, SampleFormat::I16 } });
    fixtures::EventRecorder events { shell::AppParts { .folders = fixtures::folders_with({ { "XDG_CACHE_HOME", (root / "not-a-folder").string() } }),
        .facilities = fakes.bundle() } };
    auto error = fixtures::error_of(start_recording(events.app()));
    // Only the beginning is compared; on a mismatch the whole error text is printed.
    EXPECT_EQ(error.rfind("Failed to create file: Cannot create recording folder ", 0), 0u) << error;
    EXPECT_TRUE(is_recording_slot_idle());
}

TEST_F(Recording, AStartStopsAMicCheckAndIsRefusedWhileRecordingOrImporting)
{
    // The check runs when the recording starts, and the start must end it instead of being
    // refused.
    ASSERT_TRUE(start_mic_check(m_app.app()));
    ASSERT_TRUE(start_recording(m_app.app()));
    EXPECT_FALSE(is_mic_check_running());
    // The page showing the check learns what ended it.
    EXPECT_EQ(m_app.events().lines(), std::vector<std::string> { R"(mic-check-stopped {"reason":"recording"})" });
    // Both ways to start are tried, here and during the import below, since each has to refuse on
    // its own.
    EXPECT_EQ(fixtures::error_of(start_recording(m_app.app())), "Already recording");
    EXPECT_EQ(fixtures::error_of(begin_recording(m_app.app(), m_app.app().runtime())), "Already recording");
    // One stream is left, the recording's: the mic check's stream is gone and the refused starts
    // opened none.
    EXPECT_EQ(m_app.microphone().streams_alive(), 1u);
    (void)stop_and_transcribe(m_app.app(), m_app.app().runtime());

    // The recording was stopped just before, so what refuses the next two starts is the import
    // alone.
    auto job = begin_import();
    ASSERT_TRUE(job);
    EXPECT_EQ(fixtures::error_of(start_recording(m_app.app())), "Imported audio transcription is already running");
    EXPECT_EQ(fixtures::error_of(begin_recording(m_app.app(), m_app.app().runtime())), "Imported audio transcription is already running");
    EXPECT_TRUE(is_recording_slot_idle());
}

TEST_F(Recording, AStopWithoutARecordingSaysSoAndSendsNothing)
{
    EXPECT_EQ(fixtures::error_of(stop_recording(m_app.app(), m_app.history())), "Not recording");
    EXPECT_EQ(fixtures::error_of(stop_and_transcribe(m_app.app(), m_app.app().runtime())), "Not recording");
    // An idle stop must not even send the "Stopping recording and preparing audio..." progress.
    EXPECT_TRUE(m_app.events().events().empty());
}

TEST_F(Recording, AStreamErrorIsLoggedAndTheRecordingGoesOn)
{
    ASSERT_TRUE(start_recording(m_app.app()));
    ASSERT_TRUE(m_app.microphone().raise_error("Input overflow"));
    EXPECT_TRUE(m_log.has("quillotrane::commands", "ERROR", "Error occurred on stream: Input overflow"));
    // The test ends with the recording still active, and TearDown stops it.
    EXPECT_EQ(recording_slot_state(), SlotState::Active);
}

TEST_F(Recording, AClipboardFailureFailsTheStopAndKeepsTheFile)
{
    ASSERT_TRUE(start_recording(m_app.app()));
    deliver(float_blocks(48000, 2, 1));
    // Set after the audio is delivered, so start and capture work normally and only the stop's
    // copy fails.
    m_app.clipboard().fail_with("No display");
    auto result = stop_recording(m_app.app(), m_app.history());
    EXPECT_EQ(fixtures::error_of(result), "Failed to copy to clipboard: No display");
    EXPECT_EQ(m_app.progress_texts().back(), "Error: Failed to copy to clipboard: No display");
    // The text got neither to the clipboard nor into the history, so the kept file is what remains
    // of the dictation.
    EXPECT_EQ(m_app.recording_files().size(), 1u);
    EXPECT_TRUE(m_app.history().list_history(std::nullopt).value().empty());
}

TEST_F(Recording, AHistoryThatCannotStoreTheTextStillDeliversItAndSaysWhy)
{
    ASSERT_TRUE(start_recording(m_app.app()));
    deliver(float_blocks(48000, 2, 1));
    // Held in an optional so the test can drop the lock before its end.
    std::optional<fixtures::ExclusiveDatabaseLock> other_program;
    other_program.emplace(m_app.history_path());
    auto stopped = stop_recording(m_app.app(), m_app.history());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(to_json(*stopped).dump(), R"({"text":"ab","savedToHistory":false,"historySaveError":"Failed to insert: database is locked"})");
    EXPECT_EQ(m_app.clipboard().writes(), std::vector<std::string> { "ab" });
    EXPECT_EQ(m_app.progress_texts().back(), "Transcription complete!");
    EXPECT_TRUE(m_log.has("quillotrane", "WARN", "Failed to save transcription to history: Failed to insert: database is locked"));
    // Nothing was stored, so the window must not be told to reload the history.
    for (auto const& e : m_app.events().events())
        EXPECT_NE(e.name, "history-updated");
    // Released before the history is read, so the lock cannot disturb the check that no entry was
    // stored.
    other_program.reset();
    EXPECT_TRUE(m_app.history().list_history(std::nullopt).value().empty());
}

TEST_F(Recording, ADictationThatHearsNothingLeavesTheClipboardAloneAndStillEndsCleanly)
{
    ASSERT_TRUE(start_recording(m_app.app()));
    // 48000 / 10 * 2 * 5 = 48000 floats, which is 24000 stereo frames or 0.5 s at 48 kHz.
    deliver({ platform::SampleData(std::vector<float>(48000 / 10 * 2 * 5, 0.0F)) });   // Half a second of silence.
    // Not even asked: a clipboard that would fail fails nothing.
    m_app.clipboard().fail_with("No display");
    auto stopped = stop_recording(m_app.app(), m_app.history());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->text, "");
    EXPECT_TRUE(m_app.clipboard().writes().empty());
    EXPECT_TRUE(m_log.has("quillotrane::commands", "INFO", "Transcript is blank; the clipboard is left as it was"));
    EXPECT_EQ(m_app.progress_texts().back(), "Transcription complete!");
    // A blank transcript counts as a success, so the file is deleted just as it is after a
    // dictation with words.
    EXPECT_TRUE(m_app.recording_files().empty());
    EXPECT_TRUE(m_app.history().list_history(std::nullopt).value().empty());
}

// The library's decode, made to fail on the live worker's second call (the worker decodes on one
// thread, the first to decode); on any other thread, the whole-file transcription's, it fails or
// waits until the test releases it.
enum class FileDecode { Fails, Waits };
// The library's table takes a plain function pointer, which cannot carry an object, so all state
// is static. The mutex guards the mode, the thread, the counts and the release flag.
struct SlowFileDecode {
    static inline void (*real)(sherpa::OfflineRecognizer const*, sherpa::OfflineStream const*) = nullptr;
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline FileDecode file_decode = FileDecode::Fails;
    // Set to the first thread that decodes after a reset. That is the live worker, because the
    // whole-file transcription starts only in the stop, after live text has arrived.
    static inline std::optional<std::thread::id> live_thread;
    static inline int live_calls = 0;
    static inline bool released = false;
    // How many threads are held inside decode; release() returns once this is back to zero.
    static inline int waiting = 0;

    static void decode(sherpa::OfflineRecognizer const* recognizer, sherpa::OfflineStream const* stream)
    {
        {
            // The inner block drops the lock before the real decode runs, so inference never holds
            // up another thread or the test.
            std::unique_lock lock(mutex);
            if (!live_thread)
                live_thread = std::this_thread::get_id();
            if (*live_thread == std::this_thread::get_id()) {
                // Only call number 2 fails. Later pieces decode normally, which leaves a live text
                // that has words but is marked incomplete.
                if (++live_calls == 2)
                    throw std::runtime_error("inference failed");
            } else if (file_decode == FileDecode::Fails) {
                throw std::runtime_error("file inference failed");
            } else {
                ++waiting;
                // The wait gives up the mutex while it sleeps, so release() can take it and set
                // the flag.
                changed.wait(lock, [] { return released; });
                --waiting;
                // Wakes release(), which sleeps on the same condition until the count is zero.
                changed.notify_all();
            }
        }
        real(recognizer, stream);
    }
    // Must run before each recording: it forgets the old worker's thread, so the next worker is
    // recognised as the live one. The waiting count needs no reset because release() has already
    // brought it to zero.
    static void reset(FileDecode mode)
    {
        std::scoped_lock lock(mutex);
        file_decode = mode;
        live_thread.reset();
        live_calls = 0;
        released = false;
    }
    // Lets every waiting decode go on and waits until none is left inside.
    static void release()
    {
        std::unique_lock lock(mutex);
        // Stays true until the next reset, so a file decode that arrives late passes straight
        // through.
        released = true;
        changed.notify_all();
        changed.wait(lock, [] { return waiting == 0; });
    }
};

TEST_F(Recording, ALiveTextWithAFailedPieceIsDeliveredWhenTheFileTranscriptionFailsOrRunsOutOfTime)
{
    // A copy of the library's table. Only the copy is changed, and the swap below puts it in place
    // until the test ends.
    auto table = **speech::sherpa_api();
    // Saved before the swap, because the replacement calls through this pointer as soon as it is
    // in use.
    SlowFileDecode::real = table.decode_offline_stream;
    table.decode_offline_stream = SlowFileDecode::decode;
    speech::ScopedSherpaApi swap(table);
    for (auto const mode : { FileDecode::Fails, FileDecode::Waits }) {
        SCOPED_TRACE(mode == FileDecode::Fails ? "file transcription fails" : "file transcription runs out of time");
        SlowFileDecode::reset(mode);
        // The clipboard's list grows over both rounds, so each round checks that it gained exactly
        // one entry.
        auto const copies_before = m_app.clipboard().writes().size();
        // Without this, the first round's "ab ab ab" would satisfy the wait below before the
        // second worker had heard anything.
        m_app.events().clear();
        ASSERT_TRUE(start_recording(m_app.app()));
        deliver(float_blocks(48000, 2, 3));
        auto live_text = [&] {
            std::string aggregate;
            for (auto const& e : m_app.events().events()) {
                if (e.name == "transcription-partial")
                    aggregate = e.payload["aggregate"].get<std::string>();
            }
            return aggregate;
        };
        // The worker has heard every burst (the failed piece was a quiet block), so the limit
        // below is left to the stop alone.
        ASSERT_TRUE(fixtures::wait_until([&] { return live_text() == "ab ab ab"; }, std::chrono::seconds(60))) << live_text();
        // In the waiting round the file decode is held until release(), so the 10 seconds run out
        // and the incomplete live text is delivered. In the failing round the file's error leads
        // to the same text.
        auto const stopped = stop_and_transcribe_within(m_app.app(), m_app.app().runtime(), std::chrono::seconds(10));
        // Comes before the assertions: a failed ASSERT leaves the test at once and would leave the
        // decode thread blocked.
        SlowFileDecode::release();
        // The outer optional tells whether the stop delivered anything in time, the inner result
        // whether it succeeded.
        ASSERT_TRUE(stopped) << "the stop gave up and delivered nothing";
        ASSERT_TRUE(*stopped) << stopped->error();
        EXPECT_EQ(**stopped, "ab ab ab");
        auto const copies = m_app.clipboard().writes();
        ASSERT_EQ(copies.size(), copies_before + 1);
        EXPECT_EQ(copies.back(), "ab ab ab");
        EXPECT_TRUE(m_log.has("quillotrane::commands", "WARN", "Chunked transcript is incomplete, using offline transcription"));
    }
}

// Limits the size of the files this process writes, as a full disk does (writes fail with EFBIG).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it makes the
        // write return EFBIG instead.
        m_handler = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        rlimit limit { bytes, m_old.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Lifts the limit before it restores the signal handler, so no write can meet the limit with
    // the default action back in place.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old {};
    sighandler_t m_handler {};
};

TEST_F(Recording, WhenTheDiskFillsBeforeTheFileIsFinishedTheLiveTranscriptIsStillDelivered)
{
    ASSERT_TRUE(start_recording(m_app.app()));
    deliver(float_blocks(48000, 2, 2));
    // Looked up while recording, because its current size sets the limit below.
    auto file = m_app.recording_files().at(0);
    Result<std::string> text;
    {
        // With the limit at the present size, rewriting the header still works but nothing can be
        // appended. The limit covers the whole process, so the block ends it right after the stop.
        FileSizeLimit full(fs::file_size(file));   // The writer's last buffer no longer fits.
        text = stop_and_transcribe(m_app.app(), m_app.app().runtime());
    }
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "ab ab");
    EXPECT_EQ(m_app.clipboard().writes(), std::vector<std::string> { "ab ab" });
    // The live text was complete, so the unfinished file costs only this log line and not the
    // dictation.
    EXPECT_NE(m_log.text().find("Failed to finalize WAV file: File too large (os error 27); using the live transcript"), std::string::npos);
}

// Every move of the slot passes check_slot_transition, which aborts where invariants are checked
// on a move the header's table does not have. The calls refuse such moves before making them, so
// only the check itself can be handed one.
TEST(RecordingSlotDeathTest, AMoveOutsideTheTableAbortsWithTheStepAndBothStates)
{
    if (!QUILL_INVARIANTS_CHECKED)
        GTEST_SKIP() << "invariants are not checked in this build";
    // This style starts the test program anew for each death check instead of continuing in a bare
    // fork, which matters in a process where other tests have run worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Move {
        SlotStep step;
        SlotState from;
        SlotState to;
    };
    // These run in the test process itself, so a wrongly refused move would abort the whole
    // program. Take is allowed from all three states, even Idle to Idle, so taking from an empty
    // slot is legal.
    for (auto const& allowed : std::vector<Move> { { SlotStep::Reserve, SlotState::Idle, SlotState::Reserved },
             { SlotStep::Store, SlotState::Reserved, SlotState::Active }, { SlotStep::Store, SlotState::Idle, SlotState::Active },
             { SlotStep::Release, SlotState::Reserved, SlotState::Idle }, { SlotStep::Take, SlotState::Active, SlotState::Idle },
             { SlotStep::Take, SlotState::Reserved, SlotState::Idle }, { SlotStep::Take, SlotState::Idle, SlotState::Idle } })
        check_slot_transition(allowed.step, allowed.from, allowed.to);
    struct Forbidden {
        Move move;
        // Matched as a pattern anywhere in what the dying process writes to stderr, so it need not
        // be the whole message.
        char const* message;
    };
    // The first three start from a state their step does not accept; the last starts from a valid
    // one but ends in Reserved, while a take has to end in Idle.
    for (auto const& c : std::vector<Forbidden> {
             { { SlotStep::Reserve, SlotState::Active, SlotState::Reserved }, "reserve may not move Active -> Reserved" },
             { { SlotStep::Store, SlotState::Active, SlotState::Active }, "store may not move Active -> Active" },
             { { SlotStep::Release, SlotState::Active, SlotState::Idle }, "release may not move Active -> Idle" },
             { { SlotStep::Take, SlotState::Active, SlotState::Reserved }, "take may not move Active -> Reserved" } })
        EXPECT_DEATH(check_slot_transition(c.move.step, c.move.from, c.move.to), c.message);
}

} // namespace
