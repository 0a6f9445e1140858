"""The user interface as a user meets it: the first-run guide, the preferences kept across starts,
the history list with search and delete, the demonstration, and the look at two window sizes."""

import os
import sqlite3
import subprocess

from selenium.webdriver.common.by import By

from desktop import APP_URL, IDENTIFIER, ProgramTest, main, wait_until
from page import (MODEL_FOLDER, ConsoleTest, body_data, button, find, install_models, main_view, models_dir, page_text,
                  present, read_settings, resize, wait_page_text, wait_text, write_settings)

FRAMES = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"

# Keeps, for each Tab key the page gets, what has the focus once the key is let go (by then the
# press has moved the focus, however the page handles it): "checkbox" or the element's text, and
# whether it lies inside the download overlay.
TAB_LOG = """
window.__tabs = [];
document.addEventListener('keyup', (event) => {
  if (event.key !== 'Tab') return;
  const focused = document.activeElement;
  const overlay = document.querySelector("[data-testid='model-download-overlay']");
  window.__tabs.push([focused.type === 'checkbox' ? 'checkbox' : focused.textContent.trim(),
                      overlay !== null && overlay.contains(focused)]);
}, true);
"""


def gray_screenshot(driver):
    """The page as the user sees it, in 8-bit gray: its width and its rows of pixels."""
    driver.execute_async_script(FRAMES)   # What was just changed has been drawn.
    png = driver.get_screenshot_as_png()
    width = int.from_bytes(png[16:20], "big")   # The PNG header's width field.
    gray = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", "-", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          input=png, capture_output=True, check=True, timeout=30).stdout
    return width, gray


class FirstRunGuide(ProgramTest):
    def setUp(self):
        super().setUp()
        install_models(self.folders)

    def test_the_guide_shows_once_and_skipping_it_is_remembered(self):
        program = self.start()
        driver = program.driver
        dialog = find(driver, "dialog[aria-labelledby='onboarding-title']", 30)
        self.assertEqual(driver.find_element(By.ID, "onboarding-title").text, "Your first dictation")
        self.assertEqual(dialog.find_element(By.TAG_NAME, "kbd").text, "Ctrl + Space")
        self.assertEqual(body_data(driver, "appReady"), "true")
        self.assertEqual(body_data(driver, "startupChecksPending"), "false")
        # Nothing of the main view exists behind the guide.
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "section[aria-label='Recording console']"), [])
        wait_until(lambda: not present(driver, "[data-testid='model-check-overlay']"), 15)
        program.screenshot("ui-first-run-guide.png")

        button(driver, "Skip guide").click()
        main_view(program)
        self.assertTrue(read_settings(self.folders)["onboardingCompleted"])
        driver.close()
        self.assertEqual(program.wait(), 0, program.output())

        again = self.start()
        main_view(again)
        self.assertEqual(again.driver.find_elements(By.CSS_SELECTOR, "dialog"), [])

    def test_the_guide_veil_blurs_what_lies_behind_it(self):
        program = self.start()
        driver = program.driver
        veil = find(driver, "dialog[aria-labelledby='onboarding-title']", 30).find_element(By.XPATH, "..")
        wait_until(lambda: not present(driver, "[data-testid='model-check-overlay']"), 15)
        # Sharp black and white stripes behind the veil; the row in the veil's margin above the card.
        driver.execute_script(
            "const s = document.createElement('div');"
            "s.style.cssText = 'position:fixed;inset:0;z-index:1;background:repeating-linear-gradient(90deg,#000 0 4px,#fff 4px 8px)';"
            "document.body.append(s);")

        def spread_above_the_card():
            width, rows = gray_screenshot(driver)
            row = rows[4 * width + 20:4 * width + width - 20]
            return max(row) - min(row)
        blurred = spread_above_the_card()
        driver.execute_script("arguments[0].style.backdropFilter = 'none'", veil)
        sharp = spread_above_the_card()
        self.assertGreater(sharp, 30, "the stripes do not show through the veil at all")
        self.assertLess(blurred, sharp / 3, f"the veil does not blur what lies behind it ({blurred} against {sharp})")

    def test_keyboard_alone_reaches_and_presses_the_guide_buttons(self):
        program = self.start()
        driver = program.driver
        find(driver, "dialog[aria-labelledby='onboarding-title']", 30)
        wait_until(lambda: not present(driver, "[data-testid='model-check-overlay']"), 15)
        # Real key presses on the window, as a user's keyboard gives them.
        subprocess.run(["xdotool", "windowfocus", "--sync", program.main_x_window()], capture_output=True, timeout=10)
        log_tabs(driver)
        reached = []
        for _ in range(8):
            reached.append(press_tab(driver)[0])
            if reached[-1] == "Continue to setup":
                break
        self.assertEqual(reached[-2:], ["Skip guide", "Continue to setup"], reached)
        # This build names no analytics endpoint, so the guide offers no consent to send anything.
        self.assertNotIn("checkbox", reached)

        def outline():
            return driver.execute_script(
                "const s = getComputedStyle(document.activeElement); return [document.activeElement.matches(':focus-visible'),"
                " s.outlineStyle, s.outlineWidth, s.outlineOffset]")
        # Polled: an outline may ease in with a button's other colours.
        self.assertTrue(wait_until(lambda: outline() == [True, "solid", "2px", "2px"], 5), outline())
        subprocess.run(["xdotool", "key", "Return"], capture_output=True, timeout=10)
        main_view(program)
        self.assertTrue(read_settings(self.folders)["onboardingCompleted"])


def log_tabs(driver):
    """From now on keeps what has the focus after each Tab key the page gets."""
    driver.execute_script(TAB_LOG)


def press_tab(driver, keys="Tab"):
    """Presses `keys` on the focused window as a keyboard would and, once the page has had the key,
    gives what has the focus then: [its text, or "checkbox"; whether it is inside the overlay]."""
    count = driver.execute_script("return window.__tabs.length")
    subprocess.run(["xdotool", "key", keys], capture_output=True, timeout=10)
    if not wait_until(lambda: driver.execute_script("return window.__tabs.length") > count, 10):
        raise AssertionError(f"the page never got the key {keys}")
    return driver.execute_script("return window.__tabs[arguments[0]]", count)


class ModalOverlay(ProgramTest):
    """Without models, the download overlay stands above the guide: keys never reach beneath it."""

    def test_tab_and_shift_tab_stay_inside_the_download_overlay_and_the_guide_beneath_is_inert(self):
        program = self.start()
        driver = program.driver
        button(driver, "Download Models", 30)
        find(driver, "dialog[aria-labelledby='onboarding-title']")
        subprocess.run(["xdotool", "windowfocus", "--sync", program.main_x_window()], capture_output=True, timeout=10)
        log_tabs(driver)
        reached = [press_tab(driver) for _ in range(6)]
        self.assertTrue(all(is_inside for _, is_inside in reached), reached)
        self.assertTrue(press_tab(driver, "shift+Tab")[1], reached)
        # The guide beneath can be used only once the overlay has gone.
        self.assertTrue(driver.execute_script(
            "return document.querySelector(\"dialog[aria-labelledby='onboarding-title']\").parentElement.inert"))


class WarmUpFailure(ConsoleTest):
    def test_a_model_that_cannot_load_fails_its_warm_up_and_its_download_is_offered(self):
        # The files are all there, but the recognizer cannot load them. The warm-up fails, and from
        # then on the model counts as missing, so its download is offered whether the page first
        # asked before the failure (the usual order) or after it (a page slow to paint).
        with open(os.path.join(models_dir(self.folders), MODEL_FOLDER, "encoder.int8.onnx"), "wb") as broken:
            broken.write(b"not a model")
        program = self.start()
        driver = program.driver
        find(driver, "section[aria-label='Recording console']", 30)
        wait_text(driver, "#recordButton", lambda text: text == "Warm-up failed", 30)
        self.assertIn("Warm-up failed: ", page_text(driver))
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "#recordButton").get_attribute("aria-disabled"), "true")
        find(driver, "[data-testid='model-download-overlay']", 30)
        wait_page_text(driver, "Download Speech Models")


class Preferences(ConsoleTest):
    def setUp(self):
        super().setUp()
        write_settings(self.folders, notificationsSilenced=False)

    def open_settings(self, program):
        # The model's warm-up ends by taking lines out of the console above the tabs and the card
        # above the boxes, moving both up: a click given meanwhile lands where they were.
        driver = main_view(program, warmed=True)
        button(driver, "Settings").click()
        card = find(driver, "[data-testid='settings-card']")
        self.assertFalse(present(driver, "[data-testid='warmup-card']"), page_text(driver))
        return card

    def test_ticked_preferences_survive_a_restart(self):
        program = self.start()
        card = self.open_settings(program)
        silence = card.find_element(By.XPATH, ".//label[contains(., 'Silence notifications')]//input")
        launch = card.find_element(By.XPATH, ".//label[contains(., 'Launch on startup')]//input")
        self.assertFalse(silence.is_selected())
        self.assertFalse(launch.is_selected())
        silence.click()
        launch.click()
        self.assertTrue(wait_until(lambda: silence.is_selected() and launch.is_selected(), 10))
        self.assertEqual(read_settings(self.folders)["notificationsSilenced"], True)
        self.assertTrue(os.path.exists(os.path.join(self.folders.config, "autostart")))
        program.driver.close()
        self.assertEqual(program.wait(), 0, program.output())

        again = self.start()
        card = self.open_settings(again)
        boxes = {label.text.strip(): label.find_element(By.TAG_NAME, "input").is_selected()
                 for label in card.find_elements(By.TAG_NAME, "label")}
        self.assertEqual(boxes, {"Launch on startup": True, "Silence notifications": True})
        header = [item.text for item in card.find_element(By.TAG_NAME, "header").find_elements(By.XPATH, "./*")]
        self.assertEqual(header, ["Preferences", "Saved"])

        # Unticking launch at login takes the system's entry away again.
        box = card.find_element(By.XPATH, ".//label[contains(., 'Launch on startup')]//input")
        box.click()
        self.assertTrue(wait_until(lambda: not box.is_selected(), 10))
        self.assertFalse(read_settings(self.folders)["autostartEnabled"])


class HistoryList(ConsoleTest):
    def rows(self, driver):
        # Read in one script run: the list re-renders on every history event, and element handles
        # taken in one request can be stale by the next.
        return driver.execute_script(
            "return [...document.querySelectorAll('li[data-entry-id]')]"
            ".map(row => row.querySelectorAll('p')[1]?.innerText ?? '')")

    def test_saved_entries_show_newest_first_and_can_be_searched_and_deleted(self):
        program = self.start()
        # The warm-up ends by taking a line out of the console above the list, moving its rows up.
        driver = main_view(program, warmed=True)
        wait_page_text(driver, "Transcription history will appear here.")
        for text in ("Buy green apples", "Call the plumber", "Apple pie recipe for Sunday"):
            self.assertEqual(program.invoke("save_transcription_entry", {"text": text})[0], "ok")
        self.assertTrue(wait_until(lambda: len(self.rows(driver)) == 3, 10), page_text(driver))
        self.assertEqual(self.rows(driver), ["Apple pie recipe for Sunday", "Call the plumber", "Buy green apples"])
        first = driver.find_element(By.CSS_SELECTOR, "li[data-entry-id]")
        details = [item.text for item in first.find_element(By.TAG_NAME, "p").find_elements(By.XPATH, "./*")]
        self.assertEqual(details, ["Microphone", "Just now"])

        search = driver.find_element(By.CSS_SELECTOR, "input[aria-label='Search transcriptions']")
        search.send_keys("apple")
        self.assertTrue(wait_until(lambda: self.rows(driver) == ["Apple pie recipe for Sunday", "Buy green apples"], 10),
                        self.rows(driver))
        search.send_keys("s pie")
        wait_page_text(driver, "No matches for that search.")
        button(driver, "Clear search").click()
        self.assertTrue(wait_until(lambda: len(self.rows(driver)) == 3, 10))
        program.screenshot("ui-history-600x700.png")

        plumber = driver.find_elements(By.CSS_SELECTOR, "li[data-entry-id]")[1]
        plumber.find_element(By.CSS_SELECTOR, "button[data-action='delete']").click()
        self.assertTrue(wait_until(lambda: self.rows(driver) == ["Apple pie recipe for Sunday", "Buy green apples"], 10))
        status, stored = program.invoke("get_transcription_history", {"limit": None})
        self.assertEqual([entry["text"] for entry in stored], ["Apple pie recipe for Sunday", "Buy green apples"])

        # Copy puts the entry's text on the desktop's clipboard.
        driver.find_elements(By.CSS_SELECTOR, "button[data-action='copy']")[0].click()
        self.assertTrue(wait_until(lambda: "Copied" in driver.find_elements(By.CSS_SELECTOR, "button[data-action='copy']")[0].text, 5))


    def test_an_entry_whose_time_lies_outside_the_date_range_is_listed_with_the_others(self):
        program = self.start()
        driver = main_view(program)
        for text in ("Tampered entry", "Ordinary entry"):
            self.assertEqual(program.invoke("save_transcription_entry", {"text": text})[0], "ok")
        # A damaged or tampered database: a time no date can hold.
        database = os.path.join(self.folders.data, IDENTIFIER, "transcription_history.db")
        with sqlite3.connect(database) as connection:
            connection.execute("UPDATE transcription_history SET created_at = 9200000000000000000 WHERE text = 'Tampered entry'")
        driver.refresh()
        driver = main_view(program)
        self.assertTrue(wait_until(lambda: len(self.rows(driver)) == 2, 10), page_text(driver))
        self.assertEqual(self.rows(driver), ["Tampered entry", "Ordinary entry"])
        self.assertNotIn("failed to start", page_text(driver))
        ages = driver.execute_script("return [...document.querySelectorAll('li[data-entry-id] time')].map(t => t.innerText)")
        self.assertEqual(ages, ["Just now", "Just now"])


class Looks(ConsoleTest):
    """Screenshots kept as test artifacts at the window's opening size and at a wide one."""

    def test_the_layout_stacks_at_600_and_stands_side_by_side_when_wide(self):
        program = self.start()
        driver = main_view(program)
        for text in ("Writing the quarterly summary for the design review.", "Imported notes from Monday."):
            program.invoke("save_transcription_entry", {"text": text})
        wait_page_text(driver, "Imported notes from Monday.")
        wait_page_text(driver, "Ready to capture")
        console = driver.find_element(By.CSS_SELECTOR, "section[aria-label='Recording console']").rect
        column = driver.find_element(By.CSS_SELECTOR, "section[aria-label='History and settings']").rect
        self.assertGreater(column["y"], console["y"] + console["height"] - 1)
        fonts = driver.execute_async_script(
            "const done = arguments[0]; document.fonts.ready.then(() => done([...document.fonts].filter(f => f.status === 'loaded').map(f => f.family)));")
        self.assertEqual(sorted({family.strip('"') for family in fonts}), ["Crimson Pro", "Raleway"])
        program.screenshot("ui-main-600x700.png")
        button(driver, "Settings").click()
        find(driver, "[data-testid='settings-card']")
        program.screenshot("ui-settings-600x700.png")
        button(driver, "History").click()

        resize(program, 1440, 900)
        console = driver.find_element(By.CSS_SELECTOR, "section[aria-label='Recording console']").rect
        column = driver.find_element(By.CSS_SELECTOR, "section[aria-label='History and settings']").rect
        self.assertAlmostEqual(console["y"], column["y"], delta=1)
        self.assertAlmostEqual(console["width"] / column["width"], 2.1, delta=0.05)
        program.screenshot("ui-main-1440x900.png")


class DemoMode(ProgramTest):
    def test_the_demonstration_plays_to_its_end(self):
        install_models(self.folders)
        program = self.start()
        driver = program.driver
        driver.get(APP_URL + "?demo=1")
        self.assertTrue(wait_until(lambda: body_data(driver, "demoMounted") == "true", 10))
        self.assertEqual(body_data(driver, "appReady"), "true")
        self.assertTrue(wait_until(lambda: body_data(driver, "demoState") == "streaming", 10))
        program.screenshot("ui-demo-streaming.png")
        self.assertTrue(wait_until(lambda: body_data(driver, "demoState") == "done", 20))
        self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "li[data-entry-id]")), 3)
        self.assertIn("Copied to clipboard", page_text(driver))
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "dialog, .z-50"), [])
        program.screenshot("ui-demo-done.png")


if __name__ == "__main__":
    main()
