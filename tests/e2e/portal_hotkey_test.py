"""The global hotkey on a Wayland session: the real program under weston, through Debian's real
xdg-desktop-portal frontend with the tests' stand-in GlobalShortcuts backend (portal_stand_in.py).
Activations start and stop dictations, a refused trigger falls back, a change rebinds; the log
names the registrar chosen and why; and a session with neither an X11 display nor the portal still
starts, shows the window and answers the bridge."""

from desktop import main, wait_until
from hotkey_test import HotkeyTest
from page import Console, main_view, wait_text
from portal_stand_in import RESPONSE_CANCELLED, RESPONSE_OTHER, GlobalShortcutsStandIn, PortalFrontend, temporary_folder
from wayland_session import Weston

PORTAL_CHOSEN = "Global hotkey through the GlobalShortcuts portal: this is a Wayland session"
X11_CHOSEN = "Global hotkey through X11 key grabs: this is not a Wayland session"
XWAYLAND_CHOSEN = "Global hotkey through X11 key grabs on XWayland"
NONE_CHOSEN = "No global hotkey: this Wayland session"
TAB_REFUSED = ("Tab and Shift + Tab move the focus in every program, so they cannot be the global hotkey: add Ctrl, "
               "Alt, or Super")
SHIFT_ONLY_REFUSED = ("A global hotkey whose only modifier is Shift would take that key from typing in every program: "
                      "add Ctrl, Alt, or Super")
NO_GLOBAL_SHORTCUTS = ("This desktop offers no global shortcuts (no X11 display and no GlobalShortcuts portal), "
                       "so there is no hotkey: use the record button")


def ready(shown):
    return {"ok": True, "message": f"{shown} hotkey ready", "accelerator": shown}


class WaylandTest(HotkeyTest):
    def setUp(self):
        super().setUp()
        self.weston = Weston(self.folders.runtime)
        self.addCleanup(self.weston.stop)

    def log_text(self):
        with open(self.folders.log_file(), encoding="utf-8") as log:
            return log.read()

    def choices_logged(self):
        marks = (PORTAL_CHOSEN, X11_CHOSEN, XWAYLAND_CHOSEN, NONE_CHOSEN)
        return [line for line in self.log_text().splitlines() if any(mark in line for mark in marks)]


class PortalTest(WaylandTest):
    def setUp(self):
        super().setUp()
        self.stand_in = GlobalShortcutsStandIn()
        self.addCleanup(self.stand_in.stop)
        self.portal = PortalFrontend(temporary_folder(self))
        self.addCleanup(self.portal.stop)

    def open(self):
        program = self.start(extra_env=self.weston.env())
        main_view(program, warmed=True)
        self.record_events(program)
        return program

    def bound_id(self, trigger):
        found = wait_until(lambda: [sid for sid, bound in self.stand_in.bound().items() if bound == trigger], 10)
        if not found:
            raise AssertionError(f"{trigger} is not bound: {self.stand_in.bound()}\n{self.portal.log()}")
        return found[0]

    def dictate(self, program, shortcut_id):
        """Two presses of the shortcut with speech between them; the transcript."""
        self.stand_in.press(shortcut_id)
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program, bursts=3)
        self.stand_in.press(shortcut_id)
        return self.wait_stopped(program)


class PortalDictation(PortalTest):
    def test_two_activations_start_and_stop_a_dictation_and_its_text_is_on_the_clipboard(self):
        program = self.open()
        self.assertEqual(len(self.choices_logged()), 1, self.log_text())
        self.assertIn(PORTAL_CHOSEN, self.choices_logged()[0])
        # Bound as the preferred trigger in the portal's syntax; the status shows the desktop's words.
        session, asked = self.stand_in.bindings[0]
        self.assertEqual([(trigger, description) for _, description, trigger in asked],
                         [("CTRL+space", "Start and stop a dictation")])
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl+Space")))

        # Each press is an Activated and a Deactivated: one start, then one stop.
        text = self.dictate(program, self.bound_id("CTRL+space"))
        self.assertEqual(self.events(program), self.dictation(text))
        self.assertTrue(text.strip(), self.events(program))
        self.assertEqual(self.weston.clipboard(), text)
        wait_text(program.driver, "#recordButton", lambda shown: shown == "Start Recording", 10)
        self.assertEqual(program.invoke("is_recording"), ("ok", False))

    def test_presses_during_a_capture_are_dropped(self):
        program = self.open()
        shortcut = self.bound_id("CTRL+space")
        self.assertEqual(program.invoke("set_hotkey_capture_active", {"active": True}), ("ok", None))
        self.stand_in.press(shortcut)
        self.stand_in.press(shortcut)
        # The capture ends as the page ends one, by saving a shortcut. Its binding's answer comes from
        # the portal after the presses, on the same connection and the same thread of ours, so they
        # are queued for the listener before the change is answered, and taken in order.
        status, changed = program.invoke("set_hotkey", {"combo": "CTRL+SHIFT+KeyK"})
        self.assertEqual((status, changed), ("ok", ready("Ctrl+Shift+K")))
        self.assertEqual(program.invoke("set_hotkey_capture_active", {"active": False}), ("ok", None))
        self.assertEqual([e for e in self.events(program) if e[0] != "hotkey-status"], [])
        # The first press after the capture starts (one kept from the capture would make it a stop),
        # and its start is the first dictation event.
        shortcut = self.bound_id("CTRL+SHIFT+k")
        self.stand_in.press(shortcut)
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program)
        self.stand_in.press(shortcut)
        text = self.wait_stopped(program)
        self.assertEqual([e for e in self.settled_events(program) if e[0] != "hotkey-status"], self.dictation(text))


class PortalRefusals(PortalTest):
    def test_a_refused_preferred_trigger_falls_back_and_is_recorded(self):
        self.stand_in.refuse("CTRL+space")
        program = self.open()
        self.assertEqual([[trigger for _, _, trigger in asked] for _, asked in self.stand_in.bindings],
                         [["CTRL+space"], ["CTRL+SHIFT+space"]])
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl+Shift+Space")))
        self.assertEqual(self.hotkey_file(), b'{\n  "combo": "CTRL+SHIFT+Space"\n}')
        self.assertIn("The desktop refused the shortcut CTRL+space", self.log_text())
        # The refused session is closed; only the fallback's stays open, and it works.
        self.assertEqual(list(self.stand_in.bound().values()), ["CTRL+SHIFT+space"])
        self.assertTrue(self.dictate(program, self.bound_id("CTRL+SHIFT+space")).strip())

    def test_a_change_rebinds_and_a_cancelled_change_keeps_the_shortcut_that_was_bound(self):
        program = self.open()
        old = self.bound_id("CTRL+space")
        status, changed = program.invoke("set_hotkey", {"combo": "CTRL+SHIFT+KeyK"})
        self.assertEqual((status, changed), ("ok", ready("Ctrl+Shift+K")))
        self.assertEqual(self.stand_in.bound(), {self.bound_id("CTRL+SHIFT+k"): "CTRL+SHIFT+k"})
        self.assertEqual(self.hotkey_file(), b'{\n  "combo": "CTRL+SHIFT+KeyK"\n}')
        # The old shortcut's session is closed, so the desktop no longer reports it to us.
        self.assertRaises(AssertionError, self.stand_in.press, old)
        self.assertTrue(self.dictate(program, self.bound_id("CTRL+SHIFT+k")).strip())

        # The user cancels the desktop's dialog for the next change: the previous keys are bound again.
        self.stand_in.refuse("ALT+F5", RESPONSE_CANCELLED)
        program.driver.execute_script("window.__hotkeyEvents.length = 0")
        status, error = program.invoke("set_hotkey", {"combo": "ALT+F5"})
        self.assertEqual(status, "err")
        self.assertTrue(error.startswith("Failed to register hotkey: The desktop's dialog for the shortcut ALT+F5 (ALT+F5 (id "), error)
        self.assertTrue(error.endswith(") was cancelled"), error)
        self.wait_event(program, ["hotkey-status", ready("Ctrl+Shift+K")], 5)
        self.assertEqual(list(self.stand_in.bound().values()), ["CTRL+SHIFT+k"])
        self.assertEqual(self.hotkey_file(), b'{\n  "combo": "CTRL+SHIFT+KeyK"\n}')
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl+Shift+K")))
        self.stand_in.press(self.bound_id("CTRL+SHIFT+k"))
        self.wait_event(program, ["start-recording", None], 15)


class DesktopRefusals(PortalTest):
    """A desktop that says no for reasons of its own is a desktop without global shortcuts; one that
    drops a shortcut later says so through the status, and one that comes back is bound again."""

    def not_ready(self, status):
        return status[0] == "ok" and status[1]["ok"] is False

    def refused_start(self, response):
        """A start where the desktop answers both shortcuts with response; the program."""
        self.stand_in.refuse("CTRL+space", response)
        self.stand_in.refuse("CTRL+SHIFT+space", response)
        program = self.open()
        status, shown = program.invoke("get_hotkey_status")
        self.assertEqual(status, "ok")
        self.assertIs(shown["ok"], False, shown)
        self.assertTrue(shown["message"].startswith("The desktop refused the global shortcut, so there is no hotkey"), shown)
        self.assertEqual(self.stand_in.bound(), {})
        # A shortcut the desktop accepts later works.
        self.assertEqual(program.invoke("set_hotkey", {"combo": "ALT+F5"}), ("ok", ready("Alt+F5")))
        return program

    def test_a_desktop_whose_dialog_is_cancelled_for_both_shortcuts_starts_and_dictates_without_a_hotkey(self):
        program = self.refused_start(RESPONSE_CANCELLED)
        self.assertTrue(self.dictate(program, self.bound_id("ALT+F5")).strip())
        # The record button dictates too.
        program.driver.execute_script("window.__hotkeyEvents.length = 0")
        text = Console(program).dictate(self.folders.root)
        self.assertFalse(text.startswith("Error:"), text)

    def test_a_desktop_that_refuses_both_shortcuts_starts_without_a_hotkey(self):
        self.refused_start(RESPONSE_OTHER)

    def test_a_portal_that_leaves_the_bus_turns_the_status_off_and_binds_again_when_it_is_back(self):
        program = self.open()
        self.bound_id("CTRL+space")
        self.portal.stop()
        self.stand_in.forget_sessions()
        self.wait_event(program, ["hotkey-status", {"ok": False, "accelerator": "Ctrl + Space", "message":
                        "The desktop's shortcut service (its portal) has gone, so the hotkey does nothing until it "
                        "comes back: use the record button"}], 15)
        self.assertTrue(self.not_ready(program.invoke("get_hotkey_status")))

        self.portal = PortalFrontend(temporary_folder(self))
        self.addCleanup(self.portal.stop)
        self.wait_event(program, ["hotkey-status", ready("Ctrl+Space")], 30)
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl+Space")))
        program.driver.execute_script("window.__hotkeyEvents.length = 0")
        self.assertTrue(self.dictate(program, self.bound_id("CTRL+space")).strip())

    def test_a_portal_back_without_global_shortcuts_leaves_the_hotkey_off_until_a_full_one_replaces_it(self):
        program = self.open()
        self.bound_id("CTRL+space")
        self.portal.stop()
        self.stand_in.forget_sessions()
        # The portal's name comes back first on a frontend without the shortcuts interface (one the
        # bus started with no desktop's backends, say): binding again fails there.
        bare = PortalFrontend(temporary_folder(self), backend=False)
        self.addCleanup(bare.stop)
        self.assertTrue(wait_until(lambda: "Failed to bind the hotkey again" in program.output(), 30), program.output())
        self.assertTrue(self.not_ready(program.invoke("get_hotkey_status")))
        # A full frontend takes the name over: the hotkey is bound there and works.
        self.portal = PortalFrontend(temporary_folder(self))
        self.addCleanup(self.portal.stop)
        self.wait_event(program, ["hotkey-status", ready("Ctrl+Space")], 30)
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl+Space")))
        program.driver.execute_script("window.__hotkeyEvents.length = 0")
        self.assertTrue(self.dictate(program, self.bound_id("CTRL+space")).strip())

    def test_a_session_the_desktop_closes_turns_the_status_off(self):
        program = self.open()
        self.stand_in.close_session(self.bound_id("CTRL+space"))
        self.wait_event(program, ["hotkey-status", {"ok": False, "accelerator": "Ctrl + Space", "message":
                        "The desktop ended the global shortcut, so the hotkey does nothing: choose it again in "
                        "Settings, or use the record button"}], 15)
        self.assertTrue(self.not_ready(program.invoke("get_hotkey_status")))
        # Choosing a shortcut again binds it.
        self.assertEqual(program.invoke("set_hotkey", {"combo": "CTRL+SHIFT+KeyK"}), ("ok", ready("Ctrl+Shift+K")))

    def test_keys_changed_in_the_desktops_settings_reach_the_page_and_the_status(self):
        program = self.open()
        self.stand_in.change_trigger(self.bound_id("CTRL+space"), "ALT+F9")
        self.wait_event(program, ["hotkey-status", ready("Alt+F9")], 15)
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Alt+F9")))


class DesktopAnswers(PortalTest):
    def test_a_bind_answered_with_no_shortcuts_is_read_back_before_it_counts_as_refused(self):
        self.stand_in.bind_answers_empty = True
        program = self.open()
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl+Space")))
        self.assertEqual([[t for _, _, t in asked] for _, asked in self.stand_in.bindings], [["CTRL+space"]])
        self.assertTrue(self.dictate(program, self.bound_id("CTRL+space")).strip())

    def test_a_held_key_the_desktop_repeats_is_one_press(self):
        program = self.open()
        shortcut = self.bound_id("CTRL+space")
        self.stand_in.hold(shortcut, 40)
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program)
        self.stand_in.hold(shortcut, 40)
        text = self.wait_stopped(program)
        self.assertEqual(self.settled_events(program), self.dictation(text))

    def test_shift_only_and_tab_shortcuts_are_refused_by_set_hotkey(self):
        program = self.open()
        for combo, reason in (("SHIFT+Tab", TAB_REFUSED), ("SHIFT+KeyA", SHIFT_ONLY_REFUSED)):
            with self.subTest(combo=combo):
                self.assertEqual(program.invoke("set_hotkey", {"combo": combo}), ("err", f"Invalid hotkey: {reason}"))
        self.assertEqual([[t for _, _, t in asked] for _, asked in self.stand_in.bindings], [["CTRL+space"]])
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl+Space")))


class Choice(WaylandTest):
    def setUp(self):
        super().setUp()
        # A portal without GlobalShortcuts, as on a desktop whose backend has none (else the bus
        # would start the frontend with whichever backends are installed, KDE's among them).
        self.portal = PortalFrontend(temporary_folder(self), backend=False)
        self.addCleanup(self.portal.stop)

    def test_without_wayland_display_the_x11_grabs_are_chosen_and_logged_once(self):
        program = self.open()   # The test desktop's X11 session, as the other hotkey tests run.
        self.assertEqual(len(self.choices_logged()), 1, self.log_text())
        self.assertIn(X11_CHOSEN, self.choices_logged()[0])
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl + Space")))

    def test_a_wayland_session_with_xwayland_and_no_portal_falls_back_to_the_x11_grabs(self):
        program = self.start(extra_env=self.weston.env(x_display=True))
        main_view(program, warmed=True)
        self.assertEqual(len(self.choices_logged()), 1, self.log_text())
        self.assertIn(XWAYLAND_CHOSEN, self.choices_logged()[0])
        self.assertIn("no GlobalShortcuts portal", self.choices_logged()[0])
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready("Ctrl + Space")))

    def test_a_session_with_no_x11_display_and_no_portal_still_starts_without_a_hotkey(self):
        program = self.start(extra_env=self.weston.env())
        main_view(program, warmed=True)
        self.assertEqual(len(self.choices_logged()), 1, self.log_text())
        self.assertIn(NONE_CHOSEN, self.choices_logged()[0])
        none = {"ok": False, "message": NO_GLOBAL_SHORTCUTS, "accelerator": None}
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", none))
        self.assertEqual(program.invoke("set_hotkey", {"combo": "CTRL+SHIFT+KeyK"}), ("err", NO_GLOBAL_SHORTCUTS))

        # The record button still dictates, onto the Wayland clipboard.
        text = Console(program).dictate(self.folders.root)
        self.assertFalse(text.startswith("Error:"), text)
        self.assertEqual(self.weston.clipboard(), text)
        program.screenshot("wayland-without-global-shortcuts.png")


if __name__ == "__main__":
    main()
