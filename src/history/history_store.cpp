// history/history_store.cpp: schema, migration and the statements of the history database.
//
// Every statement that carries a value binds it as a parameter; no outside text ever becomes part of
// SQL. The statement texts keep their line breaks and indentation on purpose: SQLite stores the
// table's CREATE text in the schema as written.
#include "history/history_store.h"

#include <climits>
#include <string_view>

#include <fmt/format.h>

#include "logging/log.h"

namespace quill::history {

namespace {

using Statement = CHandle<sqlite3_stmt, sqlite3_finalize>;

// A new table gets every column at once. IF NOT EXISTS leaves an older table as it is, and
// MIGRATED_COLUMNS then supplies what it lacks, so a new column belongs in both places.
// AUTOINCREMENT keeps the id of a deleted entry from being given out again.
constexpr std::string_view CREATE_TABLE_SQL = "CREATE TABLE IF NOT EXISTS transcription_history (\n"
                                              "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                                              "                text TEXT NOT NULL,\n"
                                              "                created_at INTEGER NOT NULL,\n"
                                              "                source_type TEXT NOT NULL DEFAULT 'microphone',\n"
                                              "                source_label TEXT,\n"
                                              "                source_name TEXT,\n"
                                              "                duration_ms INTEGER\n"
                                              "            )";

// Serves the newest-first ordering of the queries and the created_at range of the cleanup.
constexpr std::string_view CREATE_INDEX_SQL
    = "CREATE INDEX IF NOT EXISTS idx_created_at ON transcription_history(created_at DESC)";

constexpr std::string_view TABLE_INFO_SQL = "PRAGMA table_info(transcription_history)";

// The parameter numbers are the indexes insert_history_entry binds. source_label is not written
// here; it is only read, as a fallback name.
constexpr std::string_view INSERT_SQL = "INSERT INTO transcription_history (\n"
                                        "                text,\n"
                                        "                created_at,\n"
                                        "                source_type,\n"
                                        "                source_name,\n"
                                        "                duration_ms\n"
                                        "             ) VALUES (?1, ?2, ?3, ?4, ?5)";

// The comparison is strict: an entry created exactly at the cutoff stays.
constexpr std::string_view CLEANUP_SQL = "DELETE FROM transcription_history WHERE created_at < ?1";
constexpr std::string_view DELETE_SQL = "DELETE FROM transcription_history WHERE id = ?1";

// Shared by the three queries because history_row_to_entry reads the columns by position, 0 to 5;
// a reordering here must be repeated there. COALESCE takes source_label for rows that have no
// source_name.
#define QUILL_HISTORY_COLUMNS \
    "SELECT id, text, created_at, source_type, COALESCE(source_name, source_label), duration_ms FROM transcription_history"

constexpr std::string_view LIST_LIMIT_SQL = QUILL_HISTORY_COLUMNS " ORDER BY created_at DESC LIMIT ?1";
constexpr std::string_view LIST_ALL_SQL = QUILL_HISTORY_COLUMNS " ORDER BY created_at DESC";
// instr looks for the query literally, so % and _ are no wildcards: "50%" finds only texts
// containing those three characters. The built-in lower folds ASCII letters only. An empty query
// is found at position 1 in any text and so matches every entry.
constexpr std::string_view SEARCH_SQL = QUILL_HISTORY_COLUMNS "\n"
                                        "                 WHERE instr(lower(text), lower(?1)) > 0\n"
                                        "                 ORDER BY created_at DESC";

#undef QUILL_HISTORY_COLUMNS

constexpr std::int64_t MS_PER_DAY = 86'400'000;

// The columns a table of an earlier version may lack, in the order they are added.
struct ColumnDefinition {
    char const* name;
    char const* definition;
};
// SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default. That default also
// makes the rows of an older table read as microphone entries.
constexpr ColumnDefinition MIGRATED_COLUMNS[] = {
    { "source_type", "TEXT NOT NULL DEFAULT 'microphone'" },
    { "source_label", "TEXT" },
    { "source_name", "TEXT" },
    { "duration_ms", "INTEGER" },
};

// Describes the latest failed call on this connection, so it has to be read before another call
// replaces the message.
std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

// The length is passed along, so the view need not end in a NUL. The statement is owned before the
// result is checked, and raw stays null if preparing failed.
Result<Statement> prepare(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK)
        return fail(error_text(db));
    return statement;
}

// Runs a statement without parameters or rows to the end.
Result<void> execute(sqlite3* db, std::string_view sql)
{
    auto statement = QUILL_TRY(prepare(db, sql));
    // Starting at SQLITE_ROW makes the loop step at least once; any rows the statement yields are
    // discarded.
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE)
        return fail(error_text(db));
    return {};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
// statement runs. Parameter indexes start at 1. An empty std::string has a non-null data pointer
// and is bound as empty text, not as NULL, which the text column would refuse.
Result<void> bind_text(sqlite3* db, sqlite3_stmt* statement, int index, std::string_view text)
{
    if (sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return fail(error_text(db));
    return {};
}

Result<void> bind_int(sqlite3* db, sqlite3_stmt* statement, int index, std::int64_t value)
{
    if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK)
        return fail(error_text(db));
    return {};
}

Result<void> bind_null(sqlite3* db, sqlite3_stmt* statement, int index)
{
    if (sqlite3_bind_null(statement, index) != SQLITE_OK)
        return fail(error_text(db));
    return {};
}

// Runs a statement that returns no rows; gives the number of rows it changed.
Result<std::int64_t> step_to_done(sqlite3* db, sqlite3_stmt* statement)
{
    int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        return fail(error_text(db));
    // SQLite keeps this count per connection for the latest INSERT, UPDATE or DELETE, so it must
    // be read before the next write. A DELETE that matches nothing gives 0.
    return sqlite3_changes64(db);
}

char const* storage_class_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    case SQLITE_NULL: return "NULL";
    }
    return "unknown";
}

// Fails unless the column holds the wanted storage class (or NULL, where that is allowed).
Result<bool> check_column(sqlite3_stmt* statement, int index, int wanted, bool null_allowed)
{
    // The type has to be asked for before the value is read, since reading it as another type may
    // convert it and leave the type undefined.
    int type = sqlite3_column_type(statement, index);
    // The result tells whether there is a value to read: false for a permitted NULL, true for the
    // wanted class.
    if (type == SQLITE_NULL && null_allowed)
        return false;
    // SQLite does not enforce declared column types, so a created_at holding words gives "column 2
    // (created_at) holds TEXT, expected INTEGER".
    if (type != wanted)
        return fail(fmt::format("column {} ({}) holds {}, expected {}", index, sqlite3_column_name(statement, index),
            storage_class_name(type), storage_class_name(wanted)));
    return true;
}

// The text is fetched before its length so that the byte count refers to the UTF-8 form. Using
// that count keeps NUL bytes inside the text.
std::string column_text(sqlite3_stmt* statement, int index)
{
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(statement, index));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))) : std::string();
}

// The inverse of source_type_text. An imported file without any name gets a stock one. An unknown
// type is logged and read as microphone, dropping name and duration, so that one odd row does not
// make the whole list fail.
TranscriptionSource source_from_row(std::string const& source_type, std::optional<std::string> name,
    std::optional<std::int64_t> duration_ms)
{
    if (source_type == "imported_file")
        return ImportedFile { name ? std::move(*name) : std::string("Imported audio"), duration_ms };
    if (source_type != "microphone")
        log::warn(log::HISTORY, "Unknown history source type {}, defaulting to microphone", source_type);
    return Microphone {};
}

Result<HistoryEntry> history_row_to_entry(sqlite3_stmt* statement)
{
    // All six columns are checked before any is read, so a bad row fails as a whole. Only the name
    // and the duration may be NULL.
    QUILL_TRY(check_column(statement, 0, SQLITE_INTEGER, false));
    QUILL_TRY(check_column(statement, 1, SQLITE_TEXT, false));
    QUILL_TRY(check_column(statement, 2, SQLITE_INTEGER, false));
    QUILL_TRY(check_column(statement, 3, SQLITE_TEXT, false));
    bool has_name = QUILL_TRY(check_column(statement, 4, SQLITE_TEXT, true));
    bool has_duration = QUILL_TRY(check_column(statement, 5, SQLITE_INTEGER, true));

    HistoryEntry entry;
    entry.id = sqlite3_column_int64(statement, 0);
    entry.text = column_text(statement, 1);
    entry.created_at = sqlite3_column_int64(statement, 2);
    std::optional<std::string> name;
    if (has_name)
        name = column_text(statement, 4);
    std::optional<std::int64_t> duration_ms;
    if (has_duration)
        duration_ms = sqlite3_column_int64(statement, 5);
    entry.source = source_from_row(column_text(statement, 3), std::move(name), duration_ms);
    return entry;
}

// The texts with which one kind of query reports each of its three stages.
struct QueryTexts {
    char const* prepare;
    char const* run;
    char const* rows;
};
// The texts are picked at run time, so fmt cannot check them while compiling; each must hold
// exactly one {} for the reason.
constexpr QueryTexts LIST_TEXTS { "Failed to prepare query: {}", "Query failed: {}", "Failed to collect results: {}" };
constexpr QueryTexts SEARCH_TEXTS { "Failed to prepare search query: {}", "Search query failed: {}",
    "Failed to collect search results: {}" };

// Prepares sql, binds its parameters through bind, and maps every row. The first failing row ends it.
template <typename Bind>
Result<std::vector<HistoryEntry>> query_entries(sqlite3* db, std::string_view sql, QueryTexts const& texts, Bind bind)
{
    auto statement = prepare(db, sql);
    if (!statement)
        return fail(fmt::format(fmt::runtime(texts.prepare), statement.error()));
    // A parameter that cannot be bound is reported with the run text; errors while stepping use
    // the rows text.
    if (auto bound = bind(statement->get()); !bound)
        return fail(fmt::format(fmt::runtime(texts.run), bound.error()));
    std::vector<HistoryEntry> entries;
    while (true) {
        int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE)
            return entries;
        if (rc != SQLITE_ROW)
            return fail(fmt::format(fmt::runtime(texts.rows), error_text(db)));
        auto entry = history_row_to_entry(statement->get());
        // The entries gathered so far are dropped with the error: a caller gets the complete list
        // or none.
        if (!entry)
            return fail(fmt::format(fmt::runtime(texts.rows), entry.error()));
        entries.push_back(std::move(*entry));
    }
}

Result<void> ensure_history_column(sqlite3* db, char const* name, char const* definition)
{
    auto statement = prepare(db, TABLE_INFO_SQL);
    if (!statement)
        return fail("Failed to inspect schema: " + statement.error());
    while (true) {
        int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return fail("Failed to collect schema rows: " + error_text(db));
        // Column 1 of table_info is the column's name.
        auto is_text = check_column(statement->get(), 1, SQLITE_TEXT, false);
        if (!is_text)
            return fail("Failed to collect schema rows: " + is_text.error());
        if (column_text(statement->get(), 1) == name)
            return {};
    }
    // Names and definitions cannot be bound as parameters, so they are formatted into the
    // statement. They come from the constants in MIGRATED_COLUMNS and must stay constants.
    if (auto added = execute(db, fmt::format("ALTER TABLE transcription_history ADD COLUMN {} {}", name, definition)); !added)
        return fail(fmt::format("Failed to add {} column: {}", name, added.error()));
    return {};
}

std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

std::string lock_error(std::string const& reason) { return "Lock error: " + reason; }

} // namespace

// These words are both stored in the source_type column and sent to the front end. If one were
// changed, source_from_row would no longer recognise existing rows and would treat them as
// microphone entries.
char const* source_type_text(TranscriptionSource const& source)
{
    return std::holds_alternative<ImportedFile>(source) ? "imported_file" : "microphone";
}

// An empty clock is replaced by the system clock, so m_clock can always be called.
HistoryStore::HistoryStore(SqliteDb db, WallClock clock)
    : m_clock(clock ? std::move(clock) : WallClock(system_now))
    , m_db(std::move(db))
{
}

Result<std::int64_t> HistoryStore::now_ms() const
{
    auto since_epoch = m_clock().time_since_epoch();
    // A time before 1970 is an error instead of a negative timestamp: a clock 1.5 seconds before
    // the epoch is reported as 1500 ms.
    if (since_epoch < decltype(since_epoch)::zero()) {
        auto before = std::chrono::duration_cast<std::chrono::milliseconds>(-since_epoch).count();
        return fail(fmt::format("System time error: the clock reads {} ms before the Unix epoch", before));
    }
    // Whole milliseconds, rounded down: seconds times 1,000 plus the sub-second part in whole ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

Result<HistoryEntry> HistoryStore::insert_history_entry(std::string const& text, TranscriptionSource const& source)
{
    // The time is taken before the lock, so waiting for another user of the store does not shift
    // it, and a bad clock fails without touching the database.
    auto created_at = QUILL_TRY(now_ms());
    auto db = m_db.lock();
    if (!db)
        return fail(lock_error(db.error()));
    // The plain pointer may be used only while db, which holds the lock, is alive.
    sqlite3* connection = (**db).get();

    // Inside the lambda QUILL_TRY leaves only the lambda, so the failure of any step gets the same
    // "Failed to insert: " prefix below. The statement is also finalized before the row id is
    // read.
    auto insert = [&]() -> Result<void> {
        auto statement = QUILL_TRY(prepare(connection, INSERT_SQL));
        QUILL_TRY(bind_text(connection, statement.get(), 1, text));
        QUILL_TRY(bind_int(connection, statement.get(), 2, created_at));
        QUILL_TRY(bind_text(connection, statement.get(), 3, source_type_text(source)));
        if (auto const* file = std::get_if<ImportedFile>(&source)) {
            QUILL_TRY(bind_text(connection, statement.get(), 4, file->name));
            if (file->duration_ms)
                QUILL_TRY(bind_int(connection, statement.get(), 5, *file->duration_ms));
            else
                QUILL_TRY(bind_null(connection, statement.get(), 5));
        } else {
            QUILL_TRY(bind_null(connection, statement.get(), 4));
            QUILL_TRY(bind_null(connection, statement.get(), 5));
        }
        QUILL_TRY(step_to_done(connection, statement.get()));
        return {};
    };
    if (auto inserted = insert(); !inserted)
        return fail("Failed to insert: " + inserted.error());
    // The row id belongs to the connection's latest insert, so it is read while the lock is still
    // held; another insert in between would change it. The other fields are the arguments
    // themselves, not read back.
    return HistoryEntry { sqlite3_last_insert_rowid(connection), text, created_at, source };
}

Result<HistoryEntry> HistoryStore::insert_imported_entry(std::string const& text, std::string const& name, std::int64_t duration_ms)
{
    return insert_history_entry(text, ImportedFile { name, duration_ms });
}

Result<std::vector<HistoryEntry>> HistoryStore::list_history(std::optional<std::int64_t> limit)
{
    auto db = m_db.lock();
    if (!db)
        return fail(lock_error(db.error()));
    sqlite3* connection = (**db).get();
    // SQLite takes a negative LIMIT as no limit at all, so without this check -1 would return the
    // whole history.
    if (limit && *limit < 1)
        return std::vector<HistoryEntry> {};
    if (limit)
        return query_entries(connection, LIST_LIMIT_SQL, LIST_TEXTS,
            [&](sqlite3_stmt* statement) { return bind_int(connection, statement, 1, *limit); });
    // This statement has no parameter, so its bind step does nothing.
    return query_entries(connection, LIST_ALL_SQL, LIST_TEXTS, [](sqlite3_stmt*) -> Result<void> { return {}; });
}

Result<std::vector<HistoryEntry>> HistoryStore::search_history(std::string const& query)
{
    auto db = m_db.lock();
    if (!db)
        return fail(lock_error(db.error()));
    sqlite3* connection = (**db).get();
    return query_entries(connection, SEARCH_SQL, SEARCH_TEXTS,
        [&](sqlite3_stmt* statement) { return bind_text(connection, statement, 1, query); });
}

Result<void> HistoryStore::delete_history_entry(std::int64_t id)
{
    auto db = m_db.lock();
    if (!db)
        return fail(lock_error(db.error()));
    sqlite3* connection = (**db).get();
    auto remove = [&]() -> Result<std::int64_t> {
        auto statement = QUILL_TRY(prepare(connection, DELETE_SQL));
        QUILL_TRY(bind_int(connection, statement.get(), 1, id));
        return step_to_done(connection, statement.get());
    };
    auto deleted = remove();
    if (!deleted)
        return fail("Failed to delete: " + deleted.error());
    // Deleting nothing is no error to SQLite; the zero count is turned into one here so that
    // callers can tell a missing entry from a deleted one.
    if (*deleted == 0)
        return fail(fmt::format("Entry with id {} not found", id));
    return {};
}

// Deletes by age and returns the count, where 0 is a normal result. With now at 1,700,000,000,000
// and 30 days, the span is 2,592,000,000 and the cutoff 1,697,408,000,000. Zero days puts the
// cutoff at now, and a negative number puts it in the future.
Result<std::int64_t> HistoryStore::delete_history_older_than(std::int64_t days)
{
    auto now = QUILL_TRY(now_ms());
    // Saturate instead of overflowing: an absurd number of days simply reaches the end of the range.
    std::int64_t span = 0;
    std::int64_t cutoff = 0;
    if (__builtin_mul_overflow(days, MS_PER_DAY, &span))
        span = days < 0 ? INT64_MIN : INT64_MAX;
    // now is never negative, so a large positive span still fits. A hugely negative number of days
    // gives a span of INT64_MIN, the subtraction overflows, and the cutoff becomes INT64_MAX.
    if (__builtin_sub_overflow(now, span, &cutoff))
        cutoff = span < 0 ? INT64_MAX : INT64_MIN;

    auto db = m_db.lock();
    if (!db)
        return fail(lock_error(db.error()));
    sqlite3* connection = (**db).get();
    auto cleanup = [&]() -> Result<std::int64_t> {
        auto statement = QUILL_TRY(prepare(connection, CLEANUP_SQL));
        QUILL_TRY(bind_int(connection, statement.get(), 1, cutoff));
        return step_to_done(connection, statement.get());
    };
    auto deleted = cleanup();
    if (!deleted)
        return fail("Failed to cleanup: " + deleted.error());
    return *deleted;
}

// The store is created only after the table, the index and all columns are in place, so its
// methods can rely on the full schema. An early return closes the connection through db.
Result<std::shared_ptr<HistoryStore>> open_history_store(std::filesystem::path const& path, WallClock clock,
    std::chrono::milliseconds busy_timeout)
{
    // c_str() would end at the NUL and SQLite would open a file with a shortened name.
    auto const& native = path.native();
    if (native.find('\0') != std::string::npos)
        return fail("Failed to open database: the path contains a NUL byte");

    sqlite3* raw = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so the store's methods must hold
    // the m_db lock whenever they use it. With the URI flag, a path that begins with "file:" is
    // read as a URI.
    int rc = sqlite3_open_v2(native.c_str(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteDb db(raw);   // Owned before the check: a failed open still hands back a handle to close.
    // SQLite leaves the handle null if it could not allocate one; the text then comes from the
    // result code alone.
    if (rc != SQLITE_OK)
        return fail("Failed to open database: " + (raw ? error_text(raw) : std::string(sqlite3_errstr(rc))));
    sqlite3_extended_result_codes(raw, 1);
    // Set before the first statement so that the schema steps, too, wait for a lock held by
    // another connection instead of failing at once.
    sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));

    if (auto created = execute(raw, CREATE_TABLE_SQL); !created)
        return fail("Failed to create table: " + created.error());
    if (auto indexed = execute(raw, CREATE_INDEX_SQL); !indexed)
        return fail("Failed to create index: " + indexed.error());
    // Runs after the table has been created. Each column is added by its own statement, so after a
    // failure the ones already added stay and the next opening continues with the rest.
    for (auto const& column : MIGRATED_COLUMNS)
        QUILL_TRY(ensure_history_column(raw, column.name, column.definition));
    return std::make_shared<HistoryStore>(std::move(db), std::move(clock));
}

} // namespace quill::history
