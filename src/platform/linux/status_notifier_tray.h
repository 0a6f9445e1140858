// platform/linux/status_notifier_tray.h: the notification-area icon as our own StatusNotifierItem.
//
// Each icon is an org.kde.StatusNotifierItem object on the session bus under a bus name of its own
// ("org.kde.StatusNotifierItem-<pid>-<n>"), with its menu served by libdbusmenu-glib. A left click
// (the host's Activate call) reaches TrayIconSpec::on_icon as a left-button click released; the
// host opens the menu itself. The item's title and tooltip are the program's name, and its icon is
// named after the installed theme icon as well as given as pixmaps.
//
// The item is registered with the desktop's StatusNotifierWatcher whenever one appears on the bus,
// also after a panel restart. Without a watcher (or without a session bus) there is no tray icon
// and the program runs on; one warning in the log says so.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/facilities.h"

namespace quill::platform {

class StatusNotifierTray final : public Tray {
public:
    // id: the item's stable "Id" property (the program's identifier); title: its "Title" and
    // tooltip (the program's name); icon_name: its "IconName", the installed icon theme's name.
    StatusNotifierTray(std::string id, std::string title, std::string icon_name);
    ~StatusNotifierTray() override;

    // Exports the item and its menu. Fails only for an image that is not RGBA pixels of its size;
    // a missing bus or watcher is not an error. UI thread.
    Result<void> build(TrayIconSpec spec) override;

    // Sends what is still queued on the bus (the reply to the menu's Quit). At exit; UI thread.
    void flush();

    struct Item;   // One exported item; defined with the implementation.

private:
    std::string m_id;
    std::string m_title;
    std::string m_icon_name;
    std::vector<std::unique_ptr<Item>> m_items;
};

} // namespace quill::platform
