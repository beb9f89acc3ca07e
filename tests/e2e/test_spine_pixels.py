"""A game script draws a small hand-made Spine skeleton through the real renderer: a
SkeletonAnimation (real time) and a SkeletonCacheAnimation (cache mode) side by side,
each on its own node with a custom assembler, fed by the middleware buffers during
the render flow. The picture is read back and compared with one computed here with
numpy from the skeleton's numbers alone (bone and region transforms of the export
format, the animation's linear keys): both skeletons at two times of the animation,
a node attached to a bone (through the attach utilities) drawing its marker where the
bone is, and a slot whose colour alpha is 0 drawing nothing. The skeleton is read from
its JSON text for one object and from its binary form for the other."""
import json
import math
import os
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import orvel_x11 as x11  # noqa: E402
import spine_skel_writer  # noqa: E402

PAGE = 64
# Region name -> (left, top) of its 16x16 solid block on the page, and the block's colour.
# The region itself is the inner 12x12, so sampling near its border never leaves the colour.
BLOCKS = {"body": ((0, 0), (255, 0, 0)), "arm": ((24, 0), (0, 0, 255)), "hat": ((0, 24), (255, 255, 0))}
MARKER = (0, 255, 0)
MARKER_HALF = 3  # the marker quad spans +-3 units in its bone's space
NODE_X = (-70, 70)  # the real-time skeleton left, the cache-mode one right
NODE_Y = -50
# Pixels whose centre lies within this many units of an edge are not compared: their
# coverage hangs on the rasteriser's tie rules and on float rounding of the corners
# (well below 0.01 units here). Half a pixel still catches any corner that is off by
# more than half a pixel (an arm rotation off by 2 degrees fails).
EDGE_BAND = 0.5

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


def paint(width, height, clear, quads_by_origin):
    """Expected picture (rows bottom-up) and a mask of pixels near any edge, whose
    coverage depends on rasterisation rules and float rounding."""
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64)
    cx, cy = xs + 0.5 - width / 2, ys + 0.5 - height / 2  # one unit is one pixel, origin at the centre
    image = np.zeros((height, width, 4), np.uint8)
    image[:] = list(clear) + [255]
    near = np.zeros((height, width), bool)
    for (ox, oy), quads in quads_by_origin:
        for corners, colour in quads:
            inside = np.ones((height, width), bool)
            for i in range(4):
                (x0, y0), (x1, y1) = corners[i], corners[(i + 1) % 4]
                x0, y0, x1, y1 = x0 + ox, y0 + oy, x1 + ox, y1 + oy
                length = math.hypot(x1 - x0, y1 - y0)
                side = ((x1 - x0) * (cy - y0) - (y1 - y0) * (cx - x0)) / length  # signed distance
                inside &= side >= 0
                near |= (np.abs(side) < EDGE_BAND) & within_segment(cx, cy, x0, y0, x1, y1)
            image[inside] = list(colour) + [255]
    return image, near


def within_segment(cx, cy, x0, y0, x1, y1):
    """Pixels whose centre projects onto the segment (with the band as margin)."""
    dx, dy = x1 - x0, y1 - y0
    length = math.hypot(dx, dy)
    s = ((cx - x0) * dx + (cy - y0) * dy) / length
    return (s > -EDGE_BAND) & (s < length + EDGE_BAND)


def write_png(path, rgba_bottom_up):
    from PIL import Image  # Debian's python3-pil
    Image.fromarray(np.ascontiguousarray(rgba_bottom_up[::-1])).save(path)


MAIN_JS = r"""
function log(text) { console.log('px: ' + text); }
var OUT = %(out)s, CLEAR = %(clear)s, NODE_X = %(node_x)s, NODE_Y = %(node_y)s;
var device = gfx.Device.getInstance();
var files = jsb.FileUtils.getInstance();
var GL_RGBA = 0x1908, GL_UNSIGNED_BYTE = 0x1401;

var templates = [
    {id: 0, name: 'skin', defines: [],
     vert: 'attribute vec2 a_position; attribute vec2 a_uv0; attribute vec4 a_color;' +
           ' uniform mat4 ov_matViewProj; uniform mat4 ov_matWorld; varying vec2 v_uv; varying vec4 v_color;' +
           ' void main () { v_uv = a_uv0; v_color = a_color;' +
           ' gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0); }',
     frag: 'uniform sampler2D texture; varying vec2 v_uv; varying vec4 v_color;' +
           ' void main () { gl_FragColor = texture2D(texture, v_uv) * v_color; }'},
    {id: 1, name: 'flat', defines: [],
     vert: 'attribute vec2 a_position; attribute vec4 a_color; uniform mat4 ov_matViewProj; uniform mat4 ov_matWorld;' +
           ' varying vec4 v_color; void main () { v_color = a_color;' +
           ' gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0); }',
     frag: 'varying vec4 v_color; void main () { gl_FragColor = v_color; }'}];
function texture(width, height, bytes) {
    var t = new gfx.Texture2D();
    t.init(device, {images: [bytes], width: width, height: height, minFilter: 0, magFilter: 0, mipFilter: -1,
                    glInternalFormat: GL_RGBA, glFormat: GL_RGBA, glType: GL_UNSIGNED_BYTE, mipmap: false});
    return t;
}
var blank = texture(1, 1, new Uint8Array([255, 255, 255, 255]));
var forward = new renderer.ForwardRenderer();
forward.init(device, templates, blank, 64, 64);
var scene = new renderer.Scene();
var camera = new renderer.Camera();
camera.setColor(CLEAR[0] / 255, CLEAR[1] / 255, CLEAR[2] / 255, 1);
camera.setClearFlags(1);
camera.setRect(0, 0, 1, 1);
camera.setStages(['opaque', 'transparent']);
camera.setType(1); camera.setNear(-10); camera.setFar(10);
camera.setCullingMask(1);
scene.addCamera(camera);
var viewport = __gl.getParameter(0x0BA2), width = viewport[2], height = viewport[3];
camera.setOrthoHeight(height / 2);  // one unit is one pixel

// Node memory: names and parents (index into this list); trs x, y; whether it renders.
var NODES = [['scene', -1, 0, 0, false],
             ['realtime', 0, NODE_X[0], NODE_Y, true], ['ATTACHED_NODE_TREE', 1], ['ATTACHED_NODE:root', 2],
             ['ATTACHED_NODE:body', 3], ['ATTACHED_NODE:arm', 4, 0, 0, true],
             ['cached', 0, NODE_X[1], NODE_Y, true], ['ATTACHED_NODE_TREE', 6], ['ATTACHED_NODE:root', 7],
             ['ATTACHED_NODE:body', 8], ['ATTACHED_NODE:arm', 9, 0, 0, true]];
var n = NODES.length;
var pool = new renderer.NodeMemPool();
var mem = {header: new Uint16Array(4), signs: new Uint16Array(2 * n), dirty: new Uint32Array(n),
           trs: new Float32Array(10 * n), local: new Float32Array(16 * n), world: new Float32Array(16 * n),
           parent: new Int32Array(2 * n), zOrder: new Int32Array(n), mask: new Int32Array(n),
           opacity: new Uint8Array(n), is3D: new Uint8Array(n), node: new Uint32Array(2 * n),
           skew: new Float32Array(2 * n)};
mem.header[1] = 1;
NODES.forEach(function (spec, i) {
    mem.signs[2 * i + 1] = 1;
    mem.trs.set([spec[2] || 0, spec[3] || 0, 0, 0, 0, 0, 1, 1, 1, 1], 10 * i);
    mem.local.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], 16 * i);
    mem.world.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], 16 * i);
    mem.dirty[i] = 0x4 | 0x8 | 0x20 | (spec[4] ? 0x80 : 0);
    mem.mask[i] = 1;
    mem.opacity[i] = 255;
});
pool.updateCommonData(0, mem.header, mem.signs);
pool.updateNodeData(0, mem.dirty, mem.trs, mem.local, mem.world, mem.parent, mem.zOrder, mem.mask, mem.opacity,
                    mem.is3D, mem.node, mem.skew);
var flow = new renderer.RenderFlow(device, scene, forward);
var proxies = NODES.map(function (spec, i) { return new renderer.NodeProxy(0, i, spec[0] + i, spec[0]); });
// A proxy starts without a parent: the links are written once every proxy stands.
proxies.forEach(function (p, i) {
    mem.parent[2 * i] = NODES[i][1] < 0 ? -1 : 0;
    mem.parent[2 * i + 1] = NODES[i][1];
    p.notifyUpdateParent();
});

function effectOf(program, properties) {
    var effect = new renderer.EffectNative();
    // Two-dimensional passes cull nothing: a region's corners run clockwise.
    effect.init([{_name: program, _passes: [{_programName: program, _stage: 'transparent', _properties: properties,
                                              _cullMode: 0}]}]);
    var variant = new renderer.EffectVariant(effect);
    variant.updateHash(program === 'skin' ? 7 : 9);
    return variant;
}
var skinEffect = effectOf('skin', {texture: {type: 29, value: null}});
var flatEffect = effectOf('flat', {});

// The marker of an attached node: a green quad around the node's origin, drawn with its world matrix.
function marker(proxy) {
    var quad = new ArrayBuffer(4 * 12), xy = new Float32Array(quad), rgba = new Uint8Array(quad);
    var h = %(marker_half)s;
    [[-h, -h], [h, -h], [-h, h], [h, h]].forEach(function (p, i) {
        xy[i * 3] = p[0]; xy[i * 3 + 1] = p[1]; rgba.set([0, 255, 0, 255], i * 12 + 8);
    });
    var list = new renderer.RenderDataList();
    list.updateMesh(0, new Uint8Array(quad), new Uint16Array([0, 1, 2, 1, 3, 2]));
    var assembler = new renderer.Assembler();
    assembler.setRenderDataList(list);
    assembler.setVertexFormat(new gfx.VertexFormatNative([{name: 'a_position', type: 0x1406, num: 2},
                                                          {name: 'a_color', type: 0x1401, num: 4, normalize: true}]));
    assembler.updateEffect(0, flatEffect);
    assembler.setUseModel(true);
    proxy.setAssembler(assembler);
    return assembler;
}
var markers = [marker(proxies[5]), marker(proxies[10])];
// The skeletons' nodes carry the custom assemblers their render passes fill.
var assemblers = [1, 6].map(function (i) {
    var assembler = new renderer.CustomAssembler();
    proxies[i].setAssembler(assembler);
    return assembler;
});

// The page: solid blocks, rows in atlas order.
var pageBytes = new Uint8Array(files.getDataFromFile('page.rgba'));
var page = new middleware.Texture2D();
page.setPixelsWide(%(page)d); page.setPixelsHigh(%(page)d); page.setRealTextureIndex(1);
page.setNativeTexture(texture(%(page)d, %(page)d, pageBytes));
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
realtime.setEffect(skinEffect);
attach(realtime, new spine.RealTimeAttachUtil(), proxies[1]);
realtime.getSkeleton().findSlot('hatSlot').getColor().a = 0;
realtime.setAnimation(0, 'swing', false);

var cached = new spine.SkeletonCacheAnimation('pix-bin', false);
cached.bindNodeProxy(proxies[6]);
cached.setEffect(skinEffect);
attach(cached, new spine.CacheModeAttachUtil(), proxies[6]);
cached.findSlot('hatSlot').getColor().a = 0;
cached.setAnimation('swing', false);

function snapshot(name) {
    var px = new Uint8Array(width * height * 4);
    __gl.readPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px);
    log('wrote ' + name + ' ' + files.writeDataToFile(px, OUT + '/' + name) + ' ' + width + 'x' + height);
}

// Frame times: 0.5 s, then 0.25 s twice. The cache then shows its frames 29, 44 and
// 59, recorded at 30/60, 45/60 and 60/60 s: the same times. Before the last frame the
// real-time skeleton's hidden slot gets its alpha back.
var steps = [0.5, 0.25, 0.25], frame = 0;
function gameTick() {
    try {
        if (frame < steps.length) {
            if (frame === 2) realtime.getSkeleton().findSlot('hatSlot').getColor().a = 1;
            flow.render(proxies[0], steps[frame]);
            snapshot('frame' + frame + '.rgba');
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


def game_files(out):
    script = MAIN_JS % {"out": json.dumps(out), "clear": json.dumps(CLEAR), "node_x": json.dumps(NODE_X),
                        "node_y": NODE_Y, "marker_half": MARKER_HALF, "page": PAGE}
    return {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": script,
            "pix.json": json.dumps(SKELETON), "pix.skel": spine_skel_writer.write(SKELETON),
            "pix.atlas": atlas_text(), "page.rgba": page_pixels().tobytes()}


class SpinePixelsTest(unittest.TestCase):
    def test_skeletons_drawn_where_their_bones_say(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        out = os.path.join(folder.name, "out")
        os.makedirs(out)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder.name, "data"))
        argv = x11.install_game(folder.name, game_files(out))
        proc = x11.Process(argv, env=env, cwd=folder.name)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: "px: done" in l or "px: error" in l, timeout=60)
        self.assertEqual(proc.wait(timeout=30), 0, "\n".join(proc.lines[-60:]))
        js = x11.js_output(proc.lines)
        self.assertIn("px: data true true", js)
        self.assertFalse([l for l in js if "error" in l], js)

        size = [l.split()[-1] for l in js if l.startswith("px: wrote frame0.rgba true")]
        self.assertEqual(len(size), 1, js)
        width, height = (int(v) for v in size[0].split("x"))
        for i, (t, hidden) in enumerate(FRAMES):
            with open(os.path.join(out, "frame%d.rgba" % i), "rb") as f:
                actual = np.frombuffer(f.read(), np.uint8).reshape(height, width, 4)
            realtime = shapes(t, {"hatSlot"} if hidden else set())
            cached = shapes(t, {"hatSlot"})
            expected, near = paint(width, height, CLEAR, [((NODE_X[0], NODE_Y), realtime), ((NODE_X[1], NODE_Y), cached)])
            # Every pixel outside the edge band has exactly the expected colour.
            wrong = np.any(actual != expected, axis=2) & ~near
            if wrong.any():
                stem = os.path.join(os.environ.get("ORVEL_BUILD_DIR", tempfile.gettempdir()), "spine-pixels-%d" % i)
                write_png(stem + "-expected.png", expected)
                write_png(stem + "-actual.png", actual)
                ys, xs = np.nonzero(wrong)
                self.fail("t=%s: %d pixels differ (PNGs at %s-*.png), first at %s: %s, expected %s" % (
                    t, wrong.sum(), stem, (xs[0], ys[0]), actual[ys[0], xs[0]], expected[ys[0], xs[0]]))
            # Each colour is really there (a blank picture would pass nothing above but this).
            for colour in (BLOCKS["body"][1], BLOCKS["arm"][1], MARKER):
                self.assertGreater(np.all(actual[:, :, :3] == colour, axis=2).sum(), 20, (t, colour))
            if hidden:
                # Real time (from JSON) and cache mode (from the binary) draw the same
                # picture, pixel for pixel, around their nodes.
                half = (NODE_X[1] - NODE_X[0]) // 2
                left, right = (actual[:, width // 2 + x - half:width // 2 + x + half] for x in NODE_X)
                self.assertEqual(np.any(left != right, axis=2).sum(), 0, t)
            hats = np.all(actual[:, :, :3] == BLOCKS["hat"][1], axis=2)
            self.assertEqual(hats[:, width // 2:].sum(), 0, t)
            self.assertEqual(hats[:, :width // 2].sum() > 100, not hidden, t)


if __name__ == "__main__":
    unittest.main()
