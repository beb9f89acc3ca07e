"""SIGTERM, SIGINT and SIGHUP (a logout or shutdown, `kill`, Ctrl-C, a closed terminal,
`timeout`) end the game as closing its window does. Another program
(tests/peers/sqlite_peer.py) holds "jsb.sqlite" locked, so the game keeps its saves in
memory; the signal comes, and the exit waits for the lock as after a close: a lock that
goes within its 3 s costs no save; one that outlasts them is counted in a line. However
many of the three signals come, in any order, they are one request: none cuts the exit
short, neither its wait nor the engine's clean-up after it. A signal the game inherited
as ignored (nohup) stays ignored. The process reports the first signal. A launcher that
stops reading the game's output costs it nothing: what it prints then is dropped."""
import contextlib
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402
from test_localstorage import Game, Peer  # noqa: E402

TERM, INT, HUP = signal.SIGTERM, signal.SIGINT, signal.SIGHUP
DEFAULT_DISPOSITIONS = "--default-signal=HUP,INT,TERM,PIPE"

MAIN_JS = """
var ls = sys.localStorage;
ls.setItem('a', '1');
ls.setItem('b', '2');
ls.removeItem('level');
console.log('saved ' + JSON.stringify([ls.getItem('a'), ls.getItem('level')]));
"""
KEPT_LINE = "localStorage: the store is busy in another program: writes are kept until it lets go"
LOST_LINE = "localStorage: the store was still busy in another program at exit: 3 keys not saved"
CLEANUP_BEGIN = "D/jswrapper (473): ScriptEngine::cleanup begin ..."
CLEANUP_END = "D/jswrapper (534): ScriptEngine::cleanup end ..."
# When the second signal comes: 50 ms after the first, or once the saves are written and
# the engine's clean-up has begun.
SOON, IN_CLEANUP = "50 ms later", "in the clean-up"


def ending_line(signo):
    return "%s: the game ends as when its window is closed" % signal.Signals(signo).name


def ending_lines(proc):
    return [l for l in proc.lines if l.endswith(": the game ends as when its window is closed")]


class SignalGame(Game):
    """The real executable, started with the signals as a terminal gives them (or some
    ignored, as nohup leaves them), whatever the test runner inherited; a command given
    as `wrapper` runs it, as `timeout` does."""

    def __init__(self, test):
        super().__init__(test)
        self.db = os.path.join(self.root, "data", "orvel", "jsb.sqlite")

    def argv(self, main_js, ignored=(), wrapper=()):
        argv = x11.install_game(self.root, {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": main_js})
        dispositions = [DEFAULT_DISPOSITIONS]
        if ignored:
            dispositions.append("--ignore-signal=" + ",".join(signal.Signals(s).name[3:] for s in ignored))
        return ["env", *dispositions, *wrapper, *argv]

    def start(self, main_js, ignored=(), wrapper=()):
        proc = x11.Process(self.argv(main_js, ignored, wrapper), env=self.env, cwd=self.root)
        self.test.addCleanup(proc.kill)
        return proc


class TerminationSignalTest(unittest.TestCase):
    def start_beside_a_lock(self, ignored=(), wrapper=()):
        """A store made by an earlier run, held by another program; the game's saves are
        kept in memory."""
        game = SignalGame(self)
        os.makedirs(os.path.dirname(game.db))
        game.sqlite("CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT); INSERT INTO data VALUES ('level', '7');")
        peer = Peer(self, game.db)
        self.assertEqual(peer.ask("exclusive"), "exclusive")
        proc = game.start(MAIN_JS, ignored, wrapper)
        proc.wait_for_line(lambda l: " JS: saved " in l)
        self.assertIn(KEPT_LINE, proc.lines)
        self.assertEqual(x11.js_output(proc.lines), ['saved ["1",null]'])
        return game, peer, proc

    def exit_status(self, proc):
        """The process's status. One that ends by a signal never reaches the sanitizers'
        own exit, which turns a report into exit code 66: look for one in the output."""
        rc = proc.wait()
        self.assertEqual([l for l in proc.lines if "Sanitizer" in l or "runtime error:" in l], [])
        return rc

    def wait_for_ending(self, proc, signo):
        """Until the game says it ends on the signal, or the process is gone."""
        try:
            proc.wait_for_line(lambda l: l == ending_line(signo))
        except AssertionError:
            if proc.proc.poll() is None:
                raise

    def assert_saves_written(self, game, proc):
        self.assertEqual(game.sqlite("SELECT key, value FROM data ORDER BY rowid;"), "a|1\nb|2\n", proc.lines[-20:])
        self.assertEqual(game.sqlite("PRAGMA integrity_check;"), "ok\n")
        self.assertNotIn(LOST_LINE, proc.lines)

    def test_the_exit_on_a_signal_writes_the_kept_saves_once_the_lock_goes(self):
        # One signal; a closed terminal's hang-up, then a `kill` or a shutdown's SIGTERM;
        # Ctrl-C, then a `kill`; a user who sends the request again: one request, also
        # when the second comes while the engine cleans up.
        cases = [(TERM, None, None), (INT, None, None), (HUP, None, None),
                 (HUP, TERM, SOON), (TERM, TERM, SOON), (INT, TERM, SOON), (TERM, INT, SOON), (TERM, HUP, SOON),
                 (HUP, TERM, IN_CLEANUP), (INT, TERM, IN_CLEANUP), (TERM, HUP, IN_CLEANUP)]
        for first, second, when in cases:
            with self.subTest(first=first.name, second=second and second.name, when=when):
                game, peer, proc = self.start_beside_a_lock()
                os.kill(proc.proc.pid, first)
                if when == SOON:
                    time.sleep(0.05)
                    os.kill(proc.proc.pid, second)
                self.wait_for_ending(proc, first)
                peer.send("end")  # within the exit's 3 s
                peer.stop()
                if when == IN_CLEANUP:
                    proc.wait_for_line(lambda l: l == CLEANUP_BEGIN)
                    os.kill(proc.proc.pid, second)
                rc = self.exit_status(proc)
                self.assertEqual(rc, -first)
                self.assert_saves_written(game, proc)
                self.assertEqual(ending_lines(proc), [ending_line(first)])
                self.assertIn(CLEANUP_END, proc.lines, proc.lines[-20:])

    def test_timeout_signals_the_game_then_its_process_group(self):
        # GNU timeout sends its signal to the game, then to the whole process group the
        # game is in. Its timer's SIGALRM, sent here, makes it act at once; with
        # --preserve-status it ends with the game's status (128 + the signal's number).
        game, peer, proc = self.start_beside_a_lock(wrapper=["timeout", "--preserve-status", "-s", "TERM", "3600"])
        group = proc.proc.pid  # timeout leads a process group of its own
        self.addCleanup(self.end_group, group)
        os.kill(group, signal.SIGALRM)
        self.wait_for_ending(proc, TERM)
        peer.send("end")
        peer.stop()
        rc = self.exit_status(proc)
        self.assert_saves_written(game, proc)
        self.assertEqual(ending_lines(proc), [ending_line(TERM)])
        self.assertEqual(rc, 128 + TERM)

    def end_group(self, group):
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def test_a_lock_that_outlasts_the_exit_costs_the_kept_saves_not_the_status(self):
        # A second signal while the exit waits cuts nothing short: the wait runs out.
        for first, second in [(TERM, None), (TERM, HUP), (TERM, INT), (INT, TERM)]:
            with self.subTest(first=first.name, second=second and second.name):
                game, peer, proc = self.start_beside_a_lock()
                os.kill(proc.proc.pid, first)
                self.wait_for_ending(proc, first)
                if second:
                    os.kill(proc.proc.pid, second)
                rc = self.exit_status(proc)
                self.assertIn(LOST_LINE, proc.lines, proc.lines[-20:])
                self.assertEqual(rc, -first)
                self.assertEqual(peer.ask("end"), "ended")
                self.assertEqual(peer.rows(), [["level", "7"]])

    def test_a_hang_up_inherited_as_ignored_stays_ignored(self):
        game, peer, proc = self.start_beside_a_lock(ignored=(HUP,))
        os.kill(proc.proc.pid, HUP)
        os.kill(proc.proc.pid, TERM)
        self.wait_for_ending(proc, TERM)
        peer.send("end")
        peer.stop()
        rc = self.exit_status(proc)
        self.assertEqual(game.sqlite("SELECT key, value FROM data ORDER BY rowid;"), "a|1\nb|2\n")
        self.assertNotIn(ending_line(HUP), proc.lines)
        self.assertEqual(rc, -TERM)


READ_JS = """
var ls = sys.localStorage;
ls.setItem('plays', '1');
console.log('reading');
var best = ls.getItem('best') || '0';
ls.setItem('best', best);
console.log('read ' + best);
"""
# The same read in a promise reaction, queued by the game's tick: a call from the engine.
PROMISE_READ_JS = """
var ls = sys.localStorage;
ls.setItem('plays', '1');
var asked = false;
function gameTick() {
    if (asked) return;
    asked = true;
    console.log('reading');
    Promise.resolve().then(function () {
        var best = ls.getItem('best') || '0';
        ls.setItem('best', best);
        console.log('read ' + best);
    });
}
"""
STOPPED_LINE = ("localStorage: the game is ending while a read waits for another program: the script that read "
                "stops there, and the store takes no more writes")


def failed_calls(lines):
    """The lines of calls into script that failed."""
    return [l for l in lines if "Invoking function" in l or "failed!" in l]


class ReadWaitingAtTheSignalTest(unittest.TestCase):
    """A read waits for as long as another program keeps the store from being read (a
    backup tool's exclusive lock). The first signal stops it without an answer: the
    script that read never goes on (the default it would save never lands), the saves
    kept before it get the exit's wait, and the game ends by the signal. The stop ends
    with that script: the engine's clean-up calls into script as ever."""

    def start_reading(self, main_js=READ_JS):
        game = SignalGame(self)
        os.makedirs(os.path.dirname(game.db))
        game.sqlite("CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT); INSERT INTO data VALUES ('best', '500');")
        peer = Peer(self, game.db)
        self.assertEqual(peer.ask("exclusive"), "exclusive")
        proc = game.start(main_js)
        proc.wait_for_line(lambda l: l.endswith(" JS: reading"))
        return game, peer, proc

    def test_the_first_signal_stops_the_read_and_the_lock_that_goes_costs_no_save(self):
        # main.js's own run fails where the stop met it; a reaction's run has no line.
        main_failed = "E/jswrapper (719): ScriptEngine::evalString script main.js, failed!"
        cases = [(READ_JS, TERM, None, [main_failed]), (READ_JS, HUP, TERM, [main_failed]),
                 (READ_JS, INT, INT, [main_failed]), (PROMISE_READ_JS, TERM, None, []),
                 (PROMISE_READ_JS, HUP, TERM, [])]
        for main_js, first, second, failed in cases:
            with self.subTest(promise=main_js is PROMISE_READ_JS, first=first.name, second=second and second.name):
                game, peer, proc = self.start_reading(main_js)
                os.kill(proc.proc.pid, first)
                if second:
                    time.sleep(0.05)
                    os.kill(proc.proc.pid, second)
                proc.wait_for_line(lambda l: l == STOPPED_LINE)
                peer.send("end")  # within the exit's 3 s
                peer.stop()
                self.assertEqual(proc.wait(), -first)
                self.assertEqual(game.sqlite("PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
                                 "ok\nbest|500\nplays|1\n", proc.lines[-20:])
                self.assertEqual(x11.js_output(proc.lines), ["reading"])
                self.assertEqual(ending_lines(proc), [ending_line(first)])
                self.assertEqual(failed_calls(proc.lines), failed)
                self.assertIn(CLEANUP_END, proc.lines, proc.lines[-20:])

    def test_a_lock_that_never_goes_ends_the_game_within_the_exit_s_wait(self):
        game, peer, proc = self.start_reading()
        os.kill(proc.proc.pid, TERM)
        time.sleep(0.05)
        os.kill(proc.proc.pid, HUP)
        self.assertEqual(proc.wait(), -TERM)
        self.assertIn(STOPPED_LINE, proc.lines)
        self.assertIn("localStorage: the store was still busy in another program at exit: 1 key not saved",
                      proc.lines)
        self.assertEqual(peer.ask("end"), "ended")
        self.assertEqual(peer.rows(), [["best", "500"]])


PIPE_JS = """
var ls = sys.localStorage;
var saved = false;
function gameTick() {
    console.log('tick');
    if (!saved && ls.getItem('output') === 'closed') {
        ls.setItem('after', 'saved');
        saved = true;
    }
}
"""


def store(game, sql):
    """The rows of one statement on the game's store, waiting out the game's own brief
    locks (the sqlite3 tool would fail on one)."""
    with contextlib.closing(sqlite3.connect(game.db, timeout=x11.scaled(30), isolation_level=None)) as db:
        return db.execute(sql).fetchall()


class ClosedOutputTest(unittest.TestCase):
    """`orvel | head -1`: the game's standard output is a pipe whose reader goes away."""

    def test_a_reader_that_goes_away_costs_nothing(self):
        game = SignalGame(self)
        os.makedirs(os.path.dirname(game.db))
        game.sqlite("CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT);")
        errors = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(errors.close)
        proc = subprocess.Popen(game.argv(PIPE_JS), stdout=subprocess.PIPE, stderr=errors, env=game.env,
                                cwd=game.root)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.assertNotEqual(proc.stdout.readline(), b"")
        proc.stdout.close()
        # From now on every line the game prints fails to be written.
        self.assertEqual(store(game, "INSERT INTO data VALUES ('output', 'closed')"), [])
        deadline = time.monotonic() + x11.scaled(60)
        while (proc.poll() is None and time.monotonic() < deadline
               and ("after", "saved") not in store(game, "SELECT key, value FROM data")):
            time.sleep(0.05)
        self.assertIsNone(proc.poll(), "the game ended after its output closed")
        os.kill(proc.pid, TERM)
        rc = proc.wait(timeout=x11.scaled(60))
        errors.seek(0)
        self.assertEqual([l for l in errors if "Sanitizer" in l or "runtime error:" in l], [])
        self.assertEqual(rc, -TERM)
        self.assertEqual(store(game, "SELECT key, value FROM data ORDER BY rowid"),
                         [("output", "closed"), ("after", "saved")])


if __name__ == "__main__":
    unittest.main()
