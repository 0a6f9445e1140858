"""A Wayland session for the end-to-end tests: weston's X11 backend, a real compositor with a seat
and a clipboard, drawn as a window inside the test desktop's X server. It starts no XWayland, so a
program given only its WAYLAND_DISPLAY (and no DISPLAY) sees a pure Wayland session."""

import os
import subprocess
import time

SOCKET = "quill-wayland"


class Weston:
    def __init__(self, runtime_dir):
        self.runtime_dir = runtime_dir
        self.log_path = os.path.join(runtime_dir, "weston.log")
        self._log = open(self.log_path, "wb")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", f"--socket={SOCKET}", "--idle-time=0", "--no-config",
             "--shell=kiosk-shell.so"], env=env, stdout=self._log, stderr=subprocess.STDOUT)
        socket = os.path.join(runtime_dir, SOCKET)
        deadline = time.monotonic() + 20
        while not os.path.exists(socket):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError(f"weston did not start:\n{self.log()}")
            time.sleep(0.05)

    def env(self, x_display=False):
        """What a program of this session gets: WAYLAND_DISPLAY, and DISPLAY only when asked for."""
        return {"WAYLAND_DISPLAY": SOCKET, "XDG_RUNTIME_DIR": self.runtime_dir,
                "DISPLAY": os.environ.get("DISPLAY") if x_display else None}

    def clipboard(self):
        pasted = subprocess.run(["wl-paste", "--no-newline"], capture_output=True, text=True, timeout=10,
                                env=dict(os.environ, WAYLAND_DISPLAY=SOCKET, XDG_RUNTIME_DIR=self.runtime_dir))
        return pasted.stdout

    def log(self):
        self._log.flush()
        with open(self.log_path, "rb") as text:
            return text.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
