"""One instance per user, the tray menu, and starting where there is no display."""

import os
import re
import signal
import subprocess
import time

from desktop import PROGRAM, ProgramTest, focus_elsewhere, focused_window, main, wait_until

MENU_INTERFACE = "com.canonical.dbusmenu"


def gdbus(*args):
    done = subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        raise AssertionError(f"gdbus {' '.join(args)}: {done.stderr}")
    return done.stdout


def tray_menu_of(pid):
    """The bus name and menu path of the StatusNotifierItem that process pid registered."""
    def find():
        listed = gdbus("--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
                       "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                       "RegisteredStatusNotifierItems")
        for name in re.findall(r"'([^'/]+)", listed):
            owner = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                          "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
            if re.search(rf"\b{pid}\b", owner):
                return name
        return None
    name = wait_until(find, 10, step=0.2)
    if not name:
        raise AssertionError("the program registered no tray icon")
    return name, "/org/ayatana/NotificationItem/com_quillotrane_desktop/Menu"


def menu_items(name, path):
    """[(id, label)] of the menu's top level, in order."""
    layout = gdbus("--dest", name, "--object-path", path, "--method", f"{MENU_INTERFACE}.GetLayout", "--", "0", "-1", "[]")
    return [(int(i), label) for i, label in re.findall(r"<\((\d+), \{[^}]*'label': <'([^']*)'>", layout)]


def click(name, path, item):
    gdbus("--dest", name, "--object-path", path, "--method", f"{MENU_INTERFACE}.Event",
          "--", str(item), "clicked", "<0>", "0")


class SingleInstance(ProgramTest):
    def test_a_second_start_hands_over_brings_the_window_forward_and_exits_0(self):
        first = self.start()
        window = first.main_x_window()
        focus_elsewhere()
        self.assertNotEqual(focused_window(), window)

        second = self.start(attach=False, automation=False)
        self.assertEqual(second.wait(20), 0, second.output())
        self.assertEqual(second.x_windows(), [])
        self.assertEqual(wait_until(lambda: focused_window() == window, 10), True)
        self.assertIsNone(first.process.poll(), "the running instance keeps running")
        self.assertEqual(first.invoke("nope"), ("err", "Command nope not found"))

    def test_a_killed_instance_does_not_block_the_next_start(self):
        first = self.start()
        os.kill(first.pid(), signal.SIGKILL)
        first.process.wait()
        second = self.start()
        self.assertEqual(second.invoke("plugin:window|is_visible"), ("ok", True))


class Tray(ProgramTest):
    def test_the_menu_shows_the_window_and_quits_with_0(self):
        program = self.start()
        name, path = tray_menu_of(program.pid())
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
        time.sleep(0.5)
        self.assertIsNone(program.process.poll())

        click(name, path, ids["Quit"])
        self.assertEqual(program.wait(), 0, program.output())


class Start(ProgramTest):
    def test_without_a_display_it_says_so_and_exits_101(self):
        env = dict(os.environ, **self.folders.env())
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 101)
        self.assertIn("Failed to run the application: cannot open a display", done.stderr)


if __name__ == "__main__":
    main()
