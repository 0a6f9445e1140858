"""One instance per user, and starting where there is no display."""

import os
import signal
import subprocess

from desktop import IDENTIFIER, PROGRAM, ProgramTest, SecondUser, focus_elsewhere, focused_window, main, wait_until


class SingleInstance(ProgramTest):
    def test_a_second_start_hands_over_brings_the_window_forward_and_exits_0(self):
        first = self.start()
        window = first.main_x_window()
        focus_elsewhere()
        self.assertNotEqual(focused_window(), window)

        second = self.start(attach=False, automation=False)
        self.assertEqual(second.wait(20), 0, second.output())
        self.assertEqual(second.x_windows(), [])
        self.assertEqual(wait_until(lambda: focused_window() == window, 10), True)
        self.assertIsNone(first.process.poll(), "the running instance keeps running")
        self.assertEqual(first.invoke("nope"), ("err", "Command nope not found"))

    def hands_over(self, first, **second_options):
        """A second start exits 0 without a window and brings first's window forward."""
        window = first.main_x_window()
        focus_elsewhere()
        second = self.start(attach=False, automation=False, **second_options)
        self.assertEqual(second.wait(20), 0, second.output())
        self.assertEqual(second.x_windows(), [])
        self.assertEqual(wait_until(lambda: focused_window() == window, 10), True)

    def test_a_second_start_still_hands_over_after_a_cleaner_removed_the_socket_and_lock(self):
        first = self.start()
        paths = [os.path.join(self.folders.runtime, f"{IDENTIFIER}-{name}") for name in ("sic.sock", "sim.lock")]
        for path in paths:
            os.remove(path)
        # The running instance checks once a second; a start before that would find no lock held.
        self.assertEqual(wait_until(lambda: all(os.path.exists(path) for path in paths), 10), True)
        self.hands_over(first)
        self.assertIsNone(first.process.poll(), "the running instance keeps running")

    def test_without_a_usable_runtime_folder_the_program_starts_and_hands_over(self):
        user = SecondUser()
        self.addCleanup(user.remove)
        foreign = os.path.join(self.folders.root, "their-runtime")
        os.mkdir(foreign, 0o700)
        cases = [("unset", None), ("open to everyone", self.folders.runtime)]
        if user.why_not is None:
            os.chown(foreign, user.uid, user.gid)
            cases.append(("another user's", foreign))
        else:
            print(f"skipped the case of another user's runtime folder: {user.why_not}")
        os.chmod(self.folders.runtime, 0o777)
        for what, runtime in cases:
            with self.subTest(what):
                env = {"XDG_RUNTIME_DIR": runtime}
                first = self.start(attach=False, extra_env=env)
                self.hands_over(first, extra_env=env)
                first.stop()
                self.assertTrue(os.path.isdir(os.path.join(self.folders.cache, IDENTIFIER, "instance")))

    def test_without_a_runtime_folder_a_cache_path_too_long_for_a_socket_address_still_starts_and_hands_over(self):
        # The instance folder below this cache, with the socket's name, passes the 107 bytes that
        # a socket address holds.
        cache = os.path.join(self.folders.root, "c" * 60, "d" * 60)
        os.makedirs(cache)
        env = {"XDG_RUNTIME_DIR": None, "XDG_CACHE_HOME": cache}
        first = self.start(attach=False, extra_env=env)
        wait_until(lambda: first.process.poll() is not None or first.x_windows(), 30)
        self.assertIsNone(first.process.poll(), first.output())
        self.hands_over(first, extra_env=env)
        self.assertIsNone(first.process.poll(), "the running instance keeps running")

    def test_a_killed_instance_does_not_block_the_next_start(self):
        first = self.start()
        os.kill(first.pid(), signal.SIGKILL)
        first.process.wait()
        second = self.start()
        self.assertEqual(second.invoke("plugin:window|is_visible"), ("ok", True))


class Start(ProgramTest):
    def test_without_a_display_it_says_so_and_exits_101(self):
        env = dict(os.environ, **self.folders.env())
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 101)
        self.assertIn("Failed to run the application: cannot open a display", done.stderr)


if __name__ == "__main__":
    main()
