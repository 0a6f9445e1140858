// platform/linux/x11_keymap.h: the keyboard as the X server describes it at one moment: the
// keycode of each physical key a shortcut names, and the modifier bits Alt, Super and NumLock sit on.
//
// A shortcut names keys by their physical position ("KeyZ" is the key at the Z position of a US
// board), so a key is found by its XKB key name (<AB01>), which no layout changes. Only a key the
// server's description does not name is looked up by the symbol it types, as a last resort.
// A keymap is a plain value read in one go; the hotkey facility reads a new one whenever the server
// reports a keymap change.
#pragma once

#include <array>
#include <cstddef>

#include "platform/shortcut.h"

typedef struct _XDisplay Display;

namespace quill::platform {

// Modifier bits of the core protocol (Mod1Mask ... Mod5Mask), 0 when no key gives the modifier.
struct X11ModifierMasks {
    unsigned numlock { 0 };
    unsigned alt { 0 };
    unsigned super { 0 };
    bool operator==(X11ModifierMasks const&) const = default;
};

class X11Keymap {
public:
    // Reads the server's current description (a few round trips). A display without the keyboard
    // extension gives a keymap with no keys.
    static X11Keymap read(Display* display);

    // The keycode of the key, or 0 when this keyboard has none.
    unsigned keycode_for(Key key) const;
    // Where the keymap puts the modifiers; Alt and Super default to Mod1 and Mod4 when no key gives them.
    X11ModifierMasks const& masks() const { return m_masks; }

private:
#define QUILL_COUNT_KEY(name) +1
    static constexpr std::size_t KEY_COUNT = 0 QUILL_SHORTCUT_KEYS(QUILL_COUNT_KEY);
#undef QUILL_COUNT_KEY

    std::array<unsigned, KEY_COUNT> m_keycodes {};
    X11ModifierMasks m_masks;
};

} // namespace quill::platform
