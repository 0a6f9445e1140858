"""The main window: what it opens on, closing it, and what it keeps between starts."""

import hashlib
import json
import os
import signal
import subprocess

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from desktop import APP_URL, IDENTIFIER, ProgramTest, main, serve_page, wait_until, window_geometry
from page import ConsoleTest, a11y_env, main_view, press_accessible_button, shown_dialog


class MainWindow(ProgramTest):
    def test_opens_on_the_page_at_its_size_and_title(self):
        program = self.start()
        driver = program.driver
        self.assertEqual(driver.current_url, APP_URL)
        self.assertEqual(driver.title, "Quillotrane")
        self.assertEqual(driver.execute_script("return document.getElementById('root') !== null"), True)
        # The window manager's view: the title and the size in pixels of the X window.
        window = program.main_x_window()
        self.assertEqual(window_geometry(window), (600, 700))
        # The page's absolute paths resolve on the program's own scheme, with a content type.
        served = driver.execute_async_script(
            """const done = arguments[0];
               fetch('/icon.png').then(r => r.blob().then(b => done([r.status, r.headers.get('content-type'), b.type, b.size])),
                                        e => done(['failed', String(e)]));""")
        self.assertEqual(served[:3], [200, "image/png", "image/png"])
        self.assertGreater(served[3], 0)
        self.assertTrue(os.path.getsize(program.screenshot("main-window.png")) > 0)

    def test_closing_the_window_ends_the_program_with_0_and_saves_its_state(self):
        program = self.start()
        program.driver.close()
        self.assertEqual(program.wait(), 0, program.output())
        with open(self.folders.app_config(".window-state.json")) as saved:
            state = json.load(saved)["main"]
        self.assertEqual((state["width"], state["height"]), (600, 700))
        self.assertFalse(state["maximized"])

    def test_a_saved_size_and_position_come_back(self):
        os.makedirs(self.folders.app_config())
        with open(self.folders.app_config(".window-state.json"), "w") as saved:
            json.dump({"main": {"width": 640, "height": 480, "x": 30, "y": 40, "maximized": False,
                                "visible": True, "decorated": True, "fullscreen": False}}, saved)
        program = self.start()
        window = program.main_x_window()
        self.assertEqual(wait_until(lambda: window_geometry(window) == (640, 480) and window_geometry(window), 5), (640, 480))
        self.assertEqual(program.driver.get_window_rect()["x"], 30)

    def test_at_double_scale_the_default_and_a_restored_size_fit_the_screen(self):
        shown = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, timeout=10).stdout.split()
        screen = (int(shown[0]), int(shown[1]))
        # 600x700 logical pixels at scale 2 are 1200x1400 on the screen: taller than it.
        self.assertLess(screen[1], 1400, "the test needs a screen smaller than the doubled window")
        cases = [("the default size", None),
                 ("a size saved on a larger screen", {"width": 900, "height": 800, "x": 500, "y": 300})]
        for what, saved in cases:
            with self.subTest(what):
                state = self.folders.app_config(".window-state.json")
                if os.path.exists(state):
                    os.remove(state)
                if saved:
                    os.makedirs(self.folders.app_config(), exist_ok=True)
                    with open(state, "w") as f:
                        json.dump({"main": dict(saved, maximized=False, visible=True, decorated=True, fullscreen=False)}, f)
                program = self.start(extra_env={"GDK_SCALE": "2"})
                window = program.main_x_window()
                size = wait_until(lambda: window_geometry(window), 10)
                self.assertLessEqual(size[0], screen[0], size)
                self.assertLessEqual(size[1], screen[1], size)
                rect = program.driver.get_window_rect()
                self.assertLessEqual(rect["x"] + rect["width"], screen[0] // 2, rect)
                self.assertLessEqual(rect["y"] + rect["height"], screen[1] // 2, rect)
                program.stop()

    def test_a_broken_state_file_gives_the_default_window(self):
        os.makedirs(self.folders.app_config())
        with open(self.folders.app_config(".window-state.json"), "w") as saved:
            saved.write('{"main": {"width": ')
        program = self.start()
        self.assertEqual(window_geometry(program.main_x_window()), (600, 700))

    def test_other_navigations_of_the_window_away_from_the_page_are_refused(self):
        requests = []
        # A page that tells the server when it runs; it never may.
        remote = serve_page(self, b"<!doctype html><title>elsewhere</title><script>fetch('/ran')</script>elsewhere", requests)

        program = self.start()
        driver = program.driver
        driver.execute_script("window.__stayed = true;")
        scripted = [
            ("assigned address", f"location.href = '{remote}/assigned';", "/assigned"),
            ("replaced address", f"location.replace('{remote}/replaced');", "/replaced"),
            ("form sent", f"""const f = document.createElement('form'); f.method = 'get'; f.action = '{remote}/form';
                              document.body.appendChild(f); f.submit();""", "/form?"),
            ("new window", f"return window.open('{remote}/opened');", None),
        ]

        def refused(address):
            with open(self.folders.log_file(), encoding="utf-8", errors="replace") as log:
                return f"Refused to leave the application's page for {address}" in log.read()
        for name, script, path in scripted:
            with self.subTest(name):
                opened = driver.execute_script(script)
                if path:
                    # The request may go out; its answer is refused before the window shows it, and
                    # the window is back on the program's page once the refused load has ended.
                    self.assertTrue(wait_until(lambda: refused(remote + path), 10), f"no refusal of {path} logged")
                    self.assertTrue(wait_until(lambda: driver.current_url == APP_URL, 10), driver.current_url)
                else:
                    # The page asks for its new window and gets none, in the same call.
                    self.assertIsNone(opened)
                self.assertEqual(driver.execute_script("return window.__stayed === true"), True)
        with self.subTest("driver"):
            try:
                driver.get(f"{remote}/driver")
            except Exception:   # The driver may report the refused load; what counts is where the window is.
                pass
            self.assertEqual(wait_until(lambda: driver.current_url == APP_URL, 5), True)
        with self.subTest("blank page"):
            # No response to refuse: the window goes back to the program's page at once. The page
            # that left is marked, so that the wait below is not met by it before it has gone.
            driver.execute_script("window.__left = true; location.href = 'about:blank';")

            def back():
                try:
                    return driver.current_url == APP_URL and driver.execute_script(
                        "return window.__left === undefined && document.readyState === 'complete'"
                        " && document.getElementById('root') !== null")
                except WebDriverException:   # A script sent while the blank page unloads is refused.
                    return False
            self.assertTrue(wait_until(back, 10))
        self.assertNotIn("/ran", requests)
        self.assertEqual(len(program.x_windows()), 1)
        self.assertEqual(program.invoke("nope"), ("err", "Command nope not found"))

    def test_local_storage_survives_a_restart(self):
        first = self.start()
        first.driver.execute_script("localStorage.setItem('quillotrane_install_complete_captured', 'yes')")
        first.driver.close()
        self.assertEqual(first.wait(), 0, first.output())
        second = self.start()
        self.assertEqual(second.driver.execute_script(
            "return localStorage.getItem('quillotrane_install_complete_captured')"), "yes")
        # The web view's data lives in the program's own folders, not in the home folder.
        self.assertTrue(os.path.isdir(os.path.join(self.folders.data, "com.quillotrane.desktop", "webview")))
        self.assertEqual(os.listdir(self.folders.home), [])

    def test_the_web_view_keeps_the_local_storage_and_no_disk_cache(self):
        program = self.start()
        driver = program.driver
        driver.execute_script("localStorage.setItem('quillotrane_install_complete_captured', 'yes')")
        # A resource the page fetches, which a disk cache would keep.
        self.assertEqual(driver.execute_async_script(
            "const done = arguments[0]; fetch('/icon.png').then((r) => r.blob()).then(() => done(true), () => done(false))"), True)
        driver.close()
        self.assertEqual(program.wait(), 0, program.output())
        kept = []
        for base in (self.folders.data, self.folders.cache):
            for folder, _, files in os.walk(os.path.join(base, IDENTIFIER, "webview")):
                kept += [os.path.relpath(os.path.join(folder, name), os.path.join(base, IDENTIFIER, "webview")) for name in files]
        self.assertTrue(any(path.endswith(".localstorage") for path in kept), kept)
        # Local storage, and the salts WebKit hashes origins with; no HTTP disk cache, HSTS list or
        # cache storage.
        self.assertEqual(sorted({path.split(os.sep)[0] for path in kept}), ["localstorage", "mediakeys", "storage"], kept)


class StartFailure(ProgramTest):
    def start_on_a_damaged_database(self):
        """Starts the program on a history file that is not a database; gives the program, the
        labels of the dialog it shows, the file's path and its digest before the start."""
        folder = os.path.join(self.folders.data, IDENTIFIER)
        os.makedirs(folder, exist_ok=True)
        database = os.path.join(folder, "transcription_history.db")
        with open(database, "wb") as damaged:
            damaged.write(b"not a database, but the user's file all the same\n" * 100)
        with open(database, "rb") as f:
            before = hashlib.sha256(f.read()).hexdigest()
        program = self.start(attach=False, automation=False, extra_env=a11y_env())

        shown = shown_dialog(self, program)
        return program, shown, database, before

    def test_a_termination_signal_closes_the_message_and_ends_the_failed_start(self):
        program, _, _, _ = self.start_on_a_damaged_database()
        os.kill(program.pid(), signal.SIGTERM)
        self.assertEqual(program.wait(20), 101, program.output())

    def test_a_history_database_that_is_not_one_is_shown_in_a_dialog_and_left_as_it_was(self):
        program, shown, database, before = self.start_on_a_damaged_database()
        folder = os.path.dirname(database)
        self.assertEqual(shown[0], "Quillotrane could not start")
        details = shown[1]
        self.assertIn("Failed to setup app: Failed to initialize history store: ", details)
        self.assertIn(self.folders.log_file(), details)
        # The dialog is on the display; the main window is not, and the program waits for the user.
        windows = program.x_windows()
        self.assertEqual(len(windows), 1, windows)
        self.assertEqual(subprocess.run(["xdotool", "getwindowname", windows[0]], capture_output=True, text=True,
                                        timeout=10).stdout.strip(), "Quillotrane")
        self.assertIsNone(program.process.poll())

        self.assertTrue(press_accessible_button(program.pid(), "Close"))
        self.assertEqual(program.wait(20), 101, program.output())
        self.assertIn("Failed to setup app: Failed to initialize history store: ", program.output())
        with open(self.folders.log_file()) as log:
            self.assertIn("Failed to setup app: Failed to initialize history store: ", log.read())
        with open(database, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), before)
        self.assertEqual([name for name in os.listdir(folder) if name.startswith("transcription_history")],
                         ["transcription_history.db"])


def web_processes(pid):
    """The PIDs of the running page processes (WebKitWebProcess) the program pid started. A killed
    one stays listed as a zombie until the program reaps it, which can come after the program has
    logged its end: a zombie is not counted."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if int(parent) == pid and name.startswith("WebKitWebProces") and state != "Z":
            found.append(int(entry))
    return found


def log_text(folders):
    with open(folders.log_file()) as log:
        return log.read()


class PageProcess(ProgramTest):
    RELOADED = "Loading the page again in a new page process"
    GIVEN_UP = "The page process ended 3 times within 60 s; the page is not loaded again"

    def kill_page_process(self, program):
        processes = wait_until(lambda: web_processes(program.pid()), 30)
        self.assertEqual(len(processes), 1, processes)
        os.kill(processes[0], signal.SIGKILL)
        return processes[0]

    def page_answers(self, program):
        """Whether the page answers through the bridge. The driver ends its session when the page
        process dies, so a new session is opened on the program, as a user's new look would."""
        try:
            return program.invoke("is_recording") == ("ok", False)
        except Exception:
            pass
        try:
            program.driver.quit()
        except Exception:
            pass
        if program.driver_process.poll() is None:
            os.kill(program.driver_process.pid, signal.SIGKILL)
            program.driver_process.wait()
        program.driver = None
        try:
            return program.attach().invoke("is_recording") == ("ok", False)
        except Exception:   # The page is still being loaded again.
            return False

    def test_a_killed_page_process_is_replaced_and_one_that_keeps_dying_is_not_reloaded_in_a_loop(self):
        program = self.start()
        self.assertTrue(self.page_answers(program))
        for reload in (1, 2):
            killed = self.kill_page_process(program)
            self.assertTrue(wait_until(lambda: log_text(self.folders).count(self.RELOADED) == reload, 30),
                            log_text(self.folders))
            self.assertTrue(wait_until(lambda: self.page_answers(program), 90), "the page did not come back")
            self.assertNotIn(killed, web_processes(program.pid()))
            self.assertEqual(program.driver.execute_script("return document.getElementById('root') !== null"), True)

        self.kill_page_process(program)
        self.assertTrue(wait_until(lambda: self.GIVEN_UP in log_text(self.folders), 30), log_text(self.folders))
        self.assertEqual(log_text(self.folders).count(self.RELOADED), 2)
        self.assertEqual(web_processes(program.pid()), [])
        self.assertIsNone(program.process.poll(), "the program itself goes on")


class ReadyWindow(ConsoleTest):
    """The main window with the models in place and the guide done."""

    # What the program sets in its environment for WebKit's processes, none of it for other programs.
    WEB_PROCESS_VARIABLES = ("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "MALLOC_ARENA_MAX")

    def install_recording_opener(self):
        """Makes a script in the test's own folders the default handler of https and mailto
        addresses; it writes each address it gets as a line of the returned file, and beside it,
        in "inherited.txt", the values of WEB_PROCESS_VARIABLES it started with ("-" for unset)."""
        opened = os.path.join(self.folders.root, "opened.txt")
        inherited = os.path.join(self.folders.root, "inherited.txt")
        values = " ".join(f"${{{name}--}}" for name in self.WEB_PROCESS_VARIABLES)
        handler = os.path.join(self.folders.root, "opener.sh")
        with open(handler, "w") as script:
            script.write(f'#!/bin/sh\necho "{values}" >> "{inherited}"\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(handler, 0o755)
        os.makedirs(os.path.join(self.folders.data, "applications"))
        with open(os.path.join(self.folders.data, "applications", "quill-test-opener.desktop"), "w") as entry:
            entry.write(f"[Desktop Entry]\nType=Application\nName=Opener\nExec={handler} %u\n"
                        "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n")
        with open(os.path.join(self.folders.config, "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\nx-scheme-handler/https=quill-test-opener.desktop\n"
                           "x-scheme-handler/mailto=quill-test-opener.desktop\n")
        return opened

    def test_links_to_web_and_mail_addresses_open_with_the_default_handler_and_the_page_stays(self):
        opened = self.install_recording_opener()
        # The models are in place and the guide is done, so no overlay stays: the overlay is modal and,
        # while it stands, makes everything beside it inert each time it draws, the links below
        # included. The start-up check's overlay stands until the native side has answered, so the
        # links go in once it has gone.
        program = self.start()
        driver = main_view(program)
        driver.execute_script("""
            window.__stayed = true;
            for (const [id, href, target] of [['out', 'https://example.invalid/a?b=1&c=$(id)', '_blank'],
                                              ['mail', 'mailto:help@example.invalid', '_blank'],
                                              ['plain', 'https://example.invalid/plain-click', ''],
                                              ['here', 'https://example.invalid/same-window', ''],
                                              ['keyed', 'https://example.invalid/enter-key', '']]) {
              const a = document.createElement('a');
              a.id = id; a.href = href; a.textContent = id;
              // Above anything the page floats over its view while it starts.
              a.style = 'display:block;font-size:30px;position:relative;z-index:100';
              if (target) a.target = target;
              document.body.prepend(a);
            }""")
        driver.find_element("id", "out").click()
        driver.find_element("id", "mail").click()
        # A plain click on a link without a target: the window must not become that page.
        driver.find_element("id", "plain").click()
        # A plain link opened with Ctrl held leaves the page too.
        ActionChains(driver).key_down(Keys.CONTROL).click(driver.find_element("id", "here")).key_up(Keys.CONTROL).perform()
        # A link opened from the keyboard: focused, then Enter.
        driver.execute_script("document.getElementById('keyed').focus()")
        ActionChains(driver).send_keys(Keys.ENTER).perform()

        def handed_over():
            if not os.path.exists(opened):
                return None
            with open(opened) as text:
                lines = text.read().split()
            return lines if len(lines) >= 5 else None
        # The address reaches the handler as one argument, untouched: no shell ever saw it.
        self.assertEqual(sorted(wait_until(handed_over, 10) or []), [
            "https://example.invalid/a?b=1&c=$(id)", "https://example.invalid/enter-key",
            "https://example.invalid/plain-click", "https://example.invalid/same-window",
            "mailto:help@example.invalid"])
        self.assertEqual(driver.current_url, APP_URL)
        self.assertEqual(driver.execute_script("return window.__stayed === true"), True)
        self.assertEqual(len(program.x_windows()), 1)

    def test_the_web_process_gets_the_variables_set_for_it_and_an_opened_handler_does_not(self):
        opened = self.install_recording_opener()
        # Unset in the user's environment, as on a usual desktop: the program sets both itself.
        program = self.start(extra_env={name: None for name in self.WEB_PROCESS_VARIABLES})
        driver = main_view(program)
        page_processes = web_processes(program.pid())
        self.assertTrue(page_processes)
        for page_process in page_processes:
            with open(f"/proc/{page_process}/environ", "rb") as environ:
                variables = environ.read().decode().split("\0")
            self.assertIn("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", variables)
            self.assertIn("MALLOC_ARENA_MAX=2", variables)
        driver.execute_script("""
            const a = document.createElement('a');
            a.id = 'out'; a.href = 'https://example.invalid/environment'; a.target = '_blank'; a.textContent = 'out';
            a.style = 'display:block;font-size:30px;position:relative;z-index:100';
            document.body.prepend(a);""")
        driver.find_element("id", "out").click()
        self.assertTrue(wait_until(lambda: os.path.exists(opened), 10), "the handler never ran")
        with open(os.path.join(self.folders.root, "inherited.txt")) as inherited:
            self.assertEqual(inherited.read(), "- -\n")

    def test_the_model_warm_up_starts_once_the_page_has_painted(self):
        # The page may take its time to paint on a busy machine: the fallback for a page that never
        # paints waits longer than this test does.
        program = self.start(extra_env={"QUILLOTRANE_WARM_UP_FALLBACK_MS": "120000"})

        def log_lines():
            with open(self.folders.log_file(), encoding="utf-8", errors="replace") as log:
                return log.read().splitlines()
        self.assertTrue(wait_until(lambda: any("Sherpa warm-up task completed" in line for line in log_lines()), 60),
                        "\n".join(log_lines()))
        lines = log_lines()

        def first(text):
            return next((n for n, line in enumerate(lines) if text in line), None)
        # The page's own paint timing reached the native side (not the fallback for a page that never paints),
        # and the warm-up began after it.
        painted, started = first("Starting the warm-up: the page has painted"), first("Sherpa warm-up task started")
        self.assertIsNotNone(painted, "\n".join(lines))
        self.assertLess(painted, started, "\n".join(lines))
        self.assertIsNone(first("did not paint within"), "\n".join(lines))
        self.assertIsNotNone(program.driver.execute_script(
            "return performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint') || null"))


if __name__ == "__main__":
    main()
