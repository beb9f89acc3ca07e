"""The bundled demo game as the build packs it into build/game/ and as a newcomer sees
it: the scripts ship only enciphered (an independent XXTEA and gzip read them back to
the sources); the screenshot that the run command takes shows every part of the scene
the renderer draws (sprites from the PNG atlas, the nine-slice panels, the text labels,
the masked window, particles where the player clicked, the Spine hero and DragonBoy), and
the WAV it saves holds the looping music and one click sound per click; the two
characters move between frames; the best score survives a restart in local storage,
a higher best a player's tool puts back while the game runs is not overwritten, and
keys change the scene. The text is the label renderer's: each label's ink lies where
the game places it and has the shapes freetype-py renders for its string, and no script
makes a 2D canvas or uploads texture pixels while the game plays. The pack tool does the
same for a game maker's own folder. Screenshots and sound go to <build>/test-output/."""
import gzip
import importlib.util
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import freetype
import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
import jsc  # noqa: E402
import programs  # noqa: E402
import orvel_x11 as x11  # noqa: E402

SCREENSHOT_TOOL = os.path.join(ROOT, "scripts", "demo_screenshot.py")
_screenshot_source = importlib.util.spec_from_file_location("demo_screenshot", SCREENSHOT_TOOL)
demo_screenshot = importlib.util.module_from_spec(_screenshot_source)
_screenshot_source.loader.exec_module(demo_screenshot)

DEMO = os.path.join(ROOT, "demo")
SAVED = re.compile(r"^run: screenshot of the demo saved to (.+)$", re.M)
SOUND_SAVED = re.compile(r"^run: sound of the demo saved to (.+)$", re.M)
CLICKED = re.compile(r"demo: critters (\d+) \(\+24\)$")
# The window's bands (pixels from the top), as the game lays them out.
HUD_HEIGHT, PLAY_BOTTOM, STRIP_BOTTOM = 64, 480, 712
PANEL_RIM = (120, 170, 255)    # the nine-slice panel's 8-pixel rim (tools/demo_assets.py)
PANEL_RIM_WIDTH = 8
# Body colours of the four critters in assets/critters.png (tools/demo_assets.py).
CRITTER_COLOURS = {"pink": (236, 84, 148), "green": (70, 190, 90), "blue": (70, 130, 235), "yellow": (245, 190, 40)}
COLOUR_TOLERANCE = 40
# The stage strip's three parts, (x0, y0, x1, y1): the Spine hero, DragonBoy, the masked window.
SPINE_BOX = (0, PLAY_BOTTOM, 170, STRIP_BOTTOM)
ARMATURE_BOX = (171, PLAY_BOTTOM, 340, STRIP_BOTTOM)
MASK_RECT = (357, 506, 497, 686)  # the mask's 140 x 180 rectangle
MASK_MARGIN = 12                  # the clipped content reaches at least this far beyond it
# Region colours of the two atlases (tools/demo_assets.py): warm for Spine, cool for DragonBones.
SPINE_COLOURS = [(255, 150, 40), (250, 110, 60), (255, 200, 70), (240, 90, 30)]
ARMATURE_COLOURS = [(60, 200, 230), (90, 160, 255), (40, 230, 200), (130, 210, 255), (70, 180, 210)]
CLICKS = [(140, 300), (380, 460)]
MOVED_PIXELS = 100                # a character that moved changes more pixels than this
NIGHT_DIMMING = 0.8               # night mode leaves less than this share of the brightness
SHOW_PATIENCE = 30.0              # seconds the window may take to show a change
BANNER_SHOWN = 0.5                # share of the banner's solid pixels in its colour: about 0.9 shown, under 0.1 not
BELOW_BANNER_BOX = (0, 320, 512, PLAY_BOTTOM)  # critters only: the part of the play area below the banner
PARTICLE_REACH = 90               # pixels around a click where its particles are
# Sound: the music's notes lie between 250 and 400 Hz, the click is 2,400 Hz.
MUSIC_BAND, CLICK_BAND = (240, 420), (2200, 2600)
WINDOW_SECONDS = 0.05
# The labels' fonts and colours, as the game sets them (demo/src/label.js, demo/src/game.js).
FONT_REGULAR = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
HUD_WHITE, HELP_BLUE, BANNER_YELLOW = (255, 255, 255), (190, 205, 255), (255, 220, 80)
HELP_LINES = ["Click: add critters   Space: pause   G: gravity   N: night",
              "C: colours   R: reset   Arrows: push   J: jump   Esc: quit"]
PLACE_TOLERANCE = 2   # pixels a label's ink may lie from where the game puts it
INK_CORRELATION = 0.85
INK_RATIO = (0.6, 1.15)
# Lines written into the start-up adapter of a copy of the game: every way a script
# could draw text on the canvas and upload it is logged.
UPLOAD_SPY = r"""(function() {
  var Canvas = jsb.CanvasRenderingContext2D;
  jsb.CanvasRenderingContext2D = function(w, h) {
    console.log('spy: a 2D canvas is made');
    return new Canvas(w, h);
  };
  ['updateImage', 'updateSubImage', 'update'].forEach(function(name) {
    var original = gfx.Texture2D.prototype[name];
    if (!original) return;
    gfx.Texture2D.prototype[name] = function() {
      console.log('spy: texture pixels uploaded by ' + name);
      return original.apply(this, arguments);
    };
  });
  console.log('spy: watching');
})();
"""


def packed_game():
    return os.path.join(os.environ["ORVEL_BUILD_DIR"], "game")


def pack_tool():
    return os.path.join(os.environ["ORVEL_BUILD_DIR"], "bin", "orvel_jsc")


def output_path(name):
    folder = os.path.join(os.environ["ORVEL_BUILD_DIR"], "test-output")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def as_array(width, height, rgb):
    return numpy.frombuffer(rgb, dtype=numpy.uint8).reshape(height, width, 3).astype(int)


def box(image, x0, y0, x1, y1):
    return image[y0:y1, x0:x1]


def count_near(pixels, colours, tolerance=COLOUR_TOLERANCE):
    hits = numpy.zeros(pixels.shape[:2], dtype=bool)
    for colour in colours:
        hits |= (numpy.abs(pixels - numpy.array(colour)) <= tolerance).all(axis=2)
    return int(hits.sum())


def magenta(pixels):
    return int(((pixels[..., 0] > 180) & (pixels[..., 1] < 80) & (pixels[..., 2] > 120)).sum())


def cyan(pixels):
    """The particles' colour: bright green and blue, little red (no critter or panel has it)."""
    return int(((pixels[..., 0] < 140) & (pixels[..., 1] > 200) & (pixels[..., 2] > 200)).sum())


def text_ink(text, font, size):
    """freetype-py's rendering of one line of text (kerned, unhinted, as labels render it):
    coverage rows top first, cropped to the ink."""
    face = freetype.Face(font)
    face.set_char_size(size * 64, size * 64, 72, 72)
    pen, previous, glyphs = 0, None, []
    for c in text:
        if previous is not None:
            pen += face.get_kerning(previous, c, freetype.FT_KERNING_DEFAULT).x >> 6
        face.load_char(c, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_NO_AUTOHINT)
        g, bm = face.glyph, face.glyph.bitmap
        if bm.width:
            glyphs.append((pen + g.bitmap_left, -g.bitmap_top,
                           numpy.array(bm.buffer, dtype=numpy.int32).reshape(bm.rows, bm.width)))
        pen += g.advance.x >> 6
        previous = c
    x0 = min(x for x, _, _ in glyphs)
    y0 = min(y for _, y, _ in glyphs)
    x1 = max(x + b.shape[1] for x, _, b in glyphs)
    y1 = max(y + b.shape[0] for _, y, b in glyphs)
    ink = numpy.zeros((y1 - y0, x1 - x0), dtype=numpy.int32)
    for x, y, b in glyphs:
        ink[y - y0:y - y0 + b.shape[0], x - x0:x - x0 + b.shape[1]] += b
    return numpy.minimum(ink, 255)


def label_mismatch(image, text, font, size, x, align, top, colour, also=()):
    """Why the label is not drawn as expected, or "". Its ink is read back as coverage
    (each pixel's share of the way from the panel behind to the label's colour) and
    compared with freetype's coverage of the text placed with its left end (right end,
    middle) at x and its top at top (pixels from the top): at the best shift of up to
    PLACE_TOLERANCE pixels the two must correlate by INK_CORRELATION, and hold as much
    ink as INK_RATIO allows (glyph quads are filtered, so edges soften a little).
    Pictures in also show the same label over other things behind it: a pixel is read
    as ink only as far as it is in every picture, so what passes behind a label drawn
    over the moving scene is not taken for its ink."""
    want = text_ink(text, font, size) / 255.0
    h, w = want.shape
    left = x if align == "left" else x - w if align == "right" else x - w // 2
    m = PLACE_TOLERANCE
    got = None
    for picture in (image,) + tuple(also):
        window = picture[top - m:top + h + m, left - m:left + w + m].astype(float)
        behind = numpy.median(window.reshape(-1, 3), axis=0)
        towards = numpy.array(colour, dtype=float) - behind
        cover = numpy.clip(((window - behind) * towards).sum(axis=2) / (towards * towards).sum(), 0.0, 1.0)
        got = cover if got is None else numpy.minimum(got, cover)
    best, ink = -1.0, 0.0
    for dy in range(-m, m + 1):
        for dx in range(-m, m + 1):
            placed = numpy.zeros_like(got)
            placed[m + dy:m + dy + h, m + dx:m + dx + w] = want
            r = numpy.corrcoef(placed.ravel(), got.ravel())[0, 1]
            if r > best:
                best, ink = r, got[m + dy:m + dy + h, m + dx:m + dx + w].sum()
    ratio = ink / want.sum()
    if best < INK_CORRELATION or not INK_RATIO[0] <= ratio <= INK_RATIO[1]:
        return "%r at (%d, %d): correlation %.2f with freetype's glyphs, %.2f of their ink" % (
            text, left, top, best, ratio)
    return ""


def label_colour_share(image, text, font, size, x, align, top, colour):
    """Share of the pixels that freetype inks fully for the text that show the label's
    colour, at the best shift of up to PLACE_TOLERANCE pixels: nothing behind an opaque
    label shows through them, so this tells when a frame shows the label."""
    full = text_ink(text, font, size) == 255
    h, w = full.shape
    left = x if align == "left" else x - w if align == "right" else x - w // 2
    m = PLACE_TOLERANCE
    best = 0.0
    for dy in range(-m, m + 1):
        for dx in range(-m, m + 1):
            region = image[top + dy:top + dy + h, left + dx:left + dx + w]
            near = (numpy.abs(region - numpy.array(colour)) <= COLOUR_TOLERANCE).all(axis=2)
            best = max(best, float(near[full].mean()))
    return best


def read_wav(path):
    """(rate, samples as floats) of a 16-bit mono WAV; the data chunk is read to the end of
    the file, since a writer that was stopped may leave its size unset."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise AssertionError("%s is not a WAV file" % path)
    pos, rate = 12, 0
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if kind == b"fmt ":
            channels, rate, _, _, bits = struct.unpack("<HIIHH", data[pos + 10:pos + 24])
            if (channels, bits) != (1, 16):
                raise AssertionError("%s: %d channels, %d bits" % (path, channels, bits))
        if kind == b"data":
            body = data[pos + 8:]
            return rate, numpy.frombuffer(body[:len(body) // 2 * 2], dtype="<i2").astype(float) / 32768
        pos += 8 + size
    raise AssertionError("%s has no data chunk" % path)


def band_energy(rate, samples):
    """Per 50 ms window: (music band, click band) magnitude sums."""
    n = int(rate * WINDOW_SECONDS)
    freqs = numpy.fft.rfftfreq(n, 1.0 / rate)
    music = (freqs > MUSIC_BAND[0]) & (freqs < MUSIC_BAND[1])
    click = (freqs > CLICK_BAND[0]) & (freqs < CLICK_BAND[1])
    out = []
    for i in range(len(samples) // n):
        spectrum = numpy.abs(numpy.fft.rfft(samples[i * n:(i + 1) * n] * numpy.hanning(n)))
        out.append((spectrum[music].sum(), spectrum[click].sum()))
    return out


def moved_pixels(a, b, part):
    """Pixels of part (a box) that changed clearly between pictures a and b."""
    return int((numpy.abs(box(a, *part) - box(b, *part)).max(axis=2) > 40).sum())


def play_brightness(image):
    return box(image, 0, HUD_HEIGHT, image.shape[1], PLAY_BOTTOM).mean()


def grab_until(wid, shows, patience=SHOW_PATIENCE):
    """Pictures of the window until shows(picture) holds; the last one when patience
    (seconds) runs out, for the test's own check to report."""
    deadline = time.monotonic() + x11.scaled(patience)
    while True:
        shot = demo_screenshot.grab_window(wid)
        if shows(shot) or time.monotonic() > deadline:
            return shot


def bursts(flags):
    """Runs of consecutive true windows: [(first, length)]."""
    runs, start = [], None
    for i, on in enumerate(list(flags) + [False]):
        if on and start is None:
            start = i
        elif not on and start is not None:
            runs.append((start, i - start))
            start = None
    return runs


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

    def test_screenshot_and_sound_show_every_part_and_the_best_score_is_kept(self):
        # The first run goes through the screenshot tool as the run command calls it.
        requested = output_path("demo-first-run.png")
        wav = output_path("demo-first-run.wav")
        for path in (requested, wav):
            if os.path.exists(path):
                os.remove(path)
        done = subprocess.run([sys.executable, SCREENSHOT_TOOL, self.game, requested, "--seconds", "4",
                               "--clicks"] + ["%d,%d" % c for c in CLICKS] + ["--wav", wav, "--wait-for", "demo: ready"],
                              env=self.env, capture_output=True, text=True, timeout=x11.scaled(120))
        lines = done.stdout.splitlines()
        js = x11.js_output(lines)
        tail = "\n".join(lines[-30:]) + done.stderr
        self.assertEqual(done.returncode, 0, tail)
        self.assertEqual(SAVED.findall(done.stdout), [os.path.abspath(requested)], tail)
        self.assertEqual(SOUND_SAVED.findall(done.stdout), [os.path.abspath(wav)], tail)
        self.assertIn("demo: music playing", js, tail)
        self.assertIn("demo: ready, 120 critters, best 120", js, tail)
        # Each click adds 24 critters (a click the loaded machine lost adds none).
        counts = [int(CLICKED.search(l).group(1)) for l in js if CLICKED.search(l)]
        self.assertGreaterEqual(len(counts), 1, tail)
        self.assertEqual(counts, [120 + 24 * (i + 1) for i in range(len(counts))])
        self.assertIn("demo: best %d" % counts[-1], js)
        self.assertFalse([l for l in lines if l.startswith("E/")], "errors logged:\n" + "\n".join(lines))

        width, height, rgb = read_png_rgb(requested)
        self.assertEqual((width, height), (512, 768))
        image = as_array(width, height, rgb)
        msg = "see %s" % requested
        checks = []

        # Sprites: each critter colour in the play area.
        play = box(image, 0, HUD_HEIGHT, width, PLAY_BOTTOM)
        for name, colour in CRITTER_COLOURS.items():
            checks.append(("%s critters" % name, count_near(play, [colour]), ">", 500))
        # The nine-slice panels: their rim keeps its 8 pixels at any panel size (a plain
        # sprite would stretch it 21 times across the 512-pixel HUD).
        rim = PANEL_RIM_WIDTH
        for name, (y0, y1) in (("HUD", (0, HUD_HEIGHT)), ("help", (STRIP_BOTTOM, height))):
            band = box(image, 0, y0, width, y1)
            checks.append(("%s panel top rim" % name, count_near(band[1:rim - 1, :], [PANEL_RIM], 24),
                           ">", 0.95 * (rim - 2) * width))
            checks.append(("%s panel left rim" % name, count_near(band[rim:-rim, 1:rim - 1], [PANEL_RIM], 24),
                           ">", 0.95 * (rim - 2) * (y1 - y0 - 2 * rim)))
            checks.append(("%s panel inside the rim" % name,
                           count_near(band[rim + 2:-rim - 2, rim + 1:rim + 4], [PANEL_RIM], 24), "==", 0))
        # The text: each label whose string the test knows, in its font, place and colour.
        labels = [("Critters %d" % counts[-1], FONT_BOLD, 22, 14, "left", 13, HUD_WHITE),
                  ("Best %d" % counts[-1], FONT_BOLD, 22, 498, "right", 13, HUD_WHITE),
                  ("orvel demo", FONT_REGULAR, 14, 498, "right", 37, HUD_WHITE),
                  (HELP_LINES[0], FONT_REGULAR, 14, 14, "left", STRIP_BOTTOM + 12, HELP_BLUE),
                  (HELP_LINES[1], FONT_REGULAR, 14, 14, "left", STRIP_BOTTOM + 29, HELP_BLUE)]
        for label in labels:
            checks.append(("label", label_mismatch(image, *label), "==", ""))
        # The mask: the striped content inside its rectangle, none of it in the margin around.
        x0, y0, x1, y1 = MASK_RECT
        m = MASK_MARGIN
        inside = box(image, x0 + 2, y0 + 2, x1 - 2, y1 - 2)
        checks.append(("striped window inside the mask", magenta(inside), ">", 0.3 * inside.shape[0] * inside.shape[1]))
        ring = magenta(box(image, x0 - m, y0 - m, x1 + m, y1 + m)) - magenta(box(image, x0, y0, x1, y1))
        checks.append(("striped window outside the mask", ring, "==", 0))
        # Particles: around the clicks, not elsewhere in the play area's corners.
        near_clicks = sum(cyan(box(image, max(0, cx - PARTICLE_REACH), max(HUD_HEIGHT, cy - PARTICLE_REACH),
                                   cx + PARTICLE_REACH, min(PLAY_BOTTOM, cy + PARTICLE_REACH)))
                          for cx, cy in CLICKS[:len(counts)])
        checks.append(("particles around the clicks", near_clicks, ">", 40))
        checks.append(("particles far from the clicks", cyan(box(image, 420, HUD_HEIGHT, width, 180)), "==", 0))
        # The Spine hero (warm regions) and DragonBoy (cool regions), each in its part of the strip.
        checks.append(("Spine hero", count_near(box(image, *SPINE_BOX), SPINE_COLOURS, 30), ">", 1500))
        checks.append(("DragonBoy", count_near(box(image, *ARMATURE_BOX), ARMATURE_COLOURS, 30), ">", 1500))
        checks.append(("no Spine colours by DragonBoy", count_near(box(image, *ARMATURE_BOX), SPINE_COLOURS, 30),
                       "<", 50))
        failed = [c for c in checks if not {">": c[1] > c[3], "<": c[1] < c[3], "==": c[1] == c[3]}[c[2]]]
        self.assertEqual(failed, [], msg)

        # The sound: the music from its start to the end, one click sound per click.
        rate, samples = read_wav(wav)
        windows = band_energy(rate, samples)
        music = [w[0] for w in windows]
        loud = max(music)
        self.assertGreater(loud, 50, "no music in %s" % wav)
        first = next(i for i, v in enumerate(music) if v > loud / 4)
        playing = [v > loud / 4 for v in music[first:]]
        self.assertGreater(len(playing) * WINDOW_SECONDS, 1.0, "only %d windows of sound" % len(playing))
        self.assertGreater(sum(playing) / len(playing), 0.9, "music missing from windows of %s" % wav)
        click = [w[1] for w in windows]
        clicks = bursts(v > max(loud / 2, max(click) / 4) for v in click)
        self.assertEqual(len(clicks), len(counts), "click bursts %s in %s" % (clicks, wav))
        for start, length in clicks:
            self.assertLessEqual(length * WINDOW_SECONDS, 0.35, "a click lasting %d windows" % length)

        database = os.path.join(self.data_home.name, "orvel", "jsb.sqlite")
        with sqlite3.connect(database) as db:
            self.assertEqual(db.execute("SELECT value FROM data WHERE key = 'orvel-demo.best'").fetchone(),
                             (str(counts[-1]),))

        # A second run starts from the kept best score; the characters move between two
        # frames; N dims the scene, C recolours it, Space shows the paused banner. Its
        # adapter watches for canvas text: none is made or uploaded while the game plays.
        self.spy_on_uploads()
        proc = x11.Process([os.path.join(self.game, "orvel")], env=self.env, cwd=self.game)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: l.endswith("JS: demo: ready, 120 critters, best %d" % counts[-1]))
        wid = x11.find_window(proc)
        x11.xdotool("windowfocus", "--sync", wid)
        time.sleep(0.5)
        before = demo_screenshot.grab_window(wid)
        a = as_array(*before)
        characters = (("Spine hero", SPINE_BOX), ("DragonBoy", ARMATURE_BOX))
        banner = ("PAUSED", FONT_BOLD, 48, width // 2, "center", 255, BANNER_YELLOW)
        dim_before = play_brightness(a)
        # Each picture below is the first that shows what is awaited (or the last one, after
        # SHOW_PATIENCE): how long a frame and a grab take depends on the machine's load,
        # and the walk cycles repeat, so two frames a cycle apart show the same pose.
        later = grab_until(wid, lambda shot: min(moved_pixels(a, as_array(*shot), part)
                                                 for _, part in characters) > MOVED_PIXELS)
        for key, line in (("n", "demo: night on"), ("c", "demo: colours rainbow")):
            self.press(proc, wid, key, line)
        after = grab_until(wid, lambda shot: play_brightness(as_array(*shot)) < dim_before * NIGHT_DIMMING)
        # Paused twice, with the scene moved on in between: the banner is read where it is
        # in both pictures (see label_mismatch), not where a critter behind it looks alike.
        pauses = []
        for _ in range(2):
            if pauses:
                self.press(proc, wid, "space", "demo: resumed")
                grab_until(wid, lambda shot: moved_pixels(as_array(*pauses[-1]), as_array(*shot), BELOW_BANNER_BOX)
                           > MOVED_PIXELS)
            self.press(proc, wid, "space", "demo: paused")
            pauses.append(grab_until(wid, lambda shot: label_colour_share(as_array(*shot), *banner) > BANNER_SHOWN))
        paused, paused_again = pauses
        for name, shot in (("before", before), ("later", later), ("after", after), ("paused", paused),
                           ("paused-again", paused_again)):
            demo_screenshot.write_png(output_path("demo-second-run-%s.png" % name), *shot)
        x11.request_close(wid)
        self.assertEqual(proc.wait(), 0)
        js = x11.js_output(proc.lines)
        self.assertIn("spy: watching", js)
        self.assertEqual([l for l in js if l.startswith("spy: ") and l != "spy: watching"], [])
        self.assertEqual(label_mismatch(as_array(*paused), *banner, also=[as_array(*paused_again)]), "",
                         "see %s and %s" % (output_path("demo-second-run-paused.png"),
                                            output_path("demo-second-run-paused-again.png")))
        self.assertNotEqual(label_mismatch(as_array(*after), *banner), "", "the banner shows before the game pauses")
        b = as_array(*later)
        for name, part in characters:
            moved = moved_pixels(a, b, part)
            self.assertGreater(moved, MOVED_PIXELS, "%s did not move: %d pixels changed; see %s" % (
                name, moved, output_path("demo-second-run-later.png")))
        dim_after = play_brightness(as_array(*after))
        self.assertLess(dim_after, dim_before * NIGHT_DIMMING, "night mode: %.1f -> %.1f; see %s" % (
            dim_before, dim_after, output_path("demo-second-run-after.png")))


    def press(self, proc, wid, key, line):
        """Presses key in the window and waits for the game to print line."""
        start = proc.pump()
        x11.xdotool("key", "--window", wid, key)
        proc.wait_for_line(lambda l: l.endswith("JS: " + line), start=start)

    def spy_on_uploads(self):
        """Puts UPLOAD_SPY before the adapter of the game copy, enciphered as the build ships it."""
        folder = os.path.join(self.folder.name, "spy")
        os.makedirs(folder)
        source = os.path.join(folder, "jsb-builtin.js")
        with open(os.path.join(DEMO, "jsb-adapter", "jsb-builtin.js")) as f:
            adapter = f.read()
        with open(source, "w") as f:
            f.write(UPLOAD_SPY + adapter)
        done = subprocess.run([pack_tool(), "--key", x11.script_key(), source,
                               os.path.join(self.game, "jsb-adapter", "jsb-builtin.jsc")],
                              capture_output=True, text=True, timeout=x11.scaled(60))
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_higher_best_put_back_while_playing_is_kept(self):
        # A player's tool puts back a saved best higher than anything played while the game
        # runs; the next click's score is below it and must not replace it.
        proc = x11.Process([os.path.join(self.game, "orvel")], env=self.env, cwd=self.game)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: l.endswith("JS: demo: ready, 120 critters, best 120"))
        wid = x11.find_window(proc)
        database = os.path.join(self.data_home.name, "orvel", "jsb.sqlite")
        subprocess.run([programs.find("sqlite3"), "-cmd", ".timeout %d" % (x11.scaled(20) * 1000), database,
                        "UPDATE data SET value = '1000' WHERE key = 'orvel-demo.best'"], check=True,
                       timeout=x11.scaled(60))
        start = proc.pump()
        x11.xdotool("mousemove", "--window", wid, "250", "200", "click", "1")
        proc.wait_for_line(lambda l: l.endswith("JS: demo: critters 144 (+24)"), start=start)
        x11.request_close(wid)
        self.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-20:]))
        self.assertNotIn("demo: best 144", x11.js_output(proc.lines))
        with sqlite3.connect(database) as db:
            self.assertEqual(db.execute("SELECT value FROM data WHERE key = 'orvel-demo.best'").fetchone(), ("1000",))

    def test_a_broken_asset_is_reported_and_the_rest_plays(self):
        # (file, what is done to it, the line the game prints, whether the rest still plays)
        cases = [
            ("assets/spine/hero.json", None, "demo: cannot read assets/spine/hero.json", True),
            ("assets/dragonbones/dragon_boy_ske.json", b"{\"armature\": [", "demo: the DragonBones skeleton does not load",
             True),
            ("assets/music.ogg", b"not an ogg file", "demo: cannot play assets/music.ogg", True),
            ("assets/critters.png", None, "demo: cannot load assets/critters.png: no such file", False),
        ]
        for rel, content, line, plays in cases:
            with self.subTest(file=rel):
                game = os.path.join(self.folder.name, "broken-" + os.path.basename(rel))
                shutil.copytree(packed_game(), game)
                path = os.path.join(game, rel)
                if content is None:
                    os.remove(path)
                else:
                    with open(path, "wb") as f:
                        f.write(content)
                proc = x11.Process([os.path.join(game, "orvel")], env=self.env, cwd=game)
                self.addCleanup(proc.kill)
                proc.wait_for_line(lambda l: l.endswith("JS: [ERROR]: " + line))
                if plays:
                    proc.wait_for_line(lambda l: "JS: demo: ready, 120 critters" in l)
                    wid = x11.find_window(proc)
                    start = proc.pump()
                    x11.xdotool("mousemove", "--window", wid, "250", "200", "click", "1")
                    proc.wait_for_line(lambda l: l.endswith("JS: demo: critters 144 (+24)"), start=start)
                else:
                    time.sleep(1.0)
                    wid = x11.find_window(proc)
                    self.assertFalse([l for l in proc.lines if "demo: ready" in l])
                x11.request_close(wid)
                self.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-20:]))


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
        return subprocess.run([pack_tool(), *args], capture_output=True, text=True, timeout=x11.scaled(60))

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
        self.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-30:]))
        self.assertEqual(x11.js_output(proc.lines), ["adapter ran", "hello maker, level one"])
        self.assertFalse([l for l in proc.lines if x11.script_key() in l], "the script key was printed")

    def test_scripts_packed_with_another_key_do_not_run(self):
        out = os.path.join(self.root, "wrong-key")
        other = "0123456789abcdef" if x11.script_key() != "0123456789abcdef" else "fedcba9876543210"
        self.assertEqual(self.pack("--key", other, self.source, out).returncode, 0)
        proc = self.run_packed(out)
        proc.wait_for_line(lambda l: "Can't decrypt code for" in l and "main.jsc" in l)
        x11.request_close(x11.find_window(proc))
        self.assertEqual(proc.wait(), 0)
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
