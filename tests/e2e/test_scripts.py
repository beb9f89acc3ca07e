"""The executable runs the game's start-up scripts beside it: "jsb-adapter/jsb-builtin.js"
then "main.js", calls the script's gameTick every frame with the milliseconds since the
engine started, logs script errors with their location and stack while the loop goes on,
and shuts the engine down when the window closes."""
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

TICKS_JS = """
var ticks = 0;
function gameTick(ms) {
    ticks++;
    console.log('tick ' + ticks + ' ' + ms);
}
"""


class ScriptTest(unittest.TestCase):
    def start(self, files):
        """The game of these files, in a folder of its own (a game still running cannot
        have its executable copied over, nor see another game's files)."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        argv = x11.install_game(folder.name, files)
        proc = x11.Process(argv, cwd=folder.name)
        self.addCleanup(proc.kill)
        return proc

    def close(self, proc):
        x11.request_close(x11.find_window(proc))
        self.assertEqual(proc.wait(), 0, proc.lines[-20:])

    def test_startup_scripts_run_in_order_and_game_tick_runs_every_frame(self):
        started = time.monotonic()
        proc = self.start({
            "jsb-adapter/jsb-builtin.js": "var jsb = {}; console.log('builtin ' + window.innerWidth);",
            "main.js": "console.log('main sees ' + typeof jsb);\n" + TICKS_JS,
        })
        tick40 = proc.lines[proc.wait_for_line(lambda l: " JS: tick 40 " in l)]
        seen_ms = (time.monotonic() - started) * 1000
        self.close(proc)
        out = x11.js_output(proc.lines)
        self.assertEqual(out[:2], ["builtin 512", "main sees object"])
        ms = [float(t.split()[2]) for t in out if t.startswith("tick ")]
        self.assertGreaterEqual(len(ms), 40)
        # Milliseconds from the engine's start (which came after the process was started
        # here), in whole microseconds, growing every frame; frames never come before
        # their interval (16.7 ms at 60 frames per second), so on average they are at
        # least that far apart. A busy machine may delay a single tick's reading, so no
        # single step is held to it.
        self.assertGreaterEqual(ms[0], 0.0)
        self.assertLessEqual(float(tick40.split()[-1]), seen_ms)
        for t in ms:
            self.assertAlmostEqual(t * 1000, round(t * 1000), places=6)
        steps = [b - a for a, b in zip(ms, ms[1:])]
        self.assertGreater(min(steps), 0.0, steps)
        self.assertGreaterEqual((ms[-1] - ms[0]) / (len(ms) - 1), 15.5, steps)
        # Closing cleans the engine up once, after the last frame.
        self.assertEqual(sum("ScriptEngine::cleanup begin" in l for l in proc.lines), 1)
        self.assertTrue(proc.lines.index(next(l for l in proc.lines if "cleanup end" in l)) >
                        max(i for i, l in enumerate(proc.lines) if "JS: tick" in l))

    def test_script_error_is_logged_with_location_and_stack_and_the_loop_goes_on(self):
        proc = self.start({"main.js": (
            "var n = 0;\n"
            "function explode(n) {\n"
            "    throw new Error('boom ' + n);\n"
            "}\n"
            "function gameTick() {\n"
            "    n++;\n"
            "    if (n === 3) explode(n);\n"
            "    if (n === 6) console.log('after the error ' + n);\n"
            "}\n")})
        proc.wait_for_line(lambda l: l.endswith("JS: after the error 6"))
        self.close(proc)
        i = proc.lines.index("E/jswrapper (274): ERROR: Uncaught Error: boom 3, location: main.js:0:0")
        self.assertEqual(proc.lines[i + 1:i + 4], ["STACK:", "[0]explode@main.js:3", "[1]gameTick@main.js:7"])

    def test_errors_while_loading_leave_the_window_running(self):
        cases = {
            # the built-in adapter is missing: main.js still runs
            "missing builtin": ({"main.js": "console.log('main ran');" + TICKS_JS},
                                ["E/jswrapper (213): ScriptEngine::onGetStringFromFile jsb-adapter/jsb-builtin.js "
                                 "not found, possible missing file.",
                                 "E/jswrapper (756): ScriptEngine::runScript script jsb-adapter/jsb-builtin.js, "
                                 "buffer is empty!",
                                 "D/jswrapper (132): JS: main ran"]),
            # a syntax error in the adapter: main.js still runs
            "syntax error": ({"jsb-adapter/jsb-builtin.js": "var = ;", "main.js": "console.log('main ran');" + TICKS_JS},
                             ["E/jswrapper (274): ERROR: Uncaught SyntaxError: Unexpected token '=', "
                              "location: jsb-adapter/jsb-builtin.js:0:0",
                              "E/jswrapper (719): ScriptEngine::evalString script jsb-adapter/jsb-builtin.js, failed!",
                              "D/jswrapper (132): JS: main ran"]),
            # a top-level throw in main.js: its gameTick, defined before, still ticks
            "top-level throw": ({"main.js": TICKS_JS + "\nthrow new TypeError('at load');\n"},
                                ["E/jswrapper (712): ScriptEngine::evalString catch exception:",
                                 "E/jswrapper (274): ERROR: Uncaught TypeError: at load, location: main.js:0:0"]),
        }
        for name, (files, expected) in cases.items():
            with self.subTest(name):
                proc = self.start(files)
                try:
                    proc.wait_for_line(lambda l: " JS: tick 3 " in l)
                    self.close(proc)
                finally:
                    proc.kill()  # a failed case leaves no game running beside the next
                it = iter(proc.lines)
                for line in expected:
                    self.assertTrue(any(line == l for l in it), "%r not in order in %r" % (line, proc.lines[:30]))

    def test_no_scripts_at_all(self):
        proc = self.start({})
        wid = x11.find_window(proc)
        proc.wait_for_line(lambda l: "main.js, buffer is empty!" in l)
        time.sleep(0.3)
        self.assertIsNone(proc.proc.poll())
        x11.request_close(wid)
        self.assertEqual(proc.wait(), 0)
        self.assertFalse([l for l in proc.lines if re.search(r"JS:|FATAL|OOM", l)], proc.lines)


if __name__ == "__main__":
    unittest.main()
