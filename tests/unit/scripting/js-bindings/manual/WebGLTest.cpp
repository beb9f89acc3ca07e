// The WebGL binding through script: registration, the pending-error rule, object
// lifetimes, argument readers, uploads and read-back, shader rewriting and the
// queries. The command stream has its own file (WebGLReplayTest.cpp).
#include "WebGLTestSupport.h"

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <string>

using webgl_test::Captured;
using webgl_test::WebGLTest;
using webgl_test::kScriptPrelude;

namespace {

// Scripts in this file use gl, GL, program and compile without declaring them, so the prelude has
// to be evaluated in an engine before any case that relies on them. One evaluation is enough for a
// test, because later scripts in the same engine see the globals it left.
std::string withPrelude(const std::string& code) { return std::string(kScriptPrelude) + code; }

}  // namespace

TEST_F(WebGLTest, RegistrationInstallsClassesAndEveryFunctionInOrder) {
    std::string names = evalText("Object.getOwnPropertyNames(__gl).join(',')");
    // JavaScript lists string keys in the order they were added, so this pins registration order
    // as well as presence. rfind with position 0 can match at the very start and nowhere else, and
    // the trailing comma stops a longer function name from passing for the last one.
    EXPECT_EQ(names.rfind("getSupportedExtensions,activeTexture,attachShader,bindAttribLocation,", 0), 0u) << names;
    // The commas tie these names together as one unbroken run. A function registered between two
    // of them fails the test even if all the names are still present.
    EXPECT_NE(names.find(",getParameter,getShaderPrecisionFormat,getBufferParameter,getRenderbufferParameter,"
                         "_flushCommands"),
              std::string::npos);
    // The count covers all own properties of __gl, so adding or removing a binding function means
    // changing this number too.
    EXPECT_EQ(evalText("Object.getOwnPropertyNames(__gl).length"), "135");
    // The callback is a plain non-strict function, so `this` inside it is the global object and
    // this[n] looks up the global class. In strict mode `this` would be undefined and the script
    // would throw.
    EXPECT_EQ(evalText("['WebGLObject','WebGLTexture','WebGLProgram','WebGLBuffer','WebGLRenderbuffer',"
                       "'WebGLFramebuffer','WebGLShader','WebGLActiveInfo'].map(function(n){return typeof this[n];})"
                       ".join(',')"),
              "function,function,function,function,function,function,function,function");
    // One object is checked against both its own class and the shared base, which shows the
    // prototype chain is linked. The name must be above 0 because GL reserves 0 for "no buffer".
    EXPECT_EQ(evalText("var b = __gl.createBuffer(); [b instanceof WebGLBuffer, b instanceof WebGLObject, "
                       "typeof b._id, b._id > 0].join(',')"),
              "true,true,number,true");
}

// Each bad call records its WebGL error, which getError returns once before GL's
// own (0 here); GL is not called.
TEST_F(WebGLTest, FailedChecksRecordThePendingErrorOnce) {
    // `error` is the GL code as a decimal number: 1280 is INVALID_ENUM, 1281 INVALID_VALUE and
    // 1282 INVALID_OPERATION. `line` is a fragment of the log carrying the reporting check's
    // number. It is needed because many checks share one error code, and the code alone would not
    // show which of them refused the call.
    struct Case {
        const char* call;
        int error;
        const char* line;
    };
    // Several rows differ by one argument to reach different checks in the same function. For
    // drawElements with UNSIGNED_SHORT, offset 1 is not a multiple of 2 and stops at 1385, while
    // offset 2 passes that and stops at 1389. Sizes are just short: a 2x2 LUMINANCE_ALPHA image
    // needs 2*2*2 = 8 bytes and gets 6, and a 2x2 RGBA one needs 16 and gets 15. A stride of 6 is
    // refused for FLOAT as no multiple of 4, and 256 for exceeding the limit of 255.
    const Case cases[] = {
        {"gl.bindTexture(0x8513 + 1, null)", 1280, "E/jswrapper (646)"},
        {"gl.bindFramebuffer(GL.RENDERBUFFER, null)", 1280, "E/jswrapper (606)"},
        {"gl.blendEquation(GL.ONE)", 1280, "E/jswrapper (688)"},
        {"gl.blendEquationSeparate(0x8006, 7)", 1280, "E/jswrapper (713)"},
        {"gl.blendFunc(GL.CONSTANT_COLOR, GL.CONSTANT_ALPHA)", 1282, "E/jswrapper (737)"},
        {"gl.blendFuncSeparate(GL.CONSTANT_ALPHA, GL.CONSTANT_COLOR, GL.ONE, GL.ONE)", 1282, "E/jswrapper (763)"},
        {"gl.bufferData(GL.TEXTURE_2D, 4, GL.STATIC_DRAW)", 1280, "E/jswrapper (794)"},
        {"gl.bufferData(GL.ARRAY_BUFFER, 4, 1)", 1280, "E/jswrapper (796)"},
        {"gl.checkFramebufferStatus(GL.RENDERBUFFER)", 1280, "E/jswrapper (842)"},
        {"gl.copyTexImage2D(GL.TEXTURE_2D, 0, 0x8058, 0, 0, 1, 1, 0)", 1280, "E/jswrapper (1033)"},
        {"gl.createShader(GL.TEXTURE_2D)", 1280, "E/jswrapper (1105)"},
        {"gl.depthRange(1, 0)", 1282, "E/jswrapper (1245)"},
        {"gl.drawArrays(GL.TRIANGLES, -1, 3)", 1281, "E/jswrapper (1326)"},
        {"gl.drawArrays(GL.TRIANGLES, 0, 3)", 1282, "E/jswrapper (1331)"},
        {"gl.drawElements(GL.TRIANGLES, 3, GL.FLOAT, 0)", 1280, "E/jswrapper (1369)"},
        {"gl.drawElements(GL.TRIANGLES, -3, GL.UNSIGNED_SHORT, 0)", 1281, "E/jswrapper (1371)"},
        {"gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 1)", 1282, "E/jswrapper (1385)"},
        {"gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 2)", 1282, "E/jswrapper (1389)"},
        {"gl.enable(null)", 1280, "E/jswrapper (1413)"},
        {"gl.enable(0x0B10)", 1280, "E/jswrapper (1420)"},
        {"gl.framebufferRenderbuffer(GL.RENDERBUFFER, GL.COLOR_ATTACHMENT0, GL.RENDERBUFFER, null)", 1280,
         "E/jswrapper (1486)"},
        {"gl.framebufferRenderbuffer(GL.FRAMEBUFFER, 0x8CE1, GL.RENDERBUFFER, null)", 1280, "E/jswrapper (1488)"},
        {"gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.DEPTH_STENCIL_ATTACHMENT, GL.TEXTURE_2D, null, 0)", 1280,
         "E/jswrapper (1514)"},
        {"gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, null, 1)", 1281,
         "E/jswrapper (1515)"},
        {"gl.getActiveAttrib(null, -1)", 1281, "E/jswrapper (3412)"},
        {"gl.getActiveUniform(null, -1)", 1281, "E/jswrapper (3462)"},
        {"gl.getTexParameter(GL.RENDERBUFFER, GL.TEXTURE_MIN_FILTER)", 1280, "E/jswrapper (3604)"},
        {"gl.getTexParameter(GL.TEXTURE_2D, 0x1000)", 1280, "E/jswrapper (3606)"},
        {"gl.getFramebufferAttachmentParameter(GL.TEXTURE_2D, GL.COLOR_ATTACHMENT0, 0x8CD0)", 1280,
         "E/jswrapper (3633)"},
        {"gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, 0x8CD4)", 1280,
         "E/jswrapper (3635)"},
        {"gl.pixelStorei(undefined, 1)", 1280, "E/jswrapper (1834)"},
        {"gl.pixelStorei(0x0CF2, 1)", 1280, "E/jswrapper (1842)"},
        {"gl.readPixels(0, 0, 1, 1, GL.LUMINANCE, GL.UNSIGNED_BYTE, new Uint8Array(4))", 1280, "E/jswrapper (1887)"},
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 1, 1, 0, 0x1903, GL.UNSIGNED_BYTE, null, 0)", 1280,
         "E/jswrapper (2144)"},
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 1, 1, 0, GL.RGBA, GL.FLOAT, null, 0)", 1280, "E/jswrapper (2146)"},
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 1, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0)", 1282,
         "E/jswrapper (2147)"},
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.LUMINANCE_ALPHA, 2, 2, 0, GL.LUMINANCE_ALPHA, GL.UNSIGNED_BYTE, "
         "new Uint8Array(6), 0)",
         1282, "E/jswrapper (2164)"},
        {"gl.texSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 1, 1, GL.RGBA, 0x1405, null, 0)", 1280, "E/jswrapper (2253)"},
        {"gl.texSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(15), 0)", 1282,
         "E/jswrapper (2270)"},
        {"gl.texParameterf(GL.RENDERBUFFER, GL.TEXTURE_MIN_FILTER, 1)", 1280, "E/jswrapper (2193)"},
        {"gl.texParameteri(GL.TEXTURE_2D, 0x813C, 1)", 1280, "E/jswrapper (2221)"},
        {"gl.uniformMatrix2fv(0, true, [1, 0, 0, 1])", 1281, "E/jswrapper (2624)"},
        {"gl.uniformMatrix3fv(0, false, [1, 0, 0, 1])", 1281, "E/jswrapper (2651)"},
        {"gl.uniformMatrix4fv(0, true, new Float32Array(16))", 1281, "E/jswrapper (2674)"},
        {"gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 6, 0)", 1282, "E/jswrapper (2913)"},
        {"gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 256, 0)", 1281, "E/jswrapper (2899)"},
        {"gl.vertexAttribPointer(0, 2, 0x1404, false, 0, 0)", 1280, "E/jswrapper (2897)"},
        {"gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, -4)", 1281, "E/jswrapper (2901)"},
        {"gl.vertexAttribPointer(0, 2, GL.SHORT, false, 3, 0)", 1282, "E/jswrapper (2910)"},
        {"gl.vertexAttrib4fv(0, [1, 2, 3])", 1281, "E/jswrapper (2871)"},
        {"gl.compressedTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 4, 4, 0x83F0, 9, new Uint8Array(8))", 1281,
         "E/jswrapper (1005)"},
    };
    // Evaluated once up front so that the rows can use gl and GL. ASSERT stops the test here,
    // since without the prelude all the rows would fail for an unrelated reason.
    ASSERT_EQ(evalText(withPrelude("'ready'")), "ready");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Captured logged;
        // Two reads in one script give, for example, "1280,0": the first returns the recorded
        // error and the second shows that reading cleared it. This also keeps the rows
        // independent, as an error left behind would turn up in the next row's first read.
        std::string code = std::string(c.call) + "; [gl.getError(), gl.getError()].join(',')";
        EXPECT_EQ(evalLogged(code, &logged), std::to_string(c.error) + ",0");
        EXPECT_NE(logged.err.find(c.line), std::string::npos) << logged.err;
    }
}

// These failures are a separate class from the ones in the table above: a wrong argument count or
// type makes the call fail in the log, yet getError still answers 0. A script therefore cannot
// detect them through getError.
TEST_F(WebGLTest, CountAndConversionErrorsLogTheirLinesAndLeaveNoPendingError) {
    Captured logged;
    EXPECT_EQ(evalLogged("String(__gl.activeTexture())", &logged), "undefined");
    // The whole of stderr is compared, so an extra or missing line fails. Two places report: the
    // argument count check at 519, then the wrapper at 530, which sees that the function failed.
    EXPECT_EQ(logged.err,
              "E/jswrapper (519): jsb: ERROR: File scripting/js-bindings/manual/jsb_opengl_manual: Line: 519, "
              "Function: JSB_glActiveTexture\n"
              "E/jswrapper (519): Invalid number of arguments\n"
              "E/jswrapper (530): [ERROR] Failed to invoke JSB_glActiveTexture, location: "
              "scripting/js-bindings/manual/jsb_opengl_manual:530\n");
    // Just the second argument is bad, so this shows that one unconvertible value among good ones
    // is enough to fail the conversion.
    EXPECT_EQ(evalLogged("__gl.clearColor(0, 'x', 0, 1); __gl.getError()", &logged), "0");
    EXPECT_NE(logged.err.find("E/jswrapper (880): Error processing arguments"), std::string::npos) << logged.err;
    // A plain object, or an object of a class that is not a WebGL one, is no WebGL object.
    EXPECT_EQ(evalLogged("__gl.bindBuffer(0x8892, {}); __gl.getError()", &logged), "0");
    EXPECT_NE(logged.err.find("E/jswrapper (585): Error processing arguments"), std::string::npos);
    EXPECT_EQ(evalLogged("__gl.bindBuffer(0x8892, __gl); __gl.getError()", &logged), "0");
    EXPECT_NE(logged.err.find("E/jswrapper (585): Error processing arguments"), std::string::npos);
    // Any WebGL class is taken: its name is used.
    EXPECT_EQ(evalLogged("var t = __gl.createTexture(); __gl.bindBuffer(0x8892, t); "
                         "__gl.getParameter(0x8894) === undefined && __gl.getError() === 0",
                         &logged),
              "true");
    // The same Captured was filled with errors by the calls before, so an empty string here relies
    // on evalLogged replacing the old text rather than appending to it.
    EXPECT_EQ(logged.err, "");
}

// The buffer is deleted by the script and the framebuffer is merely dropped, so one collection
// shows both outcomes side by side.
TEST_F(WebGLTest, DeletedObjectsKeepTheirScriptNameAndDeleteNothingWhenCollected) {
    Captured logged;
    std::string text = evalLogged(R"JS(
        var b = __gl.createBuffer();
        var name = b._id;
        __gl.bindBuffer(0x8892, b);
        __gl.deleteBuffer(b);
        __gl.deleteBuffer(b);  // name 0 the second time, which GL ignores
        var fb = __gl.createFramebuffer();
        __gl.deleteFramebuffer(null);
        [b._id === name, __gl.isBuffer(b), __gl.getParameter(0x8894), __gl.getError()].join(',');
    )JS",
                                  &logged);
    // join writes null and undefined as empty text, which is the gap between "false" and "0":
    // after the delete, the ARRAY_BUFFER binding no longer yields an object. The final 0 also
    // covers the second deleteBuffer and deleteFramebuffer(null), neither of which may leave an
    // error.
    EXPECT_EQ(text, "true,false,,0");
    // Both variables are globals and would keep their objects reachable, so they have to be
    // cleared before the collection or nothing would be destroyed.
    eval("b = null; fb = null;");
    collect();
    engine->pumpMessageLoop();
    // Destruction is logged when the pool is drained, not during the collection, so the capture
    // wraps the drain.
    logged = webgl_test::capture([] { WebGLTest::drainPool(); });
    EXPECT_EQ(logged.out.find("Destroy WebGLBuffer"), std::string::npos) << logged.out;
    // This is the control for the check above it: the framebuffer's message proves that the
    // collection and drain really ran, so the buffer's silence means something.
    EXPECT_NE(logged.out.find("Destroy WebGLFramebuffer"), std::string::npos) << logged.out;
}

TEST_F(WebGLTest, DroppedTextureIsDeletedAtTheFirstPoolDrainAfterCollection) {
    // The function scope leaves no global reference to the texture. Binding it first matters
    // because GL treats a generated name as a texture only after its first bind, so IsTexture
    // would answer false at the end even without a deletion. Unbinding matters because a bound
    // object is kept alive.
    std::string name = evalText(
        "(function(){ var t = __gl.createTexture(); __gl.bindTexture(0x0DE1, t); "
        "var n = t._id; __gl.bindTexture(0x0DE1, null); return n; })()");
    // "<failed>" is the text that stands for a failed script. Stopping here keeps it away from
    // std::stoul below, which would throw on it.
    ASSERT_NE(name, "<failed>");
    collect();
    engine->pumpMessageLoop();
    Captured logged = webgl_test::capture([] { WebGLTest::drainPool(); });
    EXPECT_NE(logged.out.find("D/jswrapper (252): Destroy WebGLTexture (" + name + ") by GC\n"), std::string::npos)
        << logged.out;
    // The log shows that the destructor ran; asking GL directly shows that the name was really
    // deleted.
    EXPECT_EQ(orvel::gl::fn.IsTexture(static_cast<GLuint>(std::stoul(name))), 0);
}

// Objects only a binding keeps (their script objects collected) are deleted at
// the engine's clean-up, so a restart leaks no GL objects.
TEST_F(WebGLTest, ObjectsOnlyBindingsKeepGoAtCleanup) {
    // Both objects are left bound when the function returns, so after the collection the bindings
    // are what keeps them. The names come back as one text, such as "3,7", and are split at the
    // comma.
    std::string names = evalText(R"JS((function(){
        var b = __gl.createBuffer(), t = __gl.createTexture();
        __gl.bindBuffer(0x8892, b);
        __gl.bindTexture(0x0DE1, t);
        return b._id + ',' + t._id; })())JS");
    ASSERT_NE(names, "<failed>");
    const std::string buffer = names.substr(0, names.find(','));
    const std::string texture = names.substr(names.find(',') + 1);
    collect();
    engine->pumpMessageLoop();
    Captured logged = webgl_test::capture([] { WebGLTest::drainPool(); });
    // The same collect, pump and drain sequence destroys an unbound texture in the test above, so
    // silence here is down to the bindings.
    EXPECT_EQ(logged.out.find("Destroy WebGL"), std::string::npos) << logged.out;
    // The capture starts afresh around cleanup, so the messages checked next can come from nowhere
    // else.
    logged = webgl_test::capture([&] { engine->cleanup(); });
    EXPECT_NE(logged.out.find("D/jswrapper (271): Destroy WebGLBuffer (" + buffer + ") by GC\n"), std::string::npos)
        << logged.out;
    EXPECT_NE(logged.out.find("D/jswrapper (252): Destroy WebGLTexture (" + texture + ") by GC\n"), std::string::npos)
        << logged.out;
    EXPECT_EQ(orvel::gl::fn.IsBuffer(static_cast<GLuint>(std::stoul(buffer))), GL_FALSE);
}

// Unlike a buffer or texture, a shader needs no binding to survive: it stays rooted after its
// script object becomes unreachable, until it is deleted or the engine is cleaned up.
TEST_F(WebGLTest, ShaderStaysAliveUntilDeletedOrCleanedUp) {
    std::string name = evalText("(function(){ var s = __gl.createShader(0x8B31); return s._id; })()");
    ASSERT_NE(name, "<failed>");
    GLuint shader = static_cast<GLuint>(std::stoul(name));
    collect();
    engine->pumpMessageLoop();
    Captured logged = webgl_test::capture([] { WebGLTest::drainPool(); });
    EXPECT_EQ(logged.out.find("Destroy WebGLShader"), std::string::npos);
    // Queried while the engine is still running, to show that the GL object outlived the
    // collection and not just that no message was logged.
    EXPECT_EQ(orvel::gl::fn.IsShader(shader), GL_TRUE);
    // getAttachedShaders finds the rooted shader's own script object.
    EXPECT_EQ(evalText(std::string(kScriptPrelude) + R"JS(
        var p = gl.createProgram();
        var vs = gl.createShader(GL.VERTEX_SHADER), fs = gl.createShader(GL.FRAGMENT_SHADER);
        gl.attachShader(p, vs); gl.attachShader(p, fs);
        var list = gl.getAttachedShaders(p);
        [list.length, list.indexOf(vs) >= 0, list.indexOf(fs) >= 0].join(',');
    )JS"),
              "2,true,true");
    logged = webgl_test::capture([&] { engine->cleanup(); });
    EXPECT_NE(logged.out.find("D/jswrapper (347): Destroy WebGLShader (" + name + ") by GC\n"), std::string::npos)
        << logged.out;
    // This shader was never attached to a program; vs and fs are different ones. That matters
    // because GL merely marks an attached shader for deletion and IsShader would go on answering
    // true.
    EXPECT_EQ(orvel::gl::fn.IsShader(shader), GL_FALSE);
}

TEST_F(WebGLTest, PendingErrorSurvivesARestartAndTheDefaultFramebufferIsReadAgain) {
    // The error is set and deliberately not read, so it is still pending when the engine is
    // cleaned up.
    EXPECT_EQ(evalText("__gl.bindTexture(1, null); 'set'"), "set");
    Captured c = webgl_test::capture([&] { engine->cleanup(); });
    GLuint fbo = 0;
    orvel::gl::fn.GenFramebuffers(1, &fbo);
    // This bind has to come before start(), because registration reads the current framebuffer
    // binding and takes it as the default. After it, the test's own object plays the part of the
    // window's framebuffer.
    orvel::gl::fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    // The bindings are registered for the new engine run through this callback, so it must be in
    // place before start() is called.
    engine->addRegisterCallback(webgl_testing::registerWithOwnContext);
    bool started = false;
    c = webgl_test::capture([&] { started = engine->start(); });
    ASSERT_TRUE(started);
    EXPECT_EQ(evalText("[__gl.getError(), __gl.getError()].join(',')"), "1280,0");
    // null now means the framebuffer that was bound at registration.
    orvel::gl::fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(evalText("__gl.bindFramebuffer(0x8D40, null); 'bound'"), "bound");
    // Starts at -1, which no framebuffer has as its name, so a query that writes nothing cannot
    // pass.
    GLint bound = -1;
    orvel::gl::fn.GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(fbo));
    // A deleted framebuffer object is left holding the default name, which its
    // destructor never deletes.
    EXPECT_EQ(evalText("(function(){ var f = __gl.createFramebuffer(); __gl.deleteFramebuffer(f); "
                       "return __gl.isFramebuffer(f); })()"),
              "true");
    collect();
    engine->pumpMessageLoop();
    Captured logged = webgl_test::capture([] { WebGLTest::drainPool(); });
    EXPECT_EQ(logged.out.find("Destroy WebGLFramebuffer"), std::string::npos) << logged.out;
    // The collected script object held this same name, so deleting it on collection would have
    // destroyed the framebuffer that the whole engine draws to.
    EXPECT_EQ(orvel::gl::fn.IsFramebuffer(fbo), GL_TRUE);
    orvel::gl::fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // The framebuffer was generated by calling GL directly, so no script object owns it and the
    // test has to delete it.
    orvel::gl::fn.DeleteFramebuffers(1, &fbo);
}

// The table's functions read their arguments from V8 directly: the kinds must
// keep the script bridge's rules (Booleans for integers, no NaN or Boolean for a
// float, the low byte of a boolean, any WebGL object and nothing else).
TEST_F(WebGLTest, TableFunctionsReadArgumentsByTheScriptBridgesRules) {
    // The value of the last expression in `code` is compared as text with `expected`. For most
    // setters that expression reads the state back from GL, so it shows the value which arrived
    // and not merely that the call went through.
    struct Case {
        const char* code;
        const char* expected;
        const char* logged;  // a line the call must log, or ""
    };
    // Row order matters, because a refused call leaves the earlier value in place:
    // clearStencil('3') still reads 1, set by the row before. There 4294967297 is 2^32 + 1, whose
    // low 32 bits are 1. Fractions are cut towards zero, so 2.9 gives 2 and -1.5 gives -1. For
    // depthMask, 256 has a low byte of 0 and reads false, while 257 has 1 and reads true. Array
    // elements are read more leniently than single arguments: in uniform4fv, '2' and null become 0
    // and the call still succeeds.
    const Case cases[] = {
        {"gl.clearStencil(true); gl.getParameter(0x0B91)", "1", ""},
        {"gl.clearStencil(2.9); gl.getParameter(0x0B91)", "2", ""},
        {"gl.clearStencil(-1.5); gl.getParameter(0x0B91)", "-1", ""},
        {"gl.clearStencil(4294967297); gl.getParameter(0x0B91)", "1", ""},
        {"gl.clearStencil('3'); gl.getParameter(0x0B91)", "1", "E/jswrapper (916): Error processing arguments"},
        {"gl.clearStencil(new Number(2)); gl.getParameter(0x0B91)", "1", "E/jswrapper (916): Error processing"},
        {"gl.lineWidth(NaN); gl.getError()", "0", "E/jswrapper (1801): Error processing arguments"},
        {"gl.lineWidth(true); gl.getError()", "0", "E/jswrapper (1801): Error processing arguments"},
        {"gl.depthMask(256); gl.getParameter(0x0B72)", "false", ""},
        {"gl.depthMask(257); gl.getParameter(0x0B72)", "true", ""},
        {"gl.enable(true); gl.getError()", "1280", "E/jswrapper (1420)"},
        {"gl.bindBuffer(GL.ARRAY_BUFFER, new Float32Array(4)); gl.getError()", "0",
         "E/jswrapper (585): Error processing arguments"},
        {"gl.bindBuffer(GL.ARRAY_BUFFER, 5); gl.getError()", "0", "E/jswrapper (585): Error processing arguments"},
        {"gl.bufferSubData(GL.ARRAY_BUFFER, 0, new DataView(new ArrayBuffer(4))); gl.getError()", "0",
         "E/jswrapper (498): JSB_get_arraybufferview_dataptr: isn't a typed array!"},
        {"gl.uniform4fv(u, [true, '2', null, 4]); Array.prototype.join.call(gl.getUniform(p, u), ' ')", "1 0 0 4", ""},
        {"gl.uniform4fv(u, {length: 4}); gl.getError()", "0", "E/jswrapper (2559): Error processing arguments"},
        {"gl.uniform1i(ui, 2.9); gl.getUniform(p, ui)", "2", ""},
        {"gl.uniform1iv(ui, new Int32Array([-7])); gl.getUniform(p, ui)", "-7", ""},
        {"gl.getAttribLocation(p, 'a')", "0", ""},
    };
    // Both uniforms feed the output colour and the attribute feeds the position, so the linker
    // keeps them. An unused one could be dropped, and its location would then be null or -1.
    ASSERT_EQ(evalText(withPrelude(R"JS(
        var p = program('attribute vec4 a; void main() { gl_Position = a; }',
                        'precision mediump float; uniform vec4 u; uniform int ui;\n' +
                        'void main() { gl_FragColor = u * float(ui); }');
        gl.useProgram(p);
        var u = gl.getUniformLocation(p, 'u'), ui = gl.getUniformLocation(p, 'ui');
        'ready';
    )JS")),
              "ready");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Captured logged;
        EXPECT_EQ(evalLogged(c.code, &logged), c.expected);
        // An empty `logged` means that nothing at all may be logged. It needs its own branch
        // because searching for an empty string succeeds in any text, so the find below would hide
        // unexpected errors.
        if (*c.logged) {
            EXPECT_NE(logged.err.find(c.logged), std::string::npos) << logged.err;
        } else {
            EXPECT_EQ(logged.err, "");
        }
    }
}

// Names and shader text reach GL only as WebGL 1 takes them: a NUL, or a character
// outside GLSL's ASCII set, is INVALID_VALUE and nothing is done (GL would cut at the
// NUL and act on another name or a shorter shader); so is a name past 256 characters;
// a reserved prefix is INVALID_OPERATION for bindAttribLocation, and the getters answer
// -1 or null. Every entry that takes a name or a source goes through the one check.
TEST_F(WebGLTest, NamesAndShaderTextOutsideGlslAreRefused) {
    // The script escapes in `code` are written with a doubled backslash so that JavaScript, not
    // C++, turns them into characters. A real NUL in the C++ literal would end the const char*
    // early and cut the script short.
    struct Case {
        const char* code;
        const char* expected;  // the call's result and the pending error
        const char* logged;    // the failed check's line, or ""
    };
    // The rows mark the edges of each rule. A name of 256 characters passes and 257 is refused. A
    // reserved prefix is an error when binding but gives a plain -1 or null, with no error, when
    // looking up. A comment may hold any character except NUL. A backslash is accepted directly
    // before a newline and refused before a space. The bindings to location 3 cannot disturb the
    // lookups on p, since such a binding takes effect at the next link and p is not linked again.
    const Case cases[] = {
        {"gl.bindAttribLocation(p, 3, 'a_pos\\0x')", "undefined 1281", "E/jswrapper (569)"},
        {"gl.bindAttribLocation(p, 3, 'a_pos\\u00e9')", "undefined 1281", "E/jswrapper (569)"},
        {"gl.bindAttribLocation(p, 3, 'a$')", "undefined 1281", "E/jswrapper (569)"},
        {"gl.bindAttribLocation(p, 3, 'x'.repeat(257))", "undefined 1281", "E/jswrapper (569)"},
        {"gl.bindAttribLocation(p, 3, 'webgl_a')", "undefined 1282", "E/jswrapper (571)"},
        {"gl.bindAttribLocation(p, 3, '_webgl_a')", "undefined 1282", "E/jswrapper (571)"},
        {"gl.bindAttribLocation(p, 3, 'x'.repeat(256))", "undefined 0", ""},
        {"gl.getAttribLocation(p, 'a_pos\\0x')", "-1 1281", "E/jswrapper (1572)"},
        {"gl.getAttribLocation(p, 'a_pos\\uD800')", "-1 1281", "E/jswrapper (1572)"},
        {"gl.getAttribLocation(p, 'webgl_a')", "-1 0", ""},
        {"gl.getAttribLocation(p, 'a_pos')", "0 0", ""},
        {"gl.getUniformLocation(p, 'u_z\\0x')", "null 1281", "E/jswrapper (1613)"},
        {"gl.getUniformLocation(p, 'u_z@')", "null 1281", "E/jswrapper (1613)"},
        {"gl.getUniformLocation(p, '_webgl_u')", "null 0", ""},
        {"typeof gl.getUniformLocation(p, 'u_z')", "number 0", ""},
        {"gl.shaderSource(s, VS + '\\0 garbage')", "undefined 1281", "E/jswrapper (3217)"},
        {"gl.shaderSource(s, VS + '/* \\0 */')", "undefined 1281", "E/jswrapper (3217)"},
        {"gl.shaderSource(s, VS + ' \\u00e9')", "undefined 1281", "E/jswrapper (3217)"},
        {"gl.shaderSource(s, VS + ' \"')", "undefined 1281", "E/jswrapper (3217)"},
        {"gl.shaderSource(s, VS + ' \\\\ x')", "undefined 1281", "E/jswrapper (3217)"},
        // Anything goes in comments; a backslash may continue a line.
        {"gl.shaderSource(s, VS + '// \\u00e9 $ \"\\n/* \\u4e2d @ */')", "undefined 0", ""},
        {"gl.shaderSource(s, '#define Z \\\\\\n 0.0\\n' + VS)", "undefined 0", ""},
    };
    // The vertex shader uses both a_pos and u_z, so both can be looked up by the rows. As the sole
    // attribute, a_pos is expected at location 0. The shader s is kept apart from p so that
    // replacing its source leaves the linked program alone.
    ASSERT_EQ(evalText(withPrelude(R"JS(
        var VS = 'attribute vec2 a_pos; uniform float u_z; void main() { gl_Position = vec4(a_pos, u_z, 1.0); }';
        var p = program(VS, 'void main() { gl_FragColor = vec4(1.0); }');
        var s = gl.createShader(GL.VERTEX_SHADER);
        'ready';
    )JS")),
              "ready");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Captured logged;
        // Passing the call as an argument makes it run before getError in the function body, so
        // the text pairs the call's own result with the error it left, as in "-1 1281".
        EXPECT_EQ(evalLogged("(function(r) { return r + ' ' + gl.getError(); })(" + std::string(c.code) + ")", &logged),
                  c.expected);
        if (*c.logged) {
            EXPECT_NE(logged.err.find(c.logged), std::string::npos) << logged.err;
        } else {
            EXPECT_EQ(logged.err, "");
        }
    }

    // Nothing was done: no shorter shader compiled, no attribute bound under a cut name.
    EXPECT_EQ(evalText(R"JS(
        var t = gl.createShader(GL.VERTEX_SHADER);
        gl.shaderSource(t, VS + '\0 garbage');
        gl.compileShader(t);
        var q = gl.createProgram();
        gl.attachShader(q, compile(GL.VERTEX_SHADER, VS));
        gl.attachShader(q, compile(GL.FRAGMENT_SHADER, 'void main() { gl_FragColor = vec4(1.0); }'));
        gl.bindAttribLocation(q, 3, 'a_pos\0x');
        gl.linkProgram(q);
        [gl.getShaderSource(t), gl.getShaderParameter(t, GL.COMPILE_STATUS), gl.getAttribLocation(q, 'a_pos'),
         gl.getError()].join('|');
    )JS"),
              "|false|0|1281");
}
