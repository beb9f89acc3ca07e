"""The game's data folder as a player has it: under $HOME by the XDG base-directory rule,
whatever home the user's passwd entry names (a service account with its own HOME, sudo -E,
a container), so the saves are where the next launch looks; and where a folder above it
may not be searched, the store there is refused with a line, never one made elsewhere.
Runs the probe build (sys.localStorage) as user nobody where the test runs as root (whom
permissions do not stop; nobody's passwd home is /nonexistent), else as the test's user."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

NOBODY = 65534
PROBE = "orvel_probe"

GAME_JS = """
var ls = sys.localStorage;
var best = ls.getItem('best');
console.log('best ' + JSON.stringify(best));
if (best === null) ls.setItem('best', '216');
console.log('saved');
"""


def as_user(argv):
    """argv run as nobody where the test is root; as it is otherwise."""
    if os.geteuid() != 0:
        return argv
    setpriv = shutil.which("setpriv", path="/usr/bin:/bin:/usr/sbin:/sbin")
    return [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"] + argv


def give_to_user(path):
    if os.geteuid() == 0:
        os.chown(path, NOBODY, NOBODY)


class DataFolderTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = folder.name
        os.chmod(self.root, 0o755)
        self.game = os.path.join(self.root, "game")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.game)
        os.makedirs(self.home)
        give_to_user(self.home)
        self.argv = x11.install_game(self.game, {"jsb-adapter/jsb-builtin.js": "// nothing to adapt",
                                                 "main.js": GAME_JS}, x11.probe_binary())
        self.env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        self.env["HOME"] = self.home

    def run_game(self):
        proc = x11.Process(as_user(self.argv), env=self.env, cwd=self.game)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: l.endswith(" JS: saved"))
        x11.request_close(x11.find_window(proc))
        self.assertEqual(proc.wait(), 0, proc.lines[-20:])
        return proc

    def test_the_saves_are_under_home_and_read_at_the_next_launch(self):
        # The game installed where the player may not write, as a package puts it.
        installed = sorted(os.listdir(self.game))
        first = self.run_game()
        second = self.run_game()
        self.assertEqual([t for t in x11.js_output(first.lines + second.lines) if t.startswith("best ")],
                         ["best null", 'best "216"'])
        self.assertTrue(os.path.isfile(os.path.join(self.home, ".local", "share", PROBE, "jsb.sqlite")))
        self.assertEqual(sorted(os.listdir(self.game)), installed)
        self.assertEqual([l for l in first.lines + second.lines if l.startswith(("localStorage:", "Error ",
                                                                                 "FileUtils:"))], [])

    def test_a_data_home_that_may_not_be_searched_is_refused_not_moved(self):
        # The game unpacked in a folder of the player's own, and ~/.local/share left to
        # root (0700) by a command run with sudo: the store there cannot be looked at.
        give_to_user(self.game)
        share = os.path.join(self.home, ".local", "share")
        os.makedirs(share)
        give_to_user(os.path.dirname(share))
        os.chmod(share, 0o700 if os.geteuid() == 0 else 0)
        self.addCleanup(os.chmod, share, 0o755)
        installed = sorted(os.listdir(self.game))
        proc = self.run_game()
        self.assertEqual([t for t in x11.js_output(proc.lines) if t.startswith("best ")], ["best null"])
        # The store's own line names the cause (its wording is the store's).
        self.assertTrue([l for l in proc.lines if l.startswith("localStorage:") and "Permission denied" in l],
                        proc.lines[-20:])
        self.assertEqual(sorted(os.listdir(self.game)), installed)
        os.chmod(share, 0o755)
        self.assertEqual(os.listdir(share), [])


if __name__ == "__main__":
    unittest.main()
