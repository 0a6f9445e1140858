"""The global hotkey beside a real input method on X11: Debian's ibus, whose panel grabs its switch
keys (here <Control>space) with XInput2 passive grabs. Started before the program, it holds
Ctrl+Space and Ctrl+Shift+Space, and the program's start says both are taken; started after, it
cannot take Ctrl+Space from the program, whose presses keep dictating."""

import ctypes
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from daemon import Daemon
from desktop import main, wait_until
from hotkey_test import HotkeyTest, press
from page import a11y_env, press_accessible_button, shown_dialog

IBUS_DAEMON = "/usr/bin/ibus-daemon"
IBUS_PANEL = "/usr/libexec/ibus-ui-gtk3"
X_ALL_MASTER_DEVICES = 1
CONTROL_MASK = 1 << 2


def ready(shown):
    return {"ok": True, "message": f"{shown} hotkey ready", "accelerator": shown}


class _Modifiers(ctypes.Structure):
    _fields_ = [("modifiers", ctypes.c_int), ("status", ctypes.c_int)]


class _EventMask(ctypes.Structure):
    _fields_ = [("deviceid", ctypes.c_int), ("mask_len", ctypes.c_int), ("mask", ctypes.POINTER(ctypes.c_ubyte))]


SPACE, F12 = 0x20, 0xffc9


def held_through_xinput2(keysym):
    """Whether another client holds an XInput2 passive grab of Ctrl and the key on the root window:
    a grab of our own on a fresh connection is refused for it (and given back at once otherwise)."""
    x = ctypes.CDLL("libX11.so.6")
    xi = ctypes.CDLL("libXi.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xi.XIQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    xi.XIGrabKeycode.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_int, ctypes.POINTER(_EventMask), ctypes.c_int, ctypes.POINTER(_Modifiers)]
    xi.XIUngrabKeycode.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_ulong, ctypes.c_int,
                                   ctypes.POINTER(_Modifiers)]
    display = x.XOpenDisplay(None)
    try:
        xi.XIQueryVersion(display, ctypes.c_int(2), ctypes.c_int(0))
        code = x.XKeysymToKeycode(display, keysym)
        root = x.XDefaultRootWindow(display)
        bits = (ctypes.c_ubyte * 4)()
        bits[0] = (1 << 2) | (1 << 3)   # XI_KeyPress, XI_KeyRelease
        mask = _EventMask(X_ALL_MASTER_DEVICES, 4, bits)
        modifiers = (_Modifiers * 1)(_Modifiers(CONTROL_MASK, 0))
        refused = xi.XIGrabKeycode(display, X_ALL_MASTER_DEVICES, code, root, 1, 1, 0, ctypes.byref(mask), 1, modifiers)
        x.XSync(display, 0)
        if refused == 0:
            xi.XIUngrabKeycode(display, X_ALL_MASTER_DEVICES, code, root, 1, modifiers)
            x.XSync(display, 0)
        return refused > 0
    finally:
        x.XCloseDisplay(display)


class Ibus(Daemon):
    """ibus-daemon with its GTK panel on the test desktop, its switch keys <Control>space and then
    <Control>F12, its settings in a keyfile of its own folder. The panel grabs them in that order
    as it starts, so once Ctrl+F12 is held it has tried Ctrl+Space."""

    def __init__(self, folder):
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"), GSETTINGS_BACKEND="keyfile",
                        HOME=folder, NO_AT_BRIDGE="1")
        subprocess.run(["gsettings", "set", "org.freedesktop.ibus.general.hotkey", "triggers", "['<Control>space', '<Control>F12']"],
                       check=True, capture_output=True, timeout=30, env=self.env)
        super().__init__([IBUS_DAEMON, f"--panel={IBUS_PANEL}", "--replace", "--verbose"], self.env,
                         os.path.join(folder, "ibus.log"))

    def wait_panel(self):
        """Until the panel has grabbed its switch keys."""
        deadline = time.monotonic() + 30
        while not held_through_xinput2(F12):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"ibus's panel did not start:\n{self.log()}")
            time.sleep(0.1)


class IbusTest(HotkeyTest):
    def setUp(self):
        super().setUp()
        for path in (IBUS_DAEMON, IBUS_PANEL):
            if not os.path.exists(path):
                raise unittest.SkipTest(f"{path} is not installed (scripts/setup.sh installs ibus)")
        self.ibus_folder = tempfile.mkdtemp(prefix="quill-ibus-")
        self.addCleanup(shutil.rmtree, self.ibus_folder, True)

    def start_ibus(self):
        ibus = Ibus(self.ibus_folder)
        self.addCleanup(ibus.stop)
        ibus.wait_panel()
        return ibus

    def test_ibus_started_first_holds_both_shortcuts_and_the_program_says_so(self):
        # ibus grabs each switch key with Shift added as well (to switch backwards), so it holds
        # the fallback Ctrl+Shift+Space too: a start with both taken stops, naming them.
        ibus = self.start_ibus()
        self.assertTrue(held_through_xinput2(SPACE), ibus.log())
        program = self.start(attach=False, automation=False, extra_env=a11y_env())
        # The failed start shows its reason in a dialog and ends when the user closes it.
        shown = shown_dialog(self, program)
        self.assertEqual(shown[0], "Quillotrane could not start")
        self.assertIn("CTRL+SHIFT+Space", shown[1])
        self.assertTrue(press_accessible_button(program.pid(), "Close"))
        self.assertEqual(program.wait(20), 101, program.output())
        output = program.output()
        self.assertIn("Failed to register hotkey CTRL+Space: Failed to register hotkey: HotKey already registered: "
                      "CTRL+Space (id ", output)
        self.assertIn("Failed to setup app: Failed to register fallback hotkey: Failed to register hotkey: HotKey already "
                      "registered: CTRL+SHIFT+Space (id ", output)

    def test_ibus_started_after_the_program_cannot_take_ctrl_space_from_it(self):
        program = self.open()
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl + Space")))
        self.start_ibus()
        # Both presses reach the program: the first starts, the second stops (with a transcript
        # or, before the first audio block, "Audio file is empty"; the presses are what counts).
        press("ctrl+space")
        self.wait_event(program, ["start-recording", None], 15)
        press("ctrl+space")
        stopped = lambda: any(e[0] in ("stop-recording", "recording-error") for e in self.events(program))
        self.assertTrue(wait_until(stopped, 60, 0.1), self.events(program))
        self.assertEqual(program.invoke("is_recording"), ("ok", False))
        self.assertEqual([e for e in self.settled_events(program) if e[0] == "start-recording"], [["start-recording", None]])


if __name__ == "__main__":
    main()
