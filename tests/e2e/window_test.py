"""The main window: what it opens on, closing it, and what it keeps between starts."""

import json
import os

from desktop import APP_URL, ProgramTest, main, wait_until, window_geometry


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

    def test_a_broken_state_file_gives_the_default_window(self):
        os.makedirs(self.folders.app_config())
        with open(self.folders.app_config(".window-state.json"), "w") as saved:
            saved.write('{"main": {"width": ')
        program = self.start()
        self.assertEqual(window_geometry(program.main_x_window()), (600, 700))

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


if __name__ == "__main__":
    main()
