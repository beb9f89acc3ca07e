"""Two and three games on one writable folder write into the same "jsb.sqlite" at
once, from a fresh start: every item each of them set is stored, none reports an
error, and the file stays sound. Each game is its own copy of the probe build in its
own folder; they share XDG_DATA_HOME."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

ITEMS_PER_GAME = 1500
# Each commit syncs the file, so a round on a disk takes a minute or two: the default
# run does one; ORVEL_SHARED_STORAGE_ROUNDS=10 is the full check. The file must be on a
# disk: in memory the commits are too short for the games to meet on a lock.
ROUNDS = int(os.environ.get("ORVEL_SHARED_STORAGE_ROUNDS", 1))
FOLDER = os.environ.get("ORVEL_SHARED_STORAGE_DIR")

WRITER_JS = """
var ls = sys.localStorage;
var me = '%s';
ls.getItem('warm-up');
for (var i = 0; i < %d; i++) ls.setItem(me + ':' + i, me + ' wrote item ' + i);
console.log('written by ' + me);
"""


class SharedLocalStorageTest(unittest.TestCase):
    def run_round(self, games, round_no):
        folder = tempfile.TemporaryDirectory(dir=FOLDER)
        self.addCleanup(folder.cleanup)
        data = os.path.join(folder.name, "data")
        env = dict(os.environ, XDG_DATA_HOME=data)
        names = ["game%d" % g for g in range(games)]
        procs = []
        for name in names:
            root = os.path.join(folder.name, name)
            os.makedirs(root)
            argv = x11.install_game(root, {"main.js": WRITER_JS % (name, ITEMS_PER_GAME)}, x11.probe_binary())
            proc = x11.Process(argv, env=env, cwd=root)
            self.addCleanup(proc.kill)
            procs.append(proc)
        for name, proc in zip(names, procs):
            proc.wait_for_line(lambda l: l.endswith("JS: written by " + name), timeout=240)
        for proc in procs:
            x11.request_close(x11.find_window(proc))
            self.assertEqual(proc.wait(), 0, proc.lines[-20:])
        where = "%d games, round %d" % (games, round_no)
        for proc in procs:
            self.assertEqual([l for l in proc.lines if l.startswith("Error ")], [], where)
        db = os.path.join(data, "orvel_probe", "jsb.sqlite")
        rows = subprocess.run(["sqlite3", db, "SELECT key || '=' || value FROM data;"],
                              capture_output=True, check=True, text=True).stdout.splitlines()
        stored = dict(r.split("=", 1) for r in rows)
        expected = {"%s:%d" % (n, i): "%s wrote item %d" % (n, i) for n in names for i in range(ITEMS_PER_GAME)}
        missing = sorted(set(expected) - set(stored))
        self.assertEqual(missing[:10], [], "%s: %d items lost" % (where, len(missing)))
        self.assertEqual(stored, expected, where)
        check = subprocess.run(["sqlite3", db, "PRAGMA integrity_check;"], capture_output=True, text=True)
        self.assertEqual(check.stdout, "ok\n", where)

    def test_two_games_keep_every_item(self):
        for round_no in range(ROUNDS):
            self.run_round(2, round_no)

    def test_three_games_keep_every_item(self):
        for round_no in range(ROUNDS):
            self.run_round(3, round_no)


if __name__ == "__main__":
    unittest.main()
