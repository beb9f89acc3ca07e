"""Input injected into the X server reaches the application's input path with the
browser key codes, mouse buttons and wheel offsets scripts expect; resize, minimise and
restore do too; and frames tick at the configured rate. Runs the test build of the
executable, which prints every record that reaches the runtime seams."""
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

KEY_RE = re.compile(r"^seam: dispatchKeyboardEvent key=(-?\d+) action=(\d) alt=(\d) ctrl=(\d) meta=(\d) shift=(\d)$")
MOUSE_RE = re.compile(r"^seam: dispatchMouseEvent x=(\S+) y=(\S+) button=(\d+) type=(\d)$")
TICK_RE = re.compile(r"^seam: dispatchTickEvent dt=(\S+)$")

DOWN, UP, REPEAT = 0, 1, 2
MOVE, WHEEL = 2, 3


def key_records(lines):
    """(key, action, alt, ctrl, meta, shift) of every keyboard record."""
    out = []
    for line in lines:
        m = KEY_RE.match(line)
        if m:
            out.append(tuple(int(g) for g in m.groups()))
    return out


def mouse_records(lines):
    """(x, y, button, type) of every mouse record."""
    out = []
    for line in lines:
        m = MOUSE_RE.match(line)
        if m:
            out.append((float(m.group(1)), float(m.group(2)), int(m.group(3)), int(m.group(4))))
    return out


class InputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.game_dir = tempfile.TemporaryDirectory()
        cls.proc = x11.Process([x11.probe_binary()], cwd=cls.game_dir.name)
        cls.wid = x11.find_window(cls.proc)
        cls.proc.wait_for_line(lambda l: l == "seam: addClassRegistryCleanupHook")
        x11.xdotool("windowfocus", "--sync", cls.wid)

    @classmethod
    def tearDownClass(cls):
        try:
            x11.request_close(cls.wid)
            rc = cls.proc.wait()
            if rc != 0:
                raise AssertionError("exit code %d after the close request" % rc)
            tail = [l for l in cls.proc.lines if l.startswith("seam: ") and "Tick" not in l][-2:]
            if tail != ["seam: destroyEventDispatcher", "seam: destroyScriptEngine"]:
                raise AssertionError("shutdown calls were %r" % tail)
            key = x11.script_key()
            if any(key in line for line in cls.proc.lines):
                raise AssertionError("the script key appeared in the output")
        finally:
            cls.proc.kill()
            cls.game_dir.cleanup()

    def act(self, action, until):
        """Runs action, waits for the line that ends it, and returns the lines in between."""
        start = len(self.proc.lines)
        action()
        end = self.proc.wait_for_line(until, start=start)
        return self.proc.lines[start:end + 1]

    def assert_in_order(self, expected, records):
        it = iter(records)
        for item in expected:
            self.assertTrue(any(item == r for r in it), "%r not found in order in %r" % (item, records))

    def test_launch_runs_in_order(self):
        seams = [l for l in self.proc.lines if l.startswith("seam: ")]
        self.assertEqual(seams[:16], [
            "seam: initEventDispatcher",
            "seam: createScriptEngine",
            "seam: cleanupScriptEngine",
            "seam: initEventDispatcher",
            "seam: resetGLState",
            "seam: addRegisterCallback set",
            "seam: setScriptKey length=16",
            "seam: initFileOperationDelegate",
            "seam: ignoreScriptExceptions",
            "seam: registerScriptModules",
            "seam: startScriptEngine",
            # the first register callback, run by the engine's start
            "seam: evalString window.innerWidth = 512; window.innerHeight = 768;",
            "seam: setViewport x=0 y=0 width=512 height=768",
            "seam: runScript jsb-adapter/jsb-builtin.js",
            "seam: runScript main.js",
            "seam: addClassRegistryCleanupHook",
        ])

    def test_key_codes(self):
        cases = [  # xdotool key name, browser key code
            ("a", 65), ("z", 90), ("0", 48), ("9", 57), ("space", 32),
            ("apostrophe", 222), ("comma", 188), ("minus", 189), ("period", 190), ("slash", 191),
            ("semicolon", 186), ("equal", 187), ("bracketleft", 219), ("backslash", 220),
            ("bracketright", 221), ("grave", 192), ("Escape", 27), ("Return", 13), ("Tab", 9),
            ("BackSpace", 8), ("Delete", 46), ("Right", 39), ("Left", 37), ("Down", 40), ("Up", 38),
            ("Prior", 33), ("Next", 34), ("Home", 36), ("End", 35), ("F1", 112), ("F12", 123),
            ("KP_5", 10053), ("KP_0", 10048), ("KP_Divide", 111), ("KP_Multiply", 106),
            ("KP_Subtract", 109), ("KP_Add", 107), ("KP_Enter", 20013),
            ("Shift_L", 16), ("Control_L", 17), ("Alt_L", 18), ("Super_L", 91),
            ("Shift_R", 20016), ("Control_R", 20017), ("Super_R", 93), ("Menu", 20093),
            ("Insert", -1), ("Pause", -1),
        ]
        for name, code in cases:
            with self.subTest(key=name):
                lines = self.act(lambda: x11.xdotool("key", name),
                                 lambda l: re.match(r"^seam: dispatchKeyboardEvent key=%d action=1 " % code, l))
                records = [(r[0], r[1]) for r in key_records(lines)]
                self.assert_in_order([(code, DOWN), (code, UP)], records)

    def test_modifier_flags(self):
        cases = [  # chord, key code, alt, ctrl, meta, shift on the key's press
            ("shift+a", 65, 0, 0, 0, 1), ("ctrl+a", 65, 0, 1, 0, 0),
            ("alt+a", 65, 1, 0, 0, 0), ("super+a", 65, 0, 0, 1, 0),
            ("ctrl+shift+b", 66, 0, 1, 0, 1),
        ]
        for chord, code, alt, ctrl, meta, shift in cases:
            with self.subTest(chord=chord):
                lines = self.act(lambda: x11.xdotool("key", chord),
                                 lambda l: re.match(r"^seam: dispatchKeyboardEvent key=%d action=1 " % code, l))
                presses = [r for r in key_records(lines) if r[0] == code and r[1] == DOWN]
                self.assertEqual(presses, [(code, DOWN, alt, ctrl, meta, shift)])

    def test_held_key_repeats(self):
        def hold():
            start = len(self.proc.lines)
            x11.xdotool("keydown", "c")
            # Held until the server's auto-repeat (which starts after a delay) has come.
            self.proc.wait_for_line(lambda l: l.startswith("seam: dispatchKeyboardEvent key=67 action=%d " % REPEAT),
                                    start=start)
            x11.xdotool("keyup", "c")
        lines = self.act(hold, lambda l: l.startswith("seam: dispatchKeyboardEvent key=67 action=1 "))
        actions = [r[1] for r in key_records(lines) if r[0] == 67]
        self.assertEqual(actions[0], DOWN)
        self.assertEqual(actions[-1], UP)
        self.assertGreater(len(actions), 2, "no repeat while the key was held")
        self.assertEqual(set(actions[1:-1]), {REPEAT})

    def test_mouse_buttons_wheel_and_cursor(self):
        def until_type(kind):
            return lambda l: MOUSE_RE.match(l) is not None and l.endswith("type=%d" % kind)

        lines = self.act(lambda: x11.xdotool("mousemove", "--window", self.wid, 100, 200), until_type(MOVE))
        self.assertEqual(mouse_records(lines)[-1], (100.0, 200.0, 0, MOVE))

        for xbutton, button in ((1, 0), (2, 1), (3, 2)):
            with self.subTest(xbutton=xbutton):
                lines = self.act(lambda: x11.xdotool("click", xbutton), until_type(UP))
                self.assertEqual(mouse_records(lines), [(100.0, 200.0, button, DOWN), (100.0, 200.0, button, UP)])

        for xbutton, offsets in ((4, (0.0, 1.0)), (5, (0.0, -1.0)), (6, (1.0, 0.0)), (7, (-1.0, 0.0))):
            with self.subTest(xbutton=xbutton):
                lines = self.act(lambda: x11.xdotool("click", xbutton), until_type(WHEEL))
                self.assertEqual(mouse_records(lines), [(offsets[0], offsets[1], 0, WHEEL)])

        # Extra buttons have no number and are dropped; the wheel left the cursor alone.
        lines = self.act(lambda: x11.xdotool("click", 8, "click", 1), until_type(UP))
        self.assertEqual(mouse_records(lines), [(100.0, 200.0, 0, DOWN), (100.0, 200.0, 0, UP)])

    def test_resize_reports_new_size(self):
        try:
            lines = self.act(lambda: x11.xdotool("windowsize", self.wid, 800, 600),
                             lambda l: l.startswith("seam: dispatchResizeEvent"))
            self.assertEqual(lines[-1], "seam: dispatchResizeEvent width=800 height=600")
            self.assertEqual(x11.window_info(self.wid)[1:], (800, 600))
        finally:
            self.act(lambda: x11.xdotool("windowsize", self.wid, 512, 768),
                     lambda l: l == "seam: dispatchResizeEvent width=512 height=768")

    def test_minimise_and_restore_pause_and_resume(self):
        lines = self.act(lambda: x11.set_wm_state(self.wid, x11.ICONIC_STATE),
                         lambda l: l == "seam: dispatchOnPauseEvent")
        lines += self.act(lambda: x11.set_wm_state(self.wid, x11.NORMAL_STATE),
                          lambda l: l == "seam: dispatchOnResumeEvent")
        events = [l for l in lines if l in ("seam: dispatchOnPauseEvent", "seam: dispatchOnResumeEvent")]
        self.assertEqual(events, ["seam: dispatchOnPauseEvent", "seam: dispatchOnResumeEvent"])

    def test_frames_tick_at_the_frame_rate(self):
        # The loop keeps ticking, and a frame never comes before its interval has passed.
        end = self.proc.pump()
        for _ in range(21):
            end = self.proc.wait_for_line(TICK_RE.match, start=end) + 1
        dts = [float(TICK_RE.match(l).group(1)) for l in self.proc.lines[:end] if TICK_RE.match(l)][-21:]
        self.assertGreaterEqual(min(dts), 1.0 / 60 - 1e-6)


if __name__ == "__main__":
    unittest.main()
