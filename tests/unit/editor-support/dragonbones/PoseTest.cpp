// Poses of small hand-made skeletons against hand computation: a bone chain with
// linear key frames, every tween kind and a Bezier curve, cross-fade and layer
// weights, one- and two-bone IK, and the y-up mirror of the demo armatures.
#include "DragonBonesTestSupport.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/Constraint.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dragonBones;

namespace {

constexpr double kTolerance = 1e-4;
constexpr double kDeg = M_PI / 180.0;

// frameRate 10: frame f is at f / 10 s.
const char* const kChain = R"({"name":"chain","version":"5.5","frameRate":10,"armature":[{"name":"chain",
  "bone":[{"name":"root"},
          {"name":"upper","parent":"root","length":10,"transform":{"x":10}},
          {"name":"lower","parent":"upper","length":10,"transform":{"x":10,"skX":0,"skY":0}}],
  "slot":[{"name":"s","parent":"lower"}],
  "animation":[{"name":"swing","duration":10,"playTimes":0,
    "bone":[{"name":"upper","rotateFrame":[{"duration":5,"tweenEasing":0,"rotate":0},{"duration":5,"tweenEasing":0,"rotate":90},{"duration":0}]},
            {"name":"lower","translateFrame":[{"duration":10,"tweenEasing":0,"x":0},{"duration":0,"x":5}],
                            "scaleFrame":[{"duration":10,"tweenEasing":0,"x":1},{"duration":0,"x":3}]}]}]}]})";

// One bone, x animated through every tween kind; frameRate 4 (a frame is 0.25 s).
const char* const kTweens = R"({"name":"tweens","version":"5.5","frameRate":4,"armature":[{"name":"tweens",
  "bone":[{"name":"b"}],
  "animation":[{"name":"all","duration":16,"playTimes":1,
    "bone":[{"name":"b","translateFrame":[
      {"duration":4,"tweenEasing":-1,"x":0},
      {"duration":4,"tweenEasing":0.5,"x":8},
      {"duration":4,"tweenEasing":2,"x":0},
      {"duration":4,"curve":[0.25,0.1,0.25,1],"x":8},
      {"duration":0,"x":0}]}]}]}]})";

// Two animations holding the bone at x 10 and x 20; frameRate 10.
const char* const kFade = R"({"name":"fade","version":"5.5","frameRate":10,"armature":[{"name":"fade",
  "bone":[{"name":"b"}],
  "animation":[
    {"name":"a","duration":10,"playTimes":0,"bone":[{"name":"b","translateFrame":[{"duration":10,"x":10}]}]},
    {"name":"b","duration":10,"playTimes":0,"bone":[{"name":"b","translateFrame":[{"duration":10,"x":20}]}]}]}]})";

const char* const kIK = R"({"name":"ik","version":"5.5","frameRate":10,"armature":[{"name":"ik",
  "bone":[{"name":"root"},
          {"name":"arm","parent":"root","length":10},
          {"name":"target","parent":"root","transform":{"x":0,"y":10}},
          {"name":"thigh","parent":"root","length":10,"transform":{"x":100}},
          {"name":"calf","parent":"thigh","length":10,"transform":{"x":10}},
          {"name":"foot","parent":"root","transform":{"x":110,"y":10}}],
  "ik":[{"name":"one","bone":"arm","target":"target","weight":%WEIGHT%},
        {"name":"two","bone":"calf","target":"foot","chain":1,"bendPositive":%BEND%}],
  "animation":[{"name":"idle","duration":1}]}]})";

struct Built {
    dbtest::TestFactory factory;
    Armature* armature = nullptr;
};

std::unique_ptr<Built> build(const std::string& json, const std::string& armatureName) {
    auto built = std::make_unique<Built>();
    DragonBonesData* data = built->factory.parseDragonBonesData(json.c_str(), json.size(), "", 1.0f);
    if (!data) return built;
    built->armature = built->factory.buildArmature(armatureName);
    if (built->armature) built->factory.getClock()->add(built->armature);
    return built;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void expectMatrix(const Matrix& m, double a, double b, double c, double d, double tx, double ty) {
    EXPECT_NEAR(m.a, a, kTolerance);
    EXPECT_NEAR(m.b, b, kTolerance);
    EXPECT_NEAR(m.c, c, kTolerance);
    EXPECT_NEAR(m.d, d, kTolerance);
    EXPECT_NEAR(m.tx, tx, kTolerance);
    EXPECT_NEAR(m.ty, ty, kTolerance);
}

// y of the Bezier easing (0,0)-(x1,y1)-(x2,y2)-(1,1) at time fraction x, solved in double.
double bezierAt(double x1, double y1, double x2, double y2, double x) {
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 200; ++i) {
        const double t = (lo + hi) / 2, q = 1 - t;
        const double xt = 3 * q * q * t * x1 + 3 * q * t * t * x2 + t * t * t;
        (xt < x ? lo : hi) = t;
    }
    const double t = (lo + hi) / 2, q = 1 - t;
    return 3 * q * q * t * y1 + 3 * q * t * t * y2 + t * t * t;
}

}  // namespace

TEST(DragonBonesPose, BoneChainFollowsLinearKeyFrames) {
    dbtest::YDown yDown(true);
    auto built = build(kChain, "chain");
    ASSERT_NE(built->armature, nullptr);
    // time (s), upper rotation (deg), lower extra x, lower scaleX
    struct Case {
        float time;
        double upperDeg;
        double lowerX;
        double lowerScale;
    };
    const Case cases[] = {
        {0.0f, 0, 0, 1}, {0.25f, 45, 1.25, 1.5}, {0.5f, 90, 2.5, 2}, {0.6f, 72, 3, 2.2}, {0.95f, 9, 4.75, 2.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        built->armature->getAnimation()->gotoAndStopByTime("swing", c.time);
        const double r = c.upperDeg * kDeg;
        expectMatrix(built->armature->getBone("upper")->globalTransformMatrix, std::cos(r), std::sin(r), -std::sin(r),
                     std::cos(r), 10, 0);
        // lower: local (10 + dx, 0), scaled along its x, then upper's rotation about (10, 0).
        const double lx = 10 + c.lowerX;
        expectMatrix(built->armature->getBone("lower")->globalTransformMatrix, std::cos(r) * c.lowerScale,
                     std::sin(r) * c.lowerScale, -std::sin(r), std::cos(r), 10 + lx * std::cos(r), lx * std::sin(r));
    }
}

TEST(DragonBonesPose, TweensAndCurveMatchTheirFormulas) {
    dbtest::YDown yDown(true);
    auto built = build(kTweens, "tweens");
    ASSERT_NE(built->armature, nullptr);
    // Key frames every 1 s: 0 -> 8 QuadIn(1), 8 -> 0 QuadOut(0.5), 0 -> 8 QuadInOut(1), 8 -> 0 curve.
    auto quadIn = [](double p) { return p * p; };
    auto quadOut = [](double p) { return p + (1 - (1 - p) * (1 - p) - p) * 0.5; };
    auto quadInOut = [](double p) { return 0.5 * (1 - std::cos(M_PI * p)); };
    struct Case {
        float time;
        double expected;
    };
    std::vector<Case> cases;
    for (double p : {0.1, 0.3, 0.75}) {
        cases.push_back({float(p), 8 * quadIn(p)});
        cases.push_back({float(1 + p), 8 - 8 * quadOut(p)});
        cases.push_back({float(2 + p), 8 * quadInOut(p)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        built->armature->getAnimation()->gotoAndStopByTime("all", c.time);
        EXPECT_NEAR(built->armature->getBone("b")->globalTransformMatrix.tx, c.expected, kTolerance);
    }
    // The curve key frame lasts 4 frames: its 5 samples sit at x = k / 6. The format
    // stores each as round(y * 10000), y found by halving t to a width of 1/10000, so
    // the eased fraction there is within 2/10000 of the exact curve.
    constexpr double kCurveTolerance = 2e-4;
    for (int k = 1; k <= 5; ++k) {
        const float time = float(3 + k / 6.0);
        SCOPED_TRACE(time);
        built->armature->getAnimation()->gotoAndStopByTime("all", time);
        const double eased = 1.0 - built->armature->getBone("b")->globalTransformMatrix.tx / 8.0;
        EXPECT_NEAR(eased, bezierAt(0.25, 0.1, 0.25, 1, k / 6.0), kCurveTolerance);
    }
}

TEST(DragonBonesPose, CrossFadeAndLayerWeights) {
    dbtest::YDown yDown(true);
    struct Case {
        const char* what;
        float fadeTime;
        int layerB;
        float weightB;
        float after;
        double expectedX;
    };
    // Same layer: x = 10 (1 - p) + 20 p with p = after / fade. Layer 1 over layer 0
    // with weight w: 20 w + 10 (1 - w).
    const Case cases[] = {
        {"fade 0.25 of 0.5", 0.5f, 0, 1.0f, 0.25f, 15.0},
        {"fade 0.1 of 0.5", 0.5f, 0, 1.0f, 0.1f, 12.0},
        {"fade done", 0.5f, 0, 1.0f, 0.6f, 20.0},
        {"layer above, weight 0.6", 0.0f, 1, 0.6f, 0.1f, 16.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto built = build(kFade, "fade");
        ASSERT_NE(built->armature, nullptr);
        Animation* animation = built->armature->getAnimation();
        animation->play("a");
        AnimationState* b = animation->fadeIn(
            "b", c.fadeTime, -1, c.layerB, "",
            c.layerB == 0 ? AnimationFadeOutMode::SameLayerAndGroup : AnimationFadeOutMode::SameLayer);
        ASSERT_NE(b, nullptr);
        b->weight = c.weightB;
        // Two steps: the fade-out of a finished state is removed on the step after it ends.
        built->factory.advance(c.after / 2);
        built->factory.advance(c.after / 2);
        EXPECT_NEAR(built->armature->getBone("b")->globalTransformMatrix.tx, c.expectedX, kTolerance);
    }
}

TEST(DragonBonesPose, IKMatchesTheLawOfCosines) {
    dbtest::YDown yDown(true);
    struct Case {
        const char* weight;
        const char* bend;
        double armDeg;  // one-bone: towards the target at 90 degrees, by the weight
        double thighDeg;
        double calfDeg;
    };
    // Two bones of 10 reaching (10, 10) from the thigh: the elbow is at (10, 0) or (0, 10).
    const Case cases[] = {{"1", "true", 90, 0, 90}, {"0.5", "false", 45, 90, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.weight) + " " + c.bend);
        const std::string json = replaceAll(replaceAll(kIK, "%WEIGHT%", c.weight), "%BEND%", c.bend);
        auto built = build(json, "ik");
        ASSERT_NE(built->armature, nullptr);
        built->factory.advance(1.0f / 60.0f);
        const double arm = c.armDeg * kDeg, thigh = c.thighDeg * kDeg, calf = c.calfDeg * kDeg;
        expectMatrix(built->armature->getBone("arm")->globalTransformMatrix, std::cos(arm), std::sin(arm),
                     -std::sin(arm), std::cos(arm), 0, 0);
        expectMatrix(built->armature->getBone("thigh")->globalTransformMatrix, std::cos(thigh), std::sin(thigh),
                     -std::sin(thigh), std::cos(thigh), 100, 0);
        const Matrix& m = built->armature->getBone("calf")->globalTransformMatrix;
        EXPECT_NEAR(std::atan2(m.b, m.a), calf, kTolerance);
        EXPECT_NEAR(m.tx, 100 + 10 * std::cos(thigh), kTolerance);
        EXPECT_NEAR(m.ty, 10 * std::sin(thigh), kTolerance);
    }
}

// With y down off every world matrix is the y-down one mirrored: (1, -1) * G. That
// holds for every bone of the demos at every 1/60 s, IK chains included.
TEST(DragonBonesPose, YUpPosesMirrorYDownPoses) {
    struct Demo {
        const char* file;
        const char* armature;
    };
    const Demo demos[] = {{"mecha_1406_ske.json", "mecha_1406"},
                          {"body_ske.json", "body"},
                          {"dragon_boy_ske.json", "DragonBoy"},
                          {"mecha_1002_101d_show_ske.json", "mecha_1002_101d"}};
    for (const Demo& demo : demos) {
        SCOPED_TRACE(demo.file);
        std::vector<std::unique_ptr<Built>> pair;
        for (bool yDown : {true, false}) {
            dbtest::YDown direction(yDown);
            pair.push_back(std::make_unique<Built>());
            Built& built = *pair.back();
            ASSERT_NE(built.factory.parseFile(demo.file), nullptr);
            built.armature = built.factory.buildArmature(demo.armature);
            ASSERT_NE(built.armature, nullptr);
            built.factory.getClock()->add(built.armature);
        }
        Animation* down = pair[0]->armature->getAnimation();
        double moved = 0.0;  // guards against comparing poses that never change
        std::vector<double> previousX;
        for (const std::string& name : down->getAnimationNames()) {
            SCOPED_TRACE(name);
            for (int side = 0; side < 2; ++side) {
                dbtest::YDown direction(side == 0);
                pair[side]->armature->getAnimation()->play(name);
            }
            for (int step = 0; step < 90; ++step) {
                for (int side = 0; side < 2; ++side) {
                    dbtest::YDown direction(side == 0);
                    pair[side]->factory.advance(1.0f / 60.0f);
                }
                const auto& bonesDown = pair[0]->armature->getBones();
                const auto& bonesUp = pair[1]->armature->getBones();
                ASSERT_EQ(bonesDown.size(), bonesUp.size());
                previousX.resize(bonesDown.size(), 0.0);
                for (std::size_t i = 0; i < bonesDown.size(); ++i) {
                    if (step > 0) moved += std::fabs(bonesDown[i]->globalTransformMatrix.tx - previousX[i]);
                    previousX[i] = bonesDown[i]->globalTransformMatrix.tx;
                }
                for (std::size_t i = 0; i < bonesDown.size(); ++i) {
                    const Matrix& g = bonesDown[i]->globalTransformMatrix;
                    const Matrix& m = bonesUp[i]->globalTransformMatrix;
                    const double limit = 2e-3 * std::max(1.0, std::fabs(double(g.tx)) + std::fabs(double(g.ty)));
                    ASSERT_TRUE(std::fabs(m.a - g.a) < 2e-3 && std::fabs(m.b + g.b) < 2e-3 &&
                                std::fabs(m.c - g.c) < 2e-3 && std::fabs(m.d + g.d) < 2e-3 &&
                                std::fabs(m.tx - g.tx) < limit && std::fabs(m.ty + g.ty) < limit)
                        << "bone " << bonesDown[i]->getName() << " step " << step << ": down (" << g.a << ", " << g.b
                        << ", " << g.c << ", " << g.d << ", " << g.tx << ", " << g.ty << ") up (" << m.a << ", " << m.b
                        << ", " << m.c << ", " << m.d << ", " << m.tx << ", " << m.ty << ")";
                }
            }
        }
        EXPECT_GT(moved, 1.0);
    }
}

// Sound forms of two reference faults: a zero-length key frame in the middle of a
// list is never in force (the later key frames keep their positions), and a
// negative play position counts back from the end (D + (p mod D)).
TEST(DragonBonesPose, ZeroLengthKeyFramesAndNegativePositions) {
    dbtest::YDown yDown(true);
    // frameRate 10; key frames at 0 (x 0), 2 (x 100, zero length), 2 (x 10), 4 (x 0).
    const char* json = R"({"name":"z","version":"5.5","frameRate":10,"armature":[{"name":"z","bone":[{"name":"b"}],
      "animation":[{"name":"m","duration":4,"playTimes":0,"bone":[{"name":"b","translateFrame":[
        {"duration":2,"x":0},{"duration":0,"x":100},{"duration":2,"tweenEasing":0,"x":10},{"duration":0,"x":30}]}]}]}]})";
    auto built = build(json, "z");
    ASSERT_NE(built->armature, nullptr);
    struct Case {
        const char* what;
        float position;
        double expectedX;
    };
    const Case cases[] = {{"before the zero-length key frame", 0.1f, 0},
                          {"on it: the next key frame is in force", 0.2f, 10},
                          {"tweening from the key frame after it", 0.3f, 20},
                          {"-0.1 s is 0.1 s before the end", -0.1f, 20},
                          {"-0.45 s wraps to 0.35 s", -0.45f, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnimationState* state = built->armature->getAnimation()->gotoAndStopByTime("m", c.position);
        ASSERT_NE(state, nullptr);
        EXPECT_NEAR(built->armature->getBone("b")->globalTransformMatrix.tx, c.expectedX, kTolerance);
    }
}

// A chained curve: two straight Bezier segments meeting at (0.5, 0.8), so the easing
// is 1.6 x up to x = 0.5 and 0.8 + 0.4 (x - 0.5) after. The first segment ends at the
// junction (the reference sampler ran it to (1, 1)).
TEST(DragonBonesPose, CurveChainsEndEachSegmentAtItsJunction) {
    dbtest::YDown yDown(true);
    const char* json = R"({"name":"c","version":"5.5","frameRate":4,"armature":[{"name":"c","bone":[{"name":"b"}],
      "animation":[{"name":"m","duration":4,"playTimes":1,"bone":[{"name":"b","translateFrame":[
        {"duration":4,"x":0,"curve":[0.1666667,0.2666667,0.3333333,0.5333333, 0.5,0.8, 0.6666667,0.8666667,0.8333333,0.9333333]},
        {"duration":0,"x":1}]}]}]}]})";
    auto built = build(json, "c");
    ASSERT_NE(built->armature, nullptr);
    auto eased = [](double x) { return x <= 0.5 ? 1.6 * x : 0.8 + 0.4 * (x - 0.5); };
    constexpr double kCurveTolerance = 2e-4;  // samples are stored in steps of 1/10000
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        built->armature->getAnimation()->gotoAndStopByTime("m", float(k / 6.0));
        EXPECT_NEAR(built->armature->getBone("b")->globalTransformMatrix.tx, eased(k / 6.0), kCurveTolerance);
    }
}
