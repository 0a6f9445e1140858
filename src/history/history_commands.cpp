// history/history_commands.cpp
#include "history/history_commands.h"

namespace quill::history {

Json to_json(HistoryEntry const& entry)
{
    Json json = Json::object();
    json["id"] = entry.id;
    json["text"] = entry.text;
    json["createdAt"] = entry.created_at;
    json["sourceType"] = source_type_text(entry.source);
    json["sourceName"] = nullptr;
    json["durationMs"] = nullptr;
    if (auto const* file = std::get_if<ImportedFile>(&entry.source)) {
        json["sourceName"] = file->name;
        if (file->duration_ms)
            json["durationMs"] = *file->duration_ms;
    }
    return json;
}

Json to_json(std::vector<HistoryEntry> const& entries)
{
    Json json = Json::array();
    for (auto const& entry : entries)
        json.push_back(to_json(entry));
    return json;
}

void notify_history_updated(shell::App const& app)
{
    (void)app.emit(HISTORY_UPDATED_EVENT, Json(nullptr));
}

Result<std::vector<HistoryEntry>> get_transcription_history(HistoryStore& store, std::optional<std::int64_t> limit)
{
    return store.list_history(limit);
}

Result<std::vector<HistoryEntry>> search_transcription_history(HistoryStore& store, std::string const& query)
{
    return store.search_history(query);
}

Result<HistoryEntry> save_transcription_entry(shell::App const& app, HistoryStore& store, std::string const& text)
{
    auto entry = QUILL_TRY(store.insert_history_entry(text, Microphone {}));
    notify_history_updated(app);
    return entry;
}

Result<void> delete_transcription_entry(shell::App const& app, HistoryStore& store, std::int64_t id)
{
    QUILL_TRY(store.delete_history_entry(id));
    notify_history_updated(app);
    return {};
}

} // namespace quill::history
