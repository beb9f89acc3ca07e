"""The script's input box in the real executable: text typed into the window with xdotool
while the box is shown reaches jsb.onTextInput as "input" events carrying the whole text,
keys do not reach the game's key handlers meanwhile, a click inside the box stays with it,
and a click outside sends "complete" and still reaches onMouseDown."""
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

# The box: 200 x 40 client pixels, lower-left corner at (10, 20) from the bottom-left of
# the 512 x 768 client area, so it covers x 10..209 and y 708..747 in window coordinates.
MAIN_JS = r"""
jsb.onTextInput = function (type, text) { console.log('text ' + type + ' [' + text + ']'); };
jsb.onKeyDown = function (e) {
    console.log('keydown ' + e.keyCode);
    if (e.keyCode === 83) show();  // s
};
jsb.onMouseDown = function (e) { console.log('mousedown ' + e.x + ' ' + e.y + ' ' + e.button); };
function show() {
    jsb.showInputBox({defaultValue: 'ab', maxLength: 8, multiple: false, inputType: 'text',
                      originX: 10, originY: 20, width: 200, height: 40});
    console.log('box shown');
}
console.log('ready');
"""

TEXT_RE = re.compile(r"^text (\w+) \[(.*)\]$")


def texts(lines):
    return [(m.group(1), m.group(2)) for m in (TEXT_RE.match(o) for o in x11.js_output(lines)) if m]


class InputBoxTest(unittest.TestCase):
    def test_typing_and_clicks(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        argv = x11.install_game(folder.name, {"main.js": MAIN_JS})
        proc = x11.Process(argv, cwd=folder.name)
        self.addCleanup(proc.kill)
        wid = x11.find_window(proc)
        proc.wait_for_line(lambda l: l.endswith("JS: ready"))
        x11.xdotool("windowfocus", "--sync", wid)

        start = len(proc.lines)
        x11.xdotool("key", "s")
        proc.wait_for_line(lambda l: l.endswith("JS: box shown"), start=start)

        # Typing: one "input" per change with the whole text; the limit is 8 units. (Text
        # beyond the keyboard's own keys is left to the unit tests: xdotool types it through
        # a keymap it changes on the fly, which the program's key lookup may miss.)
        typed_from = len(proc.lines)
        x11.xdotool("type", "--delay", "30", "cD 12345")
        x11.xdotool("key", "BackSpace")
        proc.wait_for_line(lambda l: l.endswith("JS: text input [abcD 123]"), start=typed_from)
        x11.xdotool("key", "Left", "Delete", "Home", "x")
        proc.wait_for_line(lambda l: l.endswith("JS: text input [xabcD 1]"), start=typed_from)

        # A click inside the box is the box's: its top row is 768 - 20 - 40 = 708.
        x11.xdotool("mousemove", "--window", wid, 50, 708, "click", "1")
        x11.xdotool("mousemove", "--window", wid, 209, 747, "click", "1")
        # A click just above completes the box and still reaches the game.
        x11.xdotool("mousemove", "--window", wid, 50, 707, "click", "1")
        proc.wait_for_line(lambda l: "JS: mousedown 50 707 0" in l, start=typed_from)
        x11.xdotool("key", "z")
        proc.wait_for_line(lambda l: l.endswith("JS: keydown 90"), start=typed_from)

        shown = proc.lines[typed_from:]
        # "4" and "5" did not fit; Left, Home and the clicks changed nothing.
        self.assertEqual(texts(shown), [
            ("input", "abc"), ("input", "abcD"), ("input", "abcD "), ("input", "abcD 1"),
            ("input", "abcD 12"), ("input", "abcD 123"), ("input", "abcD 12"),
            ("input", "abcD 1"), ("input", "xabcD 1"), ("complete", "xabcD 1"),
        ])
        out = x11.js_output(shown)
        complete = out.index("text complete [xabcD 1]")
        # Keys went to the box, not the game, until the click outside; the click inside
        # never reached the game.
        self.assertFalse([o for o in out[:complete] if o.startswith(("keydown", "mousedown"))], out)
        self.assertEqual(out[complete + 1], "mousedown 50 707 0")
        self.assertIn("keydown 90", out[complete + 1:])
        self.assertFalse([o for o in out[complete + 1:] if o.startswith("text ")], out)

        x11.request_close(wid)
        self.assertEqual(proc.wait(), 0)


if __name__ == "__main__":
    unittest.main()
