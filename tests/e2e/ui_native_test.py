"""The user interface over the native features: the model download against the local HTTPS server,
a dictation from the record button with sound played into the virtual microphone, the microphone
check's meter, an import of an M4A file with a cancelled second import, and a new hotkey captured
from the keyboard and in force afterwards."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from desktop import IDENTIFIER, ProgramTest, focus_elsewhere, main, wait_until
from page import (MODEL_FOLDER, SPEECH_DIR, TEST_MODELS, body_data, button, find, install_models, main_view, models_dir,
                  page_text, wait_page_text, wait_text, write_settings)

HERE = os.path.dirname(os.path.abspath(__file__))
HTTPS_SERVER = os.path.join(HERE, "..", "fixtures", "https_server.py")
OUTPUT = "[aria-label='Transcription output']"


def speech_wav(folder, seconds_of_silence=1.0):
    """Three loud bursts between silences: the test model hears them as text."""
    path = os.path.join(folder, "speech.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path,
                    "synth", "0.6", "whitenoise", "vol", "0.6", "pad", str(seconds_of_silence), "0.4",
                    "repeat", "2"], check=True, capture_output=True, timeout=30)
    return path


def m4a_file(folder, name, seconds):
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"anoisesrc=d={seconds}:c=white:a=0.3:r=16000", "-af", "volume=enable='lt(mod(t,2),1)':volume=0",
                    "-ac", "1", "-c:a", "aac", "-b:a", "32k", path], check=True, capture_output=True, timeout=120)
    return path


def play_into_microphone(path):
    return subprocess.Popen(["paplay", "--device=virt_sink", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class ModelDownload(ProgramTest):
    def setUp(self):
        super().setUp()
        write_settings(self.folders)
        state = tempfile.mkdtemp(prefix="quill-https-")
        self.addCleanup(shutil.rmtree, state, True)
        self.server = subprocess.Popen(["/usr/bin/python3", HTTPS_SERVER, "--state", state, "--models",
                                        os.path.join(TEST_MODELS, MODEL_FOLDER), os.path.join(SPEECH_DIR, "silero_vad.onnx"),
                                        "--lifetime", "300"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_server)
        ready = os.path.join(state, "ready.json")
        self.assertTrue(wait_until(lambda: os.path.exists(ready), 30), "the HTTPS server did not start")
        with open(ready) as text:
            self.served = json.load(text)

    def stop_server(self):
        if self.server.poll() is None:
            os.kill(self.server.pid, signal.SIGTERM)
            self.server.wait(10)

    def test_the_overlay_downloads_the_models_and_the_recorder_gets_ready(self):
        program = self.start(extra_env={"QUILLOTRANE_MANIFEST_URL": self.served["manifest_url"],
                                        "QUILLOTRANE_CA_BUNDLE": self.served["ca_bundle"]})
        driver = program.driver
        download = button(driver, "Download Models", 30)
        self.assertIn("~465 MB", page_text(driver))
        program.screenshot("ui-download-overlay.png")
        download.click()
        # The overlay follows the native steps and goes when the models are in place.
        self.assertTrue(wait_until(lambda: not driver.find_elements(By.CSS_SELECTOR, "[data-testid='model-download-overlay']"), 60),
                        page_text(driver))
        placed = os.path.join(models_dir(self.folders), MODEL_FOLDER)
        for name in ("encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"):
            self.assertTrue(os.path.exists(os.path.join(placed, name)), name)
        main_view(program)
        self.assertEqual(wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60), "Start Recording")
        self.assertEqual(program.invoke("models_need_download"), ("ok", False))


class Dictation(ProgramTest):
    def setUp(self):
        super().setUp()
        install_models(self.folders)
        write_settings(self.folders)

    def test_a_dictation_from_the_record_button_lands_in_the_output_the_clipboard_and_the_history(self):
        program = self.start()
        driver = main_view(program)
        record = find(driver, "#recordButton")
        wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60)
        record.click()
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 20)
        wait_page_text(driver, "Listening for speech")
        player = play_into_microphone(speech_wav(self.folders.root))
        player.wait(30)
        time.sleep(0.5)
        program.screenshot("ui-recording.png")
        record.click()
        wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60)
        text = wait_text(driver, OUTPUT, lambda shown: shown and not shown.startswith("Finish recording"), 30)
        self.assertFalse(text.startswith("Error:"), text)
        meta = driver.find_element(By.CSS_SELECTOR, "[data-testid='transcription-meta']").text
        self.assertIn("Microphone", meta)
        self.assertIn("Copied to clipboard", meta)
        clipboard = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True, timeout=10).stdout
        self.assertEqual(clipboard, text)
        # The new entry stands at the top of the history list.
        first = wait_until(lambda: driver.find_elements(By.CSS_SELECTOR, "li[data-entry-id]"), 10)
        self.assertTrue(first, page_text(driver))
        self.assertIn(text[:40], first[0].text)
        program.screenshot("ui-dictation-done.png")


class MicCheck(ProgramTest):
    def test_the_meter_moves_with_the_microphone_and_leaving_the_tab_stops_the_check(self):
        install_models(self.folders)
        write_settings(self.folders)
        program = self.start()
        driver = main_view(program)
        button(driver, "Settings").click()
        button(driver, "Start Mic Check").click()
        card = find(driver, "[data-testid='mic-check-card']")
        self.assertTrue(wait_until(lambda: "Live" in card.find_element(By.TAG_NAME, "header").text, 10))
        player = play_into_microphone(speech_wav(self.folders.root, 0.2))
        self.addCleanup(player.kill)
        meter = card.find_element(By.TAG_NAME, "meter")
        levels = []
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline and player.poll() is None:
            levels.append(float(meter.get_attribute("value")))
            time.sleep(0.05)
        self.assertGreater(max(levels), 5, levels)
        self.assertIn("Updated", card.text)
        program.screenshot("ui-mic-check-live.png")
        # Leaving the Settings tab ends the check: the microphone is closed again.
        button(driver, "History").click()
        time.sleep(0.5)
        self.assertEqual(program.invoke("stop_mic_check"), ("ok", None))
        status, _ = program.invoke("start_mic_check")
        self.assertEqual(status, "ok")
        program.invoke("stop_mic_check")


class Import(ProgramTest):
    def setUp(self):
        super().setUp()
        install_models(self.folders)
        write_settings(self.folders)

    def choose_file(self, program, path):
        button(program.driver, "Browse audio files").click()
        main_window = program.main_x_window()
        dialog = wait_until(lambda: [w for w in program.x_windows() if w != main_window], 10)
        self.assertTrue(dialog, "no file dialog appeared")
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog[0]], capture_output=True, timeout=10)
        for key in (("key", "ctrl+l"), ("type", path), ("key", "Return")):
            subprocess.run(["xdotool", *key], capture_output=True, timeout=10)
            time.sleep(0.2)
        wait_text(program.driver, "[data-testid='import-file-name']", lambda text: text == os.path.basename(path), 10)

    def history_count(self, program):
        return len(program.invoke("get_transcription_history", {"limit": None})[1])

    def test_an_m4a_file_is_transcribed_and_a_cancelled_import_changes_nothing(self):
        short = m4a_file(self.folders.home, "memo.m4a", 6)
        long = m4a_file(self.folders.home, "long-meeting.m4a", 3600)
        program = self.start()
        driver = main_view(program)
        wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60)
        button(driver, "Import audio").click()
        self.choose_file(program, short)
        button(driver, "Transcribe file").click()
        text = wait_text(driver, OUTPUT, lambda shown: shown and not shown.startswith("Finish recording"), 60)
        self.assertFalse(text.startswith("Error:"), text)
        self.assertIn("memo.m4a", driver.find_element(By.CSS_SELECTOR, "[data-testid='transcription-meta']").text)
        self.assertTrue(wait_until(lambda: self.history_count(program) == 1, 10))
        first = wait_until(lambda: driver.find_elements(By.CSS_SELECTOR, "li[data-entry-id]"), 10)
        self.assertIn("memo.m4a", first[0].text)
        self.assertIn("6 s", first[0].text)

        self.choose_file(program, long)
        button(driver, "Transcribe file").click()
        cancel = button(driver, "Cancel import", 10)
        program.screenshot("ui-importing.png")
        cancel.click()
        wait_until(lambda: button(driver, "Transcribe file", 60), 60)
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, OUTPUT).text, text)
        self.assertEqual(self.history_count(program), 1)
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "[data-testid='import-file-name']").text, "long-meeting.m4a")


class HotkeyCapture(ProgramTest):
    def test_a_new_hotkey_is_captured_from_the_keyboard_and_starts_a_dictation(self):
        install_models(self.folders)
        write_settings(self.folders)
        program = self.start()
        driver = main_view(program)
        wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60)
        button(driver, "Settings").click()
        button(driver, "Change hotkey").click()
        card = find(driver, "[data-testid='hotkey-card']")
        self.assertTrue(wait_until(lambda: "Capturing" in card.text, 5))
        ActionChains(driver).key_down(Keys.CONTROL).key_down(Keys.ALT).send_keys("k").key_up(Keys.ALT).key_up(Keys.CONTROL).perform()
        wait_text(driver, "[data-testid='hotkey-main']", lambda text: text == "Ctrl + Alt + K", 5)
        button(driver, "Save hotkey").click()
        self.assertTrue(wait_until(lambda: "Listening" in card.text, 10), card.text)
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "[data-testid='hotkey-main']").text, "Ctrl + Alt + K")
        with open(os.path.join(self.folders.config, IDENTIFIER, "hotkey.json")) as stored:
            self.assertIn("KeyK", stored.read())

        # The new shortcut works from anywhere: pressed with the keyboard focus elsewhere, it starts
        # and stops a dictation that the window follows.
        focus_elsewhere()
        subprocess.run(["xdotool", "key", "ctrl+alt+k"], capture_output=True, timeout=10)
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 15)
        wait_page_text(driver, "Last triggered")
        subprocess.run(["xdotool", "key", "ctrl+alt+k"], capture_output=True, timeout=10)
        wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60)


if __name__ == "__main__":
    main()
