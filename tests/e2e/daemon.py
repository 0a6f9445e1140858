"""A helper process a test starts for its own desktop (a compositor, a portal), with its output in
a log file of its own, stopped by its PID at the end."""

import socket
import subprocess


class Daemon:
    def __init__(self, command, env, log_path):
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.process = subprocess.Popen(command, env=env, stdout=self._log, stderr=subprocess.STDOUT)

    def log(self):
        if not self._log.closed:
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
        if not self._log.closed:
            self._log.close()


def listening(path):
    """Whether a server listens on the Unix socket at path: its file comes a moment before that
    (bound, not yet listening), and a client that connects then is refused."""
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(path)
        return True
    except OSError:
        return False
    finally:
        probe.close()
