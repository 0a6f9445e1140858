// platform/linux/portal_hotkey_facility.h: system-wide shortcuts through the desktop portal's
// GlobalShortcuts interface (xdg-desktop-portal, with the desktop's backend behind it).
//
// Each registered shortcut has a portal session of its own. CreateSession names the shortcut (its
// id, a description and the preferred trigger, platform/linux/portal_trigger.h) in its options:
// some desktops (KDE Plasma 5.27 to 6.0) bind only the shortcuts given there. The session's
// shortcuts are then read back with ListShortcuts; when ours is bound already, that is the
// registration, and BindShortcuts is not called (those desktops also open their shortcut
// settings on every BindShortcuts). Otherwise BindShortcuts, once per session; a successful
// answer that leaves our id out (or an empty one, as a desktop that bound it through a dialog of
// its own may give) is read back with ListShortcuts before it counts as a refusal. The desktop may
// ask the user, who may choose other keys; the trigger it reports is what desktop_trigger gives.
// A refusal or a cancelled dialog is a refused registration with its reason. Unregistering
// closes the session.
//
// The portal's Activated signal is a press and Deactivated the release; a desktop that repeats
// Activated while the keys are held gives one press up to the Deactivated. When the portal leaves
// the bus, or the desktop closes a session (its Closed signal), the shortcut is lost (lost() says
// why) and a Changed event is queued; so is one when the portal comes back (restore() then binds
// the shortcut again) and when the desktop's settings give the shortcut other keys
// (ShortcutsChanged).
//
// The facility has a bus connection of its own. Its signals are read on a thread of its own (with
// its own main context), so a registration may wait for the portal's answer on any thread,
// the toolkit's included.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkey_event_queue.h"
#include "platform/hotkey_facility.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace quill::platform {

class PortalHotkeyFacility final : public HotkeyFacility {
public:
    // Connects to the session bus and asks the portal for its GlobalShortcuts interface (the bus
    // may start the portal for it). app_id: the name of the program's installed desktop entry,
    // given to a portal that asks host programs for it. Refused with the reason when there is no
    // bus, no portal, or a portal without that interface. Any thread.
    static Result<std::shared_ptr<PortalHotkeyFacility>> create(std::string const& app_id);
    ~PortalHotkeyFacility() override;
    PortalHotkeyFacility(PortalHotkeyFacility const&) = delete;
    PortalHotkeyFacility& operator=(PortalHotkeyFacility const&) = delete;

    Result<void> register_shortcut(Shortcut const& shortcut) override;
    Result<void> unregister_shortcut(Shortcut const& shortcut) override;
    std::optional<HotkeyEvent> try_next_event() override;
    std::optional<HotkeyEvent> wait_next_event() override;
    void wake() override;
    std::optional<std::string> desktop_trigger(Shortcut const& shortcut) override;
    std::optional<std::string> lost(Shortcut const& shortcut) override;
    Result<void> restore(Shortcut const& shortcut) override;

    // Called on the facility's own thread with what the portal sent; public for the C callbacks.
    void on_portal_signal(char const* object_path, char const* interface, char const* signal, GVariant* parameters);
    void on_portal_gone();
    void on_portal_back();

private:
    struct Binding {
        Shortcut shortcut;
        std::string session;   // The portal session's object path.
        std::string shown;     // The desktop's words for the trigger it bound; may be empty.
        bool held { false };   // Between an Activated and its Deactivated.
        std::optional<std::string> lost;   // Why the desktop dropped it, once it has.
        bool restorable { false };         // Lost with the portal, so bound again when it is back.
    };
    // A request whose Response has not come yet, by its object path.
    struct Pending {
        bool answered { false };
        std::uint32_t response { 2 };
        GVariant* results { nullptr };   // Owned once answered.
    };

    PortalHotkeyFacility() = default;
    // Calls a portal method that answers through a Request object, and waits for its Response.
    // arguments builds the call's parameters around the options dictionary, which holds the
    // handle_token and the extra options; the results are owned by the caller.
    // extra_options are floating references, sunk into the options.
    Result<GVariant*> request(char const* method, std::string const& what,
        std::function<GVariant*(GVariant* options)> const& arguments,
        std::vector<std::pair<char const*, GVariant*>> const& extra_options = {});
    std::string next_token();
    Result<std::string> open_session(GVariant* shortcuts);
    // The desktop's words for the shortcut id as the session lists it, when it is bound with keys.
    std::optional<std::string> listed_trigger(std::string const& session, std::string const& id, std::string const& what);
    void close_session(std::string const& session);

    GDBusConnection* m_bus { nullptr };
    GMainContext* m_context { nullptr };
    GMainLoop* m_loop { nullptr };
    std::thread m_thread;
    std::vector<unsigned> m_subscriptions;
    std::string m_sender;   // Our unique name as the portal writes it in object paths.

    std::mutex m_mutex;
    std::condition_variable m_answered;
    // -- Guarded by m_mutex.
    unsigned m_tokens { 0 };
    bool m_portal_gone { false };
    std::map<std::string, Pending> m_pending;
    std::vector<Binding> m_bindings;
    // -- Its own lock.
    HotkeyEventQueue m_events;
};

} // namespace quill::platform
