"""sys.localStorage keeps the game's items in "jsb.sqlite" in the writable folder: they
survive a restart of the script engine and of the program, the sqlite3 tool reads the
same rows and the engine reads a file the tool made; a process killed in the middle of
a burst of writes loses nothing that was written and leaves a readable file; a damaged
file is reported and left byte for byte as it was; another program holding the file
locked (tests/peers/sqlite_peer.py) costs no save, across a relaunch and at exit. Runs
the probe build, which installs sys.localStorage; the game restarts with __restartVM."""
import contextlib
import json
import os
import queue
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import folder_away  # noqa: E402
import orvel_x11 as x11  # noqa: E402

# Logs a value as ASCII-only JSON, so the test reads it whatever its locale.
HELPERS_JS = r"""
var ls = sys.localStorage;
function ascii(v) {
    return JSON.stringify(v).replace(/[\u007f-\uffff]/g, function (c) {
        return '\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4);
    });
}
function dump() {
    var out = [];
    for (var i = 0; i < ls.length; i++) {
        var k = ls.key(i), v = ls.getItem(k);
        out.push([k, v.length > 4096 ? 'long:' + v.length : v]);
    }
    return out;
}
"""

MEGABYTE_JS = """
function megabyte() {
    var parts = [];
    for (var i = 0; i < 16384; i++) parts.push(('000000' + (i * 7919 % 1000003)).slice(-7) + "'\\"; \\u00e9\\ud83c\\udfae" + 'x'.repeat(51));
    return parts.join('');
}
"""

# Key and value pairs that must come back exactly, as a browser keeps them: NUL
# characters neither cut a value nor make two keys one, and lone surrogates (no UTF-8
# form) are kept, so "\ud800", "\udc00" and "\ufffd" are three keys.
ITEMS = [
    ["quotes", "it's \"quoted\" ''; --"],
    ["'); DROP TABLE data; --", "a key that looks like SQL stays a key"],
    ["k\" OR 1=1 --", "x' OR '1'='1"],
    ["emoji \U0001F3AE", "\U0001F600 \U0001F469\u200D\U0001F4BB \u00e9\u4e2d\u6587"],
    ["binary", "".join(chr(c) for c in range(1, 256)) + "\ufffd\ud7ff\ue000\uffff"],
    ["", "the empty key"],
    ["empty value", ""],
    ["score", "A\0B"],
    ["save", "first"],
    ["save\0slot2", "second"],
    ["\ud800", "a\ud800b"],
    ["\udc00", "\udc00"],
    ["\ufffd", "\ud83c"],
]
# Only what UTF-8 cannot carry is stored in another form (a BLOB of its WTF-8), and
# a key holding U+FFFD (a TEXT one is an earlier version's lone surrogate).
BLOB_FORM = {"\ud800", "\udc00", "\ud83c", "a\ud800b"}
BLOB_KEYS = {"\ufffd"}


class Game:
    """A game folder with the probe and a writable folder of its own."""

    def __init__(self, test):
        self.test = test
        folder = tempfile.TemporaryDirectory()
        test.addCleanup(folder.cleanup)
        self.root = folder.name
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.root, "data"))
        self.db = os.path.join(self.root, "data", "orvel_probe", "jsb.sqlite")

    def start(self, main_js):
        argv = x11.install_game(self.root, {"main.js": HELPERS_JS + main_js}, x11.probe_binary())
        proc = x11.Process(argv, env=self.env, cwd=self.root)
        self.test.addCleanup(proc.kill)
        return proc

    def close(self, proc):
        x11.request_close(x11.find_window(proc))
        self.test.assertEqual(proc.wait(), 0, proc.lines[-20:])

    def sqlite(self, sql):
        return viewer(self.db, sql)


def viewer(db, sql):
    """What the sqlite3 tool prints for sql on db. It waits for a lock as a player's save
    viewer does (beside a running game, its write lock comes and goes with each save);
    without the wait, the tool gives up at once with "database is locked"."""
    out = subprocess.run(["sqlite3", "-cmd", ".timeout %d" % (x11.scaled(20) * 1000), db, sql],
                         capture_output=True, check=True, timeout=x11.scaled(60))
    return out.stdout.decode("utf-8")


class Peer:
    """Another program with the store open: Python's sqlite3 in a process of its own,
    driven one command at a time (tests/peers/sqlite_peer.py)."""

    def __init__(self, test, db):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "sqlite_peer.py")
        self.proc = subprocess.Popen([sys.executable, script, db], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self._answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        test.addCleanup(self.stop)
        test.assertEqual(self.answer(), "ready")

    def _read(self):
        for line in self.proc.stdout:
            self._answers.put(line.rstrip("\n"))
        self._answers.put(None)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def answer(self):
        try:
            return self._answers.get(timeout=x11.scaled(30))
        except queue.Empty:
            return "no answer"

    def ask(self, command):
        self.send(command)
        return self.answer()

    def rows(self):
        answer = self.ask("rows")
        return json.loads(answer[len("rows "):]) if answer.startswith("rows ") else answer

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=x11.scaled(30))
        self.proc.stdout.close()


KEPT_LINE = "localStorage: the store is busy in another program: writes are kept until it lets go"


def logged(proc, prefix):
    """The JSON values the script logged after prefix, in order."""
    return [json.loads(t[len(prefix):]) for t in x11.js_output(proc.lines) if t.startswith(prefix)]


def store_lines(proc):
    return [l for l in proc.lines if l.startswith("Error ")]


class LocalStorageTest(unittest.TestCase):
    def test_items_survive_restarts_and_the_sqlite_tool_reads_them(self):
        game = Game(self)
        main_js = MEGABYTE_JS + """
            var runs = Number(ls.getItem('runs')) + 1;
            ls.setItem('runs', runs);
            if (runs === 1) {
                var items = %s;
                for (var i = 0; i < items.length; i++) ls.setItem(items[i][0], items[i][1]);
                ls.setItem('megabyte', megabyte());
            }
            console.log('items ' + ascii(dump()));
            console.log('megabyte ' + ascii(ls.getItem('megabyte') === megabyte()));
            var ticks = 0;
            function gameTick() {
                if (++ticks === 3) console.log('ticking ' + ascii(runs));
                if (ticks === 3 && runs === 1) __restartVM();
            }
        """ % json.dumps(ITEMS)
        megabyte_units = 16384 * 65  # UTF-16 units a part: 7 digits, 4 marks, e-acute, an emoji pair, 51 x
        megabyte_bytes = 16384 * 68

        def with_runs(n):
            # Setting 'runs' again moves it to the end of the key order.
            items = [list(i) for i in ITEMS] + [["megabyte", "long:%d" % megabyte_units]]
            return [["runs", "1"]] + items if n == 1 else items + [["runs", str(n)]]

        # First process: a launch, then a restart of the engine.
        proc = game.start(main_js)
        proc.wait_for_line(lambda l: l.endswith("JS: ticking 2"))
        game.close(proc)
        self.assertEqual(logged(proc, "items "), [with_runs(1), with_runs(2)])
        self.assertEqual(logged(proc, "megabyte "), [True, True])
        self.assertEqual(store_lines(proc), [])

        # A new process on the same file.
        proc = game.start(main_js)
        proc.wait_for_line(lambda l: l.endswith("JS: ticking 3"))
        game.close(proc)
        self.assertEqual(logged(proc, "items "), [with_runs(3)])
        self.assertEqual(logged(proc, "megabyte "), [True])

        # The sqlite3 tool sees the same rows, byte for byte: plain strings as UTF-8 text.
        rows = [line.split("|") for line in game.sqlite(
            "SELECT hex(key), typeof(key), hex(value), typeof(value) FROM data ORDER BY rowid;").split()]
        small = [[bytes.fromhex(k).decode("utf-8", "surrogatepass"), bytes.fromhex(v).decode("utf-8", "surrogatepass")]
                 for k, _, v, _ in rows if len(v) < 8192]
        self.assertEqual(small, ITEMS + [["runs", "3"]])
        forms = [[kind, "blob" if text in BLOB_FORM or (kind == "key" and text in BLOB_KEYS) else "text"]
                 for item in ITEMS + [["runs", "3"]] for kind, text in zip(("key", "value"), item)]
        self.assertEqual([[kind, row[i]] for row in rows if len(row[2]) < 8192 for kind, i in (("key", 1), ("value", 3))],
                         forms)
        self.assertEqual(game.sqlite("SELECT length(CAST(value AS BLOB)), substr(value, 1, 8) FROM data "
                                     "WHERE key = 'megabyte';"), "%d|0000000'\n" % megabyte_bytes)
        self.assertEqual(game.sqlite("PRAGMA integrity_check;"), "ok\n")

    def test_a_database_the_sqlite_tool_made_is_read(self):
        game = Game(self)
        os.makedirs(os.path.dirname(game.db))
        game.sqlite("CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT);"
                    "INSERT INTO data VALUES ('best', '9001');"
                    "INSERT INTO data VALUES ('player''s name', 'Zo\u00eb \U0001F3AE');"
                    "INSERT INTO data VALUES ('options', '{\"sound\":false}');")
        proc = game.start("""
            console.log('items ' + ascii(dump()));
            ls.setItem('best', '9002');
            console.log('written');
        """)
        proc.wait_for_line(lambda l: l.endswith("JS: written"))
        game.close(proc)
        self.assertEqual(logged(proc, "items "), [[["best", "9001"], ["player's name", "Zo\u00eb \U0001F3AE"],
                                                   ["options", "{\"sound\":false}"]]])
        self.assertEqual(game.sqlite("SELECT key, value FROM data ORDER BY rowid;"),
                         "player's name|Zo\u00eb \U0001F3AE\noptions|{\"sound\":false}\nbest|9002\n")

    def test_killing_the_process_mid_burst_keeps_every_finished_write(self):
        # The rollback journal with synchronous=FULL: each setItem commits before it
        # returns. Items of growing sizes split pages and spill to overflow pages.
        seed = int(os.environ.get("ORVEL_TEST_SEED", random.randrange(1 << 30)))
        print("seed %d" % seed, flush=True)
        rng = random.Random(seed)
        game = Game(self)
        value_js = "function value(i) { return ('v' + i + ':').repeat(1 + (i * 37) % 700); }"

        def value(i):
            return ("v%d:" % i) * (1 + (i * 37) % 700)

        burst_js = value_js + """
            // A read first: no statement of the store may hold its lock into the burst.
            var first = ls.length;
            ls.getItem('item0');
            ls.key(0);
            console.log('burst from ' + first);
            for (var i = first; ; i++) {
                ls.setItem('item' + i, value(i));
                console.log('set ' + i);
            }
        """
        done = set()
        for round_no in range(5):
            proc = game.start(burst_js)
            start = proc.wait_for_line(lambda l: " JS: burst from " in l)
            first = int(proc.lines[start].rsplit(" ", 1)[1])
            self.assertEqual(first, len(done), "seed %d round %d" % (seed, round_no))
            wanted = rng.randrange(20, 300)
            proc.wait_for_line(lambda l: l.endswith("JS: set %d" % (first + wanted)), timeout=60, start=start)
            proc.proc.kill()  # SIGKILL, wherever the burst is
            proc.wait()
            sets = [int(t.split()[1]) for t in x11.js_output(proc.lines) if t.startswith("set ")]
            self.assertEqual(game.sqlite("PRAGMA integrity_check;"), "ok\n", "seed %d" % seed)
            stored = dict(line.split("=", 1) for line in
                          game.sqlite("SELECT key || '=' || value FROM data;").splitlines())
            for i in sets:
                self.assertEqual(stored.get("item%d" % i), value(i),
                                 "item %d was logged as set; seed %d round %d" % (i, seed, round_no))
            # Items after the last logged one may or may not have landed; the next
            # round writes on from the stored count.
            done = set(stored)
            self.assertEqual(sorted(done), sorted("item%d" % i for i in range(len(done))), "seed %d" % seed)

        # Every stored item is exact, and the engine opens the file without complaint.
        for key, v in stored.items():
            self.assertEqual(v, value(int(key[4:])), key)
        proc = game.start("console.log('count ' + ls.length);")
        proc.wait_for_line(lambda l: " JS: count " in l)
        game.close(proc)
        self.assertEqual(x11.js_output(proc.lines)[0], "count %d" % len(done))
        self.assertEqual(store_lines(proc), [])

    def test_a_damaged_file_is_reported_and_left_as_it_was(self):
        game = Game(self)
        os.makedirs(os.path.dirname(game.db))
        rng = random.Random(13)
        damaged = b"SQLite format 3\x00" + bytes(rng.randrange(256) for _ in range(8192 - 16))
        with open(game.db, "wb") as f:
            f.write(damaged)
        proc = game.start("""
            var r = [ls.getItem('best')];
            ls.setItem('best', '1');
            ls.removeItem('best');
            ls.clear();
            r.push(ls.key(0), ls.length);
            console.log('results ' + ascii(r));
            var ticks = 0;
            function gameTick() { if (++ticks === 10) console.log('still running'); }
        """)
        proc.wait_for_line(lambda l: l.endswith("JS: still running"))
        game.close(proc)
        self.assertEqual(logged(proc, "results "), [[None, "", 0]])
        # The writes fail as the reads do (nothing built on a failed read is kept), the
        # first naming why.
        self.assertEqual(store_lines(proc), [
            "Error in CREATE TABLE",
            "Error initializing DB",
            "Error in localStorage.getItem()",
            "Error in localStorage.setItem()",
            "Error in localStorage.removeItem()",
            "Error in localStorage.clear()",
            "Error in localStorage.key(n)",
            "Error in localStorage.length",
        ])
        self.assertIn("localStorage: the file at the store's path is no store SQLite can use: "
                      "writes fail until one is put there", proc.lines)
        self.assertFalse([l for l in proc.lines if "not saved" in l])
        with open(game.db, "rb") as f:
            self.assertEqual(f.read(), damaged)
        self.assertEqual(sorted(os.listdir(os.path.dirname(game.db))), ["jsb.sqlite"])


    def test_a_store_found_damaged_stays_refused_across_a_relaunch(self):
        # A torn copy (its key index older than its table) that quick_check passes, there
        # as the game starts: a read meets a row under another key and the store is
        # refused. The relaunch does not open it again, so nothing lands in it.
        game = Game(self)
        os.makedirs(os.path.dirname(game.db))
        earlier = os.path.join(game.root, "earlier.sqlite")
        table = ("CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT);"
                 "INSERT INTO data VALUES ('a', '1'), ('b', '2'), ('counter', '1');")
        viewer(earlier, table)
        viewer(game.db, table + "DELETE FROM data WHERE key='counter'; INSERT INTO data VALUES ('x', '10');")
        with open(game.db, "rb") as f:
            torn = bytearray(f.read())
        with open(earlier, "rb") as f:
            torn[2 * 4096:3 * 4096] = f.read()[2 * 4096:3 * 4096]  # the key index, as it was
        torn = bytes(torn)
        with open(game.db, "wb") as f:
            f.write(torn)
        self.assertEqual(game.sqlite("PRAGMA quick_check;"), "ok\n")
        relaunch = os.path.join(game.root, "relaunch")
        proc = game.start("""
            var files = jsb.FileUtils.getInstance(), relaunch = %s;
            if (!files.isFileExist(relaunch)) {
                console.log('first ' + ascii(ls.getItem('counter')));
                globalThis.gameTick = function () { if (files.isFileExist(relaunch)) __restartVM(); };
            } else {
                ls.setItem('counter', '2');
                ls.setItem('level', '3');
                console.log('relaunched ' + ascii([ls.getItem('counter'), ls.getItem('a')]));
            }
        """ % json.dumps(relaunch))
        proc.wait_for_line(lambda l: " JS: first " in l)
        open(relaunch, "w").close()
        proc.wait_for_line(lambda l: " JS: relaunched " in l)
        game.close(proc)
        self.assertEqual(logged(proc, "first "), [None])
        self.assertEqual(logged(proc, "relaunched "), [[None, None]])
        self.assertIn("localStorage: the store's file is damaged: writes fail until another file is put there",
                      proc.lines)
        self.assertEqual(store_lines(proc), ["Error in localStorage.getItem()", "Error in localStorage.setItem()",
                                             "Error in localStorage.setItem()", "Error in localStorage.getItem()",
                                             "Error in localStorage.getItem()"])
        with open(game.db, "rb") as f:
            self.assertEqual(f.read(), torn)


class LocalStorageBesideALockTest(unittest.TestCase):
    """Another program holds "jsb.sqlite" locked for longer than any wait of the store:
    a save editor's open write transaction, or an exclusive lock."""

    def make_store(self):
        game = Game(self)
        os.makedirs(os.path.dirname(game.db))
        game.sqlite("CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT); INSERT INTO data VALUES ('level', '7');")
        return game

    def wait_for_rows(self, peer, rows):
        deadline = time.monotonic() + x11.scaled(30)
        seen = peer.rows()
        while seen != rows and time.monotonic() < deadline:
            time.sleep(0.05)
            seen = peer.rows()
        self.assertEqual(seen, rows)

    def test_a_relaunch_beside_a_writer_keeps_its_saves_until_they_are_written(self):
        game = self.make_store()
        peer = Peer(self, game.db)
        self.assertEqual(peer.ask("write backup 1"), "writing")
        proc = game.start("""
            var launch = Number(ls.getItem('launch')) + 1;
            ls.setItem('launch', String(launch));
            if (launch === 1) ls.setItem('level', '8');
            console.log('launch ' + ascii([launch, ls.getItem('level'), ls.length, ls.key(0), ls.key(1)]));
            var ticks = 0;
            function gameTick() {
                if (++ticks !== 3) return;
                if (launch === 1) __restartVM();
                else console.log('relaunched');
            }
        """)
        # Both launches ran their frames while the other program kept its lock.
        proc.wait_for_line(lambda l: l.endswith("JS: relaunched"))
        self.assertEqual(logged(proc, "launch "), [[1, "8", 2, "launch", "level"], [2, "8", 2, "level", "launch"]])
        self.assertEqual(peer.rows(), [["level", "7"], ["backup", "1"]])  # its own view: nothing of the game's yet
        self.assertEqual(peer.ask("end"), "ended")
        self.wait_for_rows(peer, [["backup", "1"], ["level", "8"], ["launch", "2"]])
        peer.stop()
        game.close(proc)
        self.assertEqual(store_lines(proc), [])
        self.assertIn(KEPT_LINE, proc.lines)
        self.assertEqual(game.sqlite("PRAGMA journal_mode; SELECT key, value FROM data ORDER BY rowid;"),
                         "delete\nbackup|1\nlevel|8\nlaunch|2\n")

    def run_until_exit(self, game, peer, release):
        proc = game.start("""
            ls.setItem('a', '1');
            ls.setItem('b', '2');
            ls.removeItem('level');
            console.log('set ' + ascii([ls.getItem('a'), ls.getItem('level')]));
        """)
        proc.wait_for_line(lambda l: " JS: set " in l)
        self.assertEqual(logged(proc, "set "), [["1", None]])
        if release:
            peer.send("end 0.5")
        game.close(proc)
        self.assertEqual(store_lines(proc), [])
        return proc

    def test_a_best_score_read_while_a_backup_tool_holds_the_store_is_never_saved_over(self):
        game = self.make_store()
        game.sqlite("INSERT INTO data VALUES ('best', '500');")
        peer = Peer(self, game.db)
        self.assertEqual(peer.ask("exclusive"), "exclusive")
        proc = game.start("""
            console.log('reading');
            var best = parseInt(ls.getItem('best'), 10) || 0;
            if (120 > best) ls.setItem('best', '120');
            console.log('best ' + ascii([best, ls.getItem('best')]));
        """)
        proc.wait_for_line(lambda l: l.endswith(" JS: reading"))
        self.assertEqual(peer.ask("end 1.5"), "ended")
        proc.wait_for_line(lambda l: " JS: best " in l)
        self.assertEqual(logged(proc, "best "), [[500, "500"]])
        self.assertIn("localStorage: waiting for another program to let go of the store", proc.lines)
        game.close(proc)
        self.assertEqual(store_lines(proc), [])
        self.assertEqual(peer.rows(), [["level", "7"], ["best", "500"]])

    def test_an_exit_after_the_lock_goes_writes_what_was_kept(self):
        game = self.make_store()
        peer = Peer(self, game.db)
        self.assertEqual(peer.ask("exclusive"), "exclusive")
        self.run_until_exit(game, peer, True)
        self.assertEqual(peer.answer(), "ended")
        self.assertEqual(peer.rows(), [["a", "1"], ["b", "2"]])

    def test_an_exit_while_the_lock_lasts_says_how_many_keys_were_not_saved(self):
        game = self.make_store()
        peer = Peer(self, game.db)
        self.assertEqual(peer.ask("exclusive"), "exclusive")
        proc = self.run_until_exit(game, peer, False)
        self.assertIn("localStorage: the store was still busy in another program at exit: 3 keys not saved",
                      proc.lines)
        self.assertEqual(peer.ask("end"), "ended")
        self.assertEqual(peer.rows(), [["level", "7"]])


# A game that reads its best score at start and saves now and then, as the demo does.
# Saves every 10 frames, but none while a file "hold" lies beside the store: a player's
# tool copies the store between saves.
SAVING_JS = """
var best = ls.getItem('best');
if (best === null) ls.setItem('best', best = '216');
console.log('start ' + ascii(best));
var files = jsb.FileUtils.getInstance(), held = false;
var hold = files.getWritablePath().replace(/\/?$/, '/hold');
var ticks = 0;
function gameTick() {
    if (files.isFileExist(hold) !== held) {
        held = !held;
        console.log(held ? 'holding' : 'saving');
    }
    if (held || ++ticks % 10 !== 0) return;
    ls.setItem('plays', String(ticks));
    console.log('saved ' + ascii([ticks, ls.getItem('best')]));
}
"""


class LocalStorageRestoredTest(unittest.TestCase):
    """Players and their tools copy, sync and restore "jsb.sqlite" as one file, also
    while the game runs: the store is that one file between calls."""

    def saves_until(self, proc, best):
        """The game's saves until one reads the best score given."""
        proc.wait_for_line(lambda l: " JS: saved " in l and logged_line(l, "saved ")[1] == best)

    @contextlib.contextmanager
    def saves_held(self, game, proc):
        """The game holds its saves for the time of the block (SAVING_JS)."""
        hold = os.path.join(os.path.dirname(game.db), "hold")
        mark = len(proc.lines)
        open(hold, "w").close()
        proc.wait_for_line(lambda l: l.endswith(" JS: holding"), start=mark)
        try:
            yield
        finally:
            mark = len(proc.lines)
            os.remove(hold)
            proc.wait_for_line(lambda l: l.endswith(" JS: saving"), start=mark)

    def test_a_save_restored_by_rename_while_the_game_runs_is_the_one_it_keeps(self):
        game = Game(self)
        game.close(game.start(SAVING_JS))  # an earlier run
        proc = game.start(SAVING_JS)
        proc.wait_for_line(lambda l: " JS: saved " in l)
        synced = os.path.join(self.enterContext(tempfile.TemporaryDirectory()), "synced.sqlite")
        subprocess.run(["sqlite3", synced, "CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT);"
                        "INSERT INTO data VALUES ('best', '900');"], check=True)
        shutil.copy(synced, game.db + ".tmp")
        os.rename(game.db + ".tmp", game.db)  # as sync tools replace a file
        self.assertEqual(game.sqlite("SELECT value FROM data WHERE key='best';"), "900\n")  # a save viewer
        self.saves_until(proc, "900")
        self.assertEqual(game.sqlite("SELECT value FROM data WHERE key='best';"), "900\n")
        game.close(proc)
        self.assertEqual(store_lines(proc), [])
        self.assertEqual(game.sqlite("PRAGMA integrity_check; SELECT value FROM data WHERE key='best';"),
                         "ok\n900\n")
        proc = game.start(SAVING_JS)
        proc.wait_for_line(lambda l: " JS: start " in l)
        self.assertEqual(logged(proc, "start "), ["900"])
        game.close(proc)

    def test_a_copy_holds_every_save_and_a_backup_copied_back_is_read_as_it_is(self):
        game = Game(self)
        game.close(game.start(SAVING_JS))  # an earlier run: best 216
        backup = os.path.join(self.enterContext(tempfile.TemporaryDirectory()), "backup.sqlite")
        subprocess.run(["cp", game.db, backup], check=True)
        proc = game.start("ls.setItem('best', '300');" + SAVING_JS)  # a new best
        self.saves_until(proc, "300")
        # A copy of the file alone, taken while the game runs (between its saves), holds
        # the session's saves.
        copy = backup + ".now"
        with self.saves_held(game, proc):
            subprocess.run(["cp", game.db, copy], check=True)
        rows = subprocess.run(["sqlite3", copy, "SELECT key, value FROM data ORDER BY rowid;"], capture_output=True,
                              text=True, check=True).stdout.splitlines()
        self.assertIn("best|300", rows)
        self.assertTrue(any(r.startswith("plays|") for r in rows), rows)
        with self.saves_held(game, proc):
            subprocess.run(["cp", backup, game.db], check=True)  # the same file, its bytes replaced
        self.saves_until(proc, "216")
        game.close(proc)
        self.assertEqual(store_lines(proc), [])
        self.assertEqual(game.sqlite("PRAGMA integrity_check; SELECT value FROM data WHERE key='best';"),
                         "ok\n216\n")


class LocalStorageUnreadableTest(unittest.TestCase):
    """The game run as a normal user on a store it cannot read for a while: its data folder
    left mode 000, or its file root's 0600 as a restore made with sudo leaves it (mode 000
    where the tests run as a normal user, who cannot make another user's file). The game
    reads its best score (null, with its line) and saves its first best on that: the save
    fails with its line, and once the store can be read the real best is there."""

    def run_unreadable(self, closed, readable):
        game = Game(self)
        folder = os.path.dirname(game.db)
        os.makedirs(folder)
        game.sqlite("CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT); INSERT INTO data VALUES ('best', '500');")
        as_root = os.geteuid() == 0
        if as_root:
            for path in (game.root, os.path.join(game.root, "data")):
                os.chmod(path, 0o755)
            os.chown(folder, 65534, 65534)
            os.chown(game.db, 65534, 65534)
        closed(game, as_root)
        argv = x11.install_game(game.root, {"main.js": HELPERS_JS + """
            var best = ls.getItem('best');
            console.log('start ' + ascii(best));
            if (best === null) ls.setItem('best', '120');
            var ticks = 0;
            function gameTick() { if (++ticks % 10 === 0) console.log('best ' + ascii(ls.getItem('best'))); }
        """}, x11.probe_binary())
        if as_root:
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] + argv
        proc = x11.Process(argv, env=game.env, cwd=game.root)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: " JS: best " in l)
        readable(game, as_root)
        mark = len(proc.lines)
        seen = proc.wait_for_line(lambda l: " JS: best " in l and logged_line(l, "best ") is not None, start=mark)
        self.assertEqual(logged_line(proc.lines[seen], "best "), "500")
        game.close(proc)
        self.assertEqual(logged(proc, "start "), [None])
        self.assertEqual(store_lines(proc)[:3], ["Error initializing DB", "Error in localStorage.getItem()",
                                                 "Error in localStorage.setItem()"])
        self.assertIn("localStorage: the store's file cannot be looked at (Permission denied): "
                      "writes fail until it can", proc.lines)
        self.assertEqual(game.sqlite("SELECT key, value FROM data ORDER BY rowid;"), "best|500\n")

    def test_a_folder_that_may_not_be_searched(self):
        self.run_unreadable(lambda game, as_root: os.chmod(os.path.dirname(game.db), 0o000),
                            lambda game, as_root: os.chmod(os.path.dirname(game.db), 0o700))

    def test_a_file_of_another_user(self):
        def closed(game, as_root):
            if as_root:
                os.chown(game.db, 0, 0)
            os.chmod(game.db, 0o600 if as_root else 0o000)

        def readable(game, as_root):
            if as_root:
                os.chown(game.db, 65534, 65534)
            else:
                os.chmod(game.db, 0o600)

        self.run_unreadable(closed, readable)


class LocalStorageFolderMovedTest(unittest.TestCase):
    def test_a_relaunch_while_a_save_manager_has_the_folder_away_makes_nothing(self):
        # A save manager takes the data folder away, the game relaunches meanwhile, and the
        # folder is put back: the relaunch makes no folder in its place (a move back would
        # nest the saves in it), and the game reads its saves once they are back.
        game = Game(self)
        game.close(game.start(SAVING_JS))  # an earlier run: best 216
        folder = os.path.dirname(game.db)
        away = os.path.join(game.root, "data", "away")
        relaunch = os.path.join(game.root, "relaunch")
        proc = game.start("""
            var files = jsb.FileUtils.getInstance(), relaunch = %s;
            console.log('start ' + ascii(ls.getItem('best')));
            var ticks = 0;
            function gameTick() {
                if (files.isFileExist(relaunch)) {
                    files.removeFile(relaunch);
                    __restartVM();
                } else if (++ticks %% 5 === 0) {
                    console.log('best ' + ascii(ls.getItem('best')));
                }
            }
        """ % json.dumps(relaunch))
        proc.wait_for_line(lambda l: " JS: best " in l)
        folder_away.move_away_across_relaunches(self, proc, folder, away, relaunch)
        game.close(proc)
        self.assertEqual(logged(proc, "start "), ["216", None, None])
        self.assertEqual(store_lines(proc), [])
        self.assertEqual(sorted(os.listdir(folder)), ["jsb.sqlite", "jsb.sqlite-journal"])  # nothing nested


def logged_line(line, prefix):
    return json.loads(line.split(" JS: ", 1)[1][len(prefix):])


if __name__ == "__main__":
    unittest.main()
