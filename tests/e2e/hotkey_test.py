"""The global hotkey on the real program: key presses sent to the X server with xdotool, from
outside the window, start and stop dictations over the virtual microphone; a second X client that
holds Ctrl+Space makes the program fall back; captures and imports hold presses back; keymap
changes (setxkbmap, xkbcomp) keep the shortcut on its physical key and its modifiers."""

import ctypes
import os
import subprocess

from desktop import focus_elsewhere, main, wait_until
from page import ConsoleTest, clipboard_text, main_view, play_and_hear, wait_text

HOTKEY_EVENTS = ["start-recording", "stop-recording", "recording-error", "transcription-progress", "hotkey-status",
                 "history-updated"]

# Records the hotkey's events in the order the page receives them, in window.__hotkeyEvents.
RECORD_EVENTS = """
const [names, done] = arguments;
window.__hotkeyEvents = [];
Promise.all(names.map((name) => window.__QUILL_IPC__.listen(name, (payload) => window.__hotkeyEvents.push([name, payload]))))
  .then(() => done(true), (error) => done(String(error)));
"""

STOPPING = ["transcription-progress", "Stopping recording and preparing audio..."]
COMPLETE = ["transcription-progress", "Transcription complete!"]
IMPORT_RUNNING = ["recording-error", "Imported audio transcription is already running"]


def press(keys):
    """One press of a shortcut, sent through XTest while the keyboard focus is on the root window."""
    focus_elsewhere()
    subprocess.run(["xdotool", "key", keys], capture_output=True, timeout=10, check=True)


def xlib():
    """libX11 and libXtst with the few calls these tests make typed for ctypes."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst = ctypes.CDLL("libXtst.so.6")
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    return x, xtst


class KeyHolder:
    """A second X client that grabs Ctrl+Space on the root window, as another program would."""

    CONTROL_MASK = 1 << 2
    GRAB_MODE_ASYNC = 1

    def __init__(self):
        x, _ = xlib()
        self._x = x
        self._display = x.XOpenDisplay(None)
        if not self._display:
            raise AssertionError("the second X client cannot open the display")
        code = x.XKeysymToKeycode(self._display, x.XStringToKeysym(b"space"))
        x.XGrabKey(self._display, code, self.CONTROL_MASK, x.XDefaultRootWindow(self._display), 1,
                   self.GRAB_MODE_ASYNC, self.GRAB_MODE_ASYNC)
        x.XSync(self._display, 0)

    def close(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None


class UsBoard:
    """Presses keys by their place on a US board: each key is named by the symbol it types under the
    desktop's "us" layout, looked up when the board is made, so it stays the same physical key under
    any layout set later (xdotool would look the symbol up in the layout of the moment)."""

    def __init__(self, test, *names):
        self._x, self._xtst = xlib()
        self._display = self._x.XOpenDisplay(None)
        if not self._display:
            raise AssertionError("the test keyboard cannot open the display")
        test.addCleanup(self._x.XCloseDisplay, self._display)
        self._codes = {name: self._x.XKeysymToKeycode(self._display, self._x.XStringToKeysym(name.encode()))
                       for name in names}
        if not all(self._codes.values()):
            raise AssertionError(f"the us layout lacks one of {names}: {self._codes}")

    def press(self, *names):
        """Presses the keys in order and lets go of them in reverse order."""
        focus_elsewhere()
        for name in names:
            self._xtst.XTestFakeKeyEvent(self._display, self._codes[name], 1, 0)
        for name in reversed(names):
            self._xtst.XTestFakeKeyEvent(self._display, self._codes[name], 0, 0)
        self._x.XSync(self._display, 0)


class Keymap:
    """The desktop's keymap, changed for one test and put back as it was at its end."""

    def __init__(self, test):
        self._saved = os.path.join(test.folders.root, "saved.xkb")
        self._run(["xkbcomp", "-xkb", os.environ["DISPLAY"], self._saved])
        with open(self._saved, encoding="utf-8") as saved:
            self._text = saved.read()
        test.addCleanup(self._run, ["xkbcomp", self._saved, os.environ["DISPLAY"]])

    def set_layout(self, layout):
        self._run(["setxkbmap", layout])

    def load_edited(self, old, new):
        """Loads the saved keymap with every `old` in its text replaced by `new`."""
        if old not in self._text:
            raise AssertionError(f"the desktop's keymap has no '{old}'")
        edited = self._saved + ".edited"
        with open(edited, "w", encoding="utf-8") as out:
            out.write(self._text.replace(old, new))
        self._run(["xkbcomp", edited, os.environ["DISPLAY"]])

    @staticmethod
    def _run(command):
        subprocess.run(command, check=True, capture_output=True, timeout=30)


# Two animation frames in the page: what it drew or set off for the events before them is done.
FRAMES = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"


class HotkeyTest(ConsoleTest):
    def open(self):
        program = self.start()
        main_view(program, warmed=True)
        self.record_events(program)
        return program

    def record_events(self, program):
        self.assertIs(program.driver.execute_async_script(RECORD_EVENTS, HOTKEY_EVENTS), True)

    def events(self, program):
        """The recorded events as [name, payload], progress records left out (only texts kept)."""
        seen = program.driver.execute_script("return window.__hotkeyEvents")
        return [e for e in seen if e[0] != "transcription-progress" or isinstance(e[1], str)]

    def wait_event(self, program, event, limit=30):
        if not wait_until(lambda: event in self.events(program), limit, 0.1):
            raise AssertionError(f"no {event} within {limit}s; the page got {self.events(program)}\n{program.output()}")

    def wait_stopped(self, program, limit=60):
        """Until a stop-recording has come; gives its transcript."""
        if not wait_until(lambda: any(e[0] == "stop-recording" for e in self.events(program)), limit, 0.1):
            raise AssertionError(f"no stop-recording within {limit}s: {self.events(program)}\n{program.output()}")
        return [e for e in self.events(program) if e[0] == "stop-recording"][0][1]

    def settled_events(self, program):
        """The recorded events once everything sent before a bridge answer has come: the page's
        reactions to them set off (two animation frames), then one command whose answer comes
        through the same ordered queue as the events, after whatever was sent before it."""
        program.driver.execute_async_script(FRAMES)
        self.assertEqual(program.invoke("get_hotkey_status")[0], "ok")
        return self.events(program)

    def hear(self, program, bursts=1):
        """Plays bursts into the recording the hotkey started and waits until they are heard, so
        the stop that follows has samples to transcribe."""
        play_and_hear(program.driver, self.folders.root, bursts)

    def dictation(self, text):
        return [["start-recording", None], STOPPING, COMPLETE, ["stop-recording", text]]

    def only_dictation(self, program, stop):
        """After presses of which only the last may start: its start is the first event and the
        only one; heard, stopped by `stop`, it is all the page got."""
        self.wait_event(program, ["start-recording", None], 15)
        self.assertEqual(self.events(program), [["start-recording", None]])
        self.hear(program)
        stop()
        text = self.wait_stopped(program)
        self.assertEqual(self.settled_events(program), self.dictation(text))

    def history(self, program):
        status, entries = program.invoke("get_transcription_history", {"limit": None})
        self.assertEqual(status, "ok", entries)
        return entries

    def hotkey_file(self):
        with open(self.folders.app_config("hotkey.json"), "rb") as stored:
            return stored.read()


class Dictation(HotkeyTest):
    def test_a_press_from_outside_the_window_starts_a_dictation_and_the_next_stops_it_onto_the_clipboard(self):
        program = self.open()
        press("ctrl+space")
        self.wait_event(program, ["start-recording", None], 15)
        wait_text(program.driver, "#recordButton", lambda text: text == "Stop Recording", 10)
        self.assertEqual(program.invoke("is_recording"), ("ok", True))
        self.hear(program, bursts=3)

        press("ctrl+space")
        text = self.wait_stopped(program)
        self.assertTrue(text.strip(), self.events(program))
        self.assertEqual(self.events(program), self.dictation(text))
        self.assertEqual(clipboard_text(), text)
        wait_text(program.driver, "#recordButton", lambda shown: shown == "Start Recording", 10)
        # Nothing the page did about the events saved the text: the history read comes after it.
        program.driver.execute_async_script(FRAMES)
        self.assertEqual(self.history(program), [])
        self.assertEqual(program.invoke("is_recording"), ("ok", False))
        self.assertEqual(self.events(program), self.dictation(text))

    def test_presses_during_a_capture_are_dropped_and_a_reload_ends_the_capture(self):
        program = self.open()
        self.assertEqual(program.invoke("set_hotkey_capture_active", {"active": True}), ("ok", None))
        press("ctrl+space")
        press("ctrl+space")
        # The listener takes the presses in order: the one after the capture is the first to do
        # anything, and it starts (a press kept from the capture would have started, this one stopped).
        self.assertEqual(program.invoke("set_hotkey_capture_active", {"active": False}), ("ok", None))
        press("ctrl+space")
        self.only_dictation(program, lambda: press("ctrl+space"))

        # The page reloads in the middle of a capture it can no longer end: the shortcut works again.
        self.assertEqual(program.invoke("set_hotkey_capture_active", {"active": True}), ("ok", None))
        program.driver.refresh()
        main_view(program, warmed=True)
        self.record_events(program)
        press("ctrl+space")
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program)
        press("ctrl+space")
        text = self.wait_stopped(program)
        self.assertEqual(self.settled_events(program), self.dictation(text))

    def test_a_press_during_an_import_only_reports_the_import(self):
        long_file = os.path.join(self.folders.home, "long.wav")
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", long_file, "synth", "1800", "whitenoise", "vol", "0.5"],
                       check=True, capture_output=True, timeout=60)
        program = self.open()
        program.driver.execute_script("""
            window.__importResult = null;
            window.__QUILL_IPC__.invoke('transcribe_imported_audio', { path: arguments[0] }).then(
              (value) => { window.__importResult = ['ok', value]; }, (error) => { window.__importResult = ['err', error]; });""",
                                      long_file)
        running = lambda: any(e[0] == "transcription-progress" for e in
                              program.driver.execute_script("return window.__hotkeyEvents"))
        self.assertTrue(wait_until(running, 30, 0.1), program.output())
        press("ctrl+space")
        self.wait_event(program, IMPORT_RUNNING, 15)
        self.assertEqual(program.invoke("is_recording"), ("ok", False))
        self.assertEqual(program.invoke("cancel_imported_audio_transcription"), ("ok", True))
        self.assertTrue(wait_until(lambda: program.driver.execute_script("return window.__importResult"), 60, 0.2))

        # The next press, after the import, starts and stops one dictation: the refused press left
        # no recording behind for it to stop, and nothing else came of it.
        press("ctrl+space")
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program)
        press("ctrl+space")
        text = self.wait_stopped(program)
        outcome = [e for e in self.settled_events(program) if e[0] != "transcription-progress"]
        self.assertEqual(outcome, [IMPORT_RUNNING, ["start-recording", None], ["stop-recording", text]])


class HeldShortcut(HotkeyTest):
    def test_start_up_falls_back_from_a_held_shortcut_and_a_change_back_to_it_rolls_back(self):
        holder = KeyHolder()
        self.addCleanup(holder.close)
        program = self.open()
        fallback = {"ok": True, "message": "Ctrl + Shift + Space hotkey ready", "accelerator": "Ctrl + Shift + Space"}
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", fallback))
        self.assertEqual(self.hotkey_file(), b'{\n  "combo": "CTRL+SHIFT+Space"\n}')
        with open(self.folders.log_file(), encoding="utf-8") as log:
            self.assertIn("CTRL+Space", log.read())

        # The held shortcut does nothing for this program; the fallback starts and stops. The presses
        # reach the program in order, so the fallback's start is the first event, and the only start.
        press("ctrl+space")
        press("ctrl+shift+space")
        self.only_dictation(program, lambda: press("ctrl+shift+space"))

        # A change to the held shortcut is refused; the fallback stays in force, in the file too.
        program.driver.execute_script("window.__hotkeyEvents.length = 0")
        status, error = program.invoke("set_hotkey", {"combo": "CTRL+Space"})
        self.assertEqual(status, "err")
        self.assertTrue(error.startswith("Failed to register hotkey: HotKey already registered: CTRL+Space"), error)
        self.wait_event(program, ["hotkey-status", fallback], 5)
        self.assertEqual(self.events(program), [["hotkey-status", fallback]])
        self.assertEqual(self.hotkey_file(), b'{\n  "combo": "CTRL+SHIFT+Space"\n}')
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", fallback))
        press("ctrl+shift+space")
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program)
        press("ctrl+shift+space")
        self.wait_event(program, COMPLETE, 60)

        # Once the other client lets go, the change goes through.
        holder.close()
        status, ready = program.invoke("set_hotkey", {"combo": "CTRL+Space"})
        self.assertEqual((status, ready["accelerator"]), ("ok", "Ctrl + Space"), ready)
        self.assertEqual(self.hotkey_file(), b'{\n  "combo": "CTRL+Space"\n}')


class KeymapChanges(HotkeyTest):
    FOLLOWED = "Keymap changed: hotkeys grabbed again"

    def followed(self):
        with open(self.folders.log_file(), encoding="utf-8") as log:
            return log.read().count(self.FOLLOWED)

    def wait_followed(self, before):
        """Waits until the program has followed one more keymap change (its log says so); one that
        never does is shown by the press that follows."""
        wait_until(lambda: self.followed() > before, 10)

    def test_a_stored_letter_shortcut_started_under_a_layout_without_latin_letters_keeps_its_key(self):
        stored = b'{\n  "combo": "CTRL+SHIFT+KeyK"\n}'
        os.makedirs(self.folders.app_config(), exist_ok=True)
        with open(self.folders.app_config("hotkey.json"), "wb") as out:
            out.write(stored)
        board = UsBoard(self, "Control_L", "Shift_L", "k")
        keymap = Keymap(self)
        keymap.set_layout("ru")
        program = self.open()
        ready = {"ok": True, "message": "Ctrl + Shift + K hotkey ready", "accelerator": "Ctrl + Shift + K"}
        self.assertEqual(self.hotkey_file(), stored)
        self.assertEqual(program.invoke("get_hotkey_status"), ("ok", ready))

        # The key at the K position starts a dictation under "ru", and stops it under "de".
        board.press("Control_L", "Shift_L", "k")
        self.wait_event(program, ["start-recording", None], 15)
        followed = self.followed()
        keymap.set_layout("de")
        self.wait_followed(followed)
        self.hear(program)
        board.press("Control_L", "Shift_L", "k")
        self.wait_event(program, COMPLETE, 60)
        self.assertEqual(self.hotkey_file(), stored)

    def test_the_shortcut_works_with_numlock_on_after_a_keymap_puts_numlock_on_another_modifier(self):
        board = UsBoard(self, "Control_L", "Shift_L", "space", "j", "Num_Lock")
        keymap = Keymap(self)
        program = self.open()
        followed = self.followed()
        keymap.load_edited("modifier_map Mod2 ", "modifier_map Mod3 ")
        self.wait_followed(followed)
        board.press("Num_Lock")
        self.addCleanup(board.press, "Num_Lock")
        board.press("Control_L", "space")
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program)
        board.press("Control_L", "space")
        self.wait_event(program, COMPLETE, 60)

        # A shortcut set after the change works with NumLock on as well.
        status, ready = program.invoke("set_hotkey", {"combo": "CTRL+SHIFT+KeyJ"})
        self.assertEqual((status, ready["accelerator"]), ("ok", "Ctrl + Shift + J"), ready)
        program.driver.execute_script("window.__hotkeyEvents.length = 0")
        board.press("Control_L", "Shift_L", "j")
        self.wait_event(program, ["start-recording", None], 15)
        self.hear(program)
        board.press("Control_L", "Shift_L", "j")
        self.wait_event(program, COMPLETE, 60)


if __name__ == "__main__":
    main()
