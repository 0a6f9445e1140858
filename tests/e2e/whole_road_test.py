"""The whole road a new user walks, in one run of the real program: the first start with no models
and no settings, the guide, the download from the local HTTPS server and the recorder ready without
a restart, a dictation by button and one by Ctrl+Space read from the clipboard by another X client,
an import, history search and delete, a settings toggle, a hotkey change, Quit from the tray's menu;
then a restart that keeps all of it and the window's size, and a second start that hands over."""

import subprocess

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from desktop import ProgramTest, focus_elsewhere, focused_window, main, wait_until, window_geometry
from page import (OUTPUT, Console, button, choose_audio_file, clipboard_text, find, m4a_file, main_view, manifest_env,
                  model_server, page_text, play_and_hear, present, read_settings, resize, wait_page_text, wait_text)
from tray_test import WATCHER, has_owner, quit_from_tray

WIDTH, HEIGHT = 820, 760
LIFE_LIMIT = 400   # seconds: each program walks many steps here


def press(keys):
    focus_elsewhere()
    subprocess.run(["xdotool", "key", keys], capture_output=True, timeout=10, check=True)


def history_rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('li[data-entry-id]')].map(row => row.innerText)")


class WholeRoad(ProgramTest):
    def setUp(self):
        super().setUp()
        if not has_owner(WATCHER):
            self.skipTest("the desktop runs no StatusNotifierWatcher (headless-desktop.sh --no-tray-watcher)")
        self.served = model_server(self)

    def history(self, program):
        status, entries = program.invoke("get_transcription_history", {"limit": None})
        self.assertEqual(status, "ok", entries)
        return [entry["text"] for entry in entries]

    def test_a_new_user_walks_from_first_start_to_a_restart_that_keeps_everything(self):
        program = self.start(extra_env=manifest_env(self.served), life_limit=LIFE_LIMIT)
        driver = program.driver

        # The guide opens with the download overlay over it; the download, then the guide, then the
        # recorder gets ready: no restart in between.
        find(driver, "dialog[aria-labelledby='onboarding-title']", 30)
        button(driver, "Download Models", 30).click()
        self.assertTrue(wait_until(lambda: not present(driver, "[data-testid='model-download-overlay']"), 90),
                        page_text(driver))
        button(driver, "Continue to setup").click()
        main_view(program, 90, warmed=True)
        self.assertEqual(program.invoke("models_need_download"), ("ok", False))
        self.assertTrue(read_settings(self.folders)["onboardingCompleted"])

        # A dictation by button, then one by the shortcut pressed from outside the window.
        console = Console(program)
        by_button = console.dictate(self.folders.root)
        self.assertIn("ab", by_button)
        self.assertEqual(clipboard_text(), by_button)
        press("ctrl+space")
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 15)
        wait_page_text(driver, "Listening for speech")
        play_and_hear(driver, self.folders.root)
        subprocess.run(["xclip", "-selection", "clipboard"], input="before the shortcut's stop", text=True, timeout=10)
        press("ctrl+space")
        console.wait_idle()
        self.assertTrue(wait_until(lambda: "ab" in clipboard_text(), 30), clipboard_text())
        by_shortcut = clipboard_text()

        # An import from the file dialog.
        button(driver, "Import audio").click()
        choose_audio_file(program, m4a_file(self.folders.home, "memo.m4a", 4))
        button(driver, "Transcribe file").click()
        imported = wait_text(driver, OUTPUT, lambda shown: shown and shown not in (by_button, by_shortcut)
                             and not shown.startswith("Finish recording"), 60)
        self.assertFalse(imported.startswith("Error:"), imported)

        # History: a search shows only the entries with the words, one for nothing shows none; delete
        # takes the button's dictation away.
        self.assertTrue(wait_until(lambda: len(self.history(program)) >= 2, 10), self.history(program))
        saved = self.history(program)
        self.assertIn(by_button, saved)
        self.assertIn(imported, saved)
        word = imported.split()[0]
        search = find(driver, "input[aria-label='Search transcriptions']")
        search.send_keys(word)
        matching = [text for text in saved if word.lower() in text.lower()]
        self.assertTrue(wait_until(lambda: len(history_rows(driver)) == len(matching), 10), history_rows(driver))
        self.assertTrue(all(word.lower() in row.lower() for row in history_rows(driver)), history_rows(driver))
        search.send_keys("-nothing-says-this")
        wait_page_text(driver, "No matches for that search.")
        button(driver, "Clear search").click()
        self.assertTrue(wait_until(lambda: len(history_rows(driver)) == len(saved), 10), history_rows(driver))
        row = [r for r in driver.find_elements(By.CSS_SELECTOR, "li[data-entry-id]") if by_button[:30] in r.text][0]
        row.find_element(By.CSS_SELECTOR, "button[data-action='delete']").click()
        self.assertTrue(wait_until(lambda: by_button not in self.history(program), 10))
        kept = self.history(program)

        # A settings toggle and a hotkey change.
        button(driver, "Settings").click()
        card = find(driver, "[data-testid='settings-card']")
        silence = card.find_element(By.XPATH, ".//label[contains(., 'Silence notifications')]//input")
        silenced = not silence.is_selected()
        silence.click()
        self.assertTrue(wait_until(lambda: read_settings(self.folders)["notificationsSilenced"] == silenced, 10))
        button(driver, "Change hotkey").click()
        hotkey = find(driver, "[data-testid='hotkey-card']")
        self.assertTrue(wait_until(lambda: "Capturing" in hotkey.text, 5))
        ActionChains(driver).key_down(Keys.CONTROL).key_down(Keys.ALT).send_keys("k").key_up(Keys.ALT).key_up(Keys.CONTROL).perform()
        wait_text(driver, "[data-testid='hotkey-main']", lambda text: text == "Ctrl + Alt + K", 5)
        button(driver, "Save hotkey").click()
        self.assertTrue(wait_until(lambda: "Listening" in hotkey.text, 10), hotkey.text)
        resize(program, WIDTH, HEIGHT)
        program.screenshot("whole-road-before-quit.png")

        self.assertEqual(quit_from_tray(program), 0, program.output())

        # The restart keeps the settings, the hotkey, the history and the window's size.
        again = self.start(extra_env=manifest_env(self.served), life_limit=LIFE_LIMIT)
        driver = main_view(again, 60)
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "dialog[aria-labelledby='onboarding-title']"), [])
        self.assertEqual(self.history(again), kept)
        self.assertTrue(wait_until(lambda: len(history_rows(driver)) == len(kept), 10), history_rows(driver))
        self.assertEqual(again.invoke("get_hotkey_status")[1]["accelerator"], "Ctrl + Alt + K")
        window = again.main_x_window()
        self.assertEqual(window_geometry(window), (WIDTH, HEIGHT))
        # At this width the console stands above the tabs, and it loses its warm-up line once the
        # model is ready, moving the tabs up: a click aimed before that lands below the tab.
        console = Console(again)
        console.wait_idle()
        button(driver, "Settings").click()
        card = find(driver, "[data-testid='settings-card']")
        self.assertEqual(card.find_element(By.XPATH, ".//label[contains(., 'Silence notifications')]//input").is_selected(),
                         silenced)
        press("ctrl+alt+k")
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 15)
        press("ctrl+alt+k")
        console.wait_idle()

        # A second start hands over to the running one and brings its window forward.
        focus_elsewhere()
        second = self.start(attach=False, automation=False)
        self.assertEqual(second.wait(20), 0, second.output())
        self.assertEqual(second.x_windows(), [])
        self.assertEqual(wait_until(lambda: focused_window() == window, 10), True)
        self.assertIsNone(again.process.poll(), page_text(driver))


if __name__ == "__main__":
    main()
