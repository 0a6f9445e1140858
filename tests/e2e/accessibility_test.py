"""The window for a keyboard-only user and a screen reader: a road from the first start to a saved
hotkey and a deleted row with real key presses, axe-core's checks on every view, and the contrast
of the focus rings measured on the screen."""

import os
import subprocess

from selenium.webdriver.common.by import By

from desktop import IDENTIFIER, ProgramTest, main, wait_until
from page import (ConsoleTest, Console, button, find, install_models, main_view, page_text, present, resize,
                  wait_page_text, wait_text)

AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "frontend", "node_modules", "axe-core",
                   "axe.min.js")
SETTLED = "return document.getAnimations().every((a) => a.playState !== 'running')"
FRAMES = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"

# Counts the keys the page has had (on their release, when the press has done its work).
KEY_LOG = """
if (!window.__keys) {
  window.__keys = 0;
  document.addEventListener('keyup', () => { window.__keys += 1; }, true);
}
"""
# What has the focus: its name (from aria-labelledby, aria-label or its text), its id and its
# data-action.
FOCUSED = """
const e = document.activeElement;
if (!e || e === document.body) return null;
const by = (e.getAttribute('aria-labelledby') || '').split(' ').filter(Boolean)
  .map((id) => document.getElementById(id)).filter(Boolean)
  .map((part) => [...part.childNodes].filter((n) => !(n.nodeType === 1 && n.getAttribute('aria-hidden') === 'true'))
    .map((n) => n.textContent).join('').trim());
const name = by.length ? by.join(' ') : (e.getAttribute('aria-label') || e.textContent || '');
return [name.trim(), e.id || '', e.dataset.action || ''];
"""
AXE_RUN = """
const done = arguments[0];
axe.run(document, { resultTypes: ['violations'] })
  .then((result) => done(result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => [v.id, v.impact, v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary)])))
  .catch((error) => done([['axe-failed', String(error), []]]));
"""


def key(program, keys):
    """A real key press on the program's window; waits until the page has had it, then gives what
    has the focus."""
    driver = program.driver
    driver.execute_script(KEY_LOG)
    count = driver.execute_script("return window.__keys")
    subprocess.run(["xdotool", "windowfocus", "--sync", program.main_x_window()], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "key", keys], capture_output=True, timeout=10, check=True)
    if not wait_until(lambda: driver.execute_script("return window.__keys") > count, 10):
        raise AssertionError(f"the page never had the key {keys}")
    return focused(driver)


def focused(driver):
    return driver.execute_script(FOCUSED)


def tab_to(program, matches, limit, keys="Tab"):
    """Presses Tab (or `keys`) until what has the focus matches; gives the number of presses."""
    seen = []
    for presses in range(1, limit + 1):
        now = key(program, keys)
        seen.append(now)
        if now is not None and matches(now):
            return presses
    raise AssertionError(f"{limit} presses of {keys} never reached the control; the focus went to {seen}")


def named(text):
    return lambda now: now[0] == text


def axe_violations(driver):
    if not driver.execute_script("return typeof window.axe === 'object'"):
        with open(AXE) as source:
            driver.execute_script(source.read())
    return driver.execute_async_script(AXE_RUN)


def save_entries(program, *texts):
    for text in texts:
        status, answer = program.invoke("save_transcription_entry", {"text": text})
        if status != "ok":
            raise AssertionError(f"cannot save a history entry: {answer}")


def history_rows(driver):
    return driver.execute_script("return [...document.querySelectorAll('li[data-entry-id]')].map((row) => row.dataset.entryId)")


class KeyboardRoad(ProgramTest):
    """From the first start to a dictation, a saved hotkey and a deleted row, with the keyboard alone."""

    def setUp(self):
        super().setUp()
        install_models(self.folders)

    def test_a_keyboard_alone_goes_from_the_guide_to_a_saved_hotkey_and_a_deleted_row(self):
        program = self.start()
        driver = program.driver
        find(driver, "dialog[aria-labelledby='onboarding-title']", 30)
        wait_until(lambda: not present(driver, "[data-testid='model-check-overlay']"), 15)
        tab_to(program, named("Continue to setup"), 10)
        # Closing the guide hands the focus to the record button, not to the page.
        key(program, "Return")
        main_view(program, warmed=True)
        self.assertTrue(wait_until(lambda: (focused(driver) or ["", ""])[1] == "recordButton", 10), focused(driver))

        # Space starts a recording; the busy button keeps the focus, so Stop Recording is where it was.
        key(program, "space")
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 20)
        self.assertEqual(focused(driver)[1], "recordButton")
        presses = 0 if focused(driver)[0] == "Stop Recording" else tab_to(program, named("Stop Recording"), 3)
        self.assertLessEqual(presses, 1)
        key(program, "space")
        Console(program).wait_idle()
        self.assertEqual(focused(driver)[1], "recordButton")

        # The Settings tab, then a new hotkey captured and saved.
        tab_to(program, named("Settings"), 20)
        key(program, "Return")
        tab_to(program, named("Change hotkey"), 20)
        key(program, "Return")
        card = find(driver, "[data-testid='hotkey-card']")
        self.assertTrue(wait_until(lambda: "Capturing" in card.text, 5), card.text)
        key(program, "ctrl+alt+j")
        wait_text(driver, "[data-testid='hotkey-main']", lambda text: text == "Ctrl + Alt + J", 5)
        self.assertEqual(focused(driver)[0], "Save hotkey")
        key(program, "Return")
        self.assertTrue(wait_until(lambda: "Listening" in card.text, 10), card.text)
        with open(os.path.join(self.folders.config, IDENTIFIER, "hotkey.json")) as stored:
            self.assertIn("KeyJ", stored.read())

        # Back to History, where a row is deleted; the focus goes on to the row that took its place.
        save_entries(program, "First note", "Second note", "Third note")
        tab_to(program, named("History"), 30, "shift+Tab")
        key(program, "Return")
        self.assertTrue(wait_until(lambda: len(history_rows(driver)) == 3, 10), page_text(driver))
        rows = history_rows(driver)
        tab_to(program, lambda now: now[2] == "delete", 15)
        self.assertEqual(focused(driver)[0], "Delete Third note")
        key(program, "Return")
        self.assertTrue(wait_until(lambda: history_rows(driver) == rows[1:], 10), history_rows(driver))
        self.assertTrue(wait_until(lambda: (focused(driver) or [""])[0] == "Delete Second note", 5), focused(driver))
        status, stored = program.invoke("get_transcription_history", {"limit": None})
        self.assertEqual([entry["text"] for entry in stored], ["Second note", "First note"])


class AxeChecks(ProgramTest):
    """axe-core finds nothing serious or critical in any view of the window."""

    def assertClean(self, driver, view):
        settle(driver, view)
        self.assertEqual(axe_violations(driver), [], f"axe-core's findings in {view}")

    def test_the_download_overlay_and_the_guide(self):
        # A manifest address where nothing listens, so the download fails at once.
        program = self.start(extra_env={"QUILLOTRANE_MANIFEST_URL": "https://127.0.0.1:1/manifest.json"})
        driver = program.driver
        find(driver, "[data-testid='model-download-overlay']", 30)
        self.assertClean(driver, "the download overlay")
        button(driver, "Download Models", 30).click()
        self.assertTrue(wait_until(lambda: "Download failed" in page_text(driver), 30), page_text(driver))
        self.assertClean(driver, "the download overlay's error card")

    def test_every_view_of_the_main_window(self):
        install_models(self.folders)
        program = self.start()
        driver = program.driver
        find(driver, "dialog[aria-labelledby='onboarding-title']", 30)
        wait_until(lambda: not present(driver, "[data-testid='model-check-overlay']"), 15)
        self.assertClean(driver, "the first-run guide")
        button(driver, "Skip guide").click()
        driver = main_view(program, warmed=True)
        save_entries(program, "Buy green apples", "مرحبا بالعالم", "_" * 169)
        self.assertTrue(wait_until(lambda: len(history_rows(driver)) == 3, 10))
        self.assertClean(driver, "the recorder and the history")
        # Nothing sticks out sideways, the name with no break included.
        self.assertLessEqual(driver.execute_script("return document.documentElement.scrollWidth"),
                             driver.execute_script("return document.documentElement.clientWidth"))

        button(driver, "Start Recording").click()
        wait_text(driver, "#recordButton", lambda text: text == "Stop Recording", 20)
        self.assertClean(driver, "a recording")
        button(driver, "Import audio").click()
        wait_page_text(driver, "Stop recording to import a file.")
        self.assertClean(driver, "the import tab while recording")
        button(driver, "Recorder").click()
        button(driver, "Stop Recording").click()
        Console(program).wait_idle()
        button(driver, "Import audio").click()
        self.assertClean(driver, "the import tab")

        button(driver, "Settings").click()
        find(driver, "[data-testid='hotkey-card']")
        self.assertClean(driver, "the settings")
        button(driver, "Start Mic Check").click()
        button(driver, "Stop Mic Check")
        self.assertClean(driver, "a microphone check")
        button(driver, "Stop Mic Check").click()
        button(driver, "Change hotkey").click()
        button(driver, "Cancel")
        self.assertClean(driver, "a hotkey capture")


class DoubleSize(ConsoleTest):
    def test_nothing_sticks_out_at_double_size_in_a_narrow_window(self):
        program = self.start(extra_env={"GDK_DPI_SCALE": "2"})
        driver = main_view(program, warmed=True)
        resize(program, 600, 700)
        outside = driver.execute_script("""
            const page = document.documentElement;
            const card = document.getElementById('recordButton').closest('[role=tabpanel]').parentElement.getBoundingClientRect();
            const record = document.getElementById('recordButton').getBoundingClientRect();
            return [page.scrollWidth - page.clientWidth, Math.max(0, record.right - card.right), Math.max(0, card.left - record.left)];
        """)
        self.assertEqual(outside, [0, 0, 0], page_text(driver))


# The contrast of a colour pair, as WCAG reckons it.
def luminance(rgb):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.03928 else ((value + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(one, other):
    a, b = sorted((luminance(one), luminance(other)), reverse=True)
    return (a + 0.05) / (b + 0.05)


def settle(driver, what):
    """Until every transition of the page has ended: a ring or a colour is judged at its end, not
    halfway through."""
    if not wait_until(lambda: driver.execute_script(SETTLED), 10):
        raise AssertionError(f"the page kept moving in {what}")
    driver.execute_async_script(FRAMES)


def rgb_screenshot(driver):
    settle(driver, "a screenshot")
    png = driver.get_screenshot_as_png()
    width = int.from_bytes(png[16:20], "big")
    pixels = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", "-", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                            input=png, capture_output=True, check=True, timeout=30).stdout
    return width, pixels


class FocusRings(ConsoleTest):
    """Each focus ring stands out from what surrounds it by 3:1 at least, measured on the screen:
    the pixels around a control that change when it takes the keyboard focus, against what they
    were before."""

    def ring_contrast(self, program, selector):
        driver = program.driver
        element = find(driver, selector)
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'}); document.activeElement?.blur()", element)
        width, before = rgb_screenshot(driver)
        # The focus reaches the control from the keyboard: back one control and forward again.
        driver.execute_script("arguments[0].focus()", element)
        key(program, "shift+Tab")
        key(program, "Tab")
        self.assertTrue(driver.execute_script("return document.activeElement === arguments[0] && arguments[0].matches(':focus-visible')",
                                              element), f"{selector} did not take the keyboard's focus: {focused(driver)}")
        width, after = rgb_screenshot(driver)
        scale = driver.execute_script("return window.devicePixelRatio")
        box = driver.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]",
                                    element)
        left, top, right, bottom = (round(v * scale) for v in box)
        reach = round(6 * scale)
        strongest = None
        changed = 0
        for y in range(max(0, top - reach), bottom + reach):
            for x in range(max(0, left - reach), min(width, right + reach)):
                if left <= x < right and top <= y < bottom:
                    continue   # Only the band around the control: the ring, not the control's face.
                at = 3 * (y * width + x)
                old, new = before[at:at + 3], after[at:at + 3]
                if old != new and len(new) == 3:
                    changed += 1
                    ratio = contrast(tuple(old), tuple(new))
                    strongest = ratio if strongest is None else max(strongest, ratio)
        if changed == 0:
            moved = [i // 3 for i in range(0, min(len(before), len(after)), 3) if before[i:i + 3] != after[i:i + 3]]
            where = (min(p % width for p in moved), min(p // width for p in moved), max(p % width for p in moved),
                     max(p // width for p in moved)) if moved else None
            self.fail(f"no focus ring was drawn around {selector} at {box} (x{scale}); the screen changed at {where}, "
                      f"{width} px wide, {len(before)} and {len(after)} bytes")
        # The ring's own colour against the surface; its smoothed edges are weaker by nature.
        return strongest

    def test_every_focus_ring_stands_out_from_its_surface(self):
        program = self.start()
        driver = main_view(program, warmed=True)
        save_entries(program, "Buy green apples")
        self.assertTrue(wait_until(lambda: len(history_rows(driver)) == 1, 10))
        rings = {}
        for name, selector in (
            ("record button", "#recordButton"),
            ("inactive Settings tab", "#side-tab-system"),
            ("history Copy", "button[data-action='copy']"),
            ("history Delete", "button[data-action='delete']"),
        ):
            rings[name] = self.ring_contrast(program, selector)
        button(driver, "Settings").click()
        rings["Change hotkey"] = self.ring_contrast(program, "[data-testid='hotkey-card'] button")
        button(driver, "Start Mic Check").click()
        button(driver, "Stop Mic Check")
        rings["Stop Mic Check"] = self.ring_contrast(program, "[data-testid='mic-check-card'] button")
        button(driver, "Stop Mic Check").click()
        weak = {name: round(ratio, 2) for name, ratio in rings.items() if ratio < 3}
        self.assertEqual(weak, {}, rings)


if __name__ == "__main__":
    main()
