// platform/linux/appindicator_tray.h: the notification-area icon as a StatusNotifierItem.
//
// libayatana-appindicator exports the icon and its menu over D-Bus; without a StatusNotifierItem
// host it falls back to an XEmbed icon where an XEmbed tray runs, and otherwise shows nothing
// (the program runs on). The host decides how the menu opens. A StatusNotifierItem reports no
// clicks on the icon itself, so TrayIconSpec::on_icon is never called here; "Show Quillotrane" in
// the menu brings the window forward instead.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/facilities.h"

namespace quill::platform {

class AppIndicatorTray final : public Tray {
public:
    // icon_dir: a private folder where the icon's image is written as a PNG file (the indicator
    // takes images by file). id names the item on the bus.
    AppIndicatorTray(std::string id, std::filesystem::path icon_dir);
    ~AppIndicatorTray() override;

    Result<void> build(TrayIconSpec spec) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quill::platform
