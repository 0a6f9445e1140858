"""A new hotkey captured from the keyboard in the Settings tab, and in force afterwards; a capture
that ends with the tab, and a change made with the keyboard alone."""

import os
import subprocess

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from desktop import IDENTIFIER, focus_elsewhere, main, wait_until
from page import Console, ConsoleTest, button, find, main_view, wait_page_text, wait_text


class HotkeyCapture(ConsoleTest):
    def capturing(self):
        """The program warmed up, its Settings tab open and "Change hotkey" clicked."""
        program = self.start()
        driver = main_view(program, warmed=True)
        button(driver, "Settings").click()
        button(driver, "Change hotkey").click()
        card = find(driver, "[data-testid='hotkey-card']")
        self.assertTrue(wait_until(lambda: "Capturing" in card.text, 5))
        return program, driver, card

    def test_a_new_hotkey_is_captured_from_the_keyboard_and_starts_a_dictation(self):
        program, driver, card = self.capturing()
        ActionChains(driver).key_down(Keys.CONTROL).key_down(Keys.ALT).send_keys("k").key_up(Keys.ALT).key_up(Keys.CONTROL).perform()
        wait_text(driver, "[data-testid='hotkey-main']", lambda text: text == "Ctrl + Alt + K", 5)
        button(driver, "Save hotkey").click()
        self.assertTrue(wait_until(lambda: "Listening" in card.text, 10), card.text)
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "[data-testid='hotkey-main']").text, "Ctrl + Alt + K")
        with open(os.path.join(self.folders.config, IDENTIFIER, "hotkey.json")) as stored:
            self.assertIn("KeyK", stored.read())

        # The new shortcut works from anywhere: pressed with the keyboard focus elsewhere, it starts
        # and stops a dictation that the window follows. Nothing is played: the stop may end with a
        # transcript or, before the first audio block, with "Audio file is empty"; either way the
        # button offers a recording again.
        focus_elsewhere()
        subprocess.run(["xdotool", "key", "ctrl+alt+k"], capture_output=True, timeout=10)
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 15)
        wait_page_text(driver, "Last triggered")
        subprocess.run(["xdotool", "key", "ctrl+alt+k"], capture_output=True, timeout=10)
        Console(program).wait_idle()

    def key_in_window(self, program, keys):
        """A real key press on the program's window, as the user's keyboard gives it."""
        subprocess.run(["xdotool", "windowfocus", "--sync", program.main_x_window()], capture_output=True, timeout=10)
        subprocess.run(["xdotool", "key", keys], capture_output=True, timeout=10, check=True)

    def test_leaving_the_settings_tab_while_capturing_gives_the_hotkey_and_the_keys_back(self):
        program, driver, _ = self.capturing()
        button(driver, "History").click()
        search = find(driver, "input[aria-label='Search transcriptions']")
        search.click()
        self.key_in_window(program, "b")
        self.key_in_window(program, "e")
        self.assertTrue(wait_until(lambda: search.get_attribute("value") == "be", 5), search.get_attribute("value"))

        # The shortcut is in force again (the stop may end either way, as above).
        focus_elsewhere()
        subprocess.run(["xdotool", "key", "ctrl+space"], capture_output=True, timeout=10)
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 15)
        subprocess.run(["xdotool", "key", "ctrl+space"], capture_output=True, timeout=10)
        Console(program).wait_idle()

    def test_capture_refuses_tab_and_shift_only_keys_waits_on_ctrl_alone_and_says_escape_leaves(self):
        program, driver, card = self.capturing()
        waiting = "Hold the new keys (include Ctrl, Alt, Shift, or Super)."
        self.assertIn("Press Escape to leave without changing the shortcut.", card.text)
        for keys, refusal in (("shift+Tab", "Tab and Shift + Tab move the focus in every program. Choose another key."),
                              ("Tab", "Tab and Shift + Tab move the focus in every program. Choose another key."),
                              ("shift+a", "Shift alone would take the key from typing everywhere. Add Ctrl, Alt, or Super.")):
            with self.subTest(keys=keys):
                self.key_in_window(program, keys)
                self.assertTrue(wait_until(lambda: refusal in card.text, 5), card.text)
                self.assertIn("Press new shortcut...", card.text)
                # Ctrl held by itself is how a combination begins: the hint waits for its key again.
                self.key_in_window(program, "ctrl")
                self.assertTrue(wait_until(lambda: waiting in card.text, 5), card.text)
        self.key_in_window(program, "Escape")
        self.assertTrue(wait_until(lambda: "Listening" in card.text, 5), card.text)
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "[data-testid='hotkey-main']").text, "Ctrl + Space")
        self.assertEqual(program.invoke("get_hotkey_status")[1]["accelerator"], "Ctrl + Space")

    def test_the_hotkey_is_changed_and_saved_with_the_keyboard_alone(self):
        program = self.start()
        # The warm-up ends by taking a line out of the console above the tabs: a click aimed before it misses.
        driver = main_view(program, warmed=True)
        button(driver, "Settings").click()
        change = button(driver, "Change hotkey")
        driver.execute_script("arguments[0].focus()", change)
        self.key_in_window(program, "Return")
        card = find(driver, "[data-testid='hotkey-card']")
        self.assertTrue(wait_until(lambda: "Capturing" in card.text, 5), card.text)
        self.key_in_window(program, "ctrl+alt+j")
        wait_text(driver, "[data-testid='hotkey-main']", lambda text: text == "Ctrl + Alt + J", 5)
        self.assertEqual(driver.execute_script("return document.activeElement.textContent.trim()"), "Save hotkey")
        self.key_in_window(program, "Return")
        self.assertTrue(wait_until(lambda: "Listening" in card.text, 10), card.text)
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "[data-testid='hotkey-main']").text, "Ctrl + Alt + J")
        with open(os.path.join(self.folders.config, IDENTIFIER, "hotkey.json")) as stored:
            self.assertIn("KeyJ", stored.read())
        # The focus is back on the card's button, not lost to the page.
        self.assertEqual(driver.execute_script("return document.activeElement.textContent.trim()"), "Change hotkey")


if __name__ == "__main__":
    main()
