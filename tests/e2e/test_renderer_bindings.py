"""A game script builds a frame only through `renderer`, `gfx` and `__gl`: a forward
renderer with a shader template, a scene with two cameras and a light, node memory with
a root proxy carrying an assembler of one quad, and a render flow over them. Each frame
the first camera clears the window to its colour and the quad paints the lower half
red; then a second camera whose view is the window's right half clears only that half
to its own colour. The script reads the three back. Bad calls log their
lines and the game goes on; thousands of renderer objects are made and collected; then
the engine restarts with the scene alive, and the second launch draws again and closes.

Another game has one camera. It draws the whole window red for a few frames, then its
view becomes the middle half of the window (letterboxing): the bars beside the view
must show the camera's clear colour, not the red left there by the frames before."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

# The device, GL's two numbers the scripts use, a flat shader template and a blank texture.
SETUP_JS = r"""var device = gfx.Device.getInstance();
var GL_RGBA = 0x1908, GL_UNSIGNED_BYTE = 0x1401;
var templates = [{id: 0, name: 'flat', defines: [],
    vert: 'attribute vec2 a_position; attribute vec4 a_color; uniform mat4 ov_matViewProj; varying vec4 v_color;' +
          ' void main () { v_color = a_color; gl_Position = ov_matViewProj * vec4(a_position, 0.0, 1.0); }',
    frag: 'varying vec4 v_color; void main () { gl_FragColor = v_color; }'}];
var blank = new gfx.Texture2D();
blank.init(device, {images: [new Uint8Array([255, 255, 255, 255])], width: 1, height: 1, minFilter: 0, magFilter: 0,
                    mipFilter: -1, glInternalFormat: GL_RGBA, glFormat: GL_RGBA, glType: GL_UNSIGNED_BYTE, mipmap: false});
"""


def red_quad_js(corners):
    """A root proxy in node memory (culling mask 1) and a render flow over `scene` and
    `forward`; the root carries a plain assembler of one red quad of posColor vertices at
    `corners` (a script array of four [x, y])."""
    return r"""var pool = new renderer.NodeMemPool();
var a = {header: new Uint16Array(4), signs: new Uint16Array(2), dirty: new Uint32Array(1), trs: new Float32Array(10),
         local: new Float32Array(16), world: new Float32Array(16), parent: new Int32Array([-1, -1]),
         zOrder: new Int32Array(1), mask: new Int32Array([1]), opacity: new Uint8Array([255]), is3D: new Uint8Array(1),
         node: new Uint32Array(2), skew: new Float32Array(2)};
a.header[1] = 1; a.signs[1] = 1; a.trs.set([0, 0, 0, 0, 0, 0, 1, 1, 1, 1]); a.dirty[0] = 0x4 | 0x8 | 0x20 | 0x80;
pool.updateCommonData(0, a.header, a.signs);
pool.updateNodeData(0, a.dirty, a.trs, a.local, a.world, a.parent, a.zOrder, a.mask, a.opacity, a.is3D, a.node, a.skew);
// The render flow; proxies linked before or after it take part alike.
var flow = new renderer.RenderFlow(device, scene, forward);
var root = new renderer.NodeProxy(0, 0, 'root', 'root');
var effect = new renderer.EffectNative();
effect.init([{_name: 'flat', _passes: [{_programName: 'flat', _stage: 'opaque'}]}]);
var variant = new renderer.EffectVariant(effect);
variant.updateHash(1);
var quad = new ArrayBuffer(4 * 12), xy = new Float32Array(quad), rgba = new Uint8Array(quad);
""" + corners + r""".forEach(function (p, i) {
    xy[i * 3] = p[0]; xy[i * 3 + 1] = p[1]; rgba.set([255, 0, 0, 255], i * 12 + 8);
});
var list = new renderer.RenderDataList();
list.updateMesh(0, new Uint8Array(quad), new Uint16Array([0, 1, 2, 1, 3, 2]));
var sprite = new renderer.Assembler();
sprite.setRenderDataList(list);
sprite.setVertexFormat(new gfx.VertexFormatNative([{name: 'a_position', type: 0x1406, num: 2},
                                                   {name: 'a_color', type: 0x1401, num: 4, normalize: true}]));
sprite.updateEffect(0, variant);
root.setAssembler(sprite);
root.notifyUpdateParent();  // linked as a root, as the engine's script side does
"""


MAIN_JS = r"""
var launch = sys.localStorage.getItem('rb-launch') || '1';
function log(text) { console.log('rb: ' + text); }
""" + SETUP_JS + r"""
var forward = new renderer.ForwardRenderer();
log('forward init ' + forward.init(device, templates, blank, 64, 64));
log('program library ' + (forward.getProgramLib() instanceof renderer.ProgramLib));

var scene = new renderer.Scene();
var camera = new renderer.Camera();
var colour = launch === '1' ? [0.2, 0.4, 0.6] : [0.8, 0.6, 0.2];
camera.setColor(colour[0], colour[1], colour[2], 1);
camera.setClearFlags(1);
camera.setRect(0, 0, 1, 1);
camera.setStages(['opaque', 'transparent']);
scene.addCamera(camera);
// Drawn after the first: it sees nothing (mask 2) and clears its half only.
var half = new renderer.Camera();
half.setColor(0, 1, 0, 1);
half.setClearFlags(1);
half.setRect(0.5, 0, 0.5, 1);
half.setPriority(1);
half.setStages(['opaque']);
half.setCullingMask(2);
scene.addCamera(half);
var light = new renderer.Light();
light.setColor(1, 1, 1);
scene.addLight(light);

// Red over the lower half of the view.
camera.setType(1); camera.setOrthoHeight(32); camera.setNear(-10); camera.setFar(10);
""" + red_quad_js("[[-1000, -40], [1000, -40], [-1000, 0], [1000, 0]]") + r"""camera.setCullingMask(1);

function badCalls() {
    camera.setColor(1, 0, 0);
    camera.setFar(true);
    root.setAssembler({});
    flow.render(root);
    flow.render(root, NaN);
    new renderer.EffectVariant(1, 2);
    renderer.Camera.prototype.setFar.call({}, 1);
    camera.setNode({});
    log('after bad calls: far ' + camera.getFar() + ', cameras ' + scene.getCameraCount());
}

// Kept global: a collected registry reports nothing.
var registry = new FinalizationRegistry(function () { collected++; });
function churn() {
    for (var i = 0; i < 3000; i++) {
        var classes = [renderer.Camera, renderer.Light, renderer.Scene, renderer.View, renderer.EffectNative,
                       renderer.EffectVariant, renderer.MaskAssembler, renderer.MeshAssembler, renderer.MemPool,
                       renderer.RenderDataList, renderer.Base];
        registry.register(new classes[i % classes.length](), i);
    }
}

var frame = 0, collected = 0;
// The bottom-left pixel (the red band), the top-left one (the first camera's clear colour)
// and the bottom-right one (the second camera's).
function readCorners() {
    var viewport = __gl.getParameter(0x0BA2), px = new Uint8Array(4), top = new Uint8Array(4);
    var right = new Uint8Array(4);
    __gl.readPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    __gl.readPixels(1, viewport[3] - 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);
    // The viewport is the last camera's, the right half: its right edge is the window's.
    __gl.readPixels(viewport[0] + viewport[2] - 2, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
    return Array.prototype.slice.call(px).join(',') + ' top ' + Array.prototype.slice.call(top).join(',') +
        ' right ' + Array.prototype.slice.call(right).join(',');
}

function gameTick() {
    frame++;
    // The flow keeps its scene and forward renderer: dropped here, they must outlive the
    // collections below while the flow goes on drawing with them.
    if (frame === 1 && launch === '1') { badCalls(); churn(); scene = null; forward = null; }
    flow.render(root, 0.016);
    if (frame === 3) log('launch ' + launch + ' corners ' + readCorners());
    if (launch === '1' && frame > 3 && frame < 400 && frame % 10 === 0) jsb.garbageCollect();
    if (launch === '1' && (collected >= 3000 || frame === 400)) {
        log('collected ' + collected + ' of 3000');
        sys.localStorage.setItem('rb-launch', '2');
        __restartVM();
    }
    if (launch === '2' && frame === 4) {
        sys.localStorage.removeItem('rb-launch');
        close();
    }
}
"""


LETTERBOX_JS = r"""
function log(text) { console.log('lb: ' + text); }
""" + SETUP_JS + r"""
var forward = new renderer.ForwardRenderer();
forward.init(device, templates, blank, 64, 64);
var scene = new renderer.Scene();
var camera = new renderer.Camera();
camera.setColor(0, 1, 0, 1);
camera.setClearFlags(1);
camera.setRect(0, 0, 1, 1);
camera.setStages(['opaque']);
camera.setType(1); camera.setOrthoHeight(32); camera.setNear(-10); camera.setFar(10);
camera.setCullingMask(1);
scene.addCamera(camera);

""" + red_quad_js("[[-1000, -1000], [1000, -1000], [-1000, 1000], [1000, 1000]]") + r"""
function at(x, y) {
    var px = new Uint8Array(4);
    __gl.readPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return Array.prototype.slice.call(px).join(',');
}

var frame = 0, size;
function gameTick() {
    frame++;
    // The whole window first; from frame 4 the middle half of it.
    if (frame === 4) camera.setRect(0.25, 0, 0.5, 1);
    flow.render(root, 0.016);
    if (frame === 3) {
        size = __gl.getParameter(0x0BA2);
        log('whole ' + at(2, size[3] >> 1) + ' ' + at(size[2] >> 1, size[3] >> 1));
    }
    if (frame === 6) {
        var y = size[3] >> 1;
        log('letterboxed ' + at(2, y) + ' ' + at(size[2] >> 1, y) + ' ' + at(size[2] - 3, y));
        close();
    }
}
"""


class RendererBindingsTest(unittest.TestCase):
    def test_script_builds_and_draws_a_frame_through_renderer(self):
        proc = x11.start_game(self, MAIN_JS)
        proc.wait_for_line(lambda l: "rb: launch 2 corners" in l, timeout=120)
        self.assertEqual(proc.wait(), 0)
        lines = proc.lines
        js = x11.js_output(lines)

        self.assertIn("rb: forward init true", js)
        self.assertIn("rb: program library true", js)
        # The sprite's red band below and the camera's clear colour above, before and after the
        # restart; the second camera's clear only on the right half.
        self.assertIn("rb: launch 1 corners 255,0,0,255 top 51,102,153,255 right 0,255,0,255", js)
        self.assertIn("rb: launch 2 corners 255,0,0,255 top 204,153,51,255 right 0,255,0,255", js)
        self.assertIn("rb: after bad calls: far 10, cameras 2", js)
        self.assertIn("rb: collected 3000 of 3000", js)

        auto = "scripting/js-bindings/auto/jsb_renderer_auto"
        text = "\n".join(lines)
        for expected in (
                "[ERROR] (%s, 3267): wrong number of arguments: 3, was expecting 4" % auto,
                "js_renderer_Camera_setFar : Error processing arguments",
                "js_renderer_NodeProxy_setAssembler : Error processing arguments",
                "[ERROR] (%s, 2283): wrong number of arguments: 1, was expecting 3" % auto,
                "js_renderer_RenderFlow_render : Error processing arguments",
                "[ERROR] (%s, 3163): wrong number of arguments: 2\n" % auto,
                "js_renderer_Camera_setFar : Invalid Native Object",
                "E/jswrapper (307): js_renderer_Camera_setNode : Cannot find node proxy form Node"):
            self.assertIn(expected, text)


    def test_a_lone_camera_on_part_of_the_window_clears_the_bars_beside_its_view(self):
        proc = x11.start_game(self, LETTERBOX_JS)
        self.assertEqual(proc.wait(timeout=60), 0, proc.lines[-20:])
        js = x11.js_output(proc.lines)
        # The red quad over the whole window, then red only in the view and the clear
        # colour (green) in the bars left and right of it.
        self.assertIn("lb: whole 255,0,0,255 255,0,0,255", js)
        self.assertIn("lb: letterboxed 0,255,0,255 255,0,0,255 0,255,0,255", js)


if __name__ == "__main__":
    unittest.main()
