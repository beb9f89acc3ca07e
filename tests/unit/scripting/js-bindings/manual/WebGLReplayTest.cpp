// The command stream of __gl._flushCommands: a table of streams and the GL calls
// (or the stop and its error) each must give, integer vectors, a misaligned view,
// and one scene drawn by single calls and by a replayed stream, which must give
// the same GL calls and the same pixels.
#include "WebGLTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using orvel::testsupport::GLRecording;
using webgl_test::Captured;
using webgl_test::WebGLTest;
using webgl_test::kScriptPrelude;

namespace {

// One row of the replay table. The setup script makes the stream, the flush replays it with the
// count n, and the GL calls recorded meanwhile are compared with calls in order. A row with an
// error lists the calls that went out before the stop, because a replay does not undo them.
struct ReplayCase {
    const char* name;
    const char* setup;               // defines `stream` (and may define `n`)
    const char* n;                   // the count argument
    std::vector<std::string> calls;  // "Name(arg,arg,...)" with pointer arguments shown as *
    int error;                       // the replay's own error, 0 when it ran to the end
    const char* logged;              // a line the replay must log, or ""
};

// Entry points whose last argument is a pointer into the stream or the array.
bool lastArgIsPointer(const std::string& name) {
    // rfind with position 0 is a test for a prefix. The final v tells Uniform4fv from Uniform4f,
    // whose last argument is a plain number; VertexAttribPointer does not end in v and has to be
    // named. back() is reached only after a prefix has matched, so the name is not empty there.
    return ((name.rfind("Uniform", 0) == 0 || name.rfind("VertexAttrib", 0) == 0) && name.back() == 'v') ||
           name == "VertexAttribPointer";
}

// Writes a recorded call as the tables spell it, for example "Uniform1fv(3,2,*)". Addresses differ
// from run to run, so a pointer becomes a star and the data behind it is not compared here.
std::string describe(const orvel::gl::testing::Call& call) {
    std::string name = call.name;
    std::string out = name + "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
        if (i) out += ",";
        if (i + 1 == call.args.size() && lastArgIsPointer(name)) {
            out += "*";
        } else {
            char text[32];
            // Nine significant digits are enough to tell any two floats apart, and whole numbers
            // print without a decimal point, so 16384 stays "16384". An integer of more than nine
            // digits is rounded and printed with an exponent, so two large masks could look the
            // same.
            snprintf(text, sizeof(text), "%.9g", call.args[i]);
            out += text;
        }
    }
    return out + ")";
}

// The calls that change GL state: queries are the single calls' own checks.
std::vector<std::string> stateCalls(const std::vector<orvel::gl::testing::Call>& calls) {
    // Drops the names that begin with "Get", GetError among them. Other queries, such as a
    // framebuffer status check, would stay in the list.
    std::vector<std::string> out;
    for (const auto& call : calls) {
        if (std::string(call.name).rfind("Get", 0) == 0) continue;
        out.push_back(describe(call));
    }
    return out;
}

}  // namespace

// Each row is a stream of floats: an opcode, then that command's arguments, then the next opcode.
// Two limits apply. The count n decides whether another command starts, while the length of the
// view bounds what a command may read. Thus n = 1 still gives ClearColor its four arguments, and n
// = 10 over two floats runs the Clear and then stops at float 2 with 1281.
TEST_F(WebGLTest, ReplayStreamsGiveTheirCallsOrStopWithAnError) {
    // In the uniform2fv row the vector starts at float 3 and holds 5 values, so 5 / 2 = 2 vectors
    // go to GL and the next opcode is read at 3 + 5 = 8, where 14 stands. A short attribute is
    // filled up from 0, 0, 0, 1. Booleans keep eight bits: 257 becomes 1 and -1 becomes 255. The
    // bad target row ends in another clear, 1024, that must not appear among the calls. One
    // depth-stencil attach turns into two calls, one for each attachment point.
    const ReplayCase cases[] = {
        {"empty", "var stream = new Float32Array(0);", "0", {}, 0, ""},
        {"nothing replayed of a long array", "var stream = new Float32Array([14, 16384]);", "0", {}, 0, ""},
        {"clear", "var stream = new Float32Array([14, 16384]);", "2", {"Clear(16384)"}, 0, ""},
        {"opcode truncated", "var stream = new Float32Array([14.7, 16384]);", "2", {"Clear(16384)"}, 0, ""},
        {"uniform1fv", "var stream = new Float32Array([68, 3, 2, 0.5, 0.25]);", "5", {"Uniform1fv(3,2,*)"}, 0, ""},
        {"uniform2fv steps over every value",
         "var stream = new Float32Array([72, 3, 5, 1, 2, 3, 4, 5, 14, 256]);",
         "10",
         {"Uniform2fv(3,2,*)", "Clear(256)"},
         0,
         ""},
        {"transposed matrix passes",
         "var stream = new Float32Array([83, 1, 1, 4, 1, 0, 0, 1]);",
         "8",
         {"UniformMatrix2fv(1,1,1,*)"},
         0,
         ""},
        {"matrix count",
         "var stream = new Float32Array([85, 2, 0, 32].concat(new Array(32).fill(0)));",
         "36",
         {"UniformMatrix4fv(2,2,0,*)"},
         0,
         ""},
        {"default framebuffer",
         "var stream = new Float32Array([4, 36160, 0]);",
         "3",
         {"BindFramebuffer(36160,0)"},
         0,
         ""},
        {"bad framebuffer target",
         "var stream = new Float32Array([14, 256, 4, 36161, 0, 14, 1024]);",
         "7",
         {"Clear(256)"},
         1280,
         "E/jswrapper (4340): jsb: ERROR: File"},
        {"not replayed",
         "var stream = new Float32Array([12, 1, 2]);",
         "3",
         {},
         1280,
         "[ERROR] Failed to invoke JSB_glFlushCommand, location: scripting/js-bindings/manual/jsb_opengl_manual:4873"},
        {"unknown opcode", "var stream = new Float32Array([99]);", "1", {}, 1280, ""},
        {"earlier commands stay",
         "var stream = new Float32Array([3, 34962, 5, 12, 0]);",
         "5",
         {"BindBuffer(34962,5)"},
         1280,
         ""},
        {"arguments past n are read",
         "var stream = new Float32Array([15, 0, 0.5, 0, 1]);",
         "1",
         {"ClearColor(0,0.5,0,1)"},
         0,
         ""},
        {"n past the view",
         "var stream = new Float32Array([14, 16384]);",
         "10",
         {"Clear(16384)"},
         1281,
         "E/jswrapper (4316): malformed command at float 2 of the stream"},
        {"command past the view",
         "var stream = new Float32Array([15, 1, 1]);",
         "3",
         {},
         1281,
         "malformed command at float 0"},
        {"vector past the view", "var stream = new Float32Array([68, 0, 100, 1]);", "4", {}, 1281, "malformed command"},
        {"negative count", "var stream = new Float32Array([68, 0, -2, 1, 1]);", "5", {}, 1281, "malformed command"},
        {"short attribute vector",
         "var stream = new Float32Array([95, 1, 2, 0.5, 0.5]);",
         "5",
         {},
         1281,
         "malformed command"},
        {"attribute vector with the defaults",
         "var stream = new Float32Array([93, 1, 2, 0.5, 0.5]);",
         "5",
         {"VertexAttrib4f(1,0.5,0.5,0,1)"},
         0,
         ""},
        {"short attribute",
         "var stream = new Float32Array([88, 2, 0.25]);",
         "3",
         {"VertexAttrib4f(2,0.25,0,0,1)"},
         0,
         ""},
        {"no view", "var stream = null;", "3", {}, 1281, "malformed command at float 0"},
        {"an ArrayBuffer", "var stream = new Float32Array([14, 1024]).buffer;", "2", {"Clear(1024)"}, 0, ""},
        {"misaligned view",
         "var bytes = new Uint8Array(13); new Uint8Array(bytes.buffer, 1, 12).set("
         "new Uint8Array(new Float32Array([17, 3, 43]).buffer)); var stream = new Uint8Array(bytes.buffer, 1, 12);",
         "3",
         {"ClearStencil(3)", "Flush()"},
         0,
         ""},
        {"depth stencil storage",
         "var stream = new Float32Array([53, 36161, 34041, 4, 4]);",
         "5",
         {"RenderbufferStorage(36161,35056,4,4)"},
         0,
         ""},
        {"depth stencil attachment",
         "var stream = new Float32Array([44, 36160, 33306, 36161, 0]);",
         "5",
         {"FramebufferRenderbuffer(36160,36096,36161,0)", "FramebufferRenderbuffer(36160,36128,36161,0)"},
         0,
         ""},
        {"booleans keep their low byte",
         "var stream = new Float32Array([18, 1, 0, 257, -1]);",
         "5",
         {"ColorMask(1,0,1,255)"},
         0,
         ""},
        {"elements without an element buffer",
         "var stream = new Float32Array([39, 4, 3, 5123, 0]);",
         "5",
         {},
         1282,
         "E/jswrapper (4344): jsb: ERROR: File"},
    };
    // The rows need the gl object of the prelude, so there is no point in going on without it.
    ASSERT_EQ(evalText(std::string(kScriptPrelude) + "'ready'"), "ready");
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The setup runs before recording starts, so nothing it does can reach the compared list.
        // The 'set' at the end gives the evaluation a result to tell from "<failed>".
        ASSERT_NE(evalText(c.setup + std::string("; 'set'")), "<failed>");
        Captured logged;
        std::vector<std::string> calls;
        {
            // Recording lasts as long as this object, so the block holds the flush and little
            // else. The calls are copied out before it closes.
            GLRecording recording;
            // The count is pasted as text and need not match the stream's length, which is how the
            // rows with a wrong n are made.
            logged = webgl_test::capture([&] { eval(std::string("gl._flushCommands(") + c.n + ", stream, 0);"); });
            calls = stateCalls(orvel::gl::testing::calls());
        }
        EXPECT_EQ(calls, c.calls);
        // Errors are read after the recording has ended. Rows that expect 0 do not look at
        // getError: replaying a uniform with no program in use may well make GL complain, while
        // the replay itself ran to its end and must have logged nothing.
        if (c.error != 0) {
            // The replay's own error comes before any GL raised.
            EXPECT_EQ(evalText("gl.getError()"), std::to_string(c.error));
        } else {
            // A replay that stops always logs (at least the wrapper's line).
            EXPECT_EQ(logged.err, "");
        }
        // A row may expect a stop and leave this text empty; then the error code and the list of
        // calls are all it checks.
        if (*c.logged) {
            EXPECT_NE(logged.err.find(c.logged), std::string::npos) << logged.err;
        }
        // Whatever GL itself made of the calls is not this test's business.
        eval("while (gl.getError() !== 0) {}");
    }
}

// Three vectors and scalars in one stream, read back from the program. A wrong step over any of
// them would make the next opcode come from the middle of the data.
TEST_F(WebGLTest, ReplayUsesTheStreamValuesInPlaceAndConvertsIntegerVectors) {
    // The uniforms all feed the fragment colour so that the linker keeps them. Locations go into
    // the stream as numbers like any other argument. The ivec3 takes floats 3 to 5, the next
    // opcode, 72, is at float 6, and the last, 67, at float 12, after the surplus 9 at float 11.
    std::string code = std::string(kScriptPrelude) + R"JS(
        var p = program(
          'attribute vec2 a; void main() { gl_Position = vec4(a, 0.0, 1.0); }',
          'precision mediump float;\nuniform ivec3 u_i; uniform vec2 u_v; uniform float u_f;\n' +
          'void main() { gl_FragColor = vec4(float(u_i.x + u_i.y + u_i.z), u_v.x, u_v.y, u_f); }');
        gl.useProgram(p);
        var li = gl.getUniformLocation(p, 'u_i'), lv = gl.getUniformLocation(p, 'u_v');
        var lf = gl.getUniformLocation(p, 'u_f');
        // 3 values for one vec2: the surplus is stepped over, not read as a command.
        var stream = new Float32Array([78, li, 3, 1.9, -2.5, 7, 72, lv, 3, 0.25, 0.5, 9, 67, lf, 0.75]);
        gl._flushCommands(stream.length, stream, 0);
        [Array.prototype.join.call(gl.getUniform(p, li), ' '), Array.prototype.join.call(gl.getUniform(p, lv), ' '),
         gl.getUniform(p, lf), gl.getError()].join(',');
    )JS";
    // Integer vectors are cut towards zero, so 1.9 gives 1 and -2.5 gives -2; rounding down would
    // give -3. The vec2 gets the first two of its three values, and the float after it shows that
    // the stream was still in step.
    EXPECT_EQ(evalText(code), "1 -2 7,0.25 0.5,0.75,0");
}

// Deleting through the stream passes names, not script objects, so the binding has to find the
// objects itself. The buffer is deleted while bound and the shader while attached, the two cases
// where something still refers to the name.
TEST_F(WebGLTest, ReplayedDeletionForgetsTheNameButKeepsTheShaderRooted) {
    // The globals b, s and p are used again by the second evaluation below, so they must not be
    // made local to a function. The ids are noted before the flush to compare with afterwards.
    std::string code = R"JS(
        var b = __gl.createBuffer(), s = __gl.createShader(0x8B31), p = __gl.createProgram();
        __gl.attachShader(p, s);
        __gl.bindBuffer(0x8892, b);
        var names = [b._id, s._id];
        __gl._flushCommands(4, new Float32Array([26, b._id, 30, s._id]), 0);
        [__gl.getParameter(0x8894), b._id === names[0], __gl.isBuffer(b), __gl.getError()].join(',');
    )JS";
    // The empty first field is the buffer binding, which GL clears when a bound buffer is deleted.
    // The script object keeps its _id, yet isBuffer says false because GL no longer knows the
    // name.
    EXPECT_EQ(evalText(code), ",true,false,0");
    // The flagged shader is still attached, and its script object stays in the map.
    EXPECT_EQ(evalText("var list = __gl.getAttachedShaders(p); [list.length, list[0] === s].join(',')"), "1,true");
}

// The scene: setup by single calls, then the same drawing through `g`, which is
// either __gl or a recorder that writes the command stream.
constexpr const char* kScene = R"JS(
var VS = 'attribute vec2 a_pos; attribute vec2 a_uv;\n' +
  'uniform mat4 u_mvp; uniform float u_z; uniform vec2 u_offset;\n' +
  'varying vec2 v_uv;\n' +
  'void main() { v_uv = a_uv; gl_Position = u_mvp * vec4(a_pos + u_offset, u_z, 1.0); }';
var FS = 'precision mediump float;\n' +
  'uniform sampler2D u_tex; uniform vec4 u_color; uniform vec3 u_scale; uniform int u_mode;\n' +
  'uniform ivec2 u_flags; uniform float u_mix; varying vec2 v_uv;\n' +
  'void main() {\n' +
  '  vec4 t = texture2D(u_tex, v_uv);\n' +
  '  vec4 c = u_mode == 1 ? t * u_color : u_color;\n' +
  '  if (u_flags.x == 2) c.rgb *= u_scale;\n' +
  '  gl_FragColor = mix(c, t, u_mix);\n' +
  '}';
var R = {};
(function setup() {
  R.prog = program(VS, FS);
  R.loc = {};
  ['u_mvp', 'u_z', 'u_offset', 'u_tex', 'u_color', 'u_scale', 'u_mode', 'u_flags', 'u_mix'].forEach(function(n) {
    R.loc[n] = gl.getUniformLocation(R.prog, n);
  });
  R.aPos = gl.getAttribLocation(R.prog, 'a_pos');
  R.aUv = gl.getAttribLocation(R.prog, 'a_uv');
  R.vbo = gl.createBuffer();
  gl.bindBuffer(GL.ARRAY_BUFFER, R.vbo);
  gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([
    -1, -1, 0, 0,   0, -1, 1, 0,   -1, 1, 0, 1,   0, 1, 1, 1,      // left half (strip)
    -0.5, -0.5, 0, 0,   1, -0.5, 1, 0,   1, 1, 1, 1,   -0.5, 1, 0, 1  // upper right (indexed)
  ]), GL.STATIC_DRAW);
  R.ibo = gl.createBuffer();
  gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, R.ibo);
  gl.bufferData(GL.ELEMENT_ARRAY_BUFFER, new Uint16Array([4, 5, 6, 4, 6, 7]), GL.STATIC_DRAW);
  R.tex = gl.createTexture();
  gl.bindTexture(GL.TEXTURE_2D, R.tex);
  gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE,
                new Uint8Array([255,0,0,255, 0,255,0,255, 0,0,255,255, 255,255,255,128]), 0);
  gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
  gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.NEAREST);
  R.target = gl.createTexture();
  gl.bindTexture(GL.TEXTURE_2D, R.target);
  gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 32, 32, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);
  R.depth = gl.createRenderbuffer();
  gl.bindRenderbuffer(GL.RENDERBUFFER, R.depth);
  gl.renderbufferStorage(GL.RENDERBUFFER, GL.DEPTH_STENCIL, 32, 32);
  R.fbo = gl.createFramebuffer();
  gl.bindFramebuffer(GL.FRAMEBUFFER, R.fbo);
  gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, R.target, 0);
  gl.framebufferRenderbuffer(GL.FRAMEBUFFER, GL.DEPTH_STENCIL_ATTACHMENT, GL.RENDERBUFFER, R.depth);
  R.complete = gl.checkFramebufferStatus(GL.FRAMEBUFFER) === GL.FRAMEBUFFER_COMPLETE;
  gl.bindFramebuffer(GL.FRAMEBUFFER, null);
  gl.bindBuffer(GL.ARRAY_BUFFER, null);
  gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, null);
  gl.bindTexture(GL.TEXTURE_2D, null);
  gl.bindRenderbuffer(GL.RENDERBUFFER, null);
})();

var IDENTITY = new Float32Array([1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]);
function scene(g) {
  g.bindFramebuffer(GL.FRAMEBUFFER, R.fbo);
  g.viewport(0, 0, 32, 32);
  g.disable(GL.SCISSOR_TEST);
  g.colorMask(true, true, true, true);
  g.depthMask(true);
  g.stencilMask(0xFF);
  g.clearColor(0.1, 0.2, 0.3, 1);
  g.clearDepth(1);
  g.clearStencil(0);
  g.clear(GL.COLOR_BUFFER_BIT | GL.DEPTH_BUFFER_BIT | GL.STENCIL_BUFFER_BIT);
  g.useProgram(R.prog);
  g.activeTexture(GL.TEXTURE0);
  g.bindTexture(GL.TEXTURE_2D, R.tex);
  g.bindBuffer(GL.ARRAY_BUFFER, R.vbo);
  g.enableVertexAttribArray(R.aPos);
  g.enableVertexAttribArray(R.aUv);
  g.vertexAttribPointer(R.aPos, 2, GL.FLOAT, false, 16, 0);
  g.vertexAttribPointer(R.aUv, 2, GL.FLOAT, false, 16, 8);
  g.uniformMatrix4fv(R.loc.u_mvp, false, IDENTITY);
  g.uniform1i(R.loc.u_tex, 0);
  g.uniform1f(R.loc.u_z, 0.5);
  g.uniform2f(R.loc.u_offset, 0, 0);
  // Left half: flat colour, depth 0.5, stencil 1.
  g.enable(GL.DEPTH_TEST);
  g.depthFunc(GL.LESS);
  g.enable(GL.STENCIL_TEST);
  g.stencilFunc(GL.ALWAYS, 1, 0xFF);
  g.stencilOp(GL.KEEP, GL.KEEP, GL.REPLACE);
  g.uniform1i(R.loc.u_mode, 0);
  g.uniform2i(R.loc.u_flags, 2, 0);
  g.uniform3fv(R.loc.u_scale, new Float32Array([1, 0.5, 0.25]));
  g.uniform4fv(R.loc.u_color, new Float32Array([1, 1, 1, 1]));
  g.uniform1f(R.loc.u_mix, 0);
  g.drawArrays(GL.TRIANGLE_STRIP, 0, 4);
  // Upper right, indexed: textured and blended where it is nearer; stencil 1 only
  // lets it through over the left half's part.
  g.stencilFunc(GL.EQUAL, 1, 0xFF);
  g.stencilOp(GL.KEEP, GL.KEEP, GL.KEEP);
  g.enable(GL.BLEND);
  g.blendFunc(GL.SRC_ALPHA, GL.ONE_MINUS_SRC_ALPHA);
  g.uniform1f(R.loc.u_z, 0.2);
  g.uniform1i(R.loc.u_mode, 1);
  g.uniform2i(R.loc.u_flags, 0, 0);
  g.uniform4f(R.loc.u_color, 1, 1, 1, 0.75);
  g.uniform1f(R.loc.u_mix, 0.25);
  g.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, R.ibo);
  g.drawElements(GL.TRIANGLES, 6, GL.UNSIGNED_SHORT, 0);
  // Again without the stencil, shifted down: only where the depth test lets it.
  g.disable(GL.STENCIL_TEST);
  g.uniform2f(R.loc.u_offset, 0, -1);
  g.uniform1f(R.loc.u_z, 0.7);
  g.drawElements(GL.TRIANGLES, 6, GL.UNSIGNED_SHORT, 0);
  // Leave the bindings as setup left them, so a second run starts alike.
  g.disable(GL.BLEND);
  g.disable(GL.DEPTH_TEST);
  g.disableVertexAttribArray(R.aPos);
  g.disableVertexAttribArray(R.aUv);
  g.bindBuffer(GL.ARRAY_BUFFER, null);
  g.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, null);
  g.bindTexture(GL.TEXTURE_2D, null);
  g.useProgram(null);
  g.bindFramebuffer(GL.FRAMEBUFFER, null);
}

// Writes each call as its command: opcode, then the arguments by kind
// (n number, b boolean, o WebGL object as its name, v counted float vector).
var OPS = {
  activeTexture: [0, 'n'], bindBuffer: [3, 'n', 'o'], bindFramebuffer: [4, 'n', 'o'], bindTexture: [6, 'n', 'o'],
  blendFunc: [10, 'n', 'n'], clear: [14, 'n'], clearColor: [15, 'n', 'n', 'n', 'n'], clearDepth: [16, 'n'],
  clearStencil: [17, 'n'], colorMask: [18, 'b', 'b', 'b', 'b'], depthFunc: [32, 'n'], depthMask: [33, 'b'],
  disable: [36, 'n'], disableVertexAttribArray: [37, 'n'], drawArrays: [38, 'n', 'n', 'n'],
  drawElements: [39, 'n', 'n', 'n', 'n'], enable: [40, 'n'], enableVertexAttribArray: [41, 'n'],
  stencilFunc: [57, 'n', 'n', 'n'], stencilMask: [59, 'n'], stencilOp: [61, 'n', 'n', 'n'],
  uniform1f: [67, 'n', 'n'], uniform1i: [69, 'n', 'n'], uniform2f: [71, 'n', 'n', 'n'],
  uniform2i: [73, 'n', 'n', 'n'], uniform3fv: [76, 'n', 'v'], uniform4f: [79, 'n', 'n', 'n', 'n', 'n'],
  uniform4fv: [80, 'n', 'v'], uniformMatrix4fv: [85, 'n', 'b', 'v'], useProgram: [86, 'o'],
  vertexAttribPointer: [96, 'n', 'n', 'n', 'b', 'n', 'n'], viewport: [97, 'n', 'n', 'n', 'n'],
};
function Batch() { this.data = new Float32Array(1024); this.length = 0; }
Batch.prototype.push = function(v) { this.data[this.length++] = v; };
Object.keys(OPS).forEach(function(name) {
  var op = OPS[name];
  Batch.prototype[name] = function() {
    this.push(op[0]);
    for (var i = 1; i < op.length; ++i) {
      var a = arguments[i - 1];
      if (op[i] === 'o') this.push(a ? a._id : 0);
      else if (op[i] === 'b') this.push(a ? 1 : 0);
      else if (op[i] === 'v') { this.push(a.length); for (var j = 0; j < a.length; ++j) this.push(a[j]); }
      else this.push(a);
    }
  };
});
Batch.prototype.flush = function() { gl._flushCommands(this.length, this.data, 0); this.length = 0; };

function readTarget() {
  gl.bindFramebuffer(GL.FRAMEBUFFER, R.fbo);
  var px = new Uint8Array(32 * 32 * 4);
  gl.readPixels(0, 0, 32, 32, GL.RGBA, GL.UNSIGNED_BYTE, px);
  gl.bindFramebuffer(GL.FRAMEBUFFER, null);
  return px;
}
)JS";

// scene() is written once and takes its target as an argument, so the two runs cannot drift apart:
// gl carries out each call at once, and a Batch writes it down by the OPS table for one flush.
// Both draw into the same offscreen texture. A call added to scene() needs an entry in OPS, or the
// Batch has no such method and the second run fails.
TEST_F(WebGLTest, ReplayedSceneMakesTheSameCallsAndPixelsAsSingleCalls) {
    // Setup happens here, outside both recordings. R.complete tells whether the offscreen
    // framebuffer can be drawn to; if not, neither image would mean anything.
    ASSERT_EQ(evalText(std::string(kScriptPrelude) + kScene + "R.complete"), "true");
    std::vector<orvel::gl::testing::Call> single, replayed;
    // Both paths start from the same cached state, so the cache drops the same binds.
    orvel::glstate::reset();
    {
        GLRecording recording;
        // Each call reaches GL while the script runs, so the recording also holds the queries that
        // the single calls make for their own checks.
        ASSERT_NE(evalText("scene(gl); 'drawn'"), "<failed>");
        single = orvel::gl::testing::calls();
    }
    // The pixels must be read now, because the second run draws over the same target. Reading
    // after the recording has closed keeps the calls of readTarget out of the comparison.
    ASSERT_EQ(evalText("var first = readTarget(); gl.getError()"), "0");
    // Without this second reset the cache would still know the first run's bindings and could drop
    // binds that the first run had sent, and the two lists would differ.
    orvel::glstate::reset();
    {
        GLRecording recording;
        // scene(batch) fills an array and calls no GL; the GL calls come from flush(). The array
        // has room for 1024 floats. A typed array ignores writes past its end while the length
        // goes on counting, so a longer scene needs a bigger array, or its flush stops with a
        // malformed command.
        ASSERT_NE(evalText("var batch = new Batch(); scene(batch); batch.flush(); 'drawn'"), "<failed>");
        replayed = orvel::gl::testing::calls();
    }
    ASSERT_EQ(evalText("var second = readTarget(); gl.getError()"), "0");

    // Queries are taken out first, since the single calls make some that the stream does not.
    std::vector<std::string> singleCalls = stateCalls(single), replayedCalls = stateCalls(replayed);
    // Names, order and plain arguments must agree. Vectors appear as stars in both lists, so a
    // wrong value inside one is left for the pixel comparison to find.
    EXPECT_EQ(singleCalls, replayedCalls);
    // Two empty or very short lists would also be equal; this makes sure that the scene was really
    // drawn.
    EXPECT_GT(singleCalls.size(), 50u);
    // The single calls check their draws with queries; the stream does not.
    EXPECT_GT(single.size(), replayed.size());

    // The same image, and the one the scene describes.
    EXPECT_EQ(evalText("Array.prototype.every.call(first, function(v, i) { return v === second[i]; })"), "true");
    // Points of the image worked out by hand (within 1 for rounding).
    struct Point {
        // Pixel position in the 32 x 32 target, counted from the lower left corner as readPixels
        // delivers its rows.
        int x, y;
        int rgba[4];
    };
    // The third point: blue at alpha 1 and at 0.75 mixed by 0.25 gives 0.75 * 0.75 + 0.25 =
    // 0.8125. Blending over 255, 128, 64 leaves 0.1875 of those, so red is 48, green 24 and blue
    // 207 + 12 = 219; alpha is 255 * (0.8125 * 0.8125 + 0.1875) = 216. The fourth: a texel alpha
    // of 128 / 255 becomes 0.408 in the same way, so red is 104 + 0.592 * 25.5 = 119. There the
    // depth test passes because the earlier draws left the right half at the cleared depth.
    const Point points[] = {
        {28, 28, {26, 51, 77, 255}},    // upper right, outside the stencil: the clear colour
        {4, 4, {255, 128, 64, 255}},    // left half: white scaled by (1, 0.5, 0.25)
        {10, 28, {48, 24, 219, 216}},   // blue texel, 0.8125 alpha, over the left half
        {28, 4, {119, 134, 149, 193}},  // the shifted draw: half-alpha white over the clear colour
    };
    // Checking the first image is enough, as the second has just been compared with it byte for
    // byte.
    for (const Point& p : points) {
        std::string expected;
        for (int c = 0; c < 4; ++c) expected += (c ? "," : "") + std::to_string(p.rgba[c]);
        // Four bytes a pixel and 32 pixels a row: the point 4, 4 starts at (4 * 32 + 4) * 4 = 528.
        // On a mismatch the script returns the four bytes it found instead of 'ok', so the failure
        // message shows them next to the expected ones.
        std::string code = "(function(){ var e = [" + expected + "], i = " + std::to_string((p.y * 32 + p.x) * 4) +
                           "; for (var c = 0; c < 4; ++c) if (Math.abs(first[i + c] - e[c]) > 1) "
                           "return Array.prototype.join.call(first.subarray(i, i + 4), ','); return 'ok'; })()";
        EXPECT_EQ(evalText(code), "ok") << "pixel " << p.x << "," << p.y << " expected " << expected;
    }
}
