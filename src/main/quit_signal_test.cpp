// Quitting on a termination signal with the real recording, live worker, test model and history
// database: a running dictation's text reaches the history before the program ends.
#include "main/quit_signal.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "dictation/recording_slot.h"
#include "dictation/recording_start.h"
#include "dictation/recording_stop.h"
#include "fixtures/dictation_app.h"
#include "fixtures/pulse_source.h"

namespace {

using namespace quill;
using namespace std::chrono_literals;
using platform::FakeAudioHost;
using platform::InputConfig;
using platform::SampleFormat;

class QuitSignal : public testing::Test {
protected:
    fixtures::DictationApp m_app;
    fixtures::TempDir m_data;
    std::shared_ptr<history::HistoryStore> m_store = history::open_history_store(m_data / "history.db").value();

    void SetUp() override { m_app.microphone().set_devices(FakeAudioHost::Device { "mic", InputConfig { 1, 16000, SampleFormat::I16 } }); }
    void TearDown() override { (void)dictation::stop_and_transcribe(m_app.app(), m_app.app().runtime()); }

    std::vector<int> exits() const
    {
        auto* lifecycle = dynamic_cast<platform::FakeLifecycle*>(m_app.app().facilities().lifecycle.get());
        return lifecycle ? lifecycle->exits() : std::vector<int> { -1 };
    }
};

TEST_F(QuitSignal, ARunningDictationIsStoppedAndKeptInTheHistoryBeforeTheProgramEnds)
{
    ASSERT_TRUE(m_app.app().state().manage(m_store));
    ASSERT_TRUE(dictation::start_recording(m_app.app()));
    auto const noise = fixtures::noise_bursts(16000, 1, 2, 0.6, 0.8);
    ASSERT_TRUE(m_app.microphone().deliver(platform::SampleData(noise)));

    // The program's own 4 s limit is the desktop's patience at a logout; a loaded machine can need
    // more for the stop, and the limit is not what this test is about.
    quit_after_signal_within(m_app.app(), "SIGTERM", 120s);
    ASSERT_TRUE(fixtures::wait_until([&] { return !exits().empty(); }, 150s));
    EXPECT_EQ(exits(), std::vector<int> { 0 });
    EXPECT_TRUE(dictation::is_recording_slot_idle());
    auto entries = m_store->list_history(std::nullopt).value();
    ASSERT_EQ(entries.size(), 1u);
    auto text = entries[0].text;
    std::erase(text, ' ');
    EXPECT_EQ(text, "abab");   // Both bursts, however the live worker cut them.
    EXPECT_TRUE(std::holds_alternative<history::Microphone>(entries[0].source));
}

TEST_F(QuitSignal, WithoutADictationTheProgramEndsAtOnceAndStoresNothing)
{
    ASSERT_TRUE(m_app.app().state().manage(m_store));
    quit_after_signal(m_app.app(), "SIGHUP");
    EXPECT_EQ(exits(), std::vector<int> { 0 });
    EXPECT_TRUE(m_store->list_history(std::nullopt).value().empty());
}

} // namespace
