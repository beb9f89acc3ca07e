"""Real input injected into the X server reaches the game's handlers on its `jsb` object
with the fields scripts read (keys, modifiers, repeat, mouse buttons and positions, wheel
offsets), resize reaches onResize, and minimise and restore reach onPause and onResume
after the native "event_on_pause" and "event_on_resume". The game script prints every
event it gets with console.log."""
import json
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

MAIN_JS = """
var jsb = {};
['onKeyDown', 'onKeyUp', 'onMouseDown', 'onMouseUp', 'onMouseMove', 'onMouseWheel', 'onResize']
    .forEach(function (name) {
        jsb[name] = function (e) { console.log(name + ' ' + JSON.stringify(e)); };
    });
jsb.onPause = function () { console.log('onPause ' + arguments.length); };
jsb.onResume = function () { console.log('onResume ' + arguments.length); };
console.log('ready');
"""

EVENT_RE = re.compile(r"^(on\w+) (\{.*\})$")


def events(lines):
    """(handler, event object) of every handler call the script printed."""
    out = []
    for text in x11.js_output(lines):
        m = EVENT_RE.match(text)
        if m:
            out.append((m.group(1), json.loads(m.group(2))))
    return out


def key_event(code, alt=False, ctrl=False, meta=False, shift=False, repeat=False):
    return {"altKey": alt, "ctrlKey": ctrl, "metaKey": meta, "shiftKey": shift, "repeat": repeat, "keyCode": code}


class GameWindow:
    """One running game with the script above, and a way to act on its window."""

    def __init__(self, program=None):
        self.dir = tempfile.TemporaryDirectory()
        argv = x11.install_game(self.dir.name, {"main.js": MAIN_JS}, program)
        self.proc = x11.Process(argv, cwd=self.dir.name)
        self.wid = x11.find_window(self.proc)
        self.proc.wait_for_line(lambda l: l.endswith("JS: ready"))
        x11.xdotool("windowfocus", "--sync", self.wid)

    def act(self, action, until):
        start = len(self.proc.lines)
        action()
        end = self.proc.wait_for_line(until, start=start)
        return self.proc.lines[start:end + 1]

    def close(self):
        try:
            x11.request_close(self.wid)
            rc = self.proc.wait()
            if rc != 0:
                raise AssertionError("exit code %d after the close request" % rc)
        finally:
            self.proc.kill()
            self.dir.cleanup()


def handler_line(name, **fields):
    """Matches the printed call of a handler whose event has these fields."""
    def match(line):
        for handler, event in events([line]):
            if handler == name and all(event.get(k) == v for k, v in fields.items()):
                return True
        return False
    return match


class ScriptInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.game = GameWindow()

    @classmethod
    def tearDownClass(cls):
        cls.game.close()

    def test_keys_and_modifiers(self):
        cases = [  # xdotool chord, the main key's press as the script sees it
            ("a", key_event(65)),
            ("Return", key_event(13)),
            ("KP_Enter", key_event(20013)),
            ("Insert", key_event(-1)),
            ("shift+b", key_event(66, shift=True)),
            ("ctrl+alt+c", key_event(67, alt=True, ctrl=True)),
            ("super+d", key_event(68, meta=True)),
        ]
        for chord, press in cases:
            with self.subTest(chord=chord):
                code = press["keyCode"]
                lines = self.game.act(lambda: x11.xdotool("key", chord), handler_line("onKeyUp", keyCode=code))
                got = [e for e in events(lines) if e[1].get("keyCode") == code]
                self.assertEqual(got[0], ("onKeyDown", press))
                self.assertEqual(got[-1][0], "onKeyUp")
                self.assertEqual(len(got), 2, got)
        # Modifier keys are keys too.
        lines = self.game.act(lambda: x11.xdotool("key", "Shift_L"), handler_line("onKeyUp", keyCode=16))
        got = events(lines)[-2:]
        self.assertEqual(got[0], ("onKeyDown", key_event(16)))
        self.assertEqual((got[1][0], got[1][1]["keyCode"]), ("onKeyUp", 16))

    def test_held_key_repeats(self):
        def hold():
            start = len(self.game.proc.lines)
            x11.xdotool("keydown", "e")
            # Held until the server's auto-repeat (which starts after a delay) has come.
            self.game.proc.wait_for_line(handler_line("onKeyDown", keyCode=69, repeat=True), start=start)
            x11.xdotool("keyup", "e")
        lines = self.game.act(hold, handler_line("onKeyUp", keyCode=69))
        got = [e for e in events(lines) if e[1].get("keyCode") == 69]
        self.assertEqual(got[0], ("onKeyDown", key_event(69)))
        self.assertEqual(got[-1], ("onKeyUp", key_event(69)))
        self.assertGreater(len(got), 2, "no repeat while the key was held")
        for handler, event in got[1:-1]:
            self.assertEqual((handler, event), ("onKeyDown", key_event(69, repeat=True)))

    def test_mouse_buttons_moves_and_wheel(self):
        lines = self.game.act(lambda: x11.xdotool("mousemove", "--window", self.game.wid, 120, 240),
                              handler_line("onMouseMove", x=120, y=240))
        self.assertEqual(events(lines)[-1][0], "onMouseMove")

        for xbutton, button in ((1, 0), (2, 1), (3, 2)):
            with self.subTest(xbutton=xbutton):
                lines = self.game.act(lambda: x11.xdotool("click", xbutton), handler_line("onMouseUp"))
                got = [e for e in events(lines) if e[0] in ("onMouseDown", "onMouseUp")]
                self.assertEqual([(h, e["button"], e["x"], e["y"]) for h, e in got],
                                 [("onMouseDown", button, 120, 240), ("onMouseUp", button, 120, 240)])

        for xbutton, offsets in ((4, (0, 1)), (5, (0, -1)), (6, (1, 0)), (7, (-1, 0))):
            with self.subTest(xbutton=xbutton):
                lines = self.game.act(lambda: x11.xdotool("click", xbutton), handler_line("onMouseWheel"))
                handler, event = events(lines)[-1]
                # The one mouse object keeps the click's button and position.
                self.assertEqual(event, {"button": 2, "x": 120, "y": 240,
                                         "wheelDeltaX": offsets[0], "wheelDeltaY": offsets[1]})

        lines = self.game.act(lambda: x11.xdotool("mousemove", "--window", self.game.wid, 7, 9),
                              handler_line("onMouseMove", x=7, y=9))
        self.assertEqual(events(lines)[-1][1]["button"], 2, "a move keeps the last button")

    def test_resize(self):
        try:
            lines = self.game.act(lambda: x11.xdotool("windowsize", self.game.wid, 640, 480),
                                  handler_line("onResize", width=640, height=480))
            self.assertEqual(events(lines)[-1], ("onResize", {"width": 640, "height": 480}))
        finally:
            self.game.act(lambda: x11.xdotool("windowsize", self.game.wid, 512, 768),
                          handler_line("onResize", width=512, height=768))

    def test_minimise_and_restore(self):
        lines = self.game.act(lambda: x11.set_wm_state(self.game.wid, x11.ICONIC_STATE),
                              lambda l: l.endswith("JS: onPause 0"))
        lines += self.game.act(lambda: x11.set_wm_state(self.game.wid, x11.NORMAL_STATE),
                               lambda l: l.endswith("JS: onResume 0"))
        said = [t for t in x11.js_output(lines) if t.startswith(("onPause", "onResume"))]
        self.assertEqual(said, ["onPause 0", "onResume 0"])


class NativePauseEventTest(unittest.TestCase):
    """The probe build prints the native custom events it listens to."""

    def test_native_event_comes_before_the_script_handler(self):
        game = GameWindow(x11.probe_binary())
        try:
            lines = game.act(lambda: x11.set_wm_state(game.wid, x11.ICONIC_STATE),
                             lambda l: l.endswith("JS: onPause 0"))
            lines += game.act(lambda: x11.set_wm_state(game.wid, x11.NORMAL_STATE),
                              lambda l: l.endswith("JS: onResume 0"))
        finally:
            game.close()
        order = [l for l in lines if l.startswith("probe: custom event") or l.endswith(("JS: onPause 0",
                                                                                          "JS: onResume 0"))]
        self.assertEqual(order, ["probe: custom event event_on_pause", "D/jswrapper (132): JS: onPause 0",
                                 "probe: custom event event_on_resume", "D/jswrapper (132): JS: onResume 0"])


if __name__ == "__main__":
    unittest.main()
