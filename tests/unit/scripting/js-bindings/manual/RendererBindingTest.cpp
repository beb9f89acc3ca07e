// The renderer bindings through real script calls: the classes on `renderer` and
// their chains, constructors with `_ctor`, finalizers by ownership, effect settings
// and their defaults, camera and light values, stage names and the hand-written
// members, and a table of bad calls with their exact lines. Main thread only.
#include "ScriptTestHarness.h"

#include "renderer/core/Camera.h"
#include "renderer/core/Config.h"
#include "renderer/core/Effect.h"
#include "renderer/core/Pass.h"
#include "renderer/core/Scene.h"
#include "scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <string>
#include <vector>

using orvel::renderer::Pass;
using script_test::Captured;

namespace {

// The helpers of a source build the text a log entry should contain. Their first number is the
// position the binding reports for itself, so code inserted above a reporting statement in either
// binding source shifts that number and breaks the matching expectation here.
const loglines::Source kAuto("scripting/js-bindings/auto/jsb_renderer_auto");
const loglines::Source kManual("scripting/js-bindings/manual/jsb_renderer_manual");

// An effect of one technique with two passes, as an effect asset describes it.
constexpr const char kTwoPassEffect[] =
    "var effect = new renderer.EffectNative();"
    "effect.init([{_name: 't', _passes: [{_programName: 'p', _cullMode: 0x404, _blendAlphaEq: 0x800A,"
    "  _blendSrcAlpha: 0x302, _blendDstAlpha: 0x303, _depthFunc: 0x203},"
    " {_programName: 'p', _cullMode: 0x404, _defines: {USE_TEXTURE: true}}]}]);";

// Gives each test an engine with the gfx and renderer classes registered, plus a way to reach the
// native behind a script global. Tests drive the bindings through script and use that native to
// check state directly.
class RendererBinding : public script_test::ScriptTest {
protected:
    void SetUp() override {
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        // Hooks and callbacks are added before the base SetUp runs, so that they are in place when
        // it brings the engine up. Added afterwards, the class-type table and the renderer classes
        // would miss that start.
        e->addBeforeInitHook([] { JSBClassType::init(); });
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_gfx);
        e->addRegisterCallback(register_all_renderer);
        ScriptTest::SetUp();
    }

    // Looks the global up and returns the private pointer of its script object as T. The result is
    // null when the name holds no object and when the object has no native bound to it. The cast
    // from void* is unchecked, so T has to be the type the binding stored; callers that just
    // compare pointers or test for null use void. The caller gains no ownership.
    template <typename T>
    T* native(const char* global) {
        se::Value v;
        if (!engine->getGlobalObject()->getProperty(global, &v) || !v.isObject()) return nullptr;
        return static_cast<T*>(v.toObject()->getPrivateData());
    }
};

// Checks the shape of the registered classes from script alone, without creating a native.
TEST_F(RendererBinding, ClassesInheritFromTheirParentsAndOnlyAssemblersHaveCtor) {
    struct Chain {
        const char* child;
        const char* parent;
    };
    // Each pair names the direct parent, because Object.getPrototypeOf looks one level up.
    // MaskAssembler, for example, has to sit right on SimpleSprite2D; a link straight to
    // AssemblerSprite would fail even though instanceof would still hold.
    const Chain chains[] = {
        {"MaskAssembler", "SimpleSprite2D"},
        {"SimpleSprite2D", "AssemblerSprite"},
        {"SimpleSprite3D", "AssemblerSprite"},
        {"SlicedSprite2D", "AssemblerSprite"},
        {"SlicedSprite3D", "AssemblerSprite"},
        {"AssemblerSprite", "Assembler"},
        {"TiledMapAssembler", "Assembler"},
        {"Particle3DAssembler", "Assembler"},
        {"Assembler", "AssemblerBase"},
        {"MeshAssembler", "CustomAssembler"},
        {"CustomAssembler", "AssemblerBase"},
        {"ForwardRenderer", "Base"},
        {"NodeMemPool", "MemPool"},
        {"EffectNative", "EffectBase"},
        {"EffectVariant", "EffectBase"},
    };
    for (const Chain& c : chains) {
        std::string code = std::string("Object.getPrototypeOf(renderer.") + c.child + ".prototype) === renderer." +
                           c.parent + ".prototype";
        EXPECT_EQ(evalText(code), "true") << c.child << " -> " << c.parent;
    }
    // The filter keeps the names that fail, so an empty join means every class passed, and a
    // failure prints the offending names.
    EXPECT_EQ(evalText("['AssemblerBase','Assembler','AssemblerSprite','SimpleSprite2D','SimpleSprite3D',"
                       "'SlicedSprite2D','SlicedSprite3D','MaskAssembler','TiledMapAssembler','Particle3DAssembler',"
                       "'CustomAssembler','MeshAssembler'].filter(function (n) {"
                       "  return typeof renderer[n].prototype.ctor !== 'function'; }).join()"),
              "");
    // The `in` operator also walks the prototype chain, so a `ctor` inherited from a parent would
    // be reported as well as an own one.
    EXPECT_EQ(evalText("['Camera','Light','Scene','View','NodeProxy','MemPool','RenderFlow','ProgramLib','Base',"
                       "'EffectNative','EffectVariant','RenderDataList'].filter(function (n) {"
                       "  return 'ctor' in renderer[n].prototype; }).join()"),
              "");
    // Without ov.Class.extend at registration nothing is set.
    EXPECT_EQ(evalText("'extend' in renderer.Assembler"), "false");
    EXPECT_EQ(evalText("typeof renderer.Config.addStage"), "function");
}

// Follows three ways a script object meets its native: a normal construction, a construction with
// a bad argument count, and a `ctor` call on an object that was made without its constructor.
TEST_F(RendererBinding, ConstructorsBindBeforeCtorAndFailedOnesLeaveNoNative) {
    // Each `_ctor` hook is deleted right after its one use, so later constructions in the script
    // do not run it. Object.create gives the sprite its prototype without running the constructor,
    // so the native that setUseModel needs can come only from the `ctor` call.
    Captured c = evalCaptured(
        "var seen = [];"
        "renderer.Camera.prototype._ctor = function () { seen.push(arguments.length + ':' + this.getFar()); };"
        "var cam = new renderer.Camera(1, 2, 3);"
        "delete renderer.Camera.prototype._ctor;"
        "renderer.EffectVariant.prototype._ctor = function () { seen.push('variant ' + arguments.length); };"
        "var bad = new renderer.EffectVariant(1, 2);"
        "delete renderer.EffectVariant.prototype._ctor;"
        "bad.updateHash(3);"
        "var sprite = Object.create(renderer.SimpleSprite2D.prototype);"
        "sprite.ctor(); sprite.setUseModel(true);");
    // The camera hook sees all three arguments and can already call getFar, which gives 1000 for a
    // fresh camera; this proves the native is bound before `_ctor` runs. The variant hook still
    // runs with its two arguments although that construction failed.
    EXPECT_EQ(evalText("seen.join('|')"), "3:1000|variant 2");
    EXPECT_NE(native<orvel::renderer::Camera>("cam"), nullptr);
    // A failed construction still yields a script object, but one without a native, which is why
    // the later updateHash call on it reports an invalid native.
    EXPECT_EQ(native<void>("bad"), nullptr);
    EXPECT_NE(native<void>("sprite"), nullptr);
    EXPECT_EQ(loglines::occurrences(c.err, kAuto.wrongCountOnly(3163, 2)), 1) << c.err;
    EXPECT_NE(c.err.find(kAuto.invalidNative(3180, "js_renderer_EffectVariant_updateHash")), std::string::npos)
        << c.err;

    // ctor on a receiver that already holds a native keeps the first one.
    void* first = native<void>("sprite");
    c = evalCaptured("sprite.ctor();");
    EXPECT_EQ(native<void>("sprite"), first);
    EXPECT_NE(c.err.find("js_renderer_SimpleSprite2D_constructor : Error processing arguments"), std::string::npos)
        << c.err;
}

// Covers both ownership models. A camera is reference counted, so its script object holds one
// reference; a scene has no count and is tracked in NonRefNativePtrMap until its script object is
// finalized.
TEST_F(RendererBinding, NativeObjectsKeepOneScriptObjectAndFinalizersFollowOwnership) {
    ASSERT_TRUE(
        eval("var effect = new renderer.EffectNative(); var variant = new renderer.EffectVariant(effect);"
             "var same = variant.getEffect() === variant.getEffect() && variant.getEffect() === effect;"
             "var scene = new renderer.Scene(); var cams = [new renderer.Camera(), new renderer.Camera()];"
             "scene.addCamera(cams[0]); scene.addCamera(cams[1]);"
             "var listed = scene.getCameras(); var fresh = listed !== scene.getCameras();"));
    // The array from getCameras is new on each call, while its elements are the very script
    // objects that were added. Identity has to hold, or properties that script puts on a camera
    // would be lost on the way back.
    EXPECT_EQ(evalText("same && fresh && listed.length === 2 && listed[0] === cams[0] && listed[1] === cams[1]"),
              "true");
    // The scene holds two cameras, so index 5 is out of range and gives null, not undefined.
    EXPECT_EQ(evalText("scene.getCamera(5)"), "null");

    // A native camera handed to script gains one reference, which collection gives back.
    auto* camera = new orvel::renderer::Camera();
    {
        // The inner scope drops this value before collection, so it no longer refers to the
        // camera's script object when the count is read again.
        se::Value v;
        ASSERT_TRUE(native_ptr_to_seval(camera, &v));
        // One reference comes from `new` and one from the script object.
        EXPECT_EQ(camera->getReferenceCount(), 2u);
    }
    // A script-made scene is the script's to delete; it leaves the record when collected.
    auto* scene = native<orvel::renderer::Scene>("scene");
    ASSERT_NE(scene, nullptr);
    EXPECT_NE(se::NonRefNativePtrMap::find(scene), se::NonRefNativePtrMap::end());
    // Clearing both globals makes the scene unreachable. The loop then leaves 2000 unreachable
    // objects of each of five classes, so their finalizers have real work to do in the collections
    // below.
    ASSERT_TRUE(
        eval("scene = null; listed = null;"
             "for (var i = 0; i < 2000; i++) { new renderer.Scene(); new renderer.Light();"
             "  new renderer.MeshAssembler(); new renderer.NodeMemPool(); new renderer.RenderDataList(); }"));
    collect();
    collect();
    EXPECT_EQ(camera->getReferenceCount(), 1u);
    // The pointer now serves as a lookup key and nothing more; its scene has been finalized and
    // must not be dereferenced.
    EXPECT_EQ(se::NonRefNativePtrMap::find(scene), se::NonRefNativePtrMap::end());
    // Gives back the reference from `new`, the last one left.
    camera->release();
}

// Omitted arguments of the setters mean fixed defaults, not "leave as it is". The asset gives its
// first pass values that differ from those defaults, so a setter that skipped the omitted fields
// would be caught.
TEST_F(RendererBinding, EffectSettingsApplyTheirDefaultsToTheSelectedPasses) {
    ASSERT_TRUE(eval(kTwoPassEffect));
    auto* effect = native<orvel::renderer::Effect>("effect");
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->getPasses().size(), 2u);
    auto state = [&](size_t pass, uint32_t slot) { return effect->getPasses().at(pass)->getOwnState(slot); };

    // Four of nine arguments are given. The first pass came with alpha equation 0x800A and alpha
    // factors 0x302 and 0x303; the call replaces them with 0x8006, 1 and 0. With no pass index,
    // both passes are written.
    ASSERT_TRUE(eval("effect.setBlend(true, 0x800A, 0x302, 0x303);"));
    for (size_t p = 0; p < 2; p++) {
        EXPECT_EQ(state(p, Pass::BLEND), 1);
        EXPECT_EQ(state(p, Pass::BLEND_SRC), 0x302);
        EXPECT_EQ(state(p, Pass::BLEND_ALPHA_EQ), 0x8006) << "defaults, not the pass's own";
        EXPECT_EQ(state(p, Pass::BLEND_SRC_ALPHA), 1);
        EXPECT_EQ(state(p, Pass::BLEND_DST_ALPHA), 0);
        // State slots are read as signed values, so a colour with all bits set comes back as -1
        // and needs the cast to compare as 0xFFFFFFFF.
        EXPECT_EQ(static_cast<uint32_t>(state(p, Pass::BLEND_COLOR)), 0xFFFFFFFFu);
    }
    // Called without arguments, setBlend turns blending off and also puts the equation back from
    // 0x800A to 0x8006. setDepth gets just the test flag, so writing goes to 0 and the first
    // pass's 0x203 function becomes 0x201.
    ASSERT_TRUE(eval("effect.setBlend(); effect.setStencil(); effect.setDepth(true);"));
    for (size_t p = 0; p < 2; p++) {
        EXPECT_EQ(state(p, Pass::BLEND), 0);
        EXPECT_EQ(state(p, Pass::BLEND_EQ), 0x8006);
        EXPECT_EQ(state(p, Pass::STENCIL_FUNC_FRONT), 0x207);
        EXPECT_EQ(state(p, Pass::STENCIL_FUNC_BACK), 0x207);
        EXPECT_EQ(state(p, Pass::STENCIL_REF_FRONT), 0);
        EXPECT_EQ(state(p, Pass::STENCIL_MASK_BACK), 0xFF);
        EXPECT_EQ(state(p, Pass::STENCIL_ZPASS_OP_FRONT), 0x1E00);
        EXPECT_EQ(state(p, Pass::DEPTH_TEST), 1);
        EXPECT_EQ(state(p, Pass::DEPTH_WRITE), 0);
        EXPECT_EQ(state(p, Pass::DEPTH_FUNC), 0x201);
    }
    // The second argument picks a pass. Index 1 changes the second pass alone; index 2 lies past
    // the two passes and changes neither, so 0x408 shows up nowhere.
    Captured c = evalCaptured("effect.setCullMode(0x405, 1); effect.setCullMode(0x408, 2);");
    EXPECT_EQ(state(0, Pass::CULL_MODE), 0x404);
    EXPECT_EQ(state(1, Pass::CULL_MODE), 0x405);

    EXPECT_EQ(evalText("effect.getPasses().length + ' ' + new renderer.EffectNative().getPasses().length"), "2 0");
    // USE_TEXTURE is defined on the second pass only, so finding it without an index shows that
    // the lookup goes on past the first pass. An unknown name, an index past the passes and an
    // unknown property all give null.
    EXPECT_EQ(evalText("effect.getDefine('USE_TEXTURE') + ' ' + effect.getDefine('NOPE') + ' ' +"
                       "effect.getDefine('USE_TEXTURE', 2) + ' ' + effect.getProperty('nope')"),
              "true null null null");
    EXPECT_EQ(evalText("effect.self() === effect.self() && effect.self() !== new renderer.EffectNative().self()"),
              "true");
}

// Sets values through script and reads them back as text, which lets one table cover numbers,
// arrays, objects and null.
TEST_F(RendererBinding, CameraAndLightValuesRoundTrip) {
    ASSERT_TRUE(
        eval("var cam = new renderer.Camera(); var light = new renderer.Light();"
             "cam.setClearFlags(true); cam.setStages(['opaque']); cam.setFrameBuffer(null);"
             "light.setColor(1, 1, 1); light.setType(1);"));
    struct Case {
        const char* code;
        const char* value;
    };
    // The rows share the globals made above. A row may hold several statements, and the value of
    // the last expression is what counts. `true` given as clear flags reads back as 1. The matrix
    // row names its fields m00 to m15 with a padded index and stores i + 1, so element 15 is 16.
    const Case cases[] = {
        {"cam.getClearFlags()", "1"},
        {"var s = cam.getStages(); s !== cam.getStages() && s.join()", "opaque"},
        {"cam.getFrameBuffer()", "null"},
        {"var c = light.getColor(); [c.r, c.g, c.b].join()", "1,1,1"},
        {"light.getViewPorjMatrix().join() === light.getViewProjMatrix().join()", "true"},
        {"var m = {}; for (var i = 0; i < 16; i++) m['m' + (i < 10 ? '0' : '') + i] = i + 1;"
         " cam.setWorldMatrix(m); light.setWorldMatrix(m); light.getWorldMatrix()[15]",
         "16"},
        {"light.getShadowMap()", "null"},
        {"typeof light.getPositionUniform().z", "number"},
    };
    for (const Case& k : cases) EXPECT_EQ(evalText(k.code), k.value) << k.code;
}

// Stage names can be added through `renderer` or through Config, and both feed the table that
// native code reads.
TEST_F(RendererBinding, StageNamesAndNodeMembers) {
    EXPECT_EQ(evalText("renderer.stageID('never-added-stage')"), "-1");
    ASSERT_TRUE(
        eval("renderer.addStage('rb-first'); renderer.Config.addStage('rb-second');"
             "renderer.addStage('rb-first');"));
    // The IDs are read from the native side rather than written as constants, so the test does not
    // depend on stages added earlier in the process.
    int32_t first = orvel::renderer::Config::getStageID("rb-first");
    int32_t second = orvel::renderer::Config::getStageID("rb-second");
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    EXPECT_EQ(evalText("renderer.stageID('rb-first')"), std::to_string(first));
    // The result is the bitwise OR of the known IDs. The unknown name has to be left out: its -1
    // would set every bit.
    EXPECT_EQ(evalText("renderer.stageIDs(['rb-first', 'nope', 'rb-second'])"),
              std::to_string(static_cast<uint32_t>(first) | static_cast<uint32_t>(second)));
    EXPECT_EQ(evalText("renderer.stageIDs([])"), "0");

    // The out object is filled in place and returned. It starts without a `z`, so a number there
    // proves that the call wrote to it.
    EXPECT_EQ(evalText("var cam = new renderer.Camera(); var out = {x: 9};"
                       "var r = cam.screenToWorld(out, {x: 0, y: 0, z: 0}, 100, 100);"
                       "r === out && typeof out.x === 'number' && typeof out.z === 'number'"),
              "true");
    // The camera works with the native proxy found under `_proxy`, yet getNode hands back the
    // script node, which the proxy knows as its `_owner`.
    EXPECT_EQ(evalText("var node = {_proxy: new renderer.NodeProxy(0, 0, 'n', 'n')}; node._proxy._owner = node;"
                       "cam.setNode(node); cam.getNode() === node"),
              "true");
}

// Each bad call logs its lines, returns undefined and the script goes on.
TEST_F(RendererBinding, BadCallsLogTheirLinesAndChangeNothing) {
    // The far value of 50 differs from the default 1000, so the check at the end notices both an
    // accepted bad value and a reset.
    ASSERT_TRUE(eval(std::string(kTwoPassEffect) +
                     "var cam = new renderer.Camera(); cam.setFar(50); var light = new renderer.Light();"
                     "var proxy = new renderer.NodeProxy(0, 0, 'n', 'n'); var variant = new renderer.EffectVariant();"
                     "var pool = new renderer.NodeMemPool(); var flow = new renderer.RenderFlow(null, null, null);"
                     "var sprite = new renderer.SimpleSprite2D(); var base = new renderer.Base();"));
    struct Case {
        const char* code;
        std::string expected;
    };
    // For wrongCount the numbers after the position are the count given and the count wanted, so
    // setColor with three of its four arguments is 3, 4. The rows mix wrong counts, wrong types,
    // NaN, receivers of another class and missing or foreign node proxies. The sprite row expects
    // the Assembler name, because the inherited method reports under the class that defines it.
    const Case cases[] = {
        {"cam.setColor(1, 0, 0)", kAuto.wrongCount(3267, 3, 4)},
        {"cam.setFar(true)", kAuto.argumentError(3281, "js_renderer_Camera_setFar")},
        {"cam.setFar(NaN)", kAuto.argumentError(3281, "js_renderer_Camera_setFar")},
        {"cam.getFar(1)", kAuto.wrongCount(3217, 1, 0)},
        {"cam.setStages('opaque')", kAuto.argumentError(3316, "js_renderer_Camera_setStages")},
        {"cam.setWorldMatrix({m00: 1})", kAuto.argumentError(3331, "js_renderer_Camera_setWorldMatrix")},
        {"renderer.Camera.prototype.setFar.call({}, 1)", kAuto.invalidNative(3280, "js_renderer_Camera_setFar")},
        {"renderer.NodeProxy.prototype.destroyImmediately.call(cam)",
         kAuto.invalidNative(2020, "js_renderer_NodeProxy_destroyImmediately")},
        {"renderer.Camera.prototype.setNode.call(light, {})", kManual.invalidNative(300, "js_renderer_Camera_setNode")},
        {"proxy.setAssembler({})", kAuto.argumentError(2006, "js_renderer_NodeProxy_setAssembler")},
        {"proxy.setAssembler(cam)", kAuto.argumentError(2006, "js_renderer_NodeProxy_setAssembler")},
        {"sprite.updateMeshIndex(true, 0)", kAuto.argumentError(271, "js_renderer_Assembler_updateMeshIndex")},
        {"flow.render(proxy)", kAuto.wrongCount(2283, 1, 3)},
        {"flow.render(proxy, NaN)", kAuto.argumentError(2279, "js_renderer_RenderFlow_render")},
        {"pool.updateNodeData(0,1,2,3,4,5,6,7,8,9,10)", kAuto.wrongCount(1905, 11, 12)},
        {"variant.updateHash(NaN)", kAuto.argumentError(3181, "js_renderer_EffectVariant_updateHash")},
        {"variant.copy(null)", kAuto.argumentError(3166, "js_renderer_EffectVariant_copy")},
        {"effect.setBlend(1,2,3,4,5,6,7,8,9,10)", kAuto.wrongCount(3081, 10, 9)},
        {"base.init(null)", kAuto.wrongCountOnly(3613, 1)},
        {"new renderer.NodeProxy(0, 0)", kAuto.wrongCount(2144, 2, 4)},
        {"new renderer.ProgramLib(null, 5)", "Convert parameter to vector of ProgramLib Template failed!"},
        {"cam.setNode({})", kManual.checkFailed(307, "js_renderer_Camera_setNode : Cannot find node proxy form Node",
                                                "js_renderer_Camera_setNode")},
        {"light.setNode({_proxy: cam})",
         kManual.checkFailed(191, "js_renderer_Light_setNode : Invalid Node Proxy", "js_renderer_Light_setNode")},
        {"cam.screenToWorld({}, {x: 0, y: 0, z: 0}, 1)", kManual.wrongCount(108, 3, 4)},
        {"effect.setProperty('color', 1, 'x', false)",
         kManual.checkFailed(410, "js_renderer_EffectBase_setProperty : passIdx Error",
                             "js_renderer_EffectBase_setProperty")},
        {"renderer.stageIDs(5)", kManual.checkFailed(269, "Convert arg0 failed!", "js_renderer_getStageIDs")},
    };
    for (const Case& k : cases) {
        bool ok = false;
        Captured c = evalCaptured(std::string("var r = ") + k.code + "; r === undefined", &ok);
        EXPECT_TRUE(ok) << k.code;
        // The expected text is searched for within the captured log, since one bad call writes
        // more than one entry; the next check looks for the closing one.
        EXPECT_NE(c.err.find(k.expected), std::string::npos)
            << k.code << "\nexpected: " << k.expected << "\ngot: " << c.err;
        EXPECT_NE(c.err.find("[ERROR] Failed to invoke"), std::string::npos) << k.code;
    }
    // Neither setFar(true) nor setFar(NaN) got through, and the setBlend call with ten arguments
    // was refused before it wrote any state.
    EXPECT_EQ(evalText("cam.getFar()"), "50");
    EXPECT_EQ(native<orvel::renderer::Effect>("effect")->getPasses().at(0)->getOwnState(Pass::BLEND_COLOR), -1);
}

}  // namespace
