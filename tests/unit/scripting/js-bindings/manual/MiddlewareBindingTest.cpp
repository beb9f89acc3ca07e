// The middleware and particle bindings through real script calls: the manager's
// singleton and module ids, texture pages and their parameter callback, the
// emitter's settings, its bad calls and their exact lines, and a script emitter
// on a node that emits, falls, drains and finishes with its callbacks. Main
// thread only, with the test GL context current (the mesh buffers are GPU
// buffers).
#include "ScriptTestHarness.h"
#include "editor-support/particle/ParticleTestSupport.h"

#include "editor-support/middleware/Texture2D.h"
#include "renderer/device/Texture2D.h"
#include "scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_editor_support_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_particle_auto.h"
#include "scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using orvel::ParticleSimulator;
using particle_test::MiddlewareManager;
using particle_test::ParticleStage;
using particle_test::RefPtr;
using script_test::Captured;
using script_test::capture;

namespace {

// Each source stands for one binding file and builds the log lines expected from it. A single bad
// call can log from two of them, as emitParticle(5) does below.
const loglines::Source kMiddleware("scripting/js-bindings/auto/jsb_orvel_editor_support_auto");
const loglines::Source kParticle("scripting/js-bindings/auto/jsb_orvel_particle_auto");
const loglines::Source kConversions("scripting/js-bindings/manual/jsb_conversions");

// Adds to the script harness what these tests need: the graphics and particle bindings, a stage
// that owns native nodes and effects, and helpers that pass objects between C++ and script.
class MiddlewareBinding : public script_test::ScriptTest {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test goes on to create GPU
        // buffers without a context.
        ASSERT_TRUE(orvel::testsupport::ensureGLContext())
            << "the middleware binding tests need a display (run under Xvfb)";
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        // As the module registration installs them, in its order.
        e->addBeforeInitHook([] { JSBClassType::init(); });
        // Mirrors the init hook: the class table is set up before the engine initialises and taken
        // down only after its cleanup.
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_gfx);
        e->addRegisterCallback(register_all_renderer);
        e->addRegisterCallback(register_all_editor_support);
        e->addRegisterCallback(register_all_particle);
        ScriptTest::SetUp();
    }

    void TearDown() override {
        ScriptTest::TearDown();
        // After the engine: script objects of its node may hold the node until then.
        stage.reset();
        // The manager is a process-wide singleton. Destroying it makes the next getInstance()
        // create a new one, so no test inherits another's manager.
        MiddlewareManager::destroyInstance();
    }

    // Replaces any earlier stage. The returned reference, and the node and effect pointers taken
    // from the stage, hold only until the next makeStage() or TearDown.
    ParticleStage& makeStage() {
        stage = std::make_unique<ParticleStage>();
        return *stage;
    }

    // Stays null in tests that never call makeStage(), so call that before reading the node or
    // effect through it.
    std::unique_ptr<ParticleStage> stage;

    // Hands a native object to script as the global name.
    template <typename T>
    void give(const char* name, T* object) {
        se::Value v;
        ASSERT_TRUE(native_ptr_to_seval(object, &v));
        ASSERT_TRUE(engine->getGlobalObject()->setProperty(name, v));
    }

    // The reverse of give(): returns the native pointer behind a script global, or null if the
    // global is missing or not an object. The cast is unchecked, so the caller must name the
    // object's real type. The pointer carries no ownership.
    template <typename T>
    T* native(const char* global) {
        se::Value v;
        if (!engine->getGlobalObject()->getProperty(global, &v) || !v.isObject()) return nullptr;
        return static_cast<T*>(v.toObject()->getPrivateData());
    }

    // Runs code that must log nothing and returns its completion value as text.
    std::string quiet(const std::string& code) {
        std::string text;
        // Only the error stream is checked. Text on the output stream passes unnoticed, so tests
        // that expect such lines capture them on their own.
        Captured c = capture([&] { text = evalText(code); });
        EXPECT_EQ(c.err, "") << code;
        return text;
    }
};

}  // namespace

TEST_F(MiddlewareBinding, TheManagerGivesOneSingletonAndCountsModuleIds) {
    // The count lasts as long as the process (an unsigned byte): each id is the last one's next.
    EXPECT_EQ(quiet("var first = middleware.MiddlewareManager.generateModuleID();"
                    "middleware.MiddlewareManager.generateModuleID() === (first + 1) % 256"),
              "true");
    EXPECT_EQ(
        quiet("var a = middleware.MiddlewareManager.getInstance(); a === middleware.MiddlewareManager.getInstance()"),
        "true");
    // The script object wraps the singleton itself and not a copy, so both sides must give the
    // same pointer.
    EXPECT_EQ(native<MiddlewareManager>("a"), MiddlewareManager::getInstance());

    // A manager of script's own drives none of the singleton's objects, and
    // collecting it leaves the singleton alone.
    RefPtr<ParticleSimulator> emitter = makeStage().makeEmitter();
    // Emitted while life still has its default of 0, so the particle starts with the minimum time
    // to live, kMinLife. Setting life afterwards does not change it. Its remaining time then shows
    // whether a manager has stepped this emitter.
    emitter->emitParticle(orvel::Vec3());
    emitter->life = 10;
    emitter->onEnable();
    EXPECT_EQ(quiet("var own = new middleware.MiddlewareManager(); own.update(0.1); own.render(0.1);"
                    "own === a"),
              "false");
    // Unchanged after own.update and own.render, so the second manager did not reach an emitter
    // enabled on the singleton.
    EXPECT_EQ(emitter->getParticles()[0]->timeToLive, ParticleSimulator::kMinLife);
    // Drops the last script reference, so that collect() can free the second manager. The step
    // through a that follows shows the singleton still drives the emitter.
    quiet("own = null;");
    collect();
    EXPECT_EQ(quiet("a.render(0.0001); a === middleware.MiddlewareManager.getInstance()"), "true");
    EXPECT_LT(emitter->getParticles()[0]->timeToLive, ParticleSimulator::kMinLife);
    emitter->onDisable();

    // After destroyInstance the old script object no longer reaches a manager.
    Captured c = capture([&] { evalText("middleware.MiddlewareManager.destroyInstance(); a.render(0.1)"); });
    // destroyInstance() itself logs nothing. Both lines come from a.render, which finds no native
    // object behind a and so fails before it looks at its arguments.
    EXPECT_EQ(c.err, kMiddleware.invalidNative(100, "js_orvel_editor_support_MiddlewareManager_render") +
                         kMiddleware.failedToInvoke(103, "js_orvel_editor_support_MiddlewareManager_render"));
    // The new singleton gets a script object of its own; the old, detached one is not used again.
    EXPECT_EQ(quiet("middleware.MiddlewareManager.getInstance() !== a"), "true");
}

TEST_F(MiddlewareBinding, TexturePagesCarryTheirSizesIndexGpuTextureAndParameterCallback) {
    auto* gpu = new orvel::renderer::Texture2D();
    give("gpu", gpu);
    gpu->release();  // the script object holds it now
    EXPECT_EQ(quiet(R"(
        var page = new middleware.Texture2D();
        var calls = [];
        page.setPixelsWide(256); page.setPixelsHigh(128); page.setRealTextureIndex(7);
        page.setNativeTexture(gpu);
        page.setTexParamCallback(function (index, min, mag, s, t) {
            calls.push([this === page, index, min, mag, s, t].join());
        });
        [page.getPixelsWide(), page.getPixelsHigh(), page.getRealTextureIndex(), page.getNativeTexture() === gpu].join()
    )"),
              "256,128,7,true");
    auto* page = native<orvel::middleware::Texture2D>("page");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getNativeTexture(), gpu);
    // Counted while the page holds its reference, so that clearing the page's texture can later be
    // seen as exactly one less.
    const int gpuCount = gpu->getReferenceCount();

    // The callback gets the page's texture index first, here the 7 set above, and then the four
    // parameters in the order they stand here, with the page as this.
    page->setTexParameters({9729, 9728, 33071, 10497});
    EXPECT_EQ(quiet("calls.join(';')"), "true,7,9729,9728,33071,10497");

    // Null clears the callback (no error); later parameters call nothing.
    EXPECT_EQ(quiet("page.setTexParamCallback(null); calls = []; 0"), "0");
    page->setTexParameters({9728, 9728, 10497, 10497});
    EXPECT_EQ(quiet("calls.length"), "0");

    // Null releases the GPU texture.
    EXPECT_EQ(quiet("page.setNativeTexture(null); page.getNativeTexture()"), "null");
    // The pointer is still good to read here, because the script global gpu keeps its own
    // reference to the texture.
    EXPECT_EQ(gpu->getReferenceCount(), gpuCount - 1);
}

// As with the storage calls, a failure logs its cause and then the wrapper's failedToInvoke line.
// The cases run in order on the same three objects, so none may leave a change behind that a later
// one would notice.
TEST_F(MiddlewareBinding, BadCallsLogTheirExactLines) {
    // bare is a plain object with no native one behind it, there to be passed as this to a
    // borrowed method.
    ASSERT_TRUE(
        eval("var page = new middleware.Texture2D(); var ps = new middleware.ParticleSimulator();"
             "var mgr = middleware.MiddlewareManager.getInstance(); var bare = {};"));
    const std::string texParams = "js_orvel_editor_support_Texture2D_setTexParameters";
    const std::string render = "js_orvel_editor_support_MiddlewareManager_render";
    const std::string startColor = "js_orvel_particle_ParticleSimulator_setStartColor";
    const std::string emit = "js_orvel_particle_ParticleSimulator_emitParticle";
    const std::string uvs = "js_orvel_particle_ParticleSimulator_updateUVs";
    const std::string stop = "js_orvel_particle_ParticleSimulator_stop";
    const std::string setLife = "js_orvel_particle_ParticleSimulator_set_life";
    struct Case {
        const char* code;
        std::string err;
        const char* result;
    };
    // wrongCount takes the line, the count given and the count wanted, so setStartColor with three
    // channels is (642, 3, 4). emitParticle(5) logs one line more than emitParticle({x: 1, y: 2}):
    // a number already fails the check for an object, while the object only lacks its z. The
    // failed ps.life assignment does not throw, and life then reads as its old value, 0.
    const Case cases[] = {
        {"mgr.render()", kMiddleware.wrongCount(102, 0, 1) + kMiddleware.failedToInvoke(103, render), "undefined"},
        {"page.setTexParameters({})",
         kMiddleware.argumentError(292, texParams) + kMiddleware.failedToInvoke(290, texParams), "undefined"},
        {"page.setTexParameters()", kMiddleware.wrongCount(293, 0, 1) + kMiddleware.failedToInvoke(290, texParams),
         "undefined"},
        {"ps.setStartColor(255, 0, 0)", kParticle.wrongCount(642, 3, 4) + kParticle.failedToInvoke(643, startColor),
         "undefined"},
        {"ps.emitParticle(5)",
         kConversions.checkFailed(277, "Convert parameter to Vec3 failed!", "seval_to_Vec3") +
             kParticle.argumentError(591, emit) + kParticle.failedToInvoke(593, emit),
         "undefined"},
        {"ps.emitParticle({x: 1, y: 2})", kParticle.argumentError(591, emit) + kParticle.failedToInvoke(593, emit),
         "undefined"},
        {"ps.updateUVs([0, 1, 'a'])", kParticle.argumentError(631, uvs) + kParticle.failedToInvoke(633, uvs),
         "undefined"},
        {"middleware.ParticleSimulator.prototype.stop.call(bare)",
         kParticle.invalidNative(600, stop) + kParticle.failedToInvoke(603, stop), "undefined"},
        {"ps.life = {}; ps.life", kParticle.newValueError(153, setLife) + kParticle.failedToInvoke(154, setLife), "0"},
        // The callback setters take anything: a non-function clears.
        {"ps.setStopCallback(3); ps.setFinishedCallback({}); 1", "", "1"},
    };
    for (const Case& c : cases) {
        std::string text;
        Captured out = capture([&] { text = evalText(c.code); });
        // Compares the whole error output, so an extra line fails a case just as a missing one
        // does.
        EXPECT_EQ(out.err, c.err) << c.code;
        EXPECT_EQ(text, c.result) << c.code;
    }
    // Nothing a failed call touched changed the emitter.
    auto* ps = native<ParticleSimulator>("ps");
    ASSERT_NE(ps, nullptr);
    // Both bad emitParticle calls failed before they emitted anything.
    EXPECT_EQ(ps->getParticleCount(), 0u);
}

TEST_F(MiddlewareBinding, EmitterSettingsReadBackThroughTheirConversions) {
    // The constructor accepts extra arguments and ignores them. The expected values follow the
    // order of names, so a new setting needs its place in both. The defaults other than 0 are
    // duration -1, rotationIsDir false and aspectRatio 1.
    EXPECT_EQ(quiet(R"(
        var ps = new middleware.ParticleSimulator(1, 'any', {});
        var names = ['positionType', 'emissionRate', 'totalParticles', 'duration', 'emitterMode', 'life', 'lifeVar',
            'startSize', 'startSizeVar', 'endSize', 'endSizeVar', 'startSpin', 'startSpinVar', 'endSpin', 'endSpinVar',
            'angle', 'angleVar', 'speed', 'speedVar', 'radialAccel', 'radialAccelVar', 'tangentialAccel',
            'tangentialAccelVar', 'rotationIsDir', 'startRadius', 'startRadiusVar', 'endRadius', 'endRadiusVar',
            'rotatePerS', 'rotatePerSVar', 'aspectRatio'];
        names.map(function (n) { return ps[n]; }).join() + '|' + ps.active() + ',' + ps.getParticleCount()
    )"),
              "0,0,0,-1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,false,0,0,0,0,0,0,1|false,0");

    struct Case {
        const char* assign;
        const char* readBack;
    };
    // Integer settings drop the fraction, so 12.7 reads back as 12 and 2.9 as 2, and true becomes
    // 1. life is kept as a 32-bit float, so 0.1 returns as the nearest one, 0.10000000149011612,
    // while 0.5 is exact.
    const Case cases[] = {
        {"ps.totalParticles = 12.7", "12"},       {"ps.emitterMode = true", "1"},   {"ps.positionType = 2.9", "2"},
        {"ps.life = 0.1", "0.10000000149011612"}, {"ps.rotationIsDir = 1", "true"}, {"ps.aspectRatio = 0.5", "0.5"},
    };
    for (const Case& c : cases) {
        // Cuts the property from the assignment at the first space, so "ps.life = 0.1" becomes
        // "ps.life = 0.1; ps.life" and the script's result is the value read back. Each assign
        // text therefore needs a space before its equals sign.
        const std::string code =
            std::string(c.assign) + "; " + std::string(c.assign).substr(0, std::string(c.assign).find(' '));
        EXPECT_EQ(quiet(code), c.readBack) << c.assign;
    }
    auto* ps = native<ParticleSimulator>("ps");
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->totalParticles, 12u);
    EXPECT_EQ(ps->emitterMode, 1);

    // Colours: each channel truncated to a byte; a wrong count changes nothing.
    quiet(
        "ps.setStartColorVar(0, 0, 0, 0); ps.setStartColor(300.7, 7, true, 255); ps.life = 1;"
        "ps.emitParticle({x: 3, y: 4, z: 5}); 0");
    // Captured and not run through quiet(), because the wrong count logs errors. The particle
    // emitted next must still get the earlier colour. With the colour variance at 0 there is no
    // random spread, so the channels can be compared exactly.
    capture([&] { evalText("ps.setStartColor(1, 2, 3)"); });
    quiet("ps.emitParticle({x: 0, y: 0, z: 0}); 0");
    ASSERT_EQ(ps->getParticleCount(), 2u);
    for (const orvel::Particle* p : ps->getParticles()) {
        // 300.7 is cut to 300, and 300 - 256 leaves 44.
        EXPECT_EQ(p->color.r, 44);  // 300 truncated to 8 bits
        EXPECT_EQ(p->color.g, 7);
        EXPECT_EQ(p->color.b, 1);
        EXPECT_EQ(p->color.a, 255);
    }
    // The position passed to emitParticle is kept as the particle's start position.
    EXPECT_EQ(ps->getParticles()[0]->startPos.x, 3);
    EXPECT_EQ(ps->getParticles()[0]->startPos.y, 4);
    EXPECT_EQ(quiet("ps.getParticleCount()"), "2");
}

TEST_F(MiddlewareBinding, AScriptEmitterOnANodeEmitsFallsDrainsAndFinishesOnce) {
    // Places the node at x 100 and y 200, the point from which the quads below are measured.
    makeStage().place(100, 200, 0);
    give("node", stage->node.get());
    give("effect", stage->effect.get());
    // At 60 particles a second and steps of 1/60 s one particle is added per step, after a first
    // step that adds none, hence 0 to 11. Twelve steps are 0.2 s, short of both the 0.25 s
    // duration and the 0.5 s life, so no particle has died and the stop callback has not run. The
    // variances are all 0, which makes the run repeatable.
    ASSERT_EQ(quiet(R"(
        var mgr = middleware.MiddlewareManager.getInstance();
        var ps = new middleware.ParticleSimulator();
        ps.bindNodeProxy(node); ps.setEffect(effect); ps.updateUVs([0, 1, 1, 1, 0, 0, 1, 0]);
        ps.emissionRate = 60; ps.totalParticles = 40; ps.life = 0.5; ps.duration = 0.25;
        ps.startSize = 8; ps.endSize = -1; ps.angle = 90; ps.speed = 0;
        ps.setGravity(0, -400, 0);
        ps.setStartColor(255, 255, 255, 255); ps.setStartColorVar(0, 0, 0, 0);
        ps.setEndColor(255, 255, 255, 255); ps.setEndColorVar(0, 0, 0, 0);
        var stops = 0, finished = 0, wrongThis = 0;
        ps.setStopCallback(function () { stops++; if (this !== ps) wrongThis++; });
        ps.setFinishedCallback(function () { finished++; if (this !== ps) wrongThis++; });
        ps.reset(); ps.onEnable();
        var counts = [];
        for (var i = 0; i < 12; i++) { mgr.render(1 / 60); counts.push(ps.getParticleCount()); }
        counts.join()
    )"),
              "0,1,2,3,4,5,6,7,8,9,10,11");
    // Particles appear at the node and fall: the one emitted k steps ago has
    // fallen g t^2 k (k + 1) / 2 (velocity first, then position, every step).
    std::vector<particle_test::Quad> quads = stage->quads();
    ASSERT_EQ(quads.size(), 11u);
    std::vector<double> heights;
    for (const auto& q : quads) {
        // Corners 0 and 3 lie opposite each other, so their mean is the quad's centre. The width
        // stays 8 for particles of every age here, so an endSize of -1 keeps the start size.
        EXPECT_NEAR((q.x[0] + q.x[3]) / 2, 100.0, 1e-3);
        EXPECT_NEAR(q.x[1] - q.x[0], 8.0, 1e-3);
        EXPECT_EQ(q.rgba[0], 255);
        heights.push_back((q.y[0] + q.y[3]) / 2);
    }
    // Sorted from highest to lowest. The newest particle has fallen least, so heights[k - 1]
    // belongs to the one emitted k steps ago.
    std::sort(heights.rbegin(), heights.rend());
    const double t = 1.0 / 60.0;
    // One step of fall is 400 / 3600, about 0.111. For k = 1 the centre is at about 199.889, and
    // for k = 11 the factor is 66, which gives about 192.667.
    for (size_t k = 1; k <= heights.size(); ++k) {
        EXPECT_NEAR(heights[k - 1], 200.0 - 400.0 * t * t * double(k * (k + 1)) / 2.0, 1e-3)
            << "emitted " << k << " steps ago";
    }

    // Past the duration the stop callback runs every step; the script stops in it
    // at its third call, then the emitter drains and finishes once.
    ASSERT_EQ(quiet(R"(
        ps.setStopCallback(function () { stops++; if (stops === 3) this.stop(); });
        stops = 0;
        var steps = 0;
        while (ps.getParticleCount() > 0 && steps < 200) { mgr.render(1 / 60); steps++; }
        for (var i = 0; i < 5; i++) mgr.render(1 / 60);
        [stops, finished, wrongThis, ps.active(), ps.getParticleCount()].join()
    )"),
              "3,1,0,false,0");
    EXPECT_TRUE(stage->quads().empty());
    EXPECT_TRUE(native<ParticleSimulator>("ps")->isFinished());

    // A throwing stop callback runs again in the next step; the frame goes on.
    ASSERT_EQ(quiet("ps.setStopCallback(null); ps.duration = 0; ps.reset(); mgr.render(1 / 60); stops"), "3");
    // Neither error escapes from mgr.render, so the second render still runs. Each step calls the
    // callback once: stops goes from 3 to 5, "bad stop" is logged twice, and the emitter keeps its
    // particles because nothing stopped it.
    Captured c = capture([&] {
        evalText(
            "ps.setStopCallback(function () { stops++; throw new Error('bad stop'); });"
            "mgr.render(1 / 60); mgr.render(1 / 60);");
    });
    EXPECT_EQ(loglines::occurrences(c.err, "bad stop"), 2) << c.err;
    EXPECT_EQ(quiet("[stops, ps.getParticleCount() > 0].join()"), "5,true");
    quiet("ps.onDisable(); 0");
}

// Hostile settings from script: the first frame finishes, the emitter's particles stay
// bounded, and each condition is logged once.
TEST_F(MiddlewareBinding, RunawayRatesAndTotalsFromScriptStayBounded) {
    makeStage();
    give("node", stage->node.get());
    give("effect", stage->effect.get());
    // A total of -1 wraps to the largest unsigned 32-bit value, 4294967295. The rate is kept as a
    // float, which cannot hold 1e308, so it turns into Infinity. None of the four rates is then
    // positive and finite.
    ASSERT_EQ(quiet(R"(
        var mgr = middleware.MiddlewareManager.getInstance();
        function emitter(total, rate) {
            var ps = new middleware.ParticleSimulator();
            ps.bindNodeProxy(node); ps.setEffect(effect); ps.updateUVs([0, 1, 1, 1, 0, 0, 1, 0]);
            ps.totalParticles = total; ps.emissionRate = rate; ps.life = 10;
            ps.reset(); ps.onEnable();
            return ps;
        }
        var off = [-5, Infinity, -Infinity, 1e308].map(function (r) { return emitter(-1, r); });
        [off[0].totalParticles, off[3].emissionRate].join()
    )"),
              "4294967295,Infinity");
    // Four emitters are stepped three times but log four lines and not twelve, so the report comes
    // once per emitter.
    Captured c = capture([&] { evalText("for (var i = 0; i < 3; i++) mgr.render(1 / 60);"); });
    EXPECT_EQ(quiet("off.map(function (e) { return e.getParticleCount(); }).join()"), "0,0,0,0");
    EXPECT_EQ(loglines::occurrences(c.out, "is not a positive finite number"), 4) << c.out;
    // Disabled so that the renders below step only the runaway emitters and their log counts are
    // not mixed.
    EXPECT_EQ(quiet("off.forEach(function (e) { e.onDisable(); }); 0"), "0");

    const std::string max = std::to_string(ParticleSimulator::kMaxLiveParticles);
    // A rate of 1e9 is valid but asks for about 16.7 million particles in a step of 1/60 s, and
    // each of the three totals is far above the cap. Six steps are only 0.1 s against a life of 10
    // s, so no particle expires and each emitter is found exactly at kMaxLiveParticles.
    c = capture([&] {
        evalText(
            "var runaway = [Math.pow(2, 31) - 1, 4e9, -1].map(function (t) { return emitter(t, 1e9); });"
            "for (var i = 0; i < 6; i++) mgr.render(1 / 60);");
    });
    EXPECT_EQ(quiet("runaway.map(function (e) { return e.getParticleCount(); }).join()"), max + "," + max + "," + max);
    // One line per emitter for each of the two messages, although the limits apply over several
    // steps.
    EXPECT_EQ(loglines::occurrences(c.out, "in one step; the rest are dropped"), 3) << c.out;
    EXPECT_EQ(loglines::occurrences(c.out, "the most it may"), 3) << c.out;
    quiet("runaway.forEach(function (e) { e.onDisable(); }); 0");
}
