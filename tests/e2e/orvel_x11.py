"""Helpers for end-to-end tests: run the executable, find its window on the test's X
server, and act on it the way a user or a window manager would."""
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time

from Xlib import X, display, protocol

import programs
from timescale import scaled  # noqa: F401 (for the tests: x11.scaled)

WINDOW_TITLE = "Orvel Game"

# Base time-outs of the helpers below, generous: a game on a loaded machine may take many
# seconds to show its window, print its first lines or end once asked. The helpers scale
# every time-out they are given (timescale.py); waits that are over at once cost nothing.
PATIENCE = 60.0


def binary():
    return os.environ["ORVEL_BIN"]


def probe_binary():
    return os.path.join(os.environ["ORVEL_BUILD_DIR"], "bin", "orvel_probe")


def script_key():
    """The build's key of enciphered scripts (the CMake cache variable ORVEL_SCRIPT_KEY)."""
    return os.environ["ORVEL_SCRIPT_KEY"]


def install_game(folder, files, program=None):
    """Copies the executable (or the probe) into folder with the game's files beside it,
    where the runtime looks for its scripts; files maps relative names to text or bytes.
    Returns the argv that runs the copy."""
    target = os.path.join(folder, os.path.basename(program or binary()))
    # Renamed into place: a copy written over the file of a run that just ended can meet
    # "Text file busy" while the kernel still lets go of that run's image.
    shutil.copy2(program or binary(), target + ".new")
    os.replace(target + ".new", target)
    for name, content in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)
    return [target]


def start_game(test, main_js, program=None, files=None):
    """Runs a game of one main.js (no adapter), and files beside it as install_game takes
    them, from a temporary folder with its own data folder; the folder and the process go
    when the test ends. Returns the process."""
    folder = tempfile.TemporaryDirectory()
    test.addCleanup(folder.cleanup)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder.name, "data"))
    game = dict(files or {}, **{"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": main_js})
    argv = install_game(folder.name, game, program)
    proc = Process(argv, env=env, cwd=folder.name)
    test.addCleanup(proc.kill)
    return proc


def output_path(name):
    """A path in the build's test-output folder, where pictures of a failure are left."""
    folder = os.path.join(os.environ.get("ORVEL_BUILD_DIR", tempfile.gettempdir()), "test-output")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def write_png(path, bottom_up):
    """Saves a numpy picture (rows bottom-up, RGB or RGBA bytes) as PNG, top row first."""
    import numpy as np
    from PIL import Image  # Debian's python3-pil
    Image.fromarray(np.ascontiguousarray(bottom_up[::-1])).save(path)


JS_LINE = re.compile(r"^D/jswrapper \(1(?:32|51)\): JS: (.*)$")


def js_output(lines):
    """What the scripts printed with console.log, in order."""
    return [m.group(1) for m in (JS_LINE.match(line) for line in lines) if m]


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

    def wait_for_line(self, predicate, timeout=PATIENCE, start=0):
        """Index of the first line from `start` on that satisfies predicate, within the
        time-out (scaled)."""
        timeout = scaled(timeout)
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

    def wait(self, timeout=PATIENCE):
        """The exit code, within the time-out (scaled)."""
        timeout = scaled(timeout)
        rc = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=timeout)
        while self._drain(0.01):
            pass
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=scaled(5))
        self.proc.stdout.close()


def find_window(process, timeout=PATIENCE, title=WINDOW_TITLE):
    """Window id of the process's window with that title (polled until it appears, within
    the time-out, scaled)."""
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        out = subprocess.run([programs.find("xdotool"), "search", "--all", "--pid", str(process.proc.pid),
                              "--name", "^%s$" % re.escape(title)], capture_output=True, text=True)
        ids = [int(w) for w in out.stdout.split()]
        if ids:
            return ids[0]
        time.sleep(0.05)
    raise AssertionError("no window titled %r appeared" % title)


def window_info(wid):
    """Title and client size as xwininfo reports them."""
    out = subprocess.run([programs.find("xwininfo"), "-id", str(wid)], capture_output=True, text=True, check=True).stdout
    title = re.search(r'Window id: \S+ "(.*)"', out).group(1)
    width = int(re.search(r"^\s*Width: (\d+)", out, re.M).group(1))
    height = int(re.search(r"^\s*Height: (\d+)", out, re.M).group(1))
    return title, width, height


def xdotool(*args):
    subprocess.run([programs.find("xdotool"), *[str(a) for a in args]], check=True)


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
