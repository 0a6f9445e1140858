// platform/linux/x11_keymap.cpp
#include "platform/linux/x11_keymap.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quill::platform {

namespace {

// The XKB name of the key at each position of a US board, which is how the page's key codes are
// defined ("KeyQ" is <AD01>, the first key of the upper letter row).
constexpr std::string_view LETTER_KEY_NAMES[26] = {
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08", "AC09", "AB07",
    "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01",
};

// Letters, digits, function keys and keypad digits are computed from their distance to the first
// key of their run, so each run must stay consecutive in Key. An empty result makes keycode_named
// give 0, which sends read on to the symbol lookup.
std::string xkb_name_for(Key key)
{
    auto const index = static_cast<int>(key);
    // The table is indexed by distance from KeyA: KeyQ is 16 places on, and entry 16 is "AD01".
    if (key >= Key::KeyA && key <= Key::KeyZ)
        return std::string(LETTER_KEY_NAMES[index - static_cast<int>(Key::KeyA)]);
    // The 0 key stands after 9 in the digit row, so it is the tenth key; the formula below would
    // turn it into "AE00".
    if (key == Key::Digit0)
        return "AE10";
    if (key >= Key::Digit1 && key <= Key::Digit9)
        return fmt::format("AE{:02}", index - static_cast<int>(Key::Digit0));
    // The offset counts from zero and the names from one, with two digits: F1 gives "FK01", F13
    // gives "FK13".
    if (key >= Key::F1 && key <= Key::F24)
        return fmt::format("FK{:02}", index - static_cast<int>(Key::F1) + 1);
    // Keypad names carry a single digit, so Numpad7 is "KP7"; is_named pads the fourth byte.
    if (key >= Key::Numpad0 && key <= Key::Numpad9)
        return fmt::format("KP{}", index - static_cast<int>(Key::Numpad0));
    switch (key) {
    case Key::NumpadAdd: return "KPAD";
    case Key::NumpadSubtract: return "KPSU";
    case Key::NumpadMultiply: return "KPMU";
    case Key::NumpadDivide: return "KPDV";
    case Key::NumpadDecimal: return "KPDL";
    case Key::NumpadComma: return "KPPT";
    case Key::NumpadEnter: return "KPEN";
    case Key::NumpadEqual: return "KPEQ";
    case Key::ArrowUp: return "UP";
    case Key::ArrowDown: return "DOWN";
    case Key::ArrowLeft: return "LEFT";
    case Key::ArrowRight: return "RGHT";
    case Key::Space: return "SPCE";
    case Key::Enter: return "RTRN";
    case Key::Tab: return "TAB";
    case Key::Escape: return "ESC";
    case Key::Backspace: return "BKSP";
    case Key::Delete: return "DELE";
    case Key::Insert: return "INS";
    case Key::Home: return "HOME";
    case Key::End: return "END";
    case Key::PageUp: return "PGUP";
    case Key::PageDown: return "PGDN";
    case Key::CapsLock: return "CAPS";
    case Key::NumLock: return "NMLK";
    case Key::ScrollLock: return "SCLK";
    case Key::PrintScreen: return "PRSC";
    case Key::Pause: return "PAUS";
    case Key::Minus: return "AE11";
    case Key::Equal: return "AE12";
    case Key::BracketLeft: return "AD11";
    case Key::BracketRight: return "AD12";
    case Key::Backslash: return "BKSL";
    case Key::Semicolon: return "AC10";
    case Key::Quote: return "AC11";
    case Key::Backquote: return "TLDE";
    case Key::Comma: return "AB08";
    case Key::Period: return "AB09";
    case Key::Slash: return "AB10";
    case Key::MediaPlayPause: return "I172";
    case Key::MediaStop: return "I174";
    case Key::MediaTrackNext: return "I171";
    case Key::MediaTrackPrevious: return "I173";
    case Key::AudioVolumeUp: return "VOL+";
    case Key::AudioVolumeDown: return "VOL-";
    case Key::AudioVolumeMute: return "MUTE";
    default: return {};   // The ranges above.
    }
}

// The symbol a US board types on each key, for a keyboard description without the key's name.
KeySym keysym_for(Key key)
{
    auto const index = static_cast<int>(key);
    // Keysyms of the Latin letters follow ASCII, so KeyC gives XK_a + 2, which is XK_c, the symbol
    // typed without Shift.
    if (key >= Key::KeyA && key <= Key::KeyZ)
        return XK_a + (index - static_cast<int>(Key::KeyA));
    if (key >= Key::Digit0 && key <= Key::Digit9)
        return XK_0 + (index - static_cast<int>(Key::Digit0));
    if (key >= Key::F1 && key <= Key::F24)
        return XK_F1 + (index - static_cast<int>(Key::F1));
    // These symbols usually sit on the NumLock level of the keypad keys; keycode_typing finds them
    // there because it looks at every level.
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
    // Prior and Next are X's names for Page Up and Page Down.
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

// With True as the last argument Xlib frees all components and the descriptor itself, whatever the
// mask says, so the 0 does not limit what is released.
struct FreeKeyboard {
    void operator()(XkbDescPtr xkb) const noexcept { XkbFreeKeyboard(xkb, 0, True); }
};
using KeyboardDescription = std::unique_ptr<XkbDescRec, FreeKeyboard>;

// XKB key names are four bytes, padded with zeros.
bool is_named(char const (&name)[XkbKeyNameLength], std::string_view wanted)
{
    // "UP" becomes U, P and two zero bytes. A name of four characters fills the array and has no
    // terminator, so the comparison runs over a fixed length and not as a C string.
    char padded[XkbKeyNameLength] = {};
    std::memcpy(padded, wanted.data(), std::min<std::size_t>(wanted.size(), XkbKeyNameLength));
    return std::memcmp(name, padded, XkbKeyNameLength) == 0;
}

// Gives the lowest keycode bearing the name, or 0 for none; 0 can stand for "none" because X
// keycodes start at 8.
unsigned keycode_named(XkbDescRec const& xkb, std::string_view wanted)
{
    // read does not look at the status of XkbGetNames, so the names may be absent here. An empty
    // name must stop here too, since padded to four zeros it would equal the entry of a key that
    // has no name.
    if (!xkb.names || !xkb.names->keys || wanted.empty())
        return 0;
    // An alias is a second name for a key. It is replaced by the real name first, as the table
    // searched below holds real names. One step is followed, and the break keeps later aliases
    // from being compared with the replaced name.
    for (int i = 0; i < xkb.names->num_key_aliases; ++i) {
        auto const& alias = xkb.names->key_aliases[i];
        if (is_named(alias.alias, wanted)) {
            // The view points into the description, which outlives this call. A real name of four
            // characters has no terminator, hence the bounded length.
            wanted = std::string_view(alias.real, strnlen(alias.real, XkbKeyNameLength));
            break;
        }
    }
    // The upper bound is inclusive and may be 255. The counter is wider than KeyCode so that it
    // can pass 255 and end the loop instead of wrapping to 0.
    for (unsigned code = xkb.min_key_code; code <= xkb.max_key_code; ++code) {
        if (is_named(xkb.names->keys[code].name, wanted))
            return code;
    }
    return 0;
}

// The symbol at the first level of the first group, which is how masks_of tells what a modifier
// key is. The entry macro indexes the symbol table unchecked, so a key without symbols has to be
// caught before it.
KeySym first_keysym(XkbDescRec& xkb, unsigned code)
{
    return XkbKeyNumSyms(&xkb, code) > 0 ? XkbKeySymEntry(&xkb, code, 0, 0) : NoSymbol;
}

// Finds the lowest keycode with the symbol in any group or level. The answer depends on the
// layout, which is why read tries the key's name first.
unsigned keycode_typing(XkbDescRec& xkb, KeySym sym)
{
    // Unused levels are filled with NoSymbol, so searching for it would hit some unrelated key.
    if (sym == NoSymbol || !xkb.map)
        return 0;
    for (unsigned code = xkb.min_key_code; code <= xkb.max_key_code; ++code) {
        KeySym const* syms = XkbKeySymsPtr(&xkb, code);
        // The count is groups times levels, so this one loop covers all of a key's layouts and
        // shifted symbols.
        for (int i = 0; i < XkbKeyNumSyms(&xkb, code); ++i) {
            if (syms[i] == sym)
                return code;
        }
    }
    return 0;
}

// Alt, Super and NumLock sit on whichever of Mod1..Mod5 the modifier map puts their keys; Alt and
// Super take the lowest such bit.
X11ModifierMasks masks_of(XkbDescRec& xkb)
{
    X11ModifierMasks masks;
    if (xkb.map && xkb.map->modmap) {
        // Shift, Lock and Control have fixed bits below Mod1 and need no search. Going upwards by
        // modifier, and only then by keycode, is what makes the first Alt or Super found the
        // lowest bit.
        for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
            // Mod1MapIndex is 3, so the first bit is 8, which equals Mod1Mask.
            unsigned const bit = 1u << modifier;
            for (unsigned code = xkb.min_key_code; code <= xkb.max_key_code; ++code) {
                if (!(xkb.map->modmap[code] & bit))
                    continue;
                KeySym const sym = first_keysym(xkb, code);
                // NumLock gathers all bits its keys appear under, while Alt and Super keep their
                // first: Alt_L on Mod1 and Alt_R on Mod3 give Mod1 alone.
                if (sym == XK_Num_Lock)
                    masks.numlock |= bit;
                else if ((sym == XK_Alt_L || sym == XK_Alt_R) && !masks.alt)
                    masks.alt = bit;
                else if ((sym == XK_Super_L || sym == XK_Super_R) && !masks.super)
                    masks.super = bit;
            }
        }
    }
    // These defaults also apply when there was no modifier map at all. NumLock gets none, so its 0
    // still means that no key gives it.
    if (!masks.alt)
        masks.alt = Mod1Mask;
    if (!masks.super)
        masks.super = Mod4Mask;
    return masks;
}

} // namespace

// Fetches symbols and modifier map, adds the key names to the same description, then resolves each
// key by name or else by symbol. The result holds plain numbers, so nothing in it refers to the
// description freed on return.
X11Keymap X11Keymap::read(Display* display)
{
    X11Keymap keymap;
    // The symbols serve keycode_typing and first_keysym, the modifier map serves masks_of.
    KeyboardDescription xkb(XkbGetMap(display, XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
    if (!xkb) {
        // In field order: NumLock, Alt, Super. The keycodes keep their initial 0.
        keymap.m_masks = { 0, Mod1Mask, Mod4Mask };
        return keymap;
    }
    // Must come before the loop, which searches these names. Should they not arrive, keycode_named
    // gives 0 and each key is sought by its symbol.
    XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb.get());
    // The position in m_keycodes is the numeric value of the Key, and keycode_for reads it back
    // the same way; this needs Key to count from 0 without gaps.
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        auto const key = static_cast<Key>(i);
        unsigned code = keycode_named(*xkb, xkb_name_for(key));
        if (code == 0)
            code = keycode_typing(*xkb, keysym_for(key));
        keymap.m_keycodes[i] = code;
    }
    keymap.m_masks = masks_of(*xkb);
    return keymap;
}

unsigned X11Keymap::keycode_for(Key key) const
{
    // A value outside the list gives 0, the same answer as for a key the keyboard lacks.
    auto const index = static_cast<std::size_t>(key);
    return index < KEY_COUNT ? m_keycodes[index] : 0;
}

} // namespace quill::platform
