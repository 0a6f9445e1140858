// main/history_cleanup_task.h: the start-up task that prunes old history entries.
#pragma once

#include <cstdint>
#include <memory>

#include "history/history_store.h"
#include "shell/app.h"

namespace quill {

inline constexpr std::int64_t HISTORY_RETENTION_DAYS = 30;

// Deletes the entries older than HISTORY_RETENTION_DAYS and logs what happened (target
// "quillotrane"): an info record when rows went, a warning when the store failed, nothing otherwise.
// Sends no event. Runs on a runtime worker thread; holds the store until it ends.
void run_history_cleanup(std::shared_ptr<history::HistoryStore> store);

// Spawns run_history_cleanup on the application's runtime without waiting for it.
void spawn_history_cleanup(shell::App const& app, std::shared_ptr<history::HistoryStore> store);

} // namespace quill
