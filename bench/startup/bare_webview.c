/* bare_webview: the reference of the start-up benchmark. A plain GTK window of the program's size
 * with one WebKitGTK view showing a static page, with no bridge, no custom scheme and no page
 * script beyond the one that reports the first paint.
 *
 *   bare_webview [--accel=never|always|on-demand] [--cache=viewer|browser] [--memory-limit=MB]
 *
 * The options may also come from the environment variable BARE_WEBVIEW_OPTIONS. With
 * QUILLOTRANE_AUTOMATION=1 it allows a WebDriver session, under the program's name, exactly as the
 * program does, so the benchmark can read both pages' paint times the same way.
 *
 * --memory-limit sets the web process's memory-pressure limit. Prints "painted EPOCH_MS" when the page's first contentful paint has happened (the time read by
 * the page itself, in milliseconds since the epoch), then keeps running until it is killed. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static char const PAGE[] =
    "<!doctype html><html lang='en'><head><meta charset='utf-8'><title>bare</title>"
    "<style>body{margin:0;padding:2rem;font:16px sans-serif;background:#faf8f3;color:#4a4640}"
    "main{border:1px solid #e6dfd3;border-radius:24px;padding:1.25rem}</style></head>"
    "<body><main><h1>Static page</h1><p>A bare web view showing a static page.</p></main>"
    "<script>new PerformanceObserver((list) => { for (const e of list.getEntries())"
    " if (e.name === 'first-contentful-paint') document.title = 'painted ' + Math.round(performance.timeOrigin + e.startTime); })"
    ".observe({ type: 'paint', buffered: true });</script></body></html>";

static WebKitWebView* the_view;

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data)
{
    (void)session;
    (void)data;
    return the_view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data)
{
    (void)context;
    (void)data;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quillotrane");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void on_title(WebKitWebView* view, GParamSpec* spec, gpointer data)
{
    (void)spec;
    (void)data;
    char const* title = webkit_web_view_get_title(view);
    if (title && strncmp(title, "painted ", 8) == 0) {
        printf("%s\n", title);
        fflush(stdout);
    }
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    char const* from_env = getenv("BARE_WEBVIEW_OPTIONS");
    gchar** env_options = g_strsplit(from_env ? from_env : "", " ", -1);
    GPtrArray* options = g_ptr_array_new();
    for (int i = 1; i < argc; ++i)
        g_ptr_array_add(options, argv[i]);
    for (gchar** option = env_options; *option; ++option) {
        if (**option)
            g_ptr_array_add(options, *option);
    }
    char const* automation_flag = getenv("QUILLOTRANE_AUTOMATION");
    gboolean automation = automation_flag && strcmp(automation_flag, "1") == 0;
    WebKitHardwareAccelerationPolicy accel = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    gboolean set_accel = FALSE;
    int cache = -1;
    WebKitMemoryPressureSettings* pressure = NULL;
    for (guint n = 0; n < options->len; ++n) {
        char const* option = g_ptr_array_index(options, n);
        if (strcmp(option, "--accel=never") == 0) {
            accel = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
            set_accel = TRUE;
        } else if (strcmp(option, "--accel=on-demand") == 0) {
            accel = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
            set_accel = TRUE;
        } else if (strcmp(option, "--accel=always") == 0) {
            accel = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
            set_accel = TRUE;
        } else if (strcmp(option, "--cache=viewer") == 0) {
            cache = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
        } else if (strcmp(option, "--cache=browser") == 0) {
            cache = WEBKIT_CACHE_MODEL_WEB_BROWSER;
        } else if (strncmp(option, "--memory-limit=", 15) == 0) {
            pressure = webkit_memory_pressure_settings_new();
            webkit_memory_pressure_settings_set_memory_limit(pressure, (guint)atoi(option + 15));
        } else {
            fprintf(stderr, "unknown option %s\n", option);
            return 2;
        }
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
        "memory-pressure-settings", pressure, NULL));
    if (cache >= 0)
        webkit_web_context_set_cache_model(context, (WebKitCacheModel)cache);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
        "is-controlled-by-automation", automation, NULL));
    the_view = view;
    if (set_accel)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), accel);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, PAGE, "about:blank");
    gtk_main();
    return 0;
}
