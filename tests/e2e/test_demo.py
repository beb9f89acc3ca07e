"""The bundled demo game as the build packs it into build/game/ and as a newcomer sees
it: the scripts ship only enciphered (an independent XXTEA and gzip read them back to
the sources), the screenshot that the run command takes shows sprites from the PNG
atlas and canvas text, clicks add critters, the best score survives a restart in local
storage, and keys change the scene. The pack tool does the same for a game maker's own
folder. Screenshots go to <build>/test-output/."""
import gzip
import importlib.util
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
import jsc  # noqa: E402
import orvel_x11 as x11  # noqa: E402

SCREENSHOT_TOOL = os.path.join(ROOT, "scripts", "demo_screenshot.py")
_screenshot_source = importlib.util.spec_from_file_location("demo_screenshot", SCREENSHOT_TOOL)
demo_screenshot = importlib.util.module_from_spec(_screenshot_source)
_screenshot_source.loader.exec_module(demo_screenshot)

DEMO = os.path.join(ROOT, "demo")
SAVED = re.compile(r"^run: screenshot of the demo saved to (.+)$", re.M)
HUD_HEIGHT, HELP_HEIGHT = 64, 48
# Body colours of the four critters in assets/critters.png (tools/demo_assets.py).
CRITTER_COLOURS = {"pink": (236, 84, 148), "green": (70, 190, 90), "blue": (70, 130, 235), "yellow": (245, 190, 40)}
COLOUR_TOLERANCE = 40


def packed_game():
    return os.path.join(os.environ["ORVEL_BUILD_DIR"], "game")


def pack_tool():
    return os.path.join(os.environ["ORVEL_BUILD_DIR"], "bin", "orvel_jsc")


def output_path(name):
    folder = os.path.join(os.environ["ORVEL_BUILD_DIR"], "test-output")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def pixels(width, rgb, x0, y0, x1, y1):
    for y in range(y0, y1):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        for x in range(x0, x1):
            yield row[3 * x], row[3 * x + 1], row[3 * x + 2]


def near(p, colour, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(p, colour))


def brightness(width, rgb, x0, y0, x1, y1):
    total = count = 0
    for p in pixels(width, rgb, x0, y0, x1, y1):
        total += sum(p)
        count += 1
    return total / (3.0 * count)


class DemoGameTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.data_home = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(self.data_home.cleanup)
        self.game = os.path.join(self.folder.name, "game")
        shutil.copytree(packed_game(), self.game)
        self.env = dict(os.environ, XDG_DATA_HOME=self.data_home.name)

    def test_scripts_ship_only_enciphered_and_read_back_to_the_sources(self):
        key = x11.script_key().encode("utf-8")
        sources = []
        for folder, _, files in os.walk(DEMO):
            for name in files:
                sources.append(os.path.relpath(os.path.join(folder, name), DEMO))
        self.assertIn("main.js", sources)
        self.assertIn(os.path.join("jsb-adapter", "jsb-builtin.js"), sources)
        for rel in sources:
            with open(os.path.join(DEMO, rel), "rb") as f:
                original = f.read()
            if rel.endswith(".js"):
                self.assertFalse(os.path.exists(os.path.join(self.game, rel)), rel + " shipped in the clear")
                with open(os.path.join(self.game, rel + "c"), "rb") as f:
                    plain = jsc.xxtea_decrypt(f.read(), key)
                self.assertIsNotNone(plain, rel + "c does not decipher with the build's key")
                self.assertEqual(plain[:2], b"\x1f\x8b", rel + "c is not gzip inside")
                self.assertEqual(gzip.decompress(plain), original, rel)
            else:
                with open(os.path.join(self.game, rel), "rb") as f:
                    self.assertEqual(f.read(), original, rel)
        self.assertTrue(os.access(os.path.join(self.game, "orvel"), os.X_OK))
        shipped = [os.path.relpath(os.path.join(folder, name), self.game)
                   for folder, _, files in os.walk(self.game) for name in files]
        self.assertEqual([name for name in shipped if name.endswith(".js")], [])
        self.assertEqual(len([name for name in shipped if name.endswith(".jsc")]),
                         len([name for name in sources if name.endswith(".js")]))

    def test_screenshot_shows_sprites_and_text_and_the_best_score_is_kept(self):
        # The first run goes through the screenshot tool as the run command calls it.
        requested = output_path("demo-first-run.png")
        if os.path.exists(requested):
            os.remove(requested)
        done = subprocess.run([sys.executable, SCREENSHOT_TOOL, self.game, requested, "--seconds", "3",
                               "--clicks", "150,300", "360,480"], env=self.env, capture_output=True, text=True,
                              timeout=120)
        lines = done.stdout.splitlines()
        js = x11.js_output(lines)
        self.assertEqual(done.returncode, 0, "\n".join(lines[-30:]) + done.stderr)
        saved = SAVED.findall(done.stdout)
        self.assertEqual(saved, [os.path.abspath(requested)], done.stdout[-2000:])
        shot = saved[0]
        self.assertIn("demo: ready, 120 critters, best 120", js, "\n".join(lines[-30:]))
        self.assertIn("demo: critters 144 (+24)", js)
        self.assertIn("demo: critters 168 (+24)", js)
        self.assertIn("demo: best 168", js)
        self.assertFalse([l for l in lines if l.startswith("E/")], "errors logged:\n" + "\n".join(lines))

        width, height, rgb = read_png_rgb(shot)
        self.assertEqual((width, height), (512, 768))
        play = (0, HUD_HEIGHT, width, height - HELP_HEIGHT)
        counts = dict.fromkeys(CRITTER_COLOURS, 0)
        distinct = set()
        for p in pixels(width, rgb, *play):
            distinct.add(p)
            for name, colour in CRITTER_COLOURS.items():
                if near(p, colour, COLOUR_TOLERANCE):
                    counts[name] += 1
        msg = "see %s" % shot
        self.assertGreater(len(distinct), 500, msg)
        for name, count in counts.items():
            self.assertGreater(count, 500, "%s critters: %d pixels; %s" % (name, count, msg))
        # Text: light glyph pixels on the dark panels, top and bottom.
        for box in ((0, 0, width, HUD_HEIGHT), (0, height - HELP_HEIGHT, width, height)):
            light = sum(1 for p in pixels(width, rgb, *box) if min(p) > 170)
            self.assertGreater(light, 400, "text in %s: %d light pixels; %s" % (box, light, msg))

        database = os.path.join(self.data_home.name, "orvel", "jsb.sqlite")
        with sqlite3.connect(database) as db:
            self.assertEqual(db.execute("SELECT value FROM data WHERE key = 'orvel-demo.best'").fetchone(), ("168",))

        # A second run starts from the kept best score; N dims the scene, C recolours it.
        proc = x11.Process([os.path.join(self.game, "orvel")], env=self.env, cwd=self.game)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: l.endswith("JS: demo: ready, 120 critters, best 168"), timeout=30)
        wid = x11.find_window(proc)
        x11.xdotool("windowfocus", "--sync", wid)
        time.sleep(0.5)
        before = demo_screenshot.grab_window(wid)
        for key, line in (("n", "demo: night on"), ("c", "demo: colours rainbow")):
            start = proc.pump()
            x11.xdotool("key", "--window", wid, key)
            proc.wait_for_line(lambda l: l.endswith("JS: " + line), timeout=10, start=start)
        time.sleep(0.5)
        after = demo_screenshot.grab_window(wid)
        demo_screenshot.write_png(output_path("demo-night-before.png"), *before)
        demo_screenshot.write_png(output_path("demo-night-after.png"), *after)
        x11.request_close(wid)
        self.assertEqual(proc.wait(timeout=10), 0)
        dim_before = brightness(width, before[2], *play)
        dim_after = brightness(width, after[2], *play)
        self.assertLess(dim_after, dim_before * 0.8, "night mode: %.1f -> %.1f; see %s" % (
            dim_before, dim_after, output_path("demo-night-after.png")))


class PackToolTest(unittest.TestCase):
    """orvel_jsc on a game maker's own folder: what the runtime then runs, and what it refuses."""

    GAME = {
        "jsb-adapter/jsb-builtin.js": "console.log('adapter ran');\n",
        "main.js": ("var greet = requireModule('lib/greet');\n"
                    "var level = jsb.FileUtils.getInstance().getStringFromFile('data/level.txt');\n"
                    "console.log(greet('maker') + ', ' + level.trim());\n"
                    "var ticks = 0; function gameTick() { if (++ticks === 3) close(); }\n"),
        "lib/greet.js": "module.exports = function(name) { return 'hello ' + name; };\n",
        "data/level.txt": "level one\n",
        "lib/greet.jsc": "an old build's output, not the script's\n",
        ".git/HEAD": "ref: refs/heads/main\n",
    }

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = folder.name
        self.source = os.path.join(self.root, "mygame")
        for name, text in self.GAME.items():
            path = os.path.join(self.source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def pack(self, *args):
        return subprocess.run([pack_tool(), *args], capture_output=True, text=True, timeout=60)

    def run_packed(self, folder):
        shutil.copy2(os.environ["ORVEL_BIN"], os.path.join(folder, "orvel"))
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.root, "data"))
        proc = x11.Process([os.path.join(folder, "orvel")], env=env, cwd=folder)
        self.addCleanup(proc.kill)
        return proc

    def test_packed_folder_runs_with_the_builds_key(self):
        out = os.path.join(self.root, "shipped")
        done = self.pack("--key", x11.script_key(), self.source, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("3 scripts enciphered, 1 files copied", done.stdout)
        self.assertIn("skipping %s" % os.path.join(self.source, "lib", "greet.jsc"), done.stderr)
        shipped = sorted(os.path.relpath(os.path.join(folder, name), out)
                         for folder, _, files in os.walk(out) for name in files)
        self.assertEqual(shipped, ["data/level.txt", "jsb-adapter/jsb-builtin.jsc", "lib/greet.jsc", "main.jsc"])
        proc = self.run_packed(out)
        self.assertEqual(proc.wait(timeout=30), 0, "\n".join(proc.lines[-30:]))
        self.assertEqual(x11.js_output(proc.lines), ["adapter ran", "hello maker, level one"])
        self.assertFalse([l for l in proc.lines if x11.script_key() in l], "the script key was printed")

    def test_scripts_packed_with_another_key_do_not_run(self):
        out = os.path.join(self.root, "wrong-key")
        other = "0123456789abcdef" if x11.script_key() != "0123456789abcdef" else "fedcba9876543210"
        self.assertEqual(self.pack("--key", other, self.source, out).returncode, 0)
        proc = self.run_packed(out)
        proc.wait_for_line(lambda l: "Can't decrypt code for" in l and "main.jsc" in l, timeout=30)
        x11.request_close(x11.find_window(proc))
        self.assertEqual(proc.wait(timeout=10), 0)
        self.assertEqual(x11.js_output(proc.lines), [])

    def test_single_script_with_and_without_compression(self):
        source = os.path.join(self.source, "main.js")
        with open(source, "rb") as f:
            original = f.read()
        key = "short-key"  # zero-padded to 16 bytes, as the runtime pads it
        for options, inflate in (([], gzip.decompress), (["--no-gzip"], lambda b: b)):
            with self.subTest(options=options):
                out = os.path.join(self.root, "main%d.jsc" % len(options))
                done = self.pack("--key", key, *options, source, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    plain = jsc.xxtea_decrypt(f.read(), key.encode())
                self.assertIsNotNone(plain)
                self.assertEqual(inflate(plain), original)

    def test_bad_requests_are_refused_without_output(self):
        inside = os.path.join(self.source, "build")
        cases = [  # arguments, exit code, text on stderr
            ([self.source, os.path.join(self.root, "a")], 2, "a non-empty --key is required"),
            (["--key", "", self.source, os.path.join(self.root, "b")], 2, "a non-empty --key is required"),
            (["--key", "k", self.source], 2, "expected SOURCE and OUTPUT"),
            (["--key", "k", "--fast", self.source, os.path.join(self.root, "c")], 2, "unknown option --fast"),
            (["--key", "k", os.path.join(self.root, "missing"), os.path.join(self.root, "d")], 1,
             "is neither a file nor a folder"),
            (["--key", "k", self.source, inside], 1, "must not lie inside the game folder"),
            (["--key", "k", self.source, self.source], 1, "must not lie inside the game folder"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                done = self.pack(*args)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(text, done.stderr)
        self.assertEqual(sorted(os.listdir(self.root)), ["mygame"])
        self.assertFalse(os.path.exists(inside))
        self.assertFalse(os.path.exists(os.path.join(self.source, "main.jsc")))


def read_png_rgb(path):
    """(width, height, RGB bytes) of an 8-bit RGB PNG such as demo_screenshot writes."""
    import struct
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up = previous[i]
            upleft = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - upleft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else upleft)) & 255
        out += line
        previous = line
    return width, height, bytes(out)


if __name__ == "__main__":
    unittest.main()
