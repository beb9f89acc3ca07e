// The overloaded Spine members through real script calls: every form of the animation
// state's setAnimation and addAnimation, the state data's setMix, a bone's
// updateWorldTransform, the bounds' point and segment tests, the skeleton animation's
// file factories and the renderer's constructor, with what each form did, and the
// count line of a call that fits no form; an animation that another holder keeps
// keeps its listeners. The runtime objects are made here from the
// hand-made rig and handed to script. Main thread only.
#include "ExpectedLogLines.h"
#include "ScriptTestHarness.h"
#include "editor-support/spine/SpineTestSupport.h"

#include "base/AutoreleasePool.h"
#include "base/RefPtr.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/spine-tessel-support/SkeletonAnimation.h"
#include "editor-support/spine/spine.h"
#include "scripting/js-bindings/auto/jsb_orvel_spine_auto.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using script_test::Captured;
using script_test::capture;
using testing::HasSubstr;

namespace {

// Builds the expected log lines of the Spine wrappers from line numbers in this source; the
// numbers in the tests below must follow when that file changes.
const loglines::Source kAuto("scripting/js-bindings/auto/jsb_orvel_spine_auto");

// A call that fits no form: the count line without an expected count, then the wrapper's line.
std::string noForm(int countLine, int given, int invokeLine, const std::string& fn) {
    // The order is the order of logging, not of line numbers: for the renderer's constructor the
    // count line is 9001 and the line after it 9000.
    return kAuto.wrongCountOnly(countLine, given) + kAuto.failedToInvoke(invokeLine, fn);
}

// The fixture owns the runtime objects and script only gets handles to them, so each test can
// compare what script sees with the native object behind it.
class SpineBinding : public script_test::ScriptTest {
protected:
    void SetUp() override {
        data.reset(spine_test::readJson(spine_test::readFile(spine_test::fixtureDir() + "/rig.json")));
        // A second skeleton's data, needed only as the source of an animation that does not belong
        // to `data`.
        otherData.reset(spine_test::readJson(spine_test::readFile(spine_test::fixtureDir() + "/poses.json")));
        ASSERT_TRUE(data && otherData);
        skeleton = std::make_unique<spine::Skeleton>(data.get());
        // The bounds are computed from the bones' world transforms, so these must be there before
        // bounds->update below.
        skeleton->updateWorldTransform();
        stateData = std::make_unique<spine::AnimationStateData>(data.get());
        state = std::make_unique<spine::AnimationState>(stateData.get());
        bounds = std::make_unique<spine::SkeletonBounds>();
        bounds->update(*skeleton, true);

        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        // The hooks and the registration must be in place before ScriptTest::SetUp starts the
        // engine; the calls to give() and eval() after it rely on the registered classes.
        e->addBeforeInitHook([] { JSBClassType::init(); });
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_spine);
        ScriptTest::SetUp();
        give("data", data.get());
        give("otherData", otherData.get());
        give("skeleton", skeleton.get());
        give("stateData", stateData.get());
        give("state", state.get());
        give("bounds", bounds.get());
        // Declared with var at top level, so these names stay global for every later eval of the
        // test. The folder goes into a single-quoted literal, so its path must hold no quote or
        // backslash.
        ASSERT_TRUE(
            eval("var walk = data.findAnimation('walk'), idle = data.findAnimation('idle');"
                 "var dir = '" +
                 spine_test::fixtureDir() + "';"));
    }

    // Script goes first, while the objects its handles point to still exist. Then the pool drops
    // what the factories left in it, and the runtime objects go users before used: state before
    // stateData, bounds before skeleton, and the data they all refer to last.
    void TearDown() override {
        ScriptTest::TearDown();
        orvel::PoolManager::getInstance()->getCurrentPool()->clear();
        state.reset();
        stateData.reset();
        bounds.reset();
        skeleton.reset();
        otherData.reset();
        data.reset();
        orvel::middleware::MiddlewareManager::destroyInstance();
    }

    // Makes a native object a global of the script under the given name. It needs the started
    // engine, and the object stays the fixture's to free.
    template <typename T>
    void give(const char* name, T* object) {
        se::Value v;
        ASSERT_TRUE(native_ptr_to_rooted_seval(object, &v));
        ASSERT_TRUE(engine->getGlobalObject()->setProperty(name, v));
    }

    // Runs code that must log nothing and returns its completion value as text.
    std::string quiet(const std::string& code) {
        // The text is checked by the caller, the silence here; a call that gives the right value
        // but also logs still fails the test.
        std::string text;
        Captured c = capture([&] { text = evalText(code); });
        EXPECT_EQ(c.err, "") << code;
        return text;
    }

    // The code must run to its end even when the call in it is refused: a refused call logs and
    // does not throw. That is why ok is expected to be true in the error cases too.
    std::string errOf(const std::string& code) {
        bool ok = false;
        Captured c = evalCaptured(code, &ok);
        EXPECT_TRUE(ok) << code << "\n" << c.err;
        return c.err;
    }

    // Each call of the table logs exactly its lines.
    void expectLines(const std::vector<std::pair<std::string, std::string>>& cases) {
        // Compares the whole log, so an extra line fails as well. The cases run in order in one
        // engine, and a later one may use variables set by an earlier one.
        for (const auto& [code, lines] : cases) EXPECT_EQ(errOf(code), lines) << code;
    }

    std::unique_ptr<spine::SkeletonData> data;
    std::unique_ptr<spine::SkeletonData> otherData;
    std::unique_ptr<spine::Skeleton> skeleton;
    std::unique_ptr<spine::AnimationStateData> stateData;
    std::unique_ptr<spine::AnimationState> state;
    std::unique_ptr<spine::SkeletonBounds> bounds;
};

}  // namespace

TEST_F(SpineBinding, AnimationStateSetsAndQueuesAnAnimationByObjectOrByName) {
    // The strict comparisons also show that one native object always comes back as the same script
    // object here. The delays 0.5 and 0.25 are exact as floats, so they print without rounding
    // digits.
    EXPECT_EQ(quiet(R"(
        var setByObject = state.setAnimation(0, walk, true);
        var setByName = state.setAnimation(1, 'idle', false);
        var addedByObject = state.addAnimation(0, idle, false, 0.5);
        var addedByName = state.addAnimation(1, 'walk', true, 0.25);
        [setByObject.getAnimation() === walk, setByObject.getLoop(), state.getCurrent(0) === setByObject,
         setByName.getAnimation() === idle, setByName.getLoop(), state.getCurrent(1) === setByName,
         addedByObject.getAnimation() === idle, setByObject.getNext() === addedByObject, addedByObject.getDelay(),
         addedByName.getAnimation() === walk, setByName.getNext() === addedByName, addedByName.getDelay()].join()
    )"),
              "true,true,true,true,false,true,true,true,0.5,true,true,0.25");
    // Stops the test before the lines below would follow a null track entry.
    ASSERT_TRUE(state->getCurrent(0) && state->getCurrent(1) && state->getCurrent(1)->getNext());
    // The same tracks seen from the native side: the name 'walk' must have led to the very
    // animation object in the data.
    EXPECT_EQ(state->getCurrent(0)->getAnimation(), data->findAnimation("walk"));
    EXPECT_EQ(state->getCurrent(1)->getNext()->getAnimation(), data->findAnimation("walk"));

    // What is not an Animation object is a name: a Number by its text.
    EXPECT_THAT(errOf("var n = state.setAnimation(2, 5, false)"), HasSubstr("Spine: Animation not found: 5"));
    // The chain of "n = n ||" runs a call only while all earlier ones gave nothing. Had one
    // returned a track entry, n would keep it, the next call would be skipped and its expected
    // message would be missing.
    EXPECT_THAT(errOf("n = n || state.addAnimation(2, true, false, 0)"), HasSubstr("Spine: Animation not found: true"));
    // Null is no animation, and an animation of another skeleton is refused: it could
    // be freed with its data while a track plays it.
    const std::string foreign = "otherData.getAnimations()[0]";
    EXPECT_THAT(errOf("n = n || state.setAnimation(2, null, false)"), HasSubstr("Spine: setAnimation: no animation"));
    EXPECT_THAT(errOf("n = n || state.setAnimation(2, " + foreign + ", false)"),
                HasSubstr("Spine: setAnimation: the animation belongs to another skeleton"));
    EXPECT_THAT(errOf("n = n || state.addAnimation(2, " + foreign + ", false, 0)"),
                HasSubstr("Spine: addAnimation: the animation belongs to another skeleton"));
    // All refused calls returned null and left track 2 empty; the next line asks the native state
    // the same.
    EXPECT_EQ(quiet("n === null && state.getCurrent(2) === null"), "true");
    EXPECT_EQ(state->getCurrent(2), nullptr);

    const std::string set = "js_orvel_spine_AnimationState_setAnimation";
    const std::string add = "js_orvel_spine_AnimationState_addAnimation";
    // The count line is logged for a wrong kind as well: 'first' as the track comes with a right
    // count of 3, and the line still says 3. The log alone therefore does not tell a wrong count
    // from a wrong kind.
    expectLines({
        {"state.setAnimation(0, 'walk')", noForm(14113, 2, 14114, set)},
        {"state.setAnimation(0, walk, true, 1)", noForm(14113, 4, 14114, set)},
        {"state.setAnimation('first', walk, true)", noForm(14113, 3, 14114, set)},
        {"state.addAnimation(0, 'walk', true)", noForm(14013, 3, 14014, add)},
        {"state.addAnimation(0, walk, true, 'soon')", noForm(14013, 4, 14014, add)},
    });
    // The refused calls changed nothing: track 0 still plays the animation set at the start.
    EXPECT_EQ(state->getCurrent(0)->getAnimation(), data->findAnimation("walk"));
}

TEST_F(SpineBinding, AnimationStateDataSetsAMixByAnimationObjectsOrByNames) {
    // A mix has a direction, so walk to idle and idle to walk hold separate values, one set by
    // objects and the other by names. Walk to walk was never set and gives the default of 0.
    EXPECT_EQ(
        quiet("stateData.setMix(walk, idle, 0.25); stateData.setMix('idle', 'walk', 0.75);"
              "[stateData.getMix(walk, idle), stateData.getMix(idle, walk), stateData.getMix(walk, walk)].join()"),
        "0.25,0.75,0");
    // Exact comparison is sound here because 0.25 and 0.75 have no rounding as floats.
    EXPECT_EQ(stateData->getMix(data->findAnimation("walk"), data->findAnimation("idle")), 0.25f);
    EXPECT_EQ(stateData->getMix(data->findAnimation("idle"), data->findAnimation("walk")), 0.75f);

    // An object beside a name goes to the names form as its text.
    EXPECT_THAT(errOf("stateData.setMix(walk, 'idle', 1)"), HasSubstr("Spine: Animation not found: [object Object]"));
    const std::string fn = "js_orvel_spine_AnimationStateData_setMix";
    // The last case shows that NaN does not pass as a Number: the count and the first two
    // arguments are right, yet no form fits.
    expectLines({
        {"stateData.setMix('idle', 'walk', 'long')", noForm(13053, 3, 13054, fn)},
        {"stateData.setMix(walk, idle)", noForm(13053, 2, 13054, fn)},
        {"stateData.setMix(walk, idle, NaN)", noForm(13053, 3, 13054, fn)},
    });
    // Still the first value, so neither the unknown name with mix 1 nor the NaN call reached the
    // stored mix.
    EXPECT_EQ(quiet("stateData.getMix(walk, idle)"), "0.25");
}

TEST_F(SpineBinding, BoneComputesItsWorldTransformFromItsOwnOrFromGivenValues) {
    // The child's world transform is the parent's times its local one.
    const std::string check = R"(
        function near(a, b) { return Math.abs(a - b) < 1e-4; }
        function world(bone, x, y, rotation, sx, sy, shx, shy) {
            var p = bone.getParent(), rad = Math.PI / 180;
            var la = Math.cos((rotation + shx) * rad) * sx, lb = Math.cos((rotation + 90 + shy) * rad) * sy;
            var lc = Math.sin((rotation + shx) * rad) * sx, ld = Math.sin((rotation + 90 + shy) * rad) * sy;
            var want = [p.getA() * la + p.getB() * lc, p.getA() * lb + p.getB() * ld,
                        p.getC() * la + p.getD() * lc, p.getC() * lb + p.getD() * ld,
                        p.getA() * x + p.getB() * y + p.getWorldX(), p.getC() * x + p.getD() * y + p.getWorldY()];
            var got = [bone.getA(), bone.getB(), bone.getC(), bone.getD(), bone.getWorldX(), bone.getWorldY()];
            return got.every(function (v, i) { return near(v, want[i]); }) ? 'ok' : got.join(' ') + ' != ' + want.join(' ');
        }
        var hip = skeleton.findBone('hip'), torso = skeleton.findBone('torso');
    )";
    // The helpers become globals for the later evals. world() works out the expected matrix from
    // the parent and the seven values, and returns 'ok' or both lists of numbers, so a mismatch
    // can be read from the test output.
    ASSERT_EQ(quiet(check + "'set'"), "set");
    // For these values the local x axis lies at 30 + 15 = 45 degrees with length 2, about (1.414,
    // 1.414), and the y axis at 30 + 90 - 5 = 115 degrees with length 0.5, about (-0.211, 0.453).
    // The getters after it must give the seven arguments back as the applied values.
    EXPECT_EQ(
        quiet("torso.updateWorldTransform(10, 20, 30, 2, 0.5, 15, -5);"
              "[world(torso, 10, 20, 30, 2, 0.5, 15, -5), torso.getAX(), torso.getAY(), torso.getAppliedRotation(),"
              " torso.getAScaleX(), torso.getAScaleY(), torso.getAShearX(), torso.getAShearY()].join()"),
        "ok,10,20,30,2,0.5,15,-5");
    // Without arguments the bone's own local values; the seven-argument call left them alone.
    EXPECT_EQ(quiet("var own = [torso.getX(), torso.getY(), torso.getRotation(), torso.getScaleX(), torso.getScaleY(),"
                    " torso.getShearX(), torso.getShearY()];"
                    "torso.setX(7); own[0] = 7; torso.updateWorldTransform();"
                    "[world.apply(null, [torso].concat(own)), torso.getAX(), own[3] !== 2].join()"),
              "ok,7,true");
    // The applied x now comes from the bone's own x of 7, not from the 10 given before. In the
    // script above, own[0] is patched by hand because the list was read before setX.
    EXPECT_FLOAT_EQ(skeleton->findBone("torso")->getAX(), 7);

    const std::string fn = "js_orvel_spine_Bone_updateWorldTransform";
    std::vector<std::pair<std::string, std::string>> cases;
    std::string args;
    // Grows the argument list by one each round, "1", then "1, 1", up to eight. Seven is left out
    // because that is the valid form, which leaves the counts 1 to 6 and 8.
    for (int count = 1; count <= 8; ++count) {
        args += count > 1 ? ", 1" : "1";
        if (count != 7) cases.emplace_back("torso.updateWorldTransform(" + args + ")", noForm(19583, count, 19584, fn));
    }
    // Seven arguments of which one is not a Number fit no form either: no argument line.
    cases.emplace_back("torso.updateWorldTransform(1, 2, 3, 4, 5, 6, 'x')", noForm(19583, 7, 19584, fn));
    // NaN in the middle of seven arguments is treated like the text in the case before.
    cases.emplace_back("torso.updateWorldTransform(1, 2, 3, 4, NaN, 6, 7)", noForm(19583, 7, 19584, fn));
    expectLines(cases);
    // The refused calls were full of ones, so an applied x of 1 would mean that one of them had
    // taken effect.
    EXPECT_FLOAT_EQ(skeleton->findBone("torso")->getAX(), 7);
}

TEST_F(SpineBinding, BoundsTestPointsAndSegmentsAgainstEveryBoxOrOnePolygon) {
    // The middle of the one box (a rectangle), in world space.
    ASSERT_EQ(bounds->getPolygons().size(), 1u);
    const spine::Polygon* polygon = bounds->getPolygons()[0];
    float cx = 0, cy = 0;
    // The vertices are a flat list of x and y in turn, and _count counts numbers, not points. A
    // rectangle has 8 of them, so each corner adds 2 / 8, a quarter, of its value to the centre.
    for (int i = 0; i < polygon->_count; i += 2) {
        cx += polygon->_vertices[i] * 2 / polygon->_count;
        cy += polygon->_vertices[i + 1] * 2 / polygon->_count;
    }
    // std::to_string keeps six decimals, which is enough for a point in the middle of the box.
    ASSERT_TRUE(eval("var cx = " + std::to_string(cx) + ", cy = " + std::to_string(cy) +
                     ";"
                     "var box = skeleton.findSlot('boxSlot').getAttachment(), polygon = bounds.getPolygon(box);"));
    // Without a polygon the call returns the attachment hit or null, and join() writes null as
    // nothing, hence the two gaps in the expected text. With a polygon it returns true or false.
    // The hitting segment ends at the centre; the missing one stops 900 units to the left of it.
    EXPECT_EQ(quiet(R"(
        [box instanceof spine.BoundingBoxAttachment, polygon instanceof spine.Polygon,
         bounds.containsPoint(cx, cy) === box, bounds.containsPoint(cx + 1000, cy),
         bounds.containsPoint(polygon, cx, cy), bounds.containsPoint(polygon, cx + 1000, cy),
         bounds.containsPoint(null, cx, cy),
         bounds.intersectsSegment(cx - 1000, cy, cx, cy) === box, bounds.intersectsSegment(cx - 1000, cy, cx - 900, cy),
         bounds.intersectsSegment(polygon, cx - 1000, cy, cx, cy), bounds.intersectsSegment(polygon, cx - 1000, cy, cx - 900, cy),
         bounds.intersectsSegment(undefined, cx - 1000, cy, cx, cy)].join()
    )"),
              "true,true,true,,true,false,false,true,,true,false,false");

    const std::string contains = "js_orvel_spine_SkeletonBounds_containsPoint";
    const std::string segment = "js_orvel_spine_SkeletonBounds_intersectsSegment";
    // Null and undefined were accepted as a polygon above and gave false, but the attachment `box`
    // is an object of another class and fits no form.
    expectLines({
        {"bounds.containsPoint('a', 1)", noForm(59033, 2, 59034, contains)},
        {"bounds.containsPoint(1)", noForm(59033, 1, 59034, contains)},
        {"bounds.containsPoint(box, 1, 2)", noForm(59033, 3, 59034, contains)},
        {"bounds.containsPoint(polygon, 1, 2, 3)", noForm(59033, 4, 59034, contains)},
        {"bounds.intersectsSegment(1, 2, 3)", noForm(59073, 3, 59074, segment)},
        {"bounds.intersectsSegment(1, 2, 3, 'x')", noForm(59073, 4, 59074, segment)},
        {"bounds.intersectsSegment(polygon, 1, 2, 3, 'x')", noForm(59073, 5, 59074, segment)},
        {"bounds.intersectsSegment(polygon, 1, 2, 3, 4, 5)", noForm(59073, 6, 59074, segment)},
    });
}

TEST_F(SpineBinding, SkeletonAnimationIsMadeFromAJsonOrBinaryFileAtAGivenScale) {
    // The scale is applied while loading, so it shows in the bone's data: hip's y is 100 at the
    // default scale, 200 at 2 and 50 at 0.5. The equal count of 18 bones shows that both file
    // kinds give the same skeleton.
    EXPECT_EQ(quiet(R"(
        var Animation = spine.SkeletonAnimation;
        var json = Animation.createWithJsonFile(dir + '/rig.json', dir + '/rig.atlas');
        var binary = Animation.createWithBinaryFile(dir + '/rig.skel', dir + '/rig.atlas', 2);
        var half = Animation.createWithJsonFile(dir + '/rig.json', dir + '/rig.atlas', 0.5);
        function hipY(a) { return a.getSkeleton().findBone('hip').getData().getY(); }
        [json instanceof Animation, binary instanceof Animation, json !== half,
         json.getSkeleton().getBones().length, binary.getSkeleton().getBones().length,
         hipY(json), hipY(binary), hipY(half)].join()
    )"),
              "true,true,true,18,18,100,200,50");

    const std::string fromJson = "js_orvel_spine_SkeletonAnimation_createWithJsonFile";
    const std::string fromBinary = "js_orvel_spine_SkeletonAnimation_createWithBinaryFile";
    // None of these files has to exist: the log holds only the two lines of the refused form and
    // no complaint about a file, so the arguments are judged before anything is opened.
    expectLines({
        {"spine.SkeletonAnimation.createWithJsonFile('a.json')", noForm(12272, 1, 12273, fromJson)},
        {"spine.SkeletonAnimation.createWithJsonFile('a.json', 'a.atlas', 'big')", noForm(12272, 3, 12273, fromJson)},
        {"spine.SkeletonAnimation.createWithJsonFile('a', 'b', 1, 2)", noForm(12272, 4, 12273, fromJson)},
        {"spine.SkeletonAnimation.createWithBinaryFile()", noForm(12262, 0, 12263, fromBinary)},
        {"spine.SkeletonAnimation.createWithBinaryFile('a.skel', 'a.atlas', NaN)", noForm(12262, 3, 12263, fromBinary)},
    });
}

TEST_F(SpineBinding, RendererConstructorChoosesItsFormByCountAndKind) {
    // The renderer class, reached through SkeletonAnimation's prototype chain.
    ASSERT_EQ(quiet("var Renderer = Object.getPrototypeOf(spine.SkeletonAnimation.prototype).constructor;"
                    "Renderer !== spine.Skeleton"),
              "true");
    // The expected text starts with a comma because the renderer made without arguments has no
    // skeleton. One object argument can mean data or skeleton, so its class decides, and both
    // object forms must lead back to the very object given. The last value is hip's y of 100 times
    // the scale of 2.
    EXPECT_EQ(quiet(R"(
        var none = new Renderer();
        var fromData = new Renderer(data);
        var fromDataOwned = new Renderer(data, false);
        var fromSkeleton = new Renderer(skeleton);
        var fromSkeletonFlags = new Renderer(fromData.getSkeleton(), false, false, false);
        var fromFile = new Renderer(dir + '/rig.json', dir + '/rig.atlas');
        var fromFileScaled = new Renderer(dir + '/rig.json', dir + '/rig.atlas', 2);
        [none.getSkeleton(), fromData.getSkeleton().getData() === data, fromDataOwned.getSkeleton() !== null,
         fromSkeleton.getSkeleton() === skeleton, fromSkeletonFlags.getSkeleton() === fromData.getSkeleton(),
         fromFile.getSkeleton().getBones().length,
         fromFileScaled.getSkeleton().findBone('hip').getData().getY()].join()
    )"),
              ",true,true,true,true,18,200");

    // Undefined and null select neither object form; whatever fits no form makes nothing.
    const std::string fn = "js_orvel_spine_SkeletonRenderer_constructor";
    // Each case assigns to the same variable, so `bad` ends as the result of the last refused
    // constructor, used below.
    expectLines({
        {"var bad = new Renderer(null)", noForm(9001, 1, 9000, fn)},
        {"bad = new Renderer(stateData)", noForm(9001, 1, 9000, fn)},
        {"bad = new Renderer('a.json', 'a.atlas', 'big')", noForm(9001, 3, 9000, fn)},
        {"bad = new Renderer(data, true, true)", noForm(9001, 3, 9000, fn)},
        {"bad = new Renderer(skeleton, 1, 2, 3, 4)", noForm(9001, 5, 9000, fn)},
    });
    // A refused constructor does not throw, so script still gets an object, but one with no native
    // renderer behind it; a method called on it logs and the script goes on.
    EXPECT_THAT(errOf("bad.getTimeScale()"),
                HasSubstr("js_orvel_spine_SkeletonRenderer_getTimeScale : Invalid Native"));
}

// An animation that another holder keeps (as a node that keeps the skeleton would) plays
// on after script let go of it, and its listeners with it, through collections (also one
// whose finalizers wait). When the holder lets go too, it goes with its listeners.
TEST_F(SpineBinding, AnAnimationHeldElsewhereKeepsItsListenersThroughCollections) {
    // A baseline, since only the difference made by this test matters at the end.
    const int callbacksBefore = se::ScriptCallback::liveCount();
    // Both animations are made alike, each with a listener that counts under its own name. `kept`
    // stays in a script variable and serves as the measure for 'dropped', which script lets go.
    ASSERT_TRUE(
        eval("var completes = {kept: 0, dropped: 0};"
             "function walker(name) {"
             "  var a = spine.SkeletonAnimation.createWithJsonFile(dir + '/rig.json', dir + '/rig.atlas');"
             "  a.setCompleteListenerNative(function (entry) { completes[name]++; });"
             "  a.setAnimation(0, 'walk', true);"
             "  return a;"
             "}"
             "var kept = walker('kept'), probe = walker('dropped');"));
    se::Value probe;
    ASSERT_TRUE(eval("probe", &probe) && probe.isObject());
    // Kept as a bare address because the end of the test looks it up after the object is gone;
    // there it is only a key and is not followed.
    void* address = probe.toObject()->getPrivateData();
    // The native reference is taken before script lets go, so the animation has a holder at every
    // moment.
    auto elsewhere = orvel::RefPtr<spine::SkeletonAnimation>(static_cast<spine::SkeletonAnimation*>(address));
    // This value would itself keep the script object from collection, so it is cleared along with
    // the script's variable.
    probe.setUndefined();
    ASSERT_TRUE(eval("probe = null;"));
    // Drops the reference the factory left in the pool; otherwise the pool, and not `elsewhere`,
    // could be what keeps the animation alive.
    orvel::PoolManager::getInstance()->getCurrentPool()->clear();
    auto* manager = orvel::middleware::MiddlewareManager::getInstance();
    for (int loop = 0; loop < 6; ++loop) {
        script_test::HeldFinalizers held;
        // Odd rounds call run() before the collection and even rounds do not, so the listeners are
        // tried in both situations.
        if (loop % 2) held.run();
        collect();
        // Ten steps of 0.1 make one second, one walk per round and about six over the loop.
        for (int step = 0; step < 10; ++step) manager->update(0.1f);  // the walk lasts a second
    }
    // More than 2 leaves room for rounding at the loop ends, while the equal counts show that the
    // dropped animation missed no event. On failure the expression gives both counters as text
    // instead of true.
    EXPECT_EQ(evalText("completes.kept > 2 && completes.dropped === completes.kept || JSON.stringify(completes)"),
              "true");

    // Script's last hold on `kept` and the native hold on the other go before the collection, so
    // that one pass can take both animations.
    ASSERT_TRUE(eval("kept = null;"));
    elsewhere.reset();
    collect();
    EXPECT_EQ(se::NativePtrToObjectMap::lookup(address), nullptr);
    // Back at the baseline: the listener functions of both animations were released with them, so
    // neither holder left a callback behind.
    EXPECT_EQ(se::ScriptCallback::liveCount(), callbacksBefore);
}
