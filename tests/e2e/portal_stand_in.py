"""A stand-in for a desktop's GlobalShortcuts backend, and the real portal frontend in front of it.

The real KDE backend runs in kde_portal_test.py; what it cannot be made to do on demand (refuse,
cancel its dialog, close a session, change the keys from its settings, answer a bind with an empty
list as a desktop whose own dialog bound it does) is done here: GlobalShortcutsStandIn serves
org.freedesktop.impl.portal.GlobalShortcuts, answers the frontend's CreateSession, BindShortcuts
and ListShortcuts, records every binding, refuses the triggers a test names, and emits Activated
and Deactivated when a test presses a shortcut, Closed and ShortcutsChanged when it asks.
PortalFrontend starts Debian's /usr/libexec/xdg-desktop-portal on the test session bus with a
portal file that sends GlobalShortcuts to the stand-in, so the program talks to the real frontend.

The stand-in runs a GLib main loop on a thread of its own in the test process (its own bus
connection, so its calls and signals never wait for the test's thread).
"""

import os
import shutil
import subprocess
import tempfile
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from daemon import Daemon  # noqa: E402

BUS_NAME = "org.freedesktop.impl.portal.desktop.quilltest"
DESKTOP = "quilltest"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
PORTAL_FRONTEND = "/usr/libexec/xdg-desktop-portal"

INTERFACES = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

RESPONSE_SUCCESS, RESPONSE_CANCELLED, RESPONSE_OTHER = 0, 1, 2


def trigger_shown(trigger):
    """How the stand-in's desktop words a trigger it bound: "CTRL+SHIFT+k" shows "Ctrl+Shift+K"."""
    return "+".join(part.capitalize() if len(part) > 1 else part.upper() for part in trigger.split("+"))


class GlobalShortcutsStandIn:
    """The backend. bindings is every BindShortcuts call as (session, [(id, description, trigger)]);
    sessions maps each open session to the ids bound in it."""

    def __init__(self):
        self.bindings = []
        self.sessions = {}
        self.app_ids = []
        self.refused = {}   # trigger -> response code given when it is asked for
        self.bind_answers_empty = False   # BindShortcuts binds, but answers with no shortcuts
        self.list_calls = 0
        self._lock = threading.Lock()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._ready = threading.Event()
        self._failure = None
        self._connection = None
        self._registrations = []
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._failure:
            raise AssertionError(f"the GlobalShortcuts stand-in did not start: {self._failure}")

    # --- What tests do -------------------------------------------------------------------
    def refuse(self, trigger, response=RESPONSE_OTHER):
        """From now on a binding that asks for trigger is answered with response (2: refused, 1: cancelled)."""
        with self._lock:
            self.refused[trigger] = response

    def bound(self):
        """The shortcuts bound in the sessions still open, as {id: trigger}."""
        with self._lock:
            return {sid: trigger for shortcuts in self.sessions.values() for sid, trigger in shortcuts.items()}

    def press(self, shortcut_id):
        """One press and release of a bound shortcut, as the desktop reports it: Activated, then Deactivated."""
        with self._lock:
            sessions = [s for s, shortcuts in self.sessions.items() if shortcut_id in shortcuts]
        if not sessions:
            raise AssertionError(f"no open session has bound {shortcut_id}: {self.bound()}")
        stamp = int(time.monotonic() * 1000)
        for name in ("Activated", "Deactivated"):
            self._call_in_loop(lambda name=name: self._connection.emit_signal(
                None, OBJECT_PATH, "org.freedesktop.impl.portal.GlobalShortcuts", name,
                GLib.Variant("(osta{sv})", (sessions[0], shortcut_id, stamp, {}))))

    def hold(self, shortcut_id, repeats):
        """A press held down on a desktop that repeats Activated while the keys are down."""
        with self._lock:
            sessions = [s for s, shortcuts in self.sessions.items() if shortcut_id in shortcuts]
        for name in ["Activated"] * repeats + ["Deactivated"]:
            self._call_in_loop(lambda name=name: self._connection.emit_signal(
                None, OBJECT_PATH, "org.freedesktop.impl.portal.GlobalShortcuts", name,
                GLib.Variant("(osta{sv})", (sessions[0], shortcut_id, 0, {}))))

    def close_session(self, shortcut_id):
        """The desktop ends the session that bound shortcut_id, as its Closed signal says."""
        with self._lock:
            session = next(s for s, shortcuts in self.sessions.items() if shortcut_id in shortcuts)
            del self.sessions[session]
        self._call_in_loop(lambda: self._connection.emit_signal(
            None, session, "org.freedesktop.impl.portal.Session", "Closed", None))

    def change_trigger(self, shortcut_id, trigger):
        """The user gives the shortcut other keys in the desktop's settings."""
        with self._lock:
            session = next(s for s, shortcuts in self.sessions.items() if shortcut_id in shortcuts)
            self.sessions[session][shortcut_id] = trigger
            listed = self._listed(session)
        self._call_in_loop(lambda: self._connection.emit_signal(
            None, OBJECT_PATH, "org.freedesktop.impl.portal.GlobalShortcuts", "ShortcutsChanged",
            GLib.Variant("(oa(sa{sv}))", (session, listed))))

    def forget_sessions(self):
        """The frontend that held the sessions has gone, and its sessions with it."""
        with self._lock:
            self.sessions.clear()

    def _listed(self, session):
        return [(sid, {"description": GLib.Variant("s", "Start and stop a dictation"),
                       "trigger_description": GLib.Variant("s", trigger_shown(trigger))})
                for sid, trigger in self.sessions.get(session, {}).items()]

    def stop(self):
        self._call_in_loop(self._loop.quit)
        self._thread.join(10)

    # --- The backend --------------------------------------------------------------------
    def _run(self):
        self._context.push_thread_default()
        try:
            address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
            self._connection = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
            self._registrations.append(self._connection.register_object(
                OBJECT_PATH, node.lookup_interface("org.freedesktop.impl.portal.GlobalShortcuts"),
                self._on_call, self._on_property, None))
            self._session_interface = node.lookup_interface("org.freedesktop.impl.portal.Session")
            owned = self._connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                GLib.Variant("(su)", (BUS_NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
            if owned.unpack()[0] != 1:
                raise RuntimeError(f"cannot own {BUS_NAME}")
        except Exception as error:   # Reported by the constructor.
            self._failure = error
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        self._connection.close_sync(None)
        self._context.pop_thread_default()

    def _call_in_loop(self, function):
        done = threading.Event()

        def once(*_):
            function()
            done.set()
            return False

        source = GLib.idle_source_new()
        source.set_callback(once)
        source.attach(self._context)
        done.wait(10)

    def _on_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 1)

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if interface == "org.freedesktop.impl.portal.Session" and method == "Close":
            with self._lock:
                self.sessions.pop(path, None)
            invocation.return_value(None)
        elif method == "CreateSession":
            _, session, app_id, _ = parameters.unpack()
            with self._lock:
                self.sessions[session] = {}
                self.app_ids.append(app_id)
            self._registrations.append(self._connection.register_object(
                session, self._session_interface, self._on_call, self._on_property, None))
            invocation.return_value(GLib.Variant("(ua{sv})", (RESPONSE_SUCCESS, {})))
        elif method == "BindShortcuts":
            _, session, shortcuts, _, _ = parameters.unpack()
            asked = [(sid, options.get("description", ""), options.get("preferred_trigger", "")) for sid, options in shortcuts]
            with self._lock:
                self.bindings.append((session, asked))
                refusal = next((self.refused[t] for _, _, t in asked if t in self.refused), None)
                if refusal is None and session in self.sessions:
                    self.sessions[session] = {sid: trigger for sid, _, trigger in asked}
            if refusal is not None:
                invocation.return_value(GLib.Variant("(ua{sv})", (refusal, {})))
                return
            if self.bind_answers_empty:
                invocation.return_value(GLib.Variant("(ua{sv})", (RESPONSE_SUCCESS, {"shortcuts": GLib.Variant("a(sa{sv})", [])})))
                return
            bound = [(sid, {"description": GLib.Variant("s", description),
                            "trigger_description": GLib.Variant("s", trigger_shown(trigger))})
                     for sid, description, trigger in asked]
            invocation.return_value(GLib.Variant("(ua{sv})", (RESPONSE_SUCCESS,
                                                              {"shortcuts": GLib.Variant("a(sa{sv})", bound)})))
        elif method == "ListShortcuts":
            _, session = parameters.unpack()
            with self._lock:
                self.list_calls += 1
                listed = self._listed(session)
            invocation.return_value(GLib.Variant("(ua{sv})", (RESPONSE_SUCCESS, {"shortcuts": GLib.Variant("a(sa{sv})", listed)})))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


class PortalFrontend(Daemon):
    """Debian's xdg-desktop-portal on the test session bus, with the stand-in as its only backend."""

    def __init__(self, folder, backend=True):
        """backend False: a frontend with no backend at all, so it offers no GlobalShortcuts (and
        holds the portal's name, which the bus would otherwise start with the installed backends)."""
        portals = os.path.join(folder, "portals")
        os.makedirs(portals, exist_ok=True)
        if backend:
            with open(os.path.join(portals, f"{DESKTOP}.portal"), "w", encoding="utf-8") as portal:
                portal.write(f"[portal]\nDBusName={BUS_NAME}\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
                             f"UseIn={DESKTOP}\n")
        env = dict(os.environ, XDG_DESKTOP_PORTAL_DIR=portals, XDG_CURRENT_DESKTOP=DESKTOP)
        super().__init__([PORTAL_FRONTEND, "--replace", "--verbose"], env, os.path.join(folder, "portal.log"))
        deadline = time.monotonic() + 60   # A hang guard: an ended frontend stops the wait at once.
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.stop()
                raise AssertionError(f"xdg-desktop-portal ended with {self.process.returncode}:\n{self.log()}")
            # Ours must hold the name before it is asked anything: a call to the name while nobody
            # holds it starts the installed portal through the bus, and an answer from that one
            # says nothing of ours, which may take the name from a later frontend when it comes.
            if self.owns_the_name() and (self.has_global_shortcuts() if backend else self.answers()):
                return
            time.sleep(0.1)
        self.stop()
        raise AssertionError(f"xdg-desktop-portal offers no GlobalShortcuts within 60 s:\n{self.log()}")

    def owns_the_name(self):
        asked = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                "org.freedesktop.portal.Desktop"], capture_output=True, text=True, timeout=10)
        return asked.stdout.strip() == f"(uint32 {self.process.pid},)"

    def answers(self):
        asked = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                                "--object-path", OBJECT_PATH, "--method", "org.freedesktop.DBus.Peer.Ping"],
                               capture_output=True, text=True, timeout=10)
        return asked.returncode == 0

    def has_global_shortcuts(self):
        asked = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                                "--object-path", OBJECT_PATH, "--method", "org.freedesktop.DBus.Properties.Get",
                                "org.freedesktop.portal.GlobalShortcuts", "version"],
                               capture_output=True, text=True, timeout=10)
        return asked.returncode == 0


def temporary_folder(test):
    folder = tempfile.mkdtemp(prefix="quill-portal-")
    test.addCleanup(shutil.rmtree, folder, True)
    return folder
