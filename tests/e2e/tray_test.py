"""The tray icon: our StatusNotifierItem and its menu on the session bus, with and without a watcher.

The watcher is the desktop's (scripts/headless-desktop.sh starts one); the runs without one get a
session bus of their own that no watcher is on, and one test starts a watcher there later.
"""

import os
import re
import subprocess
import tempfile

from desktop import Folders, Program, ProgramTest, focus_elsewhere, focused_window, main, start_bus, wait_until
from page import a11y_env, accessible_nodes, press_accessible_button

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
WATCHER = "org.kde.StatusNotifierWatcher"
NO_WATCHER_WARNING = "No StatusNotifierWatcher on the session bus"
REGISTERED_LINE = "Tray icon registered as"
DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                             "com.quillotrane.desktop.desktop")
REPORT_FAILED_LINE = "Failed to open log report: Failed to open email client"


def gdbus(*args, env=None):
    done = subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=10, env=env)
    if done.returncode != 0:
        raise AssertionError(f"gdbus {' '.join(args)}: {done.stderr}")
    return done.stdout


def has_owner(name, env=None):
    return "true" in gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.NameHasOwner", name, env=env)


def registered_item_of(pid, env=None):
    """The bus name under which process pid registered its item with the watcher, or None."""
    listed = gdbus("--dest", WATCHER, "--object-path", "/StatusNotifierWatcher",
                   "--method", "org.freedesktop.DBus.Properties.Get", WATCHER, "RegisteredStatusNotifierItems", env=env)
    for name in re.findall(r"'([^'/]+)", listed):
        owner = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                      "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name, env=env)
        if re.search(rf"\b{pid}\b", owner):
            return name
    return None


def item_properties(name, env=None):
    """The item's properties. The answer comes from the program's main loop, after every call sent
    to the item before it has been handled there."""
    return gdbus("--dest", name, "--object-path", ITEM_PATH, "--method", "org.freedesktop.DBus.Properties.GetAll",
                 ITEM_INTERFACE, env=env)


def item_name(program):
    """The bus name the program's item owns, whether or not a watcher knows it."""
    return f"org.kde.StatusNotifierItem-{program.pid()}-1"


def call_item(name, method):
    gdbus("--dest", name, "--object-path", ITEM_PATH, "--method", f"{ITEM_INTERFACE}.{method}", "--", "10", "10")


def menu_items(name, path):
    """[(id, label)] of the menu's top level, in order."""
    layout = gdbus("--dest", name, "--object-path", path, "--method", f"{MENU_INTERFACE}.GetLayout", "--", "0", "-1", "[]")
    return [(int(i), label) for i, label in re.findall(r"<\((\d+), \{[^}]*'label': <'([^']*)'>", layout)]


def click(name, path, item):
    gdbus("--dest", name, "--object-path", path, "--method", f"{MENU_INTERFACE}.Event",
          "--", str(item), "clicked", "<0>", "0")


def quit_from_tray(program):
    """Clicks Quit in the program's tray menu and returns the program's exit code."""
    name = wait_until(lambda: registered_item_of(program.pid()), 30, step=0.2)
    if not name:
        raise AssertionError(f"the program registered no tray icon:\n{program.output()}")
    path = re.search(r"'Menu': <objectpath '([^']+)'>", item_properties(name)).group(1)
    click(name, path, {label: item for item, label in menu_items(name, path)}["Quit"])
    return program.wait(20)


def log_text(folders):
    try:
        with open(folders.log_file(), encoding="utf-8", errors="replace") as log:
            return log.read()
    except FileNotFoundError:
        return ""


class PrivateBus:
    """A session bus of our own, without a watcher until start_watcher()."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quill-bus-")
        self.address = f"unix:path={self.root}/bus"
        self.processes = [start_bus(["--session", "--nofork", "--nopidfile", f"--address={self.address}"])]
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)

    def start_watcher(self):
        self.processes.append(subprocess.Popen(["status-notifier-watcher"], env=self.env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_until(lambda: has_owner(WATCHER, self.env), 10, step=0.2):
            raise AssertionError("the watcher did not start on the private bus")

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        subprocess.run(["rm", "-rf", self.root], check=False)


class Tray(ProgramTest):
    def setUp(self):
        super().setUp()
        if not has_owner(WATCHER):
            self.skipTest("the desktop runs no StatusNotifierWatcher (headless-desktop.sh --no-tray-watcher)")

    def registered(self, program):
        name = wait_until(lambda: registered_item_of(program.pid()), 30, step=0.2)
        if not name:
            raise AssertionError(f"the program registered no tray icon:\n{program.output()}")
        return name

    def test_the_item_has_the_programs_name_its_icon_and_menu(self):
        program = self.start(attach=False)
        name = self.registered(program)
        self.assertRegex(name, rf"^org\.kde\.StatusNotifierItem-{program.pid()}-1$")
        shown = item_properties(name)
        # What hovering shows, and the icon the desktop entry installs in the theme, by name.
        with open(DESKTOP_ENTRY) as entry:
            icon = re.search(r"^Icon=(.+)$", entry.read(), re.M).group(1)
        self.assertIn("'Title': <'Quillotrane'>", shown)
        self.assertIn(f"'ToolTip': <('{icon}', @a(iiay) [], 'Quillotrane', '')>", shown)
        self.assertIn(f"'IconName': <'{icon}'>", shown)
        self.assertIn("'ItemIsMenu': <false>", shown)
        self.assertIn("'Status': <'Active'>", shown)
        self.assertIn("'Id': <'com.quillotrane.desktop'>", shown)
        self.assertIn("'Menu': <objectpath '/StatusNotifierItem/Menu'>", shown)
        width, height = map(int, re.search(r"'IconPixmap': <\[\((\d+), (\d+), ", shown).groups())
        self.assertGreater(width * height, 0)

    def test_a_left_click_shows_the_window_and_other_clicks_do_not(self):
        program = self.start(attach=False)
        name = self.registered(program)
        window = program.main_x_window()
        focus_elsewhere()
        for method in ("ContextMenu", "SecondaryActivate", "Scroll"):
            if method == "Scroll":
                gdbus("--dest", name, "--object-path", ITEM_PATH, "--method", f"{ITEM_INTERFACE}.Scroll",
                      "--", "1", "vertical")
            else:
                call_item(name, method)
        # The main loop has handled those clicks once it answers a later call, and has sent any
        # window request they made to the X server before that answer.
        item_properties(name)
        self.assertNotEqual(focused_window(), window)
        call_item(name, "Activate")
        self.assertEqual(wait_until(lambda: focused_window() == window, 10), True)

    def test_the_menu_shows_the_window_and_quits_with_0(self):
        program = self.start(attach=False)
        name = self.registered(program)
        path = re.search(r"'Menu': <objectpath '([^']+)'>", item_properties(name)).group(1)
        items = menu_items(name, path)
        self.assertEqual([label for _, label in items], ["Show Quillotrane", "Send Error Log", "Quit"])
        ids = {label: item for item, label in items}

        window = program.main_x_window()
        focus_elsewhere()
        self.assertNotEqual(focused_window(), window)
        click(name, path, ids["Show Quillotrane"])
        self.assertEqual(wait_until(lambda: focused_window() == window, 10), True)

        # No mail client is installed here: the report fails, and the program runs on.
        click(name, path, ids["Send Error Log"])
        self.assertTrue(wait_until(lambda: REPORT_FAILED_LINE in log_text(self.folders), 10), log_text(self.folders))
        self.assertIn("'Status': <'Active'>", item_properties(name))   # The main loop answers after it.

        click(name, path, ids["Quit"])
        self.assertEqual(program.wait(), 0, program.output())


def install_folder_viewer_stand_in(folders):
    """Makes a stand-in of ours the user's default folder viewer (a desktop entry and mimeapps.list
    in the program's own XDG folders, read by GIO as a file manager's would be); it writes each
    folder it is asked to show, one a line, into the returned file. No mail client is set up."""
    shown = os.path.join(folders.root, "folders-shown")
    script = os.path.join(folders.root, "folder-viewer-stand-in")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{shown}'\n")
    os.chmod(script, 0o755)
    applications = os.path.join(folders.data, "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "quill-folder-viewer-stand-in.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Folder viewer stand-in\nExec={script} %f\n"
                "MimeType=inode/directory;\n")
    with open(os.path.join(folders.config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=quill-folder-viewer-stand-in.desktop\n")
    return shown


class ErrorReport(ProgramTest):
    def test_without_a_mail_client_the_user_is_told_and_the_log_folder_opens(self):
        shown = install_folder_viewer_stand_in(self.folders)
        program = self.start(attach=False, extra_env=a11y_env())
        name = wait_until(lambda: registered_item_of(program.pid()), 30, step=0.2)
        self.assertTrue(name, program.output())
        path = re.search(r"'Menu': <objectpath '([^']+)'>", item_properties(name)).group(1)
        click(name, path, {label: item for item, label in menu_items(name, path)}["Send Error Log"])

        # The stand-in's shell creates the file a moment before it writes the line: wait for the line.
        def folders_shown_so_far():
            try:
                with open(shown) as f:
                    text = f.read()
            except FileNotFoundError:
                return None
            return text.endswith("\n") and text.splitlines()
        folders_shown = wait_until(folders_shown_so_far, 20)
        self.assertTrue(folders_shown, log_text(self.folders))
        self.assertEqual(len(folders_shown), 1, folders_shown)
        log_file = os.path.join(folders_shown[0], "glimmer-drift.log")
        self.assertTrue(os.path.isfile(log_file), folders_shown)

        def message():
            labels = [text for role, text, _ in accessible_nodes(program.pid()) if role == "label"]
            return "Send Error Log" in labels and labels
        labels = wait_until(message, 20, 0.2)
        self.assertTrue(labels, "no message was shown")
        text = labels[labels.index("Send Error Log") + 1]
        self.assertIn("No e-mail program could be opened. The log's folder is open instead: attach glimmer-drift.log", text)
        self.assertIn(log_file, text)
        self.assertIn(REPORT_FAILED_LINE, log_text(self.folders))
        self.assertTrue(press_accessible_button(program.pid(), "Close"))
        self.assertEqual(quit_from_tray(program), 0, program.output())


class WithoutWatcher(ProgramTest):
    def test_the_program_runs_with_and_without_a_watcher_and_registers_when_one_appears(self):
        bus = PrivateBus()
        self.addCleanup(bus.stop)
        # Two programs at once, each with its own folders: one beside the desktop's watcher (when it
        # has one), one on a bus where there is none.
        plain_folders = Folders()
        self.addCleanup(plain_folders.remove)
        alone = self.start(attach=False, extra_env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
        beside = Program(plain_folders)
        self.programs.append(beside)
        self.addCleanup(self._check_output, beside)
        self.addCleanup(beside.stop)

        # Each has found out whether a watcher is there, and its main loop answers after that.
        self.assertTrue(wait_until(lambda: NO_WATCHER_WARNING in log_text(self.folders), 20), alone.output())
        alone.main_x_window()
        self.assertTrue(wait_until(lambda: has_owner(item_name(alone), bus.env), 10, step=0.2), alone.output())
        self.assertIn("'ItemIsMenu': <false>", item_properties(item_name(alone), bus.env))
        if has_owner(WATCHER):
            self.assertTrue(wait_until(lambda: REGISTERED_LINE in log_text(plain_folders), 20), beside.output())
            self.assertNotIn(NO_WATCHER_WARNING, log_text(plain_folders))
        else:
            self.assertTrue(wait_until(lambda: NO_WATCHER_WARNING in log_text(plain_folders), 20), beside.output())
        beside.main_x_window()
        self.assertIn("'ItemIsMenu': <false>", item_properties(item_name(beside)))

        bus.start_watcher()
        name = wait_until(lambda: registered_item_of(alone.pid(), bus.env), 10, step=0.2)
        self.assertIsNotNone(name, f"no item registered with the watcher that came later:\n{alone.output()}")
        self.assertIn("'ItemIsMenu': <false>", item_properties(name, bus.env))
        for program in (alone, beside):
            self.assertIsNone(program.process.poll(), f"the program ended:\n{program.output()}")
        self.assertEqual(log_text(self.folders).count(NO_WATCHER_WARNING), 1, log_text(self.folders))


if __name__ == "__main__":
    main()
