// Starts, stops and imports that overlap, on the fake microphone with the real live worker. Built
// and run under ThreadSanitizer too (label "tsan"), which reports any unguarded access among the
// capture thread, the worker, the starts and the stops.
#include "dictation/audio_import.h"
#include "dictation/recording_start.h"
#include "dictation/recording_stop.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/import_job.h"
#include "dictation/mic_check.h"
#include "dictation/recording_slot.h"
#include "dictation/recording_state.h"
#include "fixtures/dictation_app.h"

namespace {

using namespace quill;
using namespace quill::dictation;
using platform::FakeAudioHost;
using platform::InputConfig;
using platform::SampleFormat;
namespace fs = std::filesystem;

// A gate the fake device's stream build waits at: a slow device.
class Gate {
public:
    void open()
    {
        {
            std::scoped_lock lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Called by the waiting side: marks it as arrived, then waits for open().
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    void wait_for_arrival()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_arrived; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open { false };
    bool m_arrived { false };
};

class RecordingRace : public testing::Test {
protected:
    fixtures::DictationApp m_app;

    void SetUp() override
    {
        m_app.microphone().set_devices(FakeAudioHost::Device { "mic", InputConfig { 1, 16000, SampleFormat::I16 } });
        // A microphone that keeps delivering 10 ms blocks of quiet noise while a stream plays.
        for (std::size_t i = 0; i < m_block.size(); ++i)
            m_block[i] = static_cast<std::int16_t>((i * 37) % 200 - 100);
        m_app.microphone().set_script({ { m_block }, std::chrono::milliseconds(2), true });
    }
    std::vector<std::int16_t> m_block = std::vector<std::int16_t>(160);

    // One block has reached the newest recording, whatever the scripted blocks' timing: a stop
    // before the first block is a recording without samples.
    void wait_for_a_block() { ASSERT_TRUE(m_app.microphone().deliver(m_block)); }
    // A recording is stopped, not dropped: a dropped one's worker would go on detached.
    void TearDown() override
    {
        stop_mic_check();
        (void)stop_and_transcribe(m_app.app(), m_app.app().runtime());
    }

    // Blocks the first stream build until the gate opens; later builds pass.
    std::shared_ptr<Gate> slow_first_build()
    {
        auto gate = std::make_shared<Gate>();
        auto first = std::make_shared<std::atomic<bool>>(true);
        m_app.microphone().on_build([gate, first] {
            if (first->exchange(false))
                gate->wait();
        });
        return gate;
    }
};

TEST_F(RecordingRace, StartStopStartInQuickSuccessionNeverLeavesTwoStreams)
{
    auto const& app = m_app.app();
    for (int round = 0; round < 8; ++round) {
        auto first = std::async(std::launch::async, [&] { return begin_recording(app, app.runtime()); });
        auto stop = std::async(std::launch::async, [&] { return stop_and_transcribe(app, app.runtime()); });
        auto second = std::async(std::launch::async, [&] { return begin_recording(app, app.runtime()); });
        auto a = first.get();
        (void)stop.get();
        auto b = second.get();
        EXPECT_LE(m_app.microphone().streams_alive(), 1u);
        EXPECT_EQ(m_app.microphone().streams_alive(), recording_slot_state() == SlotState::Active ? 1u : 0u);
        (void)stop_and_transcribe(app, app.runtime());
        EXPECT_EQ(m_app.microphone().streams_alive(), 0u);
        EXPECT_TRUE(is_recording_slot_idle());
    }
}

TEST_F(RecordingRace, AStopDuringASlowStartAnswersNotRecordingAndTheStartStillCompletes)
{
    auto gate = slow_first_build();
    auto const& app = m_app.app();
    auto start = std::async(std::launch::async, [&] { return begin_recording(app, app.runtime()); });
    gate->wait_for_arrival();   // The start is reserved and inside its stream build.
    ASSERT_EQ(recording_slot_state(), SlotState::Reserved);
    EXPECT_EQ(fixtures::error_of(stop_and_transcribe(app, app.runtime())), "Not recording");
    EXPECT_TRUE(is_recording_slot_idle());
    gate->open();
    EXPECT_EQ(fixtures::error_of(start.get()), "(succeeded)");
    EXPECT_EQ(recording_slot_state(), SlotState::Active);
    wait_for_a_block();
    auto text = stop_and_transcribe(app, app.runtime());
    EXPECT_TRUE(text) << text.error();
    EXPECT_EQ(m_app.microphone().streams_alive(), 0u);
}

TEST_F(RecordingRace, AStartThatLostItsReservationLeavesTheNewerRecordingAlone)
{
    auto gate = slow_first_build();
    auto const& app = m_app.app();
    auto slow = std::async(std::launch::async, [&] { return begin_recording(app, app.runtime()); });
    gate->wait_for_arrival();   // The start is reserved and inside its stream build.
    ASSERT_EQ(recording_slot_state(), SlotState::Reserved);
    EXPECT_EQ(fixtures::error_of(stop_and_transcribe(app, app.runtime())), "Not recording");
    ASSERT_EQ(fixtures::error_of(begin_recording(app, app.runtime())), "(succeeded)");   // The newer start.
    auto const newer_files = m_app.recording_files();
    ASSERT_EQ(newer_files.size(), 2u);   // The slow start's file, and the newer one's.

    gate->open();
    EXPECT_EQ(fixtures::error_of(slow.get()), "Already recording");
    EXPECT_EQ(recording_slot_state(), SlotState::Active);
    EXPECT_EQ(m_app.microphone().streams_alive(), 1u);   // Only the newer recording's stream.
    ASSERT_EQ(m_app.recording_files().size(), 1u);       // The slow start deleted its own file only.

    wait_for_a_block();
    auto text = stop_and_transcribe(app, app.runtime());
    EXPECT_TRUE(text) << text.error();
    EXPECT_EQ(m_app.microphone().streams_alive(), 0u);
}

TEST_F(RecordingRace, AMicCheckStillOpeningItsStreamWhenARecordingStartsNeverRunsBesideIt)
{
    auto gate = slow_first_build();
    auto const& app = m_app.app();
    auto check = std::async(std::launch::async, [&] { return start_mic_check(app); });
    gate->wait_for_arrival();   // The check found no recording and is inside its stream build.
    ASSERT_EQ(fixtures::error_of(begin_recording(app, app.runtime())), "(succeeded)");
    gate->open();
    EXPECT_EQ(fixtures::error_of(check.get()), "Stop recording before running Mic Check");
    EXPECT_FALSE(is_mic_check_running());
    EXPECT_EQ(m_app.microphone().streams_alive(), 1u);   // The recording's stream only.
    EXPECT_EQ(recording_slot_state(), SlotState::Active);
}

TEST_F(RecordingRace, ARecordingAndAnImportNeverBothRun)
{
    fixtures::TempDir dir;
    // A second of 16 kHz silence as a WAV file to import.
    {
        std::ofstream out(dir / "short.wav", std::ios::binary);
        std::uint32_t const data = 32000;
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<char const*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<char const*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + data);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(16000);
        u32(32000);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(data);
        std::vector<char> zeros(data, 0);
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    auto const& app = m_app.app();
    // While a start is past its own checks (building its stream), an import that is running must fail.
    auto import_ran_during_start = std::make_shared<std::atomic<bool>>(false);
    m_app.microphone().on_build([import_ran_during_start] {
        if (is_import_running())
            import_ran_during_start->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    for (int round = 0; round < 8; ++round) {
        import_ran_during_start->store(false);
        auto recording = std::async(std::launch::async, [&] { return begin_recording(app, app.runtime()); });
        auto import = std::async(std::launch::async, [&] {
            return transcribe_imported_audio(app, m_app.history(), (dir / "short.wav").string(), {});
        });
        bool const recorded = static_cast<bool>(recording.get());
        bool const imported = static_cast<bool>(import.get());
        EXPECT_FALSE(recorded && imported && import_ran_during_start->load()) << "round " << round;
        (void)stop_and_transcribe(app, app.runtime());
        EXPECT_FALSE(is_import_running());
    }
}

} // namespace
