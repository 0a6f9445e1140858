"""Global hotkey presses while the window's own work runs: during a stop started by the record
button, and during an import. The window keeps showing what the microphone and the import do."""

import subprocess

from desktop import focus_elsewhere, main, wait_until
from page import OUTPUT, Console, ConsoleTest, button, choose_audio_file, m4a_file, main_view, wait_text


class HotkeyPressDuringWork(ConsoleTest):
    def test_a_hotkey_start_after_a_button_stop_took_the_recording_leaves_the_record_button_on_stop(self):
        # Whether the press comes while the stop is still transcribed or after it has answered is up
        # to the machine; either way the button must end on what the microphone does. The overlap
        # itself is made certain elsewhere: the native order (the start's event before the stop's
        # answer) in src/hotkeys/hotkey_press_during_stop_test.cpp, the page's handling of that
        # order in the front end's dictation tests.
        program = self.start()
        driver = main_view(program, warmed=True)
        # Each hotkey start is recorded as it arrives.
        driver.execute_async_script(
            "const done = arguments[0]; window.__seen = [];"
            "window.__QUILL_IPC__.listen('start-recording', () => window.__seen.push("
            "document.querySelector('#recordButton').textContent)).then(() => done(true));")
        console = Console(program)
        console.record()
        console.speak(self.folders.root, bursts=1)
        driver.execute_script("document.querySelector('#recordButton').click()")
        # The stop has taken the recording out of the slot, and the page shows the stop (still
        # running or answered): the press starts a new one, never stops this one. (The button's
        # text as the press's event arrives is no witness: after the stop's answer the page asks
        # whether a recording runs, and may show the new one's "Stop Recording" before its event.)
        self.assertTrue(wait_until(lambda: program.invoke("is_recording") == ("ok", False), 15), program.output())
        wait_text(driver, "#recordButton", lambda text: text in ("Stopping…", "Start Recording"), 15)
        focus_elsewhere()
        subprocess.run(["xdotool", "key", "ctrl+space"], capture_output=True, timeout=10, check=True)
        self.assertTrue(wait_until(lambda: driver.execute_script("return window.__seen.length") == 1, 15), program.output())
        # The stop's transcript is shown, and the button says the microphone records what the press started.
        wait_text(driver, OUTPUT, lambda text: text and "ab" in text, 60)
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 15)
        self.assertEqual(program.invoke("is_recording"), ("ok", True))
        self.assertEqual(len(program.invoke("get_transcription_history", {"limit": None})[1]), 1)
        console.record_button().click()
        console.wait_idle()
        self.assertEqual(program.invoke("is_recording"), ("ok", False))

    def test_a_hotkey_press_during_an_import_leaves_the_import_cancellable(self):
        long = m4a_file(self.folders.home, "long-meeting.m4a", 3600)
        program = self.start()
        driver = main_view(program, warmed=True)
        button(driver, "Import audio").click()
        choose_audio_file(program, long)
        button(driver, "Transcribe file").click()
        button(driver, "Cancel import", 10)
        # The native side refuses the press while the import runs.
        focus_elsewhere()
        subprocess.run(["xdotool", "key", "ctrl+space"], capture_output=True, timeout=10)
        wait_text(driver, OUTPUT, lambda text: text == "Error: Imported audio transcription is already running", 15)
        self.assertEqual(program.invoke("is_recording"), ("ok", False))
        button(driver, "Cancel import", 5).click()
        wait_until(lambda: button(driver, "Transcribe file", 60), 60)
        self.assertEqual(len(program.invoke("get_transcription_history", {"limit": None})[1]), 0)


if __name__ == "__main__":
    main()
