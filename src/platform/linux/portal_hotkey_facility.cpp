// platform/linux/portal_hotkey_facility.cpp
#include "platform/linux/portal_hotkey_facility.h"

#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "common/c_handle.h"
#include "logging/log.h"
#include "platform/linux/portal_trigger.h"

namespace quill::platform {

namespace {

// Binds global shortcuts through the desktop portal, on a session bus connection of its own, and
// turns the portal's signals into hotkey events. create() connects, checks for the interface,
// subscribes and then starts a thread whose main loop runs the signal callbacks. A calling thread
// asks the portal through request(), which sleeps until the loop thread has filled in the matching
// m_pending entry. m_mutex guards the state both sides share and is not held during a D-Bus call.
// request() must not run on the loop thread, which would then be waiting for itself.
constexpr char const* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr char const* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr char const* SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
constexpr char const* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
constexpr char const* SESSION_INTERFACE = "org.freedesktop.portal.Session";
constexpr char const* SHORTCUT_DESCRIPTION = "Start and stop a dictation";
// The desktop may show the user a dialog to confirm or choose the keys: give them time.
constexpr auto ANSWER_LIMIT = std::chrono::minutes(3);
// Limits just the method call that returns a request handle; the wait for the user's answer
// follows under ANSWER_LIMIT. One request() can thus block for 25 s plus 3 min, 205 s in all.
constexpr int CALL_LIMIT_MS = 25'000;

using Variant = CHandle<GVariant, g_variant_unref>;
using Error = CHandle<GError, g_error_free>;

std::string error_text(GError const* error) { return error && error->message ? error->message : "unknown error"; }

// The portal gets this text with the shortcut and sends it back in its lists and signals, where it
// is compared again.
std::string shortcut_id(Shortcut const& shortcut) { return fmt::format("{}", shortcut.id()); }

// A text entry of an a{sv} dictionary; the portal gives some paths as "s" and some as "o".
std::optional<std::string> text_entry(GVariant* dictionary, char const* key)
{
    // With no expected type given, the lookup returns the value whatever its type; one that is
    // neither kind of text then counts as missing.
    Variant value(g_variant_lookup_value(dictionary, key, nullptr));
    if (!value)
        return std::nullopt;
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return std::string(g_variant_get_string(value.get(), nullptr));
    return std::nullopt;
}

// The trigger text the portal reports for one shortcut id in a "shortcuts" list (a(sa{sv})); none
// when the id is not in the list.
std::optional<std::string> bound_trigger(GVariant* results, std::string const& id)
{
    Variant shortcuts(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (!shortcuts)
        return std::nullopt;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts.get());
    char const* bound_id = nullptr;
    GVariant* options = nullptr;
    std::optional<std::string> found;
    // Each step hands out a new reference to the options, which owned releases, while bound_id
    // merely points into the list.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &bound_id, &options)) {
        Variant owned(options);
        // An id listed without a trigger text gives "", which differs from none: the desktop knows
        // the shortcut but names no keys for it.
        if (!found && id == bound_id)
            found = text_entry(options, "trigger_description").value_or("");
    }
    return found;
}

void portal_signal(GDBusConnection*, char const*, char const* object_path, char const* interface, char const* signal,
    GVariant* parameters, gpointer data)
{
    // Runs on the loop thread. The raw pointer stays valid because the destructor joins that
    // thread before it releases anything.
    static_cast<PortalHotkeyFacility*>(data)->on_portal_signal(object_path, interface, signal, parameters);
}

void portal_owner_changed(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer data)
{
    char const* name = nullptr;
    char const* old_owner = nullptr;
    char const* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    auto* facility = static_cast<PortalHotkeyFacility*>(data);
    // A start has an empty old owner and an exit an empty new one. A handover from ":1.7" to
    // ":1.9" has both, so it counts as gone and then back: the new owner knows nothing of the old
    // one's sessions.
    if (*old_owner)
        facility->on_portal_gone();
    if (*new_owner)
        facility->on_portal_back();
}

} // namespace

// Blocks on the bus several times. When a step fails, the half-built facility is dropped and its
// destructor cleans up what had been set by then.
Result<std::shared_ptr<PortalHotkeyFacility>> PortalHotkeyFacility::create(std::string const& app_id)
{
    GError* raw_error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    Error error(raw_error);
    if (!address)
        return fail(fmt::format("No session bus to reach the desktop portal on: {}", error_text(error.get())));
    std::shared_ptr<PortalHotkeyFacility> facility(new PortalHotkeyFacility());
    // A private connection, not the shared one from g_bus_get: the destructor can close it without
    // cutting off other users of the bus in this process.
    facility->m_bus = g_dbus_connection_new_for_address_sync(address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error);
    g_free(address);
    error.reset(raw_error);
    if (!facility->m_bus)
        return fail(fmt::format("Cannot connect to the session bus: {}", error_text(error.get())));

    // A portal that asks host programs for their id takes the installed desktop entry's name
    // first; older ones (Debian 12's) have no such call and take the id from the systemd unit, or
    // none for a program started by hand, which works all the same.
    Variant registered(g_dbus_connection_call_sync(facility->m_bus, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.host.portal.Registry",
        "Register", g_variant_new("(sa{sv})", app_id.c_str(), nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS,
        nullptr, nullptr));
    (void)registered;

    // The portal's GlobalShortcuts interface is there when its version can be read.
    Variant version(g_dbus_connection_call_sync(facility->m_bus, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", SHORTCUTS_INTERFACE, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        CALL_LIMIT_MS, nullptr, &raw_error));
    error.reset(raw_error);
    if (!version)
        return fail(fmt::format("The desktop portal offers no GlobalShortcuts: {}", error_text(error.get())));

    // The portal names requests and sessions after our unique name, ":1.42" written as "1_42".
    std::string sender = g_dbus_connection_get_unique_name(facility->m_bus);
    sender.erase(0, sender.starts_with(':') ? 1 : 0);
    std::ranges::replace(sender, '.', '_');
    facility->m_sender = std::move(sender);

    // Signals are dispatched to the context that is the thread's default when subscribing.
    facility->m_context = g_main_context_new();
    facility->m_loop = g_main_loop_new(facility->m_context, FALSE);
    g_main_context_push_thread_default(facility->m_context);
    auto* self = facility.get();
    // Requests and sessions have object paths of their own, so Response and Closed are subscribed
    // to on any path, and on_portal_signal() picks out the ones it knows.
    facility->m_subscriptions.push_back(g_dbus_connection_signal_subscribe(facility->m_bus, PORTAL_NAME, REQUEST_INTERFACE,
        "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, portal_signal, self, nullptr));
    facility->m_subscriptions.push_back(g_dbus_connection_signal_subscribe(facility->m_bus, PORTAL_NAME, SHORTCUTS_INTERFACE,
        nullptr, PORTAL_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, portal_signal, self, nullptr));
    facility->m_subscriptions.push_back(g_dbus_connection_signal_subscribe(facility->m_bus, PORTAL_NAME, SESSION_INTERFACE,
        "Closed", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, portal_signal, self, nullptr));
    // The argument match keeps this to the portal's own name; without it, every name that comes or
    // goes on the bus would reach the callback.
    facility->m_subscriptions.push_back(g_dbus_connection_signal_subscribe(facility->m_bus, "org.freedesktop.DBus",
        "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", PORTAL_NAME, G_DBUS_SIGNAL_FLAGS_NONE,
        portal_owner_changed, self, nullptr));
    g_main_context_pop_thread_default(facility->m_context);
    // Started after the subscriptions; signals that come before the loop runs wait in its context.
    // The lambda copies both pointers, which the destructor releases after joining this thread.
    facility->m_thread = std::thread([loop = facility->m_loop, context = facility->m_context] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    return facility;
}

// The order matters: the loop thread ends first, so that no callback runs while the members go,
// then the subscriptions, the connection and last the loop and its context. The checks are there
// because create() may have given up before setting a member.
PortalHotkeyFacility::~PortalHotkeyFacility()
{
    if (m_loop) {
        // Quit from inside the loop, so that a quit before the loop runs is not lost.
        g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, m_loop);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (auto subscription : m_subscriptions)
        g_dbus_connection_signal_unsubscribe(m_bus, subscription);
    // An answer that no request() has picked up still owns its results.
    for (auto& [path, pending] : m_pending) {
        if (pending.results)
            g_variant_unref(pending.results);
    }
    if (m_bus) {
        // Closing the connection ends our sessions with the portal too.
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
    if (m_loop)
        g_main_loop_unref(m_loop);
    if (m_context)
        g_main_context_unref(m_context);
}

// One counter serves both request and session tokens: with m_tokens at 6 the next is
// "quillotrane7". A repeated token would give two requests the same path and mix up their answers.
std::string PortalHotkeyFacility::next_token()
{
    std::scoped_lock lock(m_mutex);
    return fmt::format("quillotrane{}", ++m_tokens);
}

// Makes one portal call and blocks until its Response signal, the portal's departure or the time
// limit. On success the caller owns the returned results and must release them. The arguments
// callback gets the finished options and builds the call's parameters around them. The values in
// extra_options are floating, and this method takes them over whether it succeeds or fails.
Result<GVariant*> PortalHotkeyFacility::request(char const* method, std::string const& what,
    std::function<GVariant*(GVariant* options)> const& arguments, std::vector<std::pair<char const*, GVariant*>> const& extra_options)
{
    auto const token = next_token();
    // The path the portal is expected to derive from our name and token: for ":1.42" and
    // "quillotrane7" it ends in "/request/1_42/quillotrane7". Knowing it beforehand lets the entry
    // exist before the call.
    auto path = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", m_sender, token);
    {
        // Waiting before the call: the Response may come before the call returns.
        std::scoped_lock lock(m_mutex);
        if (m_portal_gone) {
            // On this way out no builder takes the floating values, so each is sunk and dropped,
            // which frees it.
            for (auto const& [key, value] : extra_options)
                g_variant_unref(g_variant_ref_sink(value));
            return fail(fmt::format("The desktop portal has gone, so {} cannot be asked for", what));
        }
        m_pending[path] = Pending {};
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    for (auto const& [key, value] : extra_options)
        g_variant_builder_add(&options, "{sv}", key, value);
    GError* raw_error = nullptr;
    Variant reply(g_dbus_connection_call_sync(m_bus, PORTAL_NAME, PORTAL_PATH, SHORTCUTS_INTERFACE, method,
        arguments(g_variant_builder_end(&options)), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS,
        nullptr, &raw_error));
    Error error(raw_error);

    std::unique_lock lock(m_mutex);
    // Without a handle there is no Response to wait for, so the entry goes at once.
    if (!reply) {
        m_pending.erase(path);
        return fail(fmt::format("The desktop portal refused {}: {}", what, error_text(error.get())));
    }
    // An older portal may answer on another path than the one it was asked for.
    char const* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    // Moving the map node keeps the entry and changes just its key, so the loop thread finds it
    // under the path the portal really uses.
    if (path != handle) {
        auto moved = m_pending.extract(path);
        path = handle;
        moved.key() = path;
        m_pending.insert(std::move(moved));
    }
    // The wait gives up the mutex while asleep, which lets on_portal_signal() fill in the entry.
    // False means the three minutes passed with neither an answer nor the portal leaving.
    bool const answered = m_answered.wait_for(lock, ANSWER_LIMIT, [&] { return m_pending[path].answered || m_portal_gone; });
    auto pending = m_pending[path];
    m_pending.erase(path);
    // Takes over the reference the signal handler stored. With the entry erased the destructor
    // cannot release it a second time, and the failures below free it on return.
    Variant results(pending.results);
    // Checked before the others because the portal's departure also ends the wait with true. An
    // answer that came before the departure is still used.
    if (!pending.answered && m_portal_gone)
        return fail(fmt::format("The desktop portal went away while {} was asked for", what));
    if (!answered)
        return fail(fmt::format("The desktop did not answer {} within {} minutes", what,
            std::chrono::duration_cast<std::chrono::minutes>(ANSWER_LIMIT).count()));
    if (pending.response == 1)
        return fail(fmt::format("The desktop's dialog for {} was cancelled", what));
    if (pending.response != 0)
        return fail(fmt::format("The desktop refused {}", what));
    return results.release();
}

// Takes over the floating shortcuts list and returns the session's object path. The list goes
// along with CreateSession for desktops that bind at that point; register_shortcut() then finds
// out whether this one did.
Result<std::string> PortalHotkeyFacility::open_session(GVariant* shortcuts)
{
    auto const session_token = next_token();
    auto results = Variant(QUILL_TRY(request("CreateSession", "a shortcut session",
        [](GVariant* options) { return g_variant_new("(@a{sv})", options); },
        { { "session_handle_token", g_variant_new_string(session_token.c_str()) }, { "shortcuts", shortcuts } })));
    auto session = text_entry(results.get(), "session_handle");
    // The handle is packed as an object path in later calls, and GLib accepts nothing but a
    // well-formed path there.
    if (!session || !g_variant_is_object_path(session->c_str()))
        return fail("The desktop portal opened a shortcut session without naming it");
    return *session;
}

// None covers three cases that the caller treats alike: the portal refused the list, the id is not
// in it, or it has no keys. That is why a refusal is logged here and not returned.
std::optional<std::string> PortalHotkeyFacility::listed_trigger(std::string const& session, std::string const& id, std::string const& what)
{
    auto listed = request("ListShortcuts", fmt::format("the shortcuts of {}", what),
        [&](GVariant* options) { return g_variant_new("(o@a{sv})", session.c_str(), options); });
    if (!listed) {
        log::info(log::HOTKEYS, "{}", listed.error());
        return std::nullopt;
    }
    Variant results(*listed);
    auto shown = bound_trigger(results.get(), id);
    // A desktop that knows the shortcut but gave it no keys lists it with an empty trigger.
    if (!shown || shown->empty())
        return std::nullopt;
    return shown;
}

// May block for up to CALL_LIMIT_MS, so callers let go of m_mutex first; the loop thread needs it
// to handle signals.
void PortalHotkeyFacility::close_session(std::string const& session)
{
    Variant closed(g_dbus_connection_call_sync(m_bus, PORTAL_NAME, session.c_str(), SESSION_INTERFACE, "Close", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, nullptr));
    (void)closed;   // A session that is gone already is closed all the same.
}

// Opens a session, looks whether that already bound the shortcut, asks for the binding if not, and
// records it once the desktop has confirmed it. Failures after open_session() close the session,
// so that none stays open without a binding. This can take minutes when the user is shown a
// dialog.
Result<void> PortalHotkeyFacility::register_shortcut(Shortcut const& shortcut)
{
    auto const described = describe_shortcut(shortcut);
    std::optional<std::string> lost_session;
    {
        std::scoped_lock lock(m_mutex);
        auto found = std::ranges::find_if(m_bindings, [&](Binding const& b) { return b.shortcut == shortcut; });
        if (found != m_bindings.end() && !found->lost)
            return fail(fmt::format("HotKey already registered: {}", described), ErrorKind::ShortcutTaken);
        if (found != m_bindings.end()) {
            // A lost binding is replaced; its session is closed in case the desktop still has it.
            lost_session = found->session;
            m_bindings.erase(found);
        }
    }
    if (lost_session)
        close_session(*lost_session);
    auto const trigger = portal_trigger(shortcut);
    // Turned down before a session is opened, so there is nothing to close on this way out.
    if (xkb_key_name(shortcut.key).empty())
        return fail(fmt::format("Unable to register hotkey: {}", described), ErrorKind::ShortcutKeyMissing);

    auto const id = shortcut_id(shortcut);
    // A function and not a value, because each portal call consumes the floating list it is given;
    // CreateSession and BindShortcuts need one each.
    auto const shortcuts = [&] {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        GVariantBuilder entry;
        g_variant_builder_init(&entry, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&entry, "{sv}", "description", g_variant_new_string(SHORTCUT_DESCRIPTION));
        g_variant_builder_add(&entry, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &entry);
        return g_variant_builder_end(&list);
    };
    auto const what = fmt::format("the shortcut {} ({})", trigger, described);
    auto session = QUILL_TRY(open_session(shortcuts()));

    // Bound by the session's creation already: no BindShortcuts, which would open the desktop's
    // shortcut settings on such a desktop.
    auto shown = listed_trigger(session, id, what);
    if (!shown) {
        auto bound = request("BindShortcuts", what, [&](GVariant* options) {
            return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), shortcuts(), "", options);
        });
        if (!bound) {
            close_session(session);
            return fail(bound.error());
        }
        Variant results(*bound);
        shown = bound_trigger(results.get(), id);
        // Some answers may leave the shortcut out, so the list is asked once more. An id that came
        // back with "" counts as bound: the binding is kept, and desktop_trigger() has no keys to
        // report for it.
        if (!shown)
            shown = listed_trigger(session, id, what);
    }
    if (!shown) {
        close_session(session);
        return fail(fmt::format("The desktop did not bind {}", what));
    }
    // Signals can be matched from here on; an Activated that came earlier found no binding with
    // this session and was dropped.
    std::scoped_lock lock(m_mutex);
    m_bindings.push_back(Binding { .shortcut = shortcut, .session = std::move(session), .shown = std::move(*shown) });
    return {};
}

Result<void> PortalHotkeyFacility::unregister_shortcut(Shortcut const& shortcut)
{
    std::string session;
    {
        std::scoped_lock lock(m_mutex);
        auto found = std::ranges::find_if(m_bindings, [&](Binding const& b) { return b.shortcut == shortcut; });
        if (found == m_bindings.end())
            return fail(fmt::format("Failed to unregister hotkey: {} is not registered", describe_shortcut(shortcut)));
        session = found->session;
        // Erased before the session is closed, so that signals still on their way for it find no
        // binding.
        m_bindings.erase(found);
    }
    close_session(session);
    return {};
}

std::optional<HotkeyEvent> PortalHotkeyFacility::try_next_event()
{
    return m_events.take();
}

std::optional<HotkeyEvent> PortalHotkeyFacility::wait_next_event()
{
    return m_events.wait_and_take();   // Pushed by the facility's own thread as the signals come.
}

void PortalHotkeyFacility::wake()
{
    m_events.wake();
}

std::optional<std::string> PortalHotkeyFacility::desktop_trigger(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    auto found = std::ranges::find_if(m_bindings, [&](Binding const& b) { return b.shortcut == shortcut; });
    // An unknown shortcut and one whose keys the desktop did not name both give none.
    if (found == m_bindings.end() || found->shown.empty())
        return std::nullopt;
    return found->shown;
}

// None means that the shortcut works or is not registered at all; a text is the reason it stopped
// working, worded for the user.
std::optional<std::string> PortalHotkeyFacility::lost(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    auto found = std::ranges::find_if(m_bindings, [&](Binding const& b) { return b.shortcut == shortcut; });
    if (found == m_bindings.end())
        return std::nullopt;
    return found->lost;
}

// Binds a shortcut again that was lost when the portal went. It goes through register_shortcut(),
// so it can block as long and must stay off the loop thread.
Result<void> PortalHotkeyFacility::restore(Shortcut const& shortcut)
{
    Binding lost;
    {
        std::scoped_lock lock(m_mutex);
        auto found = std::ranges::find_if(m_bindings, [&](Binding const& b) { return b.shortcut == shortcut; });
        // Having nothing to restore is a success. The restorable mark comes from on_portal_gone();
        // the handler for a closed session does not set it.
        if (found == m_bindings.end() || !found->lost || !found->restorable || m_portal_gone)
            return {};
        // Copied because register_shortcut() erases the lost binding before it asks the portal,
        // and a failure has to put it back.
        lost = *found;
    }
    log::info(log::HOTKEYS, "The desktop portal is back: binding {} again", describe_shortcut(shortcut));
    auto restored = register_shortcut(shortcut);
    if (!restored) {
        // Still lost, and still bound again at the portal's next return: the portal on the bus
        // may not offer global shortcuts yet (one the bus started with no desktop's backends, or
        // one still starting) and be replaced by one that does.
        std::scoped_lock lock(m_mutex);
        // Another call may have registered the shortcut in the meantime; a second entry for it
        // would break the rule of one binding per shortcut.
        if (std::ranges::none_of(m_bindings, [&](Binding const& b) { return b.shortcut == shortcut; }))
            m_bindings.push_back(std::move(lost));
    }
    return restored;
}

// Runs on the loop thread for all three portal interfaces. Branches that unpack the parameters
// check their type first, since g_variant_get() needs a value that matches its format.
void PortalHotkeyFacility::on_portal_signal(char const* object_path, char const* interface, char const* signal, GVariant* parameters)
{
    std::string_view const name = signal;
    if (std::string_view(interface) == REQUEST_INTERFACE) {
        if (name != "Response" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            return;
        std::scoped_lock lock(m_mutex);
        auto found = m_pending.find(object_path);
        if (found == m_pending.end() || found->second.answered)
            return;   // Somebody else's request, or one we gave up on.
        // The entry now holds its own reference to the results, which request() or the destructor
        // releases.
        g_variant_get(parameters, "(u@a{sv})", &found->second.response, &found->second.results);
        found->second.answered = true;
        m_answered.notify_all();
        return;
    }

    if ((name == "Activated" || name == "Deactivated") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
        char const* session = nullptr;
        char const* id_text = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id_text, nullptr, nullptr);
        std::scoped_lock lock(m_mutex);
        auto found = std::ranges::find_if(m_bindings, [&](Binding const& b) { return b.session == session; });
        // The session and the id must both match, and a lost binding stays silent.
        if (found == m_bindings.end() || found->lost || shortcut_id(found->shortcut) != id_text)
            return;
        // Some desktops repeat Activated while the keys are held: one press up to the Deactivated.
        bool const pressed = name == "Activated";
        // Activated, Activated, Deactivated gives one Pressed and one Released. A Deactivated with
        // no press before it is dropped as well, since held is already false.
        if (pressed == found->held)
            return;
        found->held = pressed;
        m_events.push(HotkeyEvent { found->shortcut.id(), pressed ? HotkeyEvent::State::Pressed : HotkeyEvent::State::Released });
        return;
    }

    // The user gave the shortcut other keys in the desktop's settings.
    if (name == "ShortcutsChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) {
        char const* session = nullptr;
        GVariant* shortcuts = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
        Variant owned(shortcuts);
        // Wraps the list in a dictionary under "shortcuts", the shape of a Response, so that
        // bound_trigger() can read it too.
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts);
        Variant as_results(g_variant_ref_sink(g_variant_builder_end(&results)));
        std::scoped_lock lock(m_mutex);
        for (auto& binding : m_bindings) {
            if (binding.session != session)
                continue;
            if (auto shown = bound_trigger(as_results.get(), shortcut_id(binding.shortcut))) {
                log::info(log::HOTKEYS, "The desktop's settings gave the hotkey other keys: {}", *shown);
                binding.shown = std::move(*shown);
                // Changed carries 0 instead of a shortcut's id; the new state is to be read
                // through desktop_trigger() and lost().
                m_events.push(HotkeyEvent { 0, HotkeyEvent::State::Changed });
            }
        }
        return;
    }

    // The desktop ended a session (the user took the shortcut away in its settings, or it logs out).
    if (std::string_view(interface) == SESSION_INTERFACE && name == "Closed") {
        std::scoped_lock lock(m_mutex);
        for (auto& binding : m_bindings) {
            // A binding that is lost already keeps its first reason and is not reported again.
            if (binding.session != object_path || binding.lost)
                continue;
            log::warn(log::HOTKEYS, "The desktop closed the session of the hotkey {}", describe_shortcut(binding.shortcut));
            binding.lost = "The desktop ended the global shortcut, so the hotkey does nothing: choose it again in "
                           "Settings, or use the record button";
            binding.held = false;
            m_events.push(HotkeyEvent { 0, HotkeyEvent::State::Changed });
        }
    }
}

// Marks the working bindings as lost and wakes the threads waiting in request(), which then fail
// unless their answer had already come.
void PortalHotkeyFacility::on_portal_gone()
{
    log::warn(log::HOTKEYS, "The desktop portal has gone: the global hotkey does nothing until it comes back");
    std::scoped_lock lock(m_mutex);
    m_portal_gone = true;
    for (auto& binding : m_bindings) {
        // A binding lost earlier keeps its reason and its restorable mark, so one whose session
        // the desktop closed is not made restorable here.
        if (binding.lost)
            continue;
        binding.lost = "The desktop's shortcut service (its portal) has gone, so the hotkey does nothing until it "
                       "comes back: use the record button";
        binding.restorable = true;
        binding.held = false;
    }
    m_answered.notify_all();
    m_events.push(HotkeyEvent { 0, HotkeyEvent::State::Changed });
}

// Reports the return and leaves the binding to restore(). Binding from here would hang until the
// time limit: request() waits for a Response that this same thread has to dispatch.
void PortalHotkeyFacility::on_portal_back()
{
    log::info(log::HOTKEYS, "The desktop portal is on the bus again");
    {
        std::scoped_lock lock(m_mutex);
        // Cleared before the event is pushed, or a restore() prompted by it could still see the
        // portal as gone and do nothing.
        m_portal_gone = false;
    }
    m_events.push(HotkeyEvent { 0, HotkeyEvent::State::Changed });
}

} // namespace quill::platform
