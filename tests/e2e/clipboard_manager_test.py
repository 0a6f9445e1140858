"""A finished dictation's text outlives the program: with a clipboard manager on the desktop
(xfce4-clipman, which takes the CLIPBOARD_MANAGER selection), the text is still on the clipboard
after Quit from the tray's menu; without one it goes with the program, which shows the manager is
what keeps it."""

import ctypes
import os
import signal
import subprocess

from desktop import main, wait_until
from page import Console, ConsoleTest, clipboard_text, main_view
from tray_test import WATCHER, has_owner, quit_from_tray


def manager_running():
    """Whether an X client owns the CLIPBOARD_MANAGER selection, which GTK hands the clipboard to."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the display")
    try:
        return x.XGetSelectionOwner(display, x.XInternAtom(display, b"CLIPBOARD_MANAGER", 0)) != 0
    finally:
        x.XCloseDisplay(display)


class ClipboardAfterExit(ConsoleTest):
    def setUp(self):
        if not has_owner(WATCHER):
            self.skipTest("the desktop runs no StatusNotifierWatcher (headless-desktop.sh --no-tray-watcher)")
        super().setUp()

    def start_manager(self):
        manager = subprocess.Popen(["xfce4-clipman"], env=dict(os.environ, **self.folders.env()),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            if manager.poll() is None:
                os.kill(manager.pid, signal.SIGTERM)
                manager.wait(10)
        self.addCleanup(stop)
        if not wait_until(manager_running, 20, step=0.2):
            raise AssertionError("xfce4-clipman did not take the CLIPBOARD_MANAGER selection")

    def dictate_and_quit(self):
        program = self.start()
        main_view(program, 60)
        text = Console(program).dictate(self.folders.root)
        self.assertIn("ab", text)
        self.assertEqual(clipboard_text(), text)
        self.assertEqual(quit_from_tray(program), 0, program.output())
        return text

    def test_with_a_manager_the_text_stays_on_the_clipboard_after_quit(self):
        self.start_manager()
        text = self.dictate_and_quit()
        # The manager owns the CLIPBOARD again only once it has seen the program's window go, which
        # comes after the program's exit: wait for it to serve the text.
        wait_until(lambda: clipboard_text() == text, 20, step=0.2)
        self.assertEqual(clipboard_text(), text)

    def test_without_a_manager_the_text_goes_with_the_program(self):
        self.assertFalse(manager_running())
        self.dictate_and_quit()
        self.assertEqual(clipboard_text(), "")


if __name__ == "__main__":
    main()
