"""The global hotkey on KDE Plasma 5.27's own stack (kde_session.py): the real program as a Wayland
client of `kwin_wayland --virtual`, its shortcut bound through xdg-desktop-portal and
xdg-desktop-portal-kde into KWin's kglobalaccel, and keys pressed into KWin as a keyboard would.
Presses dictate onto the clipboard, a held key starts once, a start opens no settings window, and
a session that also has an X11 display still binds through the portal."""

import shutil
import tempfile
import unittest

from desktop import main, wait_until
from hotkey_test import HotkeyTest
from kde_session import KEY_LEFTCTRL, KEY_SPACE, KdeSession, missing
from page import main_view, wait_text

PORTAL_CHOSEN = "Global hotkey through the GlobalShortcuts portal: this is a Wayland session"


class KdeTest(HotkeyTest):
    def setUp(self):
        super().setUp()
        reason = missing()
        if reason:
            raise unittest.SkipTest(reason)
        folder = tempfile.mkdtemp(prefix="quill-kde-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.kde = KdeSession(folder)
        self.addCleanup(self.kde.stop)

    def open(self, x_display=False):
        program = self.start(extra_env=self.kde.env(x_display))
        main_view(program, warmed=True)
        self.record_events(program)
        return program

    def log_text(self):
        with open(self.folders.log_file(), encoding="utf-8") as log:
            return log.read()

    def ready(self, program):
        status, shown = program.invoke("get_hotkey_status")
        self.assertEqual(status, "ok")
        self.assertEqual(shown, {"ok": True, "message": "Ctrl+Space hotkey ready", "accelerator": "Ctrl+Space"},
                         f"{program.output()}\n{self.kde.logs()}")


class KdeDictation(KdeTest):
    def test_two_presses_dictate_onto_the_clipboard_and_the_start_opens_no_settings_window(self):
        program = self.open()
        self.ready(program)
        self.assertIn(PORTAL_CHOSEN, self.log_text())
        self.assertEqual(self.kde.settings_launches(), [])

        self.kde.tap(KEY_LEFTCTRL, KEY_SPACE)
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program, bursts=3)
        self.kde.tap(KEY_LEFTCTRL, KEY_SPACE)
        text = self.wait_stopped(program)
        self.assertTrue(text.strip(), self.events(program))
        self.assertEqual(self.settled_events(program), self.dictation(text))
        self.assertTrue(wait_until(lambda: self.kde.clipboard() == text, 10), self.kde.clipboard())
        wait_text(program.driver, "#recordButton", lambda shown: shown == "Start Recording", 10)

        # A second start finds the shortcut kglobalaccel kept, and opens nothing either.
        program.stop()
        program = self.open()
        self.ready(program)
        self.assertEqual(self.kde.settings_launches(), [])

    def test_a_key_held_for_two_seconds_starts_once(self):
        program = self.open()
        self.ready(program)
        # KWin repeats the shortcut's activation while the keys are down.
        self.kde.keys("down", KEY_LEFTCTRL, KEY_SPACE, "hold", 2000, "up", KEY_SPACE, KEY_LEFTCTRL)
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program)
        self.kde.tap(KEY_LEFTCTRL, KEY_SPACE)
        text = self.wait_stopped(program)
        self.assertEqual(self.settled_events(program), self.dictation(text))
        self.assertEqual(program.invoke("is_recording"), ("ok", False))

    def test_with_an_x11_display_too_the_shortcut_is_still_bound_through_the_portal(self):
        program = self.open(x_display=True)
        self.ready(program)
        self.assertIn(PORTAL_CHOSEN, self.log_text())
        self.kde.tap(KEY_LEFTCTRL, KEY_SPACE)
        self.wait_event(program, ["start-recording", None], 15)


if __name__ == "__main__":
    main()
