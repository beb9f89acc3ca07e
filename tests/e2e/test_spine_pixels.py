"""A game script draws a small hand-made Spine skeleton through the real renderer: a
SkeletonAnimation (real time) and a SkeletonCacheAnimation (cache mode) side by side,
each on its own node with a custom assembler, fed by the middleware buffers during
the render flow. The picture is read back and compared with one computed here with
numpy from the skeleton's numbers alone (bone and region transforms of the export
format, the animation's linear keys): both skeletons at two times of the animation,
a node attached to a bone (through the attach utilities) drawing its marker where the
bone is, and a slot whose colour alpha is 0 drawing nothing. The skeleton is read from
its JSON text for one object and from its binary form for the other; one draws with
its node's matrix on the GPU, the other moves its vertices on the CPU (batching)."""
import json
import math
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import skeleton_stage as stage  # noqa: E402
import spine_skel_writer  # noqa: E402

PAGE = 64
# Region name -> (left, top) of its 16x16 solid block on the page, and the block's colour.
# The region itself is the inner 12x12, so sampling near its border never leaves the colour.
BLOCKS = {"body": ((0, 0), (255, 0, 0)), "arm": ((24, 0), (0, 0, 255)), "hat": ((0, 24), (255, 255, 0))}
MARKER = (0, 255, 0)
MARKER_HALF = 3  # the marker quad spans +-3 units in its bone's space
NODE_X = (-70, 70)  # the real-time skeleton left, the cache-mode one right
NODE_Y = -50

SKELETON = {
    "skeleton": {"hash": "pixelRig", "spine": "3.8.99", "x": -20, "y": 0, "width": 60, "height": 80},
    "bones": [
        {"name": "root"},
        {"name": "body", "parent": "root", "length": 40},
        {"name": "arm", "parent": "body", "length": 30, "x": 10, "y": 40, "rotation": 30},
        {"name": "hand", "parent": "arm", "x": 30},
    ],
    "slots": [
        {"name": "bodySlot", "bone": "body", "attachment": "body"},
        {"name": "armSlot", "bone": "arm", "attachment": "arm"},
        {"name": "hatSlot", "bone": "body", "attachment": "hat"},
    ],
    "skins": [{"name": "default", "attachments": {
        "bodySlot": {"body": {"x": 0, "y": 30, "width": 40, "height": 60}},
        "armSlot": {"arm": {"x": 15, "y": 0, "rotation": 10, "width": 34, "height": 10}},
        "hatSlot": {"hat": {"x": 0, "y": 70, "width": 24, "height": 12}},
    }}],
    "animations": {"swing": {"bones": {
        "arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]},
        "body": {"translate": [{"time": 0, "x": 0, "y": 0}, {"time": 1, "x": 20, "y": -10}]},
    }}},
}


def atlas_text():
    lines = ["", "pix.png", "size: %d,%d" % (PAGE, PAGE), "format: RGBA8888", "filter: Nearest,Nearest",
             "repeat: none"]
    for name, ((left, top), _) in BLOCKS.items():
        lines += [name, "  rotate: false", "  xy: %d, %d" % (left + 2, top + 2), "  size: 12, 12",
                  "  orig: 12, 12", "  offset: 0, 0", "  index: -1"]
    return "\n".join(lines) + "\n"


def page_pixels():
    """RGBA rows in atlas order (row 0 is the page's top line, as the region UVs read it)."""
    page = np.zeros((PAGE, PAGE, 4), np.uint8)
    for (left, top), colour in BLOCKS.values():
        page[top:top + 16, left:left + 16] = list(colour) + [255]
    return page


# --- the reference, from the skeleton's numbers ---

def cosd(d):
    return math.cos(math.radians(d))


def sind(d):
    return math.sin(math.radians(d))


def world_transforms(t):
    """(a, b, c, d, x, y) per bone at animation time t (linear keys, normal transform mode)."""
    anim = SKELETON["animations"]["swing"]["bones"]
    world = {}
    for bone in SKELETON["bones"]:
        name = bone["name"]
        x, y, r = bone.get("x", 0), bone.get("y", 0), bone.get("rotation", 0)
        keys = anim.get(name, {})
        if "rotate" in keys:
            k0, k1 = keys["rotate"]
            r += k0["angle"] + (k1["angle"] - k0["angle"]) * t
        if "translate" in keys:
            k0, k1 = keys["translate"]
            x += k0["x"] + (k1["x"] - k0["x"]) * t
            y += k0["y"] + (k1["y"] - k0["y"]) * t
        la, lb, lc, ld = cosd(r), -sind(r), sind(r), cosd(r)
        if "parent" not in bone:
            world[name] = (la, lb, lc, ld, x, y)
            continue
        pa, pb, pc, pd, px, py = world[bone["parent"]]
        world[name] = (pa * la + pb * lc, pa * lb + pb * ld, pc * la + pd * lc, pc * lb + pd * ld,
                       pa * x + pb * y + px, pc * x + pd * y + py)
    return world


def to_world(m, points):
    a, b, c, d, x, y = m
    return [(a * px + b * py + x, c * px + d * py + y) for px, py in points]


def region_quad(bone_matrix, att):
    hw, hh = att["width"] / 2, att["height"] / 2
    r = att.get("rotation", 0)
    local = []
    for px, py in ((-hw, -hh), (hw, -hh), (hw, hh), (-hw, hh)):
        local.append((cosd(r) * px - sind(r) * py + att.get("x", 0), sind(r) * px + cosd(r) * py + att.get("y", 0)))
    return to_world(bone_matrix, local)


def shapes(t, hidden_slots):
    """Coloured quads in draw order, in skeleton space: the visible slots, then the
    marker of the node attached to the arm bone."""
    world = world_transforms(t)
    attachments = SKELETON["skins"][0]["attachments"]
    out = []
    for slot in SKELETON["slots"]:
        if slot["name"] in hidden_slots:
            continue
        att = attachments[slot["name"]][slot["attachment"]]
        out.append((region_quad(world[slot["bone"]], att), BLOCKS[slot["attachment"]][1]))
    h = MARKER_HALF
    out.append((to_world(world["arm"], [(-h, -h), (h, -h), (h, h), (-h, h)]), MARKER))
    return out


MAIN_JS = r"""
function log(text) { console.log('px: ' + text); }
var OUT = %(out)s, CLEAR = %(clear)s, NODE_X = %(node_x)s, NODE_Y = %(node_y)s;
var files = jsb.FileUtils.getInstance();
// Each skeleton's node, with the attach tree down to the arm bone, whose node shows a marker.
var stage = makeStage(CLEAR, [
    ['scene', -1],
    ['realtime', 0, NODE_X[0], NODE_Y, true], ['ATTACHED_NODE_TREE', 1], ['ATTACHED_NODE:root', 2],
    ['ATTACHED_NODE:body', 3], ['ATTACHED_NODE:arm', 4, 0, 0, true],
    ['cached', 0, NODE_X[1], NODE_Y, true], ['ATTACHED_NODE_TREE', 6], ['ATTACHED_NODE:root', 7],
    ['ATTACHED_NODE:body', 8], ['ATTACHED_NODE:arm', 9, 0, 0, true]]);
var proxies = stage.proxies;
[5, 10].forEach(function (i) { stage.marker(proxies[i], %(marker_half)s, [0, 255, 0, 255]); });
[1, 6].forEach(function (i) { stage.custom(proxies[i]); });

var page = stage.page('page.rgba', %(page)d, 1);
var atlasText = files.getStringFromFile('pix.atlas');
var fromJson = spine.initSkeletonData('pix-json', files.getStringFromFile('pix.json'), atlasText, {'pix.png': page}, 1);
var fromBinary = spine.initSkeletonData('pix-bin', 'pix.skel', atlasText, {'pix.png': page}, 1);
log('data ' + (fromJson !== null) + ' ' + (fromBinary !== null));

function attach(skeletonObject, util, proxy) {
    util.associateAttachedNode(skeletonObject.getSkeleton(), proxy);
    skeletonObject.setAttachUtil(util);
}
var realtime = new spine.SkeletonAnimation();
spine.initSkeletonRenderer(realtime, 'pix-json');
realtime.bindNodeProxy(proxies[1]);
realtime.setEffect(stage.skinEffect);
attach(realtime, new spine.RealTimeAttachUtil(), proxies[1]);
realtime.getSkeleton().findSlot('hatSlot').getColor().a = 0;
realtime.setAnimation(0, 'swing', false);

var cached = new spine.SkeletonCacheAnimation('pix-bin', false);
cached.bindNodeProxy(proxies[6]);
cached.setEffect(stage.skinEffect);
cached.setBatchEnabled(true);  // vertices moved to the node on the CPU: the other path of the two
attach(cached, new spine.CacheModeAttachUtil(), proxies[6]);
cached.findSlot('hatSlot').getColor().a = 0;
cached.setAnimation('swing', false);

// Frame times: 0.5 s, then 0.25 s twice. The cache then shows its frames 29, 44 and
// 59, recorded at 30/60, 45/60 and 60/60 s: the same times. Before the last frame the
// real-time skeleton's hidden slot gets its alpha back.
var steps = [0.5, 0.25, 0.25], frame = 0;
function gameTick() {
    try {
        if (frame < steps.length) {
            if (frame === 2) realtime.getSkeleton().findSlot('hatSlot').getColor().a = 1;
            stage.flow.render(proxies[0], steps[frame]);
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

CLEAR = (40, 40, 40)
# Per frame: the animation time, and whether the real-time skeleton's hat slot is hidden
# (the cache-mode one keeps it hidden).
FRAMES = ((0.5, True), (0.75, True), (1.0, False))


def shape_quads(quads, node_x):
    """Skeleton-space quads placed at a skeleton node."""
    return [([(x + node_x, y + NODE_Y) for x, y in corners], colour) for corners, colour in quads]


def game_files(out):
    script = stage.STAGE_JS + MAIN_JS % {"out": json.dumps(out), "clear": json.dumps(CLEAR), "node_x": json.dumps(NODE_X),
                        "node_y": NODE_Y, "marker_half": MARKER_HALF, "page": PAGE}
    return {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": script,
            "pix.json": json.dumps(SKELETON), "pix.skel": spine_skel_writer.write(SKELETON),
            "pix.atlas": atlas_text(), "page.rgba": page_pixels().tobytes()}


class SpinePixelsTest(unittest.TestCase):
    def test_skeletons_drawn_where_their_bones_say(self):
        js, out, width, height = stage.run_game(self, game_files, "px")
        self.assertIn("px: data true true", js)

        for i, (t, hidden) in enumerate(FRAMES):
            actual = stage.read_frame(os.path.join(out, "frame%d.rgba" % i), width, height)
            quads = shape_quads(shapes(t, {"hatSlot"} if hidden else set()), NODE_X[0])
            quads += shape_quads(shapes(t, {"hatSlot"}), NODE_X[1])
            expected, near = stage.paint(width, height, CLEAR, quads)
            stage.assert_picture(self, actual, expected, near, "spine-pixels-%d" % i)
            # Each colour is really there (a blank picture would pass nothing above but this).
            for colour in (BLOCKS["body"][1], BLOCKS["arm"][1], MARKER):
                self.assertGreater(np.all(actual[:, :, :3] == colour, axis=2).sum(), 20, (t, colour))
            if hidden:
                # Real time (from JSON) and cache mode (from the binary) draw the same
                # picture, pixel for pixel, around their nodes.
                half = (NODE_X[1] - NODE_X[0]) // 2
                left, right = (actual[:, width // 2 + x - half:width // 2 + x + half] for x in NODE_X)
                self.assertEqual(np.any(left != right, axis=2).sum(), 0, t)
            # The hidden slot draws nothing; given its alpha back it draws.
            hats = np.all(actual[:, :, :3] == BLOCKS["hat"][1], axis=2)
            self.assertEqual(hats[:, width // 2:].sum(), 0, t)
            self.assertEqual(hats[:, :width // 2].sum() > 100, not hidden, t)


if __name__ == "__main__":
    unittest.main()
