// platform/linux/x11_hotkey_facility.cpp
#include "platform/linux/x11_hotkey_facility.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

namespace quill::platform {

namespace {

// The X keysym of each key; the server's keymap then says which physical key (keycode) it is.
KeySym keysym_for(Key key)
{
    auto const index = static_cast<int>(key);
    if (key >= Key::KeyA && key <= Key::KeyZ)
        return XK_a + (index - static_cast<int>(Key::KeyA));
    if (key >= Key::Digit0 && key <= Key::Digit9)
        return XK_0 + (index - static_cast<int>(Key::Digit0));
    if (key >= Key::F1 && key <= Key::F24)
        return XK_F1 + (index - static_cast<int>(Key::F1));
    if (key >= Key::Numpad0 && key <= Key::Numpad9)
        return XK_KP_0 + (index - static_cast<int>(Key::Numpad0));
    switch (key) {
    case Key::NumpadAdd: return XK_KP_Add;
    case Key::NumpadSubtract: return XK_KP_Subtract;
    case Key::NumpadMultiply: return XK_KP_Multiply;
    case Key::NumpadDivide: return XK_KP_Divide;
    case Key::NumpadDecimal: return XK_KP_Decimal;
    case Key::NumpadComma: return XK_KP_Separator;
    case Key::NumpadEnter: return XK_KP_Enter;
    case Key::NumpadEqual: return XK_KP_Equal;
    case Key::ArrowUp: return XK_Up;
    case Key::ArrowDown: return XK_Down;
    case Key::ArrowLeft: return XK_Left;
    case Key::ArrowRight: return XK_Right;
    case Key::Space: return XK_space;
    case Key::Enter: return XK_Return;
    case Key::Tab: return XK_Tab;
    case Key::Escape: return XK_Escape;
    case Key::Backspace: return XK_BackSpace;
    case Key::Delete: return XK_Delete;
    case Key::Insert: return XK_Insert;
    case Key::Home: return XK_Home;
    case Key::End: return XK_End;
    case Key::PageUp: return XK_Prior;
    case Key::PageDown: return XK_Next;
    case Key::CapsLock: return XK_Caps_Lock;
    case Key::NumLock: return XK_Num_Lock;
    case Key::ScrollLock: return XK_Scroll_Lock;
    case Key::PrintScreen: return XK_Print;
    case Key::Pause: return XK_Pause;
    case Key::Minus: return XK_minus;
    case Key::Equal: return XK_equal;
    case Key::BracketLeft: return XK_bracketleft;
    case Key::BracketRight: return XK_bracketright;
    case Key::Backslash: return XK_backslash;
    case Key::Semicolon: return XK_semicolon;
    case Key::Quote: return XK_apostrophe;
    case Key::Backquote: return XK_grave;
    case Key::Comma: return XK_comma;
    case Key::Period: return XK_period;
    case Key::Slash: return XK_slash;
    case Key::MediaPlayPause: return XF86XK_AudioPlay;
    case Key::MediaStop: return XF86XK_AudioStop;
    case Key::MediaTrackNext: return XF86XK_AudioNext;
    case Key::MediaTrackPrevious: return XF86XK_AudioPrev;
    case Key::AudioVolumeUp: return XF86XK_AudioRaiseVolume;
    case Key::AudioVolumeDown: return XF86XK_AudioLowerVolume;
    case Key::AudioVolumeMute: return XF86XK_AudioMute;
    default: return NoSymbol;   // The ranges above.
    }
}

// X reports request errors asynchronously, through one handler for the whole process. While a
// facility waits for the server's answer to its grabs, errors on its own connection are caught
// here; errors on any other connection (the toolkit's) go on to the handler that was installed.
struct ErrorTrap {
    std::mutex mutex;   // One trap at a time in the process.
    std::atomic<Display*> display { nullptr };
    int first_error { 0 };
    XErrorHandler previous { nullptr };
};

ErrorTrap& error_trap()
{
    static ErrorTrap trap;
    return trap;
}

int trap_error(Display* display, XErrorEvent* error)
{
    auto& trap = error_trap();
    if (display == trap.display.load()) {
        if (trap.first_error == 0)
            trap.first_error = error->error_code;
        return 0;
    }
    return trap.previous ? trap.previous(display, error) : 0;
}

std::string x_error_text(Display* display, int code)
{
    char text[256] = {};
    XGetErrorText(display, code, text, sizeof text);
    return text;
}

} // namespace

std::shared_ptr<X11HotkeyFacility> X11HotkeyFacility::create(std::optional<std::string> display_name)
{
    std::shared_ptr<X11HotkeyFacility> facility(new X11HotkeyFacility());
    char const* name = display_name ? display_name->c_str() : std::getenv("DISPLAY");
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
    facility->m_detectable_repeat = supported == True;
    facility->read_modifier_masks();
    return facility;
}

X11HotkeyFacility::~X11HotkeyFacility()
{
    if (!m_display)
        return;
    for (auto const& grab : m_grabs)
        change_grab(grab.keycode, grab.mask, false);
    XCloseDisplay(m_display);
}

// Alt, Super and NumLock sit on whichever of Mod1..Mod5 the keymap puts them; Mod1 and Mod4 are
// the usual places when the keymap does not say.
void X11HotkeyFacility::read_modifier_masks()
{
    XModifierKeymap* map = XGetModifierMapping(m_display);
    if (map) {
        for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
                if (code == 0)
                    continue;
                KeySym sym = XkbKeycodeToKeysym(m_display, code, 0, 0);
                unsigned const bit = 1u << modifier;
                if (sym == XK_Num_Lock)
                    m_numlock_mask |= bit;
                else if ((sym == XK_Alt_L || sym == XK_Alt_R) && !m_alt_mask)
                    m_alt_mask = bit;
                else if ((sym == XK_Super_L || sym == XK_Super_R) && !m_super_mask)
                    m_super_mask = bit;
            }
        }
        XFreeModifiermap(map);
    }
    if (!m_alt_mask)
        m_alt_mask = Mod1Mask;
    if (!m_super_mask)
        m_super_mask = Mod4Mask;
}

Result<unsigned> X11HotkeyFacility::keycode_for(Shortcut const& shortcut) const
{
    KeySym const sym = keysym_for(shortcut.key);
    KeyCode const code = sym == NoSymbol ? 0 : XKeysymToKeycode(m_display, sym);
    if (code == 0)
        return fail(fmt::format("Unable to register hotkey: {}", describe_shortcut(shortcut)));
    return code;
}

unsigned X11HotkeyFacility::mask_for(Shortcut const& shortcut) const
{
    unsigned mask = 0;
    if (shortcut.modifiers & MODIFIER_CTRL)
        mask |= ControlMask;
    if (shortcut.modifiers & MODIFIER_SHIFT)
        mask |= ShiftMask;
    if (shortcut.modifiers & MODIFIER_ALT)
        mask |= m_alt_mask;
    if (shortcut.modifiers & MODIFIER_SUPER)
        mask |= m_super_mask;
    return mask;
}

std::vector<unsigned> X11HotkeyFacility::lock_variants() const
{
    std::vector<unsigned> variants { 0, LockMask };
    if (m_numlock_mask) {
        variants.push_back(m_numlock_mask);
        variants.push_back(m_numlock_mask | LockMask);
    }
    return variants;
}

int X11HotkeyFacility::change_grab(unsigned keycode, unsigned mask, bool grab)
{
    auto& trap = error_trap();
    std::scoped_lock lock(trap.mutex);
    XSync(m_display, False);   // Earlier requests answer to whoever handled errors before.
    trap.first_error = 0;
    trap.display = m_display;
    trap.previous = XSetErrorHandler(trap_error);
    Window const root = DefaultRootWindow(m_display);
    for (unsigned variant : lock_variants()) {
        if (grab)
            XGrabKey(m_display, static_cast<int>(keycode), mask | variant, root, False, GrabModeAsync, GrabModeAsync);
        else
            XUngrabKey(m_display, static_cast<int>(keycode), mask | variant, root);
    }
    XSync(m_display, False);
    XSetErrorHandler(trap.previous);
    trap.display = nullptr;
    return trap.first_error;
}

Result<void> X11HotkeyFacility::register_shortcut(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    if (!m_display)
        return fail(m_no_display);
    auto const described = describe_shortcut(shortcut);
    if (std::ranges::any_of(m_grabs, [&](Grab const& grab) { return grab.shortcut == shortcut; }))
        return fail(fmt::format("HotKey already registered: {}", described));
    auto const keycode = QUILL_TRY(keycode_for(shortcut));
    auto const mask = mask_for(shortcut);
    if (int const error = change_grab(keycode, mask, true)) {
        // Ungrabbing only ever releases this connection's own grabs, so the variants that did
        // succeed are given back and another client's grab stays untouched.
        change_grab(keycode, mask, false);
        if (error == BadAccess)
            return fail(fmt::format("HotKey already registered: {}", described));
        return fail(fmt::format("X11 refused the key grab for {}: {}", described, x_error_text(m_display, error)));
    }
    m_grabs.push_back(Grab { shortcut, keycode, mask, false });
    return {};
}

Result<void> X11HotkeyFacility::unregister_shortcut(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    auto const found = std::ranges::find_if(m_grabs, [&](Grab const& grab) { return grab.shortcut == shortcut; });
    if (!m_display || found == m_grabs.end())
        return fail(fmt::format("Failed to unregister hotkey: {} is not registered", describe_shortcut(shortcut)));
    if (int const error = change_grab(found->keycode, found->mask, false))
        return fail(fmt::format("Failed to unregister hotkey: {}: {}", describe_shortcut(shortcut), x_error_text(m_display, error)));
    m_grabs.erase(found);
    return {};
}

std::optional<HotkeyEvent> X11HotkeyFacility::try_next_event()
{
    std::scoped_lock lock(m_mutex);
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
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        handle_event(event);
    }
}

void X11HotkeyFacility::handle_event(XEvent& event)
{
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease)
        return;
    auto const& key = event.xkey;
    if (event.type == KeyRelease && !m_detectable_repeat && XEventsQueued(m_display, QueuedAfterReading) > 0) {
        // Without detectable auto-repeat a held key sends release-and-press pairs with one time.
        XEvent next;
        XPeekEvent(m_display, &next);
        if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
            XNextEvent(m_display, &next);
            return;
        }
    }
    unsigned const relevant = ControlMask | ShiftMask | m_alt_mask | m_super_mask;
    for (auto& grab : m_grabs) {
        if (grab.keycode != key.keycode)
            continue;
        if (event.type == KeyPress && (key.state & relevant) == grab.mask && !grab.down) {
            grab.down = true;
            m_events.push_back(HotkeyEvent { grab.shortcut.id(), HotkeyEvent::State::Pressed });
        } else if (event.type == KeyRelease && grab.down) {
            // Matched by key alone: the modifiers are often let go first.
            grab.down = false;
            m_events.push_back(HotkeyEvent { grab.shortcut.id(), HotkeyEvent::State::Released });
        }
    }
}

} // namespace quill::platform
