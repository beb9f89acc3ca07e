"""Helpers for end-to-end tests: run the executable, find its window on the test's X
server, and act on it the way a user or a window manager would."""
import os
import queue
import re
import subprocess
import threading
import time

from Xlib import X, display, protocol

WINDOW_TITLE = "Orvel Game"


def binary():
    return os.environ["ORVEL_BIN"]


def probe_binary():
    return os.path.join(os.environ["ORVEL_BUILD_DIR"], "bin", "orvel_probe")


class Process:
    """The executable with its output read line by line in the background."""

    def __init__(self, argv, env=None, cwd=None):
        self.lines = []
        self._queue = queue.Queue()
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=env, cwd=cwd, text=True, bufsize=1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def _drain(self, timeout):
        try:
            line = self._queue.get(timeout=timeout)
        except queue.Empty:
            return False
        if line is not None:
            self.lines.append(line)
        return line is not None

    def pump(self):
        """Takes in every line printed so far; returns the number of lines."""
        while self._drain(0):
            pass
        return len(self.lines)

    def wait_for_line(self, predicate, timeout=10.0, start=0):
        """Index of the first line from `start` on that satisfies predicate."""
        deadline = time.monotonic() + timeout
        index = start
        while True:
            while index < len(self.lines):
                if predicate(self.lines[index]):
                    return index
                index += 1
            remaining = deadline - time.monotonic()
            if remaining <= 0 or (not self._drain(remaining) and self.proc.poll() is not None
                                  and self._queue.empty()):
                raise AssertionError("no matching line within %.1fs; output:\n%s"
                                     % (timeout, "\n".join(self.lines[-40:])))

    def wait(self, timeout=10.0):
        rc = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=timeout)
        while self._drain(0.01):
            pass
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stdout.close()


def find_window(process, timeout=10.0, title=WINDOW_TITLE):
    """Window id of the process's window with that title (polled until it appears)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["xdotool", "search", "--all", "--pid", str(process.proc.pid),
                              "--name", "^%s$" % re.escape(title)], capture_output=True, text=True)
        ids = [int(w) for w in out.stdout.split()]
        if ids:
            return ids[0]
        time.sleep(0.05)
    raise AssertionError("no window titled %r appeared" % title)


def window_info(wid):
    """Title and client size as xwininfo reports them."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True, check=True).stdout
    title = re.search(r'Window id: \S+ "(.*)"', out).group(1)
    width = int(re.search(r"^\s*Width: (\d+)", out, re.M).group(1))
    height = int(re.search(r"^\s*Height: (\d+)", out, re.M).group(1))
    return title, width, height


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


def request_close(wid):
    """WM_DELETE_WINDOW, as a window manager sends it when the user closes the window."""
    d = display.Display()
    try:
        window = d.create_resource_object("window", wid)
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        wm_delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        d.sync()  # a flush alone may lose the request when the connection closes
    finally:
        d.close()


ICONIC_STATE = 3
NORMAL_STATE = 1


def set_wm_state(wid, state):
    """Sets WM_STATE the way a window manager does when it iconifies or restores a window."""
    d = display.Display()
    try:
        window = d.create_resource_object("window", wid)
        wm_state = d.intern_atom("WM_STATE")
        window.change_property(wm_state, wm_state, 32, [state, X.NONE])
        d.sync()
    finally:
        d.close()
