"""Shared parts of the end-to-end tests that draw skeletons through the real renderer:
the script side of a small stage (forward renderer, an orthographic camera of one unit
per pixel centred on the window, node memory built from a list of named nodes, the
textured and flat effects, read-back to a file) and the reference side (quads painted
with numpy, compared outside a band around every edge, PNGs written on failure)."""
import math
import os
import shutil
import tempfile

import numpy as np

from orvel_x11 import install_game, js_output, Process, write_png

# Pixels whose centre lies within this many units of an edge are not compared: their
# coverage hangs on the rasteriser's tie rules and on float rounding of the corners
# (well below 0.01 units in these scenes). Half a pixel still catches any corner that
# is off by more than half a pixel.
EDGE_BAND = 0.5

# Script: `makeStage(clear, nodes)`; nodes are [name, parent index or -1, x, y, renders,
# scale]. Returns the proxies, the node memory, the flow, both effects, a texture maker,
# a marker maker, a custom-assembler setter and `snapshot(path)`.
STAGE_JS = r"""
function makeStage(clear, nodes) {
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
         vert: 'attribute vec2 a_position; attribute vec4 a_color; uniform mat4 ov_matViewProj;' +
               ' uniform mat4 ov_matWorld; varying vec4 v_color; void main () { v_color = a_color;' +
               ' gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0); }',
         frag: 'varying vec4 v_color; void main () { gl_FragColor = v_color; }'}];
    function texture(width, height, bytes) {
        var t = new gfx.Texture2D();
        t.init(device, {images: [bytes], width: width, height: height, minFilter: 0, magFilter: 0, mipFilter: -1,
                        glInternalFormat: GL_RGBA, glFormat: GL_RGBA, glType: GL_UNSIGNED_BYTE, mipmap: false});
        return t;
    }
    var forward = new renderer.ForwardRenderer();
    forward.init(device, templates, texture(1, 1, new Uint8Array([255, 255, 255, 255])), 64, 64);
    var scene = new renderer.Scene();
    var camera = new renderer.Camera();
    camera.setColor(clear[0] / 255, clear[1] / 255, clear[2] / 255, 1);
    camera.setClearFlags(1);
    camera.setRect(0, 0, 1, 1);
    camera.setStages(['opaque', 'transparent']);
    camera.setType(1); camera.setNear(-10); camera.setFar(10);
    camera.setCullingMask(1);
    scene.addCamera(camera);
    var viewport = __gl.getParameter(0x0BA2), width = viewport[2], height = viewport[3];
    camera.setOrthoHeight(height / 2);  // one unit is one pixel

    var n = nodes.length;
    var pool = new renderer.NodeMemPool();
    var mem = {header: new Uint16Array(4), signs: new Uint16Array(2 * n), dirty: new Uint32Array(n),
               trs: new Float32Array(10 * n), local: new Float32Array(16 * n), world: new Float32Array(16 * n),
               parent: new Int32Array(2 * n), zOrder: new Int32Array(n), mask: new Int32Array(n),
               opacity: new Uint8Array(n), is3D: new Uint8Array(n), node: new Uint32Array(2 * n),
               skew: new Float32Array(2 * n)};
    var IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
    mem.header[1] = 1;
    nodes.forEach(function (spec, i) {
        var scale = spec[5] || 1;
        mem.signs[2 * i + 1] = 1;
        mem.trs.set([spec[2] || 0, spec[3] || 0, 0, 0, 0, 0, 1, scale, scale, 1], 10 * i);
        mem.local.set(IDENTITY, 16 * i);
        mem.world.set(IDENTITY, 16 * i);
        mem.dirty[i] = 0x4 | 0x8 | 0x20 | (spec[4] ? 0x80 : 0);  // local, world, opacity, render
        mem.mask[i] = 1;
        mem.opacity[i] = 255;
    });
    pool.updateCommonData(0, mem.header, mem.signs);
    pool.updateNodeData(0, mem.dirty, mem.trs, mem.local, mem.world, mem.parent, mem.zOrder, mem.mask, mem.opacity,
                        mem.is3D, mem.node, mem.skew);
    // The flow before the proxies: proxies join the levels of the flow that exists when linked.
    var flow = new renderer.RenderFlow(device, scene, forward);
    var proxies = nodes.map(function (spec, i) { return new renderer.NodeProxy(0, i, spec[0] + i, spec[0]); });
    // A proxy starts without a parent: the links are written once every proxy stands.
    proxies.forEach(function (p, i) {
        mem.parent[2 * i] = nodes[i][1] < 0 ? -1 : 0;
        mem.parent[2 * i + 1] = nodes[i][1];
        p.notifyUpdateParent();
    });

    function effectOf(program, properties) {
        var effect = new renderer.EffectNative();
        // Two-dimensional passes cull nothing: a Spine region's corners run clockwise.
        effect.init([{_name: program, _passes: [{_programName: program, _stage: 'transparent',
                                                  _properties: properties, _cullMode: 0}]}]);
        var variant = new renderer.EffectVariant(effect);
        variant.updateHash(program === 'skin' ? 7 : 9);
        return variant;
    }
    var flatEffect = effectOf('flat', {});
    var kept = [];

    return {
        width: width, height: height, proxies: proxies, mem: mem, flow: flow, texture: texture,
        // Script owns these: the pool's units and the scene go with their script objects.
        pool: pool, scene: scene, forward: forward, camera: camera,
        skinEffect: effectOf('skin', {texture: {type: 29, value: null}}),
        // A plain quad of one colour around the node's origin, drawn with the node's world matrix.
        marker: function (proxy, half, rgba) {
            var quad = new ArrayBuffer(4 * 12), xy = new Float32Array(quad), bytes = new Uint8Array(quad);
            [[-half, -half], [half, -half], [-half, half], [half, half]].forEach(function (p, i) {
                xy[i * 3] = p[0]; xy[i * 3 + 1] = p[1]; bytes.set(rgba, i * 12 + 8);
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
            kept.push(assembler);
        },
        // The custom assembler that a skeleton's render pass fills.
        custom: function (proxy) {
            var assembler = new renderer.CustomAssembler();
            proxy.setAssembler(assembler);
            kept.push(assembler);
        },
        page: function (name, size, index) {
            var page = new middleware.Texture2D();
            page.setPixelsWide(size); page.setPixelsHigh(size); page.setRealTextureIndex(index);
            page.setNativeTexture(texture(size, size, new Uint8Array(files.getDataFromFile(name))));
            return page;
        },
        snapshot: function (path) {
            var px = new Uint8Array(width * height * 4);
            __gl.readPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px);
            return files.writeDataToFile(px, path);
        }
    };
}
"""


def run_game(test, files_for, prefix, copies=()):
    """Runs a game of the files that files_for(out) makes (out: the folder its script
    writes frames to), with the files at the paths in copies beside it; waits for
    "<prefix>: done", then checks a clean exit and no script line with "error". Returns
    the script's lines, out, and the window size logged as "<prefix>: wrote frame0 true WxH"."""
    folder = tempfile.TemporaryDirectory()
    test.addCleanup(folder.cleanup)
    out = os.path.join(folder.name, "out")
    os.makedirs(out)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder.name, "data"))
    argv = install_game(folder.name, files_for(out))
    for path in copies:
        shutil.copy(path, os.path.join(folder.name, os.path.basename(path)))
    proc = Process(argv, env=env, cwd=folder.name)
    test.addCleanup(proc.kill)
    proc.wait_for_line(lambda l: prefix + ": done" in l or prefix + ": error" in l, timeout=60)
    test.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-60:]))
    js = js_output(proc.lines)
    test.assertFalse([l for l in js if "error" in l], js)
    size = [l.split()[-1] for l in js if l.startswith(prefix + ": wrote frame0 true")]
    test.assertEqual(len(size), 1, js)
    width, height = (int(v) for v in size[0].split("x"))
    return js, out, width, height


def read_frame(path, width, height):
    """A read-back picture, rows bottom-up."""
    with open(path, "rb") as f:
        return np.frombuffer(f.read(), np.uint8).reshape(height, width, 4)


def paint(width, height, clear, quads):
    """Expected picture (rows bottom-up) of coloured quads [(corners, rgb)] in window units
    around the centre, painted in order over the clear colour, and a mask of the pixels
    within the edge band of any quad side."""
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64)
    cx, cy = xs + 0.5 - width / 2, ys + 0.5 - height / 2
    image = np.zeros((height, width, 4), np.uint8)
    image[:] = list(clear) + [255]
    near = np.zeros((height, width), bool)
    for corners, colour in quads:
        # Either winding: inside is on the same side of every edge.
        sides = []
        for i in range(len(corners)):
            (x0, y0), (x1, y1) = corners[i], corners[(i + 1) % len(corners)]
            dx, dy = x1 - x0, y1 - y0
            length = math.hypot(dx, dy)
            side = (dx * (cy - y0) - dy * (cx - x0)) / length  # signed distance
            along = ((cx - x0) * dx + (cy - y0) * dy) / length
            sides.append(side)
            near |= (np.abs(side) < EDGE_BAND) & (along > -EDGE_BAND) & (along < length + EDGE_BAND)
        inside = np.all([s >= 0 for s in sides], axis=0) | np.all([s <= 0 for s in sides], axis=0)
        image[inside] = list(colour) + [255]
    return image, near


def assert_picture(test, actual, expected, near, label):
    """Every pixel outside the edge band has exactly the expected colour; on failure both
    pictures are written as PNG beside the test log."""
    wrong = np.any(actual != expected, axis=2) & ~near
    if not wrong.any():
        return
    stem = os.path.join(os.environ.get("ORVEL_BUILD_DIR", tempfile.gettempdir()), label)
    write_png(stem + "-expected.png", expected)
    write_png(stem + "-actual.png", actual)
    ys, xs = np.nonzero(wrong)
    test.fail("%s: %d pixels differ (PNGs at %s-*.png), first at %s: %s, expected %s" % (
        label, wrong.sum(), stem, (xs[0], ys[0]), actual[ys[0], xs[0]], expected[ys[0], xs[0]]))
