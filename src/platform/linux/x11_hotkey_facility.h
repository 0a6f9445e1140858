// platform/linux/x11_hotkey_facility.h: system-wide shortcuts as key grabs on the X11 root window.
//
// The facility has an X connection of its own (not the toolkit's), used under one lock from
// whichever thread calls. A shortcut is grabbed four times, once for each state of CapsLock and
// NumLock, so that it works whatever the lock keys say. Another client's grab of the same keys
// comes back as BadAccess, which is caught synchronously and reported as "HotKey already
// registered". Held keys give one press and one release: the server is asked for detectable
// auto-repeat, and repeated presses of a key that is still down are dropped (with the older
// release-and-press pairs recognised too). Presses sent through XTest count like real ones.
//
// Without an X display (a Wayland session without XWayland) the facility is still made, and every
// registration is refused with the reason.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hotkey_facility.h"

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

private:
    struct Grab {
        Shortcut shortcut;
        unsigned keycode { 0 };
        unsigned mask { 0 };     // The modifier state the grab asks for, lock keys aside.
        bool down { false };     // Pressed and not yet released.
    };

    X11HotkeyFacility() = default;
    void read_modifier_masks();
    Result<unsigned> keycode_for(Shortcut const& shortcut) const;
    unsigned mask_for(Shortcut const& shortcut) const;
    std::vector<unsigned> lock_variants() const;
    // Grabs or ungrabs every lock variant and waits for the server; the first X error, or 0.
    int change_grab(unsigned keycode, unsigned mask, bool grab);
    void pump_events();
    void handle_event(_XEvent& event);

    std::mutex m_mutex;
    // -- Guarded by m_mutex.
    Display* m_display { nullptr };
    std::string m_no_display;         // Why there is no display.
    unsigned m_numlock_mask { 0 };
    unsigned m_alt_mask { 0 };
    unsigned m_super_mask { 0 };
    bool m_detectable_repeat { false };
    std::vector<Grab> m_grabs;
    std::deque<HotkeyEvent> m_events;
};

} // namespace quill::platform
