// Fixture of the WebGL binding tests: a hidden GL window, the script engine with
// __gl and the WebGL classes, script helpers, and reading back the framebuffer.
// Main thread only.
#pragma once

#include "GLTestSupport.h"
#include "ScriptTestHarness.h"

#include "base/AutoreleasePool.h"
#include "renderer/device/GLStateCache.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"

#include <gtest/gtest.h>

#include <string>

namespace webgl_test {

using script_test::Captured;
using script_test::capture;

// Gives each test a started script engine on top of a GL context and cleans the engine up
// afterwards. A test hands script text to eval(); evalText() builds on it to turn the result into
// a string that can be compared, and evalLogged() wraps evalText() to keep the log output as well.
// The GL context must exist before the engine starts, because SetUp already runs a script that
// calls __gl.
class WebGLTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the WebGL tests need a display (run under Xvfb)";
        // Runs once a context is there and before any script of this test issues GL calls.
        orvel::glstate::reset();
        engine = se::ScriptEngine::getInstance();
        // Added before start(), since the error loop at the end of SetUp needs __gl as soon as the
        // engine is up.
        engine->addRegisterCallback(webgl_testing::registerWithOwnContext);
        bool started = false;
        // The result leaves the lambda through `started` and is asserted outside it: an ASSERT
        // inside would return from the lambda only, and SetUp would carry on.
        Captured c = capture([&] { started = engine->start(); });
        ASSERT_TRUE(started) << c.err;
        // Clear GL errors left by earlier tests of the process.
        ASSERT_EQ(evalText("(function(){ while (__gl.getError() !== 0) {} return 'ok'; })()"), "ok");
    }

    // The pool is drained last, so that anything autoreleased while the engine cleaned up is
    // released within this test too.
    void TearDown() override {
        capture([&] { engine->cleanup(); });
        drainPool();
    }

    // False when the script fails; `out` may stay null when only success matters.
    bool eval(const std::string& code, se::Value* out = nullptr) {
        return engine->evalString(code.c_str(), static_cast<int32_t>(code.size()), out, "webgl_test.js");
    }

    // The completion value as text, "<failed>" when the script threw.
    std::string evalText(const std::string& code) {
        se::Value v;
        if (!eval(code, &v)) return "<failed>";
        // With kScriptPrelude evaluated first, "pixel(0, 0)" over opaque red comes back as
        // "255,0,0,255".
        return v.toStringForce();
    }

    // The completion value as text and what the code logged.
    std::string evalLogged(const std::string& code, Captured* logged) {
        // Declared outside the lambda because capture() hands back only the log. `logged` is
        // written unconditionally and must not be null.
        std::string text;
        *logged = capture([&] { text = evalText(code); });
        return text;
    }

    // Whatever is logged during the collection is dropped.
    void collect() {
        capture([&] { engine->garbageCollect(); });
    }

    // Releases autoreleased objects on demand, as no frame loop runs here to do it.
    static void drainPool() { orvel::PoolManager::getInstance()->getCurrentPool()->clear(); }

    // Null until SetUp; borrowed from getInstance(), so the fixture cleans it up but never deletes
    // it.
    se::ScriptEngine* engine = nullptr;
};

// Script text shared by the tests: GL constants and a small program builder.
constexpr const char* kScriptPrelude = R"JS(
var gl = __gl;
var GL = {
  DEPTH_BUFFER_BIT: 0x0100, STENCIL_BUFFER_BIT: 0x0400, COLOR_BUFFER_BIT: 0x4000,
  POINTS: 0, LINES: 1, TRIANGLES: 4, TRIANGLE_STRIP: 5,
  ZERO: 0, ONE: 1, SRC_ALPHA: 0x0302, ONE_MINUS_SRC_ALPHA: 0x0303,
  CONSTANT_COLOR: 0x8001, CONSTANT_ALPHA: 0x8003,
  ARRAY_BUFFER: 0x8892, ELEMENT_ARRAY_BUFFER: 0x8893, STATIC_DRAW: 0x88E4,
  BYTE: 0x1400, UNSIGNED_BYTE: 0x1401, SHORT: 0x1402, UNSIGNED_SHORT: 0x1403, FLOAT: 0x1406,
  TEXTURE_2D: 0x0DE1, TEXTURE0: 0x84C0, TEXTURE_MIN_FILTER: 0x2801, TEXTURE_MAG_FILTER: 0x2800,
  TEXTURE_WRAP_S: 0x2802, TEXTURE_WRAP_T: 0x2803, NEAREST: 0x2600, CLAMP_TO_EDGE: 0x812F,
  ALPHA: 0x1906, RGB: 0x1907, RGBA: 0x1908, LUMINANCE: 0x1909, LUMINANCE_ALPHA: 0x190A,
  FRAMEBUFFER: 0x8D40, RENDERBUFFER: 0x8D41, COLOR_ATTACHMENT0: 0x8CE0, DEPTH_ATTACHMENT: 0x8D00,
  STENCIL_ATTACHMENT: 0x8D20, DEPTH_STENCIL_ATTACHMENT: 0x821A, DEPTH_STENCIL: 0x84F9,
  DEPTH_COMPONENT16: 0x81A5, RGBA4: 0x8056, FRAMEBUFFER_COMPLETE: 0x8CD5,
  VERTEX_SHADER: 0x8B31, FRAGMENT_SHADER: 0x8B30, COMPILE_STATUS: 0x8B81, LINK_STATUS: 0x8B82,
  BLEND: 0x0BE2, DEPTH_TEST: 0x0B71, STENCIL_TEST: 0x0B90, SCISSOR_TEST: 0x0C11, CULL_FACE: 0x0B44,
  LESS: 0x0201, EQUAL: 0x0202, ALWAYS: 0x0207, KEEP: 0x1E00, REPLACE: 0x1E01,
  VIEWPORT: 0x0BA2, DEPTH_RANGE: 0x0B70, COLOR_WRITEMASK: 0x0C23, ARRAY_BUFFER_BINDING: 0x8894,
  UNPACK_FLIP_Y_WEBGL: 0x9240, UNPACK_ALIGNMENT: 0x0CF5,
  INVALID_ENUM: 0x0500, INVALID_VALUE: 0x0501, INVALID_OPERATION: 0x0502,
};
function compile(type, source) {
  var s = gl.createShader(type);
  gl.shaderSource(s, source);
  gl.compileShader(s);
  if (!gl.getShaderParameter(s, GL.COMPILE_STATUS)) throw new Error('compile: ' + gl.getShaderInfoLog(s));
  return s;
}
function program(vs, fs) {
  var p = gl.createProgram();
  gl.attachShader(p, compile(GL.VERTEX_SHADER, vs));
  gl.attachShader(p, compile(GL.FRAGMENT_SHADER, fs));
  gl.linkProgram(p);
  if (!gl.getProgramParameter(p, GL.LINK_STATUS)) throw new Error('link: ' + gl.getProgramInfoLog(p));
  return p;
}
function pixel(x, y) {
  var px = new Uint8Array(4);
  gl.readPixels(x, y, 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, px);
  return Array.prototype.join.call(px, ',');
}
)JS";

}  // namespace webgl_test
