// Curves, timeline blending and the animation state: mix percentages, the order of
// listener calls for set/add/clear sequences, events at their key times, the entry
// pool. Expected values are worked out by hand from the format's rules.
#include "SpineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace spine;

namespace {

// Checks the spine runtime's playback against results worked out by hand, from single curves and
// timelines up to a whole AnimationState. The state tests build a StateFixture over
// kStateSkeleton, start animations by name and advance time with step(), then read either the
// bone's pose or a log of listener calls. That log is shared through g_log: both listeners append
// text lines to it, so a test points it at a local vector before the first call that can raise an
// event. The refusal checks count captured log lines instead.
constexpr float kTolerance = 1e-4f;

// One bone, one slot with two attachments, two events; A keys rotate/translate/scale
// and fires events at 0, 0.5 and 1; B keys rotate/translate back to setup and shows "two".
const char* kStateSkeleton = R"({
"skeleton": { "spine": "3.8.99" },
"bones": [ { "name": "root" }, { "name": "b", "parent": "root" } ],
"slots": [ { "name": "s", "bone": "b", "attachment": "one" } ],
"skins": [ { "name": "default", "attachments": { "s": { "one": { "width": 2, "height": 2 }, "two": { "width": 4, "height": 4 } } } } ],
"events": { "step": {}, "shout": { "string": "x" } },
"animations": {
  "A": {
    "bones": { "b": {
      "rotate": [ { "angle": 90 }, { "time": 1, "angle": 90 } ],
      "translate": [ { "x": 100 }, { "time": 1, "x": 100 } ],
      "scale": [ { "x": 2 }, { "time": 1, "x": 2 } ] } },
    "events": [ { "time": 0, "name": "step" }, { "time": 0.5, "name": "step" }, { "time": 1, "name": "shout" } ]
  },
  "B": {
    "bones": { "b": {
      "rotate": [ { "angle": 0 }, { "time": 1, "angle": 0 } ],
      "translate": [ { "x": 0 }, { "time": 1, "x": 0 } ] } },
    "slots": { "s": { "attachment": [ { "name": "two" } ] } }
  }
}
})";

// Members stand in dependency order: an initializer may use only those above it, and destruction
// runs in reverse, so the state goes before the skeleton and data it was built over. Reordering
// them would break both.
struct StateFixture {
    std::unique_ptr<SkeletonData> data{spine_test::readJson(kStateSkeleton)};
    std::unique_ptr<Skeleton> skeleton{new Skeleton(data.get())};
    std::unique_ptr<AnimationStateData> stateData{new AnimationStateData(data.get())};
    std::unique_ptr<AnimationState> state{new AnimationState(stateData.get())};
    Bone& bone() { return *skeleton->findBone("b"); }
    // Advances time, then poses the skeleton and delivers what came due. step(0) is not idle: it
    // fires keys at time 0 and marks the entry as applied, so a later setAnimation mixes from it
    // instead of replacing it outright.
    void step(float delta) {
        state->update(delta);
        state->apply(*skeleton);
    }
};

// The listeners get no pointer to the running test, so they reach its log through this global.
// They use it unchecked, and it must be set while they can be called.
std::vector<std::string>* g_log = nullptr;

const char* typeName(EventType type) {
    // Indexed directly by the enum value, so the names must keep the order of EventType; a
    // mismatch would mislabel the lines.
    static const char* const kNames[] = {"start", "interrupt", "end", "complete", "dispose", "event"};
    return kNames[type];
}

std::string entryName(TrackEntry* entry) { return entry->getAnimation()->getName().buffer(); }

void stateListener(AnimationState*, EventType type, TrackEntry* entry, Event* event) {
    std::string line = std::string(typeName(type)) + " " + entryName(entry);
    if (event)
        line += " " + std::string(event->getData().getName().buffer()) + "@" +
                std::to_string(event->getTime()).substr(0, 4);
    g_log->push_back(line);
}

// The "entry " prefix tells these lines from the state listener's, which shows that the entry's
// own listener is called first. The event's name is left out, so a key appears as "entry event A".
void entryListener(AnimationState*, EventType type, TrackEntry* entry, Event*) {
    g_log->push_back("entry " + std::string(typeName(type)) + " " + entryName(entry));
}

}  // namespace

TEST(SpineCurves, PercentAtKnownPoints) {
    // A bezier's samples lie on the curve: at x(t) the percent is y(t) exactly (t = 0.1 .. 0.9).
    auto bx = [](float c1, float c2, float t) {
        // Cubic bezier along one axis, with its ends fixed at 0 and 1. The table calls it with the
        // x controls for the percent and with the y controls for the expected value.
        return 3 * (1 - t) * (1 - t) * t * c1 + 3 * (1 - t) * t * t * c2 + t * t * t;
    };
    struct Case {
        const char* name;
        int type;  // 0 linear, 1 stepped, 2 bezier
        float cx1, cy1, cx2, cy2;
        float percent, expected;
    };
    // For the t = 0.3 row, x is 0.441 * 0.42 + 0.189 * 0.58 + 0.027 = 0.3218 and y is 0.189 +
    // 0.027 = 0.216, so asking for 0.3218 must give 0.216.
    const Case cases[] = {
        {"linear", 0, 0, 0, 0, 0, 0.37f, 0.37f},
        {"linear below 0 clamps", 0, 0, 0, 0, 0, -0.5f, 0},
        {"stepped holds", 1, 0, 0, 0, 0, 0.99f, 0},
        {"straight bezier", 2, 1 / 3.0f, 1 / 3.0f, 2 / 3.0f, 2 / 3.0f, 0.63f, 0.63f},
        {"symmetric ease at the middle", 2, 0.25f, 0, 0.75f, 1, 0.5f, 0.5f},
        {"ease at sample t=0.3", 2, 0.42f, 0, 0.58f, 1, bx(0.42f, 0.58f, 0.3f), bx(0, 1, 0.3f)},
        {"ease at sample t=0.8", 2, 0.3f, 0.05f, 0.6f, 0.95f, bx(0.3f, 0.6f, 0.8f), bx(0.05f, 0.95f, 0.8f)},
        {"past the last sample", 2, 0.25f, 0, 0.75f, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // Two frames have one curve between them, index 0. It is linear until set otherwise, which
        // the type 0 rows rely on.
        RotateTimeline timeline(2);
        if (c.type == 1) timeline.setStepped(0);
        if (c.type == 2) timeline.setCurve(0, c.cx1, c.cy1, c.cx2, c.cy2);
        EXPECT_EQ(timeline.getCurveType(0), float(c.type)) << c.name;
        EXPECT_NEAR(timeline.getCurvePercent(0, c.percent), c.expected, kTolerance) << c.name;
    }
    // Indices outside the curves are refused, not written.
    spine_test::LogCapture log;
    // Valid here are curve 0 and frames 0 and 1, so the four calls below must each log one line
    // and leave curve 0 linear.
    RotateTimeline timeline(2);
    timeline.setStepped(1);
    timeline.setCurve(7, 0, 0, 1, 1);
    timeline.setFrame(-1, 0, 0);
    timeline.setFrame(2, 0, 0);
    EXPECT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(timeline.getCurveType(0), 0.0f);
}

TEST(SpineTimelines, BlendsAndTheShortWayRound) {
    std::unique_ptr<SkeletonData> data(spine_test::readJson(kStateSkeleton));
    Skeleton skeleton(data.get());
    Bone& bone = *skeleton.findBone("b");
    // Keys 170 at 0 and -170 at 1 (setup rotation 0): the short way passes 180.
    RotateTimeline rotate(2);
    rotate.setBoneIndex(bone.getData().getIndex());
    rotate.setFrame(0, 0, 170);
    rotate.setFrame(1, 1, -170);
    struct Case {
        const char* name;
        float start, time, alpha;
        MixBlend blend;
        float expected;
    };
    // Replace moves from the current value by alpha: 100 + (170 - 100) * 0.5 = 135. From -170 the
    // way to 170 is -20, not 340, and half of it gives -180. Add puts the scaled key on top: 10 -
    // 170 * 0.5 = -75. Before the first key, First fades towards setup, 40 * 0.75 = 30, while
    // Setup jumps to 0.
    const Case cases[] = {
        {"setup at the middle", 45, 0.5f, 1, MixBlend_Setup, 180},
        {"setup, half alpha", 45, 0.25f, 0.5f, MixBlend_Setup, 87.5f},  // 175 * 0.5
        {"replace from 100, half alpha", 100, 0, 0.5f, MixBlend_Replace, 135},
        {"replace the short way round", -170, 0, 0.5f, MixBlend_Replace, -180},
        {"add", 10, 1, 0.5f, MixBlend_Add, -75},
        {"first before the first key", 40, -1, 0.25f, MixBlend_First, 30},
        {"setup before the first key", 40, -1, 0.25f, MixBlend_Setup, 0},
        {"replace before the first key keeps", 40, -1, 0.25f, MixBlend_Replace, 40},
    };
    for (const Case& c : cases) {
        // Replace, Add and First blend from the current rotation, so it is set anew for each row.
        bone.setRotation(c.start);
        rotate.apply(skeleton, 0, c.time, nullptr, c.alpha, c.blend, MixDirection_In);
        // Compares the wrapped difference, because 180 and -180 are the same angle and either may
        // come back.
        EXPECT_NEAR(MathUtil::wrap(bone.getRotation() - c.expected), 0, kTolerance) << c.name;
    }
    // Scale keys are factors of the setup scale; mixing out keeps the current sign.
    ScaleTimeline scale(1);
    scale.setBoneIndex(bone.getData().getIndex());
    scale.setFrame(0, 0, -3, 2);
    bone.setScaleX(1);
    bone.setScaleY(1);
    scale.apply(skeleton, 0, 0, nullptr, 0.5f, MixBlend_Replace, MixDirection_Out);
    EXPECT_NEAR(bone.getScaleX(), 2, kTolerance);  // 1 + (|-3| - 1) * 0.5
    // Set back to 1 because the apply above left 2. Mixing in takes the key's sign, so the blend
    // starts from -1.
    bone.setScaleX(1);
    scale.apply(skeleton, 0, 0, nullptr, 0.5f, MixBlend_Replace, MixDirection_In);
    EXPECT_NEAR(bone.getScaleX(), -2, kTolerance);  // -1 + (-3 + 1) * 0.5
}

TEST(SpineAnimationState, CrossfadePercentages) {
    StateFixture f;
    f.stateData->setMix("A", "B", 0.5f);
    f.state->setAnimation(0, "A", true);
    // Without this apply, setting B would drop A outright and there would be nothing to fade from.
    f.step(0);
    EXPECT_NEAR(f.bone().getRotation(), 90, kTolerance);
    EXPECT_NEAR(f.bone().getX(), 100, kTolerance);
    EXPECT_NEAR(f.bone().getScaleX(), 2, kTolerance);
    TrackEntry* b = f.state->setAnimation(0, "B", true);
    ASSERT_TRUE(b);
    EXPECT_FLOAT_EQ(b->getMixDuration(), 0.5f);
    // Shared properties fade from A's value to B's; A's own (scale) fades to setup.
    for (int k = 1; k <= 6; ++k) {
        f.step(0.125f);
        float mix = std::fmin(1.0f, 0.125f * k / 0.5f);
        // After the first step the mix is 0.25, so the rotation is 67.5, x is 75 and the scale is
        // 1.75.
        EXPECT_NEAR(f.bone().getRotation(), 90 * (1 - mix), kTolerance) << "step " << k;
        EXPECT_NEAR(f.bone().getX(), 100 * (1 - mix), kTolerance) << "step " << k;
        EXPECT_NEAR(f.bone().getScaleX(), 2 - mix, kTolerance) << "step " << k;
        // An attachment cannot be blended: B's key at time 0 shows from the first step, while the
        // numbers are still fading.
        EXPECT_STREQ(f.skeleton->findSlot("s")->getAttachment()->getName().buffer(), "two");
    }
    // Fully mixed: A is gone from the chain.
    EXPECT_EQ(b->getMixingFrom(), nullptr);
}

TEST(SpineAnimationState, ListenerOrder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each works only
        // on the fixture it is given.
        void (*run)(StateFixture&);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"set, then set again before any apply: replaced outright",
         [](StateFixture& f) {
             f.state->setAnimation(0, "A", false)->setListener(entryListener);
             f.state->setAnimation(0, "B", false);
         },
         // The start is heard before setAnimation returns, so only the state listener has it.
         {"start A", "entry interrupt A", "interrupt A", "entry end A", "end A", "entry dispose A", "dispose A",
          "start B"}},
        {"set, apply, set: interrupt and mix",
         [](StateFixture& f) {
             f.state->setAnimation(0, "A", false);
             f.step(0);
             f.state->setAnimation(0, "B", false);
         },
         {"start A", "event A step@0.00", "interrupt A", "start B"}},
        {"add with delay: the next starts a mix before the end; complete, end, dispose",
         [](StateFixture& f) {
             f.stateData->setMix("A", "B", 0.25f);
             f.state->setAnimation(0, "A", false);
             // A delay of 0 means "at the end of the previous entry, less the mix", here 0.75.
             f.state->addAnimation(0, "B", false, 0);  // starts at 1 - 0.25
             // With threshold 0, A fires no events while it is mixed out, so its shout at 1 is
             // missing from the expected list.
             f.state->getCurrent(0)->setEventThreshold(0);
             // Fifteen steps of 0.125 reach 1.875, past the end of B at 0.75 + 1 = 1.75, so its
             // complete is heard.
             for (int k = 0; k < 16; ++k) f.step(k == 0 ? 0 : 0.125f);
         },
         {"start A", "event A step@0.00", "event A step@0.50", "interrupt A", "start B", "complete A", "end A",
          "dispose A", "complete B"}},
        {"clear a track",
         [](StateFixture& f) {
             f.state->setAnimation(0, "B", true);
             f.step(0);
             f.state->clearTrack(0);
         },
         {"start B", "end B", "dispose B"}},
        {"queued entries that never started get only dispose",
         [](StateFixture& f) {
             f.state->setAnimation(0, "A", true);
             f.step(0);
             f.state->addAnimation(0, "B", false, 5);
             // Setting a new animation first discards the queue, so "dispose B" for the waiting
             // entry comes before the interrupt of A.
             f.state->setAnimation(0, "B", false);
         },
         {"start A", "event A step@0.00", "dispose B", "interrupt A", "start B"}},
        {"empty animations mix out every track",
         [](StateFixture& f) {
             f.state->setAnimation(0, "B", true);
             f.state->setAnimation(1, "A", true);
             f.step(0);
             f.state->setEmptyAnimations(0);
         },
         {"start B", "start A", "event A step@0.00", "interrupt B", "start <empty>", "interrupt A", "start <empty>"}},
        {"a listener's call is handled in the same drain",
         [](StateFixture& f) {
             f.state->setAnimation(0, "A", false)
                 ->setListener([](AnimationState* state, EventType type, TrackEntry* entry, Event* event) {
                     entryListener(state, type, entry, event);
                     // Changing the track from inside a callback is allowed: the new interrupt and
                     // start are queued behind the current call. B has no listener of its own, so
                     // "start B" has no "entry" line.
                     if (type == EventType_Complete) state->setAnimation(0, "B", false);
                 });
             for (int k = 0; k < 5; ++k) f.step(k == 0 ? 0 : 0.25f);
         },
         {"start A", "entry event A", "event A step@0.00", "entry event A", "event A step@0.50", "entry event A",
          "event A shout@1.00", "entry complete A", "complete A", "entry interrupt A", "interrupt A", "start B"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        // Set before the fixture plays anything, since "start" is delivered inside setAnimation.
        g_log = &log;
        StateFixture f;
        f.state->setListener(stateListener);
        c.run(f);
        EXPECT_EQ(log, c.expected) << c.name;
        g_log = nullptr;
    }
}

TEST(SpineAnimationState, LoopingEventsAtTheirKeyTimes) {
    std::vector<std::string> log;
    g_log = &log;
    StateFixture f;
    f.state->setListener(stateListener);
    f.state->setAnimation(0, "A", true);
    // Drops "start A", already delivered by setAnimation.
    log.clear();
    std::vector<std::string> expected = {"event A step@0.00",  "event A step@0.50", "event A shout@1.00",
                                         "complete A",         "event A step@0.00", "event A step@0.50",
                                         "event A shout@1.00", "complete A",        "event A step@0.00"};
    // Eight steps of 0.25, exact in binary, land on 1 and 2. At such a loop end one step fires the
    // shout at 1, then complete, then the next loop's key at 0.
    for (int k = 0; k <= 8; ++k) f.step(k == 0 ? 0 : 0.25f);
    EXPECT_EQ(log, expected);
    g_log = nullptr;
}

TEST(SpineAnimationState, EntriesComeBackFromThePool) {
    StateFixture f;
    TrackEntry* first = f.state->setAnimation(0, "A", false);
    f.state->clearTrack(0);  // end and dispose: back to the pool
    TrackEntry* second = f.state->setAnimation(0, "B", false);
    // The same address shows reuse; the checks below show that nothing of the earlier use is left.
    // first is only compared, never read through.
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->getNext(), nullptr);
    EXPECT_EQ(second->getMixingFrom(), nullptr);
    EXPECT_STREQ(second->getAnimation()->getName().buffer(), "B");
}

TEST(SpineAnimationState, RefusesWhatItCannotPlay) {
    StateFixture f;
    spine_test::LogCapture log;
    // kMaxTracks is the lowest index refused; size_t(-1) below is the highest.
    EXPECT_EQ(f.state->setAnimation(AnimationState::kMaxTracks, "A", false), nullptr);
    EXPECT_EQ(f.state->addAnimation(size_t(-1), "A", false, 0), nullptr);
    EXPECT_EQ(f.state->setAnimation(0, "nope", false), nullptr);
    EXPECT_EQ(f.state->setAnimation(0, static_cast<Animation*>(nullptr), false), nullptr);
    f.stateData->setMix("A", "nope", 1);
    // An animation of another skeleton data could be freed with that data while a track plays it.
    StateFixture other;
    // The name "A" exists in both data sets, so refusal must rest on which data owns the
    // animation.
    EXPECT_EQ(f.state->setAnimation(0, other.data->findAnimation("A"), false), nullptr);
    EXPECT_EQ(f.state->addAnimation(0, other.data->findAnimation("B"), false, 0), nullptr);
    // One line for each refusal: four bad plays, the setMix with an unknown name and the two
    // foreign animations.
    EXPECT_EQ(log.lines.size(), 7u);
    EXPECT_EQ(f.state->getCurrent(7), nullptr);
    // Refused calls must not leave empty tracks behind, nor a mix for A to B.
    EXPECT_TRUE(f.state->getTracks().isEmpty());
    EXPECT_FLOAT_EQ(f.stateData->getMix(f.data->findAnimation("A"), f.data->findAnimation("B")), 0);
}
