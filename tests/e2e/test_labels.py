"""A game script draws text labels through the render flow: `jsb.LabelRenderer` objects
bound to nodes with custom assemblers, in DejaVu Sans, with an effect of the game's own
(a coverage shader, and a distance-field shader that draws outlines). The script reads
the window back into files; the test checks what a player would see: each glyph of a
plain label where freetype-py's advances, bearings and kerning put its bitmap, wrapping,
clipping, shrinking, italic shear, underline, a shadow beneath the text and an outline
around it. Changing one label's text redraws that label only; bad calls log their lines
and the game goes on. The screenshots are kept beside the test log.

Glyph pixels: a label drawn at its own size on whole pixels shows freetype-py's bitmaps
themselves, each glyph's block best matched at its own place among the shifts of up to
one pixel, and every pixel of the label's region within 2 levels of the bitmaps laid
over each other as the label's blending does (the rasteriser's rounding only)."""
import json
import os
import sys
import tempfile
import unittest

import freetype
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SIZE = 20
LOAD_FLAGS = freetype.FT_LOAD_RENDER | freetype.FT_LOAD_NO_AUTOHINT
PLAIN_TEXT = "AVAWAy ky. To"
# A small label: thin stems a pixel or two wide, where any softening shows most.
SMALL_SIZE = 12
SMALL_TEXT = "Tiny il1| AVA ly."
# Labels whose every pixel is compared with freetype-py's bitmaps.
EXACT = ("plain", "small")
# Coverage levels a drawn pixel may differ by from the reference.
LEVEL_TOLERANCE = 2

MAIN_JS = r"""
function log(text) { console.log('labels: ' + text); }
var device = gfx.Device.getInstance();
var fu = jsb.FileUtils.getInstance();
var OUT = %(out)s, FONT = %(font)s, LABELS = %(labels)s;
var GL_RGBA = 0x1908, GL_UNSIGNED_BYTE = 0x1401;
var SRC_ALPHA = 0x302, ONE_MINUS_SRC_ALPHA = 0x303, CULL_NONE = 0;
var LOCAL = 0x4, WORLD = 0x8, OPACITY = 0x20, RENDER = 0x80;

var VERT = 'attribute vec2 a_position; attribute vec2 a_uv0; attribute vec4 a_color;\n' +
    'uniform mat4 ov_matViewProj; uniform mat4 ov_matWorld; varying vec2 v_uv; varying vec4 v_color;\n' +
    'void main () { v_uv = a_uv0; v_color = a_color;\n' +
    '  gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0); }\n';
// Coverage glyphs; MARKER paints whole quads, so a mesh drawn with it shows as boxes.
var FRAG_PLAIN = 'uniform sampler2D texture; varying vec2 v_uv; varying vec4 v_color;\n' +
    'void main () {\n#if MARKER\n  gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n#else\n' +
    '  gl_FragColor = vec4(v_color.rgb, v_color.a * texture2D(texture, v_uv).a);\n#endif\n}\n';
// Distance-field glyphs: 128 on the edge, 16 levels a pixel; the outline reaches
// outlineSize pixels beyond the edge.
var FRAG_SDF = 'uniform sampler2D texture; uniform float outlineSize; uniform vec4 outlineColor;\n' +
    'varying vec2 v_uv; varying vec4 v_color;\n' +
    'void main () {\n  float d = texture2D(texture, v_uv).a * 255.0;\n' +
    '  float text = clamp((d - 128.0) / 16.0 + 0.5, 0.0, 1.0);\n' +
    '  if (outlineSize > 0.0) {\n' +
    '    float line = clamp((d - 128.0 + 16.0 * outlineSize) / 16.0 + 0.5, 0.0, 1.0);\n' +
    '    gl_FragColor = vec4(mix(outlineColor.rgb, v_color.rgb, text), line * max(outlineColor.a, v_color.a));\n' +
    '  } else {\n    gl_FragColor = vec4(v_color.rgb, v_color.a * text);\n  }\n}\n';

var templates = [{id: 0, name: 'label', defines: [{name: 'MARKER'}], vert: VERT, frag: FRAG_PLAIN},
                 {id: 1, name: 'label_sdf', defines: [], vert: VERT, frag: FRAG_SDF}];
var blank = new gfx.Texture2D();
blank.init(device, {images: [new Uint8Array([255, 255, 255, 255])], width: 1, height: 1, minFilter: 0, magFilter: 0,
                    mipFilter: -1, glInternalFormat: GL_RGBA, glFormat: GL_RGBA, glType: GL_UNSIGNED_BYTE, mipmap: false});
var forward = new renderer.ForwardRenderer();
var viewport = __gl.getParameter(0x0BA2), W = viewport[2], H = viewport[3];
forward.init(device, templates, blank, W, H);
var scene = new renderer.Scene();
var camera = new renderer.Camera();
camera.setColor(0, 0, 0, 1);
camera.setClearFlags(1);
camera.setRect(0, 0, 1, 1);
camera.setStages(['opaque', 'transparent']);
// One world unit a pixel, the origin in the middle of the window.
camera.setType(1); camera.setOrthoHeight(H / 2); camera.setNear(-10); camera.setFar(10);
camera.setCullingMask(1);
scene.addCamera(camera);
log('viewport ' + W + 'x' + H);

function makeEffect(program, sdf, hash) {
    var props = {texture: {name: 'texture', type: 29, size: 1, value: null}};
    if (sdf) {
        props.outlineSize = {name: 'outlineSize', type: 13, value: 0};
        props.outlineColor = {name: 'outlineColor', type: 100, value: new Float32Array([0, 0, 0, 1])};
    }
    var effect = new renderer.EffectNative();
    // Label quads wind clockwise (top edge first): no face culling.
    effect.init([{_name: program, _passes: [{_programName: program, _stage: 'transparent', _properties: props,
        _cullMode: CULL_NONE,
        _blend: true, _blendSrc: SRC_ALPHA, _blendDst: ONE_MINUS_SRC_ALPHA, _blendSrcAlpha: SRC_ALPHA,
        _blendDstAlpha: ONE_MINUS_SRC_ALPHA}]}]);
    var variant = new renderer.EffectVariant(effect);
    variant.updateHash(hash);
    return variant;
}
var plainEffect = makeEffect('label', false, 1), sdfEffect = makeEffect('label_sdf', true, 2);

// Node memory: a root, one node per label and a spare node, in one unit.
var slots = LABELS.length + 2;
var a = {header: new Uint16Array(4), signs: new Uint16Array(slots * 2), dirty: new Uint32Array(slots),
         trs: new Float32Array(slots * 10), local: new Float32Array(slots * 16), world: new Float32Array(slots * 16),
         parent: new Int32Array(slots * 2), zOrder: new Int32Array(slots), mask: new Int32Array(slots),
         opacity: new Uint8Array(slots), is3D: new Uint8Array(slots), node: new Uint32Array(slots * 2),
         skew: new Float32Array(slots * 2)};
a.header[1] = 1;
for (var s = 0; s < slots; s++) {
    a.signs[s * 2 + 1] = 1; a.opacity[s] = 255; a.mask[s] = 1; a.dirty[s] = LOCAL | WORLD | OPACITY | RENDER;
    a.trs.set([0, 0, 0, 0, 0, 0, 1, 1, 1, 1], s * 10);
}
var pool = new renderer.NodeMemPool();
pool.updateCommonData(0, a.header, a.signs);
pool.updateNodeData(0, a.dirty, a.trs, a.local, a.world, a.parent, a.zOrder, a.mask, a.opacity, a.is3D, a.node, a.skew);
var flow = new renderer.RenderFlow(device, scene, forward);
var root = new renderer.NodeProxy(0, 0, 'root', 'root');
root.notifyUpdateParent();

// The labels, set up as the engine's script label component does: records written
// at the published offsets, then the update flag for a new layout.
function fieldWriter(view, fields) {
    return function (name, value) {
        var f = fields[name];
        if (f.type === 'float') view.setFloat32(f.offset, value, true);
        else if (f.type === 'int32') view.setInt32(f.offset, value, true);
        else if (f.type === 'Color4B') for (var i = 0; i < 4; i++) view.setUint8(f.offset + i, value[i]);
        else if (f.type === 'bool') view.setUint8(f.offset, value ? 1 : 0);
        else view.setInt8(f.offset, value);
    };
}
function table(fields) { return typeof fields === 'string' ? JSON.parse(fields) : fields; }
var labels = LABELS.map(function (spec, i) {
    var slot = i + 1;
    a.trs[slot * 10] = spec.x; a.trs[slot * 10 + 1] = spec.y;
    var proxy = new renderer.NodeProxy(0, slot, 'label' + i, spec.name);
    a.parent[slot * 2] = 0; a.parent[slot * 2 + 1] = 0;  // a child of the root
    var assembler = new renderer.CustomAssembler();
    proxy.setAssembler(assembler);
    proxy.notifyUpdateParent();
    var label = new jsb.LabelRenderer();
    label.init();
    var cfg = new DataView(label._cfg), lay = new DataView(label._layout);
    var setCfg = fieldWriter(cfg, table(jsb.LabelRenderer._cfgFields));
    var setLay = fieldWriter(lay, table(jsb.LabelRenderer._layoutFields));
    setCfg('fontSize', spec.fontSize || 20);
    var fields = {anchorX: 0, anchorY: 0, halign: 0, valign: 1, lineHeight: 24, color: [255, 255, 255, 255]};
    Object.keys(spec.layout).forEach(function (k) { fields[k] = spec.layout[k]; });
    Object.keys(fields).forEach(function (k) { setLay(k, fields[k]); });
    setCfg('updateFlags', 2);
    label.string = spec.text;
    label.fontPath = spec.font || FONT;
    label.bindNodeProxy(proxy);
    label.setEffect(spec.sdf ? sdfEffect : plainEffect);
    return {spec: spec, label: label, proxy: proxy, assembler: assembler, cfg: cfg, setCfg: setCfg};
});
function byName(name) { return labels.filter(function (l) { return l.spec.name === name; })[0]; }

function capture(name) {
    var px = new Uint8Array(W * H * 4);
    __gl.readPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px);
    log('capture ' + name + ' ' + fu.writeDataToFile(px, OUT + name + '.rgba'));
}

function badCalls() {
    var l = labels[0].label;
    jsb.LabelRenderer.prototype.render.call({});
    l.setEffect();
    l.setEffect({});
    l.bindNodeProxy(1, 2);
    l.init(1);
    // A font that cannot be loaded: the label draws nothing, the game goes on.
    var broken = new jsb.LabelRenderer();
    broken.init();
    broken.string = 'lost'; broken.fontPath = '/nonexistent/font.ttf';
    broken.setEffect(plainEffect);
    broken.bindNodeProxy(labels[0].proxy);
    broken.render();
    // A node whose assembler takes no meshes.
    var other = new renderer.NodeProxy(0, slots - 1, 'spare', 'spare');
    other.setAssembler(new renderer.Assembler());
    var wrong = new jsb.LabelRenderer();
    wrong.init();
    wrong.string = 'no mesh'; wrong.fontPath = FONT;
    wrong.setEffect(plainEffect);
    wrong.bindNodeProxy(other);
    wrong.render();
    log('after bad calls');
}

var frame = 0;
function gameTick() {
    frame++;
    if (frame === 1) badCalls();
    labels.forEach(function (l) { l.label.render(); });
    flow.render(root, 0.016);
    if (frame === 3) {
        capture('labels');
        // Both relayout labels get a marker effect on their mesh; only a label that
        // is laid out again takes its own effect back.
        ['relayout-a', 'relayout-b'].forEach(function (name) {
            var marker = new renderer.EffectVariant(plainEffect.getEffect());
            marker.define('MARKER', true);
            byName(name).assembler.updateEffect(0, marker);
        });
        var changed = byName('relayout-a');
        changed.label.string = 'Hello';
        changed.setCfg('updateFlags', 1);
    }
    if (frame === 6) {
        capture('relayout');
        close();
    }
}
"""

# name, text, node position, layout record fields (anchor (0, 0), left, centred, line height 24, white
# unless given)
LABELS = [
    {"name": "plain", "text": PLAIN_TEXT, "x": -240, "y": 300, "layout": {}},
    {"name": "wrap", "text": "Wrap me round", "x": -240, "y": 130,
     "layout": {"overflow": 1, "wrap": True, "width": 60, "height": 120}},
    {"name": "clamp", "text": "Clamped text", "x": -240, "y": -40,
     "layout": {"overflow": 1, "width": 50, "height": 30}},
    {"name": "shrink", "text": "Shrink this text", "x": -240, "y": -170,
     "layout": {"overflow": 2, "width": 60, "height": 30}},
    {"name": "italic", "text": "IIII", "x": -80, "y": 170, "layout": {"italic": True}},
    {"name": "underline", "text": "Under", "x": -80, "y": 40, "layout": {"underline": True}},
    {"name": "shadow", "text": "Shadow", "x": -80, "y": -90,
     "layout": {"shadowBlur": 0, "shadowX": 3, "shadowY": -3, "shadowColor": [255, 0, 0, 255]}},
    {"name": "outline", "text": "Out", "x": 80, "y": 170, "sdf": True,
     "layout": {"outlineSize": 2, "outlineColor": [0, 0, 255, 255]}},
    {"name": "relayout-a", "text": "Left", "x": 80, "y": 40, "layout": {}},
    {"name": "relayout-b", "text": "Right", "x": 80, "y": -90, "layout": {}},
    {"name": "small", "text": SMALL_TEXT, "x": -240, "y": -280, "fontSize": SMALL_SIZE, "layout": {}},
]
# Every label's region, relative to its node: (x0, y0, x1, y1) in world units.
REGION = (-10, -55, 150, 65)


def artefact_dir():
    build = os.environ.get("ORVEL_BUILD_DIR", tempfile.gettempdir())
    logs = os.path.join(build, "Testing", "Temporary")
    return logs if os.path.isdir(logs) else build


def write_png(path, image):
    from PIL import Image  # Debian's python3-pil
    Image.fromarray(np.ascontiguousarray(np.clip(image[::-1, :, :3], 0, 255).astype(np.uint8))).save(path)


def reference_glyphs(text, size=SIZE):
    face = freetype.Face(FONT)
    face.set_char_size(size * 64, size * 64, 72, 72)
    glyphs = {}
    for c in set(text):
        face.load_char(c, LOAD_FLAGS)
        g = face.glyph
        bm = g.bitmap
        data = np.array(bm.buffer, dtype=np.int32).reshape(bm.rows, bm.width) if bm.width else np.zeros((0, 0))
        glyphs[c] = {"left": g.bitmap_left, "top": g.bitmap_top, "advance": g.advance.x >> 6, "bitmap": data}
    kerning = [0] + [face.get_kerning(a, b, freetype.FT_KERNING_DEFAULT).x >> 6 for a, b in zip(text, text[1:])]
    return glyphs, kerning


def plain_layout(text, size=SIZE):
    """Each glyph's bitmap box (left, bottom, width, rows) in the label's space, as a
    left-aligned, anchor (0, 0) label with overflow NONE and no box places it: the
    line's glyph boxes start at x 0 and are centred on y 0."""
    glyphs, kerning = reference_glyphs(text, size)
    pen, boxes = 0, []
    for c, k in zip(text, kerning):
        g = glyphs[c]
        pen += k
        rows, width = g["bitmap"].shape
        boxes.append((c, pen + g["left"], g["top"] - rows, width, rows))
        pen += g["advance"]
    drawn = [b for b in boxes if b[3] > 0]
    min_x = min(b[1] for b in drawn)
    max_x = max(b[1] + b[3] for b in drawn)
    min_y = min(b[2] for b in drawn)
    max_y = max(b[2] + b[4] for b in drawn)
    dx = -min_x
    dy = -(min_y + max_y) / 2.0
    return [(c, x + dx, y + dy, w, h) for c, x, y, w, h in boxes], glyphs, (max_x - min_x)


class LabelsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        out = os.path.join(cls.folder.name, "shots") + "/"
        os.makedirs(out)
        # A label's line is centred on its node: a half-pixel node position for an odd
        # glyph-box height keeps every glyph of the labels compared pixel by pixel on
        # whole pixels.
        labels = [dict(spec) for spec in LABELS]
        for spec in labels:
            if spec["name"] in EXACT:
                boxes, _, _ = plain_layout(spec["text"], spec.get("fontSize", SIZE))
                spec["y"] -= boxes[0][2] % 1.0
        script = MAIN_JS % {"out": json.dumps(out), "font": json.dumps(FONT), "labels": json.dumps(labels)}
        argv = x11.install_game(cls.folder.name, {"jsb-adapter/jsb-builtin.js": "// nothing to adapt",
                                                  "main.js": script})
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(cls.folder.name, "data"))
        proc = x11.Process(argv, env=env, cwd=cls.folder.name)
        try:
            at = proc.wait_for_line(lambda l: "labels: capture relayout" in l or "Uncaught" in l, timeout=120)
            if "Uncaught" in proc.lines[at]:
                raise AssertionError("the script failed:\n" + "\n".join(proc.lines[:at + 3]))
            cls.rc = proc.wait()
        finally:
            proc.kill()
        cls.lines = proc.lines
        if os.environ.get("LABELS_VERBOSE"):
            sys.stderr.write("\n".join(proc.lines) + "\n")
        cls.js = x11.js_output(proc.lines)
        size = [l for l in cls.js if l.startswith("labels: viewport ")][0].split()[-1]
        cls.width, cls.height = (int(v) for v in size.split("x"))
        cls.labels = {spec["name"]: spec for spec in labels}
        cls.shots = {}
        for name in ("labels", "relayout"):
            raw = np.fromfile(out + name + ".rgba", dtype=np.uint8)
            cls.shots[name] = raw.reshape(cls.height, cls.width, 4).astype(np.int32)
            write_png(os.path.join(artefact_dir(), "labels-%s.png" % name), cls.shots[name])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def pixel(self, name, x, y):
        """Window pixel (column, row from the bottom) of a point in a label's space."""
        spec = self.labels[name]
        return int(np.floor(spec["x"] + x + self.width / 2)), int(np.floor(spec["y"] + y + self.height / 2))

    def region(self, name, shot="labels", box=REGION):
        """The label's region of a screenshot and the window pixel of its corner."""
        x0, y0 = self.pixel(name, box[0], box[1])
        x1, y1 = self.pixel(name, box[2], box[3])
        return self.shots[shot][y0:y1, x0:x1], (x0, y0)

    def ink_box(self, image, channel=1, threshold=64):
        ys, xs = np.nonzero(image[:, :, channel] > threshold)
        self.assertTrue(len(xs), "no ink")
        return xs.min(), ys.min(), xs.max() + 1, ys.max() + 1

    def test_the_game_runs_through_and_bad_calls_log_their_lines(self):
        self.assertEqual(self.rc, 0)
        self.assertIn("labels: after bad calls", self.js)
        text = "\n".join(self.lines)
        auto = "scripting/js-bindings/auto/jsb_orvel_auto"
        manual = "scripting/js-bindings/manual/jsb_orvel_manual"
        for expected in (
                "E/jswrapper (1885): jsb: ERROR: File %s: Line: 1885, Function: js_engine_LabelRenderer_render" % auto,
                "E/jswrapper (1885): js_engine_LabelRenderer_render : Invalid Native Object",
                "E/jswrapper (1877): [ERROR] (%s, 1877): wrong number of arguments: 0, was expecting 1" % auto,
                "E/jswrapper (1873): js_engine_LabelRenderer_setEffect : Error processing arguments",
                "E/jswrapper (1911): [ERROR] (%s, 1911): wrong number of arguments: 2, was expecting 1" % auto,
                "E/jswrapper (1914): [ERROR] Failed to invoke js_engine_LabelRenderer_bindNodeProxy, location: "
                "%s:1914" % auto,
                "E/jswrapper (633): [ERROR] (%s, 633): wrong number of arguments: 1, was expecting 0" % manual,
                "\n[error] failed to parse font /nonexistent/font.ttf\n",
                "\nLabelRenderer: the node's assembler takes no text meshes; the label is not drawn\n"):
            self.assertIn(expected, text)

    def assert_drawn_from_the_fonts_bitmaps(self, name):
        """The label's glyphs show freetype-py's bitmaps at the places its advances,
        bearings and kerning give, white over black as the label blends them."""
        spec = self.labels[name]
        boxes, glyphs, _ = plain_layout(spec["text"], spec.get("fontSize", SIZE))
        image = self.shots["labels"][:, :, 1]
        expected = np.zeros(image.shape, dtype=np.float64)
        blocks = []
        for c, x, y, w, h in boxes:
            if w == 0:
                continue
            px, py = self.pixel(name, x, y)
            alpha = glyphs[c]["bitmap"][::-1, :].astype(np.float64)  # rows from the bottom, as read back
            under = expected[py:py + h, px:px + w]
            # Source over: white at the coverage's alpha on what the earlier glyphs left.
            expected[py:py + h, px:px + w] = np.rint(alpha + under * (1.0 - alpha / 255.0))
            blocks.append((c, px, py, w, h))
        expected = expected.astype(np.int32)
        try:
            for c, px, py, w, h in blocks:
                want = expected[py:py + h, px:px + w]
                # The drawn block matches best unshifted (tolerance: one pixel either way).
                errors = {}
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        got = image[py + dy:py + dy + h, px + dx:px + dx + w]
                        errors[(dx, dy)] = int(np.abs(got - want).sum())
                self.assertEqual(min(errors, key=errors.get), (0, 0), "glyph %r at %d,%d" % (c, px, py))
            # Every pixel of the label's region: the bitmaps themselves, no edge softened
            # by sampling past them, nothing beside them.
            region, (x0, y0) = self.region(name)
            x1, y1 = x0 + region.shape[1], y0 + region.shape[0]
            diff = np.abs(region[:, :, 1] - expected[y0:y1, x0:x1])
            worst = np.unravel_index(int(np.argmax(diff)), diff.shape)
            self.assertLessEqual(int(diff.max()), LEVEL_TOLERANCE,
                                 "%s: pixel %d,%d drawn %d, expected %d" % (
                                     name, x0 + worst[1], y0 + worst[0], region[worst[0], worst[1], 1],
                                     expected[y0 + worst[0], x0 + worst[1]]))
        except AssertionError:
            out = artefact_dir()
            write_png(os.path.join(out, "labels-%s-expected.png" % name),
                      np.stack([expected] * 3 + [np.full_like(expected, 255)], axis=2))
            write_png(os.path.join(out, "labels-%s-actual.png" % name), self.shots["labels"])
            raise

    def test_each_glyph_of_a_plain_label_lies_where_the_font_puts_it(self):
        self.assert_drawn_from_the_fonts_bitmaps("plain")

    def test_a_small_label_shows_the_fonts_own_pixels_unsoftened(self):
        self.assert_drawn_from_the_fonts_bitmaps("small")

    def test_wrap_clamp_and_shrink_keep_the_text_in_its_box(self):
        # Wrapping: at least three lines, none wider than the 60-pixel box.
        region, (x0, y0) = self.region("wrap", box=(-10, -10, 150, 130))
        left, bottom, right, top = self.ink_box(region)
        node_x, node_y = self.pixel("wrap", 0, 0)
        self.assertGreaterEqual(left + x0, node_x)
        self.assertLessEqual(right + x0, node_x + 60)
        rows = (region[:, :, 1] > 64).any(axis=1)
        lines = int(np.count_nonzero(rows[1:] & ~rows[:-1]) + rows[0])
        self.assertGreaterEqual(lines, 3)
        # Clamping: the ink stops at the 50 x 30 box, and a glyph is cut at its right edge.
        region, (x0, y0) = self.region("clamp")
        left, bottom, right, top = self.ink_box(region)
        node_x, node_y = self.pixel("clamp", 0, 0)
        self.assertGreaterEqual(left + x0, node_x)
        self.assertLessEqual(right + x0, node_x + 50)
        self.assertGreaterEqual(right + x0, node_x + 48)
        self.assertGreaterEqual(bottom + y0, node_y)
        self.assertLessEqual(top + y0, node_y + 30)
        # Shrinking: the whole text fits the 60-pixel box, smaller than at full size.
        region, (x0, y0) = self.region("shrink")
        left, bottom, right, top = self.ink_box(region)
        node_x, node_y = self.pixel("shrink", 0, 0)
        _, _, full_width = plain_layout("Shrink this text")
        self.assertGreaterEqual(left + x0, node_x - 1)
        self.assertLessEqual(right + x0, node_x + 61)
        self.assertGreater(right - left, 45)
        self.assertLess(right - left, full_width * 0.5)

    def test_italic_shears_and_underline_spans_the_line(self):
        # Italic: an upright stem leans right by 0.21255 of the quad's height per unit up
        # (top edge moved right, bottom edge left, by that much of the height each).
        region, _ = self.region("italic")
        ink = region[:, :, 1] > 128
        rows = np.nonzero(ink.any(axis=1))[0]
        low, high = rows.min() + 2, rows.max() - 2
        first_col = lambda r: np.nonzero(ink[r])[0].min()  # noqa: E731
        lean = (first_col(high) - first_col(low)) / float(high - low)
        self.assertAlmostEqual(lean, 2 * 0.21255, delta=0.1)
        # Underline: one ink row below the baseline running the width of the text.
        region, _ = self.region("underline")
        ink = region[:, :, 1] > 128
        left, bottom, right, top = self.ink_box(region, threshold=128)
        bottom_row = ink[bottom:bottom + 3].any(axis=0)
        self.assertGreaterEqual(np.count_nonzero(bottom_row), 0.9 * (right - left))

    def test_shadow_lies_beneath_the_text_at_its_offset_and_outline_surrounds_it(self):
        region, _ = self.region("shadow")
        text = region[:, :, 1] > 200  # white text: green only there
        shadow = region[:, :, 0] > 200
        ys, xs = np.nonzero(text)
        # Every text pixel has shadow (or text over shadow) 3 right and 3 down.
        under = shadow[ys - 3, xs + 3]
        self.assertGreaterEqual(np.count_nonzero(under), 0.95 * len(xs))
        self.assertGreater(np.count_nonzero(shadow & ~text), len(xs) // 4, "the shadow shows beside the text")
        # Outline: blue around white, within the 2-pixel outline of the text.
        region, _ = self.region("outline")
        white = (region[:, :, 1] > 200) & (region[:, :, 2] > 200)
        blue = (region[:, :, 2] > 200) & (region[:, :, 1] < 60) & (region[:, :, 0] < 60)
        self.assertGreater(np.count_nonzero(white), 50)
        self.assertGreater(np.count_nonzero(blue), np.count_nonzero(white) // 3)
        near = white.copy()
        for _ in range(4):
            grown = near.copy()
            grown[1:, :] |= near[:-1, :]
            grown[:-1, :] |= near[1:, :]
            grown[:, 1:] |= near[:, :-1]
            grown[:, :-1] |= near[:, 1:]
            near = grown
        self.assertEqual(np.count_nonzero(blue & ~near), 0, "outline pixels far from the text")

    def test_changing_one_labels_text_relays_out_that_label_only(self):
        before_a, _ = self.region("relayout-a", "labels")
        after_a, _ = self.region("relayout-a", "relayout")
        after_b, _ = self.region("relayout-b", "relayout")
        marker = lambda image: (image[:, :, 1] > 200) & (image[:, :, 0] < 60)  # noqa: E731
        # The changed label was laid out again: its own effect, its new text.
        self.assertEqual(np.count_nonzero(marker(after_a)), 0)
        self.assertFalse(np.array_equal(before_a, after_a))
        _, _, hello_width = plain_layout("Hello")
        left, _, right, _ = self.ink_box(after_a)
        self.assertAlmostEqual(right - left, hello_width, delta=2)
        # The other one was not: its meshes still draw with the marker, as solid boxes.
        self.assertGreater(np.count_nonzero(marker(after_b)), 100)
        # Every label not touched draws as before.
        for name in ("plain", "wrap", "clamp", "shrink", "italic", "underline", "shadow", "outline", "small"):
            self.assertTrue(np.array_equal(self.region(name, "labels")[0], self.region(name, "relayout")[0]), name)


if __name__ == "__main__":
    unittest.main()
