"""The Debian package as a user gets it: unpacked into a temporary root with dpkg -x, its program
started under the headless desktop shows its window and takes a dictation, with nothing loaded
from the source or build tree; its desktop entry names the window's class and an installed icon;
launch at login starts the installed program.

QUILL_PACKAGE_DIR is the folder CPack wrote the package into; QUILL_SOURCE_DIR the source tree,
which holds the build trees too.
"""

import configparser
import glob
import os
import shlex
import shutil
import subprocess
import tempfile

from desktop import IDENTIFIER, main, wait_until
from page import ConsoleTest, clipboard_text, dictate_with_button, main_view

PACKAGE_DIR = os.environ.get("QUILL_PACKAGE_DIR", "")
SOURCE_DIR = os.path.realpath(os.environ.get("QUILL_SOURCE_DIR", "/nonexistent"))
ENTRY = f"usr/share/applications/{IDENTIFIER}.desktop"


def the_package():
    found = glob.glob(os.path.join(PACKAGE_DIR, "quillotrane_*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one package in {PACKAGE_DIR!r}, found {found}")
    return found[0]


def desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    return entry["Desktop Entry"]


def mapped_files(pid):
    """The files mapped into the process: its executable and every library it loaded."""
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6
                and line.split(None, 5)[5].startswith("/")}


def window_class(window):
    shown = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True, timeout=10).stdout
    # WM_CLASS(STRING) = "quillotrane", "Quillotrane"
    return [part.strip().strip('"') for part in shown.split("=", 1)[1].split(",")] if "=" in shown else []


class InstalledPackage(ConsoleTest):
    def setUp(self):
        super().setUp()
        self.root = tempfile.mkdtemp(prefix="quill-installed-")
        self.addCleanup(shutil.rmtree, self.root, True)
        subprocess.run(["dpkg", "-x", the_package(), self.root], check=True, capture_output=True, timeout=120)
        self.program = os.path.join(self.root, "usr", "bin", "quillotrane")

    def test_the_unpacked_program_shows_its_window_and_takes_a_dictation_from_its_own_files(self):
        program = self.start(program=self.program)
        window = program.main_x_window()
        driver = main_view(program, 60)
        text = dictate_with_button(program, self.folders.root)
        self.assertFalse(text.startswith("Error:"), text)
        self.assertIn("ab", text)   # What the test model hears in the noise bursts.
        self.assertEqual(clipboard_text(), text)
        program.screenshot("installed-dictation.png")

        # The speech library came from the package's private folder, found along the run path, and
        # nothing at all from the source or build tree.
        mapped = mapped_files(program.pid())
        private = os.path.join(self.root, "usr", "lib", "quillotrane")
        speech = sorted(path for path in mapped if os.path.basename(path) in ("libsherpa-onnx-c-api.so", "libonnxruntime.so"))
        self.assertEqual(speech, [os.path.join(private, "libonnxruntime.so"), os.path.join(private, "libsherpa-onnx-c-api.so")])
        from_tree = sorted(path for path in mapped if os.path.realpath(path).startswith(SOURCE_DIR + os.sep))
        self.assertEqual(from_tree, [])

        # The menu's entry matches the window and names an icon the package installs.
        entry = desktop_entry(os.path.join(self.root, ENTRY))
        self.assertIn(entry["StartupWMClass"], window_class(window))
        self.assertEqual(entry["Exec"].split()[0], "quillotrane")
        icons = os.path.join(self.root, "usr", "share", "icons", "hicolor")
        for size in ("16x16", "32x32", "48x48", "128x128", "128x128@2", "256x256"):
            self.assertTrue(os.path.isfile(os.path.join(icons, size, "apps", entry["Icon"] + ".png")), size)

        # Launch at login starts the installed program, not the build's.
        self.assertEqual(program.invoke("update_settings", {"updates": {"autostartEnabled": True}})[0], "ok")
        autostart = desktop_entry(os.path.join(self.folders.config, "autostart", IDENTIFIER + ".desktop"))
        self.assertEqual(shlex.split(autostart["Exec"]), [self.program])


if __name__ == "__main__":
    main()
