"""A game script draws DragonBones armatures through the real renderer: the factory
builds armature displays bound to nodes with custom assemblers, and the middleware
mesh path fills them during the render flow. Pictures are read back and compared:
  * a small hand-made armature, stopped at a time of its animation, and the same
    armature in cache mode played to that time, against a picture computed here with
    numpy from the armature's numbers alone (bone and display transforms of the export
    format, y down in the data, y up on screen);
  * the MIT demo "DragonBoy" from its JSON and from its .dbbin: the two pictures agree
    except along edges, because the .dbbin was exported from a copy of the data rounded
    to two decimals (as JavaScript's toFixed(2) rounds); the JSON rounded the same way
    here draws exactly the .dbbin's picture;
  * hand-made armatures in real time and in cache mode at every step of two whole
    loops: one holding a child armature that runs its own loop (a turning blade and a
    deformed mesh), one whose mesh is deformed by its animation. Each step's cache-mode
    picture must be the real-time picture of the same step, pixel for pixel."""
import json
import math
import os
import sys
import unittest
from decimal import ROUND_HALF_UP, Decimal

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import skeleton_stage as stage  # noqa: E402
from orvel_x11 import write_png  # noqa: E402

DATA = os.path.join(HERE, "..", "data", "dragonbones")
CLEAR = (40, 40, 40)
RIG_NODE = (-60, -40)
CACHE_NODE = (60, -40)
BOY_NODE = (0, -250)
STOP_AT = 0.5  # seconds into the rig's animation
BOY_POSE = ("walk", 0.3)

PAGE = 128
# Region name -> (x, y, width, height) on the page, and its colour. Each region sits in
# a block 4 pixels wider on every side, so sampling at its border stays in the colour.
REGIONS = {"body": ((8, 8, 40, 60), (255, 0, 0)), "arm": ((64, 8, 34, 10), (0, 0, 255))}

RIG = {
    "frameRate": 24, "name": "pix", "version": "5.5", "compatibleVersion": "5.5",
    "armature": [{
        "type": "Armature", "frameRate": 24, "name": "rig",
        "bone": [
            {"name": "root"},
            {"name": "body", "parent": "root", "transform": {"x": 5, "y": -10}},
            {"name": "arm", "parent": "body", "length": 30, "transform": {"x": 10, "y": -40, "skX": -30, "skY": -30}},
        ],
        "slot": [{"name": "bodySlot", "parent": "body"}, {"name": "armSlot", "parent": "arm"}],
        "skin": [{"name": "", "slot": [
            {"name": "bodySlot", "display": [{"name": "body", "transform": {"y": -30}}]},
            {"name": "armSlot", "display": [{"name": "arm", "transform": {"x": 15, "skX": 10, "skY": 10}}]},
        ]}],
        "animation": [{"name": "swing", "duration": 24, "playTimes": 1, "bone": [
            {"name": "arm", "rotateFrame": [{"duration": 24, "tweenEasing": 0, "rotate": 0},
                                            {"duration": 0, "rotate": -90}]},
            {"name": "body", "translateFrame": [{"duration": 24, "tweenEasing": 0, "x": 0, "y": 0},
                                               {"duration": 0, "x": 20, "y": 10}]},
        ]}],
        "defaultActions": [],
    }],
}


def rig_atlas():
    return {"name": "pixAtlas", "imagePath": "pix.png", "width": PAGE, "height": PAGE,
            "SubTexture": [{"name": name, "x": r[0], "y": r[1], "width": r[2], "height": r[3]}
                           for name, (r, _) in REGIONS.items()]}


def page_pixels(size, regions, pad):
    """RGBA rows from the page's top line; every region filled with its colour."""
    page = np.zeros((size, size, 4), np.uint8)
    for (x, y, w, h), colour in regions:
        page[max(0, y - pad):y + h + pad, max(0, x - pad):x + w + pad] = list(colour) + [255]
    return page


# --- the reference, from the armature's numbers ---

def matrix(t):
    """(a, b, c, d, tx, ty) of a transform object; y down."""
    r = math.radians(t.get("skY", 0))
    skew = math.radians(t.get("skX", 0)) - r
    sx, sy = t.get("scX", 1), t.get("scY", 1)
    return (math.cos(r) * sx, math.sin(r) * sx, -math.sin(skew + r) * sy, math.cos(skew + r) * sy,
            t.get("x", 0), t.get("y", 0))


def apply(m, x, y):
    a, b, c, d, tx, ty = m
    return a * x + c * y + tx, b * x + d * y + ty


def concat(local, parent):
    """Apply local, then parent."""
    a, b, c, d, tx, ty = local
    pa, pb, pc, pd, ptx, pty = parent
    return (pa * a + pc * b, pb * a + pd * b, pa * c + pc * d, pb * c + pd * d) + apply(parent, tx, ty)


def rig_quads(t, node):
    """The rig's images at animation time t, in y-up window space around a node."""
    armature = RIG["armature"][0]
    p = t * armature["frameRate"] / armature["animation"][0]["duration"]
    timelines = {b["name"]: b for b in armature["animation"][0]["bone"]}
    world = {}
    for bone in armature["bone"]:
        local = dict(bone.get("transform", {}))
        keys = timelines.get(bone["name"], {})
        if "rotateFrame" in keys:
            k0, k1 = keys["rotateFrame"]
            turn = k0["rotate"] + (k1["rotate"] - k0["rotate"]) * p
            local["skX"] = local.get("skX", 0) + turn
            local["skY"] = local.get("skY", 0) + turn
        if "translateFrame" in keys:
            k0, k1 = keys["translateFrame"]
            local["x"] = local.get("x", 0) + k0["x"] + (k1["x"] - k0["x"]) * p
            local["y"] = local.get("y", 0) + k0["y"] + (k1["y"] - k0["y"]) * p
        m = matrix(local)
        world[bone["name"]] = concat(m, world[bone["parent"]]) if "parent" in bone else m
    quads = []
    displays = {s["name"]: s["display"][0] for s in armature["skin"][0]["slot"]}
    for slot in armature["slot"]:
        display = displays[slot["name"]]
        (_, _, w, h), colour = REGIONS[display["name"]]
        m = concat(matrix(display.get("transform", {})), world[slot["parent"]])
        corners = [apply(m, x, y) for x, y in ((-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2))]
        quads.append(([(x + node[0], -y + node[1]) for x, y in corners], colour))
    return quads


def to_fixed_2(value):
    """A number as JavaScript's toFixed(2) writes it: the exact binary value rounded to
    two decimals, halves away from zero."""
    if isinstance(value, float):
        return float(Decimal(value).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP))
    if isinstance(value, list):
        return [to_fixed_2(v) for v in value]
    if isinstance(value, dict):
        return {k: to_fixed_2(v) for k, v in value.items()}
    return value


def boy_palette(atlas):
    """A distinct colour per region of the DragonBoy atlas."""
    out = []
    for i, sub in enumerate(atlas["SubTexture"]):
        colour = ((37 * i + 60) % 256, (91 * i + 120) % 256, (151 * i + 200) % 256)
        out.append(((sub["x"], sub["y"], sub["width"], sub["height"]), colour))
    return out


MAIN_JS = r"""
function log(text) { console.log('dp: ' + text); }
var OUT = %(out)s;
var files = jsb.FileUtils.getInstance();
var factory = dragonBones.OVFactory.getInstance();
// The rig's node, then one node per DragonBoy build at the same place; a node draws
// only while its render flag is on.
var stage = makeStage(%(clear)s, [['scene', -1], ['rig', 0, %(rig_x)s, %(rig_y)s, true],
                                  ['boy json', 0, %(boy_x)s, %(boy_y)s, false],
                                  ['boy bin', 0, %(boy_x)s, %(boy_y)s, false],
                                  ['boy rounded', 0, %(boy_x)s, %(boy_y)s, false],
                                  ['rig cached', 0, %(cache_x)s, %(rig_y)s, true]]);
var proxies = stage.proxies;
[1, 2, 3, 4, 5].forEach(function (i) { stage.custom(proxies[i]); });

log('rig atlas ' + (factory.parseTextureAtlasData(files.getStringFromFile('pix_tex.json'),
                                                   stage.page('pix.rgba', %(page)d, 1), 'pixAtlas') !== null));
log('rig data ' + (factory.parseDragonBonesDataByPath(files.getStringFromFile('pix_ske.json'), 'pix') !== null));
log('boy atlas ' + (factory.parseTextureAtlasData(files.getStringFromFile('dragon_boy_tex.json'),
                                                   stage.page('boy.rgba', 256, 2), 'boyAtlas') !== null));
log('boy data ' + [factory.parseDragonBonesDataByPath(files.getStringFromFile('dragon_boy_ske.json'), 'json'),
                   factory.parseDragonBonesDataByPath('dragon_boy_ske.dbbin', 'bin'),
                   factory.parseDragonBonesDataByPath(files.getStringFromFile('rounded_ske.json'), 'rounded')]
                  .map(function (d) { return d !== null; }).join(' '));

function build(armature, dataName, atlasName, proxy) {
    var display = factory.buildArmatureDisplay(armature, dataName, '', atlasName);
    display.bindNodeProxy(proxy);
    display.setEffect(stage.skinEffect);
    factory.add(display.armature());
    return display;
}
var rig = build('rig', 'pix', 'pixAtlas', proxies[1]);
rig.getAnimation().gotoAndStopByTime('swing', %(stop_at)s);
// The same rig in cache mode, played: the first frame's step reaches its frame 29,
// recorded at 30/60 s.
var cached = new dragonBones.OVArmatureCacheDisplay('rig', 'pix', 'pixAtlas', false);
cached.bindNodeProxy(proxies[5]);
cached.setEffect(stage.skinEffect);
cached.playAnimation('swing', 1);
var boys = [build('DragonBoy', 'json', 'boyAtlas', proxies[2]), build('DragonBoy', 'bin', 'boyAtlas', proxies[3]),
            build('DragonBoy', 'rounded', 'boyAtlas', proxies[4])];
boys.forEach(function (boy) { boy.getAnimation().gotoAndStopByTime(%(boy_animation)s, %(boy_time)s); });

// Frame 0 shows the rig in both modes; frames 1-3 one DragonBoy build each.
var frame = 0;
function gameTick() {
    try {
        if (frame < 4) {
            for (var i = 1; i < 6; i++) {
                if (i === frame + 1 || (i === 5 && frame === 0)) stage.mem.dirty[i] |= 0x80;
                else stage.mem.dirty[i] &= ~0x80;
            }
            stage.flow.render(proxies[0], frame === 0 ? %(stop_at)s : 1 / 60);
            log('wrote frame' + frame + ' ' + stage.snapshot(OUT + '/frame' + frame + '.rgba') + ' ' +
                stage.width + 'x' + stage.height);
            frame++;
            return;
        }
        log('done');
    } catch (e) {
        log('error ' + e + ' ' + e.stack);
    }
    close();
}
"""


def game_files(out):
    with open(os.path.join(DATA, "dragon_boy_tex.json"), encoding="utf-8") as f:
        boy_atlas = json.load(f)
    with open(os.path.join(DATA, "dragon_boy_ske.json"), encoding="utf-8") as f:
        rounded = to_fixed_2(json.load(f))
    script = stage.STAGE_JS + MAIN_JS % {
        "out": json.dumps(out), "clear": json.dumps(CLEAR), "rig_x": RIG_NODE[0], "rig_y": RIG_NODE[1],
        "cache_x": CACHE_NODE[0], "boy_x": BOY_NODE[0], "boy_y": BOY_NODE[1], "page": PAGE, "stop_at": STOP_AT,
        "boy_animation": json.dumps(BOY_POSE[0]), "boy_time": BOY_POSE[1]}
    files = {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": script,
             "pix_ske.json": json.dumps(RIG), "pix_tex.json": json.dumps(rig_atlas()),
             "pix.rgba": page_pixels(PAGE, REGIONS.values(), 4).tobytes(),
             "boy.rgba": page_pixels(256, boy_palette(boy_atlas), 0).tobytes(),
             "rounded_ske.json": json.dumps(rounded)}
    return files


EXTRA_FILES = ("dragon_boy_ske.json", "dragon_boy_ske.dbbin", "dragon_boy_tex.json", "LICENSE")


def near_edges(picture):
    """Pixels next to a colour change (in either direction, 8-neighbourhood)."""
    flat = picture.astype(np.int64)
    key = (flat[:, :, 0] << 16) | (flat[:, :, 1] << 8) | flat[:, :, 2]
    edge = np.zeros(key.shape, bool)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            shifted = np.roll(np.roll(key, dy, axis=0), dx, axis=1)
            edge |= shifted != key
    return edge


# The hand-made armatures of tests/data/dragonbones/cache_rig_*.json: region colours.
RIG_COLOURS = {"base": (255, 0, 0), "blade": (0, 255, 0), "cloth": (255, 255, 0)}
LOOP_STEPS = 60  # a loop of "swing" and of "wave": one second

CACHE_JS = r"""
function log(text) { console.log('dc: ' + text); }
var OUT = %(out)s, STEPS = %(steps)d;
var files = jsb.FileUtils.getInstance();
var factory = dragonBones.OVFactory.getInstance();
// Real time and cache mode at the same places: each frame draws one of the two pairs.
var stage = makeStage(%(clear)s, [['scene', -1], ['rig', 0, -50, -30, true], ['flag', 0, 50, -30, true],
                                  ['rig cached', 0, -50, -30, false], ['flag cached', 0, 50, -30, false]]);
var proxies = stage.proxies, GRAB = %(grab)s;
[1, 2, 3, 4].forEach(function (i) { stage.custom(proxies[i]); });
log('data ' + (factory.parseTextureAtlasData(files.getStringFromFile('cache_rig_tex.json'),
                                             stage.page('rig.rgba', 64, 1), 'rigAtlas') !== null) + ' ' +
    (factory.parseDragonBonesDataByPath(files.getStringFromFile('cache_rig_ske.json'), 'rigData') !== null));

function realTime(armature, animation, proxy) {
    var display = factory.buildArmatureDisplay(armature, 'rigData', '', 'rigAtlas');
    display.bindNodeProxy(proxy);
    display.setEffect(stage.skinEffect);
    factory.add(display.armature());
    display.getAnimation().play(animation, 0);
    return display;
}
function cached(armature, animation, proxy) {
    var display = new dragonBones.OVArmatureCacheDisplay(armature, 'rigData', 'rigAtlas', false);
    display.bindNodeProxy(proxy);
    display.setEffect(stage.skinEffect);
    display.playAnimation(animation, 0);
    return display;
}
var shown = [realTime('rig', 'swing', proxies[1]), realTime('flag', 'wave', proxies[2]),
             cached('rig', 'swing', proxies[3]), cached('flag', 'wave', proxies[4])];

function show(cache) {
    for (var i = 1; i < 5; i++) {
        if ((i >= 3) === cache) stage.mem.dirty[i] |= 0x80;
        else stage.mem.dirty[i] &= ~0x80;
    }
}
function grab() {
    var px = new Uint8Array(GRAB[2] * GRAB[3] * 4);
    __gl.readPixels(GRAB[0], GRAB[1], GRAB[2], GRAB[3], 0x1908, 0x1401, px);
    return px;
}
// Per step: the time passes in a real-time frame, then a frame of no time draws the cache.
// Kept: how the two pictures differ, the fewest pixels of each region colour in real
// time, and how many different real-time pictures there were (the armatures move).
var COLOURS = %(colours)s;
var step = 0, differing = [], fewest = COLOURS.map(function () { return -1; }), pictures = {};
function gameTick() {
    try {
        if (step < STEPS) {
            step++;
            show(false);
            stage.flow.render(proxies[0], 1 / 60);
            var real = grab();
            show(true);
            stage.flow.render(proxies[0], 0);
            var cache = grab();
            var apart = 0, counts = COLOURS.map(function () { return 0; }), sum = 0;
            for (var i = 0; i < real.length; i += 4) {
                if (real[i] !== cache[i] || real[i + 1] !== cache[i + 1] || real[i + 2] !== cache[i + 2]) apart++;
                COLOURS.forEach(function (c, k) {
                    if (real[i] === c[0] && real[i + 1] === c[1] && real[i + 2] === c[2]) counts[k]++;
                });
                sum = (sum * 31 + real[i] + 7 * real[i + 1] + 13 * real[i + 2]) %% 1000000007;
            }
            counts.forEach(function (n, k) { if (fewest[k] < 0 || n < fewest[k]) fewest[k] = n; });
            pictures[sum] = true;
            if (apart > 0) {
                if (differing.length === 0) {
                    files.writeDataToFile(real, OUT + '/real.rgba');
                    files.writeDataToFile(cache, OUT + '/cache.rgba');
                }
                differing.push(step + ':' + apart);
            }
            if (step === 1) log('wrote frame0 true ' + GRAB[2] + 'x' + GRAB[3]);
            return;
        }
        log('steps ' + step + ' pictures ' + Object.keys(pictures).length + ' fewest ' + fewest.join(',') +
            ' differing [' + differing.join(' ') + ']');
        log('done');
    } catch (e) {
        log('error ' + e + ' ' + e.stack);
    }
    close();
}
"""


def cache_rig_files(out):
    with open(os.path.join(DATA, "cache_rig_tex.json"), encoding="utf-8") as f:
        atlas = json.load(f)
    blocks = [((r["x"], r["y"], r["width"], r["height"]), RIG_COLOURS[r["name"]]) for r in atlas["SubTexture"]]
    script = stage.STAGE_JS + CACHE_JS % {
        "out": json.dumps(out), "steps": 2 * LOOP_STEPS, "clear": json.dumps(CLEAR),
        "colours": json.dumps([RIG_COLOURS[name] for name in ("base", "blade", "cloth")]),
        # Read back: a band around the two nodes, which both armatures stay inside.
        "grab": "[stage.width / 2 - 120, stage.height / 2 - 110, 240, 160]"}
    return {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": script,
            "rig.rgba": page_pixels(atlas["width"], blocks, 2).tobytes()}


class DragonBonesPixelsTest(unittest.TestCase):
    def test_armatures_drawn_where_their_bones_say(self):
        js, out, width, height = stage.run_game(self, game_files, "dp",
                                                [os.path.join(DATA, name) for name in EXTRA_FILES])
        for line in ("dp: rig atlas true", "dp: rig data true", "dp: boy atlas true", "dp: boy data true true true"):
            self.assertIn(line, js)
        frames = [stage.read_frame(os.path.join(out, "frame%d.rgba" % i), width, height) for i in range(4)]

        # The rig where its bones and displays put it, in real time and in cache mode.
        expected, near = stage.paint(width, height, CLEAR, rig_quads(STOP_AT, RIG_NODE) + rig_quads(STOP_AT, CACHE_NODE))
        stage.assert_picture(self, frames[0], expected, near, "dragonbones-pixels-rig")
        for _, colour in REGIONS.values():
            self.assertGreater(np.all(frames[0][:, :, :3] == colour, axis=2).sum(), 200, colour)

        # DragonBoy: drawn, the .dbbin exactly as the rounded JSON, the JSON only along edges apart.
        json_frame, bin_frame, rounded_frame = frames[1:]
        drawn = np.any(json_frame[:, :, :3] != CLEAR, axis=2)
        self.assertGreater(drawn.sum(), 5000)
        self.assertEqual(np.any(rounded_frame != bin_frame, axis=2).sum(), 0)
        apart = np.any(json_frame != bin_frame, axis=2)
        self.assertFalse((apart & ~near_edges(bin_frame)).any(), "JSON and .dbbin differ away from edges")
        self.assertLess(apart.sum(), drawn.sum() // 20)

    def test_cache_mode_draws_the_real_time_picture_of_every_step(self):
        js, out, width, height = stage.run_game(self, cache_rig_files, "dc",
                                                [os.path.join(DATA, name) for name in
                                                 ("cache_rig_ske.json", "cache_rig_tex.json")])
        self.assertIn("dc: data true true", js)
        summary = [l for l in js if l.startswith("dc: steps ")]
        self.assertEqual(len(summary), 1, js)
        words = summary[0].split()
        self.assertEqual(int(words[2]), 2 * LOOP_STEPS)
        # The armatures move (a loop's real-time pictures differ), and each region is
        # drawn at every step: the base, the child's blade (at times mostly behind the
        # pennant), the two deformed meshes.
        self.assertGreater(int(words[4]), LOOP_STEPS // 2, summary[0])
        for name, fewest in zip(("base", "blade", "cloth"), words[6].split(",")):
            self.assertGreater(int(fewest), {"base": 400, "blade": 10, "cloth": 800}[name], (name, summary[0]))
        if not summary[0].endswith("differing []"):
            real = stage.read_frame(os.path.join(out, "real.rgba"), width, height)
            cache = stage.read_frame(os.path.join(out, "cache.rgba"), width, height)
            stem = os.path.join(os.environ.get("ORVEL_BUILD_DIR", out), "dragonbones-cache-steps")
            write_png(stem + "-real.png", real)
            write_png(stem + "-cache.png", cache)
            self.fail("cache mode differs from real time (step:pixels) %s; first pictures at %s-*.png" % (
                summary[0].split("differing ")[1], stem))


if __name__ == "__main__":
    unittest.main()
