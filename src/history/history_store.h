// history/history_store.h: the saved transcriptions, in one SQLite database behind one lock.
//
// The store is one connection opened once at start-up. Every operation takes the store's lock for its
// whole use of the connection (SQLite's own connection mutex is off), so operations never interleave;
// an operation that fails abnormally while holding the lock poisons it, and every later operation then
// fails with "Lock error: {}". Callers: the history commands and the recording stop on the UI thread,
// the start-up clean-up and the import on runtime threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "common/c_handle.h"
#include "common/poisonable.h"
#include "common/result.h"

namespace quill::history {

// A dictation; stored as "microphone".
struct Microphone {
    bool operator==(Microphone const&) const = default;
};

// A transcribed audio file; stored as "imported_file".
struct ImportedFile {
    std::string name;
    std::optional<std::int64_t> duration_ms;
    bool operator==(ImportedFile const&) const = default;
};

// Where an entry came from, as the recording and import paths hand it to the store.
using TranscriptionSource = std::variant<Microphone, ImportedFile>;

struct HistoryEntry {
    std::int64_t id { 0 };
    std::string text;
    std::int64_t created_at { 0 };   // Unix time in milliseconds.
    TranscriptionSource source;
    bool operator==(HistoryEntry const&) const = default;
};

// "microphone" or "imported_file".
char const* source_type_text(TranscriptionSource const& source);

// The wall clock the store stamps entries with. Tests hand in a clock of their own.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

using SqliteDb = CHandle<sqlite3, sqlite3_close_v2>;

class HistoryStore {
public:
    // Use open_history_store.
    HistoryStore(SqliteDb db, WallClock clock);

    // Inserts an entry stamped with the current time and returns it with its new id.
    Result<HistoryEntry> insert_history_entry(std::string const& text, TranscriptionSource const& source);
    // insert_history_entry with an ImportedFile source that always carries its duration.
    Result<HistoryEntry> insert_imported_entry(std::string const& text, std::string const& name, std::int64_t duration_ms);

    // Entries newest first; a limit below 1 gives none without touching the database, no limit all.
    Result<std::vector<HistoryEntry>> list_history(std::optional<std::int64_t> limit);
    // Entries whose text contains query after SQLite's lower() on both sides, newest first. The query
    // is a plain substring: '%' and '_' are ordinary characters, and only A-Z are case-folded.
    Result<std::vector<HistoryEntry>> search_history(std::string const& query);

    // Fails with "Entry with id {} not found" when no row has that id.
    Result<void> delete_history_entry(std::int64_t id);
    // Deletes the entries stamped before now minus days; returns how many went.
    Result<std::int64_t> delete_history_older_than(std::int64_t days);

private:
    Result<std::int64_t> now_ms() const;

    WallClock const m_clock;
    Poisonable<SqliteDb> m_db;
};

// How long an operation waits for another connection's lock before it fails with "database is locked".
inline constexpr std::chrono::milliseconds DEFAULT_BUSY_TIMEOUT { 5000 };

// Opens (creating when missing) the database file, creates the table and index, and brings a table
// of an earlier version up to date. The parent folder must exist. A null clock means the system clock.
// busy_timeout applies to every later operation on the connection too.
Result<std::shared_ptr<HistoryStore>> open_history_store(std::filesystem::path const& path, WallClock clock = {},
    std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT);

} // namespace quill::history
