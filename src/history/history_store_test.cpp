// The history store on real database files: schema, migration, order, search, deletion, clean-up,
// row reading and the failures of opening.
#include "history/history_store.h"

#include <atomic>
#include <set>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace fs = std::filesystem;
using namespace quill::history;
using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

// Drives the store through SQLite files in a temporary folder and checks it from two sides:
// through its own operations, and through a second raw connection that reads or reshapes the same
// file. The store's clock reads a number held by the fixture, so a test sets the time first and
// the next insert or clean-up uses it. Tests that need the schema open the store before the raw
// connection; the migration and corrupt-file tests write the file first. The two lock tests at the
// end use no database.
constexpr std::int64_t DAY_MS = 86'400'000;
// The 123 ms tail makes a store that rounds stamps to whole seconds fail the equality checks.
constexpr std::int64_t NOW_MS = 1'765'000'000'123;   // A fixed "now" in December 2025.

// Negative values are allowed and give a time before 1970.
std::chrono::system_clock::time_point at_ms(std::int64_t ms)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// A second, independent connection on the same file, for looking at and shaping what the store wrote.
class RawDb {
public:
    explicit RawDb(fs::path const& path)
    {
        sqlite3* raw = nullptr;
        // The create flag lets the migration test build an old table before any store has opened
        // the file.
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // SQLite can hand back a handle even when opening fails, so the owning member takes it in
        // either case and closes it.
        m_db.reset(raw);
    }

    // ASSERT_EQ returns from this function only: a failing statement fails the test, but the test
    // body runs on.
    void exec(std::string const& sql)
    {
        char* message = nullptr;
        int rc = sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, &message);
        // Copied before the free; the message stays null when the statement succeeds.
        std::string text = message ? message : "";
        sqlite3_free(message);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
    }

    // The first column of every row, as text ("NULL" for NULL).
    std::vector<std::string> column(std::string const& sql)
    {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db.get(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        std::vector<std::string> values;
        // After a failed preparation the statement is null, so the loop is skipped and the caller
        // gets an empty list.
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            // SQLite renders integers as text here. The pointer lasts only until the next step, so
            // the value is copied at once.
            auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, 0));
            values.push_back(text ? text : "NULL");
        }
        // Ends the read, so this connection does not keep a lock on the file the store uses; a
        // null statement is accepted.
        sqlite3_finalize(statement);
        return values;
    }

private:
    SqliteDb m_db;
};

class HistoryStoreTest : public testing::Test {
protected:
    // The clock captures the fixture, so a store must not outlive the test. Returns null after
    // recording the failure when opening fails.
    std::shared_ptr<HistoryStore> open_store()
    {
        auto store = open_history_store(m_path, [this] { return at_ms(m_now_ms.load()); });
        EXPECT_TRUE(store) << store.error();
        return store ? *store : nullptr;
    }

    HistoryEntry insert_at(HistoryStore& store, std::int64_t ms, std::string const& text,
        TranscriptionSource source = Microphone {})
    {
        // The clock stays at this time after the insert, so a later operation that depends on the
        // time must set it again.
        m_now_ms = ms;
        auto entry = store.insert_history_entry(text, source);
        EXPECT_TRUE(entry) << entry.error();
        return entry.value_or(HistoryEntry {});
    }

    // Keeps the order of the entries, so comparing the result checks sorting as well as content.
    static std::vector<std::string> texts(std::vector<HistoryEntry> const& entries)
    {
        std::vector<std::string> result;
        for (auto const& entry : entries)
            result.push_back(entry.text);
        return result;
    }

    // Must stand before m_path, which is built from it.
    quill::fixtures::TempDir m_dir;
    fs::path const m_path = m_dir / "transcription_history.db";
    // Atomic because the worker threads of the threading test read it through the store's clock.
    std::atomic<std::int64_t> m_now_ms { NOW_MS };
};

} // namespace

TEST_F(HistoryStoreTest, CreatesTheTableAndIndexWithTheirExactTextAndLeavesThemOnReopening)
{
    ASSERT_TRUE(open_store());
    RawDb raw(m_path);
    // SQLite keeps the definition as it was written, so the line breaks and indentation are part
    // of the expected value.
    auto const table_sql = "CREATE TABLE transcription_history (\n"
                           "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                           "                text TEXT NOT NULL,\n"
                           "                created_at INTEGER NOT NULL,\n"
                           "                source_type TEXT NOT NULL DEFAULT 'microphone',\n"
                           "                source_label TEXT,\n"
                           "                source_name TEXT,\n"
                           "                duration_ms INTEGER\n"
                           "            )";
    // Sorting by name puts idx_created_at before transcription_history, which fixes the order of
    // the expected list.
    auto const schema_sql = "SELECT sql FROM sqlite_master WHERE name IN ('transcription_history', 'idx_created_at') ORDER BY name";
    std::vector<std::string> const expected { "CREATE INDEX idx_created_at ON transcription_history(created_at DESC)", table_sql };
    EXPECT_EQ(raw.column(schema_sql), expected);

    ASSERT_TRUE(open_store());   // A table made by this version is left as it is.
    EXPECT_EQ(raw.column(schema_sql), expected);
}

TEST_F(HistoryStoreTest, OpeningMigratesATableOfAnEarlierVersion)
{
    {
        RawDb raw(m_path);
        // Only three columns: opening has to add the four that describe the source.
        raw.exec("CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, "
                 "created_at INTEGER NOT NULL)");
        raw.exec("INSERT INTO transcription_history (text, created_at) VALUES ('old words', 1000)");
    }
    auto store = open_store();
    ASSERT_TRUE(store);

    RawDb raw(m_path);
    // Added columns go to the end of a table, so the migrated order equals that of a newly created
    // one.
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('transcription_history')"),
        (std::vector<std::string> { "id", "text", "created_at", "source_type", "source_label", "source_name", "duration_ms" }));
    // In SQL, joining text with NULL gives NULL, so IFNULL is needed to show which columns are
    // empty.
    EXPECT_EQ(raw.column("SELECT source_type || '|' || IFNULL(source_name, 'NULL') || '|' || IFNULL(duration_ms, 'NULL') "
                         "FROM transcription_history"),
        std::vector<std::string> { "microphone|NULL|NULL" });
    auto listed = store->list_history(std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (std::vector<HistoryEntry> { { 1, "old words", 1000, Microphone {} } }));
}

TEST_F(HistoryStoreTest, ListsNewestFirstAndHonoursTheLimit)
{
    auto store = open_store();
    // Inserted out of time order: ids 1, 2, 3 are first, third, second. Sorting by id instead of
    // stamp would list second, third, first.
    insert_at(*store, NOW_MS - 2000, "first");
    insert_at(*store, NOW_MS, "third");
    insert_at(*store, NOW_MS - 1000, "second");

    struct Case {
        std::optional<std::int64_t> limit;
        std::vector<std::string> expected;
    };
    // SQLite reads a negative LIMIT as no limit, so a -1 passed straight through would return all
    // three entries instead of none.
    Case const cases[] = {
        { std::nullopt, { "third", "second", "first" } },
        { 1, { "third" } },
        { 2, { "third", "second" } },
        { 100, { "third", "second", "first" } },
        { 0, {} },
        { -1, {} },
        { INT64_MIN, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "none");
        auto listed = store->list_history(c.limit);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(texts(*listed), c.expected);
    }
}

TEST_F(HistoryStoreTest, ALimitBelowOneNeverTouchesTheDatabase)
{
    auto store = open_store();
    // With the table gone any query on it fails, so an empty list returned as a success shows that
    // no statement ran.
    RawDb(m_path).exec("DROP TABLE transcription_history");
    EXPECT_EQ(store->list_history(0), std::vector<HistoryEntry> {});
    EXPECT_EQ(store->list_history(-5), std::vector<HistoryEntry> {});
    // A positive limit does reach the database. The table went behind the connection's back, so SQLite
    // notices only when the first statement runs; from then on it knows at preparation.
    EXPECT_EQ(store->list_history(1).error(), "Failed to collect results: no such table: transcription_history");
    EXPECT_EQ(store->search_history("x").error(), "Failed to prepare search query: no such table: transcription_history");
}

TEST_F(HistoryStoreTest, SearchIsAPlainSubstringTestAfterSqliteLower)
{
    auto store = open_store();
    std::int64_t at = NOW_MS;
    for (auto const* text : { "hello world", "50% done", "5000 words", "snake_case", "snakeXcase", "école", "ÉCOLE",
             "it's 'quoted'" })
        insert_at(*store, at++, text);

    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    // As LIKE patterns, "50%" would also find "5000 words" and "snake_" would also find
    // "snakeXcase"; the expected lists rule that out. The empty query is contained in every text
    // and so returns all eight.
    Case const cases[] = {
        { "HELLO", { "hello world" } },
        { "50%", { "50% done" } },
        { "%", { "50% done" } },
        { "_", { "snake_case" } },
        { "snake_", { "snake_case" } },
        { "école", { "école" } },   // Only A-Z fold: the accented letters keep their case.
        { "ÉCOLE", { "ÉCOLE" } },
        { "École", { "ÉCOLE" } },   // lower() turns 'ÉCOLE' into 'École', not into 'école'.
        { "' OR 1=1 --", {} },
        { "'quoted'", { "it's 'quoted'" } },
        { "", { "it's 'quoted'", "ÉCOLE", "école", "snakeXcase", "snake_case", "5000 words", "50% done", "hello world" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto found = store->search_history(c.query);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(texts(*found), c.expected);
    }
}

TEST_F(HistoryStoreTest, DeletesOneEntryAndRefusesAMissingId)
{
    auto store = open_store();
    auto kept = insert_at(*store, NOW_MS, "kept");
    auto gone = insert_at(*store, NOW_MS + 1, "gone");

    EXPECT_EQ(store->delete_history_entry(42).error(), "Entry with id 42 not found");
    EXPECT_EQ(store->delete_history_entry(-7).error(), "Entry with id -7 not found");
    EXPECT_EQ(store->list_history(std::nullopt)->size(), 2u);

    ASSERT_TRUE(store->delete_history_entry(gone.id));
    // The row went with the first deletion, so the same id now counts as missing.
    EXPECT_EQ(store->delete_history_entry(gone.id).error(), fmt::format("Entry with id {} not found", gone.id));
    EXPECT_EQ(store->list_history(std::nullopt).value(), std::vector<HistoryEntry> { kept });

    // Ids are never reused, not even the highest one after it was deleted.
    auto next = insert_at(*store, NOW_MS + 2, "next");
    // Without AUTOINCREMENT SQLite takes the largest id left plus one: with only id 1 left that is
    // 2, the id just deleted.
    EXPECT_GT(next.id, gone.id);
}

TEST_F(HistoryStoreTest, CleanUpDeletesOnlyEntriesStampedBeforeTheCutoff)
{
    auto store = open_store();
    insert_at(*store, NOW_MS, "now");
    insert_at(*store, NOW_MS - 29 * DAY_MS, "29 days");
    // The cutoff is 1765000000123 - 30 * 86400000 = 1762408000123. This entry equals it and stays,
    // while the next one, 1 ms older, goes.
    insert_at(*store, NOW_MS - 30 * DAY_MS, "exactly 30 days");
    insert_at(*store, NOW_MS - 30 * DAY_MS - 1, "30 days and 1 ms");
    insert_at(*store, NOW_MS - 31 * DAY_MS, "31 days");

    // The last insert left the clock 31 days back; without this line the cutoff would lie 61 days
    // back and nothing would be deleted.
    m_now_ms = NOW_MS;
    EXPECT_EQ(store->delete_history_older_than(30), 2);
    EXPECT_EQ(texts(store->list_history(std::nullopt).value()), (std::vector<std::string> { "now", "29 days", "exactly 30 days" }));
    // Finding nothing to delete is a success with a count of 0, unlike deleting a single missing
    // id.
    EXPECT_EQ(store->delete_history_older_than(30), 0);
}

TEST_F(HistoryStoreTest, StampsEntriesWithTheClockAndRefusesAClockBeforeTheEpoch)
{
    auto store = open_store();
    auto entry = insert_at(*store, NOW_MS, "stamped");
    EXPECT_EQ(entry.created_at, NOW_MS);
    EXPECT_EQ(store->list_history(1)->front().created_at, NOW_MS);

    // One and a half seconds before 1970.
    m_now_ms = -1500;
    // Calls the store directly, because insert_at would move the clock and treat the refusal as a
    // test failure.
    auto refused = store->insert_history_entry("too early", Microphone {});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::StartsWith("System time error: "));
    // The clean-up needs the current time for its cutoff, so it is refused in the same way and
    // deletes nothing.
    EXPECT_THAT(store->delete_history_older_than(30).error(), testing::StartsWith("System time error: "));
    EXPECT_EQ(store->list_history(std::nullopt)->size(), 1u);
}

TEST_F(HistoryStoreTest, KeepsTheSourceAndTextOfEveryInsert)
{
    auto store = open_store();
    auto imported = store->insert_imported_entry("a talk", "talk.mp3", 61000);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->source, TranscriptionSource(ImportedFile { "talk.mp3", 61000 }));
    auto without_duration = insert_at(*store, NOW_MS + 1, "no length", ImportedFile { "clip.wav", std::nullopt });
    auto empty = insert_at(*store, NOW_MS + 2, "");
    // The explicit length, 6 + 1 + 5 = 12, keeps the zero byte; built from the literal alone the
    // string would end at "before".
    std::string const with_nul("before\0after", 12);
    auto nul = insert_at(*store, NOW_MS + 3, with_nul);

    auto listed = store->list_history(std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    // Compares what the inserts returned with what is read back, so both must agree on id, stamp,
    // text and source.
    EXPECT_EQ(*listed, (std::vector<HistoryEntry> { nul, empty, without_duration, *imported }));
    // Equality alone would still hold if both sides had been cut at the zero byte; the size shows
    // that all 12 bytes survived.
    EXPECT_EQ(listed->front().text.size(), 12u);
}

TEST_F(HistoryStoreTest, ReadsRowsOfEveryShapeAnEarlierVersionOrAnotherProgramLeft)
{
    // Set up before the listing, since the warnings are logged while the rows are read.
    quill::fixtures::LogCapture log;
    auto store = open_store();
    RawDb raw(m_path);
    // The stamps fall from 6 to 2, so the newest-first listing returns ids 1 to 5 in order.
    raw.exec("INSERT INTO transcription_history (id, text, created_at, source_type, source_label, source_name, duration_ms) VALUES "
             "(1, 'labelled', 6, 'imported_file', 'memo.wav', NULL, NULL),"
             "(2, 'nameless', 5, 'imported_file', NULL, NULL, 900),"
             "(3, 'mic with extras', 4, 'microphone', 'x', 'y.wav', 77),"
             "(4, 'legacy kind', 3, 'dictation', NULL, NULL, NULL),"
             "(5, 'case matters', 2, 'Imported_File', NULL, 'z.wav', 5)");
    auto listed = store->list_history(std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    // An imported row without a source_name takes its source_label, and "Imported audio" when both
    // are NULL. A microphone row drops its extra columns. Kinds are compared with case, so
    // 'Imported_File' is unknown and becomes a microphone entry, losing its name and duration.
    EXPECT_EQ(*listed, (std::vector<HistoryEntry> {
                           { 1, "labelled", 6, ImportedFile { "memo.wav", std::nullopt } },
                           { 2, "nameless", 5, ImportedFile { "Imported audio", 900 } },
                           { 3, "mic with extras", 4, Microphone {} },
                           { 4, "legacy kind", 3, Microphone {} },
                           { 5, "case matters", 2, Microphone {} },
                       }));
    EXPECT_THAT(log.text(), HasSubstr("[quillotrane::history][WARN] Unknown history source type dictation, defaulting to microphone\n"));
    EXPECT_THAT(log.text(), HasSubstr("Unknown history source type Imported_File, defaulting to microphone"));
}

TEST_F(HistoryStoreTest, ARowWithAValueOfTheWrongKindFailsTheWholeQuery)
{
    auto store = open_store();
    insert_at(*store, NOW_MS, "fine");
    RawDb raw(m_path);
    // An INTEGER column in SQLite still stores text it cannot convert, so the insert succeeds and
    // the bad value surfaces only on reading.
    raw.exec("INSERT INTO transcription_history (text, created_at) VALUES ('bad stamp', 'yesterday')");
    auto listed = store->list_history(std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_THAT(listed.error(), testing::StartsWith("Failed to collect results: "));
    EXPECT_THAT(listed.error(), HasSubstr("created_at"));
    // The empty query matches every row, so the search meets the bad one too.
    EXPECT_THAT(store->search_history("").error(), testing::StartsWith("Failed to collect search results: "));
    raw.exec("DELETE FROM transcription_history WHERE text = 'bad stamp'");
    EXPECT_TRUE(store->list_history(std::nullopt));   // A failed query leaves the store usable.
}

TEST_F(HistoryStoreTest, OperationsFromManyThreadsAreSerialised)
{
    auto store = open_store();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it; store can be a reference because the threads
        // are joined before it goes away.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 100; ++i) {
                // A failed ASSERT here ends only this thread's lambda; the count of 400 below then
                // shows the loss.
                ASSERT_TRUE(store->insert_history_entry(fmt::format("t{} #{}", t, i), Microphone {}));
                ASSERT_TRUE(store->list_history(5));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto listed = store->list_history(std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 400u);
    // The set merges duplicates, so 400 members mean that no two inserts got the same id.
    std::set<std::int64_t> ids;
    for (auto const& entry : *listed)
        ids.insert(entry.id);
    EXPECT_EQ(ids.size(), 400u);
}

TEST_F(HistoryStoreTest, OpeningFailsWithTheStepThatFailed)
{
    {
        std::ofstream garbage(m_path, std::ios::binary);
        garbage << std::string(4096, 'x');
    }
    auto corrupt = open_history_store(m_path);
    ASSERT_FALSE(corrupt);
    // SQLite does not read the file's content when it opens it, so the damage shows at the first
    // statement, the table creation.
    EXPECT_EQ(corrupt.error(), "Failed to create table: file is not a database");

    auto missing_folder = open_history_store(m_dir / "no such folder" / "h.db");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error(), "Failed to open database: unable to open database file");
    EXPECT_FALSE(fs::exists(m_dir / "no such folder"));   // The parent is the caller's to create.
}

TEST_F(HistoryStoreTest, ADatabaseLockedByAnotherConnectionFailsAfterTheBusyTimeout)
{
    ASSERT_TRUE(open_store());
    RawDb other(m_path);
    // Holds the file for this connection until the ROLLBACK, so the second opening cannot get
    // through its first statement.
    other.exec("BEGIN EXCLUSIVE");
    constexpr auto timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto locked = open_history_store(m_path, {}, timeout);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Failed to create table: database is locked");
    // The slack accepts a wait that ends slightly early: 280 ms is enough.
    EXPECT_GE(waited, timeout - 20ms);   // It waited for the other connection rather than failing at once,
    EXPECT_LT(waited, DEFAULT_BUSY_TIMEOUT);   // and for the timeout it was given, not the default.
    other.exec("ROLLBACK");

    auto unlocked = open_history_store(m_path, {}, timeout);   // The lock's release ends the failures.
    EXPECT_TRUE(unlocked) << unlocked.error();
}

TEST(PoisonableLock, AHolderThatThrowsPoisonsEveryLaterLock)
{
    quill::Poisonable<int> value(1);
    {
        // The inner block releases this guard before the next lock() call, which needs the lock to
        // be free.
        auto guard = value.lock();
        ASSERT_TRUE(guard);
        **guard = 2;
    }
    EXPECT_EQ(**value.lock(), 2);   // A normal release leaves the lock healthy.

    try {
        auto guard = value.lock();
        **guard = 3;
        // Unwinding destroys the guard before the handler runs, and that release during the
        // exception is what poisons the lock.
        throw std::runtime_error("failed half way");
    } catch (std::runtime_error const&) {
    }
    auto after = value.lock();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), quill::POISONED_LOCK_TEXT);
    EXPECT_TRUE(value.poisoned());
}

TEST(PoisonableLock, ALockTakenWhileAnotherExceptionIsInFlightIsNotPoisonedByIt)
{
    quill::Poisonable<int> value(0);
    struct TakesLockWhileUnwinding {
        quill::Poisonable<int>& value;
        ~TakesLockWhileUnwinding()
        {
            // A guard that only asked whether any exception is in flight would poison the lock
            // here. What counts is an exception that starts while the guard is held.
            auto guard = value.lock();   // Taken and released during the unwinding of another exception.
            **guard = 5;
        }
    };
    try {
        // Destroyed by the throw on the next line, which runs its destructor during unwinding.
        TakesLockWhileUnwinding taker { value };
        throw std::runtime_error("unrelated");
    } catch (std::runtime_error const&) {
    }
    EXPECT_FALSE(value.poisoned());
}
