// The hotkey listener on the fake shortcut registrar, with the fake microphone, the real live
// worker and test model, and a real history database: what a press starts or stops, the events the
// front end gets in order, and the clipboard and history afterwards.
#include "hotkeys/hotkey_listener.h"

#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/import_job.h"
#include "dictation/recording_start.h"
#include "dictation/recording_slot.h"
#include "dictation/recording_stop.h"
#include "fixtures/dictation_app.h"
#include "fixtures/pulse_source.h"
#include "fixtures/thread_wakeups.h"
#include "hotkeys/hotkey_flows.h"
#include "shell/runtime.h"
#include "speech_guard/speech_library.h"

namespace {

using namespace quill;
using namespace std::chrono_literals;
using platform::FakeAudioHost;
using platform::HotkeyEvent;

constexpr char const* NO_MICROPHONE = "No microphone input device available. Connect a microphone in the host OS and try again.";

// A door that code under test waits at until the test opens it; it opens when it goes, so a failed
// assertion cannot leave a thread waiting at it.
class Gate {
public:
    ~Gate() { open(); }
    void wait() const { m_opened.wait(); }
    void open()
    {
        if (!m_open.exchange(true))
            m_promise.set_value();
    }

private:
    std::atomic<bool> m_open { false };
    std::promise<void> m_promise;
    std::shared_future<void> m_opened { m_promise.get_future().share() };
};

// Noise bursts the detector takes for speech, given to the microphone in 100 ms blocks.
void speak(FakeAudioHost& microphone, int bursts)
{
    auto const samples = fixtures::noise_bursts(16000, 1, bursts, 0.6, 0.8);
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        auto const end = std::min(samples.size(), at + 1600);
        ASSERT_TRUE(microphone.deliver(std::vector<std::int16_t>(samples.begin() + at, samples.begin() + end)));
    }
}

class HotkeyListener : public testing::Test {
protected:
    fixtures::DictationApp m_app;
    fixtures::LogCapture m_log;
    std::shared_ptr<platform::FakeHotkeyFacility> m_keys = std::make_shared<platform::FakeHotkeyFacility>();
    std::shared_ptr<std::atomic<bool>> m_capture = std::make_shared<std::atomic<bool>>(false);
    std::atomic<pid_t> m_listener_tid { 0 };
    std::jthread m_listener;

    void SetUp() override
    {
        m_app.microphone().set_devices(FakeAudioHost::Device { "mic", platform::InputConfig { 1, 16000, platform::SampleFormat::I16 } });
        m_listener = std::jthread([this](std::stop_token stop) {
            m_listener_tid = ::gettid();
            hotkeys::run_hotkey_listener(m_app.app(), m_keys, m_capture, stop);
        });
    }
    void TearDown() override
    {
        // A recording the test left running is stopped first: its live worker runs on the
        // listener's runtime, whose end waits for it.
        (void)dictation::stop_and_transcribe(m_app.app(), m_app.app().runtime());
        m_listener.request_stop();
        m_listener.join();
    }

    // One press of the shortcut and its release, as the registrar reports a key-down and key-up.
    void press()
    {
        m_keys->push_event({ .id = 7, .state = HotkeyEvent::State::Pressed });
        m_keys->push_event({ .id = 7, .state = HotkeyEvent::State::Released });
    }
    // The hotkey's events only (start, stop, error, plain-text progress) as "name payload".
    std::vector<std::string> flow_events() const
    {
        std::vector<std::string> lines;
        for (auto const& e : m_app.events().events()) {
            bool const text_progress = e.name == "transcription-progress" && e.payload.is_string();
            if (text_progress || e.name == "start-recording" || e.name == "stop-recording" || e.name == "recording-error")
                lines.push_back(e.name + " " + e.payload.dump());
        }
        return lines;
    }
    bool has_event(std::string const& name) const
    {
        auto const events = m_app.events().events();
        return std::any_of(events.begin(), events.end(), [&](auto const& e) { return e.name == name; });
    }
    [[nodiscard]] bool wait_for_event(std::string const& name) const
    {
        return fixtures::wait_until([&] { return has_event(name); }, 20s);
    }
    void speak(int bursts) { ::speak(m_app.microphone(), bursts); }
    // Waits until the listener has taken every queued event, then a little longer for it to act on the last.
    void wait_until_drained()
    {
        ASSERT_TRUE(fixtures::wait_until([&] { return m_keys->queued_events() == 0; }, 5s));
        std::this_thread::sleep_for(100ms);
    }
};

TEST_F(HotkeyListener, APressStartsADictationAndTheNextStopsItOntoTheClipboardButNotIntoTheHistory)
{
    press();
    ASSERT_TRUE(wait_for_event("start-recording"));
    EXPECT_EQ(dictation::recording_slot_state(), dictation::SlotState::Active);
    speak(3);

    press();
    ASSERT_TRUE(wait_for_event("stop-recording"));
    EXPECT_EQ(flow_events(), (std::vector<std::string> {
                                 "start-recording null",
                                 R"(transcription-progress "Stopping recording and preparing audio...")",
                                 R"(transcription-progress "Transcription complete!")",
                                 R"(stop-recording "ab ab ab")",
                             }));
    EXPECT_EQ(m_app.clipboard().writes(), std::vector<std::string> { "ab ab ab" });
    EXPECT_TRUE(m_app.history().list_history(std::nullopt).value().empty());
    EXPECT_FALSE(has_event("history-updated"));
    EXPECT_TRUE(dictation::is_recording_slot_idle());
    EXPECT_EQ(m_app.microphone().streams_alive(), 0u);
    EXPECT_TRUE(m_app.recording_files().empty());
    EXPECT_FALSE(m_log.has("quillotrane::hotkeys", "ERROR", ""));

    // The listener keeps no toggle of its own: the third press starts again.
    press();
    ASSERT_TRUE(wait_for_event("start-recording") && fixtures::wait_until([&] { return flow_events().size() == 5; }, 20s));
    EXPECT_EQ(flow_events().back(), "start-recording null");
}

TEST_F(HotkeyListener, SleepsWhileNoKeyIsPressedAndWakesForThePress)
{
    ASSERT_TRUE(fixtures::wait_until([&] { return m_listener_tid != 0; }, 5s));
    std::this_thread::sleep_for(200ms);   // Past building its runtime.
    auto const before = fixtures::thread_context_switches(m_listener_tid);
    std::this_thread::sleep_for(1s);
    // Each wake-up is one switch; a listener that looked every few milliseconds would show ~100.
    EXPECT_LE(fixtures::thread_context_switches(m_listener_tid) - before, 5u) << "wake-ups of the listener in a second at rest";

    press();
    ASSERT_TRUE(wait_for_event("start-recording"));
    wait_until_drained();
    EXPECT_EQ(flow_events(), std::vector<std::string> { "start-recording null" });
}

TEST_F(HotkeyListener, ReleasesAndPressesDuringACaptureDoNothingAndAreNotKeptForLater)
{
    m_capture->store(true);
    for (int i = 0; i < 5; ++i)
        press();
    wait_until_drained();
    EXPECT_TRUE(m_app.events().events().empty());
    EXPECT_EQ(m_app.microphone().streams_built(), 0u);
    EXPECT_TRUE(dictation::is_recording_slot_idle());

    m_keys->push_event({ .id = 7, .state = HotkeyEvent::State::Released });
    m_capture->store(false);
    wait_until_drained();
    EXPECT_TRUE(m_app.events().events().empty());

    // After the capture one press is one start, not a start and stops for the dropped ones.
    press();
    ASSERT_TRUE(wait_for_event("start-recording"));
    wait_until_drained();
    EXPECT_EQ(flow_events(), std::vector<std::string> { "start-recording null" });
    EXPECT_EQ(dictation::recording_slot_state(), dictation::SlotState::Active);
}

TEST_F(HotkeyListener, APressDuringAnImportOnlyReportsTheImport)
{
    auto import = dictation::begin_import().value();
    press();
    ASSERT_TRUE(wait_for_event("recording-error"));
    wait_until_drained();
    EXPECT_EQ(flow_events(), std::vector<std::string> { R"(recording-error "Imported audio transcription is already running")" });
    EXPECT_EQ(m_app.events().events().size(), 1u);
    EXPECT_EQ(m_app.microphone().streams_built(), 0u);
    EXPECT_TRUE(dictation::is_recording_slot_idle());
    EXPECT_FALSE(m_log.has("quillotrane::hotkeys", "ERROR", ""));
}

TEST_F(HotkeyListener, AFailedStartIsReportedAndLoggedAndLeavesTheSlotIdle)
{
    m_app.microphone().set_devices(std::nullopt, {});
    press();
    ASSERT_TRUE(wait_for_event("recording-error"));
    wait_until_drained();
    EXPECT_EQ(flow_events(), std::vector<std::string> { std::string("recording-error \"") + NO_MICROPHONE + "\"" });
    EXPECT_TRUE(m_log.has("quillotrane::hotkeys", "ERROR", std::string("Error starting recording: ") + NO_MICROPHONE));
    EXPECT_TRUE(dictation::is_recording_slot_idle());
}

TEST_F(HotkeyListener, AFailedStopSendsItsMessageAsProgressAndAsError)
{
    press();
    ASSERT_TRUE(wait_for_event("start-recording"));
    speak(1);
    m_app.clipboard().fail_with("no owner");
    press();
    ASSERT_TRUE(wait_for_event("recording-error"));
    EXPECT_EQ(flow_events(), (std::vector<std::string> {
                                 "start-recording null",
                                 R"(transcription-progress "Stopping recording and preparing audio...")",
                                 R"(transcription-progress "Error: Failed to copy to clipboard: no owner")",
                                 R"(recording-error "Failed to copy to clipboard: no owner")",
                             }));
    EXPECT_TRUE(m_log.has("quillotrane::hotkeys", "ERROR", "Error stopping recording: Failed to copy to clipboard: no owner"));
    EXPECT_FALSE(has_event("stop-recording"));
    EXPECT_TRUE(dictation::is_recording_slot_idle());
    EXPECT_TRUE(m_app.history().list_history(std::nullopt).value().empty());
}

TEST_F(HotkeyListener, ASecondPressWhileTheStartOpensTheDeviceFailsToStopAndTheNextPressStops)
{
    Gate device;
    m_app.microphone().on_build([&] { device.wait(); });   // A slow microphone.
    press();
    ASSERT_TRUE(fixtures::wait_until([] { return dictation::recording_slot_state() == dictation::SlotState::Reserved; }, 5s));

    press();
    ASSERT_TRUE(wait_for_event("recording-error"));
    EXPECT_EQ(flow_events(), (std::vector<std::string> {
                                 R"(transcription-progress "Stopping recording and preparing audio...")",
                                 R"(transcription-progress "Error: Not recording")",
                                 R"(recording-error "Not recording")",
                             }));

    device.open();
    ASSERT_TRUE(wait_for_event("start-recording"));
    EXPECT_EQ(dictation::recording_slot_state(), dictation::SlotState::Active);
    speak(1);
    press();
    ASSERT_TRUE(wait_for_event("stop-recording"));
    EXPECT_EQ(m_app.clipboard().writes().size(), 1u);
    EXPECT_TRUE(dictation::is_recording_slot_idle());
}

// The library's decode, held at a gate while one is set: a stop that waits for its last piece.
Gate* g_decode_gate = nullptr;
std::atomic<bool> g_decode_held { false };
void (*g_real_decode)(sherpa::OfflineRecognizer const*, sherpa::OfflineStream const*) = nullptr;
void gated_decode(sherpa::OfflineRecognizer const* recognizer, sherpa::OfflineStream const* stream)
{
    if (auto* gate = g_decode_gate) {
        g_decode_held = true;
        gate->wait();
    }
    g_real_decode(recognizer, stream);
}

TEST(HotkeyStopFlow, AStopPastItsLimitSendsTheTimeoutTwiceAndNothingReachesTheClipboardLater)
{
    fixtures::DictationApp app;
    fixtures::LogCapture log;
    app.microphone().set_devices(FakeAudioHost::Device { "mic", platform::InputConfig { 1, 16000, platform::SampleFormat::I16 } });
    auto table = **speech::sherpa_api();
    g_real_decode = table.decode_offline_stream;
    table.decode_offline_stream = gated_decode;
    speech::ScopedSherpaApi swap(table);
    Gate decode;
    g_decode_gate = &decode;
    {
        rt::Runtime runtime("hotkey");
        // Whatever happens below, the gate opens and no recording is left before the runtime's end,
        // which waits for the abandoned stop and for the live worker.
        struct Release {
            Gate& gate;
            shell::App const& app;
            rt::Runtime& runtime;
            ~Release()
            {
                gate.open();
                (void)dictation::stop_and_transcribe(app, runtime);
            }
        } release { decode, app.app(), runtime };

        ASSERT_TRUE(dictation::begin_recording(app.app(), runtime));
        speak(app.microphone(), 1);   // The worker decodes the piece after the pause, and is held there.
        ASSERT_TRUE(fixtures::wait_until([] { return g_decode_held.load(); }, 20s));

        // A limit that runs out at once, so the stop is given up before its own thread has begun, as
        // a busy machine can do with any limit.
        hotkeys::run_hotkey_stop_flow(app.app(), runtime, 0ms);
        std::vector<std::string> lines;
        for (auto const& e : app.events().events()) {
            if (e.name != "transcription-partial")
                lines.push_back(e.name + " " + e.payload.dump());
        }
        EXPECT_EQ(lines, (std::vector<std::string> {
                             R"(transcription-progress "Stopping recording and preparing audio...")",
                             R"(transcription-progress "Transcription timed out after 5 minutes")",
                             R"(recording-error "Transcription timed out after 5 minutes")",
                         }));
        EXPECT_FALSE(log.has("quillotrane::hotkeys", "ERROR", ""));
        // The abandoned stop took the recording: the next press would start a new one.
        EXPECT_TRUE(dictation::is_recording_slot_idle());
    }
    g_decode_gate = nullptr;
    EXPECT_TRUE(app.clipboard().writes().empty());
}

} // namespace
