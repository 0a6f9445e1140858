// The microphone check on the fake capture facility: its events, its slot and its refusals.
#include "dictation/mic_check.h"

#include <thread>

#include <gtest/gtest.h>

#include "dictation/capture_callbacks.h"
#include "dictation/import_job.h"
#include "dictation/recording_slot.h"
#include "dictation/recording_state.h"
#include "fixtures/event_recorder.h"
#include "fixtures/test_support.h"
#include "platform/fake/fake_audio_host.h"

namespace {

using namespace quill;
using namespace quill::dictation;
using platform::InputConfig;
using platform::SampleFormat;

// Runs the microphone check against a fake audio host, so that a test decides when blocks arrive
// and when a build, a play or a running stream fails. The host goes into the application's
// facilities, where start_mic_check finds it. Results are read back from the recorded events, the
// captured log and the host's stream counts. The running check is process-wide state, not part of
// the fixture, so TearDown has to end it before the next test.
class MicCheck : public testing::Test {
protected:
    // Declared before m_events, whose initializer puts this same pointer into the application.
    std::shared_ptr<platform::FakeAudioHost> m_host = platform::fake_host_with({ 2, 48000, SampleFormat::I16 });
    fixtures::EventRecorder m_events { shell::AppParts { .facilities = { .audio = m_host } } };
    fixtures::LogCapture m_log;

    // Runs while m_events still exists: stopping a live check sends an event through the
    // application it was started with.
    void TearDown() override { stop_mic_check(); }
    std::size_t level_events() const
    {
        std::size_t n = 0;
        for (auto const& e : m_events.events())
            n += e.name == "mic-level";
        return n;
    }
};

TEST_F(MicCheck, ReportsTheLevelOfTheStereoMixUntilStopped)
{
    ASSERT_TRUE(start_mic_check(m_events.app()));
    EXPECT_TRUE(m_log.has("quillotrane::commands", "INFO", "Mic check started"));
    // Left loud, right silent: the mix is half as loud.
    std::vector<std::int16_t> block;
    // 480 stereo frames, 960 values, are 10 ms at 48 kHz.
    for (int i = 0; i < 480; ++i)
        block.insert(block.end(), { 32767, 0 });
    ASSERT_TRUE(m_host->deliver(block));
    auto events = m_events.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "mic-level");
    // Full scale must be 32767 here: (1 + 0) / 2 = 0.5. Dividing by 32768 would give about
    // 0.49998, too far off for EXPECT_FLOAT_EQ.
    EXPECT_FLOAT_EQ(events[0].payload["peak"].get<float>(), 0.5F);
    EXPECT_FLOAT_EQ(events[0].payload["level"].get<float>(), 0.6F);

    stop_mic_check();
    EXPECT_EQ(m_host->streams_alive(), 0u);
    EXPECT_TRUE(m_log.has("quillotrane::commands", "INFO", "Mic check stopped"));
    EXPECT_FALSE(m_host->deliver(block));
    EXPECT_EQ(m_events.lines().back(), R"(mic-check-stopped {"reason":"stopped"})");
    stop_mic_check();   // Nothing runs: nothing is sent.
    // One "mic-level" and one "mic-check-stopped"; the second stop found an empty slot and
    // returned before sending.
    EXPECT_EQ(m_events.events().size(), 2u);
}

TEST_F(MicCheck, BlocksEvery10MsGiveAnEventForEveryFourthBlockAtMost)
{
    // 40 blocks 10 ms apart span 400 ms, so the 600 ms sleep leaves room for a late start.
    std::vector<platform::SampleData> blocks(40, std::vector<std::int16_t>(960, 8000));
    m_host->set_script({ blocks, std::chrono::milliseconds(10), false });
    auto const started = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_mic_check(m_events.app()));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stop_mic_check();
    // Measured after the stop, so a slow machine raises the limit too: 600 ms at 40 ms an event
    // allows 1 + 15 = 16.
    auto const elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(level_events(), 3u);
    // One event at once, then at most one per 40 ms however fast the blocks come.
    EXPECT_LE(level_events(), 1u + static_cast<std::size_t>(elapsed / MIC_LEVEL_INTERVAL));
    EXPECT_LT(level_events(), 40u);
}

TEST_F(MicCheck, ASecondStartBuildsNoStreamAndStopWithoutACheckDoesNothing)
{
    stop_mic_check();
    EXPECT_FALSE(m_log.has("quillotrane::commands", "INFO", "Mic check stopped"));
    ASSERT_TRUE(start_mic_check(m_events.app()));
    ASSERT_TRUE(start_mic_check(m_events.app()));
    EXPECT_EQ(m_host->streams_built(), 1u);
    // The first and the last match are at the same place only when the message is not repeated.
    EXPECT_EQ(m_log.text().find("Mic check started"), m_log.text().rfind("Mic check started"));
}

TEST_F(MicCheck, IsRefusedDuringARecordingOrAnImportAndForFormatsWithoutAConversion)
{
    {
        auto reservation = reserve_recording_slot();   // A start still opening its device.
        ASSERT_TRUE(reservation);
        EXPECT_EQ(fixtures::error_of(start_mic_check(m_events.app())), "Stop recording before running Mic Check");
    }
    {
        // The reservation had to end with its block: start_mic_check looks at the recording slot
        // first and would answer with the recording message here.
        auto job = begin_import();
        ASSERT_TRUE(job);
        EXPECT_EQ(fixtures::error_of(start_mic_check(m_events.app())),
            "Wait for imported audio transcription to finish before running Mic Check");
    }
    // The format is tested before build_input_stream is called, hence no stream built below.
    m_host->set_devices(platform::FakeAudioHost::Device { "mic", InputConfig { 1, 48000, SampleFormat::I24 } });
    EXPECT_EQ(fixtures::error_of(start_mic_check(m_events.app())), "Unsupported sample format");
    EXPECT_EQ(m_host->streams_built(), 0u);
    EXPECT_FALSE(is_mic_check_running());
}

TEST_F(MicCheck, CaptureFailuresComeBackWithTheirPrefixes)
{
    m_host->fail_build_with("Device busy");
    EXPECT_EQ(fixtures::error_of(start_mic_check(m_events.app())), "Failed to build mic check stream: Device busy");
    m_host->fail_build_with("");
    // play() is reached only after a successful build. When it fails, the stream is still a local
    // of start_mic_check and is destroyed on return, without ever entering the slot.
    m_host->fail_play_with("Stream lost");
    EXPECT_EQ(fixtures::error_of(start_mic_check(m_events.app())), "Failed to start mic check: Stream lost");
    EXPECT_EQ(m_host->streams_alive(), 0u);
    EXPECT_FALSE(is_mic_check_running());
}

TEST_F(MicCheck, AStreamErrorIsLoggedAndTheCheckGoesOn)
{
    ASSERT_TRUE(start_mic_check(m_events.app()));
    ASSERT_TRUE(m_host->raise_error("Input overflow"));
    EXPECT_TRUE(m_log.has("quillotrane::commands", "ERROR", "Mic check stream error: Input overflow"));
    EXPECT_TRUE(is_mic_check_running());
}

} // namespace
