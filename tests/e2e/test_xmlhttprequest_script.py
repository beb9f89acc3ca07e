"""The script face of XMLHttpRequest beyond the browser comparison: request bodies from
typed-array views and array buffers as the server saw them, the "document" response type,
the binding's error lines for bad arguments (logged, never thrown), a throwing handler
that does not stop the next one, text responses that reach script whole (NUL bytes
included) or, past the longest script string, as an error the script sees while the game
goes on, coded bodies cut short and lengths that are no plain number as errors, and a
request still under way when the script engine restarts (__restartVM): its late answer
must never reach the old engine, the relaunched game goes on making requests, and the
program ends cleanly; and relaunches with an endless body under way each: every old
game's transfer ends at its relaunch (the server sees it go), and the program's threads
and descriptors stay flat. Peers from tests/peers."""
import json
import os
import re
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import orvel_x11 as x11  # noqa: E402
import peers  # noqa: E402

RUN_TIMEOUT = 120
# A body inflated past half a GiB, read as text twice; sanitizer builds scale it.
LARGE_RUN_TIMEOUT = 600

# Steps run one after the other; each calls next() when its request ended.
STEPS_JS = r"""
var steps = [], stepIndex = -1, waiting = false;
function next() { waiting = false; }
function say(text) { console.log('XHR ' + text); }
function gameTick() {
    if (waiting) return;
    if (++stepIndex >= steps.length) { say('done'); close(); return; }
    waiting = true;
    steps[stepIndex]();
}
"""

SCRIPT_JS = STEPS_JS + r"""
var ECHO = %(echo)s;
function echo(body, label) {
    var x = new XMLHttpRequest();
    x.open('POST', ECHO);
    x.responseType = 'json';
    x.onload = function () { say(label + ' ' + x.response.body_length + ' ' + JSON.stringify(x.response.body)); };
    x.onloadend = next;
    x.send(body);
}
steps.push(function () {
    var buffer = new ArrayBuffer(16), view = new Uint8Array(buffer, 5, 3);
    view.set([65, 66, 67]);
    echo(view, 'view');
});
steps.push(function () { echo(new Uint16Array([0x4241, 0x4443]).buffer, 'buffer'); });
steps.push(function () {
    var x = new XMLHttpRequest();
    x.responseType = 'document';
    say('document type reads ' + typeof x.responseType);
    x.open('GET', ECHO);
    x.onload = function () {
        say('document text ' + JSON.stringify(x.responseText) + ' response ' + x.response);
    };
    x.onloadend = next;
    x.send();
});
steps.push(function () {
    var x = new XMLHttpRequest();
    say('open with one argument ' + x.open('GET'));
    x.open('GET', ECHO);
    x.send(true);
    x.send(5);
    x.send({});
    x.timeout = 'abc';
    x.timeout = 10;  // logged as small, still applied
    x.timeout = 500;
    say('timeout reads ' + x.timeout);
    x.responseType = 'json';
    x.responseType = 'blob';
    say('responseType reads ' + x.responseType);
    x.responseType = '';  // the default, text
    say('responseType set to empty reads ' + x.responseType);
    say('getResponseHeader without a name ' + JSON.stringify(x.getResponseHeader()));
    say('withCredentials ' + x.withCredentials);
    // A throwing handler is reported; the next one still runs.
    x.onload = function () { throw new Error('thrown by onload'); };
    x.onloadend = function () { say('loadend after a throwing onload, status ' + x.status); next(); };
    x.send();
});
"""

# 536,870,889 characters, one more than the longest script string, in about 1 MB of gzip.
LONGEST_SCRIPT_STRING = 536870888
TEXT_JS = STEPS_JS + r"""
var PEER = %(peer)s;
function get(path, type, onload) {
    var x = new XMLHttpRequest();
    x.responseType = type;
    x.timeout = %(request_ms)d;  // half a GiB inflated on a busy machine takes its time
    x.open('GET', PEER + path);
    x.onload = function () { onload(x); };
    x.onerror = function () { say(path + ' error, status ' + x.status); };
    x.onloadend = next;
    x.send();
}
function attempt(label, read) {
    try { say(label + ' ' + read()); } catch (e) { say(label + ' ' + e.name + ': ' + e.message); }
}
steps.push(function () {
    get('/bytes?n=22', 'text', function (x) {
        var t = x.responseText;
        say('nul ' + [t.length, t.charCodeAt(0), t.charCodeAt(1), t.charCodeAt(21), x.response.length].join());
    });
});
steps.push(function () {
    get('/coded?coding=gzip&n=%(too_long)d', 'text', function (x) {
        say('too long, status ' + x.status);
        attempt('too long responseText', function () { return x.responseText.length; });
        x.responseType = 'json';  // the same text, read as JSON
        attempt('too long json', function () { return x.response; });
    });
});
steps.push(function () { get('/coded?coding=gzip&n=100000&cut=100', 'text', function () { say('cut loaded'); }); });
steps.push(function () { get('/content-length?value=1e3&n=1000', 'text', function () { say('1e3 loaded'); }); });
"""

RESTART_JS = r"""
var SLOW = %(slow)s, ECHO = %(echo)s;
var ls = sys.localStorage;
var run = Number(ls.getItem('xhr-run') || '0') + 1;
ls.setItem('xhr-run', String(run));
console.log('XHR run ' + run);
var ticks = 0;
if (run === 1) {
    var x = new XMLHttpRequest();
    ['onloadstart', 'onload', 'onloadend', 'onreadystatechange', 'onerror', 'onabort'].forEach(function (h) {
        x[h] = function () { console.log('XHR old engine ' + h); };
    });
    x.open('GET', SLOW);
    x.send();
}
function gameTick() {
    ticks++;
    if (run === 1 && ticks === 3) __restartVM();
    if (run === 2 && ticks === 90) {
        // The slow answer of the first run has come and gone by now (1 s at 60 frames).
        var y = new XMLHttpRequest();
        y.open('GET', ECHO);
        y.onload = function () { console.log('XHR new engine load ' + y.status); close(); };
        y.send();
    }
}
"""


# Each launch fetches an endless body (no time-out of its own) and relaunches once the
# test has seen the server write it alone, by the test's go-file for the launch.
RELAUNCHES_JS = r"""
var ENDLESS = %(endless)s, RELAUNCHES = %(relaunches)d, GO = %(go)s;
var files = jsb.FileUtils.getInstance(), ls = sys.localStorage;
var run = Number(ls.getItem('endless-run') || '0') + 1;
ls.setItem('endless-run', String(run));
var x = new XMLHttpRequest();
x.timeout = 0;
x.open('GET', ENDLESS + '&run=' + run);
x.send();
console.log('XHR endless run ' + run);
function gameTick() {
    if (!files.isFileExist(GO + run)) return;
    if (run <= RELAUNCHES) __restartVM(); else close();
}
"""
RELAUNCHES = 10
# What a thread or a descriptor still ending may add to a count; a relaunch that leaves
# its transfer running adds one thread and a few descriptors every time.
COUNT_SLACK = 2


def run_game(program, main_js, env_folder, timeout=RUN_TIMEOUT):
    with tempfile.TemporaryDirectory() as folder:
        argv = x11.install_game(folder, {"main.js": main_js}, program=program)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(env_folder, "data"))
        proc = x11.Process(argv, env=env, cwd=folder)
        try:
            rc = proc.wait(timeout=timeout)
        finally:
            proc.kill()
    return rc, proc.lines


class XMLHttpRequestScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = peers.Bench(nginx=False)

    @classmethod
    def tearDownClass(cls):
        cls.bench.stop()

    def test_bodies_document_type_and_error_lines(self):
        with tempfile.TemporaryDirectory() as data:
            rc, lines = run_game(x11.binary(), SCRIPT_JS % {"echo": json.dumps(self.bench.url("python", "/echo"))},
                                 data)
        said = [t[len("XHR "):] for t in x11.js_output(lines) if t.startswith("XHR ")]
        self.assertEqual(rc, 0, lines[-30:])
        self.assertEqual(said, [
            'view 3 "ABC"',  # only the view's bytes, not the buffer around them
            'buffer 4 "ABCD"',
            "document type reads undefined",
            'document text "" response undefined',
            "open with one argument undefined",
            "timeout reads 2500",  # the transfer gets 2 s more
            "responseType reads json",
            "responseType set to empty reads text",
            'getResponseHeader without a name undefined',
            "withCredentials undefined",
            "loadend after a throwing onload, status 200",
            "done",
        ])
        text = "\n".join(lines)
        path = "scripting/js-bindings/manual/jsb_xmlhttprequest"
        for expected in [
                "E/jswrapper (750): [ERROR] (%s, 750): wrong number of arguments: 1, was expecting >=2" % path,
                "E/jswrapper (834): [ERROR] (%s, 834): args[0] type: boolean isn't supported!" % path,
                "E/jswrapper (834): [ERROR] (%s, 834): args[0] type: number isn't supported!" % path,
                "E/jswrapper (822): [ERROR] (%s, 822): args[0] isn't a typed array or an array buffer" % path,
                "E/jswrapper (1031): args[0] isn't a number",
                "E/jswrapper (1034): The timeout value (10 ms) is too small, please note that timeout unit is "
                "milliseconds!",
                "E/jswrapper (1096): The response type isn't supported!",
                "E/jswrapper (890): [ERROR] (%s, 890): wrong number of arguments: 0, was expecting > 0" % path,
                "E/jswrapper (1006): Invalid response type",
                "E/jswrapper (1012): [ERROR] Failed to invoke XMLHttpRequest_getResponse, location: %s:1012" % path,
                "E/jswrapper (841): [ERROR] Failed to invoke XMLHttpRequest_send, location: %s:841" % path,
                "D/jswrapper (1108): XMLHttpRequest.withCredentials isn't implemented on JSB!",
                "thrown by onload"]:
            self.assertIn(expected, text)

    def test_text_reaches_script_whole_or_as_an_error_it_sees(self):
        with tempfile.TemporaryDirectory() as data:
            rc, lines = run_game(x11.binary(), TEXT_JS % {"peer": json.dumps(self.bench.url("python", "")),
                                                          "too_long": LONGEST_SCRIPT_STRING + 1,
                                                          "request_ms": x11.scaled(LARGE_RUN_TIMEOUT) * 1000}, data,
                                 timeout=LARGE_RUN_TIMEOUT)
        self.assertEqual(rc, 0, lines[-30:])
        said = [t[len("XHR "):] for t in x11.js_output(lines) if t.startswith("XHR ")]
        self.assertEqual(said, [
            "nul 22,0,7,65533,22",  # bytes i * 7 mod 251: the first NUL, the last not UTF-8
            "too long, status 200",
            "too long responseText RangeError: Invalid string length",
            "too long json null",
            "/coded?coding=gzip&n=100000&cut=100 error, status 0",
            "/content-length?value=1e3&n=1000 error, status 0",
            "done",
        ])
        text = "\n".join(lines)
        refused = ("E/jswrapper: A text of %d bytes is longer than the longest script string (%d characters): refused"
                   % (LONGEST_SCRIPT_STRING + 1, LONGEST_SCRIPT_STRING))
        self.assertEqual(text.count(refused), 2, lines[-30:])
        for reason in ["Response body is cut short: its gzip stream does not end",
                       "Response Content-Length is not one plain decimal number: refused"]:
            self.assertIn("D/jswrapper (444): Response failed, error buffer: " + reason, text)

    def test_a_request_under_way_at_restart_never_reaches_the_old_engine(self):
        with tempfile.TemporaryDirectory() as data:
            rc, lines = run_game(x11.probe_binary(), RESTART_JS % {
                "slow": json.dumps(self.bench.url("python", "/slow?ms=1000")),
                "echo": json.dumps(self.bench.url("python", "/echo"))}, data)
        self.assertEqual(rc, 0, lines[-30:])
        said = [t for t in x11.js_output(lines) if t.startswith("XHR ")]
        self.assertEqual(said, [
            "XHR run 1",
            "XHR old engine onreadystatechange",
            "XHR old engine onloadstart",
            "XHR run 2",
            "XHR new engine load 200",
        ])
        late = [line for line in lines if re.match(
            r"D/jswrapper \(699\): XMLHttpRequest \(0x[0-9a-f]+\) onloadend after restart ScriptEngine\.$", line)]
        self.assertEqual(len(late), 1, "\n".join(lines[-40:]))

    def test_a_relaunch_ends_the_transfers_of_the_old_game(self):
        endless = "/endless?ms=20"

        def writing():
            with urllib.request.urlopen(self.bench.url("python", "/__endless?paths=1"), timeout=x11.scaled(10)) as r:
                return json.loads(r.read())

        samples = []  # (threads, descriptors) of each launch, once its predecessors' transfers ended
        with tempfile.TemporaryDirectory() as folder:
            go = os.path.join(folder, "go-")
            argv = x11.install_game(folder, {"main.js": RELAUNCHES_JS % {
                "endless": json.dumps(self.bench.url("python", endless)), "relaunches": RELAUNCHES,
                "go": json.dumps(go)}})
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"))
            proc = x11.Process(argv, env=env, cwd=folder)
            try:
                pid = proc.proc.pid
                for run in range(1, RELAUNCHES + 2):
                    proc.wait_for_line(lambda line, run=run: line.endswith("JS: XHR endless run %d" % run))
                    # The server writes this launch's body alone: every earlier one ended.
                    alone = [endless + "&run=%d" % run]
                    deadline = time.monotonic() + x11.scaled(20)
                    while writing() != alone and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(writing(), alone, "launch %d" % run)
                    samples.append((len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid))))
                    open(go + str(run), "w").close()
                rc = proc.wait()
            finally:
                proc.kill()
        self.assertEqual(rc, 0, proc.lines[-30:])
        # The last launch's transfer ended with the program (the server sees it at its next
        # write).
        deadline = time.monotonic() + x11.scaled(20)
        while writing() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(writing(), [])
        # Counted from the second launch on (the first makes what every launch shares).
        threads, descriptors = samples[1]
        self.assertLessEqual(samples[-1][0], threads + COUNT_SLACK, samples)
        self.assertLessEqual(samples[-1][1], descriptors + COUNT_SLACK, samples)


if __name__ == "__main__":
    unittest.main()
