"""One instance per user, and starting where there is no display."""

import os
import signal
import subprocess

from desktop import PROGRAM, ProgramTest, focus_elsewhere, focused_window, main, wait_until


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
