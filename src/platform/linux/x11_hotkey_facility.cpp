// platform/linux/x11_hotkey_facility.cpp
#include "platform/linux/x11_hotkey_facility.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/environment.h"
#include "logging/log.h"

namespace quill::platform {

namespace {

// X reports request errors asynchronously, through one handler for the whole process. While a
// facility waits for the server's answer to its grabs, errors on its own connection are caught
// here; errors on any other connection (the toolkit's) go on to the handler that was installed.
struct ErrorTrap {
    std::mutex mutex;   // One trap at a time in the process.
    // Atomic because the handler serves the whole process and may compare it on a thread that does
    // not hold the mutex. Null while no trap is set.
    std::atomic<Display*> display { nullptr };
    int first_error { 0 };
    XErrorHandler previous { nullptr };
};

// Xlib passes no user pointer to an error handler, so the trap has to be reachable as one shared
// object, made on the first call.
ErrorTrap& error_trap()
{
    static ErrorTrap trap;
    return trap;
}

int trap_error(Display* display, XErrorEvent* error)
{
    auto& trap = error_trap();
    if (display == trap.display.load()) {
        // Several variants of one shortcut may fail in a row; the first code is kept, and 0 means
        // that none has failed yet.
        if (trap.first_error == 0)
            trap.first_error = error->error_code;
        return 0;
    }
    return trap.previous ? trap.previous(display, error) : 0;
}

// "Mod2" for Mod2Mask, "Mod2+Mod3" for both, "none" for 0.
std::string modifier_names(unsigned mask)
{
    std::string names;
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
        // The bit position gives the number: Mod2Mask is bit 4 and Mod1MapIndex is 3, so 4 - 3 + 1
        // names it "Mod2".
        if (mask & (1u << modifier))
            names += fmt::format("{}Mod{}", names.empty() ? "" : "+", modifier - Mod1MapIndex + 1);
    }
    return names.empty() ? "none" : names;
}

std::string x_error_text(Display* display, int code)
{
    char text[256] = {};
    XGetErrorText(display, code, text, sizeof text);
    return text;
}

} // namespace

// Returns a facility on every path. Without a display it keeps the reason in m_no_display, and the
// other methods test m_display before they use the connection.
std::shared_ptr<X11HotkeyFacility> X11HotkeyFacility::create(std::optional<std::string> display_name)
{
    std::shared_ptr<X11HotkeyFacility> facility(new X11HotkeyFacility());
    // Non-blocking, so reading the counter can never hang the waiter. A negative descriptor is
    // tolerated: nudges do nothing then and the wait polls with a timeout.
    facility->m_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (facility->m_wake_fd < 0)
        log::warn(log::HOTKEYS, "Cannot make the hotkey listener's wake-up descriptor: {}; it looks for a stop once a second", std::strerror(errno));
    // A name passed in takes the place of the environment even when it is empty, which is how a
    // caller asks for a facility without a display.
    char const* name = display_name ? display_name->c_str() : env::get(env::DISPLAY);
    if (!name || !*name) {
        facility->m_no_display = "No X11 display to grab keys on: DISPLAY is not set (global hotkeys need X11 or XWayland)";
        return facility;
    }
    facility->m_display = XOpenDisplay(name);
    if (!facility->m_display) {
        facility->m_no_display = fmt::format("Cannot open the X11 display \"{}\" to grab keys on", name);
        return facility;
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(facility->m_display, True, &supported);
    // When the server refuses this, handle_event() has to recognise the release-and-press pairs of
    // a held key itself.
    facility->m_detectable_repeat = supported == True;
    int opcode = 0;
    int event_base = 0;
    int error_base = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(facility->m_display, &opcode, &event_base, &error_base, &major, &minor)) {
        // A keymap change comes as these; without asking, an XKB client is not told at all.
        unsigned const changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbNamesNotifyMask;
        // The same bits serve as the selection and its values, which turns these notifications on
        // and leaves other XKB events as they were.
        XkbSelectEvents(facility->m_display, XkbUseCoreKbd, changes, changes);
        facility->m_xkb_event_type = event_base;
    }
    int xi_event = 0;
    int xi_error = 0;
    int xi_major = 2;
    int xi_minor = 0;
    // The version exchange has to come before other XInput2 requests. The opcode is stored only
    // when both steps succeed; otherwise it stays -1 and change_grab() makes core grabs alone.
    if (XQueryExtension(facility->m_display, "XInputExtension", &opcode, &xi_event, &xi_error)
        && XIQueryVersion(facility->m_display, &xi_major, &xi_minor) == Success)
        facility->m_xi_opcode = opcode;
    // Read after the change notifications were selected: a keymap change that falls in between is
    // then announced and followed later instead of being missed.
    facility->m_keymap = X11Keymap::read(facility->m_display);
    return facility;
}

// Takes no lock, so no other thread may still be inside a call, a wait included. The grabs are
// released while the connection is still open, since each release is a round trip on it.
X11HotkeyFacility::~X11HotkeyFacility()
{
    if (m_wake_fd >= 0)
        close(m_wake_fd);
    if (!m_display)
        return;
    for (auto& entry : m_grabs)
        ungrab_keys(entry);
    XCloseDisplay(m_display);
}

// Control and Shift have fixed bits in X, but Alt and Super sit on whichever Mod bit the keymap
// gives them. With Alt on Mod1, CTRL+ALT becomes 4 | 8 = 12. The result holds only for the current
// m_keymap.
unsigned X11HotkeyFacility::mask_for(Shortcut const& shortcut) const
{
    unsigned mask = 0;
    if (shortcut.modifiers & MODIFIER_CTRL)
        mask |= ControlMask;
    if (shortcut.modifiers & MODIFIER_SHIFT)
        mask |= ShiftMask;
    if (shortcut.modifiers & MODIFIER_ALT)
        mask |= m_keymap.masks().alt;
    if (shortcut.modifiers & MODIFIER_SUPER)
        mask |= m_keymap.masks().super;
    return mask;
}

// A grab matches the modifier state exactly, lock bits included, so each lock state needs its own.
// With NumLock on Mod2 the variants are 0, 2, 16 and 18; a keymap without NumLock needs only 0 and
// 2. The order is fixed because grabbed_as_keymap_says() compares the lists directly.
std::vector<unsigned> X11HotkeyFacility::lock_variants() const
{
    std::vector<unsigned> variants { 0, LockMask };
    if (unsigned const numlock = m_keymap.masks().numlock) {
        variants.push_back(numlock);
        variants.push_back(numlock | LockMask);
    }
    return variants;
}

// Core grab requests have no reply, so a refusal shows up only as an asynchronous error. The
// method installs the trap, sends the requests for each variant, syncs and then reads what was
// caught. Callers hold m_mutex where other threads may be active; the trap's mutex is taken after
// it.
int X11HotkeyFacility::change_grab(unsigned keycode, unsigned mask, std::vector<unsigned> const& locks, bool grab)
{
    auto& trap = error_trap();
    std::scoped_lock lock(trap.mutex);
    XSync(m_display, False);   // Earlier requests answer to whoever handled errors before.
    trap.first_error = 0;
    // Set before the handler is installed, so that trap_error() recognises this connection from
    // its first call.
    trap.display = m_display;
    trap.previous = XSetErrorHandler(trap_error);
    Window const root = DefaultRootWindow(m_display);
    for (unsigned variant : locks) {
        // Asynchronous modes keep keyboard and pointer events flowing while the shortcut is held;
        // a synchronous grab would freeze them until the client allowed them again.
        if (grab)
            XGrabKey(m_display, static_cast<int>(keycode), mask | variant, root, False, GrabModeAsync, GrabModeAsync);
        else
            XUngrabKey(m_display, static_cast<int>(keycode), mask | variant, root);
    }
    if (m_xi_opcode >= 0) {
        std::vector<XIGrabModifiers> modifiers;
        // The server writes its verdict for each modifier set into status, so the list has to be a
        // modifiable array that outlives the call.
        for (unsigned variant : locks)
            modifiers.push_back(XIGrabModifiers { .modifiers = int(mask | variant), .status = 0 });
        if (grab) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_KeyPress);
            XISetMask(bits, XI_KeyRelease);
            XIEventMask events { .deviceid = XIAllMasterDevices, .mask_len = sizeof bits, .mask = bits };
            // The answer lists the modifier sets another client's grab kept from us.
            int const refused = XIGrabKeycode(m_display, XIAllMasterDevices, int(keycode), root, XIGrabModeAsync,
                XIGrabModeAsync, False, &events, int(modifiers.size()), modifiers.data());
            // XInput2 reports a conflict in its reply and not as an X error, so it is turned into
            // BadAccess here for callers to handle both kinds alike. An error already caught from
            // the core grabs takes precedence.
            if (refused > 0 && trap.first_error == 0)
                trap.first_error = BadAccess;
        } else {
            XIUngrabKeycode(m_display, XIAllMasterDevices, int(keycode), root, int(modifiers.size()), modifiers.data());
        }
    }
    // Waits until the server has processed every request above. Without it, errors could arrive
    // after the trap is gone and reach the previous handler, and Xlib's default one ends the
    // process.
    XSync(m_display, False);
    XSetErrorHandler(trap.previous);
    trap.display = nullptr;
    // The value is copied out before the lock is released, so the next user of the trap cannot
    // overwrite it.
    return trap.first_error;
}

// An entry with keycode 0 never counts as grabbed, so one that was refused or had no key is tried
// again at the next keymap change.
bool X11HotkeyFacility::grabbed_as_keymap_says(Grab const& entry) const
{
    return entry.keycode != 0 && entry.keycode == m_keymap.keycode_for(entry.shortcut.key)
        && entry.mask == mask_for(entry.shortcut) && entry.locks == lock_variants();
}

int X11HotkeyFacility::grab_keys(Grab& entry)
{
    // Key, mask and locks are stored in the entry because releasing a grab must name exactly what
    // was grabbed, even after the keymap has moved on.
    entry.keycode = m_keymap.keycode_for(entry.shortcut.key);
    entry.mask = mask_for(entry.shortcut);
    entry.locks = lock_variants();
    entry.down = false;
    // A missing key also returns 0, so callers tell it from success by looking at entry.keycode.
    if (entry.keycode == 0)
        return 0;
    int const error = change_grab(entry.keycode, entry.mask, entry.locks, true);
    if (error) {
        // Ungrabbing only ever releases this connection's own grabs, so the variants that did
        // succeed are given back and another client's grab stays untouched.
        ungrab_keys(entry);
    }
    return error;
}

// Uses the values stored at grab time and not the current keymap. Setting the keycode to 0 makes a
// second call do nothing and keeps handle_key() from matching the entry.
void X11HotkeyFacility::ungrab_keys(Grab& entry)
{
    if (entry.keycode != 0)
        change_grab(entry.keycode, entry.mask, entry.locks, false);
    entry.keycode = 0;
    entry.down = false;
}

Result<void> X11HotkeyFacility::register_shortcut(Shortcut const& shortcut)
{
    NudgeOnReturn const nudge { *this };
    std::scoped_lock lock(m_mutex);
    if (!m_display)
        return fail(m_no_display);
    pump_events();   // A keymap change not yet followed decides where the key is.
    auto const described = describe_shortcut(shortcut);
    // Checked in our own list because the server accepts a repeated grab by the same client
    // without an error.
    if (std::ranges::any_of(m_grabs, [&](Grab const& grab) { return grab.shortcut == shortcut; }))
        return fail(fmt::format("HotKey already registered: {}", described), ErrorKind::ShortcutTaken);
    Grab added { .shortcut = shortcut };
    if (int const error = grab_keys(added)) {
        if (error == BadAccess)
            return fail(fmt::format("HotKey already registered: {}", described), ErrorKind::ShortcutTaken);
        return fail(fmt::format("X11 refused the key grab for {}: {}", described, x_error_text(m_display, error)));
    }
    // No error and no keycode means the keymap lacks the key. The entry is not stored, so a later
    // keymap change will not bring this shortcut to life.
    if (added.keycode == 0)
        return fail(fmt::format("Unable to register hotkey: {}", described), ErrorKind::ShortcutKeyMissing);
    m_grabs.push_back(std::move(added));
    return {};
}

Result<void> X11HotkeyFacility::unregister_shortcut(Shortcut const& shortcut)
{
    NudgeOnReturn const nudge { *this };
    std::scoped_lock lock(m_mutex);
    auto const found = std::ranges::find_if(m_grabs, [&](Grab const& grab) { return grab.shortcut == shortcut; });
    if (!m_display || found == m_grabs.end())
        return fail(fmt::format("Failed to unregister hotkey: {} is not registered", describe_shortcut(shortcut)));
    // An entry that lost its key in a keymap change holds nothing on the server and is simply
    // erased. If the release fails, the entry stays registered.
    if (found->keycode != 0) {
        if (int const error = change_grab(found->keycode, found->mask, found->locks, false))
            return fail(fmt::format("Failed to unregister hotkey: {}: {}", describe_shortcut(shortcut), x_error_text(m_display, error)));
    }
    // Events already queued for this shortcut are left in m_events and can still be delivered.
    m_grabs.erase(found);
    return {};
}

void X11HotkeyFacility::follow_keymap_change()
{
    // Cleared before the work starts: a further change that arrives during the round trips below
    // is handled by a later pass and sets the flag again.
    m_keymap_changed = false;
    m_keymap = X11Keymap::read(m_display);
    for (auto& registered : m_grabs) {
        if (grabbed_as_keymap_says(registered))
            continue;   // Kept as it is, held keys included.
        // Has to precede grab_keys(), which overwrites the old keycode, mask and locks needed for
        // the release.
        ungrab_keys(registered);
        auto const described = describe_shortcut(registered.shortcut);
        // An entry that fails here stays in m_grabs with keycode 0, which is what lets a later
        // keymap change revive it.
        if (int const error = grab_keys(registered)) {
            log::warn(log::HOTKEYS, "Hotkey {} stopped working after a keymap change: {}", described,
                error == BadAccess ? std::string("another program holds it") : x_error_text(m_display, error));
        } else if (registered.keycode == 0) {
            log::warn(log::HOTKEYS, "Hotkey {} stopped working after a keymap change: the new keymap has no such key", described);
        }
    }
    auto const& masks = m_keymap.masks();
    log::info(log::HOTKEYS, "Keymap changed: hotkeys grabbed again (NumLock on {}, Alt on {}, Super on {})",
        modifier_names(masks.numlock), modifier_names(masks.alt), modifier_names(masks.super));
}

// Never blocks. One pump may queue several events while only one is returned, so the waiter is
// nudged to look for the rest.
std::optional<HotkeyEvent> X11HotkeyFacility::try_next_event()
{
    NudgeOnReturn const nudge { *this };
    std::scoped_lock lock(m_mutex);
    return take_event();
}

// Returns an event, or none once a wake was requested. Queued events go first: a wake that comes
// with them stays pending until a call finds the queue empty.
std::optional<HotkeyEvent> X11HotkeyFacility::wait_next_event()
{
    for (;;) {
        int x_descriptor = -1;
        {
            // Held only for this block, so that other threads can register and unregister while
            // the waiter sleeps.
            std::scoped_lock lock(m_mutex);
            if (auto event = take_event())
                return event;
            if (m_display)
                x_descriptor = ConnectionNumber(m_display);
        }
        // Reads and clears the flag in one step, so each request ends at most one wait, and one
        // made before the wait began still counts.
        if (m_wake_requested.exchange(false))
            return std::nullopt;
        // Whatever reads the connection from here on, or asks for a wake, signals the eventfd.
        sleep_until_activity(x_descriptor);
    }
}

void X11HotkeyFacility::wake()
{
    // Set before the nudge: in the other order the waiter could use up the signal, find the flag
    // still false and go back to sleep.
    m_wake_requested = true;
    nudge_waiter();
}

void X11HotkeyFacility::nudge_waiter()
{
    if (m_wake_fd < 0)
        return;
    // An eventfd takes exactly eight bytes and adds them to its counter. The count persists, so a
    // nudge between the waiter's last look and its poll() makes that poll() return at once.
    std::uint64_t const one = 1;
    (void)!write(m_wake_fd, &one, sizeof one);   // Only fails when the counter is already far from 0.
}

void X11HotkeyFacility::sleep_until_activity(int x_descriptor)
{
    // poll() skips entries with a negative descriptor, which covers a missing eventfd, a missing
    // display and a connection that hung up.
    pollfd watched[2] = {
        { .fd = m_wake_fd, .events = POLLIN, .revents = 0 },
        { .fd = m_connection_hung_up ? -1 : x_descriptor, .events = POLLIN, .revents = 0 },
    };
    // Without an eventfd a wake is only seen by looking for it now and then.
    int const timeout_ms = m_wake_fd < 0 ? 1000 : -1;
    if (poll(watched, 2, timeout_ms) <= 0)
        return;   // Interrupted or timed out: the caller looks again.
    // Reading resets the counter to 0, so several nudges collapse into one wake-up and the next
    // poll() can sleep again.
    if (watched[0].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!read(m_wake_fd, &count, sizeof count);
    }
    // A connection that hung up stays readable forever; Xlib ends the process on it at the next
    // read in any case, and the eventfd alone is watched until then.
    if (watched[1].revents & (POLLHUP | POLLERR | POLLNVAL))
        m_connection_hung_up = true;
}

// Pumps even when events are already queued; new ones go to the back, so the order of arrival is
// kept.
std::optional<HotkeyEvent> X11HotkeyFacility::take_event()
{
    pump_events();
    if (m_events.empty())
        return std::nullopt;
    auto event = m_events.front();
    m_events.pop_front();
    return event;
}

void X11HotkeyFacility::pump_events()
{
    if (!m_display)
        return;
    for (;;) {
        // XPending also flushes our requests and reads what the socket holds, so XNextEvent has an
        // event ready and does not block under the lock.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            handle_event(event);
        }
        if (!m_keymap_changed)
            return;
        // Its grabs wait for the server, whose answers may bring more events.
        follow_keymap_change();
    }
}

void X11HotkeyFacility::handle_event(XEvent& event)
{
    if (event.type == MappingNotify) {
        // Brings Xlib's own cached mapping up to date. Our keymap is only marked here, so a burst
        // of notifications costs a single reread.
        XRefreshKeyboardMapping(&event.xmapping);
        m_keymap_changed = true;
        return;
    }
    if (event.type == m_xkb_event_type) {
        m_keymap_changed = true;   // One of the keymap changes selected in create().
        return;
    }
    // XGetEventData comes last in the condition, so the event data is fetched only for XInput2
    // events and is matched by the one XFreeEventData below.
    if (event.type == GenericEvent && event.xcookie.extension == m_xi_opcode && XGetEventData(m_display, &event.xcookie)) {
        auto const* key = static_cast<XIDeviceEvent const*>(event.xcookie.data);
        bool const press = event.xcookie.evtype == XI_KeyPress;
        bool const key_event = press || event.xcookie.evtype == XI_KeyRelease;
        bool const repeat = press && (key->flags & XIKeyRepeat);
        unsigned const keycode = unsigned(key->detail);
        // The effective state includes locked modifiers such as CapsLock; handle_key() masks them
        // out. Everything needed is copied first, because key points into data that is freed next.
        unsigned const state = unsigned(key->mods.effective);
        XFreeEventData(m_display, &event.xcookie);
        if (key_event && !repeat) {
            if (m_keymap_changed)
                follow_keymap_change();
            handle_key(press, keycode, state);
        }
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease)
        return;
    if (m_keymap_changed)
        follow_keymap_change();   // A key event after the change is matched on the new keymap.
    auto const& key = event.xkey;
    // The queue check comes first because XPeekEvent would block on an empty one. It sees only
    // what has already arrived.
    if (event.type == KeyRelease && !m_detectable_repeat && XEventsQueued(m_display, QueuedAfterReading) > 0) {
        // Without detectable auto-repeat a held key sends release-and-press pairs with one time.
        XEvent next;
        XPeekEvent(m_display, &next);
        // A release and a press of keycode 45, both at time 5000, are one repeat: the press is
        // consumed too, so the shortcut stays down and no event is queued.
        if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
            XNextEvent(m_display, &next);
            return;
        }
    }
    handle_key(event.type == KeyPress, key.keycode, key.state);
}

// Core and XInput2 events both end here. The down flag lets one press through until its release,
// whichever way or how often it is reported.
void X11HotkeyFacility::handle_key(bool press, unsigned keycode, unsigned state)
{
    // Lock keys and unrelated bits are stripped before comparing. With Alt on Mod1 and Super on
    // Mod4 this is 77, so Control with NumLock on Mod2, state 20, leaves 4 and matches CTRL+Space.
    unsigned const relevant = ControlMask | ShiftMask | m_keymap.masks().alt | m_keymap.masks().super;
    // The loop goes on after a match because several shortcuts may share a key with different
    // modifiers, and a release must reach each one that is down.
    for (auto& grab : m_grabs) {
        if (grab.keycode != keycode)
            continue;
        if (press && (state & relevant) == grab.mask && !grab.down) {
            grab.down = true;
            m_events.push_back(HotkeyEvent { grab.shortcut.id(), HotkeyEvent::State::Pressed });
        } else if (!press && grab.down) {
            // Matched by key alone: the modifiers are often let go first.
            grab.down = false;
            m_events.push_back(HotkeyEvent { grab.shortcut.id(), HotkeyEvent::State::Released });
        }
    }
}

} // namespace quill::platform
