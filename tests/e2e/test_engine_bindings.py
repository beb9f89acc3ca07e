"""Game scripts use the engine objects on jsb in the real executable: a 2D canvas draws
text in several fonts (one loaded with jsb.loadFont from the game folder), sizes,
alignments and baselines, rectangles and lines, and hands its pixels to a script
callback; the pixels match a reference drawn independently with FreeType through Pillow
from the same font files. jsb.FileUtils writes, reads, lists and removes files in the
writable folder (a refused call's error lines each end on their own), and
jsb.PlistParser turns a plist written by plistlib into the JSON Python computes. Failed pixel comparisons leave expected and actual PNGs in
canvas-failures/ beside the test log."""
import json
import os
import plistlib
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import canvas_reference  # noqa: E402
import orvel_x11 as x11  # noqa: E402
from PIL import Image  # noqa: E402

FONTS = "/usr/share/fonts/truetype"
DEJAVU_SANS = FONTS + "/dejavu/DejaVuSans.ttf"
DEJAVU_SERIF = FONTS + "/dejavu/DejaVuSerif.ttf"
DEJAVU_MONO = FONTS + "/dejavu/DejaVuSansMono.ttf"
DEJAVU_BOLD = FONTS + "/dejavu/DejaVuSans-Bold.ttf"
LIBERATION_SANS = FONTS + "/liberation2/LiberationSans-Regular.ttf"
LIBERATION_SERIF_BOLD = FONTS + "/liberation2/LiberationSerif-Bold.ttf"
MICRO_HEI = FONTS + "/wqy/wqy-microhei.ttc"

# Mean absolute difference per byte allowed between canvas and reference.
MAX_MEAN_DIFFERENCE = 0.5

# The game folder's own font, registered by the script under this family.
GAME_FONT = "fonts/Game Title.ttf"
GAME_FAMILY = "GameTitle"


def font(css, size):
    return {"op": "fontSize", "css": css, "size": size}


def fill(color):
    return {"op": "fill", "color": color}


def text(runs, x, y):
    return {"op": "text", "x": x, "y": y, "runs": [list(r) + [0] for r in runs]}


def scenes(game_font_file):
    return [
        {"name": "sans_left_alphabetic", "width": 200, "height": 40, "ops": [
            font("20px DejaVu Sans", 20), fill("#ff0000"), {"op": "premultiply", "on": False},
            text([("Hello, World! gjpq", DEJAVU_SANS)], 4, 28)]},
        {"name": "arial_center_middle", "width": 160, "height": 40, "ops": [
            font("16px Arial", 16), fill("#3366cc"), {"op": "align", "value": "center"},
            {"op": "baseline", "value": "middle"}, text([("Centre 0123456789", LIBERATION_SANS)], 80, 20)]},
        {"name": "serif_right_top", "width": 160, "height": 48, "ops": [
            font("24px serif", 24), fill("rgba(0, 128, 0, 0.5)"), {"op": "align", "value": "right"},
            {"op": "baseline", "value": "top"}, text([("Right? Yes.", DEJAVU_SERIF)], 156, 4)]},
        {"name": "bold_bottom", "width": 180, "height": 32, "ops": [
            font('bold 18px "DejaVu Sans"', 18), fill("#202020"), {"op": "premultiply", "on": False},
            {"op": "baseline", "value": "bottom"}, text([("Bold Text 42", DEJAVU_BOLD)], 2, 24)]},
        {"name": "mono_small", "width": 120, "height": 16, "ops": [
            font("9px monospace", 9), fill("#ffffff"), text([("x = y * 2; // ok", DEJAVU_MONO)], 1, 11)]},
        {"name": "loaded_font", "width": 220, "height": 48, "ops": [
            font("28px " + GAME_FAMILY, 28), fill("#663399"), {"op": "align", "value": "left"},
            text([("Loaded Title", game_font_file)], 6, 36)]},
        {"name": "accented_latin", "width": 260, "height": 40, "ops": [
            font("22px DejaVu Sans", 22), fill("#aa0000"), {"op": "premultiply", "on": False},
            text([("\u00c9lan caf\u00e9 na\u00efve \u00c5ngstr\u00f6m \u0153\u00f8", DEJAVU_SANS)], 2, 28)]},
        {"name": "cjk", "width": 200, "height": 40, "ops": [
            font('24px "WenQuanYi Micro Hei"', 24), fill("#000000"), {"op": "baseline", "value": "top"},
            text([("\u4f60\u597d\uff0c\u4e16\u754c", MICRO_HEI)], 4, 4)]},
        {"name": "cjk_in_latin_text", "width": 200, "height": 40, "ops": [
            font("20px Arial", 20), fill("#0050a0"), {"op": "premultiply", "on": False},
            text([("Score ", LIBERATION_SANS), ("\u5f97\u5206", MICRO_HEI), (" 99", LIBERATION_SANS)], 2, 28)]},
        {"name": "rects_lines_text", "width": 96, "height": 48, "ops": [
            fill("#0000ff"), {"op": "fillRect", "x": 2, "y": 3, "w": 30, "h": 12},
            {"op": "fillRect", "x": 90, "y": 40, "w": 20, "h": 20},
            {"op": "beginPath", "lineWidth": 1}, {"op": "moveTo", "x": 4, "y": 40}, {"op": "lineTo", "x": 80, "y": 40},
            {"op": "moveTo", "x": 60, "y": 44}, {"op": "lineTo", "x": 60, "y": 20}, fill("#ff0000"),
            {"op": "premultiply", "on": False}, {"op": "stroke"}, font("12px DejaVu Sans", 12), fill("#00aa00"),
            text([("Mixed", DEJAVU_SANS)], 40, 30)]},
    ]


# Plays the scenes on jsb.CanvasRenderingContext2D: the last buffer handed to the
# callback of each scene goes to <out>/<name>.rgba, every measured text to
# <out>/<name>.json.
CANVAS_MAIN_JS = r"""
var loaded = jsb.loadFont('%(family)s', "url('%(font)s')");
console.log('loadFont gave ' + loaded);
var fu = jsb.FileUtils.getInstance();
var out = %(out)s;
var scenes = %(scenes)s;
scenes.forEach(function(scene) {
    var ctx = new jsb.CanvasRenderingContext2D(scene.width, scene.height);
    var last = null;
    ctx._setCanvasBufferUpdatedCallback(function(data) { last = data; });
    var measures = [];
    scene.ops.forEach(function(op) {
        switch (op.op) {
            case 'fontSize': ctx.font = op.css; break;
            case 'fill': ctx.fillStyle = op.color; break;
            case 'premultiply': ctx._setPremultiply(op.on); break;
            case 'align': ctx.textAlign = op.value; break;
            case 'baseline': ctx.textBaseline = op.value; break;
            case 'fillRect': ctx.fillRect(op.x, op.y, op.w, op.h); break;
            case 'text':
                var all = op.runs.map(function(r) { return r[0]; }).join('');
                var m = ctx.measureText(all);
                measures.push([m.width, m.height]);
                ctx.fillText(all, op.x, op.y);
                break;
            case 'beginPath': ctx.lineWidth = op.lineWidth; ctx.beginPath(); break;
            case 'moveTo': ctx.moveTo(op.x, op.y); break;
            case 'lineTo': ctx.lineTo(op.x, op.y); break;
            case 'stroke': ctx.stroke(); break;
        }
    });
    var wrote = last !== null && fu.writeDataToFile(last, out + scene.name + '.rgba') &&
        fu.writeStringToFile(JSON.stringify(measures), out + scene.name + '.json');
    console.log('scene ' + scene.name + ' ' + wrote);
});
console.log('scenes done');
"""

FILES_MAIN_JS = r"""
var fu = jsb.FileUtils.getInstance();
var w = fu.getWritablePath();
function rel(list) {
    return list.map(function(p) { return p.substr(w.length); })
        .filter(function(p) { return !/\/\.\.?\/$/.test(p); }).sort().join(',');
}
var steps = [];
steps.push('dir ' + fu.createDirectory(w + 'saves/slot1'));
steps.push('text ' + fu.writeStringToFile('caf\u00e9 \u4f60\u597d', w + 'saves/slot1/name.txt'));
steps.push('data ' + fu.writeDataToFile(new Uint8Array([0, 1, 254, 255]), w + 'saves/slot1/state.bin'));
steps.push('temp ' + fu.writeStringToFile('scratch', w + 'saves/temp.txt'));
steps.push('list ' + rel(fu.listFiles(w + 'saves')));
var all = [];
fu.listFilesRecursively(w + 'saves', all);
steps.push('tree ' + rel(all));
steps.push('read ' + (fu.getStringFromFile(w + 'saves/slot1/name.txt') === 'caf\u00e9 \u4f60\u597d'));
steps.push('bytes ' + Array.from(fu.getDataFromFile(w + 'saves/slot1/state.bin')).join(' '));
steps.push('given ' + fu.getStringFromFile(w + 'given.txt'));
steps.push('size ' + fu.getFileSize(w + 'saves/slot1/state.bin'));
steps.push('rename ' + fu.renameFile(w + 'saves/slot1/', 'name.txt', 'player.txt'));
steps.push('remove ' + fu.removeFile(w + 'saves/temp.txt') + ' ' + fu.isFileExist(w + 'saves/temp.txt'));
steps.push('rmdir ' + fu.createDirectory(w + 'old/deeper') + ' ' + fu.removeDirectory(w + 'old/') + ' ' +
           fu.isDirectoryExist(w + 'old'));
all = [];
fu.listFilesRecursively(w, all);
steps.push('final ' + rel(all));
var parser = jsb.PlistParser.getInstance();
var parsed = parser.parse(fu.getStringFromFile('data.plist'));
steps.push('plist ' + fu.writeStringToFile(JSON.stringify(parsed), w + 'plist.json'));
steps.forEach(function(s) { console.log(s); });
// A refused call: its error text ends its own line, before the next one.
fu.listFilesRecursively(w, {});
console.log('files done');
"""

PLIST_DATA = {
    "name": "Orvel \"quoted\" \\ back\\slash",
    "level": 12,
    "negative": -3,
    "ratio": 0.375,
    "big": 1.5e10,
    "enabled": True,
    "muted": False,
    "tags": ["alpha", "\u03b2\u00eata", "\u4e2d\u6587", "tab\there"],
    "nested": {"empty": {}, "list": [], "mixed": [1, "two", 3.25, False, {"deep": "yes"}]},
    "braces": "}{][,:",
}


class EngineBindingsTest(unittest.TestCase):
    def setUp(self):
        self.game = tempfile.TemporaryDirectory()
        self.data_home = tempfile.TemporaryDirectory()
        self.addCleanup(self.game.cleanup)
        self.addCleanup(self.data_home.cleanup)
        self.writable = os.path.join(self.data_home.name, "orvel") + "/"

    def run_game(self, files, done_line):
        argv = x11.install_game(self.game.name, files)
        env = dict(os.environ, XDG_DATA_HOME=self.data_home.name)
        proc = x11.Process(argv, env=env, cwd=self.game.name)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: l.endswith("JS: " + done_line), timeout=60)
        x11.request_close(x11.find_window(proc))
        self.assertEqual(proc.wait(), 0, proc.lines[-20:])
        return proc.lines

    def test_canvas_pixels_match_an_independent_reference(self):
        for f in (DEJAVU_SANS, DEJAVU_SERIF, DEJAVU_MONO, DEJAVU_BOLD, LIBERATION_SANS, LIBERATION_SERIF_BOLD,
                  MICRO_HEI):
            self.assertTrue(os.path.exists(f), f + " is missing: run scripts/setup.sh")
        game_font = os.path.join(self.game.name, GAME_FONT)
        os.makedirs(os.path.dirname(game_font))
        shutil.copyfile(LIBERATION_SERIF_BOLD, game_font)
        all_scenes = scenes(game_font)
        out = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, out)
        main = CANVAS_MAIN_JS % {"family": GAME_FAMILY, "font": GAME_FONT, "out": json.dumps(out + "/"),
                                 "scenes": json.dumps(all_scenes)}
        lines = self.run_game({"main.js": main}, "scenes done")
        js = x11.js_output(lines)
        self.assertIn("loadFont gave " + GAME_FAMILY, js)
        for scene in all_scenes:
            with self.subTest(scene["name"]):
                self.assertIn("scene %s true" % scene["name"], js)
                self.compare(scene, out)

    def compare(self, scene, out):
        ref = canvas_reference.run(scene)
        with open(os.path.join(out, scene["name"] + ".rgba"), "rb") as f:
            actual = f.read()
        expected = bytes(ref.rgba)
        self.assertEqual(len(actual), scene["width"] * scene["height"] * 4)
        self.assertEqual(len(expected), len(actual))
        mean = sum(abs(a - b) for a, b in zip(actual, expected)) / len(actual)
        ink = sum(1 for i in range(3, len(expected), 4) if expected[i])
        print("%-22s mean difference %.4f" % (scene["name"], mean))
        if mean > MAX_MEAN_DIFFERENCE or ink == 0:
            folder = "canvas-failures"
            os.makedirs(folder, exist_ok=True)
            size = (scene["width"], scene["height"])
            Image.frombytes("RGBA", size, expected).save(os.path.join(folder, scene["name"] + "_expected.png"))
            Image.frombytes("RGBA", size, actual).save(os.path.join(folder, scene["name"] + "_actual.png"))
        self.assertGreater(ink, 0, "the reference drew nothing")
        self.assertLessEqual(mean, MAX_MEAN_DIFFERENCE)
        with open(os.path.join(out, scene["name"] + ".json")) as f:
            self.assertEqual(json.load(f), ref.measures)

    def test_file_utils_and_plist_parser(self):
        os.makedirs(self.writable)
        with open(os.path.join(self.writable, "given.txt"), "w") as f:
            f.write("from the test")
        lines = self.run_game({"main.js": FILES_MAIN_JS, "data.plist": plistlib.dumps(PLIST_DATA)}, "files done")
        js = x11.js_output(lines)
        for step in ["dir true", "text true", "data true", "temp true",
                     "list saves/slot1/,saves/temp.txt",
                     "tree saves/slot1/,saves/slot1/name.txt,saves/slot1/state.bin,saves/temp.txt",
                     "read true", "bytes 0 1 254 255", "given from the test", "size 4", "rename true",
                     "remove true false", "rmdir true true false",
                     # the store made at launch, its emptied journal beside it
                     "final given.txt,jsb.sqlite,jsb.sqlite-journal,saves/,saves/slot1/,saves/slot1/player.txt,"
                     "saves/slot1/state.bin",
                     "plist true"]:
            self.assertIn(step, js)
        manual = "scripting/js-bindings/manual/jsb_orvel_manual"
        refused = lines.index("E/jswrapper (575): js_engine_FileUtils_listFilesRecursively : "
                              "2nd argument should be an Array")
        self.assertEqual(lines[refused + 1], "E/jswrapper (585): [ERROR] Failed to invoke "
                         "js_engine_FileUtils_listFilesRecursively, location: %s:585" % manual)
        # What the script left is on disk as it wrote it (beside local storage's file).
        with open(os.path.join(self.writable, "saves/slot1/player.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "caf\u00e9 \u4f60\u597d")
        with open(os.path.join(self.writable, "saves/slot1/state.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes([0, 1, 254, 255]))
        self.assertFalse(os.path.exists(os.path.join(self.writable, "old")))
        # The plist reached script as the JSON Python makes of the same data.
        with open(os.path.join(self.writable, "plist.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), json.loads(json.dumps(PLIST_DATA)))


if __name__ == "__main__":
    unittest.main()
