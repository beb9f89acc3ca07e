"""Hot update end to end: a game script run by the real executable updates its files from
nginx on loopback (tests/peers) through jsb.AssetsManager, the way a shipped game would.

The main road: version 1.0.1 is installed by a first update; version 1.0.2 is published
(files changed, added in a nested folder and removed, a zip asset, a large asset served
slowly, an asset without a size, a dot file); the update is killed (SIGKILL) while the
large asset downloads and run again: it resumes with a Range request and finishes, the
storage folder then holds exactly the 1.0.2 files (md5sum agrees with the release), the
search paths lead with it, and a third run reports up to date from the version file
without asking for the manifest (nginx's request log). Beside it, bad releases each fail
with their event and write nothing outside the temporary folder: archives whose entries
leave their folder, a manifest whose asset path does, a truncated archive, a manifest
that is not JSON, a file whose md5 does not match, a missing file and a verify callback
that refuses. A file that cannot take its place (a folder stands there) fails the update
and leaves the old version in use, until a retry by the game or the next launch, with
the folder gone, places it. A game that keeps its manager only in its callback's
closure, collecting every frame, updates all the same. A game that retries at every
failure, with a folder where the new manifest goes, gets each retry's failure in a later
frame, never inside the retry's own call. A game that checks again once told of a new
version, from its tick or from its callback, is told again and its update then finishes.
A file served with bytes that fail their md5 is never installed: a Retry button's
checkUpdate() and update() (after an update() that does nothing) asks for it again and
fails again, and once the server sends the right bytes the next launch resumes and
installs the release.
Releases are made by
tests/tools/hotupdate_fixture.py."""
import concurrent.futures
import enum
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import hotupdate_fixture as hf  # noqa: E402
import folder_away  # noqa: E402
import orvel_x11 as x11  # noqa: E402
import peers  # noqa: E402

RUN_TIMEOUT = 180
PARALLEL_GAMES = 4
LOG_WAIT = 20.0
BIG_SIZE = 6 * 1024 * 1024
# Only the first transfer of the large file is slow; a resumed one (a Range request) is not.
SLOW_LOCATION = """
        location = /live/big.bin {
            limit_rate 512k;
            if ($http_range != "") { set $limit_rate 0; }
        }
"""


class Code(enum.IntEnum):
    """The event codes getEventCode() of jsb.EventAssetsManager answers, by their names."""
    LocalManifestMissing = 0
    ManifestFetchFailed = 1
    ManifestInvalid = 2
    VersionAvailable = 3
    UpToDate = 4
    Progress = 5
    AssetDone = 6
    AssetFailed = 7
    Finished = 8
    Failed = 9
    UnzipFailed = 10


STATE_VERSION_FETCHING = 3
STATE_PREPARED = 9
STATE_CURRENT = 12
STATE_FAULTED = 13

GAME_JS = r"""
var cfg = %(cfg)s;
var fu = jsb.FileUtils.getInstance();
var am = new jsb.AssetsManager('project.manifest', cfg.storage);
function say(tag, value) { console.log('HU ' + tag + ' ' + JSON.stringify(value)); }
say('state', am.getState());
if (cfg.refuse) am.setVerifyCallback(function (path, asset) { say('verify', asset.path); return false; });
var ended = false, retried = false;
am.setEventCallback(function (e) {
    var code = e.getEventCode();
    say('event', {code: code, id: e.getAssetId(), msg: e.getMessage(), curle: e.getCURLECode(),
                  done: e.getDownloadedFiles(), total: e.getTotalFiles(), resuming: e.isResuming()});
    // A game that clears what stood in the way and runs the failed files again.
    if (code === 9 && cfg.clear && !retried) {
        retried = true;
        say('cleared', fu.removeDirectory(cfg.clear));
        am.downloadFailedAssets();
        return;
    }
    if ([0, 1, 2, 4, 8, 9].indexOf(code) >= 0) ended = true;
});
am.update();
// The state is read a frame after the last event: some events come before their state.
function gameTick() {
    if (!ended) return;
    say('end', {state: am.getState(), searchPaths: fu.getSearchPaths()});
    close();
}
"""


# A relaunch of the script engine (__restartVM) in the middle of an update: the relaunched
# game updates again from the same folders.
RESTART_JS = r"""
var cfg = %(cfg)s;
var ls = sys.localStorage;
var run = Number(ls.getItem('hu-run') || '0') + 1;
ls.setItem('hu-run', String(run));
console.log('HU run ' + run);
var am = new jsb.AssetsManager('project.manifest', cfg.storage);
var ended = false, restarting = false;
am.setEventCallback(function (e) {
    var code = e.getEventCode();
    console.log('HU event ' + JSON.stringify({run: run, code: code, id: e.getAssetId(), msg: e.getMessage(),
                                              resuming: e.isResuming()}));
    if (run === 1 && code === 5 && e.getAssetId() === 'big.bin' && !restarting) {
        restarting = true;
        __restartVM();
    }
    if ([0, 1, 2, 4, 8, 9].indexOf(code) >= 0) ended = true;
});
am.update();
function gameTick() {
    if (ended) close();
}
"""


# A game that keeps its manager only in the closure of its own event callback, and
# collects garbage every frame.
CLOSURE_JS = r"""
var cfg = %(cfg)s;
var ended = false;
(function () {
    var am = new jsb.AssetsManager('project.manifest', cfg.storage);
    am.setEventCallback(function (e) {
        var code = e.getEventCode();
        console.log('HU event ' + JSON.stringify({code: code, id: e.getAssetId(), state: am.getState(), msg: e.getMessage()}));
        if ([0, 1, 2, 4, 8, 9].indexOf(code) >= 0) ended = true;
    });
    am.update();
})();
function gameTick() {
    jsb.garbageCollect();
    if (ended) close();
}
"""


# A game that runs the failed files again at every Failed (9), as long as it has not
# retried three times (read at its tick); each line says the frame it came in.
RETRY_JS = r"""
var cfg = %(cfg)s;
var am = new jsb.AssetsManager('project.manifest', cfg.storage);
var frame = 0, retries = 0, enough = false, ended = false;
function say(tag, value) { console.log('HU ' + tag + ' ' + JSON.stringify(value)); }
am.setEventCallback(function (e) {
    var code = e.getEventCode();
    if (code === 5 || code === 6) return;
    say('event', {code: code, id: e.getAssetId(), msg: e.getMessage(), frame: frame});
    if (code !== 9) return;
    if (enough) {
        say('gave up', {retries: retries, frame: frame});
        ended = true;
        return;
    }
    retries += 1;
    am.downloadFailedAssets();
    say('retried', {n: retries, frame: frame});
});
am.update();
function gameTick() {
    frame += 1;
    // A frame after the third retry its failure has come, or never will.
    if (ended || enough) {
        say('end', am.getState());
        close();
    }
    if (retries >= 3) enough = true;
}
"""


# A game with a "Retry" button, pressed at every Failed (9) up to cfg.retries times:
# the retry as games write it, checkUpdate() and then update() at VersionAvailable (3), after
# an update() first when cfg.updateFirst (it does nothing in the failed state). A check
# that leaves the state failed was ignored: nothing more would come, so the game ends.
RETRY_BUTTON_JS = r"""
var cfg = %(cfg)s;
var am = new jsb.AssetsManager('project.manifest', cfg.storage);
var retries = 0, ended = false;
function say(tag, value) { console.log('HU ' + tag + ' ' + JSON.stringify(value)); }
am.setEventCallback(function (e) {
    var code = e.getEventCode();
    if (code === 5 || code === 6) return;
    say('event', {code: code, id: e.getAssetId(), msg: e.getMessage()});
    if (code === 3 && retries > 0) {
        am.update();
    } else if (code === 9 && retries < cfg.retries) {
        retries += 1;
        if (cfg.updateFirst) {
            am.update();
            say('after update', am.getState());
        }
        am.checkUpdate();
        say('after check', am.getState());
        if (am.getState() === 13) ended = true;
    } else if ([0, 1, 2, 4, 8, 9].indexOf(code) >= 0) {
        ended = true;
    }
});
am.update();
function gameTick() {
    if (!ended) return;
    say('end', am.getState());
    close();
}
"""


# A game that checks again once told of a new version (from its tick, as a check on a
# timer, or from its callback, as a button pressed twice), and updates at the second
# answer.
CHECK_AGAIN_JS = r"""
var cfg = %(cfg)s;
var am = new jsb.AssetsManager('project.manifest', cfg.storage);
var found = 0, again = false, ended = false;
function checkAgain() {
    am.checkUpdate();
    console.log('HU asked again');
}
am.setEventCallback(function (e) {
    var code = e.getEventCode();
    if (code === 5 || code === 6) return;
    console.log('HU event ' + JSON.stringify({code: code, state: am.getState()}));
    if (code === 3 && ++found === 1) {
        if (cfg.again === 'callback') checkAgain(); else again = true;
    } else if (code === 3) {
        am.update();
    }
    if ([0, 1, 2, 4, 8, 9].indexOf(code) >= 0) ended = true;
});
am.checkUpdate();
am.checkUpdate();  // still checking: nothing
function gameTick() {
    if (again) {
        again = false;
        checkAgain();
    }
    if (ended) close();
}
"""


def events_of(lines):
    return [json.loads(t[len("HU event "):]) for t in x11.js_output(lines) if t.startswith("HU event ")]


def told_events(lines, fields, other):
    """What the game was told, in order: each event as a tuple of its fields, and each
    other line the script logged as other(text) gives it (None: left out)."""
    out = []
    for text in x11.js_output(lines):
        if text.startswith("HU event "):
            event = json.loads(text[len("HU event "):])
            out.append(tuple(event[f] for f in fields))
        elif other(text) is not None:
            out.append(other(text))
    return out


def after_call(text):
    """("after update" or "after check", state) from the line the script logs after a call."""
    if not text.startswith(("HU after update ", "HU after check ")):
        return None
    tag, state = text[len("HU "):].rsplit(" ", 1)
    return (tag, int(state))


def said(lines, tag):
    prefix = "HU %s " % tag
    return [json.loads(t[len(prefix):]) for t in x11.js_output(lines) if t.startswith(prefix)]


def snapshot(folder):
    """Every file and folder below folder with its bytes."""
    return hf.read_tree(folder, skip=()) if os.path.isdir(folder) else {}


class Game:
    """A game folder with the runtime, the script and a shipped manifest."""

    def __init__(self, root, storage, shipped, cfg=None):
        self.folder = os.path.join(root, "game")
        os.makedirs(self.folder, exist_ok=True)
        self.storage = storage
        config = dict(cfg or {}, storage=storage)
        self.argv = x11.install_game(self.folder, {
            "main.js": GAME_JS % {"cfg": json.dumps(config)},
            "project.manifest": json.dumps(shipped.manifest()),
        })
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "data"))

    def start(self):
        return x11.Process(self.argv, env=self.env, cwd=self.folder)

    def run(self):
        proc = self.start()
        try:
            rc = proc.wait(timeout=RUN_TIMEOUT)
        finally:
            proc.kill()
        return rc, proc.lines


def requests_since(bench, start):
    return bench.nginx.requests_log()[start:]


class HotUpdateEndToEnd(unittest.TestCase):
    def assertTree(self, folder, expected, msg=None):
        """folder holds exactly the expected files: the names first, then the bytes."""
        actual = hf.read_tree(folder)
        self.assertEqual(sorted(actual), sorted(expected), msg)
        for path in expected:
            self.assertTrue(actual[path] == expected[path], "%s differs" % path)

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="orvel-hotupdate-")
        self.tmp = self._tmp.name
        self.www = os.path.join(self.tmp, "www")
        self.bench = peers.Bench(www=self.www, python=False, extra_locations=SLOW_LOCATION)
        self.base = self.bench.url("nginx", "/live/")

    def tearDown(self):
        self.bench.stop()
        self._tmp.cleanup()

    def release(self, version, with_version_file=True):
        return hf.Release(version, self.base, self.base + hf.MANIFEST_NAME,
                          self.base + hf.VERSION_NAME if with_version_file else "", ["res"])

    def publish(self, release, manifest_text=None):
        live = os.path.join(self.www, "live")
        shutil.rmtree(live, ignore_errors=True)
        release.publish(live, manifest_text)

    def test_update_killed_during_the_large_file_resumes_and_installs_the_new_version(self):
        storage = os.path.join(self.tmp, "store", "hu")
        temp = storage + "_temp"
        game = Game(self.tmp, storage, self.release("1.0.0"))

        v1 = self.release("1.0.1")
        v1.add("res/same.txt", b"unchanged in both versions\n")
        v1.add("res/changed.txt", b"version one\n")
        v1.add("res/removed.txt", b"only in version one\n")
        self.publish(v1)
        rc, lines = game.run()
        self.assertEqual(rc, 0, lines[-30:])
        self.assertEqual(events_of(lines)[-1]["code"], Code.Finished, lines[-30:])
        self.assertTree(storage, hf.expected_tree(v1.tree()))

        v2 = self.release("1.0.2")
        v2.add("res/same.txt", b"unchanged in both versions\n")
        v2.add("res/changed.txt", b"version two, longer than before\n")
        v2.add("res/deep/er/added.txt", b"added in a nested folder\n")
        v2.add("data/nosize.bin", os.urandom(3000), size=False)
        v2.add("res/.hidden", b"a dot file\n")
        v2.add_zip("pack.zip", {"pack/": None, "pack/one.txt": b"first entry\n", "pack/sub/two.txt": b"second\n"})
        big = os.urandom(BIG_SIZE)
        v2.add("big.bin", big)
        self.publish(v2)

        # Run 1: killed at the first byte progress reported for the large file.
        start = len(self.bench.nginx.requests_log())
        proc = game.start()
        try:
            proc.wait_for_line(lambda l: '"code":5,"id":"big.bin"' in l, timeout=RUN_TIMEOUT)
            proc.proc.kill()
            proc.proc.wait()
        finally:
            proc.kill()
        # nginx logs the cut transfer once it notices the client is gone.
        deadline = time.monotonic() + x11.scaled(LOG_WAIT)
        while not [line for line in requests_since(self.bench, start) if line.startswith("GET /live/big.bin")]:
            self.assertLess(time.monotonic(), deadline, "nginx never logged the cut transfer")
            time.sleep(0.05)
        first = requests_since(self.bench, start)
        with open(os.path.join(temp, "project.manifest.temp")) as f:
            record = json.load(f)
        self.assertIs(record["updating"], True)
        states = {key: asset.get("downloadState") for key, asset in record["assets"].items()}
        self.assertIn(states["big.bin"], (0, 1))
        done = sorted(key for key, state in states.items() if state == 2)
        partial = os.path.getsize(os.path.join(temp, "big.bin.tmp"))
        self.assertGreater(partial, 0)
        self.assertLess(partial, BIG_SIZE)
        self.assertTree(storage, hf.expected_tree(v1.tree()), "the old version is untouched")
        self.assertTrue(all("?md5=" in line for line in first if "/live/res/" in line), first)

        # Run 2: resumes from the record, the large file from where it stopped.
        start = len(self.bench.nginx.requests_log())
        rc, lines = game.run()
        self.assertEqual(rc, 0, lines[-30:])
        events = events_of(lines)
        remaining = sum(1 for state in states.values() if state in (0, 1))
        starts = [e for e in events if e["code"] == Code.Progress and e["msg"].startswith("Resuming")]
        self.assertEqual([e["msg"] for e in starts],
                         ["Resuming from previous unfinished update, %d files remains to be finished." % remaining])
        self.assertTrue(starts[0]["resuming"])
        self.assertEqual(events[-1]["code"], Code.Finished)
        second = requests_since(self.bench, start)
        self.assertIn('GET /live/big.bin?md5=%s 206 %d "bytes=%d-"' % (hf.md5_hex(big), BIG_SIZE - partial, partial),
                      second)
        for key in done:
            self.assertFalse([line for line in second if " /live/%s?" % key in line], (key, second))
        # A resumed run asks for each asset as the first did, so the partial file's URL is the same.
        self.assertTrue(all("?md5=" in line for line in second if "/live/big.bin" in line or "/live/res/" in line),
                        second)
        end = said(lines, "end")[-1]
        self.assertEqual(end["state"], STATE_CURRENT)
        # The new manifest's folders lead (the cached one's were put there at start).
        leading = end["searchPaths"][:end["searchPaths"].index(storage + "/") + 1]
        self.assertEqual(leading[0], storage + "/res/")
        self.assertEqual(set(leading), {storage + "/res/", storage + "/"})

        # The storage folder is the new release: archives unpacked (and gone), the removed
        # file deleted, the dot file left behind with the temporary folder.
        expected = hf.expected_tree(v2.tree())
        del expected["res/.hidden"]
        self.assertTree(storage, expected)
        self.assertFalse(os.path.exists(temp))
        digests = subprocess.run(["md5sum"] + [os.path.join(storage, p) for p in v2.files
                                               if p not in v2.unpacked and p != "res/.hidden"],
                                 check=True, capture_output=True, text=True).stdout.split("\n")
        for line in filter(None, digests):
            digest, path = line.split(None, 1)
            self.assertEqual(digest, v2.assets[os.path.relpath(path, storage)]["md5"], path)
        with open(os.path.join(storage, "project.manifest")) as f:
            installed = json.load(f)
        self.assertEqual(installed["version"], "1.0.2")
        self.assertEqual(set(installed["assets"]), set(v2.assets))

        # Run 3: up to date from the version file alone.
        start = len(self.bench.nginx.requests_log())
        rc, lines = game.run()
        self.assertEqual(rc, 0, lines[-30:])
        events = events_of(lines)
        self.assertEqual([e["code"] for e in events if e["code"] != Code.Progress], [Code.UpToDate])
        self.assertEqual({e["id"] for e in events if e["code"] == Code.Progress}, {"@version"})
        third = requests_since(self.bench, start)
        self.assertTrue([line for line in third if line.startswith("GET /live/version.manifest 200")], third)
        self.assertFalse([line for line in third if "project.manifest" in line], third)
        self.assertTree(storage, expected)

    def scripted_update(self, main_js, big_size, cfg=None):
        """A game of 1.0.0 running main_js with cfg (and the storage folder), and a published
        1.0.1 of a file, a zip and a big file (served slowly); returns the storage folder,
        the game and the release."""
        storage = os.path.join(self.tmp, "store", "hu")
        game = Game(self.tmp, storage, self.release("1.0.0"))
        with open(os.path.join(game.folder, "main.js"), "w") as f:
            f.write(main_js % {"cfg": json.dumps(dict(cfg or {}, storage=storage))})
        v1 = self.release("1.0.1")
        v1.add("res/a.txt", b"a file\n")
        v1.add_zip("pack.zip", {"p/": None, "p/x.txt": b"x\n"})
        v1.add("big.bin", os.urandom(big_size))
        self.publish(v1)
        return storage, game, v1

    def test_a_relaunch_during_an_update_detaches_it_and_the_relaunched_game_finishes_it(self):
        storage, game, v1 = self.scripted_update(RESTART_JS, BIG_SIZE)
        rc, lines = game.run()
        self.assertEqual(rc, 0, lines[-30:])
        said_lines = [t for t in x11.js_output(lines) if t.startswith("HU ")]
        relaunch = said_lines.index("HU run 2")
        # Nothing of the first engine's manager reaches the relaunched game.
        self.assertFalse([t for t in said_lines[relaunch:] if '"run":1' in t], said_lines)
        events = events_of(lines)
        second = [e for e in events if e["run"] == 2]
        self.assertEqual(second[-1]["code"], Code.Finished, said_lines[-10:])
        self.assertTrue([e for e in second if e["msg"].startswith("Resuming from previous unfinished update")])
        self.assertTree(storage, hf.expected_tree(v1.tree()))

    def test_a_manager_kept_only_by_its_callback_updates_through_collections(self):
        # The big file is served slowly: many frames, many collections.
        storage, game, v1 = self.scripted_update(CLOSURE_JS, BIG_SIZE // 8)
        rc, lines = game.run()
        self.assertEqual(rc, 0, lines[-30:])
        events = events_of(lines)
        self.assertEqual(events[-1]["code"], Code.Finished, lines[-30:])
        self.assertEqual(len([e for e in events if e["code"] == Code.AssetDone]), 3)
        self.assertTree(storage, hf.expected_tree(v1.tree()))

    def test_a_second_check_after_a_new_version_was_found_answers_again_and_the_update_finishes(self):
        found = (Code.VersionAvailable, STATE_PREPARED)
        # A check from the tick is answered before it returns; one from the callback after.
        cases = [("tick", [found, found, "asked again", (Code.Finished, STATE_CURRENT)]),
                 ("callback", [found, "asked again", found, (Code.Finished, STATE_CURRENT)])]
        for again, expected in cases:
            with self.subTest(again):
                shutil.rmtree(os.path.join(self.tmp, "store"), ignore_errors=True)
                storage, game, v1 = self.scripted_update(CHECK_AGAIN_JS, 4096, {"again": again})
                rc, lines = game.run()
                self.assertEqual(rc, 0, lines[-30:])
                seen = told_events(lines, ("code", "state"), lambda t: "asked again" if t == "HU asked again" else None)
                self.assertEqual(seen, expected, lines[-30:])
                self.assertTree(storage, hf.expected_tree(v1.tree()))

    def test_a_file_that_cannot_take_its_place_fails_the_update_until_a_retry_can_place_it(self):
        v1 = self.release("1.0.1")
        v1.add("res/a.txt", b"a, version one\n")
        v1.add("res/b.txt", b"b, version one\n")
        v2 = self.release("1.0.2")
        v2.add("res/a.txt", b"a, version two\n")
        v2.add("res/b.txt", b"b, version two\n")
        v2.add("res/c.txt", b"c, new in version two\n")
        self.publish(v2)
        # A folder stands where the new res/a.txt goes: emptied and retried by the game
        # itself, or left for the next launch.
        cases = [("retried by the game", True, {"inside.txt": b"something of the player's\n"}),
                 ("retried at the next launch", False, {})]
        for index, (name, in_game, inside) in enumerate(cases):
            with self.subTest(name):
                root = os.path.join(self.tmp, "case%d" % index)
                storage = os.path.join(root, "store", "hu")
                temp = storage + "_temp"
                v1.publish(storage)
                os.remove(os.path.join(storage, hf.VERSION_NAME))
                obstacle = os.path.join(storage, "res", "a.txt")
                os.remove(obstacle)
                os.makedirs(obstacle)
                for file_name, data in inside.items():
                    with open(os.path.join(obstacle, file_name), "wb") as f:
                        f.write(data)
                game = Game(root, storage, self.release("1.0.0"), {"clear": obstacle} if in_game else {})

                rc, lines = game.run()
                self.assertEqual(rc, 0, lines[-30:])
                events = events_of(lines)
                failed = [(e["id"], e["msg"]) for e in events if e["code"] == Code.AssetFailed]
                self.assertEqual(failed, [("res/a.txt", "Unable to move file to %s: Is a directory" % obstacle)])
                codes = [e["code"] for e in events if e["code"] not in (Code.Progress, Code.AssetDone)]
                if in_game:
                    self.assertEqual(codes, [Code.VersionAvailable, Code.AssetFailed, Code.Failed, Code.Finished],
                                     lines[-30:])
                else:
                    self.assertEqual(codes, [Code.VersionAvailable, Code.AssetFailed, Code.Failed], lines[-30:])
                    self.assertEqual(said(lines, "end")[-1]["state"], STATE_FAULTED)
                    # The old version stays the one in use; the new file and the record of
                    # the run wait in the temporary folder.
                    with open(os.path.join(storage, hf.MANIFEST_NAME)) as f:
                        self.assertEqual(json.load(f)["version"], "1.0.1")
                    with open(os.path.join(temp, "res", "a.txt"), "rb") as f:
                        self.assertEqual(f.read(), v2.files["res/a.txt"])
                    with open(os.path.join(temp, "project.manifest.temp")) as f:
                        record = json.load(f)
                    self.assertIs(record["updating"], True)
                    self.assertEqual(record["version"], "1.0.2")

                    shutil.rmtree(obstacle)
                    rc, lines = game.run()
                    self.assertEqual(rc, 0, lines[-30:])
                    events = events_of(lines)
                    self.assertEqual(events[-1]["code"], Code.Finished, lines[-30:])
                    self.assertTrue([e for e in events if e["msg"].startswith("Resuming")], events)
                self.assertTree(storage, hf.expected_tree(v2.tree()))
                with open(os.path.join(storage, hf.MANIFEST_NAME)) as f:
                    self.assertEqual(json.load(f)["version"], "1.0.2")
                self.assertFalse(os.path.exists(temp))

    def test_a_game_that_retries_at_every_failure_gets_each_retry_s_failure_in_a_later_frame(self):
        # A folder stands where the new manifest goes: every retry fails at once, naming
        # no file of the release.
        storage = os.path.join(self.tmp, "store", "hu")
        obstacle = os.path.join(storage, hf.MANIFEST_NAME)
        os.makedirs(obstacle)
        with open(os.path.join(obstacle, "inside.txt"), "wb") as f:
            f.write(b"something of the player's\n")
        game = Game(self.tmp, storage, self.release("1.0.0"))
        with open(os.path.join(game.folder, "main.js"), "w") as f:
            f.write(RETRY_JS % {"cfg": json.dumps({"storage": storage})})
        v1 = self.release("1.0.1")
        v1.add("res/a.txt", b"a file\n")
        self.publish(v1)

        rc, lines = game.run()
        self.assertEqual(rc, 0, lines[-30:])
        self.assertFalse([line for line in lines if "RangeError" in line], lines[-30:])
        said_lines = [t[len("HU "):].split(" {", 1) for t in x11.js_output(lines)
                      if t.startswith(("HU event ", "HU retried ", "HU gave up "))]
        told = [(tag, json.loads("{" + value)) for tag, value in said_lines]
        unplaced = {"code": Code.AssetFailed, "id": hf.MANIFEST_NAME,
                    "msg": "Unable to move file to %s: Is a directory" % obstacle}
        failed = {"code": Code.Failed, "id": "", "msg": ""}
        expected = [("event", {"code": Code.VersionAvailable, "id": "", "msg": ""}), ("event", unplaced),
                    ("event", failed)]
        for n in (1, 2, 3):
            expected += [("retried", {"n": n}), ("event", unplaced), ("event", failed)]
        expected.append(("gave up", {"retries": 3}))
        self.assertEqual([(tag, {k: v for k, v in value.items() if k != "frame"}) for tag, value in told], expected,
                         lines[-30:])
        # Each retry returns before its failure comes, and that comes in a later frame.
        for index, (tag, value) in enumerate(told):
            if tag == "retried":
                self.assertEqual(told[index - 1][1]["frame"], value["frame"])
                self.assertGreater(told[index + 1][1]["frame"], value["frame"])
        self.assertEqual(said(lines, "end")[-1], STATE_FAULTED)
        self.assertTrue(os.path.isdir(obstacle))

    def test_a_file_that_fails_its_check_is_never_installed_and_a_retry_downloads_it_again(self):
        # The server sends bytes whose md5 is not the manifest's. The game retries once as
        # games write it (after an update() that does nothing, for a Retry button); the
        # retry asks for the file again and fails again, and nothing is installed. Once the
        # server sends the right bytes the next launch resumes and installs the release.
        cases = [("checkUpdate then update", False), ("update, then checkUpdate then update", True)]
        prepared = []
        for index, (name, update_first) in enumerate(cases):
            root = os.path.join(self.tmp, "retry%d" % index)
            storage = os.path.join(root, "store", "hu")
            base = self.bench.url("nginx", "/retry%d/" % index)
            release = hf.Release("1.0.1", base, base + hf.MANIFEST_NAME, base + hf.VERSION_NAME, ["res"])
            release.add("res/good.txt", b"a good file\n")
            release.add("res/bad.txt", b"the right bytes\n")
            served = os.path.join(self.www, "retry%d" % index)
            release.publish(served)
            with open(os.path.join(served, "res", "bad.txt"), "wb") as f:
                f.write(b"tampered bytes\n")
            game = Game(root, storage, hf.Release("1.0.0", base, base + hf.MANIFEST_NAME, base + hf.VERSION_NAME))
            with open(os.path.join(game.folder, "main.js"), "w") as f:
                f.write(RETRY_BUTTON_JS % {"cfg": json.dumps({"storage": storage, "retries": 1,
                                                               "updateFirst": update_first})})
            prepared.append((name, update_first, index, storage, release, served, game))

        for name, update_first, index, storage, release, served, game in prepared:
            with self.subTest(name):
                start = len(self.bench.nginx.requests_log())
                rc, lines = game.run()
                self.assertEqual(rc, 0, lines[-30:])
                seen = told_events(lines, ("code", "id"), after_call)
                failure = [(Code.VersionAvailable, ""), (Code.AssetFailed, "res/bad.txt"), (Code.Failed, "")]
                retry = [("after update", STATE_FAULTED)] if update_first else []
                retry.append(("after check", STATE_VERSION_FETCHING))
                self.assertEqual(seen, failure + retry + failure, lines[-30:])
                self.assertEqual(said(lines, "end")[-1], STATE_FAULTED)
                asked = [line for line in requests_since(self.bench, start)
                         if line.startswith("GET /retry%d/res/bad.txt" % index)]
                self.assertEqual(len(asked), 2, asked)
                # Nothing installed, and the bytes that failed their check are gone.
                self.assertTree(storage, {})
                self.assertFalse(os.path.exists(os.path.join(storage + "_temp", "res", "bad.txt")))

                with open(os.path.join(served, "res", "bad.txt"), "wb") as f:
                    f.write(b"the right bytes\n")
                start = len(self.bench.nginx.requests_log())
                rc, lines = game.run()
                self.assertEqual(rc, 0, lines[-30:])
                events = events_of(lines)
                self.assertEqual([e["code"] for e in events], [Code.VersionAvailable, Code.Finished], lines[-30:])
                # Resumed: the file that passed its check is not asked for again.
                again = [line for line in requests_since(self.bench, start) if "/res/" in line]
                self.assertEqual([line.split()[1].split("?")[0] for line in again],
                                 ["/retry%d/res/bad.txt" % index], again)
                self.assertTree(storage, hf.expected_tree(release.tree()))
                with open(os.path.join(storage, hf.MANIFEST_NAME)) as f:
                    self.assertEqual(json.load(f)["version"], "1.0.1")

    def test_bad_releases_fail_with_their_event_and_write_nothing_outside_the_temporary_folder(self):
        good = ("res/good.txt", b"a good file\n")
        slip_entries = [
            {"ok.txt": b"fine\n", "../evil.txt": b"escaped\n"},
            {"/tmp/orvel-hotupdate-evil.txt": b"absolute\n"},
            {"pack/../../evil.txt": b"escaped\n"},
            {"pack\\..\\..\\evil.txt": b"backslashes\n"},
            {"x" * 600 + ".txt": b"name longer than the name buffer\n"},
        ]
        cases = []
        for entries in slip_entries:
            cases.append(("archive entries %s" % list(entries)[-1][:40],
                          lambda r, e=entries: r.add_zip("slip.zip", e), None, {}, "zip"))
        cases += [
            ("asset path leaves the folder", lambda r: r.add("../../evil.txt", b"escaped\n", key="evil"),
             None, {}, "invalid"),
            ("truncated archive", lambda r: r.add("cut.zip", hf.zip_bytes({"a.txt": os.urandom(4000)})[:1500]),
             None, {"compressed": "cut.zip"}, "zip"),
            ("manifest that is not JSON", lambda r: None, '{"version": "1.0.1", "assets": {', {}, "invalid"),
            ("md5 that does not match", lambda r: r.add("res/bad.txt", b"served bytes\n", md5="0" * 32),
             None, {}, "verify"),
            ("missing file", lambda r: r.add("res/missing.txt", b"never served\n"), None, {"unserve": "res/missing.txt"},
             "transfer"),
            ("verify callback refuses", lambda r: None, None, {"refuse": True}, "verify"),
        ]
        # Each case has its own server folder and game; the games run side by side.
        prepared = []
        for index, (name, add, manifest_text, options, kind) in enumerate(cases):
            root = os.path.join(self.tmp, "case%d" % index)
            base = self.bench.url("nginx", "/bad%d/" % index)
            release = hf.Release("1.0.1", base, base + hf.MANIFEST_NAME, "", ["res"])
            release.add(*good)
            add(release)
            if "compressed" in options:
                release.assets[options["compressed"]]["compressed"] = True
            served = os.path.join(self.www, "bad%d" % index)
            release.publish(served, manifest_text)
            if "unserve" in options:
                os.remove(os.path.join(served, options["unserve"]))
            shipped = hf.Release("1.0.0", base, base + hf.MANIFEST_NAME)
            game = Game(root, os.path.join(root, "store", "hu"), shipped, {"refuse": options.get("refuse", False)})
            prepared.append((name, kind, root, game, snapshot(root)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=PARALLEL_GAMES) as pool:
            results = list(pool.map(lambda item: item[3].run(), prepared))

        for (name, kind, root, game, before), (rc, lines) in zip(prepared, results):
            with self.subTest(name):
                store = os.path.join(root, "store")
                storage = game.storage
                self.assertEqual(rc, 0, lines[-30:])
                events = events_of(lines)
                codes = [e["code"] for e in events]
                end = said(lines, "end")
                if kind == "invalid":
                    self.assertEqual(codes[-1], Code.ManifestInvalid, lines[-30:])
                    self.assertEqual(end[-1]["state"], 1)
                else:
                    self.assertEqual(codes[-1], Code.Failed, lines[-30:])
                    self.assertEqual(end[-1]["state"], STATE_FAULTED)
                    failed = [e for e in events if e["code"] == Code.AssetFailed]
                    self.assertEqual(len(failed), 1, events)
                    if kind == "zip":
                        archive = os.path.join(storage + "_temp", failed[0]["id"])
                        message = "Unable to decompress file " + archive
                        self.assertIn({"code": Code.UnzipFailed, "id": "", "msg": message}, [
                            {k: e[k] for k in ("code", "id", "msg")} for e in events])
                        self.assertEqual(failed[0]["msg"], message)
                        self.assertLess(codes.index(Code.UnzipFailed), codes.index(Code.AssetFailed))
                    elif kind == "verify":
                        self.assertEqual(failed[0]["msg"], "Asset file verification failed after downloaded")
                    else:
                        self.assertEqual(failed[0]["curle"], -3)
                # Only the temporary folder changed (beside the empty storage folder and the
                # runtime's own data folder); nothing named evil exists anywhere.
                after = snapshot(root)
                allowed = ("store/hu_temp/", "data/")
                changed = sorted(path for path in set(before) | set(after)
                                 if before.get(path, 0) != after.get(path, 0)
                                 and not path.startswith(allowed) and path not in ("store/", "store/hu/"))
                self.assertEqual(changed, [])
                self.assertFalse(os.path.exists(os.path.join(store, "evil.txt")))
                self.assertFalse(os.path.exists(os.path.join(root, "evil.txt")))
                self.assertFalse(os.path.exists("/tmp/orvel-hotupdate-evil.txt"))
                self.assertTree(storage, {})

# A game that makes its assets manager at every launch, as games do, and saves a best
# score; a file beside it asks for a relaunch.
LAUNCH_JS = r"""
var cfg = %(cfg)s;
var ls = sys.localStorage, files = jsb.FileUtils.getInstance();
var am = new jsb.AssetsManager('project.manifest', cfg.storage);
console.log('HU start ' + JSON.stringify({best: ls.getItem('best'), state: am.getState()}));
if (ls.getItem('best') === null && !cfg.relaunching) ls.setItem('best', '216');
var ticks = 0;
function gameTick() {
    if (files.isFileExist(cfg.relaunch)) {
        files.removeFile(cfg.relaunch);
        __restartVM();
    } else if (++ticks %% 5 === 0) {
        console.log('HU best ' + JSON.stringify(ls.getItem('best')));
    }
}
"""


class HotUpdateRelaunchTest(unittest.TestCase):
    def test_a_relaunch_that_makes_an_assets_manager_makes_no_data_folder(self):
        # A save manager takes the data folder away while the game relaunches, and puts it
        # back: the manager made at the relaunch leaves no folder in its place (a move back
        # would nest the saves in it), and the game reads its saves once they are back.
        tmp = tempfile.TemporaryDirectory(prefix="orvel-hotupdate-")
        self.addCleanup(tmp.cleanup)
        root = tmp.name
        relaunch = os.path.join(root, "relaunch")
        cfg = {"storage": os.path.join(root, "store", "hu"), "relaunch": relaunch, "relaunching": False}
        game = Game(root, cfg["storage"], hf.Release("1.0.0"))
        folder = os.path.join(root, "data", os.path.basename(game.argv[0]))

        def start(relaunching):
            with open(os.path.join(game.folder, "main.js"), "w") as f:
                f.write(LAUNCH_JS % {"cfg": json.dumps(dict(cfg, relaunching=relaunching))})
            proc = game.start()
            self.addCleanup(proc.kill)
            return proc

        first = start(False)  # an earlier run: best 216
        first.wait_for_line(lambda l: l.endswith(' JS: HU best "216"'))
        x11.request_close(x11.find_window(first))
        self.assertEqual(first.wait(), 0, first.lines[-20:])

        proc = start(True)
        proc.wait_for_line(lambda l: " JS: HU best " in l)
        away = os.path.join(root, "data", "away")
        folder_away.move_away_across_relaunches(self, proc, folder, away, relaunch, "HU ")
        x11.request_close(x11.find_window(proc))
        self.assertEqual(proc.wait(), 0, proc.lines[-20:])
        self.assertEqual(said(proc.lines, "start"), [{"best": "216", "state": 1}] + [{"best": None, "state": 1}] * 2)
        self.assertEqual(sorted(os.listdir(folder)), ["jsb.sqlite", "jsb.sqlite-journal"])  # nothing nested


if __name__ == "__main__":
    unittest.main()
