// platform/fake/fake_hotkey_facility.h: a recording stand-in for the desktop's shortcut registrar.
//
// Calls are recorded as "register CTRL+Space" and "unregister CTRL+Space" (the shortcut's modifiers
// and key), in order, refused ones included. A test marks shortcuts as held by another program or
// as having no key, makes unregistering fail, and feeds the events the listener takes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/hotkey_event_queue.h"
#include "platform/hotkey_facility.h"

namespace quill::platform {

class FakeHotkeyFacility final : public HotkeyFacility {
public:
    Result<void> register_shortcut(Shortcut const& shortcut) override;
    Result<void> unregister_shortcut(Shortcut const& shortcut) override;
    std::optional<HotkeyEvent> try_next_event() override;
    std::optional<HotkeyEvent> wait_next_event() override;
    void wake() override;
    std::optional<std::string> desktop_trigger(Shortcut const& shortcut) override;

    // From now on registering this shortcut is refused as "HotKey already registered".
    void hold_elsewhere(Shortcut const& shortcut);
    // From now on registering this shortcut is refused as "Unable to register hotkey", as by a
    // keyboard without its key.
    void lack_key_of(Shortcut const& shortcut);
    // From now on registering this shortcut is refused with this text, as by a desktop that says no
    // for a reason of its own (its dialog cancelled).
    void refuse_with(Shortcut const& shortcut, std::string reason);
    // From now on every unregistration is refused with this text (after "Failed to unregister hotkey: ").
    void fail_unregister_with(std::string reason);
    // From now on the desktop words this shortcut as text while it is registered.
    void report_trigger(Shortcut const& shortcut, std::string text);
    // Queues an event for try_next_event or wait_next_event.
    void push_event(HotkeyEvent event);

    std::vector<std::string> calls() const;
    // The shortcuts registered now, as "CTRL+Space".
    std::vector<std::string> registered() const;
    std::size_t queued_events() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Shortcut> m_registered;
    std::vector<Shortcut> m_held_elsewhere;
    std::vector<Shortcut> m_keys_missing;
    std::vector<std::pair<Shortcut, std::string>> m_refused;
    std::string m_unregister_failure;
    std::vector<std::pair<Shortcut, std::string>> m_reported;
    std::vector<std::string> m_calls;
    HotkeyEventQueue m_events;   // Its own lock.
};

// A shortcut's modifiers and key as the fake records them: "CTRL+SHIFT+KeyK".
std::string fake_shortcut_name(Shortcut const& shortcut);

} // namespace quill::platform
