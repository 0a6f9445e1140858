"""KDE Plasma's own shortcut stack for the end-to-end tests, from Debian's packages: KWin as a
Wayland compositor with no screen (`kwin_wayland --virtual`), whose built-in kglobalaccel owns the
shortcut service on the test session bus; xdg-desktop-portal-kde as the portal backend; and
xdg-desktop-portal in front of it. Keys are pressed into KWin through its fake-input protocol by
tests/e2e/kwin_keys.c, built here, which KWin trusts through a desktop entry that names the
protocol (X-KDE-Wayland-Interfaces), as it trusts Plasma's own tools.

Each session has a session bus of its own, so that no backend the bus of the test desktop started
earlier (one started for another test, without a Wayland display, offers no GlobalShortcuts) holds
the names; the program is given it too. Each session has its own folder: KWin's configuration (so kglobalaccel starts with no shortcuts),
the runtime folder holding the Wayland socket, and a log of every launch the backend asks of the
desktop's opener (it opens the desktop's shortcut settings through xdg-open): an opener of ours
that records its arguments and opens nothing, first on the backend's PATH."""

import os
import shutil
import stat
import subprocess
import time

from daemon import Daemon, listening

SOCKET = "quill-kwin"
KWIN = "/usr/bin/kwin_wayland"
PORTAL_KDE = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
PORTAL_FRONTEND = "/usr/libexec/xdg-desktop-portal"
FAKE_INPUT_XML = "/usr/share/plasma-wayland-protocols/fake-input.xml"
KWIN_KEYS_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kwin_keys.c")

# Linux input key codes.
KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE = 29, 42, 57


def missing():
    """Why the KDE stack cannot run here, or None."""
    for path in (KWIN, PORTAL_KDE, PORTAL_FRONTEND, FAKE_INPUT_XML, "/usr/bin/wayland-scanner", "/usr/bin/cc"):
        if not os.path.exists(path):
            return f"{path} is not installed (scripts/setup.sh installs it)"
    return None


def bus_has(address, name):
    asked = subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                           capture_output=True, text=True, timeout=10)
    return asked.stdout.strip() == "(true,)"


def wait_for(what, predicate, daemon, limit=30):
    deadline = time.monotonic() + limit
    while not predicate():
        if daemon.process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError(f"{what} did not come:\n{daemon.log()}")
        time.sleep(0.05)


class KdeSession:
    def __init__(self, folder):
        self.folder = folder
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.config = os.path.join(folder, "config")
        self.data = os.path.join(folder, "data")
        os.makedirs(os.path.join(self.data, "applications"))
        self.launches_file = os.path.join(folder, "launches.txt")
        self.daemons = []
        self._build_tools()
        self.bus_address = f"unix:path={os.path.join(folder, 'bus')}"
        # The daemon prints its address once it listens (its socket's file comes a moment earlier).
        self.bus = self._start("bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                       f"--address={self.bus_address}", "--print-address=1"], dict(os.environ))
        wait_for("the session bus", lambda: self.bus_address in self.bus.log(), self.bus)
        base = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                    DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        base.pop("DISPLAY", None)
        # kwin_wayland carries a file capability (cap_sys_resource, for its scheduling) that a
        # container cannot grant, so executing it fails there; a copy without it runs the same.
        kwin = os.path.join(folder, "kwin_wayland")
        shutil.copy(KWIN, kwin)
        self.kwin = self._start("kwin", [kwin, "--virtual", "--socket", SOCKET, "--no-lockscreen", "--width", "1280",
                                         "--height", "800"], dict(base, QT_QPA_PLATFORM="offscreen"))
        wait_for("KWin's Wayland socket", lambda: listening(os.path.join(self.runtime, SOCKET)), self.kwin)
        wait_for("KWin's kglobalaccel", lambda: bus_has(self.bus_address, "org.kde.kglobalaccel"), self.kwin)
        wayland = dict(base, WAYLAND_DISPLAY=SOCKET, QT_QPA_PLATFORM="wayland", XDG_CURRENT_DESKTOP="KDE",
                       PATH=f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}")
        self.backend = self._start("portal-kde", [PORTAL_KDE], wayland)
        wait_for("xdg-desktop-portal-kde", lambda: bus_has(self.bus_address, "org.freedesktop.impl.portal.desktop.kde"),
                 self.backend)
        self.start_frontend()

    def start_frontend(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, XDG_CURRENT_DESKTOP="KDE", WAYLAND_DISPLAY=SOCKET,
                   DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        env.pop("XDG_DESKTOP_PORTAL_DIR", None)
        self.frontend = self._start("portal", [PORTAL_FRONTEND, "--replace", "--verbose"], env)
        wait_for("the portal's GlobalShortcuts", self._has_global_shortcuts, self.frontend)

    def _has_global_shortcuts(self):
        asked = subprocess.run(["gdbus", "call", "--address", self.bus_address, "--dest", "org.freedesktop.portal.Desktop",
                                "--object-path", "/org/freedesktop/portal/desktop", "--method",
                                "org.freedesktop.DBus.Properties.Get", "org.freedesktop.portal.GlobalShortcuts", "version"],
                               capture_output=True, text=True, timeout=10)
        return asked.returncode == 0

    def _start(self, name, command, env):
        daemon = Daemon(command, env, os.path.join(self.folder, f"{name}.log"))
        self.daemons.append(daemon)
        return daemon

    def _build_tools(self):
        self.bin = os.path.join(self.folder, "bin")
        os.makedirs(self.bin)
        header = os.path.join(self.bin, "fake-input-client-protocol.h")
        code = os.path.join(self.bin, "fake-input-protocol.c")
        subprocess.run(["wayland-scanner", "client-header", FAKE_INPUT_XML, header], check=True, timeout=30)
        subprocess.run(["wayland-scanner", "private-code", FAKE_INPUT_XML, code], check=True, timeout=30)
        self.keys_tool = os.path.join(self.bin, "kwin_keys")
        subprocess.run(["cc", "-O1", "-I", self.bin, "-o", self.keys_tool, KWIN_KEYS_SOURCE, code, "-lwayland-client"],
                       check=True, timeout=60, capture_output=True)
        with open(os.path.join(self.data, "applications", "quillotrane-test-keys.desktop"), "w", encoding="utf-8") as entry:
            entry.write(f"[Desktop Entry]\nType=Application\nName=Test keys\nExec={self.keys_tool}\nNoDisplay=true\n"
                        "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w", encoding="utf-8") as script:
            script.write(f"#!/bin/sh\necho \"$*\" >> '{self.launches_file}'\n")
        os.chmod(opener, os.stat(opener).st_mode | stat.S_IXUSR)

    # --- What tests use ------------------------------------------------------------------
    def env(self, x_display=False):
        """What a program of this session gets: KWin's WAYLAND_DISPLAY, the session's bus, and DISPLAY
        only when asked for."""
        return {"WAYLAND_DISPLAY": SOCKET, "XDG_RUNTIME_DIR": self.runtime, "XDG_CURRENT_DESKTOP": "KDE",
                "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                "DISPLAY": os.environ.get("DISPLAY") if x_display else None}

    def keys(self, *words):
        """Runs kwin_keys with words ("down", 29, 57, "hold", 2000, "up", 57, 29)."""
        subprocess.run([self.keys_tool, *map(str, words)], check=True, capture_output=True, timeout=60,
                       env=dict(os.environ, WAYLAND_DISPLAY=SOCKET, XDG_RUNTIME_DIR=self.runtime))

    def tap(self, *codes):
        """Presses the keys in order and lets go of them in reverse order."""
        self.keys("down", *codes, "up", *reversed(codes))

    def settings_launches(self):
        """What the backend asked the desktop's opener to open (its shortcut settings), in order."""
        if not os.path.exists(self.launches_file):
            return []
        with open(self.launches_file, encoding="utf-8") as launches:
            return launches.read().splitlines()

    def clipboard(self):
        pasted = subprocess.run(["wl-paste", "--no-newline"], capture_output=True, text=True, timeout=10,
                                env=dict(os.environ, WAYLAND_DISPLAY=SOCKET, XDG_RUNTIME_DIR=self.runtime))
        return pasted.stdout

    def logs(self):
        return "\n".join(f"--- {d.log_path}\n{d.log()}" for d in self.daemons)

    def stop(self):
        for daemon in reversed(self.daemons):
            daemon.stop()
