// history/history_setup.h: opening the program's history database at start-up.
#pragma once

#include <memory>

#include "common/result.h"
#include "history/history_store.h"
#include "shell/folders.h"

namespace quill::history {

inline constexpr char const* HISTORY_DB_FILE = "transcription_history.db";

// Opens "transcription_history.db" in the application-data folder, creating the folder (and its
// missing parents) first. Failures: "Failed to get app data dir: {}" or
// "Failed to initialize history store: {}" with the store's text. UI thread, at start-up.
Result<std::shared_ptr<HistoryStore>> open_app_history_store(shell::Folders const& folders);

} // namespace quill::history
