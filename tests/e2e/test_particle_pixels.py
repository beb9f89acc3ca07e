"""A game script makes a particle emitter on a node: middleware.ParticleSimulator bound to
a node proxy with a custom assembler, an effect that blends a 2x2 particle texture by the
particle colours, and a render flow whose middleware pass steps it. Two cases: gravity
mode drawn in world space from a still node, and radius mode drawn in the node's space
while the node moves and turns past 90 degrees. With a fixed seed the script runs its
frames; the window is read back and compared with a picture painted with numpy from
tests/tools/particle_reference.py (its own MT19937 and single-precision steps, the same
settings and seed). Then stop() drains the particles, the finished callback fires
once and the window is empty again. Screenshots are kept in the build's test-output.

Tolerance: pixel centres closer than EDGE_PX to a quad's edge or to a texel boundary are
left out (the two sides of the comparison place corners through different libm sin and
cos, and the rasteriser snaps vertices to 1/256 pixel); every other pixel must be within
CHANNEL_TOLERANCE of the picture in each colour channel, which covers the rounding of each
8-bit blend (at most half a step each) over the few particles that overlap."""
import json
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import orvel_x11 as x11  # noqa: E402
import particle_reference  # noqa: E402

SEED = 20261214
FRAMES = 75
DT = 1.0 / 60.0
UVS = [0, 1, 1, 1, 0, 0, 1, 0]
# Texels as uploaded: the first row is at v = 0.
TEXELS = [(255, 255, 255, 255), (192, 192, 192, 255), (128, 128, 128, 255), (255, 128, 255, 255)]
EDGE_PX = 0.05
CHANNEL_TOLERANCE = 2

COMMON = {"startSpin": 0.0, "startSpinVar": 90.0, "endSpin": 180.0, "endSpinVar": 90.0, "aspectRatio": 1.0,
          "duration": -1.0, "emissionRate": 30.0}
CASES = [
    {"name": "gravity-world",
     "settings": dict(COMMON, positionType=0, emitterMode=0, totalParticles=60, life=1.2, lifeVar=0.3,
                      startSize=14.0, startSizeVar=4.0, endSize=6.0, endSizeVar=2.0, angle=90.0, angleVar=30.0,
                      speed=110.0, speedVar=30.0, radialAccel=0.0, radialAccelVar=0.0, tangentialAccel=0.0,
                      tangentialAccelVar=0.0),
     "gravity": [0.0, -150.0, 0.0], "startColor": [255, 200, 80, 255], "startColorVar": [0, 40, 60, 0],
     "endColor": [80, 40, 255, 128], "endColorVar": [0, 0, 0, 60],
     "node": lambda frame: (240.0, 120.0, 0.0)},
    {"name": "radius-node-space",
     "settings": dict(COMMON, positionType=2, emitterMode=1, totalParticles=50, life=1.5, lifeVar=0.2,
                      startSize=12.0, startSizeVar=3.0, endSize=-1.0, endSizeVar=0.0, angle=0.0, angleVar=180.0,
                      startRadius=70.0, startRadiusVar=10.0, endRadius=15.0, endRadiusVar=5.0, rotatePerS=90.0,
                      rotatePerSVar=30.0),
     "gravity": [0.0, 0.0, 0.0], "startColor": [60, 220, 120, 230], "startColorVar": [40, 30, 60, 20],
     "endColor": [250, 60, 60, 160], "endColorVar": [0, 40, 40, 40],
     "node": lambda frame: (200.0 + 0.75 * frame, 400.0 - 0.5 * frame, 60.0 + 0.9 * frame)},
]

MAIN_JS = r"""
function log(text) { console.log('particles: ' + text); }
var C = __CONFIG__;
var GL_RGBA = 0x1908, GL_UNSIGNED_BYTE = 0x1401, GL_FLOAT = 0x1406;
var device = gfx.Device.getInstance();
var files = jsb.FileUtils.getInstance();
var viewport = __gl.getParameter(0x0BA2), width = viewport[2], height = viewport[3];

var texture = new gfx.Texture2D();
var texels = [];
C.texels.forEach(function (t) { texels = texels.concat(t); });
texture.init(device, {images: [new Uint8Array(texels)], width: 2, height: 2, minFilter: 0, magFilter: 0,
                      mipFilter: -1, glInternalFormat: GL_RGBA, glFormat: GL_RGBA, glType: GL_UNSIGNED_BYTE,
                      mipmap: false});
var templates = [{id: 0, name: 'particle', defines: [],
    vert: 'attribute vec2 a_position; attribute vec2 a_uv0; attribute vec4 a_color; uniform mat4 ov_matViewProj;' +
          ' uniform mat4 ov_matWorld; varying vec2 v_uv; varying vec4 v_color;' +
          ' void main () { v_uv = a_uv0; v_color = a_color;' +
          ' gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0); }',
    frag: 'uniform sampler2D u_tex; varying vec2 v_uv; varying vec4 v_color;' +
          ' void main () { gl_FragColor = texture2D(u_tex, v_uv) * v_color; }'}];
var forward = new renderer.ForwardRenderer();
forward.init(device, templates, texture, width, height);
var scene = new renderer.Scene();
var effect = new renderer.EffectNative();
effect.init([{_passes: [{_programName: 'particle', _stage: 'transparent', _depthTest: false, _depthWrite: false,
                         _blend: true, _blendEq: 0x8006, _blendSrc: 0x0302, _blendDst: 0x0303,
                         _blendAlphaEq: 0x8006, _blendSrcAlpha: 1, _blendDstAlpha: 0x0303,
                         _properties: {u_tex: {type: 29, size: 1, value: texture}}}]}]);
var variant = new renderer.EffectVariant(effect);
variant.updateHash(1);

// Two root nodes: the emitter's and the camera's.
var pool = new renderer.NodeMemPool();
var mem = {header: new Uint16Array([0, 1, 0, 0]), signs: new Uint16Array([0, 1, 0, 1]), dirty: new Uint32Array(2),
           trs: new Float32Array(20), local: new Float32Array(32), world: new Float32Array(32),
           parent: new Int32Array([-1, -1, -1, -1]), zOrder: new Int32Array(2), mask: new Int32Array([1, 1]),
           opacity: new Uint8Array([255, 255]), is3D: new Uint8Array(2), node: new Uint32Array(4),
           skew: new Float32Array(4)};
mem.trs.set([0, 0, 0, 0, 0, 0, 1, 1, 1, 1, width / 2, height / 2, 10, 0, 0, 0, 1, 1, 1, 1]);
mem.dirty.fill(0x4 | 0x8 | 0x20 | 0x80);
pool.updateCommonData(0, mem.header, mem.signs);
pool.updateNodeData(0, mem.dirty, mem.trs, mem.local, mem.world, mem.parent, mem.zOrder, mem.mask, mem.opacity,
                    mem.is3D, mem.node, mem.skew);
var flow = new renderer.RenderFlow(device, scene, forward);
var emitterNode = new renderer.NodeProxy(0, 0, 'emitter', 'emitter');
var eye = new renderer.NodeProxy(0, 1, 'eye', 'eye');
emitterNode.notifyUpdateParent();
eye.notifyUpdateParent();
emitterNode.setAssembler(new renderer.CustomAssembler());

var camera = new renderer.Camera();
camera.setType(1);
camera.setOrthoHeight(height / 2);
camera.setRect(0, 0, 1, 1);
camera.setColor(0, 0, 0, 1);
camera.setClearFlags(1 | 2 | 4);
camera.setStages(['opaque', 'transparent']);
camera.setCullingMask(1);
camera.setNode({_proxy: eye});  // as the engine passes its node
scene.addCamera(camera);

var emitter = new middleware.ParticleSimulator();
Object.keys(C.settings).forEach(function (key) { emitter[key] = C.settings[key]; });
emitter.setGravity(C.gravity[0], C.gravity[1], C.gravity[2]);
emitter.setSourcePos(0, 0, 0);
emitter.setPosVar(0, 0, 0);
emitter.setStartColor.apply(emitter, C.startColor);
emitter.setStartColorVar.apply(emitter, C.startColorVar);
emitter.setEndColor.apply(emitter, C.endColor);
emitter.setEndColorVar.apply(emitter, C.endColorVar);
emitter.setEffect(variant);
emitter.updateUVs(C.uvs);
emitter.bindNodeProxy(emitterNode);
var finished = 0;
emitter.setFinishedCallback(function () { finished++; });
__probeSeedParticles(C.seed);
emitter.reset();
emitter.onEnable();
log('window ' + width + 'x' + height);

function save(name) {
    var pixels = new Uint8Array(width * height * 4);
    __gl.readPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    var path = files.getWritablePath() + C.name + '-' + name + '.rgba';
    log(C.name + '-' + name + ' ' + files.writeDataToFile(pixels, path) + ' ' + path);
}

// Where the emitter's node stands in a frame: x, y and a turn about z in degrees.
function place(n) {
    var at = C.nodes[Math.min(n, C.nodes.length) - 1], half = at[2] * Math.PI / 360;
    mem.trs.set([at[0], at[1], 0, 0, 0, Math.sin(half), Math.cos(half)]);
    mem.dirty[0] |= 0x4 | 0x8;
}

var frame = 0, stoppedAt = 0, finishedAt = 0;
function gameTick() {
    frame++;
    place(frame);
    flow.render(emitterNode, C.dt);
    if (frame === C.frames) {
        save('running');
        log('live ' + emitter.getParticleCount());
        emitter.stop();
        stoppedAt = frame;
    }
    if (stoppedAt && !finishedAt && finished) finishedAt = frame;
    if (finishedAt && frame === finishedAt + 10) {
        save('drained');
        log('finished ' + finished + ' times, live ' + emitter.getParticleCount() + ', active ' + emitter.active());
        close();
    }
    if (frame > C.frames + 400) { log('never finished'); close(); }
}
"""


def node_path(case):
    return [list(case["node"](frame)) for frame in range(1, FRAMES + 1)]


def scenario(case):
    steps = [{"dt": DT, "node": {"x": x, "y": y, "angle": a}} for x, y, a in node_path(case)]
    return {"seed": SEED, "settings": case["settings"], "gravity": case["gravity"], "sourcePos": [0.0, 0.0, 0.0],
            "posVar": [0.0, 0.0, 0.0], "startColor": case["startColor"], "startColorVar": case["startColorVar"],
            "endColor": case["endColor"], "endColorVar": case["endColorVar"], "uvs": UVS, "steps": steps,
            "checkpoints": [FRAMES]}


def paint(quads, width, height):
    """The window after blending the quads in order over black, and the pixels too close to
    an edge or a texel boundary to judge. Rows bottom-up."""
    image = np.zeros((height, width, 3))
    unsure = np.zeros((height, width), dtype=bool)
    texels = np.array(TEXELS, dtype=float) / 255.0
    for quad in quads:
        c = np.array(quad["corners"], dtype=float)
        ex, ey = c[1] - c[0], c[2] - c[0]
        det = ex[0] * ey[1] - ex[1] * ey[0]
        if det == 0:
            continue
        x0, y0 = np.floor(c.min(axis=0)).astype(int) - 1
        x1, y1 = np.ceil(c.max(axis=0)).astype(int) + 1
        x0, y0, x1, y1 = max(x0, 0), max(y0, 0), min(x1, width), min(y1, height)
        if x0 >= x1 or y0 >= y1:
            continue
        px, py = np.meshgrid(np.arange(x0, x1) + 0.5, np.arange(y0, y1) + 0.5)
        dx, dy = px - c[0][0], py - c[0][1]
        s = (dx * ey[1] - dy * ey[0]) / det
        t = (ex[0] * dy - ex[1] * dx) / det
        inside = (s >= 0) & (s <= 1) & (t >= 0) & (t <= 1)
        lx, ly = np.hypot(*ex), np.hypot(*ey)
        near = np.minimum.reduce([np.abs(s) * lx, np.abs(1 - s) * lx, np.abs(t) * ly, np.abs(1 - t) * ly,
                                  np.abs(s - 0.5) * lx, np.abs(t - 0.5) * ly])
        uv = np.array(quad["uvs"], dtype=float).reshape(4, 2)
        u = uv[0][0] + s * (uv[1][0] - uv[0][0]) + t * (uv[2][0] - uv[0][0])
        v = uv[0][1] + s * (uv[1][1] - uv[0][1]) + t * (uv[2][1] - uv[0][1])
        tx = np.clip(np.floor(u * 2), 0, 1).astype(int)
        ty = np.clip(np.floor(v * 2), 0, 1).astype(int)
        texel = texels[ty * 2 + tx]
        colour = np.array(quad["color"], dtype=float) / 255.0
        alpha = (texel[..., 3] * colour[3])[..., None]
        src = texel[..., :3] * colour[:3]
        window = image[y0:y1, x0:x1]
        blended = np.round(np.clip(src * alpha + window * (1 - alpha), 0, 1) * 255) / 255
        window[inside] = blended[inside]
        unsure[y0:y1, x0:x1] |= near < EDGE_PX
    return np.round(image * 255).astype(np.uint8), unsure


def read_saved(js, case, name, width, height):
    line = [l for l in js if l.startswith("particles: %s-%s " % (case, name))]
    assert len(line) == 1, js
    _, _, ok, path = line[0].split(" ", 3)
    assert ok == "true", line
    with open(path, "rb") as f:
        return np.frombuffer(f.read(), dtype=np.uint8).reshape(height, width, 4)[..., :3]


class ParticlePixelsTest(unittest.TestCase):
    def test_seeded_emitters_draw_the_reference_particles_then_drain(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.run_case(case)

    def run_case(self, case):
        name = case["name"]
        config = {"name": name, "seed": SEED, "frames": FRAMES, "dt": DT, "nodes": node_path(case),
                  "texels": TEXELS, "uvs": UVS, "settings": case["settings"], "gravity": case["gravity"],
                  "startColor": case["startColor"], "startColorVar": case["startColorVar"],
                  "endColor": case["endColor"], "endColorVar": case["endColorVar"]}
        main_js = MAIN_JS.replace("__CONFIG__", json.dumps(config))
        proc = x11.start_game(self, main_js, x11.probe_binary())
        proc.wait_for_line(lambda l: "particles: finished" in l or "particles: never" in l, timeout=120)
        self.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-30:]))
        js = x11.js_output(proc.lines)
        problems = [l for l in proc.lines if l.startswith(("E/", "W/", "[ERROR]"))]
        self.assertEqual(problems, [], "\n".join(proc.lines[-40:]))
        size = [l for l in js if l.startswith("particles: window ")][0].split()[-1]
        width, height = (int(v) for v in size.split("x"))

        quads = particle_reference.run(scenario(case))[str(FRAMES)]
        expected, unsure = paint(quads, width, height)
        actual = read_saved(js, name, "running", width, height)
        x11.write_png(x11.output_path("particles-%s-running.png" % name), actual)
        self.assertIn("particles: live %d" % len(quads), js)
        lit = np.any(expected > 0, axis=2)
        self.assertGreater(int((lit & ~unsure).sum()), 2000, "too few particle pixels to judge")
        self.assertLess(int(unsure.sum()), int(lit.sum()) // 4)
        diff = np.abs(actual.astype(int) - expected.astype(int)).max(axis=2)
        bad = np.argwhere((diff > CHANNEL_TOLERANCE) & ~unsure)
        print("%s: %d particles; %d pixels lit, %d left out near edges; largest channel difference %d"
              % (name, len(quads), int(lit.sum()), int(unsure.sum()), int(diff[~unsure].max())))
        if len(bad):
            x11.write_png(x11.output_path("particles-%s-expected.png" % name), expected)
            first = ["(%d, %d): expected %s, got %s" % (x, y, tuple(expected[y, x]), tuple(actual[y, x]))
                     for y, x in bad[:5]]
            self.fail("%d pixels beyond the tolerance (PNGs in %s): %s"
                      % (len(bad), x11.output_path(""), "; ".join(first)))

        # Stopped: the particles run out, the callback fires once, nothing is left drawn.
        self.assertIn("particles: finished 1 times, live 0, active false", js)
        drained = read_saved(js, name, "drained", width, height)
        x11.write_png(x11.output_path("particles-%s-drained.png" % name), drained)
        self.assertEqual(int(np.any(drained != 0, axis=2).sum()), 0)


if __name__ == "__main__":
    unittest.main()
