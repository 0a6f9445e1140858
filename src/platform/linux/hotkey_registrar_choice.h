// platform/linux/hotkey_registrar_choice.h: which registrar the global hotkey goes through.
//
// On a Wayland session (WAYLAND_DISPLAY set) whose desktop portal offers GlobalShortcuts: the
// portal (platform/linux/portal_hotkey_facility.h). Otherwise, with an X11 display (DISPLAY set,
// also XWayland's): the X11 key grabs (platform/linux/x11_hotkey_facility.h). With neither there is
// no way to register a global shortcut, and no registrar. The choice and its reason are logged once.
#pragma once

#include <memory>
#include <string>

#include "platform/hotkey_facility.h"

namespace quill::platform {

// Reads the environment; may ask the session bus for the portal. app_id: the name of the program's
// installed desktop entry. Once, at start-up; any thread.
std::shared_ptr<HotkeyFacility> choose_hotkey_registrar(std::string const& app_id);

} // namespace quill::platform
