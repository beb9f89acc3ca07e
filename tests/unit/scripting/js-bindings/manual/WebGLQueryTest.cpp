// The WebGL queries and data paths through script: getParameter by result kind,
// extensions, the precision record, program and shader queries, uniforms of every
// type, the array readers, uploads with their unpack options, read-back into a
// view, and the shader-source rewrite.
#include "WebGLTestSupport.h"

#include "platform/Configuration.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

using webgl_test::Captured;
using webgl_test::WebGLTest;
using webgl_test::kScriptPrelude;

namespace {
// Puts the shared script prelude in front of a test's code, which is what gives the script its gl,
// GL and program names. Globals outlive one evaluation, so a test runs the prelude once and its
// later snippets use gl, p or u directly. Snippets that speak to __gl with plain numbers do
// without it.
std::string withPrelude(const std::string& code) { return std::string(kScriptPrelude) + code; }
}  // namespace

// Each row runs its setup, queries one parameter and compares the result as text. A query of the
// form "v instanceof Int32Array && v.join(' ')" checks the kind and the values together: a result
// of another kind gives "false", which matches none of the lists of values.
TEST_F(WebGLTest, GetParameterAnswersByKind) {
    struct Case {
        const char* setup;
        const char* query;  // an expression of the result `v`
        const char* expected;
    };
    // A row belongs to the name at the same index in pnames. The rows share one GL context and its
    // state carries over, so a row that cares about a value sets it itself: BLEND is turned on for
    // one row and off for the next. The fractions are all exact in a 32-bit float, such as 0.25
    // and 0.75; a value like 0.1 would come back as a longer decimal and fail the comparison.
    // Numbers print in decimal, so 0xF0 reads 240 and TEXTURE0 + 3 reads 33987.
    const Case cases[] = {
        {"gl.viewport(1, 2, 30, 40)", "v instanceof Int32Array && v.join(' ')", "1 2 30 40"},
        {"gl.scissor(3, 4, 5, 6)", "v instanceof Int32Array && v.join(' ')", "3 4 5 6"},
        {"gl.depthRange(0.25, 0.75)", "v instanceof Float32Array && v.join(' ')", "0.25 0.75"},
        {"gl.clearColor(0.5, 0.25, 0, 1)", "v instanceof Float32Array && v.join(' ')", "0.5 0.25 0 1"},
        {"gl.blendColor(0, 0.5, 1, 0.25)", "v instanceof Float32Array && v.join(' ')", "0 0.5 1 0.25"},
        {"gl.colorMask(true, false, true, false)", "Array.isArray(v) && v.join(' ')", "true false true false"},
        {"gl.enable(GL.BLEND)", "v", "true"},
        {"gl.disable(GL.BLEND)", "v", "false"},
        {"gl.depthMask(false)", "v", "false"},
        {"gl.lineWidth(1)", "v", "1"},
        {"gl.clearDepth(0.5)", "v", "0.5"},
        {"gl.stencilMask(0xF0)", "v", "240"},
        {"gl.stencilFunc(GL.EQUAL, 3, 0xFF)", "v", "255"},
        {"gl.stencilFunc(GL.EQUAL, 3, 7)", "v", "3"},
        {"gl.cullFace(0x0404)", "v", "1028"},
        {"gl.blendFuncSeparate(GL.SRC_ALPHA, GL.ONE, GL.ONE, GL.ZERO)", "v", "770"},
        {"gl.activeTexture(GL.TEXTURE0 + 3)", "v", "33987"},
        {"gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1)", "v", "true"},
        {"gl.pixelStorei(0x9241, 0)", "v", "false"},
        {"", "v", "8"},  // MAX_VARYING_VECTORS
        {"", "v instanceof Float32Array && v.length", "0"},
        {"", "v === false", "true"},  // UNPACK_COLORSPACE_CONVERSION_WEBGL
        {"", "v === null", "true"},   // RED_BITS is not answered
        {"", "typeof v === 'string' && v.length > 0", "true"},
        {"", "v > 0 && v === Math.floor(v)", "true"},  // MAX_VERTEX_UNIFORM_VECTORS
    };
    // Script text for the names, pasted into the code as it stands, so a GL constant and a bare
    // hex number both work. BLEND and 0x0B97's neighbours need care when rows move, because the
    // pairing is by position alone.
    const char* pnames[] = {"GL.VIEWPORT", "0x0C10",   "GL.DEPTH_RANGE", "0x0C22", "0x8005", "GL.COLOR_WRITEMASK",
                            "GL.BLEND",    "GL.BLEND", "0x0B72",         "0x0B21", "0x0B73", "0x0B98",
                            "0x0B93",      "0x0B97",   "0x0B45",         "0x80C9", "0x84E0", "GL.UNPACK_FLIP_Y_WEBGL",
                            "0x9241",      "0x8DFC",   "0x86A3",         "0x9243", "0x0D52", "0x1F02",
                            "0x8DFB"};
    // Catches a row added to one table and not to the other. Two rows swapped in one table still
    // compile and show up as failed comparisons.
    static_assert(sizeof(pnames) / sizeof(pnames[0]) == sizeof(cases) / sizeof(cases[0]), "one name per case");
    // Stops the test here if the prelude fails, since every row below needs the gl it defines.
    ASSERT_EQ(evalText(withPrelude("'ready'")), "ready");
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(pnames[i]);
        // The function keeps v local to its row, and an empty setup leaves a harmless lone
        // semicolon. String() turns null, booleans and numbers into text, so the row with "v ===
        // null" compares against "true" like the others.
        std::string code = std::string("(function(){ ") + cases[i].setup + "; var v = gl.getParameter(" + pnames[i] +
                           "); return String(" + cases[i].query + "); })()";
        Captured logged;
        EXPECT_EQ(evalLogged(code, &logged), cases[i].expected) << logged.err;
    }
    Captured logged;
    // An unanswered name and a missing argument end differently. The first gives null and one
    // debug line on the out stream, compared whole with its newline.
    EXPECT_EQ(evalLogged("String(gl.getParameter(0x0D52))", &logged), "null");
    EXPECT_EQ(logged.out, "D/jswrapper (4172): glGetIntegerv: pname: 0xd52\n");
    // With no argument the call is rejected before any name is looked at: the result is undefined
    // and the message goes to the err stream.
    EXPECT_EQ(evalLogged("String(gl.getParameter())", &logged), "undefined");
    EXPECT_NE(logged.err.find("Wrong argument count passed to gl.getParameter, expected: 1, get: 0"),
              std::string::npos);
}

// A binding query has three results: null when nothing is bound, the very script object that was
// bound (compared with ===, so an equal copy would fail), and undefined when the bound name has no
// script object.
TEST_F(WebGLTest, GetParameterGivesBoundObjectsBack) {
    // The first entry is wrapped in String() because join writes null as an empty field, which
    // could not be told from undefined. The framebuffer is unbound before the end so that the code
    // after this does not draw into or read from it.
    std::string code = withPrelude(R"JS(
        var b = gl.createBuffer(), t = gl.createTexture(), f = gl.createFramebuffer(), r = gl.createRenderbuffer();
        var out = [String(gl.getParameter(GL.ARRAY_BUFFER_BINDING))];
        gl.bindBuffer(GL.ARRAY_BUFFER, b);
        gl.bindTexture(GL.TEXTURE_2D, t);
        gl.bindFramebuffer(GL.FRAMEBUFFER, f);
        gl.bindRenderbuffer(GL.RENDERBUFFER, r);
        out.push(gl.getParameter(GL.ARRAY_BUFFER_BINDING) === b, gl.getParameter(0x8069) === t,
                 gl.getParameter(0x8CA6) === f, gl.getParameter(0x8CA7) === r);
        gl.bindFramebuffer(GL.FRAMEBUFFER, null);
        out.join(',');
    )JS");
    EXPECT_EQ(evalText(code), "null,true,true,true,true");
    // A buffer bound by native code is unknown to the map: undefined.
    GLuint native = 0;
    orvel::gl::fn.GenBuffers(1, &native);
    // The bind and the later delete go through glstate, which caches bindings. A bind made behind
    // its back would leave the cache out of step with GL, and a later bind could then be dropped
    // as already done.
    orvel::glstate::bindBuffer(GL_ARRAY_BUFFER, native);
    EXPECT_EQ(evalText("String(gl.getParameter(GL.ARRAY_BUFFER_BINDING))"), "undefined");
    orvel::glstate::deleteBuffers(1, &native);
}

// The names are joined with blanks, so an empty name in the list shows up as two blanks in a row,
// or as a blank at the end. The two checks after the GL_ARB_ one rely on that.
TEST_F(WebGLTest, ExtensionsPrecisionAndObjectQueries) {
    // Desktop names come through with their GL_ prefix; what the configuration
    // reports is added at the end.
    std::string list = evalText("__gl.getSupportedExtensions().join(' ')");
    EXPECT_NE(list.find("GL_ARB_"), std::string::npos);
    EXPECT_EQ(list.find("  "), std::string::npos);
    EXPECT_NE(list.back(), ' ');
    orvel::Configuration* configuration = orvel::Configuration::getInstance();
    // Compares presence with the configuration in both directions: the name must be there when the
    // feature is supported and absent when it is not, so the test holds on drivers with and
    // without it.
    EXPECT_EQ(list.find("OES_standard_derivatives") != std::string::npos, configuration->supportsStandardDerivatives());
    // The driver's own spelling must be gone even where the format is supported, because the list
    // carries the WEBGL_ name in its place.
    EXPECT_EQ(list.find("GL_EXT_texture_compression_s3tc") == std::string::npos, true);
    EXPECT_EQ(list.find("WEBGL_compressed_texture_s3tc") != std::string::npos, configuration->supportsS3TC());

    // The shader type here is accepted, so a record comes back, and its three fields are zero.
    EXPECT_EQ(evalText("var f = __gl.getShaderPrecisionFormat(0x8B30, 0x8DF2); "
                       "[f.rangeMin, f.rangeMax, f.precision].join(',')"),
              "0,0,0");
    Captured logged;
    // 0x0DE1 is not a shader type. No record is made, the result is undefined, and the log names
    // the value in decimal: 0x0DE1 is 3553.
    EXPECT_EQ(evalLogged("String(__gl.getShaderPrecisionFormat(0x0DE1, 0x8DF2))", &logged), "undefined");
    EXPECT_NE(logged.err.find("Unsupported shadertype: 3553"), std::string::npos);

    // Both attributes feed the output, a_uv through the varying v that the fragment shader reads,
    // so the linker keeps them and the count is 2. GL leaves the order of active attributes to the
    // driver, which is why a.size is checked and a.name is not. The single uniform can be checked
    // by name and type.
    std::string code = withPrelude(R"JS(
        var p = program('attribute vec4 a_pos; attribute vec2 a_uv; varying vec2 v;\n' +
                        'void main() { v = a_uv; gl_Position = a_pos; }',
                        'precision mediump float; varying vec2 v; uniform vec4 u_c;\n' +
                        'void main() { gl_FragColor = u_c * v.x; }');
        var a = gl.getActiveAttrib(p, 0), u = gl.getActiveUniform(p, 0);
        [a instanceof WebGLActiveInfo, a.size, gl.getProgramParameter(p, 0x8B89),
         gl.getActiveAttrib(p, 5), gl.getError(), u.name, u.type, gl.getProgramParameter(p, 0x8B86),
         gl.getProgramParameter(p, 0x1234), gl.getAttribLocation(p, 'nothing'),
         gl.getUniformLocation(p, 'nothing'), gl.getShaderParameter(gl.getAttachedShaders(p)[0], 0x8B4F),
         gl.getProgramInfoLog(p) === '' || typeof gl.getProgramInfoLog(p) === 'string', gl.getError()].join(',');
    )JS");
    // An empty field stands for null or undefined, as join writes them. Index 5 is past the two
    // attributes and leaves 1281, which the getError beside it takes away. The final 0 therefore
    // shows that the unknown parameter 0x1234 and the two missing names raised no error of their
    // own.
    EXPECT_EQ(evalText(code), "true,1,2,,1281,u_c,35666,1,,-1,,35633,true,0");

    // One combined depth-stencil attach must answer for both attachment points, so r is expected
    // from the depth query and from the stencil query. The buffer part takes bufferData with a
    // number, which sets the size to 1024, and then with null, which gives size 0. The attribute
    // part sets a pointer without enabling the array, so one of its queries has to answer false.
    code = withPrelude(R"JS(
        var t = gl.createTexture(), f = gl.createFramebuffer(), r = gl.createRenderbuffer();
        gl.bindTexture(GL.TEXTURE_2D, t);
        gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);
        gl.bindFramebuffer(GL.FRAMEBUFFER, f);
        gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, t, 0);
        gl.bindRenderbuffer(GL.RENDERBUFFER, r);
        gl.renderbufferStorage(GL.RENDERBUFFER, GL.DEPTH_STENCIL, 4, 4);
        gl.framebufferRenderbuffer(GL.FRAMEBUFFER, GL.DEPTH_STENCIL_ATTACHMENT, GL.RENDERBUFFER, r);
        var out = [gl.checkFramebufferStatus(GL.FRAMEBUFFER) === GL.FRAMEBUFFER_COMPLETE,
          gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, 0x8CD1) === t,
          gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.DEPTH_ATTACHMENT, 0x8CD1) === r,
          gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.STENCIL_ATTACHMENT, 0x8CD1) === r,
          gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, 0x8CD0),
          gl.getRenderbufferParameter(GL.RENDERBUFFER, 0x8D42), gl.getRenderbufferParameter(GL.RENDERBUFFER, 0x8D44),
          gl.getTexParameter(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S)];
        gl.bindFramebuffer(GL.FRAMEBUFFER, null);
        var b = gl.createBuffer();
        gl.bindBuffer(GL.ARRAY_BUFFER, b);
        gl.bufferData(GL.ARRAY_BUFFER, 1024, GL.STATIC_DRAW);
        out.push(gl.getBufferParameter(GL.ARRAY_BUFFER, 0x8764));
        gl.bufferData(GL.ARRAY_BUFFER, null, GL.STATIC_DRAW);
        out.push(gl.getBufferParameter(GL.ARRAY_BUFFER, 0x8764));
        gl.vertexAttribPointer(1, 4, GL.UNSIGNED_BYTE, true, 8, 4);
        out.push(gl.getVertexAttrib(1, 0x889F) === b, gl.getVertexAttrib(1, 0x886A), gl.getVertexAttrib(1, 0x8622),
                 gl.getVertexAttrib(1, 0x8623), gl.getVertexAttribOffset(1, 0x8645),
                 String(gl.getVertexAttribOffset(1, 0x8623)));
        gl.vertexAttrib4f(2, 1, 2, 3, 4);
        out.push(gl.getVertexAttrib(2, 0x8626).join(' '), gl.getError());
        out.join(',');
    )JS");
    // In order: a complete framebuffer, the three attached objects, the attachment's type, then
    // the renderbuffer's width 4 and its format 35056, the sized form that DEPTH_STENCIL is stored
    // as. 10497 is the wrap mode a new texture starts with. The offset query answers 4, the last
    // argument of vertexAttribPointer, and gives undefined for a name that is not a pointer;
    // String() keeps that visible through the join.
    EXPECT_EQ(evalText(code), "true,true,true,true,5890,4,35056,10497,1024,0,true,true,false,4,4,undefined,1 2 3 4,0");
}

// Every uniform contributes to the fragment colour, because a linker may drop an unused one and
// its location would then be missing. Values go in by the scalar calls first, and some are then
// overwritten by the vector calls, so both ways in are read back.
TEST_F(WebGLTest, UniformsOfEveryTypeGoInAndComeBack) {
    std::string code = withPrelude(R"JS(
        var p = program('attribute vec4 a; void main() { gl_Position = a; }',
          'precision mediump float;\n' +
          'uniform float f; uniform vec2 f2; uniform vec3 f3; uniform vec4 f4;\n' +
          'uniform int i; uniform ivec2 i2; uniform ivec3 i3; uniform ivec4 i4;\n' +
          'uniform bool b; uniform bvec2 b2; uniform bvec3 b3; uniform bvec4 b4;\n' +
          'uniform mat2 m2; uniform mat3 m3; uniform mat4 m4; uniform sampler2D s; uniform samplerCube c;\n' +
          'void main() {\n' +
          '  float t = f + f2.x + f3.x + f4.x + float(i + i2.x + i3.x + i4.x) + m2[0][0] + m3[0][0] + m4[0][0];\n' +
          '  if (b || b2.x || b3.x || b4.x) t += 1.0;\n' +
          '  gl_FragColor = vec4(t) + texture2D(s, vec2(0.0)) + textureCube(c, vec3(1.0));\n' +
          '}');
        gl.useProgram(p);
        function L(n) { return gl.getUniformLocation(p, n); }
        gl.uniform1f(L('f'), 0.5); gl.uniform2f(L('f2'), 1, 2); gl.uniform3f(L('f3'), 1, 2, 3);
        gl.uniform4f(L('f4'), 1, 2, 3, 4);
        gl.uniform1i(L('i'), -3); gl.uniform2i(L('i2'), 1, 2); gl.uniform3i(L('i3'), 1, 2, 3);
        gl.uniform4i(L('i4'), 1, 2, 3, 4);
        gl.uniform1i(L('b'), 1); gl.uniform2iv(L('b2'), [0, 1]); gl.uniform3iv(L('b3'), new Int32Array([1, 0, 1]));
        gl.uniform4iv(L('b4'), [1, 1, 0, 0]);
        gl.uniformMatrix2fv(L('m2'), false, [1, 2, 3, 4]);
        gl.uniformMatrix3fv(L('m3'), false, new Float32Array([1, 2, 3, 4, 5, 6, 7, 8, 9]));
        gl.uniformMatrix4fv(L('m4'), false, new Float32Array(16).fill(0.25));
        gl.uniform1i(L('s'), 3); gl.uniform1i(L('c'), 4);
        gl.uniform1fv(L('f'), [0.75]); gl.uniform2fv(L('f2'), [5, 6, 7]);
        gl.uniform3fv(L('f3'), new Float32Array([7, 8, 9])); gl.uniform4fv(L('f4'), [9, 8, 7, 6]);
        gl.uniform1iv(L('i'), [11]); gl.uniform4iv(L('i4'), new Int32Array([4, 3, 2, 1]));
        function show(v) { return (typeof v === 'object' && v !== null) ?
            (v.constructor.name + ':' + Array.prototype.join.call(v, ' ')) : typeof v + ':' + v; }
        ['f', 'f2', 'f3', 'f4', 'i', 'i2', 'i3', 'i4', 'b', 'b2', 'b3', 'b4', 'm2', 'm3', 'm4', 's', 'c']
          .map(function(n) { return n + '=' + show(gl.getUniform(p, L(n))); }).join(';') + ';' + gl.getError();
    )JS");
    // show() puts the constructor or the typeof in front of each value, so an ivec2 that came back
    // as floats fails even with the right numbers. f, f2, f3, f4, i and i4 hold what the later
    // vector calls wrote. f2 was given 5, 6, 7: three values make one vec2 and the 7 is left over.
    // The bool vectors come back as plain arrays of booleans, and the samplers as their unit
    // numbers.
    EXPECT_EQ(evalText(code),
              "f=number:0.75;f2=Float32Array:5 6;f3=Float32Array:7 8 9;f4=Float32Array:9 8 7 6;"
              "i=number:11;i2=Int32Array:1 2;i3=Int32Array:1 2 3;i4=Int32Array:4 3 2 1;"
              "b=boolean:true;b2=Array:false true;b3=Array:true false true;b4=Array:true true false false;"
              "m2=Float32Array:1 2 3 4;m3=Float32Array:1 2 3 4 5 6 7 8 9;"
              "m4=Float32Array:0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25;"
              "s=number:3;c=number:4;0");
    Captured logged;
    // p is still the program of the evaluation above. 999 is no location in it, so no uniform type
    // is found and the result is null. A null program fails earlier, while the arguments are read,
    // and gives null as well but a different message.
    EXPECT_EQ(evalLogged("String(gl.getUniform(p, 999))", &logged), "null");
    EXPECT_NE(logged.err.find("glGetUniformfv: Uniform Type (-1) not supported"), std::string::npos);
    EXPECT_EQ(evalLogged("String(gl.getUniform(null, 0))", &logged), "null");
    EXPECT_NE(logged.err.find("E/jswrapper (3691): Error processing arguments"), std::string::npos);
}

// One vec4 uniform serves as the probe: each call writes it from a different kind of source, and
// read() fetches what GL then holds.
TEST_F(WebGLTest, ArrayReadersTakeArraysTypedArraysAndBuffers) {
    std::string prelude = withPrelude(R"JS(
        var p = program('attribute vec4 a; void main() { gl_Position = a; }',
                        'precision mediump float; uniform vec4 u; void main() { gl_FragColor = u; }');
        gl.useProgram(p);
        var u = gl.getUniformLocation(p, 'u');
        function read() { return Array.prototype.join.call(gl.getUniform(p, u), ' '); }
        'ready';
    )JS");
    ASSERT_EQ(evalText(prelude), "ready");
    struct Case {
        const char* call;
        const char* expected;
    };
    // The order of the rows matters. The 8-byte row expects 2 4 6 8, which is what the row before
    // it wrote, and so shows that the uniform was left alone; moved elsewhere it would need
    // another expected value. In the last row six elements make one whole vec4, 6 / 4 = 1, and the
    // two ones are left over.
    const Case cases[] = {
        {"gl.uniform4fv(u, [1, 2, 3, 4])", "1 2 3 4"},
        {"gl.uniform4fv(u, new Float32Array([4, 3, 2, 1]))", "4 3 2 1"},
        {"gl.uniform4fv(u, new Float32Array([5, 6, 7, 8]).buffer)", "5 6 7 8"},
        // Bytes are read as floats, whatever the element type.
        {"gl.uniform4fv(u, new Uint8Array(new Float32Array([1, 3, 5, 7]).buffer))", "1 3 5 7"},
        // A view at an odd offset: an aligned copy goes to GL.
        {"var bytes = new Uint8Array(17); bytes.set(new Uint8Array(new Float32Array([2, 4, 6, 8]).buffer), 1);"
         "gl.uniform4fv(u, new Uint8Array(bytes.buffer, 1, 16))",
         "2 4 6 8"},
        // 8 bytes make 2 floats: no whole vec4, count 0, nothing changes.
        {"gl.uniform4fv(u, new Uint8Array(8))", "2 4 6 8"},
        // Surplus elements are ignored.
        {"gl.uniform4fv(u, [9, 9, 9, 9, 1, 1])", "9 9 9 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(evalText(std::string(c.call) + "; read()"), c.expected);
    }
    Captured logged;
    // Empty sources are refused by the binding itself, so GL is not called with them and getError
    // stays 0; the log is the sign of the failure. An array, a typed array and an ArrayBuffer each
    // have their own message, told apart by the number in brackets. The empty array also checks
    // the second message, from the uniform call that gave up.
    EXPECT_EQ(evalLogged("gl.uniform1fv(u, []); gl.getError()", &logged), "0");
    EXPECT_NE(logged.err.find("E/jswrapper (428): Failed to get array data"), std::string::npos);
    EXPECT_NE(logged.err.find("E/jswrapper (2316): Error processing arguments"), std::string::npos);
    EXPECT_EQ(evalLogged("gl.uniform1fv(u, new Float32Array(0)); gl.getError()", &logged), "0");
    EXPECT_NE(logged.err.find("E/jswrapper (441): Failed to get typed array data"), std::string::npos);
    EXPECT_EQ(evalLogged("gl.uniform1fv(u, new ArrayBuffer(0)); gl.getError()", &logged), "0");
    EXPECT_NE(logged.err.find("E/jswrapper (454): Failed to get typed array data"), std::string::npos);
    // A plain object is neither an array nor a buffer. bufferSubData reads its data as a view, so
    // the message comes from that reader and differs from the three above.
    EXPECT_EQ(evalLogged("gl.bufferSubData(GL.ARRAY_BUFFER, 0, {}); gl.getError()", &logged), "0");
    EXPECT_NE(logged.err.find("E/jswrapper (498): JSB_get_arraybufferview_dataptr: isn't a typed array!"),
              std::string::npos);
}

// Uploads go to a texture attached to a framebuffer, so readPixels shows what GL really received.
// Each step pushes its result or its error code, and the order of the pushes is the order of the
// expected text.
TEST_F(WebGLTest, UploadsApplyTheUnpackOptionsAndReadPixelsFitsItsView) {
    // Both unpack options go back to 0 straight after the RGBA upload. The sub-image that follows
    // expects its rows in the order given and its colours unscaled, and would fail if they stayed
    // on. getError is read after each refused call, so one refusal cannot be taken for the next.
    std::string code = withPrelude(R"JS(
        var t = gl.createTexture(), f = gl.createFramebuffer();
        gl.bindTexture(GL.TEXTURE_2D, t);
        gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
        gl.bindFramebuffer(GL.FRAMEBUFFER, f);
        // 2 x 2 luminance-alpha, 8 bytes: the alignment chosen for a 4-byte row is 4.
        var la = new Uint8Array([10, 255, 20, 255, 30, 255, 40, 255]);
        gl.texImage2D(GL.TEXTURE_2D, 0, GL.LUMINANCE_ALPHA, 2, 2, 0, GL.LUMINANCE_ALPHA, GL.UNSIGNED_BYTE, la, 0);
        var out = [gl.getParameter(GL.UNPACK_ALIGNMENT), gl.getError()];
        // RGBA with flip and premultiply: GL gets the prepared pixels, the script's
        // own array stays as it was.
        var rgba = new Uint8Array([255, 128, 0, 128,  0, 0, 255, 255,
                                   10, 20, 30, 255,  255, 255, 255, 0]);
        gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1);
        gl.pixelStorei(0x9241, 1);
        gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, rgba, 0);
        gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 0);
        gl.pixelStorei(0x9241, 0);
        out.push(Array.prototype.join.call(rgba, ' '));
        gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, t, 0);
        var px = new Uint8Array(16);
        gl.readPixels(0, 0, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, px);
        out.push(Array.prototype.join.call(px, ' '));
        // Sub-image with an explicit alignment of 8: rows of 4 bytes padded to 8.
        gl.texSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 1, 2, GL.RGBA, GL.UNSIGNED_BYTE,
                         new Uint8Array([1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8]), 8);
        gl.readPixels(0, 0, 1, 2, GL.RGBA, GL.UNSIGNED_BYTE, px);
        out.push(Array.prototype.join.call(px.subarray(0, 8), ' '), gl.getError());
        // A view one byte short of the rows GL would read is refused.
        gl.texSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 1, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(11), 8);
        out.push(gl.getError());
        // readPixels never writes past its view, whatever the pack state.
        gl.readPixels(0, 0, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(15));
        out.push(gl.getError());
        gl.pixelStorei(0x0D05, 8);
        gl.readPixels(0, 0, 1, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(11));
        out.push(gl.getError());
        gl.readPixels(0, 0, 1, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(12));
        out.push(gl.getError());
        gl.readPixels(0, 0, 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, null);
        out.push(gl.getError());
        gl.readPixels(0, 0, 1, 1, GL.RGBA, 0x1405, new Uint8Array(64));
        out.push(gl.getError());
        gl.pixelStorei(0x0D05, 4);
        gl.bindFramebuffer(GL.FRAMEBUFFER, null);
        out.join(',');
    )JS");
    // The flip puts the second source row first. Premultiplying turns 255 255 255 0 into zeros,
    // and 255 128 0 128 into 128 65 0 128: 128 * 128 / 255 is 64.25, and the value expected is 65,
    // not the nearest 64, so a change of rounding shows here. Two rows of 4 bytes at alignment 8
    // need 8 + 4 = 12 bytes, so 11 are refused with 1282 and 12 accepted. A 2 x 2 read needs 16,
    // so 15 are refused. A null view gives 1282, and the type 0x1405 gives 1280.
    EXPECT_EQ(evalText(code),
              "4,0,"
              "255 128 0 128 0 0 255 255 10 20 30 255 255 255 255 0,"
              "10 20 30 255 0 0 0 0 128 65 0 128 0 0 255 255,"
              "1 2 3 4 5 6 7 8,0,"
              "1282,1282,1282,0,1282,1280");
}

// GL holds desktop GLSL 1.20: our version line where the shader's own stood (or
// first), our definitions, a #line that keeps the shader's line numbers, and the
// shader's lines with GL_ES renamed and the precision words gone.
TEST_F(WebGLTest, ShaderSourceBecomesDesktopGLSL) {
    // The text must match to the character, newlines and order included, since the whole source is
    // compared.
    const std::string defines =
        "#define ORVEL_GL_ES 1\n"
        "#define gl_MaxVertexUniformVectors (gl_MaxVertexUniformComponents / 4)\n"
        "#define gl_MaxFragmentUniformVectors (gl_MaxFragmentUniformComponents / 4)\n"
        "#define gl_MaxVaryingVectors (gl_MaxVaryingFloats / 4)\n";
    const std::string first = "#version 120\n" + defines + "#line 0\n";
    struct Case {
        const char* source;
        std::string held;
    };
    const Case cases[] = {
        {"void main() {}", first + "void main() {}"},
        {"precision mediump float;\nvoid main() {}", first + "\nvoid main() {}"},
        {"#version 100\nprecision highp float;\nvoid main() {}",
         "#version 120\n" + defines + "#line 1\n\nvoid main() {}"},
        {"// a\n\n/* b\n */ # version 100 \nvoid main() {}",
         "// a\n\n/* b\n */ #version 120\n" + defines + "#line 4\nvoid main() {}"},
        {"precision\nlowp float;\n// helper\nmediump vec4 f(highp vec2 v);",
         first + "\n\n// helper\n vec4 f( vec2 v);"},
        {"#ifdef GL_ES\nuniform lowp vec4 c; // GL_ESx\n#endif",
         first + "#ifdef ORVEL_GL_ES\nuniform  vec4 c; // GL_ESx\n#endif"},
        {"void f(); // #version 100", first + "void f(); // #version 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        se::Value source(c.source);
        // The source travels as a property of the global object, so its newlines need no escaping
        // in the script text.
        engine->getGlobalObject()->setProperty("shaderText", source);
        // The shader is new for each row and is not compiled, so a row may hold a fragment such as
        // a lone prototype.
        EXPECT_EQ(evalText("(function(){ var s = __gl.createShader(0x8B30); __gl.shaderSource(s, shaderText); "
                           "return __gl.getShaderSource(s); })()"),
                  c.held);
    }
}

namespace {
// The string the fake returns. It sits at namespace scope because the entry point is a plain
// function pointer, which cannot carry a captured value.
const char* gFakeExtensions = nullptr;
// Ignores which string is asked for, so any GetString query gets the extension list while this is
// installed.
orvel::gl::GLstring fakeGetString(orvel::gl::GLenum) { return reinterpret_cast<orvel::gl::GLstring>(gFakeExtensions); }
}  // namespace

// The extension list from a driver's string: blanks and commas separate names,
// the three compressed formats get their WebGL names, a trailing blank adds none.
TEST_F(WebGLTest, ExtensionNamesComeFromTheDriversString) {
    orvel::Configuration* configuration = orvel::Configuration::getInstance();
    // The names that come from the configuration and not from the driver's string, in the order
    // the binding adds them. Each brings its own comma, so the tail fits straight behind the last
    // driver name and is empty when nothing is supported. S3TC is not among them: its name comes
    // from the driver's string.
    std::string tail;
    if (configuration->supportsFloatTexture()) tail += ",OES_texture_float";
    if (configuration->supportsETC2()) tail += ",WEBGL_compressed_texture_etc";
    if (configuration->supportsStandardDerivatives()) tail += ",OES_standard_derivatives";
    struct Case {
        const char* driver;
        const char* names;
    };
    // The rows cover a blank separator with a trailing blank, a comma separator, and a single name
    // with no separator at all. Names without a WebGL form, such as GL_ARB_foo, pass through
    // unchanged.
    const Case cases[] = {
        {"GL_EXT_texture_compression_s3tc GL_ARB_foo ", "WEBGL_compressed_texture_s3tc,GL_ARB_foo"},
        {"GL_OES_compressed_ETC1_RGB8_texture,GL_IMG_texture_compression_pvrtc",
         "WEBGL_compressed_texture_etc1,WEBGL_compressed_texture_pvrtc"},
        {"GL_ONE", "GL_ONE"},
    };
    auto saved = orvel::gl::fn.GetString;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        gFakeExtensions = c.driver;
        orvel::gl::fn.GetString = fakeGetString;
        std::string names = evalText("__gl.getSupportedExtensions().join(',')");
        // The real entry point is put back before the result is checked, so nothing but the list
        // query runs against the fake.
        orvel::gl::fn.GetString = saved;
        EXPECT_EQ(names, c.names + tail);
    }
}
