// platform/linux/hotkey_registrar_choice.cpp
#include "platform/linux/hotkey_registrar_choice.h"

#include <cstdlib>
#include <string>

#include "common/environment.h"
#include "logging/log.h"
#include "platform/linux/portal_hotkey_facility.h"
#include "platform/linux/x11_hotkey_facility.h"

namespace quill::platform {

namespace {

// Picks the way global hotkeys are registered from two environment variables and the portal's own
// answer. An unset variable reads as empty text, so unset and empty lead to the same choice.
// Outside Wayland the portal is not asked; on Wayland it comes first, and its error text goes into
// the warning of whichever fallback follows.
std::string environment(env::Variable const& variable)
{
    char const* value = env::get(variable);
    return value ? value : "";
}

} // namespace

std::shared_ptr<HotkeyFacility> choose_hotkey_registrar(std::string const& app_id)
{
    auto const wayland = environment(env::WAYLAND_DISPLAY);
    auto const x_display = environment(env::DISPLAY);
    if (wayland.empty()) {
        log::info(log::HOTKEYS, "Global hotkey through X11 key grabs: this is not a Wayland session (WAYLAND_DISPLAY is not set)");
        return X11HotkeyFacility::create();
    }
    auto portal = PortalHotkeyFacility::create(app_id);
    if (portal) {
        log::info(log::HOTKEYS, "Global hotkey through the GlobalShortcuts portal: this is a Wayland session "
            "(WAYLAND_DISPLAY={}) and the desktop portal offers global shortcuts", wayland);
        return std::move(*portal);
    }
    // DISPLAY counts just as a fallback here: a portal that works wins even when XWayland is
    // running.
    if (!x_display.empty()) {
        log::warn(log::HOTKEYS, "Global hotkey through X11 key grabs on XWayland (DISPLAY={}): this Wayland session's "
            "desktop has no GlobalShortcuts portal ({}), and the grabs see keys only while an XWayland window has focus",
            x_display, portal.error());
        return X11HotkeyFacility::create();
    }
    log::warn(log::HOTKEYS, "No global hotkey: this Wayland session (WAYLAND_DISPLAY={}) has no X11 display and "
        "no GlobalShortcuts portal ({})", wayland, portal.error());
    // Null is a normal result, so the caller must be ready to run without a registrar.
    return nullptr;
}

} // namespace quill::platform
