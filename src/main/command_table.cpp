// main/command_table.cpp: the program's commands, where each runs, and the order of its keys.
//
// Each row takes its arguments in its own key order (the first failing key decides the rejection),
// then calls its body. `app` never fails; `state`/`historyState` fail until the setup hook has
// registered the state. Bodies live with their subsystems; this file only wires them.
#include "main/dispatcher.h"

#include "common/strict_json.h"
#include "dictation/audio_import.h"
#include "dictation/mic_check.h"
#include "dictation/recording_slot.h"
#include "dictation/recording_start.h"
#include "dictation/recording_stop.h"
#include "history/history_commands.h"
#include "hotkeys/hotkey_commands.h"
#include "transcription/progress_events.h"
#include "main/warm_up_task.h"
#include "model_download/download_command.h"
#include "model_download/local_check.h"
#include "settings/autostart.h"
#include "settings/error_report.h"
#include "settings/settings.h"
#include "shell/runtime.h"
#include "transcription/recognizer.h"

namespace quill {

namespace {

namespace sj = strict_json;

ArgConverter<std::string> const AS_STRING = sj::value_as_string;
ArgConverter<std::int64_t> const AS_I64 = sj::value_as_i64;

} // namespace

std::vector<CommandRow> program_command_rows()
{
    std::vector<CommandRow> rows;
    using shell::App;

    // Settings, launch at login and the error report (settings/settings.h, settings/error_report.h).
    rows.push_back({ "get_settings", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto state = QUILL_TRY(args.state<SettingsState>("state", app));
                        auto autostart = XdgAutostart::for_folders(app.folders());
                        return to_json(get_settings(app, *state, autostart));
                    } });
    rows.push_back({ "update_settings", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto state = QUILL_TRY(args.state<SettingsState>("state", app));
                        auto updates = QUILL_TRY(args.required("updates", ArgConverter<SettingsUpdate>(settings_update_from_json)));
                        auto autostart = XdgAutostart::for_folders(app.folders());
                        return to_json(QUILL_TRY(update_settings(app, *state, autostart, updates)));
                    } });
    rows.push_back({ "get_autostart_status", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto state = QUILL_TRY(args.state<SettingsState>("state", app));
                        auto autostart = XdgAutostart::for_folders(app.folders());
                        return Json(get_autostart_status(*state, autostart));
                    } });
    rows.push_back({ "send_error_log", RunOn::Sync, [](App const& app, CommandArgs const&) -> Result<Json> {
                        QUILL_TRY(send_error_log(app));
                        return Json(nullptr);
                    } });

    // History (history/history_commands.h).
    // Listing and searching run as tasks and answer with JSON text written straight from the entries:
    // a search may match tens of thousands of entries, and the window must not wait for it. The page
    // applies only the answer to its latest load, whatever order answers come in.
    rows.push_back({ "get_transcription_history", RunOn::Task, nullptr,
        [](App const& app, CommandArgs const& args) -> Result<std::string> {
            auto store = QUILL_TRY(args.state<history::HistoryStore>("state", app));
            auto limit = QUILL_TRY(args.optional("limit", AS_I64));
            return history::to_json_text(QUILL_TRY(history::get_transcription_history(*store, limit)));
        } });
    rows.push_back({ "search_transcription_history", RunOn::Task, nullptr,
        [](App const& app, CommandArgs const& args) -> Result<std::string> {
            auto store = QUILL_TRY(args.state<history::HistoryStore>("state", app));
            auto query = QUILL_TRY(args.required("query", AS_STRING));
            return history::to_json_text(QUILL_TRY(history::search_transcription_history(*store, query)));
        } });
    rows.push_back({ "save_transcription_entry", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto store = QUILL_TRY(args.state<history::HistoryStore>("state", app));
                        auto text = QUILL_TRY(args.required("text", AS_STRING));
                        return history::to_json(QUILL_TRY(history::save_transcription_entry(app, *store, text)));
                    } });
    rows.push_back({ "delete_transcription_entry", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto store = QUILL_TRY(args.state<history::HistoryStore>("state", app));
                        auto id = QUILL_TRY(args.required("id", AS_I64));
                        QUILL_TRY(history::delete_transcription_entry(app, *store, id));
                        return Json(nullptr);
                    } });

    // Global hotkey (hotkeys/hotkey_commands.h); set_hotkey_capture_active is one atomic swap.
    rows.push_back({ "set_hotkey", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto combo = QUILL_TRY(args.required("combo", AS_STRING));
                        auto state = QUILL_TRY(args.state<hotkeys::HotkeyState>("state", app));
                        return hotkeys::to_json(QUILL_TRY(hotkeys::set_hotkey(app, *state, combo)));
                    } });
    rows.push_back({ "get_hotkey_status", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto state = QUILL_TRY(args.state<hotkeys::HotkeyState>("state", app));
                        return hotkeys::to_json(hotkeys::get_hotkey_status(*state));
                    } });
    rows.push_back({ "set_hotkey_capture_active", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto active = QUILL_TRY(args.required("active", ArgConverter<bool>(sj::value_as_bool)));
                        auto state = QUILL_TRY(args.state<hotkeys::HotkeyState>("state", app));
                        hotkeys::set_hotkey_capture_active(*state, active);
                        return Json(nullptr);
                    } });

    // Speech engine: answered here, reading without a lock whether the shared recognizer exists.
    rows.push_back({ "is_sherpa_ready", RunOn::Sync, [](App const&, CommandArgs const&) -> Result<Json> {
                        return Json(transcription::is_recognizer_created());
                    } });

    // The last warm-up report (transcription/progress_events.h), or null before the first: a page that
    // subscribed after the warm-up had ended learns its outcome this way.
    rows.push_back({ "get_warmup_report", RunOn::Sync, [](App const& app, CommandArgs const&) -> Result<Json> {
                        auto report = last_warmup_report(app);
                        return report ? to_json(*report) : Json(nullptr);
                    } });

    // Model download (model_download/). After a download the warm-up runs again, so the page
    // reaches "ready" and the user can dictate without starting the program again.
    rows.push_back({ "download_models", RunOn::Task, [](App const& app, CommandArgs const&) -> Result<Json> {
                        QUILL_TRY(model_download::download_models(app));
                        app.runtime().spawn([app] { run_model_warm_up(app); });
                        return Json(nullptr);
                    } });
    rows.push_back({ "models_need_download", RunOn::Task, [](App const& app, CommandArgs const&) -> Result<Json> {
                        return Json(model_download::models_need_download(app));
                    } });
    // Models placed by hand: the folder to put them in, opened for the user, and a search that
    // finds them without a restart (an archive is unpacked, the warm-up runs) and then answers
    // as models_need_download does.
    rows.push_back({ "get_models_folder", RunOn::Sync, [](App const&, CommandArgs const&) -> Result<Json> {
                        return Json(QUILL_TRY(model_download::models_folder_text()));
                    } });
    rows.push_back({ "open_models_folder", RunOn::Sync, [](App const& app, CommandArgs const&) -> Result<Json> {
                        QUILL_TRY(model_download::open_models_folder(app));
                        return Json(nullptr);
                    } });
    rows.push_back({ "check_models_again", RunOn::Task, [](App const& app, CommandArgs const&) -> Result<Json> {
                        run_model_warm_up(app);
                        return Json(model_download::models_need_download(app));
                    } });

    // Dictation: recording, the microphone check and the import (dictation/). is_recording is
    // answered here: a slot that a start has reserved counts as recording.
    rows.push_back({ "is_recording", RunOn::Sync, [](App const&, CommandArgs const&) -> Result<Json> {
                        return Json(!dictation::is_recording_slot_idle());
                    } });
    rows.push_back({ "start_mic_check", RunOn::Sync, [](App const& app, CommandArgs const&) -> Result<Json> {
                        QUILL_TRY(dictation::start_mic_check(app));
                        return Json(nullptr);
                    } });
    rows.push_back({ "stop_mic_check", RunOn::Sync, [](App const&, CommandArgs const&) -> Result<Json> {
                        dictation::stop_mic_check();
                        return Json(nullptr);
                    } });
    rows.push_back({ "cancel_imported_audio_transcription", RunOn::Sync, [](App const& app, CommandArgs const&) -> Result<Json> {
                        return Json(dictation::cancel_imported_audio_transcription(app));
                    } });
    rows.push_back({ "start_recording", RunOn::Task, [](App const& app, CommandArgs const&) -> Result<Json> {
                        return Json(QUILL_TRY(dictation::start_recording(app)));
                    } });
    rows.push_back({ "stop_recording", RunOn::Task, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto store = QUILL_TRY(args.state<history::HistoryStore>("historyState", app));
                        return dictation::to_json(QUILL_TRY(dictation::stop_recording(app, *store)));
                    } });
    rows.push_back({ "transcribe_imported_audio", RunOn::Task, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto store = QUILL_TRY(args.state<history::HistoryStore>("historyState", app));
                        auto path = QUILL_TRY(args.required("path", AS_STRING));
                        auto options = QUILL_TRY(args.optional("options",
                            ArgConverter<dictation::ImportTranscriptionOptions>(dictation::import_options_from_json)));
                        auto result = QUILL_TRY(dictation::transcribe_imported_audio(app, *store, path, options.value_or(dictation::ImportTranscriptionOptions {})));
                        return dictation::to_json(result);
                    } });
    return rows;
}

} // namespace quill
