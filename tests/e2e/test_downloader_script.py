"""jsb.Downloader in a game run by the real executable, against the bench's nginx on
loopback: files land whole (md5 equal to the served file), progress counts up to the
size, a missing file (leaving no partial file) and an empty URL reach the error handler,
a download interrupted by killing the game resumes in the next run with a Range request
from the partial file, handlers hold the downloader object alive through garbage
collection, and wrong calls are logged, not thrown."""
import hashlib
import json
import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import orvel_x11 as x11  # noqa: E402
import peers  # noqa: E402

RUN_TIMEOUT = 90
BIG_SIZE = 3 * 1024 * 1024
SLOW_RATE = "256k"
# Served slowly, so a run can be cut in the middle of it.
SLOW_LOCATION = "location /slow/ { limit_rate %s; }" % SLOW_RATE


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def js(value):
    return json.dumps(value)


class Game:
    def __init__(self, test, root, main_js):
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "data"))
        argv = x11.install_game(root, {"main.js": main_js})
        self.proc = x11.Process(argv, env=self.env, cwd=root)
        test.addCleanup(self.proc.kill)

    def said(self):
        return [line[3:] for line in x11.js_output(self.proc.lines) if line.startswith("DL ")]

    def wait_for_said(self, predicate, timeout=RUN_TIMEOUT):
        self.proc.wait_for_line(lambda line: " JS: DL " in line and predicate(line.split(" JS: DL ", 1)[1]),
                                timeout=timeout)


class DownloaderScriptTest(unittest.TestCase):
    def setUp(self):
        www = tempfile.TemporaryDirectory()
        self.addCleanup(www.cleanup)
        self.www = www.name
        os.makedirs(os.path.join(self.www, "slow"))
        os.makedirs(os.path.join(self.www, "files"))
        rand = os.urandom
        self.sources = {
            "files/a.bin": rand(200000),
            "files/b.txt": b"hello downloader\n" * 500,
            "files/empty.bin": b"",
            "slow/big.bin": rand(BIG_SIZE),
        }
        for name, data in self.sources.items():
            with open(os.path.join(self.www, name), "wb") as f:
                f.write(data)
        self.bench = peers.Bench(www=self.www, python=False, extra_locations=SLOW_LOCATION)
        self.addCleanup(self.bench.stop)
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        self.root = root.name
        self.out = os.path.join(self.root, "out")

    def url(self, name):
        return self.bench.url("nginx", "/" + name)

    def test_files_land_whole_with_progress_and_errors(self):
        main_js = r"""
        function say(t) { console.log('DL ' + t); }
        var OUT = %(out)s, files = %(files)s, missing = %(missing)s, left = files.length + 2, progress = {};
        var d = new jsb.Downloader({countOfMaxProcessingTasks: 2, timeoutInSeconds: 10, tempFileNameSuffix: '.part'});
        d.setOnTaskProgress(function (task, got, total, expected) {
            var p = progress[task.identifier] || (progress[task.identifier] = {last: 0, expected: expected, calls: 0});
            if (total < p.last) say('progress went back for ' + task.identifier);
            p.last = total; p.calls++;
        });
        d.setOnFileTaskSuccess(function (task) {
            var p = progress[task.identifier];
            say('done ' + task.identifier + ' this=' + (this instanceof jsb.Downloader) + ' progress=' + (p ? p.last + '/' + p.expected : 'none'));
            if (--left === 0) finish();
        });
        d.setOnTaskError(function (task, code, internal, text) {
            say('error ' + task.identifier + ' ' + code + ' ' + internal + ' ' + text);
            if (--left === 0) finish();
        });
        var t = d.createDownloadFileTask(files[0][0], OUT + '/' + files[0][1]);
        say('task identifier=[' + t.identifier + '] url=' + (t.requestURL === files[0][0]) + ' path=' + (t.storagePath === OUT + '/' + files[0][1]));
        for (var i = 1; i < files.length; i++) d.createDownloadFileTask(files[i][0], OUT + '/' + files[i][1], files[i][1]);
        d.createDownloadFileTask(missing, OUT + '/missing.bin', 'missing');
        say('empty url gives ' + d.createDownloadFileTask('', OUT + '/x', 'empty'));
        d = null;  // held by its tasks
        var ticks = 0;
        function gameTick() { if (++ticks %% 5 === 0) jsb.garbageCollect(); }
        function finish() { say('all reported'); close(); }
        """ % {"out": js(self.out), "missing": js(self.url("files/none.bin")),
               "files": js([[self.url(n), n.split("/")[1]] for n in ["files/a.bin", "files/b.txt", "files/empty.bin"]])}
        # The first file has no identifier: its reports carry "".
        game = Game(self, self.root, main_js)
        game.wait_for_said(lambda t: t == "all reported")
        self.assertEqual(game.proc.wait(), 0)
        said = game.said()
        self.assertEqual(said[0], "task identifier=[] url=true path=true")
        self.assertEqual(said[1], "error empty -1 0 URL or storage path is empty.")
        self.assertEqual(said[2], "empty url gives undefined")
        self.assertIn("done b.txt this=true progress=8500/8500", said)
        self.assertIn("done empty.bin this=true progress=none", said)
        self.assertIn("done  this=true progress=200000/200000", said)
        errors = [s for s in said if s.startswith("error missing ")]
        self.assertEqual(len(errors), 1)
        self.assertTrue(errors[0].startswith("error missing -3 22 "), errors[0])
        # The failed task leaves no partial file behind.
        self.assertFalse(os.path.exists(os.path.join(self.out, "missing.bin.part")))
        for name in ["a.bin", "b.txt", "empty.bin"]:
            self.assertEqual(md5(os.path.join(self.out, name)), hashlib.md5(self.sources["files/" + name]).hexdigest())
            self.assertFalse(os.path.exists(os.path.join(self.out, name + ".part")))

    def test_an_interrupted_download_resumes_with_a_range(self):
        target = os.path.join(self.out, "big.bin")
        main_js = r"""
        function say(t) { console.log('DL ' + t); }
        var d = new jsb.Downloader();
        var reported = 0;
        d.setOnTaskProgress(function (task, got, total, expected) {
            if (reported++ === 0) say('first progress ' + total + ' of ' + expected);
            if (total > %(half)d) say('past half');
        });
        d.setOnFileTaskSuccess(function (task) { say('done'); close(); });
        d.setOnTaskError(function (task, code, internal, text) { say('error ' + code + ' ' + text); close(); });
        d.createDownloadFileTask(%(url)s, %(path)s, 'big');
        """ % {"url": js(self.url("slow/big.bin")), "path": js(target), "half": BIG_SIZE // 4}
        first = Game(self, self.root, main_js)
        first.wait_for_said(lambda t: t == "past half")
        first.proc.kill()
        partial = os.path.getsize(target + ".tmp")
        self.assertGreater(partial, 0)
        self.assertLess(partial, BIG_SIZE)
        self.assertFalse(os.path.exists(target))

        second = Game(self, self.root, main_js)
        second.wait_for_said(lambda t: t in ("done", "error") or t.startswith("error"))
        self.assertEqual(second.proc.wait(), 0)
        self.assertIn("done", second.said())
        first_progress = [s for s in second.said() if s.startswith("first progress ")][0]
        resumed_from = int(first_progress.split()[2])
        self.assertGreaterEqual(resumed_from, partial)
        self.assertTrue(first_progress.endswith(" of %d" % BIG_SIZE), first_progress)
        self.assertEqual(md5(target), hashlib.md5(self.sources["slow/big.bin"]).hexdigest())
        # What nginx saw: the second run asked for the rest only.
        log = [line for line in self.bench.nginx.access_log() if "/slow/big.bin" in line and line.startswith("GET")]
        self.assertEqual(log[-1].split()[2], "206", log)
        self.assertIn('"bytes=%d-"' % partial, log[-1])

    def test_a_task_retried_from_its_error_handler_reaches_the_server(self):
        target = os.path.join(self.out, "retried.bin")
        main_js = r"""
        function say(t) { console.log('DL ' + t); }
        var d = new jsb.Downloader();
        d.setOnFileTaskSuccess(function (task) { say('done ' + task.identifier); close(); });
        d.setOnTaskError(function (task, code, internal, text) {
            say('error ' + task.identifier + ' ' + code + ' ' + text);
            if (task.identifier === 'first') d.createDownloadFileTask(%(good)s, %(path)s, 'retry');
            else close();
        });
        d.createDownloadFileTask(%(missing)s, %(path)s, 'first');
        """ % {"missing": js(self.url("files/none.bin")), "good": js(self.url("files/b.txt")), "path": js(target)}
        game = Game(self, self.root, main_js)
        game.wait_for_said(lambda t: t.startswith("done") or t.startswith("error retry"))
        self.assertEqual(game.proc.wait(), 0)
        self.assertIn("done retry", game.said())
        self.assertEqual(md5(target), hashlib.md5(self.sources["files/b.txt"]).hexdigest())
        log = [line for line in self.bench.nginx.access_log() if line.startswith("GET /files/b.txt")]
        self.assertEqual(len(log), 1, log)

    def test_wrong_calls_are_logged_not_thrown(self):
        main_js = r"""
        function say(t) { console.log('DL ' + t); }
        var bad = new jsb.Downloader({countOfMaxProcessingTasks: '2', timeoutInSeconds: 10, tempFileNameSuffix: '.x'});
        new jsb.Downloader({countOfMaxProcessingTasks: 6, timeoutInSeconds: 20});
        new jsb.Downloader(1, 2);
        new jsb.Downloader(5);
        var d = new jsb.Downloader();
        d.setOnTaskProgress();
        d.createDownloadFileTask('only url');
        bad.setOnTaskError(function () {});
        bad.createDownloadFileTask('a', 'b');
        d.setOnTaskError(null);
        d.setOnFileTaskSuccess(function () { say('no success expected'); });
        d.createDownloadFileTask(%(missing)s, %(path)s);
        var ticks = 0;
        function gameTick() { if (++ticks === 120) { say('done'); close(); } }
        """ % {"missing": js(self.url("files/none.bin")), "path": js(os.path.join(self.out, "none.bin"))}
        game = Game(self, self.root, main_js)
        game.wait_for_said(lambda t: t == "done")
        self.assertEqual(game.proc.wait(), 0)
        self.assertEqual(game.said(), ["done"])
        auto = "scripting/js-bindings/auto/jsb_orvel_network_auto"
        manual = "scripting/js-bindings/manual/jsb_orvel_network_manual"
        conversions = "scripting/js-bindings/manual/jsb_conversions"
        expected = [
            "jsb: ERROR: File %s: Line: 1089, Function: seval_to_DownloaderHints" % conversions,
            "E/jswrapper (1089): Convert parameter to DownloaderHints failed: countOfMaxProcessingTasks is not a Number",
            "E/jswrapper (1092): Convert parameter to DownloaderHints failed: tempFileNameSuffix is missing",
            "E/jswrapper (87): [ERROR] (%s, 87): wrong number of arguments: 1" % auto,
            "E/jswrapper (90): [ERROR] Failed to invoke js_network_Downloader_constructor, location: %s:90" % auto,
            "E/jswrapper (87): [ERROR] (%s, 87): wrong number of arguments: 2" % auto,
            "E/jswrapper (1087): Convert parameter to DownloaderHints failed!",
            "E/jswrapper (56): [ERROR] (%s, 56): wrong number of arguments: 0, was expecting 1" % auto,
            "E/jswrapper (76): [ERROR] (%s, 76): wrong number of arguments: 1, was expecting 3" % manual,
            "E/jswrapper (135): js_network_Downloader_setOnTaskError : Invalid Native Object",
            "jsb: ERROR: File %s: Line: 36, Function: js_orvel_network_Downloader_createDownloadFileTask" % manual,
            "E/jswrapper (36): js_network_Downloader_createDownloadFileTask : Invalid Native Object",
            "E/jswrapper (80): [ERROR] Failed to invoke js_orvel_network_Downloader_createDownloadFileTask, location: %s:80" % manual,
        ]
        for line in expected:
            self.assertTrue(any(line in got for got in game.proc.lines), "missing log line: " + line)


if __name__ == "__main__":
    unittest.main()
