// main/history_cleanup_task.cpp
#include "main/history_cleanup_task.h"

#include "logging/log.h"
#include "shell/runtime.h"

namespace quill {

// Prunes old history and logs the outcome, either on the calling thread or as a spawned task that
// shares ownership of the store.
void run_history_cleanup(std::shared_ptr<history::HistoryStore> store)
{
    auto deleted = store->delete_history_older_than(HISTORY_RETENTION_DAYS);
    if (!deleted)
        log::warn(log::MAIN, "History cleanup failed: {}", deleted.error());
    else if (*deleted > 0)
        log::info(log::MAIN, "Cleaned up {} old transcription history entries", *deleted);
}

void spawn_history_cleanup(shell::App const& app, std::shared_ptr<history::HistoryStore> store)
{
    // mutable lets the task move its captured pointer into the call, so its reference goes when
    // the clean-up ends, not when the closure is destroyed.
    app.runtime().spawn([store = std::move(store)]() mutable { run_history_cleanup(std::move(store)); });
}

} // namespace quill
