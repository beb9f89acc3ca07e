// The gfx bindings through real script calls on the real device: the exact lines
// of bad calls, what each member hands the device and the GL objects, the texture
// record readers, and uploads that would read past a typed array being refused.
// Main thread only.
#include "GLTestSupport.h"
#include "ScriptTestHarness.h"

#include "base/NameHash.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/RenderBuffer.h"
#include "renderer/device/Texture2D.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"
#include "scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_conversions_renderer.h"
#include "scripting/js-bindings/manual/jsb_gfx_manual.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using orvel::hashName;
using orvel::renderer::DeviceGraphics;
using orvel::renderer::FrameBuffer;
using orvel::renderer::IndexBuffer;
using orvel::renderer::RenderBuffer;
using orvel::renderer::Texture;
using orvel::renderer::Texture2D;
using orvel::renderer::VertexBuffer;
using orvel::renderer::VertexFormat;
using script_test::Captured;
using script_test::capture;

namespace {

// Each source stands for one binding file's path stem and builds the expected log text from a
// number, a function name and, where needed, argument counts. The numbers are part of the logged
// text, so an edit to a binding that moves its messages means updating the rows below as well.
const loglines::Source kAuto("scripting/js-bindings/auto/jsb_gfx_auto");
const loglines::Source kManual("scripting/js-bindings/manual/jsb_gfx_manual");
const loglines::Source kConv("scripting/js-bindings/manual/jsb_conversions");

// A recorded GL call as "Name(a,b,...)" with %g numbers.
std::string callText(const orvel::gl::testing::Call& call) {
    // The comma goes before each argument but the first, and a call without arguments gives
    // "Name()". %g drops trailing zeros, so 0.50 prints as 0.5 and 16384 stays 16384. It keeps six
    // significant digits, so larger values would turn into exponent form and should not be
    // compared this way.
    std::string text = std::string(call.name) + "(";
    char buf[32];
    for (size_t i = 0; i < call.args.size(); ++i) {
        snprintf(buf, sizeof(buf), "%s%g", i ? "," : "", call.args[i]);
        text += buf;
    }
    return text + ")";
}

// Fixture that starts an engine with the gfx classes and a set of script globals for each test.
// Tests drive the bindings by running script, then look at the native side through native() or the
// device pointer, so both ends of a call are checked.
class GfxBinding : public script_test::ScriptTest {
protected:
    void SetUp() override {
        // A failed ASSERT leaves SetUp at once and the test framework then skips the test body, so
        // no test runs without a GL context or with a null device.
        ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the gfx binding tests need a display (run under Xvfb)";
        device = DeviceGraphics::getInstance();
        ASSERT_NE(device, nullptr);
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        // As the module registration installs them: the registry, then gfx and its manual half.
        e->addBeforeInitHook([] { JSBClassType::init(); });
        // Paired with the init hook: the class registry is set up before the engine starts and
        // torn down after the engine's cleanup, so it is there for as long as script objects are.
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_gfx);
        e->addRegisterCallback(register_all_gfx_manual);
        // Script can run as soon as this returns, so the hooks and register callbacks have to be
        // added before it. Only then does the gfx namespace used by the next block exist.
        ScriptTest::SetUp();
        // The objects are created but not initialised, except fmt, which is complete: two
        // components of four bytes, a stride of 8 bytes that later byte counts rest on. Tests call
        // init themselves, which lets the bad-call test work on untouched objects.
        ASSERT_TRUE(eval(R"(
            var device = gfx.Device.getInstance();
            var fmt = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2}]);
            var vb = new gfx.VertexBuffer();
            var ib = new gfx.IndexBuffer();
            var tex = new gfx.Texture2D();
            var fb = new gfx.FrameBuffer();
            var rb = new gfx.RenderBuffer();
            var prog = new gfx.Program();
            var bare = new gfx.Texture();  // no constructor: no native object
        )"));
    }

    // The native object of a script global.
    template <typename T>
    T* native(const char* global) {
        // The cast is unchecked, so T must be the class the script object was created for. The
        // pointer is borrowed from the script object: it stays valid while that object is alive,
        // and a test that drops the global has to retain the native first. A missing global or a
        // non-object gives null.
        se::Value v;
        if (!engine->getGlobalObject()->getProperty(global, &v) || !v.isObject()) return nullptr;
        return static_cast<T*>(v.toObject()->getPrivateData());
    }

    // Runs code that must log nothing and returns its completion value as text.
    std::string quiet(const std::string& code) {
        // The text is filled in from inside the capture, so the script runs while the log is being
        // collected.
        std::string text;
        Captured c = capture([&] { text = evalText(code); });
        // Just the error stream has to be empty; text on the other captured stream does not fail
        // the call. The check is an EXPECT, so the caller still gets the completion value and can
        // report its own mismatch too.
        EXPECT_EQ(c.err, "") << code;
        return text;
    }

    // Borrowed from the device singleton in SetUp and never released here. Tests use it to read
    // state that script calls have set.
    DeviceGraphics* device = nullptr;
};

}  // namespace

// Runs a table of refused or partly refused calls and compares the whole error text for equality,
// so a missing, extra or reordered line fails. The rows share the fixture's objects and run in
// order, which works because a refused call must leave its object unchanged.
TEST_F(GfxBinding, BadCallsLogTheirExactLines) {
    struct Case {
        const char* code;
        // The full expected text, one or more lines joined in the order they are logged: the most
        // specific cause first, the failed invocation last.
        std::string err;
    };
    // wrongCount takes the count given and the count expected, so device.draw(0) expects 1 and 2.
    // wrongCountOnly has just the count given and serves members that accept several counts or
    // report no expected one. setBlendColor takes one or four arguments: with four of which one
    // does not convert, it falls through to the count message and reports 4. Rows with a single
    // line and no failed invocation, such as a colour of 'red', are calls that complain and still
    // go on.
    const Case cases[] = {
        // Generated members: no native object, wrong counts, failed conversions.
        {"gfx.Device.prototype.draw.call(bare, 0, 3)", kAuto.invalidNative(801, "js_gfx_DeviceGraphics_draw") +
                                                           kAuto.failedToInvoke(817, "js_gfx_DeviceGraphics_draw")},
        {"device.draw(0)", kAuto.wrongCount(814, 1, 2) + kAuto.failedToInvoke(817, "js_gfx_DeviceGraphics_draw")},
        {"device.draw('x', 3)", kAuto.argumentError(810, "js_gfx_DeviceGraphics_draw") +
                                    kAuto.failedToInvoke(817, "js_gfx_DeviceGraphics_draw")},
        {"device.enableBlend(1)",
         kAuto.wrongCount(492, 1, 0) + kAuto.failedToInvoke(495, "js_gfx_DeviceGraphics_enableBlend")},
        {"device.setBlendColor(1, 2)",
         kAuto.wrongCountOnly(653, 2) + kAuto.failedToInvoke(656, "js_gfx_DeviceGraphics_setBlendColor")},
        {"device.setBlendColor('x', 0, 0, 0)",
         kAuto.wrongCountOnly(653, 4) + kAuto.failedToInvoke(656, "js_gfx_DeviceGraphics_setBlendColor")},
        {"device.setVertexBuffer(0)",
         kAuto.wrongCount(710, 1, 3) + kAuto.failedToInvoke(713, "js_gfx_DeviceGraphics_setVertexBuffer")},
        // A bound object of another class is refused, never misread.
        {"device.setVertexBuffer(0, ib)", kAuto.argumentError(695, "js_gfx_DeviceGraphics_setVertexBuffer") +
                                              kAuto.failedToInvoke(713, "js_gfx_DeviceGraphics_setVertexBuffer")},
        {"device.setVertexBuffer(0, ib, 1)", kAuto.argumentError(706, "js_gfx_DeviceGraphics_setVertexBuffer") +
                                                 kAuto.failedToInvoke(713, "js_gfx_DeviceGraphics_setVertexBuffer")},
        {"device.setFrameBuffer(vb)", kAuto.argumentError(585, "js_gfx_DeviceGraphics_setFrameBuffer") +
                                          kAuto.failedToInvoke(592, "js_gfx_DeviceGraphics_setFrameBuffer")},
        {"device.setProgram({})", kAuto.argumentError(566, "js_gfx_DeviceGraphics_setProgram") +
                                      kAuto.failedToInvoke(573, "js_gfx_DeviceGraphics_setProgram")},
        {"device.getCapacity(1)",
         kAuto.wrongCount(743, 1, 0) + kAuto.failedToInvoke(746, "js_gfx_DeviceGraphics_getCapacity")},
        {"gfx.Device.prototype.getCapacity.call(bare)",
         kAuto.invalidNative(733, "js_gfx_DeviceGraphics_getCapacity") +
             kAuto.failedToInvoke(746, "js_gfx_DeviceGraphics_getCapacity")},
        {"gfx.Device.getInstance(1)",
         kAuto.wrongCount(1069, 1, 0) + kAuto.failedToInvoke(1072, "js_gfx_DeviceGraphics_getInstance")},
        {"bare.getWidth()",
         kAuto.invalidNative(1348, "js_gfx_Texture_getWidth") + kAuto.failedToInvoke(1361, "js_gfx_Texture_getWidth")},
        {"gfx.GraphicsHandle.prototype.getHandle.call(bare)",
         kAuto.invalidNative(13, "js_gfx_GraphicsHandle_getHandle") +
             kAuto.failedToInvoke(26, "js_gfx_GraphicsHandle_getHandle")},
        {"ib.setBytesPerIndex()",
         kAuto.wrongCount(210, 0, 1) + kAuto.failedToInvoke(213, "js_gfx_IndexBuffer_setBytesPerIndex")},
        {"vb.setUsage({})", kAuto.argumentError(364, "js_gfx_VertexBuffer_setUsage") +
                                kAuto.failedToInvoke(371, "js_gfx_VertexBuffer_setUsage")},
        {"prog.init(vb, 'a', 'b')",
         kAuto.argumentError(1628, "js_gfx_Program_init") + kAuto.failedToInvoke(1637, "js_gfx_Program_init")},
        {"rb.init(device, 0x81A5, 4)",
         kAuto.wrongCount(1270, 3, 4) + kAuto.failedToInvoke(1273, "js_gfx_RenderBuffer_init")},
        {"gfx.RenderBuffer.create(vb, 0x81A5, 4, 4)", kAuto.argumentError(1289, "js_gfx_RenderBuffer_create") +
                                                          kAuto.failedToInvoke(1300, "js_gfx_RenderBuffer_create")},
        {"fb.getWidth(1)", kAuto.wrongCount(1154, 1, 0) + kAuto.failedToInvoke(1157, "js_gfx_FrameBuffer_getWidth")},
        // Texture records: the reader's own lines come first.
        {"tex.init(device, 5)",
         kConv.checkFailed(1272, "Convert parameter to TextureOption failed!", "seval_to_TextureOptions") +
             kAuto.argumentError(1502, "js_gfx_Texture2D_init") + kAuto.failedToInvoke(1511, "js_gfx_Texture2D_init")},
        {"tex.updateNative(null)",
         kConv.checkFailed(1272, "Convert parameter to TextureOption failed!", "seval_to_TextureOptions") +
             kAuto.argumentError(1542, "js_gfx_Texture2D_update") +
             kAuto.failedToInvoke(1549, "js_gfx_Texture2D_update")},
        {"tex.updateImage(1)",
         kConv.checkFailed(1441, "Convert parameter to TextureImageOption failed!", "seval_to_TextureImageOption") +
             kAuto.argumentError(1481, "js_gfx_Texture2D_updateImage") +
             kAuto.failedToInvoke(1488, "js_gfx_Texture2D_updateImage")},
        {"tex.updateSubImageNative(new Uint8Array(20))",
         kConv.checkFailed(1415, "Convert parameter to TextureSubImageOption failed!",
                           "seval_to_TextureSubImageOption") +
             kAuto.argumentError(1523, "js_gfx_Texture2D_updateSubImage") +
             kAuto.failedToInvoke(1530, "js_gfx_Texture2D_updateSubImage")},
        {"tex.updateSubImageNative({})", kConv.checkFailed(1415, "Convert parameter to TextureSubImageOption failed!",
                                                           "seval_to_TextureSubImageOption") +
                                             kAuto.argumentError(1523, "js_gfx_Texture2D_updateSubImage") +
                                             kAuto.failedToInvoke(1530, "js_gfx_Texture2D_updateSubImage")},
        {"tex.init(device, {images: [5]})", "E/jswrapper (1298): Texture image isn't a typed array object or null!\n"},

        // Hand-written members.
        {"gfx.Device.prototype.clear.call(bare, {})", kManual.invalidNative(38, "js_gfx_DeviceGraphics_clear") +
                                                          kManual.failedToInvoke(112, "js_gfx_DeviceGraphics_clear")},
        {"device.clear()", kManual.wrongCount(109, 0, 1) + kManual.failedToInvoke(112, "js_gfx_DeviceGraphics_clear")},
        {"device.clear(5)", kManual.argumentError(82, "js_gfx_DeviceGraphics_clear") +
                                kManual.failedToInvoke(112, "js_gfx_DeviceGraphics_clear")},
        {"device.clear({color: 'red'})", "E/jswrapper (82): Invalid clear color flag!\n"},
        {"device.setUniform('u')",
         kManual.wrongCount(161, 1, 2) + kManual.failedToInvoke(164, "js_gfx_DeviceGraphics_setUniform")},
        {"gfx.Device.prototype.setUniform.call(bare, 'u', 1)",
         kManual.invalidNative(117, "js_gfx_DeviceGraphics_setUniform") +
             kManual.failedToInvoke(164, "js_gfx_DeviceGraphics_setUniform")},
        {"vb.init(device, fmt, 35044, null)",
         kManual.wrongCount(255, 4, 5) + kManual.failedToInvoke(258, "js_gfx_VertexBuffer_init")},
        {"gfx.VertexBuffer.prototype.init.call(bare, device, fmt, 35044, null, 0)",
         kManual.invalidNative(208, "js_gfx_VertexBuffer_init") +
             kManual.failedToInvoke(258, "js_gfx_VertexBuffer_init")},
        {"ib.init(device)", kManual.wrongCount(517, 1, 5) + kManual.failedToInvoke(520, "js_gfx_IndexBuffer_init")},
        {"vb.update(0)", kManual.wrongCount(312, 1, 2) + kManual.failedToInvoke(315, "js_gfx_VertexBuffer_update")},
        {"vb.update('x', new Uint8Array(4))",
         kManual.checkFailed(282, "Convert arg0 offset failed!", "js_gfx_VertexBuffer_update") +
             kManual.failedToInvoke(315, "js_gfx_VertexBuffer_update")},
        {"vb.update(0, 5)", kManual.checkFailed(306, "arg1 isn't an object!", "js_gfx_VertexBuffer_update") +
                                kManual.failedToInvoke(315, "js_gfx_VertexBuffer_update")},
        {"vb.update(0, [1, 2])", kManual.checkFailed(301, "arg1 isn't a typed array!", "js_gfx_VertexBuffer_update") +
                                     kManual.failedToInvoke(315, "js_gfx_VertexBuffer_update")},
        {"gfx.VertexBuffer.prototype.update.call(bare, 0, new Uint8Array(4))",
         kManual.invalidNative(275, "js_gfx_VertexBuffer_update") +
             kManual.failedToInvoke(315, "js_gfx_VertexBuffer_update")},
        {"ib.update(0)", kManual.wrongCount(574, 1, 2) + kManual.failedToInvoke(577, "js_gfx_IndexBuffer_update")},
        {"ib.update({}, new Uint16Array(2))",
         kManual.checkFailed(544, "Convert arg0 offset failed!", "js_gfx_IndexBuffer_update") +
             kManual.failedToInvoke(577, "js_gfx_IndexBuffer_update")},
        {"ib.update(0, 'abc')", kManual.checkFailed(568, "arg1 isn't an object!", "js_gfx_IndexBuffer_update") +
                                    kManual.failedToInvoke(577, "js_gfx_IndexBuffer_update")},
        {"ib.update(0, new ArrayBuffer(4))",
         kManual.checkFailed(563, "arg1 isn't a typed array!", "js_gfx_IndexBuffer_update") +
             kManual.failedToInvoke(577, "js_gfx_IndexBuffer_update")},
        // The index buffer's update and both selfs print only the File line without a native object.
        {"gfx.IndexBuffer.prototype.update.call(bare, 0, new Uint8Array(4))",
         kManual.fileLine(537, "js_gfx_IndexBuffer_update") + kManual.failedToInvoke(577, "js_gfx_IndexBuffer_update")},
        {"gfx.VertexBuffer.prototype.self.call(bare)",
         kManual.fileLine(263, "js_gfx_VertexBuffer_self") + kManual.failedToInvoke(269, "js_gfx_VertexBuffer_self")},
        {"gfx.IndexBuffer.prototype.self.call(bare)",
         kManual.fileLine(525, "js_gfx_IndexBuffer_self") + kManual.failedToInvoke(531, "js_gfx_IndexBuffer_self")},
        // Property setters whose value does not convert print only the File line.
        {"vb._usage = 'x'", kManual.fileLine(365, "js_gfx_VertexBuffer_prop_setUsage") +
                                kManual.failedToInvoke(373, "js_gfx_VertexBuffer_prop_setUsage")},
        {"vb._bytes = {}", kManual.fileLine(441, "js_gfx_VertexBuffer_prop_setBytes") +
                               kManual.failedToInvoke(449, "js_gfx_VertexBuffer_prop_setBytes")},
        {"ib._numIndices = undefined", kManual.fileLine(665, "js_gfx_IndexBuffer_prop_setNumIndices") +
                                           kManual.failedToInvoke(673, "js_gfx_IndexBuffer_prop_setNumIndices")},
        {"ib._bytesPerIndex = null", kManual.fileLine(703, "js_gfx_IndexBuffer_prop_setBytesPerIndex") +
                                         kManual.failedToInvoke(711, "js_gfx_IndexBuffer_prop_setBytesPerIndex")},
        {"Object.create(ib)._format", kManual.invalidNative(602, "js_gfx_IndexBuffer_prop_getFormat") +
                                          kManual.failedToInvoke(615, "js_gfx_IndexBuffer_prop_getFormat")},
        // _format wants an object whose _nativeObj is a VertexFormatNative.
        {"vb._format = 5",
         "E/jswrapper: js_gfx_VertexBuffer_prop_setFormat : the value isn't an object whose "
         "_nativeObj is a VertexFormatNative\n" +
             kManual.failedToInvoke(336, "js_gfx_VertexBuffer_prop_setFormat")},
        {"vb._format = {_nativeObj: ib}",
         "E/jswrapper: js_gfx_VertexBuffer_prop_setFormat : the value isn't an "
         "object whose _nativeObj is a VertexFormatNative\n" +
             kManual.failedToInvoke(336, "js_gfx_VertexBuffer_prop_setFormat")},
        {"fb.init(device, 4, 4)",
         kManual.wrongCount(838, 3, 4) + kManual.failedToInvoke(841, "js_gfx_FrameBuffer_init")},
        {"fb.init(device, 'w', 4, {})", kManual.argumentError(783, "js_gfx_FrameBuffer_init") +
                                            kManual.failedToInvoke(841, "js_gfx_FrameBuffer_init")},
        {"fb.init(device, 4, 4, 5)",
         kManual.checkFailed(784, "options argument isn't an object!", "js_gfx_FrameBuffer_init") +
             kManual.failedToInvoke(841, "js_gfx_FrameBuffer_init")},
        {"fb.init(device, 4, 4, {colors: [vb]})", kManual.argumentError(783, "js_gfx_FrameBuffer_init") +
                                                      kManual.failedToInvoke(841, "js_gfx_FrameBuffer_init")},
        {"fb.init(device, 4, 4, {depth: prog})", kManual.argumentError(783, "js_gfx_FrameBuffer_init") +
                                                     kManual.failedToInvoke(841, "js_gfx_FrameBuffer_init")},
        {"new gfx.VertexFormatNative()",
         kManual.wrongCountOnly(866, 0) + kManual.failedToInvoke(869, "js_gfx_VertexFormat_constructor")},
        {"new gfx.VertexFormatNative([], 1)",
         kManual.wrongCountOnly(866, 2) + kManual.failedToInvoke(869, "js_gfx_VertexFormat_constructor")},
    };
    for (const Case& c : cases) {
        // Starts false, so the check below passes only if the evaluation itself reports success.
        bool ok = false;
        Captured out = evalCaptured(c.code, &ok);
        EXPECT_TRUE(ok) << c.code;  // never a script exception
        EXPECT_EQ(out.err, c.err) << c.code;
    }
    // Nothing reached the frame buffer: a refused init changes nothing.
    EXPECT_EQ(native<FrameBuffer>("fb")->getHandle(), 0u);
    // The rows with a wrong class in colors or depth fail while the options are being read, so no
    // target may have been stored by then either.
    EXPECT_TRUE(native<FrameBuffer>("fb")->getColorBuffers().empty());
    // Failed calls give undefined.
    capture([&] { EXPECT_EQ(evalText("String(device.draw(0))"), "undefined"); });
}

// Checks the class chain and the simple device setters. The setters are read back from the
// device's next state, so no draw call is needed to see their effect.
TEST_F(GfxBinding, ClassesAndDeviceMembers) {
    // Registration: every class on gfx, parents through the prototype chain.
    EXPECT_EQ(quiet("['GraphicsHandle', 'RenderTarget', 'RenderBuffer', 'VertexBuffer', 'Device', 'Texture', "
                    "'Program', 'Texture2D', 'IndexBuffer', 'FrameBuffer', 'VertexFormatNative']"
                    ".map(function (n) { return typeof gfx[n]; }).join()"),
              "function,function,function,function,function,function,function,function,function,function,function");
    // A texture is a render target and a buffer is a graphics handle through the script
    // prototypes, while a frame buffer holds render targets without being one, hence the last
    // false.
    EXPECT_EQ(quiet("[tex instanceof gfx.Texture, tex instanceof gfx.RenderTarget, rb instanceof gfx.RenderTarget, "
                    "vb instanceof gfx.GraphicsHandle, fb instanceof gfx.RenderTarget].join()"),
              "true,true,true,true,false");
    // The device: one rooted object, not constructible into a working device.
    EXPECT_EQ(quiet("gfx.Device.getInstance() === device"), "true");
    // After a forced collection the same script object must come back, and getDrawCalls shows that
    // its native pointer still works.
    collect();
    EXPECT_EQ(quiet("gfx.Device.getInstance() === device && device.getDrawCalls() >= 0"), "true");
    // The call succeeds without a log line and yet has no value for script, which is why undefined
    // is the expected result here.
    EXPECT_EQ(quiet("String(device.getCapacity())"), "undefined");
    // The method is found on the prototype, so its type can be read without a native object. It is
    // not called.
    EXPECT_EQ(quiet("typeof new gfx.Device().draw"), "function");

    // Blend colour: four bytes and one packed word give the same colour.
    quiet("device.setBlendColor(255, 0, 0, 255)");
    // Red sits in the top byte and alpha in the lowest: 255, 0, 0, 255 packs to 0xFF0000FF.
    EXPECT_EQ(device->getNextState().blendColor, 0xFF0000FFu);
    // Clears the colour first, so the next check cannot pass on the value left by the four-byte
    // call.
    quiet("device.setBlendColor(0)");
    // 4278190335 is 0xFF0000FF, above the largest signed 32-bit number, so the single argument has
    // to be read as unsigned.
    quiet("device.setBlendColor(4278190335)");
    EXPECT_EQ(device->getNextState().blendColor, 0xFF0000FFu);
    quiet("device.setBlendColor(1, 2, 3, 260)");  // bytes keep their low bits
    // 260 is 0x104, of which the low byte 4 remains, so the bytes 1, 2, 3, 4 pack to 0x01020304.
    EXPECT_EQ(device->getNextState().blendColor, 0x01020304u);

    // setVertexBuffer with two arguments starts at vertex 0; three give the start.
    quiet("vb.init(device, fmt, 35044, new Float32Array(6), 3); device.setVertexBuffer(1, vb, 7)");
    // The start vertex is stored as given, even though 7 lies past the buffer's three vertices. A
    // value other than zero is needed here so that the two-argument call below has something to
    // reset.
    EXPECT_EQ(device->getNextState().getVertexBufferOffset(1), 7);
    quiet("device.setVertexBuffer(1, vb)");
    EXPECT_EQ(device->getNextState().getVertexBuffer(1), native<VertexBuffer>("vb"));
    EXPECT_EQ(device->getNextState().getVertexBufferOffset(1), 0);
    // Null is a valid argument that empties the slot, unlike an object of another class, which the
    // bad-call table shows being refused.
    quiet("device.setVertexBuffer(1, null)");
    EXPECT_EQ(device->getNextState().getVertexBuffer(1), nullptr);

    // Enumerations narrow like every number: truncated, then the low 16 bits.
    quiet("device.setPrimitiveType(1 + 65536); device.setCullMode(1028.9)");
    // 1 + 65536 is 65537, whose low 16 bits are 1; 1028.9 below loses its fraction first and
    // becomes 1028.
    EXPECT_EQ(device->getNextState().primitiveType, 1);
    EXPECT_EQ(device->getNextState().cullMode, 1028);
    // The counter may hold draws from earlier work on the shared device, so it is set to zero
    // before its exact value is compared.
    quiet("device.resetDrawCalls()");
    EXPECT_EQ(quiet("device.getDrawCalls()"), "0");
}

// Runs device.clear with different options and compares the GL calls it makes, as text, with the
// expected ones. A bad colour never stops the clear: it falls back to default values and the call
// still returns undefined.
TEST_F(GfxBinding, ClearReadsItsOptions) {
    using orvel::testsupport::GLRecording;
    struct Case {
        const char* options;
        std::vector<std::string> calls;  // the GL calls of the clear, in order
        std::string err;
    };
    // The mask passed to Clear is the sum of one bit for each option present: 16384 for colour,
    // 1024 for stencil and 256 for depth, so depth with stencil gives 1280. An option that is
    // present sets its bit even when its value does not convert, as stencil 'x' does with value 0.
    // A stencil of 1.9 is truncated to 1. With no option the call still reaches GL, with mask 0.
    const Case cases[] = {
        {"{color: [0.5, 0.25, 1, 0]}", {"ClearColor(0.5,0.25,1,0)", "Clear(16384)"}, ""},
        // A colour that is not an array still clears colour, with the default colour.
        {"{color: 'red'}", {"ClearColor(0,0,0,1)", "Clear(16384)"}, "E/jswrapper (82): Invalid clear color flag!\n"},
        // Another length keeps the default; non-numbers keep their component.
        {"{color: [1, 1]}", {"ClearColor(0,0,0,1)", "Clear(16384)"}, ""},
        {"{color: [1, 'x', null, 0.5]}", {"ClearColor(1,0,0,0.5)", "Clear(16384)"}, ""},
        {"{depth: 0.5, stencil: 1.9}", {"ClearDepth(0.5)", "ClearStencil(1)", "Clear(1280)"}, ""},
        {"{stencil: 'x'}", {"ClearStencil(0)", "Clear(1024)"}, ""},
        {"{}", {"Clear(0)"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        Captured out;
        {
            // A new recorder for each case keeps the calls of the previous case out of this one's
            // list. It lives until the calls have been turned into text.
            GLRecording rec;
            out = capture([&] { EXPECT_EQ(evalText(std::string("device.clear(") + c.options + ")"), "undefined"); });
            // Other GL calls made during the clear are ignored; these four names are the ones
            // under test.
            for (const char* name : {"ClearColor", "ClearDepth", "ClearStencil", "Clear"}) {
                for (const auto& call : rec.callsOf(name)) seen.push_back(callText(call));
            }
        }
        std::vector<std::string> expected = c.calls;
        // The calls were gathered name by name, so their order among each other is already lost.
        // Sorting both sides compares them as sets with repeats: a missing or doubled call fails,
        // a different order does not.
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << c.options;
        EXPECT_EQ(out.err, c.err) << c.options;
    }
}

// Stores one uniform for each kind of script value and compares element type and raw bytes.
// Element type 0 goes with float data and 1 with 32-bit integers.
TEST_F(GfxBinding, SetUniformStoresTypedValues) {
    struct Case {
        const char* value;
        uint8_t elementType;
        std::vector<uint8_t> bytes;
    };
    // Gives the floats' bytes in the machine's own order, four for each value, to compare bit by
    // bit with what the device holds.
    auto f32 = [](std::vector<float> v) {
        std::vector<uint8_t> b(v.size() * 4);
        memcpy(b.data(), v.data(), b.size());
        return b;
    };
    // The same for integers. It serves the unsigned rows too, since a small value such as 5 has
    // the same bytes signed and unsigned.
    auto i32 = [](std::vector<int32_t> v) {
        std::vector<uint8_t> b(v.size() * 4);
        memcpy(b.data(), v.data(), b.size());
        return b;
    };
    // Int16 -2 must be sign-extended to -2, while Uint8 255 must stay 255 and not become -1. The
    // last row is a view that starts 4 bytes into a 16-byte buffer and covers two floats: the
    // result has to be 6, 6 in 8 bytes. Reading from the start of the buffer would give 0, 6 and
    // ignoring the view's length would give too many bytes.
    const Case cases[] = {
        {"2.5", 0, f32({2.5f})},
        {"true", 1, i32({1})},
        {"new Float32Array([1, 2, 3, 4])", 0, f32({1, 2, 3, 4})},
        // Integer arrays stay integers (read as floats they would give denormals).
        {"new Int32Array([7, -3])", 1, i32({7, -3})},
        {"new Uint32Array([5])", 1, i32({5})},
        // Narrower integers widen and doubles narrow: the shader gets the values.
        {"new Int16Array([-2, 9])", 1, i32({-2, 9})},
        {"new Uint8Array([1, 255])", 1, i32({1, 255})},
        {"new Float64Array([0.5, 8])", 0, f32({0.5f, 8})},
        {"new Float32Array(new ArrayBuffer(16), 4, 2).fill(6)", 0, f32({6, 6})},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has its own name, so a lookup cannot return the value stored by an earlier
        // row.
        std::string name = "u_case" + std::to_string(n++);
        EXPECT_EQ(quiet("device.setUniform('" + name + "', " + c.value + ")"), "undefined") << c.value;
        const DeviceGraphics::Uniform* u = device->getUniform(hashName(name));
        ASSERT_NE(u, nullptr) << c.value;
        EXPECT_EQ(u->elementType, c.elementType) << c.value;
        // The count stays 1 even for arrays: four floats are one value of 16 bytes, and the size
        // is found in bytes.
        EXPECT_EQ(u->count, 1u) << c.value;
        // The copy spans the stored size, so a value of the wrong length fails here as well as one
        // with wrong contents.
        EXPECT_EQ(std::vector<uint8_t>(u->value.get(), u->value.get() + u->bytes), c.bytes) << c.value;
    }
    // Other kinds store nothing and succeed.
    EXPECT_EQ(quiet("device.setUniform('u_nothing', 'abc'); device.setUniform('u_nothing', {});"), "undefined");
    // A null lookup shows that neither the string nor the plain object left an entry behind,
    // although both calls reported success.
    EXPECT_EQ(device->getUniform(hashName("u_nothing")), nullptr);
}

// Builds formats from script lists and checks the resulting offsets, names and normalize flags,
// including entries that are not objects or lack fields.
TEST_F(GfxBinding, VertexFormatNativeBuildsTheLayout) {
    // _ctor is patched in after vf has been made, so it sees just the two later constructions: the
    // empty list of length 0 and the ten-character string, which is where the 0 and 10 checked
    // below come from.
    quiet(R"(
        var vf = new gfx.VertexFormatNative([
            {name: 'a_position', type: 5126, num: 2},
            {name: 'a_color', type: 5121, num: 4, normalize: true},
            {name: 'a_uv', type: 5123, num: 2},
            5,
            {type: 5126, num: 1, normalize: 0}]);
        var ctorArgs = [];
        gfx.VertexFormatNative.prototype._ctor = function (list) { ctorArgs.push(list.length); };
        var vf2 = new gfx.VertexFormatNative([]);
        var vf3 = new gfx.VertexFormatNative('not a list');
    )");
    auto* vf = native<VertexFormat>("vf");
    ASSERT_NE(vf, nullptr);
    // Two four-byte components, four of one byte, two of two bytes and one of four bytes: 8 + 4 +
    // 4 + 4 = 20. The bare 5 in the list is skipped and adds nothing.
    EXPECT_EQ(vf->getBytes(), 8u + 4u + 4u + 4u);
    const VertexFormat::Element* color = vf->getElement(hashName("a_color"));
    ASSERT_NE(color, nullptr);
    // The colour follows the 8 bytes of the position. Elements are packed in list order without
    // gaps.
    EXPECT_EQ(color->offset, 8u);
    EXPECT_TRUE(color->normalize);
    // Without normalize an element takes the previous one's.
    EXPECT_TRUE(vf->getElement(hashName("a_uv"))->normalize);
    const VertexFormat::Element* unnamed = vf->getElement(hashName(""));
    ASSERT_NE(unnamed, nullptr);
    // The entry has normalize: 0, which is present and false, so it replaces the true carried over
    // from the elements before it.
    EXPECT_FALSE(unnamed->normalize);
    // An entry without a name still takes its place in the layout, after 8 + 4 + 4 = 16 bytes.
    EXPECT_EQ(unnamed->offset, 16u);
    EXPECT_EQ(vf->getNames(), (std::vector<std::string>{"a_position", "a_color", "a_uv", ""}));
    // _ctor runs with the constructor's arguments; a non-list gives an empty format.
    EXPECT_EQ(quiet("ctorArgs.join()"), "0,10");
    EXPECT_EQ(native<VertexFormat>("vf3")->getBytes(), 0u);
}

// Follows one vertex and one index buffer through init, property access, the fetch-data callback,
// update and destroy. The steps build on each other: property writes change what the later checks
// see, so their order matters.
TEST_F(GfxBinding, BuffersInitUpdateAndProperties) {
    // The data matches the sizes given: six floats are 24 bytes, or three vertices of 8, and four
    // 16-bit indices are 8 bytes.
    quiet(R"(
        var vdata = new Float32Array([0, 0, 1, 0, 0, 1]);
        vb.init(device, fmt, 35048, vdata, 3);
        ib.init(device, 5123, 35044, new Uint16Array([0, 1, 2, 2]), 4);
    )");
    VertexBuffer* v = native<VertexBuffer>("vb");
    IndexBuffer* i = native<IndexBuffer>("ib");
    EXPECT_NE(v->getHandle(), 0u);
    EXPECT_EQ(v->getFormat(), native<VertexFormat>("fmt"));
    EXPECT_EQ(quiet("[vb._usage, vb._bytes, vb._numVertices, vb.getUsage(), vb.getCount()].join()"),
              "35048,24,3,35048,3");
    EXPECT_EQ(quiet("[ib._format, ib._usage, ib._bytesPerIndex, ib._bytes, ib._numIndices].join()"),
              "5123,35044,2,8,4");
    // self is the whole native address.
    EXPECT_EQ(quiet("vb.self()"), se::Value(static_cast<double>(reinterpret_cast<uintptr_t>(v))).toStringForce());
    // The address must be the same number on repeated calls and differ between live objects, so
    // that script can use it to tell buffers apart.
    EXPECT_EQ(quiet("ib.self() === ib.self() && ib.self() !== vb.self()"), "true");

    // Properties store their field only.
    quiet("ib._bytesPerIndex = 4");
    EXPECT_EQ(i->getBytesPerIndex(), 4u);
    // The size stays at 8 and the count at 4 after the index width is doubled. Nothing is worked
    // out again from the new width, so whoever sets one of these properties must set the related
    // ones too.
    EXPECT_EQ(i->getBytes(), 8u);
    EXPECT_EQ(i->getCount(), 4u);
    // The format narrows to its low 16 bits: 5125 + 65536 is stored as 5125.
    quiet("ib._format = 5125 + 65536; vb._numVertices = 9; vb._usage = 35040; ib._numIndices = 2; ib._bytes = 6");
    EXPECT_EQ(i->getFormat(), 5125);
    EXPECT_EQ(v->getCount(), 9u);
    EXPECT_EQ(v->getUsage(), 35040);
    EXPECT_EQ(quiet("[ib._numIndices, ib._bytes].join()"), "2,6");
    EXPECT_EQ(quiet("String(vb._format)"), "undefined");
    quiet(
        "var other = new gfx.VertexFormatNative([{name: 'a', type: 5126, num: 3}]); vb._format = {_nativeObj: other}");
    // The format can be written through the property, but reading the property gives undefined, so
    // the stored pointer is checked on the native side.
    EXPECT_EQ(v->getFormat(), native<VertexFormat>("other"));

    // The fetch-data callback reads the script object's current _data.
    size_t bytes = 99;
    // Stops the test if no callback is set, since the next line calls it.
    ASSERT_TRUE(v->getFetchDataCallback());
    EXPECT_EQ(v->getFetchDataCallback()(&bytes), nullptr);
    // The size was set to 99 beforehand, so 0 shows that the callback writes it even when there is
    // no data.
    EXPECT_EQ(bytes, 0u);
    // The array is set on the script object after init, and the callback finds it there at the
    // time of the call: three 16-bit values, 6 bytes.
    quiet("ib._data = new Uint16Array([3, 4, 5])");
    uint8_t* data = i->getFetchDataCallback()(&bytes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bytes, 6u);
    uint16_t first = 0;
    // Copied instead of read through a cast pointer, because the callback hands out plain bytes.
    memcpy(&first, data, 2);
    EXPECT_EQ(first, 3);
    // A value that is not a typed array counts as no data, just like a missing one.
    quiet("ib._data = 'text'");
    EXPECT_EQ(i->getFetchDataCallback()(&bytes), nullptr);

    // Bad arguments to init are not errors: they give null, 0 and no data.
    EXPECT_EQ(quiet("var vb2 = new gfx.VertexBuffer(); vb2.init(device, fmt, 'x', {}, 2); vb2._bytes"), "16");
    // The usage 'x' turns into 0, and the 16 bytes above come from two vertices of 8 bytes, not
    // from the {} given as data.
    EXPECT_EQ(quiet("vb2._usage"), "0");
    // The message goes to the captured output stream, not the error stream that quiet() checks, so
    // the capture is taken by hand to look at it.
    Captured c = capture([&] { evalText("var vb3 = new gfx.VertexBuffer(); vb3.init(device, ib, 35044, null, 2)"); });
    EXPECT_THAT(c.out, testing::HasSubstr("A vertex buffer needs a vertex format"));  // ib is no format
    EXPECT_EQ(native<VertexBuffer>("vb3")->getFormat(), nullptr);

    // update: within the storage; past it only from offset 0 (which grows it).
    {
        orvel::testsupport::GLRecording rec;
        // 8 + 8 = 16 bytes lie within the 24 allocated by init, so exactly one partial upload is
        // expected.
        quiet("vb.update(8, new Float32Array([5, 6]))");
        ASSERT_EQ(rec.count("BufferSubData"), 1u);
        // 20 + 8 = 28 bytes would pass the end of the 24. The limit is the buffer's byte size: the
        // _numVertices of 9 written above did not raise it.
        Captured past = capture([&] { evalText("vb.update(20, new Float32Array([5, 6]))"); });
        EXPECT_THAT(past.out, testing::HasSubstr("bytes exceed"));
        // The count is still 1, so the refused update made no GL call of this kind.
        EXPECT_EQ(rec.count("BufferSubData"), 1u);
    }
    // A script-made index buffer has no GL object before init.
    EXPECT_EQ(quiet("new gfx.IndexBuffer().getHandle()"), "0");
    quiet("ib.destroy()");
    // The native object is still there, held by the script global; destroy gives up just its GL
    // object and sets the handle to 0.
    EXPECT_EQ(i->getHandle(), 0u);
}

// Initialises one frame buffer twice with different targets and checks that the native side holds
// the same objects script passed in, then covers the static RenderBuffer.create.
TEST_F(GfxBinding, FrameBufferInitSetsItsTargets) {
    quiet(R"(
        rb.init(device, 0x81A5, 8, 8);
        tex.init(device, {width: 8, height: 8, glInternalFormat: 6408, glFormat: 6408, glType: 5121});
        var tex2 = new gfx.Texture2D();
        tex2.init(device, {width: 8, height: 8, glInternalFormat: 6408, glFormat: 6408, glType: 5121});
        var r1 = fb.init(device, 8, 8, {colors: [], depth: rb});
    )");
    FrameBuffer* f = native<FrameBuffer>("fb");
    EXPECT_EQ(quiet("r1"), "true");
    EXPECT_NE(f->getHandle(), 0u);
    // An empty colors list is valid: a frame buffer with a depth target alone initialises and
    // returns true.
    EXPECT_TRUE(f->getColorBuffers().empty());
    EXPECT_EQ(f->getDepthBuffer(), native<RenderBuffer>("rb"));
    EXPECT_EQ(f->getStencilBuffer(), nullptr);
    EXPECT_EQ(quiet("[fb.getWidth(), fb.getHeight()].join()"), "8,8");

    // The second init on the same object replaces the earlier color list. A depthStencil that is
    // not an object is taken as no target without a log line, whereas an object of the wrong class
    // would make the whole call fail.
    quiet("fb.init(device, 8, 8, {colors: [tex, null, tex2], stencil: rb, depthStencil: 7})");
    ASSERT_EQ(f->getColorBuffers().size(), 3u);
    EXPECT_EQ(f->getColorBuffers()[0].get(), native<Texture2D>("tex"));
    // The null keeps its place, so tex2 stays at index 2 and does not move up to 1.
    EXPECT_EQ(f->getColorBuffers()[1].get(), nullptr);
    EXPECT_EQ(f->getColorBuffers()[2].get(), native<Texture2D>("tex2"));
    EXPECT_EQ(f->getStencilBuffer(), native<RenderBuffer>("rb"));
    EXPECT_EQ(f->getDepthStencilBuffer(), nullptr);

    // Render buffers from the static create: a retained object of the class, no _ctor.
    EXPECT_EQ(quiet("gfx.RenderBuffer.prototype._ctor = function () { throw new Error('ran'); };"
                    "var made = gfx.RenderBuffer.create(device, 0x81A5, 4, 2); made instanceof gfx.RenderBuffer"),
              "true");
    EXPECT_EQ(native<RenderBuffer>("made")->getWidth(), 4);
    EXPECT_EQ(native<RenderBuffer>("made")->getHeight(), 2);
    // The throwing _ctor is removed again so that a later construction of a render buffer in this
    // engine would not hit it.
    quiet("delete gfx.RenderBuffer.prototype._ctor; fb.destroy()");
    EXPECT_EQ(f->getHandle(), 0u);
}

// First calls the record readers directly and checks their fields, then runs uploads through the
// bindings and watches which bytes reach GL.
TEST_F(GfxBinding, TextureRecordsAndUploads) {
    // Options: images of typed arrays and null, the rest skipped with one line.
    se::Value opts;
    Texture::Options o;
    // The parentheses make script read the braces as an object literal and not as a block, so the
    // object becomes the completion value.
    ASSERT_TRUE(
        eval("({images: [new Uint8Array(16), null, 3], minFilter: -1, anisotropy: undefined, width: undefined,"
             " wrapS: 33071, flipY: 1, mipmap: 'yes'})",
             &opts));
    Captured c = capture([&] { EXPECT_TRUE(seval_to_TextureOptions(opts, &o)); });
    EXPECT_EQ(c.err, "E/jswrapper (1298): Texture image isn't a typed array object or null!\n");
    // The 3 is dropped with its one log line and does not fail the conversion, whereas null stays
    // as an image with no data and length 0. Three entries therefore give two images.
    ASSERT_EQ(o.images.size(), 2u);
    EXPECT_NE(o.images[0].data, nullptr);
    EXPECT_EQ(o.images[0].length, 16u);
    EXPECT_EQ(o.images[1].data, nullptr);
    EXPECT_EQ(o.images[1].length, 0u);
    // The filter keeps the low 8 bits, which turns -1 into 255.
    EXPECT_EQ(o.minFilter, 255);
    EXPECT_EQ(o.anisotropy, 1);  // undefined keeps the default
    EXPECT_EQ(o.width, 0);       // a present undefined reads as 0
    EXPECT_EQ(o.height, 4);      // absent: the default
    EXPECT_EQ(o.wrapS, 33071);
    EXPECT_TRUE(o.flipY);
    // Flags follow script truthiness: 1 and 'yes' both count as true.
    EXPECT_TRUE(o.hasMipmap);

    // Sub-image: the header's length is cut to the bytes that follow it.
    se::Value sub;
    // The first eight words are the header: x, y, width, height, level, flipY, premultiplyAlpha
    // and the data length. The two words left over are the pixel data. The reader keeps 16 bits of
    // the position, so 65539 becomes 3, and 8 bits of the level, so 257 becomes 1. Any number but
    // zero is a true flag, as the 9 is.
    ASSERT_TRUE(eval("var h = new Uint32Array(10); h.set([65537 + 2, 3, 4, 1, 257, 0, 9, 100]); h", &sub));
    Texture::SubImageOption so;
    EXPECT_TRUE(seval_to_TextureSubImageOption(sub, &so));
    EXPECT_EQ(so.x, 3);  // the low 16 bits
    EXPECT_EQ(so.y, 3);
    EXPECT_EQ(so.width, 4);
    EXPECT_EQ(so.height, 1);
    EXPECT_EQ(so.level, 1);  // the low 8 bits
    EXPECT_FALSE(so.flipY);
    EXPECT_TRUE(so.premultiplyAlpha);
    // The header claims 100 bytes, but 40 - 32 = 8 follow it, and the smaller number wins.
    EXPECT_EQ(so.length, 8u);
    se::Value header;
    ASSERT_TRUE(eval("h", &header));
    uint8_t* base = nullptr;
    size_t length = 0;
    ASSERT_TRUE(header.toObject()->getTypedArrayData(&base, &length));
    // The data pointer points into the typed array itself, right behind the 32 header bytes.
    // Nothing is copied, so the record is valid only as long as that array's storage.
    EXPECT_EQ(so.data, base + 32);

    // Image option.
    se::Value io;
    Texture::ImageOption image;
    ASSERT_TRUE(eval("({image: new Uint8Array(12), width: 3, height: 1, level: 2, premultiplyAlpha: true})", &io));
    EXPECT_TRUE(seval_to_TextureImageOption(io, &image));
    EXPECT_EQ(image.length, 12u);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.level, 2u);
    EXPECT_TRUE(image.premultiplyAlpha);

    // Texture vector: objects only; an object of another class gives null.
    se::Value list;
    std::vector<Texture*> textures;
    ASSERT_TRUE(eval("[tex, 5, vb, {}]", &list));
    EXPECT_TRUE(seval_to_std_vector_Texture(list, &textures));
    // The number 5 is left out altogether, while vb and {} each leave a null: four list entries
    // give three pointers. Callers must expect null among them.
    EXPECT_EQ(textures, (std::vector<Texture*>{native<Texture2D>("tex"), nullptr, nullptr}));

    // Uploads through the bindings: data shorter than the size needs never reaches GL.
    orvel::testsupport::GLRecording rec;
    struct Upload {
        const char* code;
        bool uploaded;  // whether TexImage2D / TexSubImage2D got the script's bytes
    };
    // A 4 x 4 image at four bytes a pixel needs 64 bytes, so 64 pass and 63 are refused; a 2 x 2
    // one needs 16. The rows run in order on the same texture, and the updates rely on the size
    // and format that the init rows before them set.
    const Upload uploads[] = {
        {"tex.init(device, {images: [new Uint8Array(64)], width: 4, height: 4, glFormat: 6408, glInternalFormat: 6408})",
         true},
        {"tex.init(device, {images: [new Uint8Array(63)], width: 4, height: 4, glFormat: 6408, glInternalFormat: 6408})",
         false},
        {"tex.updateImage({image: new Uint8Array(15), width: 2, height: 2})", false},
        {"tex.updateImage({image: new Uint8Array(16), width: 2, height: 2})", true},
        // A header claiming 1000 bytes after 12 real ones: cut to 12, too short for 2 x 2.
        {"var s = new Uint32Array(8 + 3); s.set([0, 0, 2, 2, 0, 0, 0, 1000]); tex.updateSubImageNative(s)", false},
        {"var s = new Uint32Array(8 + 4); s.set([1, 1, 2, 2, 0, 0, 0, 1000]); tex.updateSubImageNative(s)", true},
    };
    for (const Upload& u : uploads) {
        // Drops the calls of the previous row, so the counts below belong to this one.
        rec.clear();
        Captured out = capture([&] { evalText(u.code); });
        size_t uploads = 0;
        // A TexImage2D call with a null data pointer reserves storage without uploading anything,
        // so it does not count. The comparison adds 1 for each call that carried real data.
        for (const auto& call : rec.callsOf("TexImage2D")) uploads += call.args.back() != 0;  // the data pointer
        uploads += rec.count("TexSubImage2D");
        EXPECT_EQ(uploads, u.uploaded ? 1u : 0u) << u.code;
        if (!u.uploaded) {
            // The refusal is reported on the output stream, so it is looked for in out and not in
            // err.
            EXPECT_THAT(out.out, testing::HasSubstr("Texture data is too short")) << u.code;
        }
    }
    // Getters read the 16-bit sizes as signed numbers.
    capture([&] { evalText("tex.init(device, {width: 40000, height: 2, glFormat: 6408, glInternalFormat: 6408})"); });
    // 40000 does not fit a signed 16-bit number and reads back as 40000 - 65536 = -25536, while 2
    // is unaffected.
    EXPECT_EQ(quiet("[tex.getWidth(), tex.getHeight(), tex.getTarget()].join()"), "-25536,2,3553");
    quiet("tex.setAlphaAtlas(true)");
    EXPECT_EQ(quiet("tex.isAlphaAtlas()"), "true");
}

TEST_F(GfxBinding, CollectedObjectsReleaseTheirNatives) {
    // The fetch-data callback refers to the buffer's script object without keeping it
    // alive: collecting the object releases the buffer, and a buffer that outlives its
    // object (held natively) then finds no data.
    quiet(R"(
        var held = new gfx.VertexBuffer();
        held.init(device, fmt, 35044, new Float32Array(4), 2);
        held._data = new Float32Array(4);
        var gone = new gfx.IndexBuffer();
        gone.init(device, 5123, 35044, null, 3);
    )");
    VertexBuffer* v = native<VertexBuffer>("held");
    ASSERT_NE(v, nullptr);
    // Without this reference the collection below would free the buffer and leave v dangling for
    // the checks that follow.
    v->retain();
    size_t bytes = 0;
    EXPECT_NE(v->getFetchDataCallback()(&bytes), nullptr);
    // Four floats in _data, 16 bytes. This shows that the callback works while the object is
    // alive, so the null after the collection means something.
    EXPECT_EQ(bytes, 16u);
    // One reference belongs to the script object and one to this test.
    EXPECT_EQ(v->getReferenceCount(), 2u);
    // These globals are what keeps the two script objects reachable. The index buffer has no
    // native reference held here, so its full release is exercised as well, and no pointer to it
    // may be used afterwards.
    quiet("held = null; gone = null");
    collect();
    EXPECT_EQ(v->getReferenceCount(), 1u);  // the script's reference is gone: only ours is left
    // The callback is still set on the surviving buffer, so it has to notice that its script
    // object is gone instead of reaching for it.
    EXPECT_EQ(v->getFetchDataCallback()(&bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    // Gives back the reference taken above. It was the last one, so v must not be used after this
    // line.
    v->release();
}

TEST_F(GfxBinding, RestartsRegisterAgain) {
    // The engine starts again with fresh classes; the device keeps working.
    capture([&] {
        // Cleanup ends the script world that SetUp built, including globals such as vb and fmt, so
        // the script further down creates its own objects.
        engine->cleanup();
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        // The registration is repeated in full and in the same order as in SetUp, before start, so
        // that the new engine gets the registry and both halves of gfx.
        e->addBeforeInitHook([] { JSBClassType::init(); });
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_gfx);
        e->addRegisterCallback(register_all_gfx_manual);
        // Inside a lambda a failed ASSERT leaves just the lambda, so the expectations below would
        // still run and fail as well.
        ASSERT_TRUE(e->start());
    });
    // The && yields its right side when the identity holds, so one string checks both: the same
    // device object on repeated calls, then one member from the manual half on each of two
    // classes.
    EXPECT_EQ(quiet("var d = gfx.Device.getInstance(); d === gfx.Device.getInstance() && "
                    "typeof d.clear + typeof new gfx.VertexBuffer().self"),
              "functionfunction");
    // Three four-byte components make 12 bytes a vertex, times two vertices is 24. The init
    // accepts d and f only if the new classes are recognised in argument conversion.
    EXPECT_EQ(quiet("var f = new gfx.VertexFormatNative([{name: 'p', type: 5126, num: 3}]);"
                    "var b = new gfx.VertexBuffer(); b.init(d, f, 35044, null, 2); b._bytes"),
              "24");
}

// Getters of an options object run while the call reads it: one that drops what the
// call already took and forces a collection frees nothing the call still uses.
TEST_F(GfxBinding, OptionGettersThatDropWhatWasReadFreeNothingInUse) {
    // Each getter runs after the call has read colors, images or image, removes the last script
    // reference to it and forces a collection. The call must therefore hold on to what it has read
    // until it is done. The getters sit on fields read later, so changing the order in which a
    // reader takes its fields can make a case lose its point or fail. Both data arrays are 64
    // bytes, enough for 4 x 4 pixels of four bytes.
    quiet(R"(
        var fbt = new gfx.FrameBuffer();
        var fbOpts = {colors: [new gfx.Texture2D()],
                      get depth() { fbOpts.colors = null; forceGC(); return null; }};
        fbOpts.colors[0].init(device, {width: 4, height: 4, glInternalFormat: 6408, glFormat: 6408, glType: 5121});
        var fbResult = fbt.init(device, 4, 4, fbOpts);
        var t = new gfx.Texture2D();
        var texOpts = {images: [new Uint8Array(64).fill(9)],
                       get glType() { texOpts.images = null; forceGC(); return 5121; },
                       width: 4, height: 4, glInternalFormat: 6408, glFormat: 6408};
        t.init(device, texOpts);
        var upd = {image: new Uint8Array(64).fill(7), level: 0, height: 4,
                   get width() { upd.image = null; forceGC(); return 4; }};
        t.updateImage(upd);
    )");
    EXPECT_EQ(quiet("fbResult"), "true");
    FrameBuffer* f = native<FrameBuffer>("fbt");
    // Checks the size before the index is used. No script variable refers to the texture any more,
    // so it is alive here because the frame buffer holds it.
    ASSERT_EQ(f->getColorBuffers().size(), 1u);
    ASSERT_NE(f->getColorBuffers()[0].get(), nullptr);
    // Reading the width goes through the texture object itself, so it shows more than a pointer
    // that is merely not null.
    EXPECT_EQ(static_cast<Texture2D*>(f->getColorBuffers()[0].get())->getWidth(), 4);
    EXPECT_EQ(native<Texture2D>("t")->getWidth(), 4);
}
