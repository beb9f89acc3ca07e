"""A game that draws through the gfx device restarts its script engine and draws again
with another vertex format. The first launch draws with three attribute arrays
(position, texture coordinates, colour); it then drops its buffers, forces a
collection and restarts. The engine's clean-up deletes those buffers, so the arrays
they fed must not stay enabled in GL: the second launch draws with a format of one
array (position only), and GL must not read the other two from where the deleted
buffers were (it would read them as client memory at small addresses and crash).
Each launch reads a pixel back; the second closes the window, and the process must
end normally."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

MAIN_JS = r"""
var launch = sys.localStorage.getItem('gr-launch') || '1';
function log(text) { console.log('gr: ' + text); }
var GL_FLOAT = 5126, GL_UNSIGNED_BYTE = 5121, GL_UNSIGNED_SHORT = 5123, GL_STATIC_DRAW = 35044;
var GL_TRIANGLES = 4, GL_RGBA = 0x1908;
var device = gfx.Device.getInstance();

// The first launch feeds three arrays, the second one.
var rich = launch === '1';
var elements = [{name: 'a_position', type: GL_FLOAT, num: 2}];
if (rich) {
    elements.push({name: 'a_uv', type: GL_FLOAT, num: 2},
                  {name: 'a_color', type: GL_UNSIGNED_BYTE, num: 4, normalize: true});
}
var format = new gfx.VertexFormatNative(elements);
var stride = rich ? 20 : 8;

// A quad over the whole viewport, red from its vertices in the first launch.
var corners = [[-1, -1], [1, -1], [1, 1], [-1, 1]];
var bytes = new ArrayBuffer(4 * stride), f = new Float32Array(bytes), b = new Uint8Array(bytes);
corners.forEach(function (c, i) {
    f.set(rich ? [c[0], c[1], 1, 1] : c, i * stride / 4);
    if (rich) b.set([255, 0, 0, 255], i * stride + 16);
});
var vb = new gfx.VertexBuffer();
vb.init(device, format, GL_STATIC_DRAW, new Uint8Array(bytes), 4);
var ib = new gfx.IndexBuffer();
ib.init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, new Uint16Array([0, 1, 2, 0, 2, 3]), 6);

// One shader for both launches: the second feeds it fewer arrays, so its uv and colour
// are GL's constant attribute values (0, 0, 0, 1): the quad is black.
var program = new gfx.Program();
program.init(device,
    'attribute vec2 a_position; attribute vec2 a_uv; attribute vec4 a_color; varying vec4 v_color;\n' +
    'void main() { v_color = a_color * vec4(a_uv, 1.0, 1.0); gl_Position = vec4(a_position, 0.0, 1.0); }\n',
    'varying vec4 v_color; void main() { gl_FragColor = v_color; }\n');
program.link();

function draw() {
    device.setFrameBuffer(null);
    device.setViewport(0, 0, 64, 64);
    device.clear({color: [0, 0, 0.25, 1]});
    device.setCullMode(0);
    device.setVertexBuffer(0, vb, 0);
    device.setIndexBuffer(ib);
    device.setProgram(program);
    device.setPrimitiveType(GL_TRIANGLES);
    device.draw(0, 6);
}

function pixel() {
    var px = new Uint8Array(4);
    __gl.readPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return Array.prototype.slice.call(px).join(',');
}

var frame = 0;
function gameTick() {
    frame++;
    if (frame === 1) jsb.garbageCollect();
    draw();
    if (frame === 5) log('launch ' + launch + ' pixel ' + pixel());
    if (rich && frame === 5) {
        // Nothing of this launch is kept: its buffers go with the clean-up.
        vb = ib = program = format = null;
        jsb.garbageCollect();
        sys.localStorage.setItem('gr-launch', '2');
        __restartVM();
    }
    if (!rich && frame === 30) {
        sys.localStorage.removeItem('gr-launch');
        log('launch 2 done');
        close();
    }
}
"""


class GfxRestartTest(unittest.TestCase):
    def test_a_restart_leaves_no_array_of_the_old_format_enabled(self):
        proc = x11.start_game(self, MAIN_JS)
        rc = proc.wait(timeout=120)
        js = x11.js_output(proc.lines)
        self.assertEqual(rc, 0, proc.lines[-30:])
        self.assertIn("gr: launch 1 pixel 255,0,0,255", js)
        self.assertIn("gr: launch 2 pixel 0,0,0,255", js)
        self.assertIn("gr: launch 2 done", js)


if __name__ == "__main__":
    unittest.main()
