// Dictation and the microphone check on the real PulseAudio capture, against a server of the
// test's own with the real live worker and the test model: which source counts as a microphone, a
// microphone pulled out mid-dictation, and what a quiet microphone costs the recognizer.
#include "dictation/mic_check.h"
#include "dictation/recording_start.h"
#include "dictation/recording_stop.h"

#include <gtest/gtest.h>

#include "dictation/recording_slot.h"
#include "fixtures/decode_counter.h"
#include "fixtures/dictation_app.h"
#include "fixtures/pulse_source.h"
#include "platform/linux/pulse_audio_host.h"

namespace {

using namespace quill;
using namespace quill::dictation;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char const* NO_MICROPHONE = "No microphone input device available. Connect a microphone in the host OS and try again.";

class PulseDictation : public testing::Test {
protected:
    // A machine with speakers (a null sink, whose monitor is a source too) and no microphone.
    fixtures::PrivatePulseServer m_server { { "load-module module-null-sink sink_name=speakers" } };
    fixtures::DictationApp m_app { std::make_shared<platform::PulseAudioHost>() };
    fixtures::LogCapture m_log;

    void TearDown() override
    {
        stop_mic_check();
        (void)stop_and_transcribe(m_app.app(), m_app.app().runtime());
    }
    std::string capture_streams() const { return m_server.pactl("list short source-outputs"); }
};

TEST_F(PulseDictation, WithOnlySpeakersNeitherADictationNorAMicCheckStarts)
{
    EXPECT_EQ(fixtures::error_of(start_recording(m_app.app())), NO_MICROPHONE);
    EXPECT_EQ(fixtures::error_of(start_mic_check(m_app.app())), NO_MICROPHONE);
    EXPECT_TRUE(is_recording_slot_idle());
    EXPECT_FALSE(is_mic_check_running());
    EXPECT_EQ(capture_streams(), "");
    EXPECT_TRUE(m_app.recording_files().empty());
}

TEST_F(PulseDictation, AMicrophonePulledOutMidDictationEndsItsCaptureAndWhatWasSaidIsStillDelivered)
{
    fixtures::TempDir scratch;
    fixtures::PulseTestSource microphone(48000, 2);
    microphone.make_default();
    ASSERT_EQ(fixtures::error_of(start_recording(m_app.app())), "(succeeded)");
    microphone.play_raw(fixtures::noise_bursts(48000, 2, 2, 0.6, 0.8), scratch / "speech.raw");

    microphone.unplug();
    bool const reported = fixtures::wait_until([&] { return m_log.has("quillotrane::commands", "ERROR", "Error occurred on stream: "); }, 20s);
    // Moved instead, the capture would now record the speakers' monitor: what the far end of a call says.
    EXPECT_TRUE(reported) << "capture streams: " << capture_streams();
    EXPECT_EQ(capture_streams(), "");
    EXPECT_EQ(recording_slot_state(), SlotState::Active);

    // Both bursts, from the live transcript: in 10 ms blocks the pause between them is no flush of
    // its own and the detector closed no segment in this noise, so they are decoded as one piece.
    auto stopped = stop_recording(m_app.app(), m_app.history());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->text, "abab");
    EXPECT_TRUE(m_log.has("quillotrane::commands", "INFO", "Using chunked transcript (4 chars)"));
    EXPECT_EQ(m_app.clipboard().writes(), std::vector<std::string> { "abab" });
    EXPECT_EQ(m_app.history().list_history(std::nullopt).value().size(), 1u);
}

TEST_F(PulseDictation, AMicrophoneOfAnySampleFormatIsCheckedAndDictatesLikeAnyOther)
{
    // 24-bit USB audio interfaces, 8-bit and a-law sources: the record stream asks the server for
    // a format the capture reads, whatever the source's own.
    char const* const formats[] = { "s24le", "s24-32le", "u8", "alaw", "s32le", "float32le" };
    fixtures::TempDir scratch;
    for (auto const* format : formats) {
        SCOPED_TRACE(format);
        fixtures::PulseTestSource microphone(48000, 2, format);
        microphone.make_default();
        m_app.events().clear();

        ASSERT_EQ(fixtures::error_of(start_mic_check(m_app.app())), "(succeeded)");
        microphone.play_raw(fixtures::noise_bursts(48000, 2, 1, 0.4, 0.1), scratch / "check.raw");
        stop_mic_check();
        float loudest = 0;
        for (auto const& e : m_app.events().events()) {
            if (e.name == "mic-level")
                loudest = std::max(loudest, e.payload["peak"].get<float>());
        }
        EXPECT_GT(loudest, 0.2F);   // The noise peaks at 12000 of 32767.

        ASSERT_EQ(fixtures::error_of(start_recording(m_app.app())), "(succeeded)");
        microphone.play_raw(fixtures::noise_bursts(48000, 2, 1, 0.6, 0.8), scratch / "speech.raw");
        auto stopped = stop_recording(m_app.app(), m_app.history());
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(stopped->text, "ab");
    }
}

TEST_F(PulseDictation, AQuietMicrophoneCostsTheRecognizerNothingUntilTheStop)
{
    fixtures::PulseTestSource microphone(48000, 2);   // Nothing is played: it records silence.
    microphone.make_default();
    fixtures::DecodeCounter decodes;

    ASSERT_EQ(fixtures::error_of(start_recording(m_app.app())), "(succeeded)");
    auto const two_seconds = 44 + 2u * 48000 * 2 * 2;   // Of 16-bit stereo in the recording file.
    ASSERT_TRUE(fixtures::wait_until(
        [&] {
            auto files = m_app.recording_files();
            std::error_code error;
            return files.size() == 1 && fs::file_size(files[0], error) >= two_seconds && !error;
        },
        30s));
    EXPECT_EQ(decodes.count(), 0);
    EXPECT_TRUE(stop_and_transcribe(m_app.app(), m_app.app().runtime()));
}

} // namespace
