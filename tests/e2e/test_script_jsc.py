"""The executable runs its start-up scripts from enciphered ".jsc" files (XXTEA with the
build's script key, gzip-compressed inside), prefers them to the plain ".js" files beside
them, and reports a corrupt ".jsc" with a log line while the window keeps running. The
fixtures are made here with Python's gzip module and an XXTEA written apart from the
engine's (tests/tools/jsc.py, checked against the published vectors first)."""
import gzip
import os
import random
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import jsc  # noqa: E402
import orvel_x11 as x11  # noqa: E402

BUILTIN = "jsb-adapter/jsb-builtin"
TICK_JS = "\nvar ticks = 0; function gameTick() { if (++ticks === 3) console.log('ticking'); }\n"


def decrypt_line(line, jsc_path):
    return "E/jswrapper (%d): [ERROR] (scripting/js-bindings/manual/jsb_global, %d): Can't decrypt code for %s" % (
        line, line, jsc_path)


class ScriptJscTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        jsc.check_vectors(os.path.join(HERE, "..", "data", "xxtea_vectors.txt"))
        cls.key = x11.script_key()
        rng = random.Random(20240611)
        print("seed 20240611", file=sys.stderr)
        cls.noise = bytes(rng.randrange(256) for _ in range(333))

    def run_game(self, files):
        """Starts the game, waits for its third frame, closes it; returns its output."""
        with tempfile.TemporaryDirectory() as folder:
            argv = x11.install_game(folder, files)
            proc = x11.Process(argv, cwd=folder)
            try:
                wid = x11.find_window(proc)
                proc.wait_for_line(lambda l: l.endswith("JS: ticking"))
                x11.request_close(wid)
                self.assertEqual(proc.wait(), 0, proc.lines[-20:])
            finally:
                proc.kill()
        self.assertFalse([l for l in proc.lines if self.key in l], "the script key was printed")
        return proc.lines

    def test_enciphered_startup_scripts_are_preferred(self):
        lines = self.run_game({
            BUILTIN + ".jsc": jsc.make_jsc("var jsb = {from: 'jsc'}; console.log('builtin from jsc');", self.key),
            BUILTIN + ".js": "console.log('builtin from js');",
            "main.jsc": jsc.make_jsc("console.log('main from jsc, jsb.from = ' + jsb.from);" + TICK_JS, self.key),
            "main.js": "console.log('main from js');" + TICK_JS,
        })
        self.assertEqual(x11.js_output(lines)[:3], ["builtin from jsc", "main from jsc, jsb.from = jsc", "ticking"])

    def test_forms_mix_script_by_script(self):
        big = "".join("var v%d = %d;\n" % (i, i) for i in range(20000))  # inflates past the first buffer
        lines = self.run_game({
            BUILTIN + ".jsc": jsc.make_jsc("console.log('builtin, not compressed');", self.key, compress=False),
            "main.jsc": jsc.make_jsc(big + "console.log('main, compressed, v19999 = ' + v19999);" + TICK_JS,
                                     self.key),
        })
        self.assertEqual(x11.js_output(lines)[:2], ["builtin, not compressed", "main, compressed, v19999 = 19999"])

    def test_corrupt_enciphered_scripts_are_reported(self):
        builtin = jsc.make_jsc("console.log('builtin ran');" + TICK_JS, self.key)
        whole = jsc.make_jsc("console.log('never');" + TICK_JS, self.key)
        stream = gzip.compress(b"console.log('never');" * 50, mtime=0)
        cases = {  # main.jsc content, the line that reports it
            "random bytes": (self.noise, 184),
            "wrong key": (jsc.make_jsc("console.log('never');", "0000000000000000"), 184),
            "cut short": (whole[:-8], 184),
            "empty": (b"", 184),
            "gzip magic, no stream": (jsc.xxtea_encrypt(b"\x1f\x8b" + self.noise, self.key.encode()), 192),
            "gzip cut short": (jsc.xxtea_encrypt(stream[:len(stream) // 2], self.key.encode()), 192),
        }
        for name, (content, line) in cases.items():
            with self.subTest(name):
                lines = self.run_game({
                    # main.js cannot run, so the builtin defines the tick the test waits for
                    BUILTIN + ".jsc": builtin,
                    "main.jsc": content,
                    # The plain file is no fallback: the enciphered form exists.
                    "main.js": "console.log('plain main');",
                })
                self.assertIn(decrypt_line(line, "main.jsc"), lines)
                self.assertIn("E/jswrapper (756): ScriptEngine::runScript script main.js, buffer is empty!", lines)
                self.assertEqual(x11.js_output(lines)[:2], ["builtin ran", "ticking"])
                self.assertNotIn("plain main", x11.js_output(lines))


if __name__ == "__main__":
    unittest.main()
