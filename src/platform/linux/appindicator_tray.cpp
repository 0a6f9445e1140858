// platform/linux/appindicator_tray.cpp
#include "platform/linux/appindicator_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace quill::platform {

// Shows tray icons through libayatana-appindicator, which takes its image from a file. build
// writes the pixels as a PNG, creates an indicator that names it and attaches a GTK menu whose
// items call the spec's on_menu. The results are kept in Built records on the heap, because the
// menu handlers hold raw pointers into them. A further build adds another record and leaves the
// earlier ones in place.
struct AppIndicatorTray::Impl {
    std::string id;
    std::filesystem::path icon_dir;
    // Every built icon stays until the program ends, with the handlers its menu calls.
    struct Built {
        TrayIconSpec spec;
        AppIndicator* indicator { nullptr };
        GtkWidget* menu { nullptr };
        // Each id is allocated on its own, so its address stays valid for the handlers while this
        // vector grows.
        std::vector<std::unique_ptr<std::string>> item_ids;
    };
    std::vector<std::unique_ptr<Built>> built;
};

namespace {

// Points into a Built record without owning it, so the record must outlive the menu item's
// handler.
struct ItemContext {
    std::function<void(std::string const&)> const* on_menu;
    std::string const* id;
};

void on_item_activate(GtkMenuItem*, gpointer data)
{
    auto* context = static_cast<ItemContext*>(data);
    // Calling an empty std::function would throw, so without a menu handler a click does nothing.
    if (*context->on_menu)
        (*context->on_menu)(*context->id);
}

Result<void> write_icon(RgbaImage const& image, std::filesystem::path const& file)
{
    // A 32 by 32 image needs 32 * 32 * 4 = 4096 bytes. The pixbuf below reads the pixels in place,
    // so a shorter buffer would be read past its end.
    if (image.width <= 0 || image.height <= 0
        || image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return fail("Could not build the tray icon: the image is not RGBA pixels of its size");
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        image.width, image.height, image.width * 4, nullptr, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!pixbuf || !gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr))
        return fail(fmt::format("Could not write the tray icon '{}': {}", file.string(), error ? error->message : "unknown error"));
    return {};
}

} // namespace

AppIndicatorTray::AppIndicatorTray(std::string id, std::filesystem::path icon_dir)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->id = std::move(id);
    m_impl->icon_dir = std::move(icon_dir);
}

AppIndicatorTray::~AppIndicatorTray()
{
    for (auto& built : m_impl->built) {
        if (built->indicator)
            g_object_unref(built->indicator);
    }
}

Result<void> AppIndicatorTray::build(TrayIconSpec spec)
{
    std::error_code error;
    std::filesystem::create_directories(m_impl->icon_dir, error);
    if (error)
        return fail(fmt::format("Could not create the tray icon folder '{}': {}", m_impl->icon_dir.string(), error.message()));
    auto const index = m_impl->built.size();
    auto const icon_name = fmt::format("{}-tray-{}", m_impl->id, index);
    QUILL_TRY(write_icon(spec.icon, m_impl->icon_dir / (icon_name + ".png")));

    auto built = std::make_unique<Impl::Built>();
    // The spec reaches its final place before the loop below takes the address of its on_menu; the
    // icon had to be written before this move.
    built->spec = std::move(spec);
    // With the id "app", the first item is "app" with image "app-tray-0" and the second is "app-1"
    // with image "app-tray-1".
    auto const item_id = index == 0 ? m_impl->id : fmt::format("{}-{}", m_impl->id, index);
    built->indicator = app_indicator_new_with_path(item_id.c_str(), icon_name.c_str(),
        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, m_impl->icon_dir.c_str());
    if (!built->indicator)
        return fail("Could not create the tray icon");

    built->menu = gtk_menu_new();
    for (auto const& item : built->spec.menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
        built->item_ids.push_back(std::make_unique<std::string>(item.id));
        auto* context = new ItemContext { &built->spec.on_menu, built->item_ids.back().get() };
        // GLib runs the lambda when the handler goes away, which frees the context along with it.
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), context,
            [](gpointer data, GClosure*) { delete static_cast<ItemContext*>(data); }, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(built->menu), widget);
    }
    gtk_widget_show_all(built->menu);
    app_indicator_set_menu(built->indicator, GTK_MENU(built->menu));
    app_indicator_set_status(built->indicator, APP_INDICATOR_STATUS_ACTIVE);
    m_impl->built.push_back(std::move(built));
    return {};
}

} // namespace quill::platform
