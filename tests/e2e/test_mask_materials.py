"""A game built on the demo's engine layer (demo/src/engine.js, copied beside it) draws
masks the way that layer makes them: every mask with the one white material, every
sprite with the material of its texture, shared by all sprites of that texture. The
frame holds a sprite before the masks with the texture of the content of the first
mask, two sibling masks whose content reaches past them, a mask inside a mask (each
holding content on a texture of its own), and after the masks a sprite with the
texture of masked content and one with the white material. The window's bottom-left
corner read back must equal the numpy picture of those rectangles, each clipped by
the masks around it and nothing else."""
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import batch_reference  # noqa: E402
import orvel_x11 as x11  # noqa: E402

ENGINE_JS = os.path.join(HERE, "..", "..", "demo", "src", "engine.js")
WIDTH, HEIGHT = 480, 320

GREEN, RED, BLUE, YELLOW, WHITE = (0, 255, 0, 255), (255, 0, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255), \
    (255, 255, 255, 255)

# (rectangle x0, y0, x1, y1 in window pixels, colour, masks around it), in drawing order;
# a mask is its rectangle, and its children follow it in the tree.
LEFT, RIGHT = [10, 10, 210, 210], [250, 60, 350, 160]
OUTER, INNER = [370, 10, 470, 110], [420, 60, 480, 160]
SCENE = [
    ("sprite", [0, 250, 60, 290], GREEN, []),
    ("sprite", [0, 0, 280, 220], GREEN, [LEFT]),
    ("sprite", [140, 40, 360, 180], RED, [RIGHT]),
    ("sprite", [360, 0, 480, 170], YELLOW, [OUTER]),
    ("sprite", [360, 0, 480, 170], BLUE, [OUTER, INNER]),
    ("sprite", [80, 250, 140, 290], RED, []),
    ("sprite", [160, 250, 220, 290], WHITE, []),
]

MAIN_JS = r"""
var Engine = requireModule('src/engine');
function log(text) { console.log('masks: ' + text); }
var W = %(width)d, H = %(height)d;
var viewport = __gl.getParameter(0x0BA2);
var stage = new Engine.Stage(viewport[2], viewport[3], 64);
stage.setClearColor(0, 0, 0);
function solid(r, g, b) { return stage.texture(1, 1, new Uint8Array([r, g, b, 255]), false, {nearest: true}); }
var textures = {
    '0,255,0': solid(0, 255, 0), '255,0,0': solid(255, 0, 0), '0,0,255': solid(0, 0, 255),
    '255,255,0': solid(255, 255, 0), '255,255,255': stage.white
};

// Nodes at window positions: a child's position is kept relative to its parent.
function place(parent, x, y) {
    var node = new Engine.Node(stage, parent ? parent.node : stage.root, 'n');
    node.setPosition(x - (parent ? parent.x : 0), y - (parent ? parent.y : 0));
    return {node: node, x: x, y: y};
}
function sprite(parent, r, colour) {
    var at = place(parent, r[0], r[1]);
    new Engine.Sprite(at.node, textures[colour.slice(0, 3).join(',')], null, r[2] - r[0], r[3] - r[1], undefined,
                      {anchor: [0, 0]});
    return at;
}
function mask(parent, r) {
    var at = place(parent, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    new Engine.Mask(at.node, r[2] - r[0], r[3] - r[1]);
    return at;
}

var SCENE = %(scene)s;
var masks = {};
SCENE.forEach(function(item) {
    var parent = null;
    item[3].forEach(function(r) {
        var key = r.join(',');
        if (!masks[key]) masks[key] = mask(parent, r);
        parent = masks[key];
    });
    sprite(parent, item[1], item[2]);
});

var frame = 0;
function gameTick(dt) {
    stage.render(dt);
    if (++frame < 3) return;
    var pixels = new Uint8Array(W * H * 4);
    __gl.readPixels(0, 0, W, H, 0x1908, 0x1401, pixels);
    var path = jsb.FileUtils.getInstance().getWritablePath() + 'masks.rgba';
    log('saved ' + jsb.FileUtils.getInstance().writeDataToFile(pixels, path) + ' ' + path);
    close();
}
"""


def expected_picture():
    draws = [{"rect": r, "color": list(c), "inside": inside} for _, r, c, inside in SCENE]
    return batch_reference.paint({"width": WIDTH, "height": HEIGHT, "clear": [0, 0, 0, 255], "draws": draws})


class MaskMaterialsTest(unittest.TestCase):
    def test_masks_clip_by_their_place_in_the_tree_whatever_materials_are_shared(self):
        with open(ENGINE_JS, encoding="utf-8") as f:
            engine = f.read()
        scene = "[" + ",".join("[%r, %s, %s, %s]" % (kind, rect, list(colour), inside)
                               for kind, rect, colour, inside in SCENE) + "]"
        main = MAIN_JS % {"width": WIDTH, "height": HEIGHT, "scene": scene}
        proc = x11.start_game(self, main, files={"src/engine.js": engine})
        proc.wait_for_line(lambda l: "masks: saved" in l)
        self.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-30:]))
        problems = [l for l in proc.lines if l.startswith(("E/", "W/", "[ERROR]"))]
        self.assertEqual(problems, [], "\n".join(proc.lines[-40:]))
        saved = [l for l in x11.js_output(proc.lines) if l.startswith("masks: saved ")]
        self.assertEqual(len(saved), 1, proc.lines[-30:])
        ok, path = saved[0].split(" ", 3)[2:]
        self.assertEqual(ok, "true")
        with open(path, "rb") as f:
            actual = np.frombuffer(f.read(), dtype=np.uint8).reshape(HEIGHT, WIDTH, 4)

        expected = expected_picture()
        differ = np.argwhere(np.any(actual != expected, axis=2))
        if len(differ):
            x11.write_png(x11.output_path("mask-materials-expected.png"), expected)
            x11.write_png(x11.output_path("mask-materials-actual.png"), actual)
            first = ["(%d, %d): expected %s, got %s" % (x, y, tuple(expected[y, x]), tuple(actual[y, x]))
                     for y, x in differ[:5]]
            self.fail("%d pixels differ (PNGs in %s): %s" % (len(differ), x11.output_path(""), "; ".join(first)))


if __name__ == "__main__":
    unittest.main()
