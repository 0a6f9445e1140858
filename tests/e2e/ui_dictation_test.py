"""The console and the microphone check over real audio: a dictation from the record button with
sound played into the virtual microphone, the meter moving, an M4A import and a cancelled import."""

import glob
import json
import os
import signal
import sqlite3
import stat
import subprocess

from selenium.webdriver.common.by import By

from desktop import IDENTIFIER, SecondUser, main, wait_until
from page import (OUTPUT, Console, ConsoleTest, button, choose_audio_file, clipboard_text, find, m4a_file, main_view,
                  page_text, play_into_microphone, shown_text, speech_wav, wait_text)


class Dictation(ConsoleTest):
    def test_a_dictation_from_the_record_button_lands_in_the_output_the_clipboard_and_the_history(self):
        program = self.start()
        driver = main_view(program)
        console = Console(program)
        console.record()
        console.speak(self.folders.root)
        program.screenshot("ui-recording.png")
        text = console.stop()
        self.assertFalse(text.startswith("Error:"), text)
        self.assertIn("ab", text)   # What the test model hears in the noise bursts.
        meta = driver.find_element(By.CSS_SELECTOR, "[data-testid='transcription-meta']").text
        self.assertIn("Microphone", meta)
        self.assertIn("Copied to clipboard", meta)
        self.assertEqual(clipboard_text(), text)
        # The new entry stands at the top of the history list.
        first = wait_until(lambda: driver.find_elements(By.CSS_SELECTOR, "li[data-entry-id]"), 10)
        self.assertTrue(first, page_text(driver))
        self.assertIn(text[:40], first[0].text)
        program.screenshot("ui-dictation-done.png")

    def test_a_dictation_that_hears_nothing_leaves_the_clipboard_as_it_was(self):
        # What the user copied before a press by mistake: another client owns the clipboard.
        holder = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: holder.poll() is None and (holder.kill(), holder.wait(10)))
        holder.stdin.write(b"copied before")
        holder.stdin.close()
        self.assertTrue(wait_until(lambda: clipboard_text() == "copied before", 10))
        program = self.start()
        driver = main_view(program)
        console = Console(program)
        console.record()
        text = console.stop()   # Nothing was played: the microphone heard silence.
        self.assertEqual(text, "No transcription available")
        meta = driver.find_element(By.CSS_SELECTOR, "[data-testid='transcription-meta']").text
        self.assertNotIn("Copied", meta)
        self.assertEqual(clipboard_text(), "copied before")
        self.assertIsNone(holder.poll(), "the clipboard's owner lost it")


class RecordingFolder(ConsoleTest):
    def test_without_a_runtime_folder_a_recording_goes_below_the_cache_and_a_killed_run_leaves_nothing_after_the_next_start(self):
        # The name below the temporary folder that an earlier version fell back to, made first by
        # another user: it must not matter.
        temp = os.path.join(self.folders.root, "tmp")
        planted = os.path.join(temp, f"quillotrane-{os.getuid()}")
        os.makedirs(os.path.join(planted, "recordings"))
        user = SecondUser()
        self.addCleanup(user.remove)
        if user.why_not is None:
            for folder in (planted, os.path.join(planted, "recordings")):
                os.chown(folder, user.uid, user.gid)
        else:
            print(f"the planted folder stays ours: {user.why_not}")
        env = {"XDG_RUNTIME_DIR": None, "TMPDIR": temp}
        recordings = os.path.join(self.folders.cache, IDENTIFIER, "recordings")

        program = self.start(extra_env=env)
        self.assertEqual(program.invoke("start_recording"), ("ok", "Recording started"))
        files = glob.glob(os.path.join(recordings, "glimmer_recording_*.wav"))
        self.assertEqual(len(files), 1, os.listdir(os.path.dirname(recordings)))
        self.assertEqual(stat.S_IMODE(os.stat(recordings).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(files[0]).st_mode), 0o600)
        self.assertEqual(os.listdir(os.path.join(planted, "recordings")), [])
        os.kill(program.pid(), signal.SIGKILL)
        program.process.wait()
        self.assertTrue(os.path.exists(files[0]))
        size = os.path.getsize(files[0])

        self.start(extra_env=env)
        self.assertTrue(wait_until(lambda: not os.path.exists(files[0]), 20), "the leftover is still there")
        with open(self.folders.log_file()) as log:
            self.assertIn(f"Removed a recording left by an earlier run: {os.path.basename(files[0])} ({size} bytes)", log.read())


class QuitSignal(ConsoleTest):
    def test_a_logout_or_closed_terminal_during_a_dictation_keeps_its_text_in_the_history(self):
        database = os.path.join(self.folders.data, IDENTIFIER, "transcription_history.db")
        recordings = os.path.join(self.folders.cache, IDENTIFIER, "recordings")
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                program = self.start()
                try:
                    main_view(program)
                    console = Console(program)
                    console.record()
                    console.speak(self.folders.root)   # The live transcript shows the bursts.
                    os.kill(program.pid(), number)
                    self.assertEqual(program.wait(15), 0, program.output())
                    with sqlite3.connect(database) as connection:
                        texts = [row[0] for row in connection.execute(
                            "SELECT text FROM transcription_history ORDER BY id DESC LIMIT 1")]
                    self.assertEqual(len(texts), 1)
                    self.assertGreaterEqual(texts[0].count("ab"), 3, texts)
                    self.assertEqual(glob.glob(os.path.join(recordings, "*.wav")), [])
                finally:
                    # A subtest that failed must not leave its program running: the next start
                    # would only reach it as the single instance.
                    program.stop()
                    if os.path.exists(database):
                        with sqlite3.connect(database) as connection:
                            connection.execute("DELETE FROM transcription_history")


def microphone_streams(pid):
    """The record streams the process `pid` has open on the sound server."""
    listed = subprocess.run(["pactl", "-f", "json", "list", "source-outputs"], capture_output=True, text=True, timeout=10)
    return [o for o in json.loads(listed.stdout or "[]") if o.get("properties", {}).get("application.process.id") == str(pid)]


class MicCheck(ConsoleTest):
    def test_the_meter_moves_with_the_microphone_and_leaving_the_tab_stops_the_check(self):
        program = self.start()
        # Once warmed up: the warm-up card above the microphone check goes then, moving the button.
        driver = main_view(program, warmed=True)
        button(driver, "Settings").click()
        self.assertEqual(microphone_streams(program.pid()), [])
        button(driver, "Start Mic Check").click()
        card = find(driver, "[data-testid='mic-check-card']")
        self.assertTrue(wait_until(lambda: "Live" in card.find_element(By.TAG_NAME, "header").text, 10))
        self.assertEqual(len(microphone_streams(program.pid())), 1)
        player = play_into_microphone(speech_wav(self.folders.root, 0.2))
        self.addCleanup(player.kill)
        meter = card.find_element(By.TAG_NAME, "meter")
        levels = []

        def loud():
            levels.append(float(meter.get_attribute("value")))
            return levels[-1] > 5
        self.assertTrue(wait_until(loud, 8), levels)
        program.screenshot("ui-mic-check-live.png")
        self.assertIn("Updated", card.text)
        # Leaving the Settings tab ends the check: the microphone is closed again.
        button(driver, "History").click()
        self.assertTrue(wait_until(lambda: microphone_streams(program.pid()) == [], 5),
                        "the microphone stayed open after the Settings tab was left")


class Import(ConsoleTest):
    def history_count(self, program):
        return len(program.invoke("get_transcription_history", {"limit": None})[1])

    def test_an_m4a_file_is_transcribed_and_a_cancelled_import_changes_nothing(self):
        short = m4a_file(self.folders.home, "memo.m4a", 6)
        long = m4a_file(self.folders.home, "long-meeting.m4a", 3600)
        program = self.start()
        driver = main_view(program, warmed=True)
        button(driver, "Import audio").click()
        choose_audio_file(program, short)
        button(driver, "Transcribe file").click()
        text = wait_text(driver, OUTPUT, lambda shown: shown and not shown.startswith("Finish recording"), 60)
        self.assertFalse(text.startswith("Error:"), text)
        self.assertIn("memo.m4a", driver.find_element(By.CSS_SELECTOR, "[data-testid='transcription-meta']").text)
        self.assertTrue(wait_until(lambda: self.history_count(program) == 1, 10))
        first = wait_until(lambda: driver.find_elements(By.CSS_SELECTOR, "li[data-entry-id]"), 10)
        self.assertIn("memo.m4a", first[0].text)
        self.assertIn("6 s", first[0].text)

        choose_audio_file(program, long)
        button(driver, "Transcribe file").click()
        cancel = button(driver, "Cancel import", 10)
        program.screenshot("ui-importing.png")
        cancel.click()
        button(driver, "Transcribe file", 60)
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, OUTPUT).text, text)
        self.assertEqual(self.history_count(program), 1)
        self.assertEqual(shown_text(driver, "[data-testid='import-file-name']"), "long-meeting.m4a")


if __name__ == "__main__":
    main()
