"""A game script draws the hand-made armed skeleton (tests/data/spine/armed.*: a body
with a sword and a morningstar on skin-required bones, a skin-required transform
constraint on the sword and a skin-required IK constraint on the chain, a clipping
attachment whose range ends at the sword's slot) with each of its skins in turn: from
JSON text and from the binary, in real time and in cache mode. Each picture is compared
with one painted here with numpy from the skeleton's numbers alone: a bone is active
when it is not skin-required or the skin lists it or one of its descendants, a slot on
an inactive bone draws nothing, a constraint works only when its skin lists it, and the
clipping range still ends at its end slot when that slot's bone is inactive. The real
time skeletons' bounds are checked against the same numbers."""
import json
import math
import os
import re
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import skeleton_stage as stage  # noqa: E402

DATA = os.path.join(HERE, "..", "data", "spine")
with open(os.path.join(DATA, "armed.json"), encoding="utf-8") as f:
    SKELETON = json.load(f)

# Region name -> the colour of its block on the page.
COLOURS = {"body": (255, 0, 0), "sword": (0, 0, 255), "chain": (255, 128, 0), "ball": (0, 255, 0),
           "hat": (255, 255, 0), "hat-s": (0, 255, 255), "hat-m": (255, 0, 255), "hat-b": (255, 255, 255)}
PAGE = 64
# Nodes: real time from JSON, from binary (top); cache mode from JSON, from binary (bottom).
NODES = ((-110, 60), (110, 60), (-110, -200), (110, -200))
CLEAR = (40, 40, 40)
# The skin of each frame, in order ("" for none): every switch, and back.
SKINS = ("", "sword", "both", "morningstar", "")
TOLERANCE = 1e-3


def page_pixels():
    """The atlas page, rows in atlas order: each region's 16x16 block (the region is its
    inner 12x12) in the region's colour."""
    with open(os.path.join(DATA, "armed.atlas"), encoding="utf-8") as f:
        text = f.read()
    page = np.zeros((PAGE, PAGE, 4), np.uint8)
    for name, left, top in re.findall(r"^(\S+)\n  rotate: false\n  xy: (\d+), (\d+)$", text, re.M):
        left, top = int(left) - 2, int(top) - 2
        page[top:top + 16, left:left + 16] = list(COLOURS[name]) + [255]
    return page


# --- the reference, from the skeleton's numbers ---

def rotation(degrees):
    r = math.radians(degrees)
    return (math.cos(r), -math.sin(r), math.sin(r), math.cos(r))


def angle(m):
    return math.degrees(math.atan2(m[2], m[0]))


def active_parts(skin_name):
    """Names of the active bones and of the constraints that work, with this skin."""
    bones = {b["name"]: b for b in SKELETON["bones"]}
    skin = next((s for s in SKELETON["skins"] if s["name"] == skin_name), {}) if skin_name else {}
    active = {name for name, b in bones.items() if not b.get("skin")}
    for name in skin.get("bones", []):
        while name:  # a listed bone brings its ancestors
            active.add(name)
            name = bones[name].get("parent")
    working = set()
    for kind in ("ik", "transform"):
        for c in SKELETON.get(kind, []):
            listed = c["name"] in skin.get(kind, [])
            if c["target"] in active and all(b in active for b in c["bones"]) and (listed or not c.get("skin")):
                working.add(c["name"])
    return active, working


def world_transforms(skin_name):
    """(a, b, c, d, x, y) per bone (no scale anywhere, so every 2x2 part is a rotation).
    The constrained bones come after their targets in the bone list, and their children
    after them, so each constraint is applied right after its bone's own transform."""
    _, working = active_parts(skin_name)
    world = {}
    for bone in SKELETON["bones"]:
        name = bone["name"]
        la, lb, lc, ld = rotation(bone.get("rotation", 0))
        x, y = bone.get("x", 0), bone.get("y", 0)
        if "parent" not in bone:
            m = (la, lb, lc, ld, x, y)
        else:
            pa, pb, pc, pd, px, py = world[bone["parent"]]
            m = (pa * la + pb * lc, pa * lb + pb * ld, pc * la + pd * lc, pc * lb + pd * ld,
                 pa * x + pb * y + px, pc * x + pd * y + py)
        for c in SKELETON.get("transform", []):
            if c["name"] in working and name in c["bones"]:
                # Rotation only: the bone takes its target's world angle plus the offset.
                m = rotation(angle(world[c["target"]]) + c.get("rotation", 0)) + m[4:]
        for c in SKELETON.get("ik", []):
            if c["name"] in working and name in c["bones"]:
                # One bone: its x axis points at the target.
                tx, ty = world[c["target"]][4:]
                m = rotation(math.degrees(math.atan2(ty - m[5], tx - m[4]))) + m[4:]
        world[name] = m
    return world


def region_quad(m, att):
    hw, hh = att["width"] / 2, att["height"] / 2
    a, b, c, d, x, y = m
    r = math.radians(att.get("rotation", 0))
    out = []
    for px, py in ((-hw, -hh), (hw, -hh), (hw, hh), (-hw, hh)):
        lx = math.cos(r) * px - math.sin(r) * py + att.get("x", 0)
        ly = math.sin(r) * px + math.cos(r) * py + att.get("y", 0)
        out.append((a * lx + b * ly + x, c * lx + d * ly + y))
    return out


def clip(polygon, clipper):
    """The part of a convex polygon inside a convex clipper (both counter-clockwise)."""
    for i in range(len(clipper)):
        (x0, y0), (x1, y1) = clipper[i], clipper[(i + 1) % len(clipper)]
        side = [(x1 - x0) * (py - y0) - (y1 - y0) * (px - x0) for px, py in polygon]
        out = []
        for j in range(len(polygon)):
            k = (j + 1) % len(polygon)
            if side[j] >= 0:
                out.append(polygon[j])
            if (side[j] >= 0) != (side[k] >= 0):
                t = side[j] / (side[j] - side[k])
                out.append((polygon[j][0] + t * (polygon[k][0] - polygon[j][0]),
                            polygon[j][1] + t * (polygon[k][1] - polygon[j][1])))
        polygon = out
    return polygon


def attachment(skin_name, slot):
    """The slot's setup attachment: the skin's under that key first, then the default skin's."""
    for name in (skin_name, "default"):
        skin = next((s for s in SKELETON["skins"] if s["name"] == name), {})
        att = skin.get("attachments", {}).get(slot["name"], {}).get(slot["attachment"])
        if att is not None:
            return att
    return None


def shapes(skin_name):
    """(drawn shapes in draw order, the union box of the unclipped regions) in skeleton
    space. Slots on inactive bones draw nothing but still end a clipping range."""
    active, _ = active_parts(skin_name)
    world = world_transforms(skin_name)
    drawn, points = [], []
    clipper, end = None, None
    for slot in SKELETON["slots"]:
        att = attachment(skin_name, slot)
        if slot["bone"] in active and att.get("type") == "clipping":
            v = att["vertices"]
            clipper = [(v[i], v[i + 1]) for i in range(0, len(v), 2)]  # on the root bone
            end = att["end"]
            continue
        if slot["bone"] in active:
            quad = region_quad(world[slot["bone"]], att)
            points += quad
            drawn.append((clip(quad, clipper) if clipper else quad, COLOURS[att.get("path", slot["attachment"])]))
        if slot["name"] == end:
            clipper, end = None, None
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return drawn, (min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys))


MAIN_JS = r"""
function log(text) { console.log('arm: ' + text); }
var OUT = %(out)s, CLEAR = %(clear)s, NODES = %(nodes)s, SKINS = %(skins)s;
var files = jsb.FileUtils.getInstance();
var stage = makeStage(CLEAR, [['scene', -1]].concat(NODES.map(function (p) { return ['armed', 0, p[0], p[1], true]; })));
var proxies = stage.proxies;
var page = stage.page('page.rgba', %(page)d, 1);
var atlasText = files.getStringFromFile('armed.atlas');
var fromJson = spine.initSkeletonData('armed-json', files.getStringFromFile('armed.json'), atlasText,
                                      {'armed.png': page}, 1);
var fromBinary = spine.initSkeletonData('armed-bin', 'armed.skel', atlasText, {'armed.png': page}, 1);
log('data ' + (fromJson !== null) + ' ' + (fromBinary !== null));

var skeletons = ['armed-json', 'armed-bin'].map(function (uuid, i) {
    var s = new spine.SkeletonAnimation();
    spine.initSkeletonRenderer(s, uuid);
    s.setAnimation(0, 'idle', true);
    return s;
}).concat(['armed-json', 'armed-bin'].map(function (uuid) {
    var s = new spine.SkeletonCacheAnimation(uuid, false);
    s.setAnimation('idle', true);
    return s;
}));
skeletons[1].setBatchEnabled(true);  // vertices moved to the node on the CPU: the other path of each mode
skeletons[3].setBatchEnabled(true);
skeletons.forEach(function (s, i) {
    stage.custom(proxies[i + 1]);
    s.bindNodeProxy(proxies[i + 1]);
    s.setEffect(stage.skinEffect);
});

var frame = 0;
function gameTick() {
    try {
        if (frame < SKINS.length) {
            skeletons.forEach(function (s) { s.setSkin(SKINS[frame]); });
            stage.flow.render(proxies[0], 1 / 60);
            log('wrote frame' + frame + ' ' + stage.snapshot(OUT + '/frame' + frame + '.rgba') + ' ' +
                stage.width + 'x' + stage.height);
            log('bounds' + frame + ' ' + JSON.stringify([skeletons[0].getBoundingBox(), skeletons[1].getBoundingBox()]));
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
    script = stage.STAGE_JS + MAIN_JS % {
        "out": json.dumps(out), "clear": json.dumps(CLEAR), "nodes": json.dumps(NODES),
        "skins": json.dumps(SKINS), "page": PAGE}
    return {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": script,
            "page.rgba": page_pixels().tobytes()}


class SpineSkinBonesTest(unittest.TestCase):
    def test_each_skin_draws_its_bones_constraints_and_clipping(self):
        copies = [os.path.join(DATA, "armed." + ext) for ext in ("json", "skel", "atlas")]
        js, out, width, height = stage.run_game(self, game_files, "arm", copies)
        self.assertIn("arm: data true true", js)

        for i, skin in enumerate(SKINS):
            drawn, box = shapes(skin)
            quads = [([(x + nx, y + ny) for x, y in corners], colour) for nx, ny in NODES for corners, colour in drawn]
            expected, near = stage.paint(width, height, CLEAR, quads)
            actual = stage.read_frame(os.path.join(out, "frame%d.rgba" % i), width, height)
            stage.assert_picture(self, actual, expected, near, "spine-skin-bones-%d" % i)
            # The four skeletons draw the same picture, pixel for pixel, around their nodes.
            around = [actual[height // 2 + y - 60:height // 2 + y + 140, width // 2 + x - 100:width // 2 + x + 100]
                      for x, y in NODES]
            for k in range(1, len(around)):
                self.assertEqual(np.any(around[k] != around[0], axis=2).sum(), 0, (skin, k))
            # Each weapon is there exactly when its skin lists its bones.
            active, _ = active_parts(skin)
            for bone, region in (("sword", "sword"), ("ball", "ball"), ("chain", "chain")):
                seen = np.all(actual[:, :, :3] == COLOURS[region], axis=2).sum()
                self.assertEqual(seen > 20, bone in active, (skin, region, seen))

            line = [l for l in js if l.startswith("arm: bounds%d " % i)]
            self.assertEqual(len(line), 1, js)
            for rect in json.loads(line[0].split(" ", 2)[2]):
                got = (rect["x"], rect["y"], rect["width"], rect["height"])
                for value, want in zip(got, box):
                    self.assertAlmostEqual(value, want, delta=TOLERANCE, msg=(skin, got, box))
        # The bounds the editor would write for the default skin are the file's own.
        header = SKELETON["skeleton"]
        for value, want in zip(shapes("")[1], (header["x"], header["y"], header["width"], header["height"])):
            self.assertAlmostEqual(value, want, delta=TOLERANCE)


if __name__ == "__main__":
    unittest.main()
