#!/usr/bin/python3
"""Keystroke-to-paint time of the history search with 5,000 matching rows, against the same search
matching one row, measured in the same run and the same window.

  scripts/headless-desktop.sh bench/startup/history_search_bench.py [--runs N] [--rows N]

The history holds N rows (5,000 by default): N - 1 texts with "note" and one with "note quokka".
Each run types, through WebDriver's key presses into the search box, " q" after "note" (one match,
the reference) and then two Backspaces (every row matches again). The time of one search is from
the last key's input event to the first frame painted after the list holds the new results: the
page's own clock (performance.now), read in an input listener and after the frame that follows the
list's change. Both searches wait out the same search pause (300 ms) and ask the same database, so
the ratio tells what drawing the many matches adds. Printed as a "figure" line: min, median and max
over the runs of the per-run ratio many / one (bench/write_report.py reads these), and the medians
in milliseconds with the pause taken off.
"""

import argparse
import os
import sqlite3
import statistics
import sys

from program_paths import BUILD, HERE, ROOT  # noqa: E402,F401

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from desktop import IDENTIFIER, Folders, Program, wait_until  # noqa: E402
from page import install_models, main_view, write_settings  # noqa: E402

SEARCH_PAUSE_MS = 300
SEARCH = "input[aria-label='Search transcriptions']"

# Arms the measurement: the next input event starts the clock; once the list shows `rows` rows
# (or, for one match, exactly one), the frame after it stops it.
ARM = """
const [rows, first] = arguments;
window.__paint = null;
let start = null;
const box = document.querySelector("input[aria-label='Search transcriptions']");
box.addEventListener('input', () => { start = performance.now(); }, { capture: true });
const done = () => {
  const shown = document.querySelectorAll('li[data-entry-id]');
  return start !== null && shown.length === rows && [...shown].some((row) => row.innerText.includes(first));
};
const observer = new MutationObserver(() => {
  if (!done()) return;
  observer.disconnect();
  requestAnimationFrame(() => setTimeout(() => { window.__paint = performance.now() - start; }, 0));
});
observer.observe(box.closest('[role=tabpanel]'), { childList: true, subtree: true, characterData: true });
"""


def seed(program, folders, rows):
    status, answer = program.invoke("save_transcription_entry", {"text": "Note quokka"})
    if status != "ok":
        raise SystemExit(f"cannot save a history entry: {answer}")
    database = os.path.join(folders.data, IDENTIFIER, "transcription_history.db")
    with sqlite3.connect(database) as connection:
        columns = [row[1] for row in connection.execute("PRAGMA table_info(transcription_history)") if row[1] != "id"]
        listed = ", ".join(columns)
        picked = ", ".join("? || printf(' %d', n)" if name == "text" else name for name in columns)
        connection.execute(
            f"WITH RECURSIVE n(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM n WHERE n < ?) "
            f"INSERT INTO transcription_history ({listed}) SELECT {picked} FROM transcription_history, n "
            f"WHERE text = 'Note quokka' ORDER BY n DESC",
            (rows - 1, "Note about the weekly plan"))


def timed(driver, keys, rows, first):
    driver.execute_script(ARM, rows, first)
    driver.find_element(By.CSS_SELECTOR, SEARCH).send_keys(*keys)
    if not wait_until(lambda: driver.execute_script("return window.__paint") is not None, 30):
        raise SystemExit(f"the search for {keys!r} never showed {rows} rows")
    return driver.execute_script("return window.__paint")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--rows", type=int, default=5000)
    options = parser.parse_args()

    folders = Folders()
    program = None
    try:
        install_models(folders)
        write_settings(folders)
        program = Program(folders).attach()
        driver = main_view(program)
        seed(program, folders, options.rows)
        driver.refresh()
        driver = main_view(program)
        if not wait_until(lambda: driver.execute_script("return document.querySelectorAll('li[data-entry-id]').length") > 1, 60):
            raise SystemExit("the history never showed its rows")
        driver.find_element(By.CSS_SELECTOR, SEARCH).send_keys("note")
        wait_until(lambda: driver.execute_script("return document.querySelectorAll('li[data-entry-id]').length") > 1, 30)
        # The rows the page draws for every match: all of them, or its first page.
        drawn = driver.execute_script("return document.querySelectorAll('li[data-entry-id]').length")

        one, many, ratios = [], [], []
        for _ in range(options.runs):
            one.append(timed(driver, (" q",), 1, "quokka"))
            many.append(timed(driver, (Keys.BACKSPACE, Keys.BACKSPACE), drawn, "Note about"))
            ratios.append(many[-1] / one[-1])
        print(f"rows drawn for {options.rows} matches: {drawn}")
        print(f"one match: median {statistics.median(one):.0f} ms ({statistics.median(one) - SEARCH_PAUSE_MS:.0f} ms after the pause)")
        print(f"{options.rows} matches: median {statistics.median(many):.0f} ms "
              f"({statistics.median(many) - SEARCH_PAUSE_MS:.0f} ms after the pause; goal <= 100)")
        print(f"figure history_search_paint {min(ratios):.2f} {statistics.median(ratios):.2f} {max(ratios):.2f}")
    finally:
        if program is not None:
            program.stop()
        folders.remove()


if __name__ == "__main__":
    main()
