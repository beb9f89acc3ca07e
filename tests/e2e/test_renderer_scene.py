"""A game script builds the batched scene of the native batch pixel test through
`renderer`, `gfx` and `__gl` only: node memory and proxies for 10,000 atlas sprites, a
nine-slice sprite, a normal mask holding an inverted one, a tiled map with children
drawn between its layers and a mesh that shrinks from two quads to one, effect variants
over one program with the atlas as a property, a forward renderer, a camera and the
render flow. The nodes are linked before the render flow exists, as a game that builds
its scene before the renderer does. The window's bottom-left 128x128 pixels must equal,
pixel for pixel, the picture tests/tools/batch_reference.py paints from the scene's
numbers (nearest sampling and integer positions leave nothing to round). The engine
then restarts with the scene alive and the second launch must draw the same frame."""
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import batch_reference  # noqa: E402
import orvel_x11 as x11  # noqa: E402

SIZE = 128
SPRITES = 10000
COLUMNS = 100
ATLAS = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255)]

MAIN_JS = r"""
var launch = sys.localStorage.getItem('scene-launch') || '1';
function log(text) { console.log('scene: ' + text); }
var SIZE = 128, SPRITES = 10000, COLUMNS = 100, CAPACITY = SPRITES + 64;
var GL_RGBA = 0x1908, GL_UNSIGNED_BYTE = 0x1401, GL_FLOAT = 0x1406, GL_LESS = 0x0201;
var LOCAL = 0x4, WORLD = 0x8, OPACITY = 0x20, RENDER = 0x80, POST_RENDER = 0x200;
var device = gfx.Device.getInstance();
var files = jsb.FileUtils.getInstance();

// Node memory: one unit, laid out as the engine's script side lays it out.
var pool = new renderer.NodeMemPool();
var mem = {header: new Uint16Array(4), signs: new Uint16Array(CAPACITY * 2), dirty: new Uint32Array(CAPACITY),
           trs: new Float32Array(CAPACITY * 10), local: new Float32Array(CAPACITY * 16),
           world: new Float32Array(CAPACITY * 16), parent: new Int32Array(CAPACITY * 2),
           zOrder: new Int32Array(CAPACITY), mask: new Int32Array(CAPACITY), opacity: new Uint8Array(CAPACITY),
           is3D: new Uint8Array(CAPACITY), node: new Uint32Array(CAPACITY * 2), skew: new Float32Array(CAPACITY * 2)};
mem.header[1] = 1;
mem.parent.fill(-1);
mem.opacity.fill(255);
pool.updateCommonData(0, mem.header, mem.signs);
pool.updateNodeData(0, mem.dirty, mem.trs, mem.local, mem.world, mem.parent, mem.zOrder, mem.mask, mem.opacity,
                    mem.is3D, mem.node, mem.skew);
var proxies = [];
function addNode(parent, assembler, x, y, id) {
    var s = proxies.length;
    mem.signs[s * 2 + 1] = 1;
    mem.trs.set([x || 0, y || 0, 0, 0, 0, 0, 1, 1, 1, 1], s * 10);
    var proxy = new renderer.NodeProxy(0, s, id || '', id || '');
    proxies.push(proxy);
    mem.dirty[s] |= LOCAL | WORLD | OPACITY | RENDER;
    mem.mask[s] = 1;
    mem.parent[s * 2] = parent < 0 ? -1 : 0;
    mem.parent[s * 2 + 1] = parent;
    proxy.notifyUpdateParent();
    if (assembler) proxy.setAssembler(assembler);
    return s;
}
function moveNode(s, x, y) {
    mem.trs[s * 10] = x;
    mem.trs[s * 10 + 1] = y;
    mem.dirty[s] |= LOCAL | WORLD;
}

// The 2x2 atlas: red, green, blue, yellow, sampled nearest.
var atlas = new gfx.Texture2D();
atlas.init(device, {images: [new Uint8Array([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255])],
                    width: 2, height: 2, minFilter: 0, magFilter: 0, mipFilter: -1, glInternalFormat: GL_RGBA,
                    glFormat: GL_RGBA, glType: GL_UNSIGNED_BYTE, mipmap: false});
var templates = [{id: 0, name: 'atlas', defines: [],
    vert: 'attribute vec2 a_position; attribute vec2 a_uv0; attribute vec4 a_color;' +
          ' uniform mat4 ov_matViewProj; uniform mat4 ov_matWorld; varying vec2 v_uv; varying vec4 v_color;' +
          ' void main () { v_uv = a_uv0; v_color = a_color;' +
          ' gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0); }',
    frag: 'uniform sampler2D u_tex; varying vec2 v_uv; varying vec4 v_color;' +
          ' void main () { gl_FragColor = texture2D(u_tex, v_uv) * v_color; }'}];
var viewport = __gl.getParameter(0x0BA2), width = viewport[2], height = viewport[3];
var forward = new renderer.ForwardRenderer();
forward.init(device, templates, atlas, width, height);
var scene = new renderer.Scene();
var effect = new renderer.EffectNative();
effect.init([{_passes: [{_programName: 'atlas', _stage: 'opaque', _depthTest: false, _depthWrite: false,
                         _depthFunc: GL_LESS, _properties: {u_tex: {type: 29, size: 1, value: atlas}}}]}]);
function variant(hash) {
    var v = new renderer.EffectVariant(effect);
    v.updateHash(hash);
    return v;
}
// One variant for everything outside masks; masks and what they clip have their own.
var shared = variant(1), outerShape = variant(2), innerClear = variant(3), innerShape = variant(4),
    clipped = variant(5);
var format = new gfx.VertexFormatNative([{name: 'a_position', type: GL_FLOAT, num: 2},
                                         {name: 'a_uv0', type: GL_FLOAT, num: 2},
                                         {name: 'a_color', type: GL_UNSIGNED_BYTE, num: 4, normalize: true}]);

// Quads [x0, y0, x1, y1] sampling one atlas texel, corners bottom-left, bottom-right,
// top-left, top-right: 20-byte vertices (position, uv, colour) and their indices.
function quads(rects, texel) {
    var bytes = new ArrayBuffer(rects.length * 80), f = new Float32Array(bytes), b = new Uint8Array(bytes);
    var indices = new Uint16Array(rects.length * 6), u = (texel % 2 + 0.5) / 2, v = (Math.floor(texel / 2) + 0.5) / 2;
    rects.forEach(function (r, q) {
        [[r[0], r[1]], [r[2], r[1]], [r[0], r[3]], [r[2], r[3]]].forEach(function (p, k) {
            var at = (q * 4 + k) * 5;
            f[at] = p[0]; f[at + 1] = p[1]; f[at + 2] = u; f[at + 3] = v;
            b.set([255, 255, 255, 255], (at + 4) * 4);
        });
        [0, 1, 2, 1, 3, 2].forEach(function (k, i) { indices[q * 6 + i] = q * 4 + k; });
    });
    return {vertices: b, indices: indices};
}
// A 4x4 grid of vertices sampling one texel, with the nine cells' indices.
function grid(texel) {
    var mesh = quads([[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]], texel), indices = [];
    for (var r = 0; r < 3; r++) {
        for (var c = 0; c < 3; c++) {
            var bl = r * 4 + c;
            indices.push(bl, bl + 1, bl + 4, bl + 1, bl + 5, bl + 4);
        }
    }
    return {vertices: mesh.vertices, indices: new Uint16Array(indices)};
}
function over(AssemblerClass, mesh, effectVariant) {
    var a = new AssemblerClass(), list = new renderer.RenderDataList();
    list.updateMesh(0, mesh.vertices, mesh.indices);
    a.setRenderDataList(list);
    a.setVertexFormat(format);
    a.updateEffect(0, effectVariant);
    return a;
}

var root = addNode(-1, null);
// The sprites: 1x1 each on a 100x100 block.
for (var i = 0; i < SPRITES; i++) {
    var x = i % COLUMNS, y = Math.floor(i / COLUMNS);
    var sprite = over(renderer.SimpleSprite2D, quads([[0, 0, 0, 0]], (i * 7 + y) % 4), shared);
    sprite.setLocalData(new Float32Array([0, 0, 1, 1]));
    addNode(root, sprite, x, y);
}
// The nine-slice sprite: a 16x16 grid from (102, 2).
var sliced = over(renderer.SlicedSprite2D, grid(1), shared);
sliced.setLocalData(new Float32Array([0, 0, 3, 3, 13, 13, 16, 16]));
addNode(root, sliced, 102, 2);

// Masks: the outer one's own quad is its shape; the inner, inverted one clears a wider
// square and cuts out a small one; the content is clipped by both.
var outer = over(renderer.MaskAssembler, quads([[0, 0, 0, 0]], 0), outerShape);
outer.setLocalData(new Float32Array([0, 0, 20, 20]));
outer.setImageStencil(true);
var inner = over(renderer.MaskAssembler, quads([[0, 0, 0, 0]], 0), innerShape);
inner.setMaskInverted(true);
inner.setClearSubHandle(over(renderer.Assembler, quads([[-4, -4, 24, 24]], 0), innerClear));
inner.setRenderSubHandle(over(renderer.Assembler, quads([[6, 6, 12, 12]], 0), innerShape));
var outerNode = addNode(root, outer, 104, 30), innerNode = addNode(outerNode, inner);
addNode(innerNode, over(renderer.Assembler, quads([[-4, -4, 24, 24]], 2), clipped));
mem.dirty[outerNode] |= POST_RENDER;
mem.dirty[innerNode] |= POST_RENDER;

// The tiled map at (0, 104): a red layer, then a yellow one; children c1 before the first
// layer (hidden by it), c2 before the second, c3 after the last.
var layers = quads([[0, 0, 40, 10], [10, 0, 30, 10]], 0), lf = new Float32Array(layers.vertices.buffer);
for (var k = 4; k < 8; k++) { lf[k * 5 + 2] = 0.75; lf[k * 5 + 3] = 0.75; }
var map = over(renderer.TiledMapAssembler, layers, shared);
map.updateMeshIndex(0, 0); map.updateVerticesRange(0, 0, 4); map.updateIndicesRange(0, 0, 6);
map.updateEffect(1, shared);
map.updateMeshIndex(1, 0); map.updateVerticesRange(1, 4, 4); map.updateIndicesRange(1, 6, 6);
map.updateNodes(0, ['c1']); map.updateNodes(1, ['c2']); map.updateNodes(2, ['c3']);
var mapNode = addNode(root, map, 0, 104);
[[[5, 2, 15, 8], 1], [[20, 2, 40, 8], 2], [[25, 4, 35, 6], 1]].forEach(function (c, n) {
    addNode(mapNode, over(renderer.Assembler, quads([c[0]], c[1]), shared), 0, 0, 'c' + (n + 1));
});

// The mesh at (60, 104): two quads, then one.
var mesh = new renderer.MeshAssembler();
mesh.updateEffect(0, shared);
var twoQuads = quads([[0, 0, 10, 10], [12, 0, 22, 10]], 3), oneQuad = quads([[0, 0, 10, 10]], 3);
mesh.updateIAData(0, format, twoQuads.vertices, twoQuads.indices);
addNode(root, mesh, 60, 104);

// The camera: one world unit per pixel, the origin at the window's bottom-left.
var eye = addNode(-1, null, width / 2, height / 2);
mem.trs[eye * 10 + 2] = 10;
var camera = new renderer.Camera();
camera.setType(1);
camera.setOrthoHeight(height / 2);
camera.setRect(0, 0, 1, 1);
camera.setColor(0, 0, 0, 1);
camera.setStencil(0);
camera.setClearFlags(1 | 2 | 4);
camera.setStages(['opaque']);
camera.setCullingMask(1);
camera.setNode({_proxy: proxies[eye]});  // as the engine passes its node
scene.addCamera(camera);

// Made last: the nodes above were linked while no render flow existed.
var flow = new renderer.RenderFlow(device, scene, forward);
log('launch ' + launch + ' built ' + proxies.length + ' nodes, window ' + width + 'x' + height);

var frame = 0;
function gameTick() {
    frame++;
    if (frame === 1) {
        // The first frame has the outer mask elsewhere: its level bits must not outlive the frame.
        moveNode(outerNode, 100, 26);
        flow.render(proxies[root], 1 / 60);
    } else if (frame === 2) {
        flow.render(proxies[eye], 1 / 60);  // the camera's node is a root of its own
    } else if (frame === 3) {
        moveNode(outerNode, 104, 30);
        mesh.updateIAData(0, format, oneQuad.vertices, oneQuad.indices);
        flow.render(proxies[root], 1 / 60);
        var pixels = new Uint8Array(SIZE * SIZE * 4);
        __gl.readPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        var path = files.getWritablePath() + 'scene-' + launch + '.rgba';
        log('launch ' + launch + ' saved ' + files.writeDataToFile(pixels, path) + ' ' + path);
    } else if (frame === 4 && launch === '1') {
        sys.localStorage.setItem('scene-launch', '2');
        __restartVM();
    } else if (frame === 4) {
        sys.localStorage.removeItem('scene-launch');
        close();
    }
}
"""


def expected_picture():
    """The scene's rectangles, in drawing order, with the masks that clip them."""
    draws = []
    for i in range(SPRITES):
        x, y = i % COLUMNS, i // COLUMNS
        draws.append({"rect": [x, y, x + 1, y + 1], "color": ATLAS[(i * 7 + y) % 4]})
    draws.append({"rect": [102, 2, 118, 18], "color": ATLAS[1]})
    draws.append({"rect": [100, 26, 128, 54], "color": ATLAS[2], "inside": [[104, 30, 124, 50]],
                  "outside": [[110, 36, 116, 42]]})
    for rect, texel in (([5, 106, 15, 112], 1), ([0, 104, 40, 114], 0), ([20, 106, 40, 112], 2),
                        ([10, 104, 30, 114], 3), ([25, 108, 35, 110], 1), ([60, 104, 70, 114], 3)):
        draws.append({"rect": rect, "color": ATLAS[texel]})
    return batch_reference.paint({"width": SIZE, "height": SIZE, "clear": [0, 0, 0, 255], "draws": draws})


class RendererSceneTest(unittest.TestCase):
    def test_a_script_built_scene_matches_the_numpy_picture_across_a_restart(self):
        proc = x11.start_game(self, MAIN_JS)
        proc.wait_for_line(lambda l: "scene: launch 2 saved" in l, timeout=240)
        self.assertEqual(proc.wait(timeout=60), 0, "\n".join(proc.lines[-30:]))
        js = x11.js_output(proc.lines)
        problems = [l for l in proc.lines if l.startswith(("E/", "W/", "[ERROR]"))]
        self.assertEqual(problems, [], "\n".join(proc.lines[-40:]))

        expected = expected_picture()
        for launch in ("1", "2"):
            self.assertIn("scene: launch %s built %d nodes" % (launch, SPRITES + 11),
                          " ".join(js))
            saved = [l for l in js if l.startswith("scene: launch %s saved " % launch)]
            self.assertEqual(len(saved), 1, js)
            ok, path = saved[0].split(" ", 5)[4:]
            self.assertEqual(ok, "true")
            with open(path, "rb") as f:
                actual = np.frombuffer(f.read(), dtype=np.uint8).reshape(SIZE, SIZE, 4)
            differ = np.argwhere(np.any(actual != expected, axis=2))
            if len(differ):
                x11.write_png(x11.output_path("renderer-scene-expected.png"), expected)
                x11.write_png(x11.output_path("renderer-scene-launch%s-actual.png" % launch), actual)
                first = ["(%d, %d): expected %s, got %s" % (x, y, tuple(expected[y, x]), tuple(actual[y, x]))
                         for y, x in differ[:5]]
                self.fail("launch %s: %d pixels differ (PNGs in %s): %s"
                          % (launch, len(differ), x11.output_path(""), "; ".join(first)))


if __name__ == "__main__":
    unittest.main()
