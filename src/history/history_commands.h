// history/history_commands.h: the four history commands and the "history-updated" event.
//
// Each body takes the shared store, runs one store operation and hands back its result or the
// store's error text unchanged. The save and delete bodies tell the front end to reload its list.
// UI thread (the bodies are synchronous commands).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "history/history_store.h"
#include "shell/app.h"

namespace quill::history {

// {"id","text","createdAt","sourceType","sourceName","durationMs"}, all six keys always present.
Json to_json(HistoryEntry const& entry);
Json to_json(std::vector<HistoryEntry> const& entries);

// The text the bridge writes for to_json(entries) (ASCII only, invalid UTF-8 replaced by U+FFFD,
// the same bytes), written straight from the entries without building the JSON value: a search
// may answer with tens of thousands of entries. Any thread.
std::string to_json_text(std::vector<HistoryEntry> const& entries);

// Sends "history-updated" with a null payload to the whole front end; a failed send is dropped.
// Also used by the recording stop and the import after they have stored an entry. Any thread.
void notify_history_updated(shell::App const& app);

Result<std::vector<HistoryEntry>> get_transcription_history(HistoryStore& store, std::optional<std::int64_t> limit);
Result<std::vector<HistoryEntry>> search_transcription_history(HistoryStore& store, std::string const& query);
// Stores the text, as given, as a microphone entry; sends "history-updated" only when it was stored.
Result<HistoryEntry> save_transcription_entry(shell::App const& app, HistoryStore& store, std::string const& text);
// Deletes the entry; sends "history-updated" only when it was deleted.
Result<void> delete_transcription_entry(shell::App const& app, HistoryStore& store, std::int64_t id);

} // namespace quill::history
