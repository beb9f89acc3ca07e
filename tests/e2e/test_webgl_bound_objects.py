"""WebGL objects that GL still uses stay alive after the script drops them, as in a
browser: a game script binds a program, a texture, a vertex buffer (to the array
target and two attributes) and a framebuffer with two renderbuffers, keeps none of
their script objects, and forces a collection. The next frame still draws through all
of them (the pixels read back are the texture's colour), and each object is deleted
(its "Destroy ... by GC" line) only once the last binding or attachment that uses it
goes. The binds run once as single __gl calls and once as _flushCommands streams."""
import json
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 16
COLOUR = (255, 0, 255, 255)  # exact in the RGBA4 colour renderbuffer

MAIN_JS = r"""
var gl = __gl;
var VIA_STREAM = %(stream)s;
var SIZE = %(size)d;
var COLOUR = %(colour)s;
var OPCODES = {activeTexture: 0, attachShader: 1, bindBuffer: 3, bindFramebuffer: 4, bindRenderbuffer: 5,
               bindTexture: 6, framebufferRenderbuffer: 44, useProgram: 86, vertexAttribPointer: 96};

// A bind or attachment: a single call, or one command replayed from a stream.
function call(name) {
  var args = Array.prototype.slice.call(arguments, 1);
  if (!VIA_STREAM) return gl[name].apply(gl, args);
  var stream = new Float32Array([OPCODES[name]].concat(args.map(function(a) {
    return a === null ? 0 : typeof a === 'object' ? a._id : typeof a === 'boolean' ? Number(a) : a;
  })));
  gl._flushCommands(stream.length, stream, 0);
}

function say(text) { console.log('BOUND ' + text); }

function compile(type, source) {
  var s = gl.createShader(type);
  gl.shaderSource(s, source);
  gl.compileShader(s);
  if (!gl.getShaderParameter(s, GL.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
  return s;
}

var names = {};

// Nothing made here is kept by the script.
function setUp() {
  var vs = compile(GL.VERTEX_SHADER, 'attribute vec2 a_pos; attribute vec2 a_uv; varying vec2 v_uv;\n' +
                   'void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }');
  var fs = compile(GL.FRAGMENT_SHADER, 'precision mediump float; uniform sampler2D u_tex; varying vec2 v_uv;\n' +
                   'void main() { gl_FragColor = texture2D(u_tex, v_uv); }');
  var p = gl.createProgram();
  call('attachShader', p, vs);
  call('attachShader', p, fs);
  gl.bindAttribLocation(p, 0, 'a_pos');
  gl.bindAttribLocation(p, 1, 'a_uv');
  gl.linkProgram(p);
  gl.deleteShader(vs);
  gl.deleteShader(fs);
  call('useProgram', p);
  gl.uniform1i(gl.getUniformLocation(p, 'u_tex'), 1);

  var t = gl.createTexture();
  call('activeTexture', GL.TEXTURE1);
  call('bindTexture', GL.TEXTURE_2D, t);
  gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 1, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(COLOUR), 0);
  gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
  call('activeTexture', GL.TEXTURE0);

  var b = gl.createBuffer();
  call('bindBuffer', GL.ARRAY_BUFFER, b);
  gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 0, 0,  1, -1, 1, 0,  -1, 1, 0, 1,  1, 1, 1, 1]),
                GL.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.enableVertexAttribArray(1);
  call('vertexAttribPointer', 0, 2, GL.FLOAT, false, 16, 0);
  call('vertexAttribPointer', 1, 2, GL.FLOAT, false, 16, 8);

  var colour = gl.createRenderbuffer(), depth = gl.createRenderbuffer();
  call('bindRenderbuffer', GL.RENDERBUFFER, colour);
  gl.renderbufferStorage(GL.RENDERBUFFER, GL.RGBA4, SIZE, SIZE);
  call('bindRenderbuffer', GL.RENDERBUFFER, depth);
  gl.renderbufferStorage(GL.RENDERBUFFER, GL.DEPTH_COMPONENT16, SIZE, SIZE);
  call('bindRenderbuffer', GL.RENDERBUFFER, null);
  var f = gl.createFramebuffer();
  call('bindFramebuffer', GL.FRAMEBUFFER, f);
  call('framebufferRenderbuffer', GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.RENDERBUFFER, colour);
  call('framebufferRenderbuffer', GL.FRAMEBUFFER, GL.DEPTH_ATTACHMENT, GL.RENDERBUFFER, depth);

  names = {program: p._id, texture: t._id, buffer: b._id, colour: colour._id, depth: depth._id,
           framebuffer: f._id};
}

function draw() {
  gl.viewport(0, 0, SIZE, SIZE);
  gl.clearColor(0, 0, 0, 0);
  gl.clear(GL.COLOR_BUFFER_BIT | GL.DEPTH_BUFFER_BIT);
  gl.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
  var px = new Uint8Array(SIZE * SIZE * 4);
  gl.readPixels(0, 0, SIZE, SIZE, GL.RGBA, GL.UNSIGNED_BYTE, px);
  say('pixels ' + JSON.stringify(Array.prototype.slice.call(px)));
  say('status ' + gl.checkFramebufferStatus(GL.FRAMEBUFFER) + ' error ' + gl.getError());
}

// Each binding goes in turn; a marker line follows each step.
function unbind() {
  call('activeTexture', GL.TEXTURE1);
  call('bindTexture', GL.TEXTURE_2D, null);
  call('activeTexture', GL.TEXTURE0);
  say('step texture unbound');
  call('bindBuffer', GL.ARRAY_BUFFER, null);
  say('step array buffer unbound');
  var spare = gl.createBuffer();
  call('bindBuffer', GL.ARRAY_BUFFER, spare);
  call('vertexAttribPointer', 0, 2, GL.FLOAT, false, 16, 0);
  say('step attribute 0 moved');
  call('vertexAttribPointer', 1, 2, GL.FLOAT, false, 16, 8);
  say('step attribute 1 moved');
  call('bindFramebuffer', GL.FRAMEBUFFER, null);
  say('step framebuffer unbound');
  call('useProgram', null);
  say('step program unused');
}

var tick = 0;
function gameTick() {
  try {
    ++tick;
    if (tick === 1) { setUp(); say('names ' + JSON.stringify(names)); say('step set up'); }
    if (tick === 2) { forceGC(); say('step collected'); }
    if (tick === 3) { draw(); say('step drawn'); }
    if (tick === 4) { unbind(); say('done'); }
  } catch (e) {
    say('failed ' + e + '\n' + e.stack);
  }
}
"""

# The objects each step must delete, by their names' keys; none before the first unbind.
STEPS = [
    ("set up", []),
    ("collected", []),
    ("drawn", []),
    ("texture unbound", [("WebGLTexture", "texture")]),
    ("array buffer unbound", []),  # two attribute arrays still read it
    ("attribute 0 moved", []),
    ("attribute 1 moved", [("WebGLBuffer", "buffer")]),
    ("framebuffer unbound", [("WebGLFramebuffer", "framebuffer"), ("WebGLRenderbuffer", "colour"),
                             ("WebGLRenderbuffer", "depth")]),
    ("program unused", [("WebGLProgram", "program")]),
]

DESTROY = re.compile(r"^D/jswrapper \(\d+\): Destroy (WebGL\w+) \((\d+)\) by GC$")
BOUND = "JS: BOUND "


def write_png(path, rgba_bottom_up):
    from PIL import Image  # Debian's python3-pil
    image = Image.frombytes("RGBA", (SIZE, SIZE), bytes(rgba_bottom_up)).transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    image.save(path)


class WebGLBoundObjectsTest(unittest.TestCase):
    def run_game(self, via_stream):
        with open(os.path.join(HERE, "webgl", "gl_constants.js"), encoding="utf-8") as f:
            constants = f.read()
        script = constants + MAIN_JS % {"stream": "true" if via_stream else "false", "size": SIZE,
                                        "colour": json.dumps(list(COLOUR))}
        with tempfile.TemporaryDirectory() as folder:
            argv = x11.install_game(folder, {"main.js": script})
            proc = x11.Process(argv, cwd=folder)
            try:
                proc.wait_for_line(lambda l: l.endswith(BOUND + "done") or BOUND + "failed" in l)
                x11.request_close(x11.find_window(proc))
                proc.wait()
            finally:
                proc.kill()
        return proc.lines

    def check(self, lines, label):
        failed = [l for l in lines if BOUND + "failed" in l]
        self.assertEqual(failed, [], "\n".join(lines[-30:]))
        said = {}
        deleted = {}
        step = None
        for line in lines:
            if BOUND in line:
                text = line.split(BOUND, 1)[1]
                key, _, rest = text.partition(" ")
                if key == "step":
                    step = rest
                    deleted.setdefault(step, [])
                else:
                    said[key] = rest
                continue
            m = DESTROY.match(line)
            if m and step is not None:
                # A deletion belongs to the step whose marker comes next.
                deleted.setdefault("after " + step, []).append((m.group(1), int(m.group(2))))
        pixels = json.loads(said["pixels"])
        expected = list(COLOUR) * SIZE * SIZE
        if pixels != expected:
            out_dir = os.environ.get("ORVEL_BUILD_DIR", tempfile.gettempdir())
            stem = os.path.join(out_dir, "webgl-bound-objects-" + label.replace(" ", "-"))
            write_png(stem + "-expected.png", expected)
            write_png(stem + "-actual.png", pixels)
            self.fail("%s: the frame after the collection differs from the texture's colour (PNGs at %s-*.png); "
                      "first pixel %s" % (label, stem, pixels[:4]))
        self.assertEqual(said["status"], "36053 error 0", label)  # FRAMEBUFFER_COMPLETE, no GL error
        names = json.loads(said["names"])
        previous = None
        for step_name, expected in STEPS:
            self.assertIn(step_name, deleted, "no marker for %r" % step_name)
            got = sorted(deleted.get("after " + previous, [])) if previous else []
            want = sorted((kind, names[key]) for kind, key in expected)
            self.assertEqual(got, want, "%s: objects deleted by the step %r" % (label, step_name))
            previous = step_name

    def test_dropped_objects_stay_alive_while_bound_or_attached(self):
        for label, via_stream in (("single calls", False), ("command stream", True)):
            with self.subTest(label):
                self.check(self.run_game(via_stream), label)


if __name__ == "__main__":
    unittest.main()
