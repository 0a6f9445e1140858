// A hotkey press while the record button's stop is still being transcribed, on the real PulseAudio
// capture (a server of the test's own) with the real live worker and test model, the recognizer's
// decode held by the test: the stop has taken the recording, so the press starts a new one, and its
// "start-recording" is sent before the stop answers. The page keeps its record button on "Stop
// Recording" on that order alone, whatever the stop answers afterwards.
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/recording_slot.h"
#include "dictation/recording_start.h"
#include "dictation/recording_stop.h"
#include "fixtures/dictation_app.h"
#include "fixtures/pulse_source.h"
#include "hotkeys/hotkey_listener.h"
#include "platform/fake/fake_facilities.h"
#include "platform/linux/pulse_audio_host.h"
#include "speech_guard/speech_library.h"

namespace {

using namespace quill;
using namespace std::chrono_literals;

// While it lives, every decode of the speech library waits at a door the test opens; the real
// decode runs once it is open. One at a time, like every replacement of the library's function table.
class HeldDecodes {
public:
    HeldDecodes()
        : m_swap(holding_table())
    {
    }
    ~HeldDecodes() { release(); }

    // Until a decode is waiting at the door.
    [[nodiscard]] bool wait_for_a_decode(std::chrono::seconds limit) const
    {
        std::unique_lock lock(s_mutex);
        return s_changed.wait_for(lock, limit, [] { return s_waiting > 0; });
    }
    void release()
    {
        {
            std::scoped_lock lock(s_mutex);
            s_open = true;
        }
        s_changed.notify_all();
    }

private:
    using Decode = void (*)(sherpa::OfflineRecognizer const*, sherpa::OfflineStream const*);
    static sherpa::Api holding_table()
    {
        auto table = **speech::sherpa_api();
        s_real = table.decode_offline_stream;
        s_open = false;
        s_waiting = 0;
        table.decode_offline_stream = [](sherpa::OfflineRecognizer const* recognizer, sherpa::OfflineStream const* stream) {
            {
                std::unique_lock lock(s_mutex);
                ++s_waiting;
                s_changed.notify_all();
                s_changed.wait(lock, [] { return s_open; });
                --s_waiting;
            }
            s_real(recognizer, stream);
        };
        return table;
    }

    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline bool s_open { false };   // Guarded by s_mutex.
    static inline int s_waiting { 0 };     // Guarded by s_mutex.
    static inline Decode s_real { nullptr };
    speech::ScopedSherpaApi m_swap;
};

class HotkeyPressDuringStop : public testing::Test {
protected:
    fixtures::PrivatePulseServer m_server { { "load-module module-null-sink sink_name=speakers" } };
    fixtures::DictationApp m_app { std::make_shared<platform::PulseAudioHost>() };
    std::shared_ptr<platform::FakeHotkeyFacility> m_keys = std::make_shared<platform::FakeHotkeyFacility>();
    std::jthread m_listener;

    void SetUp() override
    {
        m_listener = std::jthread([this](std::stop_token stop) {
            hotkeys::run_hotkey_listener(m_app.app(), m_keys, std::make_shared<std::atomic<bool>>(false), stop);
        });
    }
    void TearDown() override
    {
        // The recording the press started runs on the listener's runtime, whose end waits for it.
        (void)dictation::stop_and_transcribe(m_app.app(), m_app.app().runtime());
        m_listener.request_stop();
        m_listener.join();
    }

    void press()
    {
        m_keys->push_event({ .id = 7, .state = platform::HotkeyEvent::State::Pressed });
        m_keys->push_event({ .id = 7, .state = platform::HotkeyEvent::State::Released });
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> seen;
        for (auto const& e : m_app.events().events()) {
            if (e.name == "start-recording" || e.name == "stop-recording" || e.name == "recording-error"
                || e.name == "history-updated" || (e.name == "transcription-progress" && e.payload.is_string()))
                seen.push_back(e.payload.is_string() ? e.name + " " + e.payload.get<std::string>() : e.name);
        }
        return seen;
    }
    bool has(std::string const& name) const
    {
        auto const seen = names();
        return std::ranges::find(seen, name) != seen.end();
    }
};

TEST_F(HotkeyPressDuringStop, APressWhileTheButtonStopIsTranscribedStartsANewRecordingAnnouncedBeforeTheStopAnswers)
{
    fixtures::TempDir scratch;
    fixtures::PulseTestSource microphone(48000, 2);
    microphone.make_default();
    ASSERT_EQ(fixtures::error_of(dictation::start_recording(m_app.app())), "(succeeded)");
    std::optional<HeldDecodes> held;
    held.emplace();
    // One burst with silence after it: the live worker decodes it, and waits at the door.
    microphone.play_raw(fixtures::noise_bursts(48000, 2, 1, 0.6, 0.8), scratch / "speech.raw");
    ASSERT_TRUE(held->wait_for_a_decode(60s)) << "the burst was never decoded";

    // The record button's stop, run as the bridge runs a task; it waits for the live transcript.
    auto stop = std::async(std::launch::async, [this] { return dictation::stop_recording(m_app.app(), m_app.history()); });
    ASSERT_TRUE(fixtures::wait_until([] { return dictation::is_recording_slot_idle(); }, 20s)) << "the stop never took the recording";

    press();
    ASSERT_TRUE(fixtures::wait_until([&] { return has("start-recording"); }, 20s)) << testing::PrintToString(names());
    EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout) << "the stop answered before the decode was let go";
    EXPECT_EQ(dictation::recording_slot_state(), dictation::SlotState::Active);
    EXPECT_EQ(names(), (std::vector<std::string> { "transcription-progress Stopping recording and preparing audio...", "start-recording" }));

    held->release();
    ASSERT_EQ(stop.wait_for(60s), std::future_status::ready);
    auto const stopped = stop.get();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->text, "ab");
    // The stop's text went where a button stop's goes; the recording the press started goes on.
    EXPECT_EQ(m_app.clipboard().writes(), std::vector<std::string> { "ab" });
    EXPECT_EQ(m_app.history().list_history(std::nullopt).value().size(), 1u);
    EXPECT_EQ(dictation::recording_slot_state(), dictation::SlotState::Active);
    EXPECT_NE(m_server.pactl("list short source-outputs"), "") << "the new recording has no capture stream";
    EXPECT_FALSE(has("stop-recording"));
    held.reset();
}

} // namespace
