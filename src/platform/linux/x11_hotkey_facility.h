// platform/linux/x11_hotkey_facility.h: system-wide shortcuts as key grabs on the X11 root window.
//
// The facility has an X connection of its own (not the toolkit's), used under one lock from
// whichever thread calls. A shortcut's key is its physical key (x11_keymap.h), whatever layout is
// active. A shortcut is grabbed four times, once for each state of CapsLock and NumLock, so that it
// works whatever the lock keys say. When the server reports a keymap change (a layout switch, a
// session applying its keyboard settings), the keymap is read again and every shortcut whose key or
// modifier bits moved is grabbed anew, before any later key event is matched. Another client's grab
// of the same keys comes back as BadAccess, which is caught synchronously and reported as "HotKey
// already registered" (after a keymap change it is logged, and the shortcut is grabbed again at the
// next change). Input methods (ibus) grab their switch keys with XInput2 passive grabs, which the
// server never reports as conflicting with a core grab, and whichever grabbed last would silently
// get every press; so each shortcut is also grabbed through XInput2 on the master keyboards, whose
// answer names another client's grab per modifier set: that too is "HotKey already registered",
// and once ours is in place an input method that starts later cannot take the keys. The presses
// then come as XInput2 key events, read like the core ones. Held keys give one press and one release: the server is asked for detectable
// auto-repeat, and repeated presses of a key that is still down are dropped (with the older
// release-and-press pairs recognised too). Presses sent through XTest count like real ones.
//
// A waiting thread sleeps in poll() on the connection's descriptor and an eventfd, so the keymap
// notifications are read (and followed) as soon as they come, as key events are. Whatever reads
// from the connection besides the waiter (the round trips of registering and unregistering, which
// may bring key events in with their answers) signals the eventfd, so that the waiter takes those
// events from the queues instead of sleeping on a descriptor that has nothing more to say.
//
// Without an X display (a Wayland session without XWayland) the facility is still made, and every
// registration is refused with the reason.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hotkey_facility.h"
#include "platform/linux/x11_keymap.h"

typedef struct _XDisplay Display;
union _XEvent;

namespace quill::platform {

class X11HotkeyFacility final : public HotkeyFacility {
public:
    // Connects to display_name, or to $DISPLAY when none. Any thread.
    static std::shared_ptr<X11HotkeyFacility> create(std::optional<std::string> display_name = std::nullopt);
    ~X11HotkeyFacility() override;
    X11HotkeyFacility(X11HotkeyFacility const&) = delete;
    X11HotkeyFacility& operator=(X11HotkeyFacility const&) = delete;

    Result<void> register_shortcut(Shortcut const& shortcut) override;
    Result<void> unregister_shortcut(Shortcut const& shortcut) override;
    std::optional<HotkeyEvent> try_next_event() override;
    std::optional<HotkeyEvent> wait_next_event() override;
    void wake() override;

private:
    struct Grab {
        Shortcut shortcut;
        unsigned keycode { 0 };        // 0 while the keymap has no such key or the grab was refused.
        unsigned mask { 0 };           // The modifier state the grab asks for, lock keys aside.
        std::vector<unsigned> locks;   // The lock-key states grabbed beside mask.
        bool down { false };           // Pressed and not yet released.
    };

    X11HotkeyFacility() = default;
    unsigned mask_for(Shortcut const& shortcut) const;
    std::vector<unsigned> lock_variants() const;
    // Whether the entry's grabs are those the current keymap asks for.
    bool grabbed_as_keymap_says(Grab const& entry) const;
    // Grabs the entry's key on the current keymap (nothing when it has no such key); the first X
    // error, or 0. On an error nothing stays grabbed.
    int grab_keys(Grab& entry);
    void ungrab_keys(Grab& entry);
    // Grabs or ungrabs every lock variant (core and XInput2) and waits for the server; the first X
    // error, or 0. A variant another client holds through XInput2 is BadAccess.
    int change_grab(unsigned keycode, unsigned mask, std::vector<unsigned> const& locks, bool grab);
    // Reads the keymap again and grabs every shortcut anew on it.
    void follow_keymap_change();
    // Handles every event the connection has, and follows a keymap change they report, until
    // neither is left.
    void pump_events();
    void handle_event(_XEvent& event);
    // A key event, core or XInput2, with the modifier state it came with.
    void handle_key(bool press, unsigned keycode, unsigned state);
    // The oldest event, after pumping; none when there is none. Under m_mutex.
    std::optional<HotkeyEvent> take_event();
    // Sleeps until the connection has something to read or the eventfd is signalled.
    void sleep_until_activity(int x_descriptor);
    // Makes a waiting thread look at the queues again.
    void nudge_waiter();
    // Declared before the lock is taken, nudges once it is given back: every call but the wait
    // that reads the connection (round trips, pumping) may leave events the waiter has not seen.
    struct NudgeOnReturn {
        X11HotkeyFacility& facility;
        ~NudgeOnReturn() { facility.nudge_waiter(); }
    };

    // -- Set in create(), then only read; closed by the destructor.
    int m_wake_fd { -1 };
    // -- Atomic.
    std::atomic<bool> m_wake_requested { false };
    // -- Only touched by the waiting thread.
    bool m_connection_hung_up { false };

    std::mutex m_mutex;
    // -- Guarded by m_mutex.
    Display* m_display { nullptr };
    std::string m_no_display;         // Why there is no display.
    int m_xkb_event_type { -1 };      // The keyboard extension's event code.
    X11Keymap m_keymap;
    bool m_keymap_changed { false };  // Reported by the server and not yet followed.
    bool m_detectable_repeat { false };
    int m_xi_opcode { -1 };           // The XInput2 extension's major opcode; -1 without it.
    std::vector<Grab> m_grabs;
    std::deque<HotkeyEvent> m_events;
};

} // namespace quill::platform
