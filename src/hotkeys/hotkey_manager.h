// hotkeys/hotkey_manager.h: the one system-wide shortcut the program registers, and its changes.
//
// At start the manager takes the stored combo (or the default), registers it, falls back to
// "CTRL+SHIFT+Space" when the desktop refuses it, and records the choice in "hotkey.json" (a stored
// combo refused only because this keyboard has no such key stays in the file). A change
// registers the new shortcut and writes it; when a step fails, everything goes back to the previous
// shortcut. Invariant while nobody holds the lock: `hotkey` is registered with the facility and
// `combo` is the text it was parsed from; the file holds `combo` unless a write failed or the
// start kept a stored combo the keyboard had no key for.
//
// On a desktop that offers no way to register a global shortcut the manager has no facility: it
// registers nothing, its status says so, and a change is refused with that text. A desktop that
// refuses both the choice and the fallback for a reason of its own (its dialog was refused or
// cancelled, its portal failed) is treated alike: the manager starts `refused`, with nothing
// registered and a status that says so, and a later change that the desktop accepts ends that.
// Only a shortcut held by another program, or one this keyboard has no key for, stops the start.
//
// Tab, Shift+Tab and shortcuts whose only modifier is Shift are never registered
// (platform::global_shortcut_problem): a change to one is refused, and a stored one falls back as
// a stored shortcut the keyboard has no key for does.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "hotkeys/hotkey_status.h"
#include "platform/hotkey_facility.h"

namespace quill::hotkeys {

inline constexpr std::string_view DEFAULT_HOTKEY = "CTRL+Space";
inline constexpr std::string_view FALLBACK_HOTKEY = "CTRL+SHIFT+Space";
inline constexpr std::string_view NO_GLOBAL_SHORTCUTS_TEXT
    = "This desktop offers no global shortcuts (no X11 display and no GlobalShortcuts portal), so there is no hotkey: "
      "use the record button";

struct HotkeyManager {
    std::filesystem::path config_path;                     // "hotkey.json".
    std::string combo;                                     // The registered combo, as it was given.
    platform::Shortcut hotkey;                             // Parsed from combo.
    std::shared_ptr<platform::HotkeyFacility> manager;     // The desktop's registrar; none without one.
    std::optional<std::string> refused;                    // Why nothing is registered, when the desktop refused it.
};

// The registered state "HotkeyState": the manager behind its lock, and the capture flag that the
// front end raises while it records a new shortcut (the listener then drops presses).
struct HotkeyState {
    struct Locked {
        std::mutex mutex;
        HotkeyManager manager;
    };
    std::shared_ptr<Locked> manager;
    std::shared_ptr<std::atomic<bool>> capture_active;
};

// The facility's registration, worded "Failed to register hotkey: {}".
Result<void> register_hotkey(platform::HotkeyFacility& facility, platform::Shortcut const& shortcut);
// The facility's unregistration, worded "Failed to unregister hotkey: {}".
Result<void> unregister_hotkey(platform::HotkeyFacility& facility, platform::Shortcut const& shortcut);

// Chooses, registers and records the start-up shortcut. Fails when neither the choice nor the
// fallback can be registered; nothing is then registered or written. Called once, by the setup hook.
Result<HotkeyManager> create_hotkey_manager(std::string_view default_combo,
    std::shared_ptr<platform::HotkeyFacility> facility, std::filesystem::path config_path);

// The status the front end sees: the display text of combo, or the desktop's own words for the
// registered keys where it reports them; ok false without a registrar, when the desktop refused
// the shortcut, or when it lost it since. The caller holds the lock.
HotkeyStatus hotkey_status_of(HotkeyManager const& manager);

// Changes the shortcut to combo (taken exactly as given). On failure the manager's fields are the
// previous ones and the previous shortcut was registered and written again. The caller holds the lock.
Result<HotkeyStatus> set_hotkey_combo(HotkeyManager& manager, std::string const& combo);

// After the facility reported a change of the desktop's: binds a shortcut the desktop lost again
// where it can be (facility restore), and returns the status now. The caller holds the lock.
HotkeyStatus follow_desktop_change(HotkeyManager& manager);

} // namespace quill::hotkeys
