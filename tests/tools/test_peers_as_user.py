#!/usr/bin/env python3
"""The network peers (tests/peers/peers.py serve, nginx included) start for a normal user:
with a normal user's PATH, which holds no sbin folder while nginx is /usr/sbin/nginx, and,
when the test runs as root (as CI does), also as nobody with the environment setpriv gives
it. Each bench must answer on every peer. The peers run from a copy anyone can read, as
the tree may lie in root's closed home. Run by ctest as Peers.StartForANormalUser."""

import json
import os
import selectors
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from timescale import scaled  # noqa: E402

# Debian's PATH for a normal user's login shell (/etc/profile).
USER_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/games"
START_TIMEOUT = 60.0
STOP_TIMEOUT = 20.0
LIFETIME = 300


def read_line(proc, timeout):
    """The child's first line of output, or "" when none comes within timeout."""
    with selectors.DefaultSelector() as selector:
        selector.register(proc.stdout, selectors.EVENT_READ)
        if not selector.select(timeout):
            return ""
    return proc.stdout.readline()


def fetch(url, ca=None):
    context = ssl.create_default_context(cafile=ca) if ca else None
    with urllib.request.urlopen(url, timeout=scaled(10), context=context) as answer:
        return answer.status, answer.read()


class PeersAsUserTest(unittest.TestCase):
    def setUp(self):
        copy = tempfile.mkdtemp(prefix="orvel-peers-copy-")
        self.addCleanup(shutil.rmtree, copy)
        shutil.copytree(os.path.join(ROOT, "tests", "peers"), os.path.join(copy, "peers"),
                        ignore=shutil.ignore_patterns("node_modules", "__pycache__"))
        os.makedirs(os.path.join(copy, "e2e"))
        for name in ("timescale.py", "programs.py"):
            shutil.copy(os.path.join(ROOT, "tests", "e2e", name), os.path.join(copy, "e2e"))
        for folder, _, files in os.walk(copy):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        self.script = os.path.join(copy, "peers", "peers.py")

    def serve(self, prefix, env):
        argv = prefix + ["/usr/bin/python3", "-B", self.script, "serve", "--lifetime", str(scaled(LIFETIME))]
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

        def stop():
            """Ends it by its pid and returns what it wrote on stderr."""
            if proc.poll() is None:
                os.kill(proc.pid, signal.SIGTERM)
            try:
                return proc.communicate(timeout=scaled(STOP_TIMEOUT))[1]
            except subprocess.TimeoutExpired:
                proc.kill()
                return proc.communicate()[1]

        self.addCleanup(stop)
        line = read_line(proc, scaled(START_TIMEOUT))
        if not line:
            self.fail("the peers did not start: %s" % stop())
        return proc, json.loads(line), stop

    def test_every_peer_answers(self):
        timescale = {k: v for k, v in os.environ.items() if k in ("ORVEL_TIMEOUT_SCALE", "ORVEL_BUILD_TIMEOUT_SCALE")}
        cases = [("a normal user's PATH", [], dict(timescale, PATH=USER_PATH, HOME=tempfile.gettempdir()))]
        if os.geteuid() == 0:
            keep = ["/usr/bin/env"] + ["%s=%s" % kv for kv in timescale.items()]
            cases.append(("nobody", ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                     "--reset-env"] + keep, None))
        for name, prefix, env in cases:
            with self.subTest(name):
                proc, bench, stop = self.serve(prefix, env)
                urls = bench["urls"]
                self.assertEqual(sorted(urls), ["https", "https_other", "nginx", "python"])
                self.assertEqual(fetch(urls["nginx"] + "/hello.txt"), (200, b"Hello from nginx\n"))
                self.assertEqual(fetch(urls["https"] + "/hello.txt", bench["ca"]), (200, b"Hello from nginx\n"))
                status, body = fetch(urls["python"] + "/echo")
                self.assertEqual((status, json.loads(body)["method"]), (200, "GET"))
                stop()
                self.assertEqual(proc.returncode, 0)
                self.assertFalse(os.path.exists(bench["tmp"]), "the bench leaves its folder behind")


if __name__ == "__main__":
    unittest.main()
