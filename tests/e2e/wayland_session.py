"""A Wayland session for the end-to-end tests: weston's X11 backend, a real compositor with a seat
and a clipboard, drawn as a window inside the test desktop's X server. It starts no XWayland, so a
program given only its WAYLAND_DISPLAY (and no DISPLAY) sees a pure Wayland session."""

import os
import subprocess
import time

from daemon import Daemon, listening

SOCKET = "quill-wayland"


class Weston(Daemon):
    def __init__(self, runtime_dir):
        self.runtime_dir = runtime_dir
        super().__init__(["weston", "--backend=x11-backend.so", f"--socket={SOCKET}", "--idle-time=0", "--no-config",
                          "--shell=kiosk-shell.so"],
                         dict(os.environ, XDG_RUNTIME_DIR=runtime_dir), os.path.join(runtime_dir, "weston.log"))
        socket = os.path.join(runtime_dir, SOCKET)
        deadline = time.monotonic() + 60   # Only a hang guard: an ended weston stops the wait at once.
        while not listening(socket):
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
