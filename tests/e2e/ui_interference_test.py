"""What the window says when something else gets in the way of its work: another program holding the
history database locked while a dictation and an import are saved (the texts are still delivered),
and a hotkey recording taking the microphone from a running microphone check."""

import os
import subprocess

from selenium.webdriver.common.by import By

from desktop import IDENTIFIER, focus_elsewhere, main, wait_until
from page import (OUTPUT, Console, ConsoleTest, button, choose_audio_file, clipboard_text, find, m4a_file, main_view,
                  shown_text, wait_text)
from ui_dictation_test import microphone_streams


# Holds an exclusive lock on the SQLite file argv[1] until its standard input closes, as another
# program writing to the database would; prints "locked" once it holds it.
HOLD_LOCK = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.read()
db.execute("ROLLBACK")
"""
SAVE_ERROR = "[data-testid='history-save-error']"


class LockedHistory(ConsoleTest):
    def lock_history(self):
        """Another process's exclusive lock on the history database; closing its input ends it."""
        path = os.path.join(self.folders.data, IDENTIFIER, "transcription_history.db")
        self.assertTrue(os.path.exists(path))
        locker = subprocess.Popen(["/usr/bin/python3", "-c", HOLD_LOCK, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)

        def release():
            if locker.poll() is None:
                locker.stdin.close()
                locker.wait(10)
        self.addCleanup(release)
        self.assertEqual(locker.stdout.readline().strip(), "locked")
        return release

    def history(self, program):
        answer = program.invoke("get_transcription_history", {"limit": None})
        self.assertEqual(answer[0], "ok", answer)
        return answer[1]

    def test_a_dictation_and_an_import_the_history_cannot_store_are_delivered_and_say_they_were_not_saved(self):
        memo = m4a_file(self.folders.home, "memo.m4a", 6)
        program = self.start()
        driver = main_view(program, warmed=True)
        release = self.lock_history()

        text = Console(program).dictate(self.folders.root)
        self.assertIn("ab", text)
        self.assertFalse(text.startswith("Error:"), text)
        self.assertEqual(clipboard_text(), text)
        meta = driver.find_element(By.CSS_SELECTOR, "[data-testid='transcription-meta']").text
        self.assertIn("Copied to clipboard", meta)
        wait_text(driver, SAVE_ERROR, lambda shown: shown == "Not saved to history: Failed to insert: database is locked", 10)
        program.screenshot("ui-dictation-not-saved.png")

        button(driver, "Import audio").click()
        choose_audio_file(program, memo)
        button(driver, "Transcribe file").click()
        wait_text(driver, "[data-testid='transcription-meta']", lambda shown: "memo.m4a" in shown, 60)
        self.assertFalse(shown_text(driver, OUTPUT).startswith("Error:"), shown_text(driver, OUTPUT))
        wait_text(driver, SAVE_ERROR, lambda shown: shown == "Not saved to history: Failed to insert: database is locked", 10)

        release()
        self.assertEqual(self.history(program), [])
        # With the lock gone the same file is kept, and the window says nothing more.
        button(driver, "Transcribe file").click()
        self.assertTrue(wait_until(lambda: len(self.history(program)) == 1, 60), program.output())
        self.assertTrue(wait_until(lambda: shown_text(driver, SAVE_ERROR) is None, 10), shown_text(driver, SAVE_ERROR))


class MicCheckEndedByARecording(ConsoleTest):
    def test_a_hotkey_recording_during_a_check_takes_the_microphone_and_the_card_says_so(self):
        program = self.start()
        driver = main_view(program, warmed=True)
        button(driver, "Settings").click()
        button(driver, "Start Mic Check").click()
        card = find(driver, "[data-testid='mic-check-card']")
        self.assertTrue(wait_until(lambda: "Live" in card.find_element(By.TAG_NAME, "header").text, 10))
        focus_elsewhere()
        subprocess.run(["xdotool", "key", "ctrl+space"], capture_output=True, timeout=10, check=True)
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 20)
        wait_text(driver, "[data-testid='mic-check-card']",
                  lambda text: "Mic check stopped: a recording took the microphone." in text, 10)
        shown = shown_text(driver, "[data-testid='mic-check-card']")
        self.assertIn("Idle", shown)
        self.assertIn("Start Mic Check", shown)
        self.assertIn("Waiting for input", shown)
        program.screenshot("ui-mic-check-ended-by-hotkey.png")
        # Only the recording listens now.
        self.assertEqual(len(microphone_streams(program.pid())), 1)
        self.assertEqual(program.invoke("is_recording"), ("ok", True))
        # The hotkey's second press ends the recording; the check can be run again after it.
        subprocess.run(["xdotool", "key", "ctrl+space"], capture_output=True, timeout=10, check=True)
        Console(program).wait_idle()
        button(driver, "Start Mic Check").click()
        self.assertTrue(wait_until(lambda: "Live" in card.find_element(By.TAG_NAME, "header").text, 10))
        wait_text(driver, "[data-testid='mic-check-card']", lambda text: "Run this before recording" in text, 5)


if __name__ == "__main__":
    main()
