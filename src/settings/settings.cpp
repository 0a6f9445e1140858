// settings/settings.cpp
#include "settings/settings.h"

#include "common/strict_json.h"
#include "settings/settings_store.h"

namespace quill {

namespace fs = std::filesystem;
namespace sj = quill::strict_json;

namespace {

// Loads, merges and saves the three settings flags and builds the replies that report them.
// Reading goes through strict record specs, and a failed load becomes all false. An update starts
// from a copy of SettingsState, is saved to the store file, then reaches launch at login and last
// the shared state, so a failed save leaves both untouched. Replies ask launch at login for its
// live state instead of trusting the stored flag. setup_settings has to run before code that looks
// SettingsState up in the app's shared state.
sj::RecordSpec const STORED_SETTINGS_SPEC { "StoredSettings", {
    { "autostartEnabled", sj::BOOLEAN },
    { "notificationsSilenced", sj::BOOLEAN },
    { "onboardingCompleted", sj::BOOLEAN },
} };

// The order of the fields is part of the format, since a record may also come as an array read by
// position: [true,null,false] sets the first flag, leaves the second and clears the third.
sj::RecordSpec const SETTINGS_UPDATE_SPEC { "SettingsUpdate", {
    { "autostartEnabled", sj::BOOLEAN, sj::Presence::Optional },
    { "notificationsSilenced", sj::BOOLEAN, sj::Presence::Optional },
    { "onboardingCompleted", sj::BOOLEAN, sj::Presence::Optional },
} };

// The store file as far as the settings care: the one key, other keys skipped.
sj::RecordSpec const SETTINGS_FILE_SPEC { "SettingsFile", {
    { SETTINGS_KEY, sj::record(STORED_SETTINGS_SPEC) },
} };

Result<fs::path> settings_path(shell::App const& app)
{
    auto dir = QUILL_TRY(app.folders().app_config_dir());
    return dir / SETTINGS_FILE;
}

// Turns null into "leave the flag as it is". The get<bool>() relies on the record reader having
// already refused other types.
std::optional<bool> optional_flag(Json const& value)
{
    if (value.is_null())
        return std::nullopt;
    return value.get<bool>();
}

Result<StoredSettings> read_stored_settings(shell::App const& app)
{
    auto path = QUILL_TRY(settings_path(app));
    auto text = QUILL_TRY(read_whole_file(path));
    // The store is a JSON object; the record reader alone would also take an array of values.
    auto first = text.find_first_not_of(" \t\r\n");
    // The npos test comes first because empty or all-blank text has no character to index. A text
    // such as [{...}] stops here, although the record reader would take it by position.
    if (first == std::string::npos || text[first] != '{')
        return fail("the store is not a JSON object");
    auto file = QUILL_TRY(sj::read_record(text, SETTINGS_FILE_SPEC));
    auto const& settings = file[SETTINGS_KEY];
    // Filled by position, and the three fields are all bool, so a swapped line would still
    // compile.
    return StoredSettings {
        settings["autostartEnabled"].get<bool>(),
        settings["notificationsSilenced"].get<bool>(),
        settings["onboardingCompleted"].get<bool>(),
    };
}

} // namespace

// The keys must match STORED_SETTINGS_SPEC, which requires all three; a renamed or dropped key
// would make the next load fall back to all false.
Json to_json(StoredSettings const& settings)
{
    Json json = Json::object();
    json["autostartEnabled"] = settings.autostart_enabled;
    json["notificationsSilenced"] = settings.notifications_silenced;
    json["onboardingCompleted"] = settings.onboarding_completed;
    return json;
}

Json to_json(SettingsResponse const& response)
{
    Json json = Json::object();
    json["autostartEnabled"] = response.autostart_enabled;
    json["notificationsSilenced"] = response.notifications_silenced;
    json["onboardingCompleted"] = response.onboarding_completed;
    // The key is always written, with null when there is no path. Both arms are Json because the
    // conditional needs one common type.
    json["logPath"] = response.log_path ? Json(response.log_path->string()) : Json(nullptr);
    return json;
}

Result<SettingsUpdate> settings_update_from_json(Json const& value)
{
    auto update = QUILL_TRY(sj::read_record_value(value, SETTINGS_UPDATE_SPEC));
    return SettingsUpdate {
        optional_flag(update["autostartEnabled"]),
        optional_flag(update["notificationsSilenced"]),
        optional_flag(update["onboardingCompleted"]),
    };
}

StoredSettings load_settings(shell::App const& app)
{
    return read_stored_settings(app).value_or(StoredSettings {});
}

Result<void> save_settings(shell::App const& app, StoredSettings const& settings)
{
    auto path = settings_path(app);
    if (!path)
        return fail("Settings store init failed: " + path.error());
    // Opening the existing store first is what keeps its other keys: set() replaces one entry in
    // memory and save() writes them all back.
    auto store = JsonStore::open(*path);
    if (!store)
        return fail("Settings store init failed: " + store.error());
    store->set(SETTINGS_KEY, to_json(settings));
    if (auto saved = store->save(); !saved)
        return fail("Settings save failed: " + saved.error());
    return {};
}

void apply_autostart(LaunchAtLogin& autostart, bool enabled)
{
    auto changed = enabled ? autostart.enable() : autostart.disable();
    if (!changed)
        log_warning("Failed to update autostart setting: " + changed.error());
}

bool read_autostart_state(LaunchAtLogin& autostart, bool fallback)
{
    // The fallback replaces an error only. A successful answer of false stands, even when the
    // stored flag is true.
    return autostart.is_enabled().value_or(fallback);
}

SettingsResponse build_settings_response(shell::App const& app, LaunchAtLogin& autostart, StoredSettings const& settings,
    LogPathCache& log_path)
{
    auto path = log_path.cached();
    if (!path) {
        // A failed resolve is dropped and path stays empty, so the reply is still given, with a
        // null log path.
        if (auto resolved = log_path.resolve(log_folders(app.folders())))
            path = std::move(*resolved);
    }
    return SettingsResponse {
        read_autostart_state(autostart, settings.autostart_enabled),
        settings.notifications_silenced,
        settings.onboarding_completed,
        std::move(path),
    };
}

SettingsResponse get_settings(shell::App const& app, SettingsState& state, LaunchAtLogin& autostart, LogPathCache& log_path)
{
    return build_settings_response(app, autostart, state.get(), log_path);
}

Result<SettingsResponse> update_settings(shell::App const& app, SettingsState& state, LaunchAtLogin& autostart,
    SettingsUpdate const& updates, LogPathCache& log_path)
{
    // Works on a copy. With stored flags false, true, false and an update naming only autostart as
    // true, the merge gives true, true, false.
    auto merged = state.get();
    merged.autostart_enabled = updates.autostart_enabled.value_or(merged.autostart_enabled);
    merged.notifications_silenced = updates.notifications_silenced.value_or(merged.notifications_silenced);
    merged.onboarding_completed = updates.onboarding_completed.value_or(merged.onboarding_completed);
    QUILL_TRY(save_settings(app, merged));
    // Applied whenever the update names the flag, not only when the stored flag changes: launch at
    // login may have been switched off outside the program, and the user asking for it means it.
    if (updates.autostart_enabled)
        apply_autostart(autostart, *updates.autostart_enabled);
    // Reached even when launch at login could not be switched: the state then holds what the user
    // asked for, as the saved file does.
    state.set(merged);
    return build_settings_response(app, autostart, merged, log_path);
}

bool get_autostart_status(SettingsState& state, LaunchAtLogin& autostart)
{
    return read_autostart_state(autostart, state.get().autostart_enabled);
}

void setup_settings(shell::App const& app, LaunchAtLogin& autostart)
{
    auto settings = load_settings(app);
    apply_autostart(autostart, settings.autostart_enabled);
    // Built in place behind a shared pointer, since the mutex inside makes SettingsState
    // impossible to copy or move.
    app.state().manage(std::make_shared<SettingsState>(settings));
}

} // namespace quill
