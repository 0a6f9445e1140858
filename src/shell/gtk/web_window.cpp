// shell/gtk/web_window.cpp: the window, its web view, the scheme, the bridge's wiring.
#include "shell/gtk/web_window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "common/environment.h"
#include "common/malloc_arenas.h"
#include "logging/log.h"
#include "platform/linux/child_environment.h"
#include "platform/linux/link_policy.h"
#include "shell/gtk/page_scripts.h"
#include "platform/linux/ui_thread.h"
#include "platform/linux/window_state.h"

namespace quill::platform {

struct WebWindow::Impl {
    WebWindowSpec spec;
    GtkWindow* window { nullptr };       // Owned by GTK as a top-level; null once destroyed.
    WebKitWebView* view { nullptr };     // A child of window.
    WebKitWebContext* context { nullptr };
    WebKitUserContentManager* content { nullptr };
    std::shared_ptr<shell::Bridge> bridge;

    // -- What the state file records, kept up to date from the window's own signals.
    int normal_width { 0 };
    int normal_height { 0 };
    std::optional<int> x;
    std::optional<int> y;
    bool maximized { false };
    bool fullscreen { false };

    PageReloadPolicy reloads;
};

namespace {

using Impl = WebWindow::Impl;

void serve_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    char const* path = webkit_uri_scheme_request_get_path(request);
    Result<ServedFile> served = fail("not found");
    if (uri && shell::is_app_page(uri) && impl->spec.serve)
        served = impl->spec.serve(path ? path : "/");
    if (!served) {
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    auto length = static_cast<gint64>(served->bytes.size());
    g_autoptr(GBytes) bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The content type also goes out as a header, so that the page's fetch() sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);   // Takes the headers.
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!impl->view || !jsc_value_is_string(value))
        return;
    g_autofree char* text = jsc_value_to_string(value);
    char const* uri = webkit_web_view_get_uri(impl->view);
    impl->bridge->receive(text ? text : "", uri ? uri : "");
}

void on_paint_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    char const* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
    if (uri && shell::is_app_page(uri) && impl->spec.on_painted)
        impl->spec.on_painted();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* impl = static_cast<Impl*>(data);
    // The last guard of the main frame: a document that reached it without a response to refuse
    // (about:blank, say) is replaced by the program's page at once.
    char const* uri = webkit_web_view_get_uri(view);
    if (!shell::is_app_page(uri ? uri : "")) {
        log::warn(log::MAIN, "The window left the application's page for {}; loading the page again", uri ? uri : "");
        webkit_web_view_load_uri(view, impl->spec.url.c_str());
        return;
    }
    impl->bridge->page_committed();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer)
{
    // A refused or failed load of another address: no error page in its place, the page stays.
    return shell::is_app_page(failing_uri ? failing_uri : "") ? FALSE : TRUE;
}

// A navigation of any frame: a link click to a web or mail address goes to the system's handler.
gboolean decide_navigation(Impl& impl, WebKitPolicyDecision* decision)
{
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return FALSE;
    auto* request = webkit_navigation_action_get_request(action);
    char const* uri = webkit_uri_request_get_uri(request);
    auto const modifiers = webkit_navigation_action_get_modifiers(action);
    LinkClick click {
        .uri = uri ? uri : "",
        .button = webkit_navigation_action_get_mouse_button(action),
        .alt = (modifiers & GDK_MOD1_MASK) != 0,
        .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
    };
    if (!opens_externally(click))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (impl.spec.url_opener) {
        if (auto opened = impl.spec.url_opener->open_url(std::string(click.uri)); !opened)
            log::warn(log::MAIN, "{}", opened.error());
    }
    return TRUE;
}

// A response about to be shown: the main frame shows only the program's own pages. (Navigation
// decisions cannot tell the main frame from a frame inside the page; responses can.)
gboolean decide_response(WebKitPolicyDecision* decision)
{
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
        return FALSE;
    auto* response = webkit_response_policy_decision_get_response(response_decision);
    char const* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    if (shell::is_app_page(uri ? uri : ""))
        return FALSE;
    log::warn(log::MAIN, "Refused to leave the application's page for {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        return decide_navigation(*impl, decision);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return decide_response(decision);
    }
    return FALSE;
}

void on_view_close(WebKitWebView*, gpointer data)
{
    // window.close() in the page, or the end of an automation session: close like the user would.
    auto* impl = static_cast<Impl*>(data);
    if (impl->window)
        gtk_window_close(impl->window);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    log::error(log::MAIN, "The web view's page process ended ({})",
        reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "terminated");
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;   // Ended on purpose, by the program itself.
    // Without a page the window stays blank for good while dictations go on unseen.
    if (!impl->reloads.reload_after_end(std::chrono::steady_clock::now())) {
        log::error(log::MAIN, "The page process ended {} times within {} s; the page is not loaded again",
            PageReloadPolicy::RELOAD_LIMIT, PageReloadPolicy::RELOAD_WINDOW.count());
        return;
    }
    log::warn(log::MAIN, "Loading the page again in a new page process");
    webkit_web_view_load_uri(view, impl->spec.url.c_str());
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data)
{
    return static_cast<Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    auto const& automation = *impl->spec.automation;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, automation.name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(automation.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    if (!impl->maximized && !impl->fullscreen) {
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        impl->normal_width = width;
        impl->normal_height = height;
        impl->x = x;
        impl->y = y;
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    impl->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    impl->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);

void on_destroy(GtkWidget*, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    if (impl->spec.on_destroyed)
        impl->spec.on_destroyed();
}

bool on_some_monitor(int x, int y, int width, int height)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return false;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (x < area.x + area.width && x + width > area.x && y < area.y + area.height && y + height > area.y)
            return true;
    }
    return false;
}

void apply_saved_state(Impl& impl)
{
    if (impl.spec.state_file.empty())
        return;
    auto states = read_window_states(impl.spec.state_file);
    if (!states) {
        log::warn(log::MAIN, "{}", states.error());
        return;
    }
    auto it = states->find(impl.spec.label);
    if (it == states->end())
        return;
    auto const& state = it->second;
    gtk_window_set_default_size(impl.window, state.width, state.height);
    impl.normal_width = state.width;
    impl.normal_height = state.height;
    // A position on a monitor that is no longer there would put the window out of reach.
    if (state.x && state.y && on_some_monitor(*state.x, *state.y, state.width, state.height)) {
        gtk_window_move(impl.window, *state.x, *state.y);
        impl.x = state.x;
        impl.y = state.y;
    }
    gtk_window_set_decorated(impl.window, state.decorated);
    // The saved visibility is recorded but never hides the window at start: the main window is
    // configured visible, and a hidden one would leave the user nothing to find.
    if (state.maximized)
        gtk_window_maximize(impl.window);
    if (state.fullscreen)
        gtk_window_fullscreen(impl.window);
}

// Keeps the window's size (the default or a restored one) within the work area of the monitor it
// shows on: a size measured in logical pixels doubles with GDK_SCALE=2, and a window taller than
// the screen has its tabs out of reach. A position outside the area is brought into it too.
void fit_into_work_area(Impl& impl)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    GdkMonitor* monitor = impl.x && impl.y ? gdk_display_get_monitor_at_point(display, *impl.x, *impl.y) : nullptr;
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0)
        return;
    int const width = std::min(impl.normal_width, area.width);
    int const height = std::min(impl.normal_height, area.height);
    if (width != impl.normal_width || height != impl.normal_height) {
        log::info(log::MAIN, "The window's size {}x{} is kept within the screen's work area: {}x{}", impl.normal_width,
            impl.normal_height, width, height);
        gtk_window_set_default_size(impl.window, width, height);
        impl.normal_width = width;
        impl.normal_height = height;
    }
    if (impl.x && impl.y) {
        int const x = std::clamp(*impl.x, area.x, area.x + area.width - width);
        int const y = std::clamp(*impl.y, area.y, area.y + area.height - height);
        if (x != *impl.x || y != *impl.y) {
            gtk_window_move(impl.window, x, y);
            impl.x = x;
            impl.y = y;
        }
    }
}

void save_window_state(Impl& impl)
{
    if (impl.spec.state_file.empty() || !impl.window)
        return;
    // Keep what other windows saved; a broken file is replaced.
    auto states = read_window_states(impl.spec.state_file).value_or(WindowStates {});
    WindowState state {
        .width = impl.normal_width,
        .height = impl.normal_height,
        .x = impl.x,
        .y = impl.y,
        .maximized = impl.maximized,
        .visible = gtk_widget_get_visible(GTK_WIDGET(impl.window)) != FALSE,
        .decorated = gtk_window_get_decorated(impl.window) != FALSE,
        .fullscreen = impl.fullscreen,
    };
    states.insert_or_assign(impl.spec.label, state);
    if (auto written = write_window_states(impl.spec.state_file, states); !written)
        log::warn(log::MAIN, "{}", written.error());
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    save_window_state(*static_cast<Impl*>(data));
    return FALSE;   // Closing is never intercepted.
}

void set_icon(GtkWindow* window, RgbaImage const& icon)
{
    if (icon.width <= 0 || icon.height <= 0 || icon.pixels.size() != std::size_t(icon.width) * std::size_t(icon.height) * 4)
        return;
    g_autoptr(GBytes) bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_icon(window, pixbuf);
}

// A folder that can never be made ("/dev/null" is no folder): the disk cache, given it, does not open.
constexpr char const* NO_DISK_CACHE = "/dev/null/disk-cache";

WebKitWebContext* make_context(Impl& impl)
{
    // The page's local storage is kept in the data folder (the page keeps its preferences there).
    // Nothing else a web view could keep is used by a page the program serves from memory, and
    // each store costs the network process memory: no HTTP disk cache (it would not open), the
    // HSTS list and the page's cache storage kept in memory (an empty folder means none), no
    // cookies on disk (they stay in memory without persistent storage), no saved passwords and
    // no tracking-prevention database.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", impl.spec.data_dir.c_str(),
        "base-cache-directory", impl.spec.cache_dir.c_str(), "disk-cache-directory", NO_DISK_CACHE,
        "hsts-cache-directory", "", "dom-cache-directory", "", nullptr);
    webkit_website_data_manager_set_persistent_credential_storage_enabled(data, FALSE);
    webkit_website_data_manager_set_itp_enabled(data, FALSE);
    // The web process paints the page's layers on the CPU and still composites them, so the
    // overlays' backdrop blur is drawn. Painting through GL as well cost about 75 MB more at rest
    // in the web process for this small page (measured by bench/startup). Its painting, GL and
    // compositor threads allocate from arenas of their own, one each: two arenas, as the program
    // itself has, keep it about 4 MB lower at rest. Read by the web process when it starts; a
    // value the user set is kept.
    set_for_web_processes(env::WEBKIT_SKIA_ENABLE_CPU_RENDERING, "1");
    if (!arena_limit_set_by_user())
        set_for_web_processes(env::MALLOC_ARENA_MAX, std::to_string(MALLOC_ARENAS).c_str());
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    // One page, served from memory by the program: the smallest memory caches and no back-forward
    // cache.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto const scheme = std::string(shell::APP_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, &impl, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (impl.spec.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &impl);
    }
    return context;
}

WebKitUserContentManager* make_content_manager(Impl& impl)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto const pattern = fmt::format("{}://{}/*", shell::APP_SCHEME, shell::APP_HOST);
    char const* const allow[] = { pattern.c_str(), nullptr };
    WebKitUserScript* api = webkit_user_script_new(PAGE_API_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* notification = webkit_user_script_new(NOTIFICATION_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* forwarder = webkit_user_script_new_for_world(FORWARDER_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, allow, nullptr);
    WebKitUserScript* paint = webkit_user_script_new_for_world(PAINT_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, allow, nullptr);
    webkit_user_content_manager_add_script(content, api);
    webkit_user_content_manager_add_script(content, notification);
    webkit_user_content_manager_add_script(content, forwarder);
    webkit_user_content_manager_add_script(content, paint);
    webkit_user_script_unref(api);
    webkit_user_script_unref(notification);
    webkit_user_script_unref(forwarder);
    webkit_user_script_unref(paint);
    auto const signal = fmt::format("script-message-received::{}", BRIDGE_HANDLER);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &impl);
    webkit_user_content_manager_register_script_message_handler_in_world(content, BRIDGE_HANDLER, BRIDGE_WORLD);
    auto const painted = fmt::format("script-message-received::{}", PAINT_HANDLER);
    g_signal_connect(content, painted.c_str(), G_CALLBACK(on_paint_message), &impl);
    webkit_user_content_manager_register_script_message_handler_in_world(content, PAINT_HANDLER, BRIDGE_WORLD);
    return content;
}

} // namespace

bool PageReloadPolicy::reload_after_end(std::chrono::steady_clock::time_point now)
{
    while (!m_ends.empty() && now - m_ends.front() >= RELOAD_WINDOW)
        m_ends.pop_front();
    m_ends.push_back(now);
    return m_ends.size() < RELOAD_LIMIT;
}

WebWindow::WebWindow()
    : m_impl(std::make_unique<Impl>())
{
}

WebWindow::~WebWindow()
{
    if (m_impl->window) {
        g_signal_handlers_disconnect_by_data(m_impl->window, m_impl.get());
        gtk_widget_destroy(GTK_WIDGET(m_impl->window));
    }
    if (m_impl->content)
        g_object_unref(m_impl->content);
    if (m_impl->context) {
        g_signal_handlers_disconnect_by_data(m_impl->context, m_impl.get());
        g_object_unref(m_impl->context);
    }
}

Result<std::unique_ptr<WebWindow>> WebWindow::create(WebWindowSpec spec, shell::Bridge::Config bridge)
{
    std::unique_ptr<WebWindow> self(new WebWindow());
    auto& impl = *self->m_impl;
    impl.spec = std::move(spec);
    impl.normal_width = impl.spec.width;
    impl.normal_height = impl.spec.height;

    Impl* raw = &impl;
    bridge.evaluate = [raw](std::string const& script) {
        if (raw->view)
            webkit_web_view_evaluate_javascript(raw->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    bridge.post_to_ui = post_to_ui;
    impl.bridge = shell::Bridge::create(std::move(bridge));

    impl.context = make_context(impl);
    impl.content = make_content_manager(impl);
    impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager",
        impl.content, "is-controlled-by-automation", impl.spec.automation ? TRUE : FALSE, nullptr));
    if (!impl.view)
        return fail("Could not create the web view");
    WebKitSettings* settings = webkit_web_view_get_settings(impl.view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The hardware-acceleration policy stays at its default: without the compositor the web process
    // rests lower still, but the overlays' backdrop blur is then not drawn.

    impl.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(impl.window, impl.spec.title.c_str());
    gtk_window_set_default_size(impl.window, impl.spec.width, impl.spec.height);
    gtk_window_set_resizable(impl.window, impl.spec.resizable);
    gtk_window_set_decorated(impl.window, impl.spec.decorations);
    set_icon(impl.window, impl.spec.icon);
    // Files dropped on the window are the window's, not the page's: without this the view would
    // leave the program's page and open the dropped file in its place.
    gtk_drag_dest_unset(GTK_WIDGET(impl.view));
    gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
    apply_saved_state(impl);
    fit_into_work_area(impl);

    g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(impl.view, "load-failed", G_CALLBACK(on_load_failed), raw);
    g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(impl.view, "close", G_CALLBACK(on_view_close), raw);
    g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    g_signal_connect(impl.window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(impl.window, "window-state-event", G_CALLBACK(on_window_state), raw);
    g_signal_connect(impl.window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(impl.window, "destroy", G_CALLBACK(on_destroy), raw);

    gtk_widget_show_all(GTK_WIDGET(impl.window));
    webkit_web_view_load_uri(impl.view, impl.spec.url.c_str());
    return self;
}

GtkWindow* WebWindow::window() const { return m_impl->window; }
WebKitWebView* WebWindow::view() const { return m_impl->view; }
std::shared_ptr<shell::Bridge> WebWindow::bridge() const { return m_impl->bridge; }
void WebWindow::save_state() { save_window_state(*m_impl); }

} // namespace quill::platform
