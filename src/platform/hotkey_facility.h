// platform/hotkey_facility.h: system-wide shortcuts, registered with the desktop and reported as
// press and release events.
//
// platform/linux/x11_hotkey_facility grabs the keys on the X11 root window,
// platform/linux/portal_hotkey_facility binds them through the desktop portal's GlobalShortcuts;
// platform/fake/ has a recording stand-in. The facility keeps one queue of events for the whole process; the hotkey
// listener waits for them and takes them one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/shortcut.h"

namespace quill::platform {

struct HotkeyEvent {
    // Changed: the desktop changed something about the registered shortcuts (their keys, or it
    // dropped them, or came back after dropping them); the id is 0. The listener then asks the
    // facility again (desktop_trigger, lost, restore) and tells the page.
    enum class State { Pressed, Released, Changed };
    std::uint32_t id { 0 };   // Shortcut::id() of the shortcut.
    State state { State::Pressed };
};

class HotkeyFacility {
public:
    virtual ~HotkeyFacility() = default;

    // Registers a shortcut for the whole desktop. Holding its keys down gives one press and one
    // release, however long they are held. Refusals, by kind:
    //   ShortcutTaken       "HotKey already registered: {}"  another program holds it (describe_shortcut
    //                                                        in place of {})
    //   ShortcutKeyMissing  "Unable to register hotkey: {}"  this desktop has no key for it
    //   Other               the desktop's own reason (no display, ...)
    // Any thread; returns once the desktop has answered.
    virtual Result<void> register_shortcut(Shortcut const& shortcut) = 0;

    // Gives a registered shortcut back; the refusal begins "Failed to unregister hotkey: ". Any thread.
    virtual Result<void> unregister_shortcut(Shortcut const& shortcut) = 0;

    // The oldest event not yet taken, or none when there is none (or the desktop connection is gone).
    // Never waits. Any thread.
    virtual std::optional<HotkeyEvent> try_next_event() = 0;

    // The oldest event not yet taken, waiting for one as long as none comes (without a desktop
    // connection, until woken); none once after wake(). One thread at a time.
    virtual std::optional<HotkeyEvent> wait_next_event() = 0;

    // Ends the wait_next_event in progress, or the next one when none is: a wake that comes just
    // before the wait begins is not lost. Any thread.
    virtual void wake() = 0;

    // The text the desktop shows for a registered shortcut, where the desktop chose or worded the
    // keys itself (a portal reports the trigger it bound); none where the program's own display
    // text of the shortcut applies. Any thread.
    virtual std::optional<std::string> desktop_trigger(Shortcut const&) { return std::nullopt; }

    // Why a registered shortcut no longer gives presses, when the desktop dropped it after
    // registering it (its shortcut service went away, or it ended the binding); none while it
    // works. Any thread.
    virtual std::optional<std::string> lost(Shortcut const&) { return std::nullopt; }

    // Registers a lost shortcut again where the desktop can take it again (its shortcut service
    // came back); does nothing for one that works, or one the desktop itself ended. Any thread
    // but the facility's own; waits for the desktop's answer like register_shortcut.
    virtual Result<void> restore(Shortcut const&) { return {}; }
};

} // namespace quill::platform
