// platform/linux/status_notifier_tray.cpp: the item's D-Bus object on GDBus, its menu on libdbusmenu-glib.
//
// libdbusmenu-glib serves its menus on the process's shared session connection, so the item lives
// there too: a host reaches both under the item's bus name. Every call arrives on the main context
// (the GTK main thread), where build() ran.
#include "platform/linux/status_notifier_tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "logging/log.h"

namespace quill::platform {

namespace {

// Puts one icon in the desktop's notification area and turns the host's calls into the program's
// callbacks. build() fills an Item, exports its object and menu, then starts two independent
// waits: one for the item's own bus name, one for the watcher. The callbacks of both set flags in
// the Item and call register_with_watcher, which sends nothing until both flags are set. Hosts
// then read the item through on_get_property and report clicks through on_method_call, while menu
// choices come back through Item::Entry. The Item's address is the user data of these callbacks,
// so it must not move once build() has handed it out.
constexpr char const* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr char const* ITEM_PATH = "/StatusNotifierItem";
constexpr char const* MENU_PATH = "/StatusNotifierItem/Menu";
constexpr char const* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr char const* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr int REGISTER_ATTEMPTS = 20;
constexpr guint REGISTER_RETRY_MS = 250;

// GDBus checks incoming calls against this description before the handlers see them. A property
// added here also needs a branch in on_get_property, or reading it ends in the unknown-property
// error.
constexpr char const* ITEM_XML = R"(<node>
  <interface name='org.kde.StatusNotifierItem'>
    <property name='Category' type='s' access='read'/>
    <property name='Id' type='s' access='read'/>
    <property name='Title' type='s' access='read'/>
    <property name='Status' type='s' access='read'/>
    <property name='WindowId' type='i' access='read'/>
    <property name='IconThemePath' type='s' access='read'/>
    <property name='IconName' type='s' access='read'/>
    <property name='IconPixmap' type='a(iiay)' access='read'/>
    <property name='OverlayIconName' type='s' access='read'/>
    <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>
    <property name='AttentionIconName' type='s' access='read'/>
    <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>
    <property name='AttentionMovieName' type='s' access='read'/>
    <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>
    <property name='ItemIsMenu' type='b' access='read'/>
    <property name='Menu' type='o' access='read'/>
    <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
    <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
    <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
    <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>
    <signal name='NewTitle'/>
    <signal name='NewIcon'/>
    <signal name='NewAttentionIcon'/>
    <signal name='NewOverlayIcon'/>
    <signal name='NewToolTip'/>
    <signal name='NewStatus'><arg name='status' type='s'/></signal>
  </interface>
</node>)";

// The icon as the protocol's pixmap list: one entry, ARGB32 in network byte order.
Result<GVariant*> icon_pixmaps(RgbaImage const& image)
{
    // A negative side counts as 0, so it cannot become a huge unsigned factor. The size check
    // keeps the loop's indexes in range: 22 by 22 pixels need 484 * 4 = 1936 bytes.
    auto const pixels = static_cast<std::size_t>(image.width > 0 ? image.width : 0) * static_cast<std::size_t>(image.height > 0 ? image.height : 0);
    if (pixels == 0 || image.pixels.size() != pixels * 4)
        return fail("Could not build the tray icon: the image is not RGBA pixels of its size");
    std::vector<std::uint8_t> argb(image.pixels.size());
    for (std::size_t i = 0; i < pixels; ++i) {
        // Alpha moves to the front: the bytes 10, 20, 30, 255 become 255, 10, 20, 30. Working byte
        // by byte gives the same order on any machine.
        argb[i * 4] = image.pixels[i * 4 + 3];
        argb[i * 4 + 1] = image.pixels[i * 4];
        argb[i * 4 + 2] = image.pixels[i * 4 + 1];
        argb[i * 4 + 3] = image.pixels[i * 4 + 2];
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // The array constructor copies the bytes, so argb may go when the function returns.
    g_variant_builder_add(&list, "(ii@ay)", image.width, image.height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    // A new variant has a floating reference. Sinking it gives the caller a real one, which
    // Item::pixmaps keeps and ~Item releases.
    return g_variant_ref_sink(g_variant_builder_end(&list));
}

// The element type is spelled out because an empty array has no element to take it from. The
// result is floating, so the variant or GDBus call that receives it takes it over.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

} // namespace

struct StatusNotifierTray::Item {
    std::string id;
    std::string title;
    std::string icon_name;
    std::string bus_name;
    TrayIconSpec spec;
    GVariant* pixmaps { nullptr };
    // Null when there was no session bus. The ids below then stay 0 and ~Item skips their calls.
    GDBusConnection* bus { nullptr };
    GCancellable* cancellable { g_cancellable_new() };
    guint object_id { 0 };
    guint name_id { 0 };
    guint watch_id { 0 };
    bool name_owned { false };
    bool watcher_present { false };
    bool warned_no_watcher { false };
    DbusmenuServer* menu_server { nullptr };
    DbusmenuMenuitem* menu_root { nullptr };
    struct Entry {
        Item* item;
        std::string id;
    };
    // Each entry has its own allocation because its address is the user data of a menu signal:
    // growing the vector moves the pointers, not the entries.
    std::vector<std::unique_ptr<Entry>> entries;

    ~Item()
    {
        // A registration call still under way ends with G_IO_ERROR_CANCELLED, and its callback
        // runs later from the main loop, after this Item is gone. That error tells the callback
        // not to touch the Item.
        g_cancellable_cancel(cancellable);
        if (retry_id)
            g_source_remove(retry_id);
        if (watch_id)
            g_bus_unwatch_name(watch_id);
        if (name_id)
            g_bus_unown_name(name_id);
        // Unregistering needs the connection, so this comes before the bus reference is dropped.
        if (object_id)
            g_dbus_connection_unregister_object(bus, object_id);
        if (menu_server)
            g_object_unref(menu_server);
        if (menu_root)
            g_object_unref(menu_root);
        if (bus)
            g_object_unref(bus);
        if (pixmaps)
            g_variant_unref(pixmaps);
        g_object_unref(cancellable);
    }

    // Hosts report a finished click, so one Up event is passed on and no Down event. An unset
    // on_icon is skipped.
    void icon_event(TrayIconEvent::Button button) const
    {
        if (spec.on_icon)
            spec.on_icon(TrayIconEvent { TrayIconEvent::Kind::Click, button, TrayIconEvent::ButtonState::Up });
    }

    // Registers with the watcher once both the item's name and a watcher are there. A watcher may
    // own its name a moment before it serves its object, so a refused call is tried again shortly.
    void register_with_watcher(int attempt = 1)
    {
        // The name callback, the watcher callback and the retry timer all come here, in any order.
        // If the watcher leaves during a retry pause, the timer's call stops here, and a returning
        // watcher starts again at attempt 1.
        if (!name_owned || !watcher_present)
            return;
        g_dbus_connection_call(bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                g_autoptr(GError) error = nullptr;
                g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                // Taking ownership before the first return frees the Attempt on every path. The
                // Item it points to is only borrowed.
                std::unique_ptr<Attempt> const call(static_cast<Attempt*>(data));
                if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    return;   // The item is gone.
                if (!error) {
                    log::info(log::MAIN, "Tray icon registered as {}", call->item->bus_name);
                    return;
                }
                // Attempt 19 still schedules attempt 20. When that one fails, or the watcher has
                // left meanwhile, the error is logged and the tries end.
                if (call->number < REGISTER_ATTEMPTS && call->item->watcher_present) {
                    call->item->retry_id = g_timeout_add(REGISTER_RETRY_MS, [](gpointer item_data) {
                        auto* item = static_cast<Item*>(item_data);
                        // The timer ends with this call, so its id is cleared. Otherwise ~Item
                        // would try to remove a source that no longer exists.
                        item->retry_id = 0;
                        item->register_with_watcher(item->next_attempt);
                        return G_SOURCE_REMOVE;
                    }, call->item);
                    // The timer receives just the Item, so the attempt number travels in this
                    // field. It is set in time, as the timer cannot fire before control returns to
                    // the main loop.
                    call->item->next_attempt = call->number + 1;
                    return;
                }
                log::warn(log::MAIN, "Could not register the tray icon with the StatusNotifierWatcher: {}", error->message);
            },
            new Attempt { this, attempt });
    }

    struct Attempt {
        Item* item;
        int number;
    };
    guint retry_id { 0 };
    int next_attempt { 1 };
};

namespace {

using Item = StatusNotifierTray::Item;

void on_method_call(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant*,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto const* item = static_cast<Item*>(data);
    // The reply goes out first, so the host does not wait while the program's handler runs. It
    // also gives up the invocation, which must not be used afterwards. Scroll gets this empty
    // reply and nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string_view const name = method;
    if (name == "Activate")
        item->icon_event(TrayIconEvent::Button::Left);
    else if (name == "SecondaryActivate")
        item->icon_event(TrayIconEvent::Button::Middle);
    else if (name == "ContextMenu")
        item->icon_event(TrayIconEvent::Button::Right);
}

GVariant* on_get_property(GDBusConnection*, char const*, char const*, char const*, char const* property, GError** error,
    gpointer data)
{
    auto const* item = static_cast<Item*>(data);
    std::string_view const name = property;
    if (name == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(item->id.c_str());
    if (name == "Status")
        return g_variant_new_string("Active");
    if (name == "WindowId")
        return g_variant_new_int32(0);
    // GDBus releases one reference to the value it is given. The extra one taken here leaves the
    // Item's own in place for the next read.
    if (name == "IconPixmap")
        return g_variant_ref(item->pixmaps);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return no_pixmaps();
    if (name == "Title")
        return g_variant_new_string(item->title.c_str());
    // The installed theme icon by name, as hosts prefer it (drawn for their size and scale); the
    // pixmaps stand in where it is not installed.
    if (name == "IconName")
        return g_variant_new_string(item->icon_name.c_str());
    // The "@" places a ready-made variant in the tuple and takes over its floating reference.
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", item->icon_name.c_str(), no_pixmaps(), item->title.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    if (name == "Menu")
        return g_variant_new_object_path(MENU_PATH);
    if (name == "IconThemePath" || name == "OverlayIconName"
        || name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
}

GDBusInterfaceInfo* item_interface()
{
    // Parsed once and kept for the process: every item shares it.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
    // The result belongs to node, so callers must not release it.
    return g_dbus_node_info_lookup_interface(node, ITEM_INTERFACE);
}

void build_menu(Item& item)
{
    item.menu_server = dbusmenu_server_new(MENU_PATH);
    item.menu_root = dbusmenu_menuitem_new();
    for (auto const& entry : item.spec.menu) {
        DbusmenuMenuitem* child = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
        item.entries.push_back(std::make_unique<Item::Entry>(Item::Entry { &item, entry.id }));
        // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can
        // cast. The signal carries no menu id of ours, so the Entry supplies it.
        g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
            G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                auto const* chosen = static_cast<Item::Entry*>(data);
                if (chosen->item->spec.on_menu)
                    chosen->item->spec.on_menu(chosen->id);
            }),
            item.entries.back().get());
        dbusmenu_menuitem_child_append(item.menu_root, child);
        g_object_unref(child);   // The root holds it.
    }
    dbusmenu_server_set_root(item.menu_server, item.menu_root);
}

void watch_for_watcher(Item& item)
{
    // The watch first reports the present state, so one of the two handlers runs even if the
    // watcher neither comes nor goes.
    item.watch_id = g_bus_watch_name_on_connection(item.bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, char const*, char const*, gpointer data) {
            auto* watched = static_cast<Item*>(data);
            watched->watcher_present = true;
            watched->register_with_watcher();
        },
        [](GDBusConnection*, char const*, gpointer data) {
            auto* watched = static_cast<Item*>(data);
            watched->watcher_present = false;
            // The exchange sets the flag and returns its old value, so later disappearances, such
            // as a second panel restart, log nothing.
            if (!std::exchange(watched->warned_no_watcher, true))
                log::warn(log::MAIN, "No StatusNotifierWatcher on the session bus: no tray icon until one appears");
        },
        &item, nullptr);
}

} // namespace

StatusNotifierTray::StatusNotifierTray(std::string id, std::string title, std::string icon_name)
    : m_id(std::move(id))
    , m_title(std::move(title))
    , m_icon_name(std::move(icon_name))
{
}

// Defined here because destroying m_items needs the complete Item, which the header only declares.
StatusNotifierTray::~StatusNotifierTray() = default;

Result<void> StatusNotifierTray::build(TrayIconSpec spec)
{
    // An item kept after a bus failure counts too, so build() cannot be used to try again.
    if (!m_items.empty())
        return fail("Could not build the tray icon: the program shows only one");
    auto item = std::make_unique<Item>();
    // The pixels are converted before spec is moved into the item, as the move may empty its
    // image.
    item->pixmaps = QUILL_TRY(icon_pixmaps(spec.icon));
    item->id = m_id;
    item->title = m_title;
    item->icon_name = m_icon_name;
    item->spec = std::move(spec);
    // Process 4242 gets "org.kde.StatusNotifierItem-4242-1".
    item->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());

    g_autoptr(GError) error = nullptr;
    item->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!item->bus) {
        log::warn(log::MAIN, "No session bus, so no tray icon: {}", error->message);
        m_items.push_back(std::move(item));
        return {};
    }
    // The setter is null because the XML declares its properties read-only.
    static GDBusInterfaceVTable const vtable { on_method_call, on_get_property, nullptr, {} };
    item->object_id = g_dbus_connection_register_object(item->bus, ITEM_PATH, item_interface(), &vtable, item.get(),
        nullptr, &error);
    if (!item->object_id) {
        log::warn(log::MAIN, "Could not export the tray icon on the session bus: {}", error->message);
        m_items.push_back(std::move(item));
        return {};
    }
    // Object and menu are exported before the name is requested, so a host that sees the name
    // finds both behind it.
    build_menu(*item);
    // Without queueing, a name already taken is reported through the lost handler at once. That
    // handler therefore covers both a name never gained and one lost later.
    item->name_id = g_bus_own_name_on_connection(item->bus, item->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, char const*, gpointer data) {
            auto* owned = static_cast<Item*>(data);
            owned->name_owned = true;
            owned->register_with_watcher();
        },
        [](GDBusConnection*, char const* name, gpointer data) {
            static_cast<Item*>(data)->name_owned = false;
            log::warn(log::MAIN, "The tray icon could not keep its bus name {}", name);
        },
        item.get(), nullptr);
    watch_for_watcher(*item);
    // Moving the unique_ptr leaves the Item at its address, so the pointers given to the callbacks
    // above stay valid.
    m_items.push_back(std::move(item));
    return {};
}

void StatusNotifierTray::flush()
{
    for (auto const& item : m_items) {
        // GDBus sends from a worker thread, so a message may still be queued when the calling code
        // has moved on. This blocks until the queue is written; errors are ignored.
        if (item->bus)
            g_dbus_connection_flush_sync(item->bus, nullptr, nullptr);
    }
}

} // namespace quill::platform
