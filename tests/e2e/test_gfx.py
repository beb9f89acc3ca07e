"""A game script draws through the gfx bindings in the running window: it builds a vertex
format, vertex and index buffers, textures, a program, a render buffer and a frame buffer,
renders a textured quad into the frame buffer, then draws that texture and the source
texture into the window. The pixels read back equal an image computed here from the same
description, independently of the engine; on a mismatch both images are written as PNG.

The pixels come from the probe build: gfx has no script call that binds a texture to a
sampler (the renderer does that natively), so the probe's __probeSetTexture stands in
for it, and __probeSavePixels reads the window's frame buffer back. The real executable
runs the same script (without those two) for everything else: the objects it builds,
the exact lines of bad calls, and a loop that goes on after them."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

WIDTH, HEIGHT = 512, 768
FB_SIZE = 64
BACKGROUND = (0, 0, 64, 255)
FB_CLEAR = (51, 0, 0, 255)
# Window rectangles in GL pixels (origin bottom left): x0, y0, x1, y1.
QUAD_FB = (16, 16, 48, 48)      # inside the 64 x 64 frame buffer
QUAD_A = (32, 32, 160, 160)     # the frame buffer's texture, 2x
QUAD_B = (200, 300, 264, 364)   # the 4 x 4 texture, 16x, green halved
QUAD_C = (300, 500, 400, 600)   # the 4 x 4 texture, 25x, added onto the background
SUB_IMAGE = {(2, 2): (250, 254, 252), (3, 2): (200, 200, 200), (2, 3): (10, 20, 30), (3, 3): (0, 0, 0)}

MAIN_JS = r"""
var GL_FLOAT = 5126, GL_UNSIGNED_BYTE = 5121, GL_UNSIGNED_SHORT = 5123, GL_RGBA = 6408;
var GL_STATIC_DRAW = 35044, GL_DYNAMIC_DRAW = 35048, GL_CLAMP_TO_EDGE = 33071, GL_DEPTH_COMPONENT16 = 0x81A5;
var GL_TRIANGLES = 4, GL_ONE = 1;
var WIDTH = %(width)d, HEIGHT = %(height)d, FB_SIZE = %(fb)d;
var QUADS = [[%(quad_fb)s], [%(quad_a)s], [%(quad_b)s], [%(quad_c)s]];

var probe = typeof __probeSetTexture === 'function';
var device = gfx.Device.getInstance();
var format = new gfx.VertexFormatNative([
    {name: 'a_position', type: GL_FLOAT, num: 2},
    {name: 'a_uv', type: GL_FLOAT, num: 2},
    {name: 'a_color', type: GL_UNSIGNED_BYTE, num: 4, normalize: true}]);
var STRIDE = 20;

// One quad's four vertices (positions in the pixels of a viewport of size w x h).
function writeQuad(buffer, vertex, rect, w, h) {
    var f = new Float32Array(buffer), b = new Uint8Array(buffer);
    var x0 = rect[0] / w * 2 - 1, y0 = rect[1] / h * 2 - 1, x1 = rect[2] / w * 2 - 1, y1 = rect[3] / h * 2 - 1;
    var corners = [[x0, y0, 0, 0], [x1, y0, 1, 0], [x1, y1, 1, 1], [x0, y1, 0, 1]];
    for (var k = 0; k < 4; ++k) {
        f.set(corners[k], (vertex + k) * STRIDE / 4);
        b.set([255, 255, 255, 255], (vertex + k) * STRIDE + 16);
    }
}
var vertices = new ArrayBuffer(4 * 4 * STRIDE);
writeQuad(vertices, 0, QUADS[0], FB_SIZE, FB_SIZE);
writeQuad(vertices, 4, QUADS[1], WIDTH, HEIGHT);
writeQuad(vertices, 8, QUADS[2], WIDTH, HEIGHT);
var vb = new gfx.VertexBuffer();
vb.init(device, format, GL_DYNAMIC_DRAW, new Uint8Array(vertices), 16);
// The last quad arrives through update.
var last = new ArrayBuffer(4 * STRIDE);
writeQuad(last, 0, QUADS[3], WIDTH, HEIGHT);
vb.update(12 * STRIDE, new Uint8Array(last));

var ib = new gfx.IndexBuffer();
ib.init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, new Uint16Array([0, 1, 2, 0, 2, 3]), 6);

var texels = new Uint8Array(4 * 4 * 4);
for (var j = 0; j < 4; ++j) {
    for (var i = 0; i < 4; ++i) texels.set([40 + 50 * i, 30 + 60 * j, (4 * i + j) * 15, 255], (j * 4 + i) * 4);
}
var nearest = {minFilter: 0, magFilter: 0, mipFilter: -1, wrapS: GL_CLAMP_TO_EDGE, wrapT: GL_CLAMP_TO_EDGE,
               glInternalFormat: GL_RGBA, glFormat: GL_RGBA, glType: GL_UNSIGNED_BYTE, mipmap: false};
function options(extra) {
    var o = {};
    for (var k in nearest) o[k] = nearest[k];
    for (var k in extra) o[k] = extra[k];
    return o;
}
var tex = new gfx.Texture2D();
tex.init(device, options({images: [texels], width: 4, height: 4}));
// A 2 x 2 corner replaced through a sub-image record: 32-byte header, then the pixels.
var sub = new Uint8Array(32 + 16);
new Uint32Array(sub.buffer, 0, 8).set([2, 2, 2, 2, 0, 0, 0, 16]);
sub.set([%(sub)s], 32);
tex.updateSubImageNative(sub);

var target = new gfx.Texture2D();
target.init(device, options({width: FB_SIZE, height: FB_SIZE}));
var depth = gfx.RenderBuffer.create(device, GL_DEPTH_COMPONENT16, FB_SIZE, FB_SIZE);
var fb = new gfx.FrameBuffer();
var fbReady = fb.init(device, FB_SIZE, FB_SIZE, {colors: [target], depth: depth});

var program = new gfx.Program();
program.init(device,
    'attribute vec2 a_position;\n' +
    'attribute vec2 a_uv;\n' +
    'attribute vec4 a_color;\n' +
    'varying vec2 v_uv;\n' +
    'varying vec4 v_color;\n' +
    'void main() { v_uv = a_uv; v_color = a_color; gl_Position = vec4(a_position, 0.0, 1.0); }\n',
    'uniform sampler2D u_texture;\n' +
    'uniform vec4 u_tint;\n' +
    'uniform ivec2 u_swap;\n' +
    'varying vec2 v_uv;\n' +
    'varying vec4 v_color;\n' +
    'void main() {\n' +
    '    vec4 c = texture2D(u_texture, v_uv) * v_color * u_tint;\n' +
    '    if (u_swap.x == 1) c = c.bgra;\n' +
    '    gl_FragColor = c;\n' +
    '}\n');
program.link();
console.log('built ' + [format instanceof gfx.VertexFormatNative, vb._bytes, vb._numVertices, ib._bytes,
                        tex.getWidth(), target.getHeight(), fbReady, fb.getWidth(),
                        program.getHandle() > 0].join(' '));

function drawQuad(quad, texture, tint, swap) {
    device.setCullMode(0);
    device.setVertexBuffer(0, vb, quad * 4);
    device.setIndexBuffer(ib);
    device.setProgram(program);
    if (probe) __probeSetTexture('u_texture', texture, 0);
    device.setUniform('u_tint', new Float32Array(tint));
    device.setUniform('u_swap', new Int32Array(swap));
    device.setPrimitiveType(GL_TRIANGLES);
    device.draw(0, 6);
}

var frames = 0;
function gameTick() {
    device.resetDrawCalls();
    device.setFrameBuffer(fb);
    device.setViewport(0, 0, FB_SIZE, FB_SIZE);
    device.clear({color: [51 / 255, 0, 0, 1], depth: 1});
    drawQuad(0, tex, [1, 1, 1, 1], [1, 0]);

    device.setFrameBuffer(null);
    device.setViewport(0, 0, WIDTH, HEIGHT);
    device.clear({color: [0, 0, 64 / 255, 1]});
    drawQuad(1, target, [1, 1, 1, 1], [0, 0]);
    drawQuad(2, tex, [1, 0.5, 1, 1], [0, 0]);
    device.enableBlend();
    device.setBlendFunc(GL_ONE, GL_ONE);
    drawQuad(3, tex, [1, 1, 1, 1], [0, 0]);
    if (++frames === 5) {
        if (probe) __probeSavePixels('pixels.rgba', 0, 0, WIDTH, HEIGHT);
        console.log('drew ' + device.getDrawCalls() + ' draws');
        // Bad calls report their lines and the loop goes on.
        device.draw(0);
        vb.update(0, 'abc');
        fb.init(device, 4, 4, {colors: [vb]});
        console.log('after bad calls');
    }
}
"""

BAD_CALL_LINES = [
    "E/jswrapper (814): [ERROR] (scripting/js-bindings/auto/jsb_gfx_auto, 814): wrong number of arguments: 1, "
    "was expecting 2",
    "E/jswrapper (817): [ERROR] Failed to invoke js_gfx_DeviceGraphics_draw, location: "
    "scripting/js-bindings/auto/jsb_gfx_auto:817",
    "E/jswrapper (306): jsb: ERROR: File scripting/js-bindings/manual/jsb_gfx_manual: Line: 306, "
    "Function: js_gfx_VertexBuffer_update",
    "E/jswrapper (306): arg1 isn't an object!",
    "E/jswrapper (315): [ERROR] Failed to invoke js_gfx_VertexBuffer_update, "
    "location: scripting/js-bindings/manual/jsb_gfx_manual:315",
    "E/jswrapper (783): jsb: ERROR: File scripting/js-bindings/manual/jsb_gfx_manual: Line: 783, "
    "Function: js_gfx_FrameBuffer_init",
    "E/jswrapper (783): js_gfx_FrameBuffer_init : Error processing arguments",
    "E/jswrapper (841): [ERROR] Failed to invoke js_gfx_FrameBuffer_init, "
    "location: scripting/js-bindings/manual/jsb_gfx_manual:841",
]


def texel(i, j):
    if (i, j) in SUB_IMAGE:
        return SUB_IMAGE[(i, j)] + (255,)
    return (40 + 50 * i, 30 + 60 * j, (4 * i + j) * 15, 255)


def expected_image():
    """RGBA rows bottom-up, as GL reads them."""
    fb = {}
    for y in range(FB_SIZE):
        for x in range(FB_SIZE):
            x0, y0, x1, y1 = QUAD_FB
            if x0 <= x < x1 and y0 <= y < y1:
                r, g, b, a = texel((x - x0) * 4 // (x1 - x0), (y - y0) * 4 // (y1 - y0))
                fb[x, y] = (b, g, r, a)  # u_swap.x == 1
            else:
                fb[x, y] = FB_CLEAR
    pixels = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            p = BACKGROUND
            x0, y0, x1, y1 = QUAD_A
            if x0 <= x < x1 and y0 <= y < y1:
                p = fb[(x - x0) * FB_SIZE // (x1 - x0), (y - y0) * FB_SIZE // (y1 - y0)]
            x0, y0, x1, y1 = QUAD_B
            if x0 <= x < x1 and y0 <= y < y1:
                r, g, b, a = texel((x - x0) * 4 // (x1 - x0), (y - y0) * 4 // (y1 - y0))
                p = (r, g // 2, b, a)
            x0, y0, x1, y1 = QUAD_C
            if x0 <= x < x1 and y0 <= y < y1:
                t = texel((x - x0) * 4 // (x1 - x0), (y - y0) * 4 // (y1 - y0))
                p = tuple(min(255, c + d) for c, d in zip(t, BACKGROUND))
            pixels.extend(p)
    return bytes(pixels)


def write_png(path, rgba_bottom_up):
    from PIL import Image  # Debian's python3-pil
    image = Image.frombytes("RGBA", (WIDTH, HEIGHT), rgba_bottom_up).transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    image.save(path)


def first_differences(expected, actual, limit=5):
    out = []
    for offset in range(0, len(expected), 4):
        if expected[offset:offset + 4] != actual[offset:offset + 4]:
            y, x = divmod(offset // 4, WIDTH)
            out.append("(%d, %d): expected %s, got %s" % (x, y, tuple(expected[offset:offset + 4]),
                                                          tuple(actual[offset:offset + 4])))
            if len(out) == limit:
                break
    return out


class GfxTest(unittest.TestCase):
    def run_game(self, program):
        """Runs the script in a game folder with program; returns the folder and the output."""
        game = tempfile.TemporaryDirectory()
        self.addCleanup(game.cleanup)
        quad = lambda q: ", ".join(str(v) for v in q)  # noqa: E731
        sub = ", ".join("%d, %d, %d, 255" % SUB_IMAGE[(i, j)] for j in (2, 3) for i in (2, 3))
        script = MAIN_JS % {"width": WIDTH, "height": HEIGHT, "fb": FB_SIZE, "quad_fb": quad(QUAD_FB),
                            "quad_a": quad(QUAD_A), "quad_b": quad(QUAD_B), "quad_c": quad(QUAD_C), "sub": sub}
        argv = x11.install_game(game.name, {"jsb-adapter/jsb-builtin.js": "// no adapter\n", "main.js": script},
                                program=program)
        proc = x11.Process(argv, cwd=game.name)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: l.endswith("JS: after bad calls"))
        x11.request_close(x11.find_window(proc))
        self.assertEqual(proc.wait(), 0, proc.lines[-20:])

        out = x11.js_output(proc.lines)
        self.assertIn("built true 320 16 12 4 64 true 64 true", out)
        self.assertIn("drew 4 draws", out)
        # The bad calls' lines, in order; nothing else went wrong.
        it = iter(proc.lines)
        for line in BAD_CALL_LINES:
            self.assertTrue(any(line == l for l in it), "%r not in order in:\n%s" % (line, "\n".join(proc.lines)))
        errors = [l for l in proc.lines if l.startswith(("E/", "W/")) and not any(l == b for b in BAD_CALL_LINES)]
        self.assertEqual(errors, [], "\n".join(proc.lines))
        return game.name, proc.lines

    def test_the_executable_builds_draws_and_reports_bad_calls(self):
        self.run_game(x11.binary())

    def test_textured_geometry_through_the_device_matches_the_expected_image(self):
        folder, _ = self.run_game(x11.probe_binary())
        with open(os.path.join(folder, "pixels.rgba"), "rb") as f:
            actual = f.read()
        self.assertEqual(len(actual), WIDTH * HEIGHT * 4)
        expected = expected_image()
        if actual != expected:
            out_dir = os.environ.get("ORVEL_BUILD_DIR", tempfile.gettempdir())
            write_png(os.path.join(out_dir, "gfx-textured-expected.png"), expected)
            write_png(os.path.join(out_dir, "gfx-textured-actual.png"), actual)
            self.fail("the window differs from the expected image (PNGs in %s): %s"
                      % (out_dir, "; ".join(first_differences(expected, actual))))


if __name__ == "__main__":
    unittest.main()
