// The start-up clean-up on a real database: what it deletes and what it logs.
#include "main/history_cleanup_task.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"
#include "shell/runtime.h"

using namespace quill::history;
using testing::HasSubstr;

namespace {

// Runs the clean-up on a store in a temporary folder whose clock the test sets. Tests insert
// entries at chosen ages, run the clean-up directly or on a runtime, then check which entries are
// left or what was logged.
constexpr std::int64_t DAY_MS = 86'400'000;
constexpr std::int64_t NOW_MS = 1'765'000'000'000;

class HistoryCleanupTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The store gets its time from this callback, so changing m_now_ms moves its clock without
        // reopening it.
        auto store = open_history_store(m_dir / "h.db", [this] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(m_now_ms.load()));
        });
        ASSERT_TRUE(store) << store.error();
        m_store = *store;
    }

    void insert_days_ago(std::int64_t days)
    {
        // The clock is set back for the insert and then restored, so the entry looks that many
        // days old to the clean-up.
        m_now_ms = NOW_MS - days * DAY_MS;
        ASSERT_TRUE(m_store->insert_history_entry(std::to_string(days) + " days", Microphone {}));
        m_now_ms = NOW_MS;
    }

    quill::fixtures::TempDir m_dir;
    quill::fixtures::LogCapture m_log;
    // Atomic because a spawned clean-up may read the clock from a worker thread.
    std::atomic<std::int64_t> m_now_ms { NOW_MS };
    // Declared last so that it is released first, while the folder and the clock value still
    // exist.
    std::shared_ptr<HistoryStore> m_store;
};

} // namespace

TEST_F(HistoryCleanupTest, DeletesEntriesOlderThanThirtyDaysAndSaysHowMany)
{
    // With a limit of 30 days, 31, 45 and 400 go while 0 and 29 stay, hence 3 deleted and 2 left.
    for (std::int64_t days : { 0, 29, 31, 45, 400 })
        insert_days_ago(days);
    quill::run_history_cleanup(m_store);
    EXPECT_THAT(m_log.text(), HasSubstr("[quillotrane][INFO] Cleaned up 3 old transcription history entries\n"));
    EXPECT_EQ(m_store->list_history(std::nullopt)->size(), 2u);
}

TEST_F(HistoryCleanupTest, LogsNothingWhenNothingIsOld)
{
    insert_days_ago(29);
    quill::run_history_cleanup(m_store);
    EXPECT_EQ(m_log.text(), "");
    EXPECT_EQ(m_store->list_history(std::nullopt)->size(), 1u);
}

TEST_F(HistoryCleanupTest, AFailingStoreIsOnlyAWarning)
{
    insert_days_ago(31);
    m_now_ms = -1;   // A clock before the epoch makes the store refuse.
    quill::run_history_cleanup(m_store);
    EXPECT_THAT(m_log.text(), HasSubstr("[quillotrane][WARN] History cleanup failed: System time error: "));
}

TEST_F(HistoryCleanupTest, SpawnedOnTheRuntimeItRunsWithoutBeingAwaited)
{
    insert_days_ago(40);
    {
        quill::shell::App app { quill::shell::AppParts { .runtime = std::make_shared<quill::rt::Runtime>("cleanup-test") } };
        quill::spawn_history_cleanup(app, m_store);
        // Polls for up to about five seconds (500 waits of 10 ms) and stops as soon as the entry
        // is gone.
        for (int i = 0; i < 500 && !m_store->list_history(std::nullopt)->empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(m_store->list_history(std::nullopt)->empty());
    EXPECT_EQ(m_store.use_count(), 1);   // The task let go of its reference when it ended.
}
