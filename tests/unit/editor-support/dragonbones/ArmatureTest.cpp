// Armatures built by the factory: child armatures, slot display / colour / draw
// order timelines, image pivots, hit tests, flips, bone masks, surfaces, the frame
// cache, sub-animations and the refusals of the factory's replace calls.
#include "DragonBonesTestSupport.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationConfig.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace dragonBones;

namespace {

// An absolute tolerance: the expected numbers reach a few hundred units, where neighbouring floats
// lie about 0.00003 or less apart, so it absorbs rounding but not a wrong pose.
constexpr double kTolerance = 1e-4;
// One tick at 60 per second. The float is not exactly 1/60, so a sum of many steps drifts slightly
// from the ideal time.
constexpr float kStep = 1.0f / 60.0f;

// Slots a, b, c on one bone; a switches its display at frame 5 and fades its alpha;
// the draw order moves a on top at frame 5; boxes for hit tests. frameRate 10.
const char* const kSlots = R"({"name":"slots","version":"5.5","frameRate":10,"armature":[{"name":"slots",
  "bone":[{"name":"root"},{"name":"arm","parent":"root","transform":{"x":100}}],
  "slot":[{"name":"a","parent":"root"},{"name":"b","parent":"root"},{"name":"c","parent":"arm"},
          {"name":"box","parent":"root"},{"name":"oval","parent":"arm"},{"name":"poly","parent":"root"}],
  "skin":[{"slot":[
     {"name":"a","display":[{"name":"parts/tailTip"},{"name":"arm","pivot":{"x":0,"y":1}}]},
     {"name":"b","display":[{"name":"parts/tailTip","transform":{"x":5,"y":-3}}]},
     {"name":"box","display":[{"type":"boundingBox","subType":"rectangle","width":20,"height":10}]},
     {"name":"oval","display":[{"type":"boundingBox","subType":"ellipse","width":20,"height":10}]},
     {"name":"poly","display":[{"type":"boundingBox","subType":"polygon","vertices":[200,0,220,0,210,20]}]}]}],
  "animation":[{"name":"show","duration":10,"playTimes":1,
     "slot":[{"name":"a","displayFrame":[{"duration":5,"value":0},{"duration":5,"value":1}],
                        "colorFrame":[{"duration":10,"tweenEasing":0,"value":{"aM":100}},{"duration":0,"value":{"aM":50,"rO":-20}}]}],
     "zOrder":{"frame":[{"duration":5},{"duration":5,"zOrder":[0,2]}]}}]}]})";

// The first region is trimmed: 28 x 52 pixels kept from a 32 x 53 frame. Unequal sizes and a
// non-zero frameX let the pivot test tell frame, region and offset apart.
const char* const kAtlas = R"({"name":"slots","imagePath":"slots.png","width":256,"height":256,"SubTexture":[
  {"name":"parts/tailTip","x":196,"y":174,"width":28,"height":52,"frameX":-2,"frameY":0,"frameWidth":32,"frameHeight":53},
  {"name":"arm","x":0,"y":0,"width":40,"height":20}]})";

// A 1 x 1 surface grid 100 wide; bone "rider" at its centre; the surface timeline
// moves every grid point by (10, 4) at frame 10. frameRate 10.
const char* const kSurface = R"({"name":"surf","version":"5.5","frameRate":10,"armature":[{"name":"surf",
  "bone":[{"name":"root"},
          {"name":"grid","parent":"root","type":"surface","segmentX":1,"segmentY":1,"vertices":[0,0,100,0,0,100,100,100]},
          {"name":"rider","parent":"grid","transform":{"x":50,"y":50}}],
  "animation":[{"name":"wobble","duration":10,"playTimes":1,
     "surface":[{"name":"grid","frame":[{"duration":10,"tweenEasing":0},{"duration":0,"vertices":[10,4,10,4,10,4,10,4]}]}]}]}]})";

// "drive" plays "child" as a sub-animation: child's time follows frame values 0 -> 10.
const char* const kSub = R"({"name":"sub","version":"5.5","frameRate":10,"armature":[{"name":"sub",
  "bone":[{"name":"b"}],
  "animation":[
    {"name":"drive","duration":10,"animation":[{"name":"child","frame":[{"duration":10,"tweenEasing":0,"value":0},{"duration":0,"value":10}]}]},
    {"name":"child","duration":10,"bone":[{"name":"b","translateFrame":[{"duration":10,"tweenEasing":0,"x":0},{"duration":0,"x":100}]}]}]}]})";

// Keeps a factory alive together with the armature it built. The pointer is null until a build
// succeeds, so tests check it before use.
struct Built {
    dbtest::TestFactory factory;
    Armature* armature = nullptr;
};

// Parses the skeleton, then the optional atlas, then builds the armature by name. The result
// itself is never null: a failed parse or an unknown name shows as a null armature inside it.
// Tests whose numbers depend on the y direction create their YDown object before calling this.
std::unique_ptr<Built> build(const char* json, const char* armatureName, const char* atlas = nullptr) {
    auto built = std::make_unique<Built>();
    const std::string text = json;
    if (!built->factory.parseDragonBonesData(text.c_str(), text.size(), "", 1.0f)) return built;
    if (atlas) built->factory.parseTextureAtlasData(atlas, nullptr, "");
    built->armature = built->factory.buildArmature(armatureName);
    // Being on the clock is what makes factory.advance() move the armature; without it only
    // explicit calls on the armature would.
    if (built->armature) built->factory.getClock()->add(built->armature);
    return built;
}

// Joins the slot names in their current draw order. Each name is followed by a space, the last one
// too, so expected strings must end in a space.
std::string slotOrder(const Armature* armature) {
    std::string out;
    for (const Slot* slot : armature->getSlots()) out += slot->getName() + " ";
    return out;
}

}  // namespace

// Covers a child armature from its build to its return: it hangs on a slot, shares the factory's
// clock, starts the animation its parent plays, and goes back when the parent is disposed.
TEST(DragonBonesArmature, ChildArmatureFollowsItsSlotAndItsParentsAnimation) {
    dbtest::TestFactory factory;
    ASSERT_NE(factory.parseFile("mecha_1002_101d_show_ske.json"), nullptr);
    Armature* armature = factory.buildArmature("mecha_1002_101d");
    ASSERT_NE(armature, nullptr);
    factory.getClock()->add(armature);
    Slot* holder = nullptr;
    for (Slot* slot : armature->getSlots()) {
        if (slot->getChildArmature()) holder = slot;
    }
    ASSERT_NE(holder, nullptr);
    Armature* child = holder->getChildArmature();
    EXPECT_EQ(child->getName(), "mecha_1002_101d_folder/weapon_hand_r");
    EXPECT_EQ(child->getParent(), holder);
    EXPECT_EQ(child->getClock(), factory.getClock());
    armature->getAnimation()->play("idle");
    factory.advance(kStep);
    EXPECT_TRUE(child->getAnimation()->isPlaying());
    EXPECT_EQ(child->getAnimation()->getLastAnimationName(), "idle");

    // Both proxies are fetched while the armatures are still valid; after the disposal only their
    // counters are read.
    dbtest::TestProxy* parentProxy = factory.proxyOf(armature);
    dbtest::TestProxy* childProxy = factory.proxyOf(child);
    armature->dispose();
    EXPECT_EQ(parentProxy->clears, 0);  // returned at the next advance
    factory.advance(kStep);
    EXPECT_EQ(parentProxy->clears, 1);
    // The parent's return in the previous advance is what disposes the child, so the child may
    // need this further advance before its own proxy is cleared.
    factory.advance(kStep);
    EXPECT_EQ(childProxy->clears, 1);  // the slot disposed it in turn
    EXPECT_TRUE(factory.getClock()->getAnimatables().empty());
}

// The reverse of the test above: the child goes first, and the parent must hold no trace of it in
// its slot, its display list or its later playback.
TEST(DragonBonesArmature, AChildArmatureDisposedOnItsOwnLeavesItsSlot) {
    dbtest::TestFactory factory;
    ASSERT_NE(factory.parseFile("mecha_1002_101d_show_ske.json"), nullptr);
    Armature* armature = factory.buildArmature("mecha_1002_101d");
    ASSERT_NE(armature, nullptr);
    factory.getClock()->add(armature);
    Slot* holder = nullptr;
    for (Slot* slot : armature->getSlots()) {
        if (slot->getChildArmature()) holder = slot;
    }
    ASSERT_NE(holder, nullptr);
    Armature* child = holder->getChildArmature();
    dbtest::TestProxy* childProxy = factory.proxyOf(child);
    // A script lets the weapon go (its display's dispose); the mech plays on.
    child->dispose();
    // Both links are cut inside dispose() itself, not at the next advance. The child may still be
    // read here because its return waits for that advance.
    EXPECT_EQ(holder->getChildArmature(), nullptr);
    EXPECT_EQ(child->getParent(), nullptr);
    factory.advance(kStep);
    EXPECT_EQ(childProxy->clears, 1);
    // The child has been returned by now, so its address is only compared, never followed. An
    // entry left in the list would be a stale pointer that a later display switch could select.
    for (const auto& pair : holder->getDisplayList()) EXPECT_NE(pair.first, static_cast<void*>(child));
    // Playing on the parent is what reached the child in the test above, so playing and then
    // cross-fading here shows that the parent manages without it.
    ASSERT_NE(armature->getAnimation()->play("idle"), nullptr);
    armature->getAnimation()->fadeIn("idle", 0.2f);
    factory.advance(kStep);
    armature->dispose();
    factory.advance(kStep);
    factory.advance(kStep);
    EXPECT_TRUE(factory.getClock()->getAnimatables().empty());
}

TEST(DragonBonesArmature, SlotTimelinesSwitchDisplaysFadeColoursAndReorder) {
    dbtest::YDown yDown(true);
    auto built = build(kSlots, "slots", kAtlas);
    ASSERT_NE(built->armature, nullptr);
    Slot* a = built->armature->getSlot("a");
    EXPECT_EQ(slotOrder(built->armature), "a b c box oval poly ");
    // One row per sampled time. At 0.8 s, frame 8 of 10, alpha is 1 - 0.8 * 0.5 = 0.6 and red is
    // 0.8 * -20 = -16. At 0.5 s the second display and order keys already apply, since a key
    // includes its own start frame.
    struct Case {
        float time;
        int displayIndex;
        double alpha;
        int redOffset;
        const char* order;
    };
    // Linear fade 1 -> 0.5 over 1 s; the red offset tweens 0 -> -20 (rounded); the
    // draw order moves slot 0 two places up at frame 5.
    const Case cases[] = {{0.0f, 0, 1.0, 0, "a b c box oval poly "},
                          {0.3f, 0, 0.85, -6, "a b c box oval poly "},
                          {0.5f, 1, 0.75, -10, "b c a box oval poly "},
                          {0.8f, 1, 0.6, -16, "b c a box oval poly "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        built->armature->getAnimation()->gotoAndStopByTime("show", c.time);
        built->factory.advance(kStep);  // the draw order is sorted on the next update
        EXPECT_EQ(a->getDisplayIndex(), c.displayIndex);
        EXPECT_NEAR(a->getColorTransform().alphaMultiplier, c.alpha, kTolerance);
        EXPECT_EQ(a->getColorTransform().redOffset, c.redOffset);
        EXPECT_EQ(slotOrder(built->armature), c.order);
    }
    // A display set by hand stays until the animation reaches a different key value.
    built->armature->getAnimation()->gotoAndPlayByTime("show", 0.0f);
    a->setDisplayIndex(1);
    // This lands on frame 2, still inside the first display key, which lasts until 0.5 s. A step
    // past 0.5 s would reach the key whose own value is 1, and the check would then prove nothing
    // about the index set by hand.
    built->factory.advance(0.2f);
    EXPECT_EQ(a->getDisplayIndex(), 1);
}

TEST(DragonBonesArmature, ImagePivotsFollowRegionFrameAndYDirection) {
    // With y up the expected pivot is 52 - 26.5 = 25.5. Flipping against the frame height would
    // give 53 - 26.5 = 26.5, the same as y down, so the odd frame height is what exposes a mix-up.
    struct Case {
        bool yDown;
        const char* slot;
        double pivotX;
        double pivotY;
    };
    // tailTip: frame 32 x 53 at (-2, 0), region 28 x 52: (0.5 * 32 - 2, 0.5 * 53);
    // y up flips against the region height. Slot b shows it through its own
    // transform (5, -3) while its raw display is the same: no shift.
    const Case cases[] = {{true, "a", 14, 26.5}, {false, "a", 14, 52 - 26.5}, {true, "b", 14, 26.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slot) + (c.yDown ? " y down" : " y up"));
        // Declared before the build so that the direction is set when pivots are computed, and
        // destroyed after it, because locals go in reverse order.
        dbtest::YDown direction(c.yDown);
        auto built = build(kSlots, "slots", kAtlas);
        ASSERT_NE(built->armature, nullptr);
        const Slot* slot = built->armature->getSlot(c.slot);
        ASSERT_NE(slot->getTextureData(), nullptr);
        EXPECT_NEAR(slot->getPivotX(), c.pivotX, kTolerance);
        EXPECT_NEAR(slot->getPivotY(), c.pivotY, kTolerance);
    }
}

TEST(DragonBonesArmature, HitTestsFindTheSlotUnderAPointOrSegment) {
    dbtest::YDown yDown(true);
    auto built = build(kSlots, "slots", kAtlas);
    ASSERT_NE(built->armature, nullptr);
    // The misses at the oval and the polygon lie inside their bounding rectangles, so a plain
    // rectangle test would fail. For (108, 4) the ellipse sum is (8/10)^2 + (4/5)^2 = 1.28, above
    // 1. At y = 15 the triangle's left edge is at x = 207.5, so 203 is outside.
    struct PointCase {
        float x, y;
        const char* slot;  // null: none
    };
    // box: 20 x 10 at the origin; oval: 20 x 10 at (100, 0); poly: triangle (200,0)-(220,0)-(210,20).
    const PointCase points[] = {{9, 4, "box"},    {11, 0, nullptr},   {109, 0, "oval"},      {108, 4, nullptr},
                                {210, 5, "poly"}, {203, 15, nullptr}, {219.5f, 0.5f, "poly"}};
    for (const PointCase& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        // No advance comes before this, so the build must already leave the bones and shapes in
        // their rest pose.
        Slot* slot = built->armature->containsPoint(p.x, p.y);
        EXPECT_EQ(slot ? slot->getName() : std::string("none"), p.slot ? p.slot : "none");
    }
    // A segment along y = 0 from x = -50 enters the box at x = -10 (normal pointing
    // back at -x) and leaves the farthest shape, the polygon, at x = 220.
    Point entry, exit, normals;
    // Entry and exit may belong to different shapes: the returned slot is the one entered first,
    // while the exit point comes from the farthest shape crossed.
    Slot* slot = built->armature->intersectsSegment(-50, 0, 300, 0, &entry, &exit, &normals);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->getName(), "box");
    EXPECT_NEAR(entry.x, -10, kTolerance);
    EXPECT_NEAR(entry.y, 0, kTolerance);
    // The normals are angles in radians, not vector components. The direction -x can come out as
    // pi or -pi, hence the absolute value.
    EXPECT_NEAR(std::fabs(normals.x), M_PI, kTolerance);
    EXPECT_NEAR(exit.x, 220, kTolerance);
    // The polygon's tip at y = 20 is the highest point of all the shapes, so a segment at y = 50
    // misses everything. The output points are optional and left out here.
    EXPECT_EQ(built->armature->intersectsSegment(-50, 50, 300, 50), nullptr);
}

TEST(DragonBonesArmature, FlipXMirrorsTheArmature) {
    dbtest::YDown yDown(true);
    auto built = build(kSlots, "slots", kAtlas);
    ASSERT_NE(built->armature, nullptr);
    // A copy, not a reference: the bone's matrix is rewritten by the update below, and a reference
    // would compare the new values with themselves.
    const Matrix before = built->armature->getBone("arm")->globalTransformMatrix;
    built->armature->setFlipX(true);
    // The flip reaches the bone matrices only through an update. The arm then moves from x = 100
    // to x = -100, its a term changes sign and its d term stays.
    built->factory.advance(kStep);
    const Matrix& after = built->armature->getBone("arm")->globalTransformMatrix;
    EXPECT_NEAR(after.tx, -before.tx, kTolerance);
    EXPECT_NEAR(after.a, -before.a, kTolerance);
    EXPECT_NEAR(after.d, before.d, kTolerance);
}

TEST(DragonBonesArmature, SurfaceGridCarriesItsChildBone) {
    dbtest::YDown yDown(true);
    auto built = build(kSurface, "surf");
    ASSERT_NE(built->armature, nullptr);
    // The rider has no timeline of its own, so every movement checked below comes from the
    // deformed grid.
    Bone* rider = built->armature->getBone("rider");
    EXPECT_NEAR(rider->globalTransformMatrix.tx, 50, kTolerance);
    EXPECT_NEAR(rider->globalTransformMatrix.ty, 50, kTolerance);
    struct Case {
        float time;
        double dx, dy;
    };
    // The move grows linearly over 1 s: at 0.9 s it is 0.9 * (10, 4) = (9, 3.6). All four grid
    // points shift alike, so the rider is carried along without being stretched or turned, and its
    // a term stays 1.
    const Case cases[] = {{0.5f, 5, 2}, {0.9f, 9, 3.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // The pose is read straight after the seek, with no advance in between, so the seek must
        // update the bones itself.
        built->armature->getAnimation()->gotoAndStopByTime("wobble", c.time);
        EXPECT_NEAR(rider->globalTransformMatrix.tx, 50 + c.dx, kTolerance);
        EXPECT_NEAR(rider->globalTransformMatrix.ty, 50 + c.dy, kTolerance);
        EXPECT_NEAR(rider->globalTransformMatrix.a, 1, kTolerance);
    }
}

TEST(DragonBonesArmature, SubAnimationTimelineDrivesItsChildState) {
    dbtest::YDown yDown(true);
    auto built = build(kSub, "sub");
    ASSERT_NE(built->armature, nullptr);
    built->armature->getAnimation()->play("drive");
    // Playing "drive" also creates a state for "child"; both are listed.
    ASSERT_EQ(built->armature->getAnimation()->getStates().size(), 2u);
    // At drive time t the child's time is t too (frame values 0 -> 10 over 10 frames): x = 100 t.
    for (int i = 0; i < 30; ++i) built->factory.advance(kStep);
    // Thirty steps make 0.5 s, so the frame value is 5 and x is 50. The tolerance is wider than
    // elsewhere because the drift of thirty summed steps is multiplied by 100.
    EXPECT_NEAR(built->armature->getBone("b")->globalTransformMatrix.tx, 100.0 * 30 * kStep, 1e-2);
}

TEST(DragonBonesArmature, BoneMaskLimitsAState) {
    dbtest::YDown yDown(true);
    auto built = build(kSurface, "surf");
    ASSERT_NE(built->armature, nullptr);
    // The config comes from the animation itself, is filled in, and is then handed back through
    // playConfig().
    AnimationConfig* config = built->armature->getAnimation()->getAnimationConfig();
    config->animation = "wobble";
    config->addBoneMask(built->armature, "root", false);  // the grid is not in the mask
    AnimationState* state = built->armature->getAnimation()->playConfig(config);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->containsBoneMask("root"));
    EXPECT_FALSE(state->containsBoneMask("grid"));
    for (int i = 0; i < 30; ++i) built->factory.advance(kStep);
    // After 0.5 s an unmasked grid would have carried the rider to 55; it is still at 50 because
    // the state may not touch the grid.
    EXPECT_NEAR(built->armature->getBone("rider")->globalTransformMatrix.tx, 50, kTolerance);
    state->addBoneMask("grid");  // recursive: the grid and the rider
    built->factory.advance(kStep);
    // The state's time ran on while the grid was masked: step 31 is at about 0.517 s, which puts
    // the rider near 55.2. Had the time started again with the new mask, it would be near 50.2 and
    // fail.
    EXPECT_GT(built->armature->getBone("rider")->globalTransformMatrix.tx, 53.0f);
}

TEST(DragonBonesArmature, FrameCacheRepeatsTheUncachedPoses) {
    dbtest::YDown yDown(true);
    // Each factory parses its own copy of the file, which keeps the cache rate set on one armature
    // away from the reference armature.
    dbtest::TestFactory cachedFactory, plainFactory;
    ASSERT_NE(cachedFactory.parseFile("mecha_1406_ske.json"), nullptr);
    ASSERT_NE(plainFactory.parseFile("mecha_1406_ske.json"), nullptr);
    Armature* cached = cachedFactory.buildArmature("mecha_1406");
    Armature* plain = plainFactory.buildArmature("mecha_1406");
    cachedFactory.getClock()->add(cached);
    cached->setCacheFrameRate(24);
    EXPECT_EQ(cached->getCacheFrameRate(), 24u);
    cached->getAnimation()->play("walk");
    // The cached state's time runs in half cache frames; a cache frame keeps the pose
    // of the (quantised) time it was first computed at, and every later visit copies it.
    std::map<int, float> firstVisit;
    // Step 0 compares the pose before any advance, so the first cache frame is covered too.
    for (int step = 0; step <= 100; ++step) {
        if (step > 0) cachedFactory.advance(kStep);
        const float quantised = cached->getAnimation()->getLastAnimationState()->getCurrentTime();
        // Time is rounded down to a multiple of 1/48 s. Step 4, at about 0.0667 s, gives 3.2 half
        // frames and so reads 3/48 = 0.0625 s.
        EXPECT_FLOAT_EQ(quantised, std::floor(quantised * 48.0f) / 48.0f);
        const int cacheFrame = int(std::floor(quantised * 24.0f));
        // Steps 3 and 4 read 2/48 s and 3/48 s, and both fall in cache frame 1. The reference must
        // therefore be posed at 2/48 s for both, the time of the first visit, not at the current
        // one.
        if (!firstVisit.count(cacheFrame)) firstVisit[cacheFrame] = quantised;
        plain->getAnimation()->gotoAndStopByTime("walk", firstVisit[cacheFrame]);
        // Both armatures come from the same file, so equal indices mean the same bone.
        for (std::size_t i = 0; i < cached->getBones().size(); ++i) {
            const Matrix& c = cached->getBones()[i]->globalTransformMatrix;
            const Matrix& p = plain->getBones()[i]->globalTransformMatrix;
            ASSERT_NEAR(c.tx, p.tx, 1e-3) << "step " << step << " bone " << cached->getBones()[i]->getName();
            ASSERT_NEAR(c.b, p.b, 1e-4) << "step " << step << " bone " << cached->getBones()[i]->getName();
        }
    }
    // This armature was never put on a clock and never disposed, so nothing else would return it.
    plain->returnToPool();
}

TEST(DragonBonesArmature, FactoryRefusesNullArgumentsAndUnknownNames) {
    auto built = build(kSlots, "slots", kAtlas);
    ASSERT_NE(built->armature, nullptr);
    // Created after the build, so that messages from parsing and building do not enter the count
    // below.
    dbtest::LogCapture log;
    EXPECT_FALSE(built->factory.replaceSkin(nullptr, built->armature->getArmatureData()->defaultSkin));
    EXPECT_FALSE(built->factory.replaceSkin(built->armature, nullptr));
    EXPECT_FALSE(built->factory.replaceAnimation(nullptr, built->armature->getArmatureData()));
    built->factory.replaceDisplay(nullptr, nullptr);
    EXPECT_FALSE(built->factory.replaceSlotDisplay("slots", "slots", "a", "arm", nullptr));
    // One line for each of the five refused calls. The count is taken before the lookups that
    // follow, since a failed play() logs a line of its own.
    EXPECT_EQ(log.lines().size(), 5u);
    EXPECT_EQ(built->factory.buildArmature("nobody"), nullptr);
    EXPECT_EQ(built->factory.getArmatureData("slots", "no data"), nullptr);
    EXPECT_EQ(built->armature->getAnimation()->play("nothing"), nullptr);
    EXPECT_TRUE(log.contains("no animation named"));
    // A skin swap and a display swap that do happen.
    EXPECT_TRUE(built->factory.replaceSkin(built->armature, built->armature->getArmatureData()->defaultSkin, true));
    // This slot starts on the tailTip image, so finding "arm" in its place 0 afterwards can only
    // come from the swap.
    Slot* b = built->armature->getSlot("b");
    EXPECT_TRUE(built->factory.replaceSlotDisplay("slots", "slots", "a", "arm", b, 0));
    built->factory.advance(kStep);
    ASSERT_NE(b->getTextureData(), nullptr);
    EXPECT_EQ(b->getTextureData()->name, "arm");
}

// Script callers can pass infinities: nothing moves and nothing breaks.
TEST(DragonBonesArmature, NonFiniteTimesLeavePosesFinite) {
    dbtest::YDown yDown(true);
    auto built = build(kSurface, "surf");
    ASSERT_NE(built->armature, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    Animation* animation = built->armature->getAnimation();
    // Zero play times means endless looping, so the time is wrapped rather than stopped at an end,
    // and wrapping an infinite time would give NaN.
    animation->play("wobble", 0);
    built->factory.advance(inf);
    // Bypasses the clock, so the armature has to cope with a bad step by itself and not rely on
    // the clock to filter it.
    built->armature->advanceTime(-inf);
    // Here the step is finite and the scale is not, so their product is what must be caught. The
    // scale is reset before the seeks so that they are tested alone.
    animation->timeScale = inf;
    built->factory.advance(kStep);
    animation->timeScale = 1.0f;
    animation->gotoAndPlayByTime("wobble", inf);
    animation->gotoAndStopByProgress("wobble", -inf);
    built->armature->getAnimation()->getLastAnimationState()->setCurrentTime(inf);
    built->factory.advance(kStep);
    for (const Bone* bone : built->armature->getBones()) {
        const Matrix& m = bone->globalTransformMatrix;
        // isfinite() rejects NaN as well as infinities. A NaN in a parent bone would spread to its
        // children through the matrix products, so each bone is checked and named on failure.
        EXPECT_TRUE(std::isfinite(m.a) && std::isfinite(m.tx) && std::isfinite(m.ty)) << bone->getName();
    }
}
