"""A restart of the script engine repeats the whole first launch on the next turn of the
loop: full engine clean-up, start, both start-up scripts again, and the tick counted from
the new start; handlers of the new scripts get the next input. Runs the probe build, which
prints the seam calls of every launch; the scripts restart with the global __restartVM."""
import http.server
import os
import re
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

BUILTIN_JS = "console.log('builtin runs');"
MAIN_JS = """
console.log('main runs');
var restartInTick = false, ticks = 0;
var jsb = {onKeyDown: function (e) {
    console.log('key ' + e.keyCode + ' after ' + ticks + ' ticks');
    if (e.keyCode === 82) __restartVM();    // r: while input is polled
    if (e.keyCode === 84) restartInTick = true;  // t: from the next gameTick
}};
function gameTick(ms) {
    ticks++;
    if (ticks === 1) console.log('first tick ' + ms);
    if (ticks === 30) console.log('tick 30');
    if (restartInTick) {
        restartInTick = false;
        console.log('restart from tick');
        __restartVM();
    }
}
"""

LAUNCH_START = "seam: cleanupScriptEngine"
LAUNCH_END = "seam: addClassRegistryCleanupHook"


def launches(lines):
    """The seam calls and script output of each launch, in order."""
    out = []
    current = None
    for line in lines:
        if line == LAUNCH_START:
            current = []
        if current is not None:
            if line.startswith("seam: ") or "JS:" in line:
                current.append(line)
            if line == LAUNCH_END:
                out.append(current)
                current = None
    return out


class RestartTest(unittest.TestCase):
    def test_restart_from_tick_and_from_input(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        argv = x11.install_game(folder.name, {"jsb-adapter/jsb-builtin.js": BUILTIN_JS, "main.js": MAIN_JS},
                                x11.probe_binary())
        proc = x11.Process(argv, cwd=folder.name)
        self.addCleanup(proc.kill)
        wid = x11.find_window(proc)
        proc.wait_for_line(lambda l: l.endswith("JS: tick 30"))
        x11.xdotool("windowfocus", "--sync", wid)

        # From gameTick: the frame ends, and the next turn relaunches.
        start = len(proc.lines)
        x11.xdotool("key", "t")
        tick_restart = proc.wait_for_line(lambda l: l.endswith("JS: restart from tick"), start=start)
        proc.wait_for_line(lambda l: l.endswith("JS: tick 30"), start=tick_restart)
        # The frame that asked finishes (its pump), then the launch; no frame between.
        after = [l for l in proc.lines[tick_restart + 1:] if l.startswith("seam: ")]
        self.assertEqual(after[:2], ["seam: pumpMessageLoop", LAUNCH_START])

        # From a key handler while input is polled: no frame before the relaunch.
        start = len(proc.lines)
        x11.xdotool("key", "r")
        key_line = proc.wait_for_line(lambda l: re.search(r"JS: key 82 after \d+ ticks$", l), start=start)
        proc.wait_for_line(lambda l: l.endswith("JS: tick 30"), start=key_line)
        between = []
        for line in proc.lines[key_line + 1:]:
            if line == LAUNCH_START:
                break
            between.append(line)
        self.assertFalse([l for l in between if "dispatchTickEvent" in l], between)

        # The new scripts' handler gets the next key.
        start = len(proc.lines)
        x11.xdotool("key", "a")
        line = proc.lines[proc.wait_for_line(lambda l: re.search(r"JS: key 65 after \d+ ticks$", l), start=start)]
        ticks_now = int(re.search(r"after (\d+) ticks", line).group(1))

        x11.request_close(wid)
        self.assertEqual(proc.wait(), 0, proc.lines[-20:])

        runs = launches(proc.lines)
        self.assertEqual(len(runs), 3)
        # Every launch is the first one again, start-up scripts included.
        for run in runs[1:]:
            self.assertEqual(run, runs[0])
        self.assertIn("D/jswrapper (132): JS: builtin runs", runs[0])
        self.assertIn("D/jswrapper (132): JS: main runs", runs[0])
        # Each restart and the shutdown clean the engine up completely.
        self.assertEqual(sum("ScriptEngine::cleanup end" in l for l in proc.lines), 3)
        # The tick counts from the latest start.
        firsts = [float(m.group(1)) for m in (re.search(r"JS: first tick (\S+)$", l) for l in proc.lines) if m]
        self.assertEqual(len(firsts), 3)
        self.assertTrue(all(ms < 1000.0 for ms in firsts), firsts)
        # The key came after the new generation's 30th tick, to its own handler.
        self.assertGreaterEqual(ticks_now, 30)


# Each launch counts itself in local storage (kept across restarts): the first asks for a
# restart at main.js's top level, the second from XMLHttpRequest's onloadstart, which fires
# inside send() while main.js is still being evaluated; the third runs on.
COUNTING_MAIN_JS = """
var launch = Number(sys.localStorage.getItem('launches') || '0') + 1;
sys.localStorage.setItem('launches', String(launch));
console.log('launch ' + launch);
if (launch === 1) {
    __restartVM();
    console.log('asked at the top level');
} else if (launch === 2) {
    var xhr = new XMLHttpRequest();
    xhr.onloadstart = function () {
        console.log('asked from onloadstart');
        __restartVM();
    };
    xhr.open('GET', 'http://127.0.0.1:' + PORT + '/');
    xhr.send();
}
var ticks = 0;
function gameTick() {
    if (++ticks === 30) console.log('tick 30 of launch ' + launch);
}
"""


class QuietHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


class RestartDuringMainTest(unittest.TestCase):
    def test_restart_asked_while_main_js_runs_relaunches_after_it(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), QuietHandler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        main_js = COUNTING_MAIN_JS.replace("PORT", str(server.server_address[1]))
        proc = x11.start_game(self, main_js)
        wid = x11.find_window(proc)
        proc.wait_for_line(lambda l: l.endswith("JS: tick 30 of launch 3"))
        x11.request_close(wid)
        self.assertEqual(proc.wait(), 0, proc.lines[-20:])

        said = [l.split("JS: ", 1)[1] for l in proc.lines if "JS: " in l]
        self.assertEqual(said, ["launch 1", "asked at the top level", "launch 2", "asked from onloadstart",
                                "launch 3", "tick 30 of launch 3"])


if __name__ == "__main__":
    unittest.main()
