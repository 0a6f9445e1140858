// platform/linux/portal_trigger.h: a shortcut in the trigger syntax of the GlobalShortcuts portal.
//
// The portal takes a preferred trigger in the freedesktop shortcuts syntax: modifier names CTRL,
// ALT, SHIFT and LOGO, then one key by its xkb keysym name, joined with "+" ("CTRL+SHIFT+k",
// "CTRL+space", "LOGO+F5"). Pure; no bus or display needed.
#pragma once

#include <string>
#include <string_view>

#include "platform/shortcut.h"

namespace quill::platform {

// The xkb keysym name of a key on an unshifted US layout ("k", "5", "space", "KP_Add", "Prior").
std::string_view xkb_key_name(Key key);

// The shortcut as a preferred trigger: "CTRL+ALT+SHIFT+LOGO+key", modifiers in that order.
std::string portal_trigger(Shortcut const& shortcut);

} // namespace quill::platform
