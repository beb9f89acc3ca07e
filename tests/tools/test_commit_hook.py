#!/usr/bin/env python3
"""The commit-message hook (scripts/git-hooks/commit-msg) on good and bad messages, and
its installation by scripts/install-hooks.sh into a scratch repository's hooks folder
from one of its worktrees, where git then refuses a bad message. Run by ctest as
CommitHook.Messages and CommitHook.Install."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HOOK = os.path.join(ROOT, "scripts", "git-hooks", "commit-msg")
INSTALL = os.path.join(ROOT, "scripts", "install-hooks.sh")
SUBJECT_72 = "Subject of exactly seventy-two characters, counted as characters: é ...."


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


class MessagesTest(unittest.TestCase):
    def check(self, message):
        with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".msg", delete=False) as f:
            f.write(message)
        try:
            return run([HOOK, f.name])
        finally:
            os.unlink(f.name)

    def test_messages(self):
        self.assertEqual(len(SUBJECT_72), 72)
        cases = [
            ("one line", "Fix the pump\n", True),
            ("subject and body", "Fix the pump\n\nWhy it was wrong.\nMore.\n", True),
            ("72 characters", SUBJECT_72 + "\n\nBody.\n", True),
            ("73 characters", SUBJECT_72 + "x\n", False),
            ("no blank line", "Fix the pump\nWhy it was wrong.\n", False),
            ("comments do not count", "\n# " + "c" * 100 + "\nFix the pump\n# note\n\nBody.\n", True),
            ("below the scissors", "Fix\n\n# " + "-" * 24 + " >8 " + "-" * 24 + "\n" + "d" * 100 + "\n", True),
        ]
        for name, message, good in cases:
            with self.subTest(name):
                result = self.check(message)
                self.assertEqual(result.returncode == 0, good, result.stderr)
                if not good:
                    self.assertIn("commit-msg:", result.stderr)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.repo = os.path.join(self.tmp, "repo")
        os.makedirs(os.path.join(self.repo, "scripts", "git-hooks"))
        shutil.copy(INSTALL, os.path.join(self.repo, "scripts"))
        shutil.copy(HOOK, os.path.join(self.repo, "scripts", "git-hooks"))
        self.git("init", "-q", cwd=self.repo)
        self.git("add", "-A", cwd=self.repo)
        self.git("commit", "-q", "-m", "Start", cwd=self.repo)
        self.tree = os.path.join(self.tmp, "tree")
        self.git("worktree", "add", "-q", "-b", "work", self.tree, cwd=self.repo)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def git(self, *args, cwd):
        env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
                   GIT_COMMITTER_EMAIL="t@t", GIT_CONFIG_GLOBAL="/dev/null")
        return subprocess.run(["git", *args], cwd=cwd, capture_output=True, text=True, env=env)

    def test_installed_from_a_worktree_where_git_looks(self):
        first = run([os.path.join(self.tree, "scripts", "install-hooks.sh")])
        self.assertEqual(first.returncode, 0, first.stderr)
        hooks = self.git("rev-parse", "--path-format=absolute", "--git-path", "hooks", cwd=self.tree).stdout.strip()
        installed = os.path.join(hooks, "commit-msg")
        self.assertTrue(os.access(installed, os.X_OK), installed)
        again = run([os.path.join(self.tree, "scripts", "install-hooks.sh")])
        self.assertEqual((again.returncode, again.stdout), (0, ""), "a second run changes nothing")

        with open(os.path.join(self.tree, "f"), "w") as f:
            f.write("x")
        self.git("add", "f", cwd=self.tree)
        bad = self.git("commit", "-q", "-m", "Subject\nno blank line", cwd=self.tree)
        self.assertNotEqual(bad.returncode, 0)
        self.assertIn("commit-msg:", bad.stderr)
        good = self.git("commit", "-q", "-m", "Subject\n\nBody", cwd=self.tree)
        self.assertEqual(good.returncode, 0, good.stderr)

    def test_a_hook_of_another_origin_is_left_alone(self):
        hooks = self.git("rev-parse", "--path-format=absolute", "--git-path", "hooks", cwd=self.tree).stdout.strip()
        os.makedirs(hooks, exist_ok=True)
        theirs = os.path.join(hooks, "commit-msg")
        with open(theirs, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        result = run([os.path.join(self.tree, "scripts", "install-hooks.sh")])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(theirs) as f:
            self.assertEqual(f.read(), "#!/bin/sh\nexit 0\n")


if __name__ == "__main__":
    unittest.main()
