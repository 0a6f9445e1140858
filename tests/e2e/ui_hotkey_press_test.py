"""Global hotkey presses while the window's own work runs: during a stop started by the record
button, and during an import. The window keeps showing what the microphone and the import do."""

import os
import subprocess

from desktop import ProgramTest, focus_elsewhere, main, wait_until
from page import (OUTPUT, button, choose_audio_file, find, install_models, m4a_file, main_view, play_into_microphone,
                  wait_text, write_settings)


class HotkeyPressDuringWork(ProgramTest):
    def setUp(self):
        super().setUp()
        install_models(self.folders)
        write_settings(self.folders)

    def test_a_hotkey_start_during_a_button_stop_leaves_the_record_button_on_stop(self):
        # One long stretch of speech and no chunk limit: the stop decodes all of it, which gives the
        # hotkey press time to come while the stop is still being transcribed.
        program = self.start(extra_env={"GLIMMER_MAX_CHUNK_SECS": "600", "GLIMMER_NUM_THREADS": "1"})
        driver = main_view(program)
        wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60)
        # Each hotkey event is recorded with the record button's text at its arrival.
        driver.execute_async_script(
            "const done = arguments[0]; window.__seen = [];"
            "window.__QUILL_IPC__.listen('start-recording', () => window.__seen.push("
            "document.querySelector('#recordButton').textContent)).then(() => done(true));")
        find(driver, "#recordButton").click()
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 20)
        noise = os.path.join(self.folders.root, "noise.wav")
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", noise, "synth", "40", "whitenoise", "vol", "0.6"],
                       check=True, capture_output=True, timeout=30)
        play_into_microphone(noise).wait(60)
        driver.execute_script("document.querySelector('#recordButton').click()")
        focus_elsewhere()
        subprocess.run(["xdotool", "key", "ctrl+space"], capture_output=True, timeout=10)
        self.assertTrue(wait_until(lambda: driver.execute_script("return window.__seen.length") == 1, 15))
        seen = driver.execute_script("return window.__seen")
        if seen != ["Stopping…"]:
            self.skipTest(f"the stop was transcribed before the press came ({seen}): nothing overlapped")
        wait_text(driver, OUTPUT, lambda text: text and not text.startswith("Finish recording"), 60)
        # The microphone records what the press started, and the button says so.
        self.assertEqual(program.invoke("is_recording"), ("ok", True))
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 15)
        find(driver, "#recordButton").click()
        wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60)
        self.assertEqual(program.invoke("is_recording"), ("ok", False))

    def test_a_hotkey_press_during_an_import_leaves_the_import_cancellable(self):
        long = m4a_file(self.folders.home, "long-meeting.m4a", 3600)
        program = self.start()
        driver = main_view(program)
        wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60)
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
