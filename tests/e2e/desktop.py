"""Drives the real program's window through WebKitWebDriver, for the end-to-end tests.

Each Program runs the built executable with folders of its own (HOME and the XDG base directories
in a fresh temporary folder), with automation switched on and WebKit's inspector server on a free
loopback port, and attaches a WebKitWebDriver to it. The program is our own child, so the tests
see its exit code and stop it by its PID. Every wait has a limit: the driver never gives up by
itself when the program exits early or never allows automation.

Needs a display and a session bus: scripts/headless-desktop.sh provides both.
"""

import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

PROGRAM = os.environ.get("QUILL_PROGRAM", "")
OUTPUT_DIR = os.environ.get("QUILL_TEST_OUTPUT", "test-output")
IDENTIFIER = "com.quillotrane.desktop"
APP_URL = "quillotrane://localhost/index.html"
SKIP_CODE = 77  # CTest's SKIP_RETURN_CODE for these tests.

# Client-side limits (seconds): one WebDriver request, a session start, a whole program's life.
# They guard against hangs and are not measurements: a sanitizer build's first session on a busy
# machine took over 30 s to open.
REQUEST_LIMIT = 30
SESSION_LIMIT = 120
PROGRAM_LIMIT = 120

RemoteConnection.set_timeout(REQUEST_LIMIT)


def free_port():
    """A loopback port that nothing listens on, for the program's inspector server or the driver.
    It is taken below the kernel's range for outgoing connections: a free port inside that range
    (as binding port 0 gives) can be taken by any connection opened before the program binds it,
    and was ("Address already in use" for the inspector server at load 58)."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
        outgoing = int(ports.read().split()[0])
    for _ in range(200):
        port = random.randrange(10000, outgoing)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise AssertionError(f"no free loopback port between 10000 and {outgoing}")


def wait_until(predicate, limit, step=0.05):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def start_bus(arguments, env=None):
    """Starts dbus-daemon with `arguments` and gives it once it listens. It prints its address only
    then; the socket's file is there a moment before (bound, not yet listening), and a client that
    connects in that moment is refused."""
    bus = subprocess.Popen(["dbus-daemon", *arguments, "--print-address=1"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    address = bus.stdout.readline().strip()   # Empty: the daemon ended without listening.
    bus.stdout.close()
    if not address:
        raise AssertionError(f"dbus-daemon {' '.join(arguments)} did not start (exit code {bus.wait(10)})")
    return bus


def serve_page(test, page, requests=None):
    """Serves the HTML page at every path on 127.0.0.1 until the test ends, and returns the server's
    address (no trailing slash). Each requested path is appended to requests when it is given."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if requests is not None:
                requests.append(self.path)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    test.addCleanup(server.server_close)
    test.addCleanup(server.shutdown)
    return f"http://127.0.0.1:{server.server_address[1]}"


class Folders:
    """HOME and the XDG base directories of one program, in one temporary folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quill-e2e-")
        self.home = self._make("home")
        self.config = self._make("config")
        self.data = self._make("data")
        self.cache = self._make("cache")
        self.state = self._make("state")
        self.runtime = self._make("runtime")
        os.chmod(self.runtime, 0o700)

    def _make(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def env(self):
        return {
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_STATE_HOME": self.state,
            "XDG_RUNTIME_DIR": self.runtime,
        }

    def app_config(self, *names):
        return os.path.join(self.config, IDENTIFIER, *names)

    def log_file(self):
        return os.path.join(self.state, IDENTIFIER, "logs", "Quillotrane.log")

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """The running program with a WebDriver session attached to its main window."""

    def __init__(self, folders, automation=True, extra_env=None, program=None, life_limit=PROGRAM_LIMIT):
        self.folders = folders
        self.program = program or PROGRAM   # Another copy of the program, e.g. an installed one.
        self.inspector_port = free_port()
        self.driver_port = free_port()
        env = dict(os.environ)
        env.update(folders.env())
        if automation:
            env["QUILLOTRANE_AUTOMATION"] = "1"
            env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        for name, value in (extra_env or {}).items():   # None unsets the variable.
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.env = env
        self.output_path = os.path.join(folders.root, f"program-{self.inspector_port}.out")
        self._output = open(self.output_path, "wb")
        self.process = subprocess.Popen([self.program], env=env, stdout=self._output, stderr=subprocess.STDOUT)
        self.driver_process = None
        self.driver = None
        # The last line of defence: whatever hangs, the program and the driver end in time.
        self._watchdog = threading.Timer(life_limit, self.kill)
        self._watchdog.daemon = True
        self._watchdog.start()

    def attach(self):
        """Starts WebKitWebDriver against the program's inspector server and opens a session."""
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.driver_port}", "--host=127.0.0.1",
             f"--target=127.0.0.1:{self.inspector_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        options = ArgOptions()
        options.set_capability("browserName", "Quillotrane")
        url = f"http://127.0.0.1:{self.driver_port}"
        deadline = time.monotonic() + SESSION_LIMIT
        last_error = None
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended with {self.process.returncode}:\n{self.output()}")
            if "Failed to start remote inspector server" in self.output():
                raise AssertionError(f"the program has no inspector server for the driver:\n{self.output()}")
            # A driver that is not listening yet, or an inspector server that is not, refuses at
            # once, and the request is sent again. One the driver has taken is waited for to the
            # end of the limit, not sent a second time while the driver still opens the first.
            RemoteConnection.set_timeout(max(1.0, deadline - time.monotonic()))
            try:
                self.driver = webdriver.Remote(command_executor=url, options=options)
                break
            except Exception as error:
                last_error = error
                time.sleep(0.2)
            finally:
                RemoteConnection.set_timeout(REQUEST_LIMIT)
        if self.driver is None:
            raise AssertionError(f"no WebDriver session within {SESSION_LIMIT}s: {last_error}\n{self.output()}")
        # Later requests get the shorter limit, which a connection takes when it is made.
        self.driver.command_executor.close()
        self.driver.command_executor = RemoteConnection(url, keep_alive=True)
        self.driver.set_script_timeout(REQUEST_LIMIT)
        wait_until(lambda: self.driver.execute_script("return document.readyState") == "complete", 10)
        return self

    def invoke(self, cmd, args=None):
        """Calls the bridge from the page: ("ok", value) or ("err", text)."""
        return tuple(self.driver.execute_async_script(
            """const [cmd, args, done] = arguments;
               window.__QUILL_IPC__.invoke(cmd, args).then(
                 (value) => done(['ok', value === undefined ? null : value]),
                 (error) => done(['err', error]));""", cmd, args if args is not None else {}))

    def pid(self):
        return self.process.pid

    def x_windows(self):
        """The program's X windows that are shown."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid())],
                               capture_output=True, text=True, timeout=10)
        return [w for w in found.stdout.split()]

    def main_x_window(self, limit=60):
        """The program's main window, once it is shown: a sanitizer build on a busy machine can take
        well over ten seconds to map it. A program that ends before is reported at once."""
        def shown():
            if self.process.poll() is not None:
                return "ended"
            return [w for w in self.x_windows() if window_name(w) == "Quillotrane"]
        windows = wait_until(shown, limit, 0.2)
        if windows == "ended":
            raise AssertionError(f"the program ended with {self.process.returncode} before its window showed:\n{self.output()}")
        if not windows:
            raise AssertionError(f"the program shows no window titled Quillotrane within {limit}s:\n{self.output()}")
        return windows[0]

    def wait(self, limit=15):
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        if not self._output.closed:
            self._output.flush()
        with open(self.output_path, "rb") as text:
            return text.read().decode("utf-8", "replace")

    def screenshot(self, name):
        """Saves the page as the user sees it into the test output folder."""
        os.makedirs(OUTPUT_DIR, exist_ok=True)
        # Two animation frames, so that what was just drawn is on the screen.
        self.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        path = os.path.join(OUTPUT_DIR, name)
        self.driver.get_screenshot_as_file(path)
        return path

    def kill(self):
        for process in (self.process, self.driver_process):
            if process is not None and process.poll() is None:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()

    def stop(self):
        self._watchdog.cancel()
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:   # The window may be gone already; the session goes with the driver.
                pass
        self.kill()
        self._output.close()


class SecondUser:
    """A second real user, for tests of what another uid can do: "quill-peer", made with useradd
    when absent and removed again afterwards (tests/fixtures/second_user.h does the same). Needs
    root; otherwise why_not says why. The user is held under an exclusive lock on LOCK until
    remove(), so that test runs side by side (another checkout's, another build's) take turns
    instead of removing it under each other."""

    NAME = "quill-peer"
    LOCK = "/run/lock/quill-peer.lock"

    def __init__(self):
        self.uid = self.gid = None
        self.why_not = None
        self._created = False
        self._lock = None
        if os.getuid() != 0:
            self.why_not = "needs root to act as a second user"
            return
        import fcntl
        self._lock = os.open(self.LOCK, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        if not self._look_up():
            made = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", self.NAME],
                                  capture_output=True, timeout=30)
            self._created = made.returncode == 0
            if not self._look_up():   # Another test may have made it at the same moment.
                self.why_not = f"useradd could not create the user {self.NAME}"

    def _look_up(self):
        import pwd
        try:
            entry = pwd.getpwnam(self.NAME)
        except KeyError:
            return False
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        return True

    def remove(self):
        if self._created:
            subprocess.run(["userdel", self.NAME], capture_output=True, timeout=30)
            self._created = False
        if self._lock is not None:
            os.close(self._lock)   # Closing the descriptor gives the lock up.
            self._lock = None


def window_name(window):
    named = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True, timeout=10)
    return named.stdout.strip()


def window_geometry(window):
    shown = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True, timeout=10)
    match = re.search(r"Geometry: (\d+)x(\d+)", shown.stdout)
    return (int(match.group(1)), int(match.group(2))) if match else None


def focus_elsewhere():
    """Gives the keyboard focus to the root window (no window manager runs to do it)."""
    root = subprocess.run(["xdotool", "search", "--maxdepth", "0", "--name", ""], capture_output=True, text=True,
                          timeout=10).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", root], capture_output=True, timeout=10)


def focused_window():
    shown = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, timeout=10)
    return shown.stdout.strip()


class ProgramTest(unittest.TestCase):
    """A test case with fresh folders; start() runs the program and attaches the driver."""

    def setUp(self):
        self.folders = Folders()
        self.programs = []
        self.addCleanup(self.folders.remove)

    def start(self, attach=True, **kwargs):
        program = Program(self.folders, **kwargs)
        self.programs.append(program)
        self.addCleanup(self._check_output, program)
        self.addCleanup(program.stop)
        return program.attach() if attach else program

    def _check_output(self, program):
        # A sanitizer build reports memory errors and undefined behaviour on the program's output.
        output = program.output()
        for mark in ("ERROR: AddressSanitizer", "runtime error:", "ERROR: ThreadSanitizer"):
            if mark in output:
                self.fail(f"the program reported '{mark}':\n{output}")


def main():
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        print(f"QUILL_PROGRAM does not name the built program: '{PROGRAM}'", file=sys.stderr)
        sys.exit(1)
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("No display or session bus: run under scripts/headless-desktop.sh", file=sys.stderr)
        sys.exit(SKIP_CODE)
    unittest.main(verbosity=2)
