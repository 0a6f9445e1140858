// settings/settings.h: the three user settings, their stored form, and the settings commands.
//
// The settings live under "app_settings" in the store file "settings.json" in the configuration
// folder. SettingsState mirrors what was last saved (or loaded at start); only update_settings
// changes it. The native side acts on one flag itself: launch at login.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "shell/log_path.h"
#include "settings/autostart.h"
#include "shell/app.h"

namespace quill {

inline constexpr char const* SETTINGS_FILE = "settings.json";
inline constexpr char const* SETTINGS_KEY = "app_settings";

struct StoredSettings {
    bool autostart_enabled { false };
    bool notifications_silenced { false };
    bool onboarding_completed { false };
    bool operator==(StoredSettings const&) const = default;
};

// Each flag that is given replaces the stored one.
struct SettingsUpdate {
    std::optional<bool> autostart_enabled;
    std::optional<bool> notifications_silenced;
    std::optional<bool> onboarding_completed;
};

struct SettingsResponse {
    bool autostart_enabled { false };   // The live launch-at-login state (the stored flag if unknown).
    bool notifications_silenced { false };
    bool onboarding_completed { false };
    std::optional<std::filesystem::path> log_path;
    bool operator==(SettingsResponse const&) const = default;
};

// The stored flags behind one mutex, registered as shared state. Any thread.
class SettingsState {
public:
    explicit SettingsState(StoredSettings settings)
        : m_settings(settings)
    {
    }
    StoredSettings get() const
    {
        std::scoped_lock lock(m_mutex);
        return m_settings;
    }
    void set(StoredSettings settings)
    {
        std::scoped_lock lock(m_mutex);
        m_settings = settings;
    }

private:
    mutable std::mutex m_mutex;
    StoredSettings m_settings;
};

// {"autostartEnabled","notificationsSilenced","onboardingCompleted"}.
Json to_json(StoredSettings const& settings);
// {"autostartEnabled","notificationsSilenced","onboardingCompleted","logPath"}.
Json to_json(SettingsResponse const& response);
// Reads the `updates` argument: an object with the three keys, each optional (absent or null leaves
// the flag), or an array of three booleans or nulls. Fails with the strict reader's text.
Result<SettingsUpdate> settings_update_from_json(Json const& value);

// The stored settings; every problem (no file, unreadable, not JSON, a missing, repeated or
// non-boolean flag) gives all three false. Never fails, logs nothing.
StoredSettings load_settings(shell::App const& app);
// Writes the flags under "app_settings", keeping the store's other keys. Failures:
// "Settings store init failed: {}", "Settings save failed: {}".
Result<void> save_settings(shell::App const& app, StoredSettings const& settings);

// Switches launch at login on or off; a failure becomes a warning
// "Failed to update autostart setting: {}" (target "quillotrane::logging").
void apply_autostart(LaunchAtLogin& autostart, bool enabled);
// The live launch-at-login state, or fallback when it cannot be asked.
bool read_autostart_state(LaunchAtLogin& autostart, bool fallback);
// The reply of the settings commands. The log path is the cached one, else resolved now (which may
// create the log folder and file); null when neither works.
SettingsResponse build_settings_response(shell::App const& app, LaunchAtLogin& autostart, StoredSettings const& settings,
    LogPathCache& log_path = LOG_PATH);

SettingsResponse get_settings(shell::App const& app, SettingsState& state, LaunchAtLogin& autostart,
    LogPathCache& log_path = LOG_PATH);
// Merges and saves the update, then applies launch at login whenever the update names it (so an
// entry removed outside the program comes back when the user asks for it), then stores the merged
// flags. A failed save rejects and changes nothing.
Result<SettingsResponse> update_settings(shell::App const& app, SettingsState& state, LaunchAtLogin& autostart,
    SettingsUpdate const& updates, LogPathCache& log_path = LOG_PATH);
bool get_autostart_status(SettingsState& state, LaunchAtLogin& autostart);

// The start-up steps: load the settings, switch launch at login to match the stored flag, and
// register SettingsState with the loaded flags. UI thread, from the setup hook.
void setup_settings(shell::App const& app, LaunchAtLogin& autostart);

} // namespace quill
