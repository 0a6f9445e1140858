// hotkeys/hotkey_manager.cpp
#include "hotkeys/hotkey_manager.h"

#include <optional>

#include <fmt/format.h>

#include "hotkeys/hotkey_file.h"
#include "logging/log.h"

namespace quill::hotkeys {

using platform::Shortcut;

namespace {

// The facility's refusal of a shortcut whose key this keyboard does not have (hotkey_facility.h).
bool keyboard_lacks_key(Error const& registration_error) { return registration_error.kind() == ErrorKind::ShortcutKeyMissing; }

// The facility's refusal of a shortcut another program holds.
bool held_elsewhere(Error const& registration_error) { return registration_error.kind() == ErrorKind::ShortcutTaken; }

// A shortcut that may be the global hotkey is registered; any other is refused with our reason.
Result<void> register_global(platform::HotkeyFacility& facility, Shortcut const& shortcut)
{
    if (auto problem = platform::global_shortcut_problem(shortcut))
        return fail(fmt::format("Invalid hotkey: {}", *problem), ErrorKind::ShortcutInvalid);
    return register_hotkey(facility, shortcut);
}

} // namespace

Result<void> register_hotkey(platform::HotkeyFacility& facility, Shortcut const& shortcut)
{
    if (auto registered = facility.register_shortcut(shortcut); !registered)
        return fail(fmt::format("Failed to register hotkey: {}", registered.error()), registered.error().kind());
    return {};
}

Result<void> unregister_hotkey(platform::HotkeyFacility& facility, Shortcut const& shortcut)
{
    if (auto unregistered = facility.unregister_shortcut(shortcut); !unregistered)
        return fail(fmt::format("Failed to unregister hotkey: {}", unregistered.error()));
    return {};
}

Result<HotkeyManager> create_hotkey_manager(std::string_view default_combo,
    std::shared_ptr<platform::HotkeyFacility> facility, std::filesystem::path config_path)
{
    // The choice: a stored combo that parses, else the default (which is then written).
    std::string combo;
    Shortcut hotkey;
    bool write_choice = false;
    auto const stored = load_hotkey_config(config_path);
    std::optional<Result<Shortcut>> parsed_stored;
    if (stored)
        parsed_stored = platform::parse_shortcut(*stored);
    if (parsed_stored && *parsed_stored) {
        combo = *stored;
        hotkey = **parsed_stored;
    } else {
        // A stored combo that does not parse is replaced without a word.
        auto parsed_default = platform::parse_shortcut(default_combo);
        if (!parsed_default && parsed_stored)
            return fail(fmt::format("{}; Invalid default hotkey: {}", parsed_stored->error(), parsed_default.error()));
        if (!parsed_default)
            return fail(fmt::format("Invalid default hotkey: {}", parsed_default.error()));
        combo = std::string(default_combo);
        hotkey = *parsed_default;
        write_choice = true;
    }

    if (auto registered = register_global(*facility, hotkey); !registered) {
        log::warn(log::HOTKEYS, "Failed to register hotkey {}: {}. Trying fallback {}...", combo, registered.error(), FALLBACK_HOTKEY);
        auto fallback = platform::parse_shortcut(FALLBACK_HOTKEY);
        if (!fallback)
            return fail(fmt::format("Invalid fallback hotkey: {}", fallback.error()));
        if (auto fallback_registered = register_hotkey(*facility, *fallback); !fallback_registered) {
            if (held_elsewhere(fallback_registered.error()) || keyboard_lacks_key(fallback_registered.error()))
                return fail(fmt::format("Failed to register fallback hotkey: {}", fallback_registered.error()));
            // The desktop itself said no (its dialog, its portal): a desktop without a global hotkey.
            log::warn(log::HOTKEYS, "Starting without a global hotkey: {}", fallback_registered.error());
            auto refused = fmt::format("The desktop refused the global shortcut, so there is no hotkey: use the record "
                                       "button, or choose a shortcut again in Settings ({})", fallback_registered.error());
            return HotkeyManager { std::move(config_path), std::move(combo), hotkey, std::move(facility), std::move(refused) };
        }
        // A stored choice the keyboard of this run has no key for, or one that cannot be a global
        // hotkey, stays stored (for the next start on a keyboard that has the key; for the user to
        // see); every other fallback is recorded (and works even unrecorded).
        bool const keep_stored = keyboard_lacks_key(registered.error()) || registered.error().kind() == ErrorKind::ShortcutInvalid;
        if (write_choice || !keep_stored)
            (void)save_hotkey_config(config_path, FALLBACK_HOTKEY);
        return HotkeyManager { std::move(config_path), std::string(FALLBACK_HOTKEY), *fallback, std::move(facility) };
    }
    if (write_choice) {
        if (auto saved = save_hotkey_config(config_path, combo); !saved)
            log::warn(log::HOTKEYS, "Failed to persist hotkey choice: {}", saved.error());
    }
    return HotkeyManager { std::move(config_path), std::move(combo), hotkey, std::move(facility) };
}

HotkeyStatus hotkey_status_of(HotkeyManager const& manager)
{
    if (!manager.manager)
        return HotkeyStatus { .ok = false, .message = std::string(NO_GLOBAL_SHORTCUTS_TEXT), .accelerator = std::nullopt };
    auto status = hotkey_status_for(manager.combo);
    if (manager.refused)
        return HotkeyStatus { .ok = false, .message = *manager.refused, .accelerator = status.accelerator };
    if (auto lost = manager.manager->lost(manager.hotkey))
        return HotkeyStatus { .ok = false, .message = *lost, .accelerator = status.accelerator };
    if (auto shown = manager.manager->desktop_trigger(manager.hotkey); shown && !shown->empty()) {
        status.accelerator = *shown;
        status.message = fmt::format("{} hotkey ready", *shown);
    }
    return status;
}

Result<HotkeyStatus> set_hotkey_combo(HotkeyManager& manager, std::string const& combo)
{
    auto parsed = platform::parse_shortcut(combo);
    if (!parsed)
        return fail(fmt::format("Invalid hotkey: {}", parsed.error()), ErrorKind::ShortcutInvalid);
    if (auto problem = platform::global_shortcut_problem(*parsed))
        return fail(fmt::format("Invalid hotkey: {}", *problem), ErrorKind::ShortcutInvalid);
    if (!manager.manager)
        return fail(std::string(NO_GLOBAL_SHORTCUTS_TEXT));
    auto const next = *parsed;
    auto const previous = manager.hotkey;
    auto const previous_combo = manager.combo;
    auto& facility = *manager.manager;

    // Nothing registered, since the desktop refused it: only the new shortcut is asked for.
    if (manager.refused) {
        QUILL_TRY(register_hotkey(facility, next));
        if (auto saved = save_hotkey_config(manager.config_path, combo); !saved) {
            (void)unregister_hotkey(facility, next);   // A rollback: the save's error is the one reported.
            return fail(saved.error());
        }
        manager.refused.reset();
        manager.combo = combo;
        manager.hotkey = next;
        return hotkey_status_of(manager);
    }

    // The same keys: only the text changes.
    if (next == previous) {
        QUILL_TRY(save_hotkey_config(manager.config_path, combo));
        manager.combo = combo;
        return hotkey_status_of(manager);
    }

    if (auto unregistered = unregister_hotkey(facility, previous); !unregistered)
        log::warn(log::HOTKEYS, "Failed to unregister previous hotkey: {}", unregistered.error());

    // Rollback steps below report nothing: the caller's error is the one that matters.
    if (auto registered = register_hotkey(facility, next); !registered) {
        (void)register_hotkey(facility, previous);
        (void)save_hotkey_config(manager.config_path, previous_combo);
        return fail(registered.error());
    }
    if (auto saved = save_hotkey_config(manager.config_path, combo); !saved) {
        (void)unregister_hotkey(facility, next);
        (void)register_hotkey(facility, previous);
        (void)save_hotkey_config(manager.config_path, previous_combo);
        return fail(saved.error());
    }
    manager.combo = combo;
    manager.hotkey = next;
    return hotkey_status_of(manager);
}

HotkeyStatus follow_desktop_change(HotkeyManager& manager)
{
    if (manager.manager && !manager.refused) {
        if (auto restored = manager.manager->restore(manager.hotkey); !restored)
            log::warn(log::HOTKEYS, "Failed to bind the hotkey again: {}", restored.error());
    }
    return hotkey_status_of(manager);
}

} // namespace quill::hotkeys
