// Skeleton animation through the middleware manager's passes: a walk that mixes to
// run and then plays a queued jump, drawn at the pose the rig's keys give; the order
// in which track-entry and object listeners hear each event; refused names; time
// scales and pause; and a listener that lets go of the last reference while the
// object's own step is on the stack. Main thread only, under Xvfb.
#include "SpineStage.h"

#include "base/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace spine_stage;

namespace {

constexpr float kFrame = 1.0f / 60;

RefPtr<spine::SkeletonAnimation> makeAnimation(SpineStage& stage, const std::string& uuid) {
    auto animation = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
    EXPECT_TRUE(animation->initWithUUID(uuid));
    animation->bindNodeProxy(stage.node.get());
    animation->setEffect(stage.effect.get());
    return animation;
}

std::string nameOf(spine::TrackEntry* entry) {
    return entry && entry->getAnimation() ? entry->getAnimation()->getName().buffer() : "?";
}

// Object-level listeners that write "kind name" lines, with a prefix.
void listenToObject(spine::SkeletonAnimation* animation, std::vector<std::string>* log) {
    auto note = [log](const char* kind) {
        return [log, kind](spine::TrackEntry* entry) {
            log->push_back(std::string("object ") + kind + " " + nameOf(entry));
        };
    };
    animation->setStartListener(note("start"));
    animation->setInterruptListener(note("interrupt"));
    animation->setEndListener(note("end"));
    animation->setCompleteListener(note("complete"));
    animation->setDisposeListener(note("dispose"));
}

void listenToEntry(spine::SkeletonAnimation* animation, spine::TrackEntry* entry, std::vector<std::string>* log) {
    auto note = [log](const char* kind) {
        return [log, kind](spine::TrackEntry* e) { log->push_back(std::string("entry ") + kind + " " + nameOf(e)); };
    };
    animation->setTrackEndListener(entry, note("end"));
    animation->setTrackDisposeListener(entry, note("dispose"));
    animation->setTrackCompleteListener(entry, note("complete"));
}

size_t indexOf(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<size_t>(std::find(log.begin(), log.end(), line) - log.begin());
}

}  // namespace

TEST_F(SpineIntegration, SkeletonAnimationWalksMixesToRunAndPlaysTheQueuedJump) {
    SpineStage stage;
    RigData rig("rig-walk");
    auto animation = makeAnimation(stage, "rig-walk");
    std::vector<std::string> log;
    listenToObject(animation.get(), &log);
    animation->setMix("walk", "run", 0.2f);

    spine::TrackEntry* walk = animation->setAnimation(0, "walk", true);
    ASSERT_NE(walk, nullptr);
    listenToEntry(animation.get(), walk, &log);
    EXPECT_EQ(log, std::vector<std::string>{"object start walk"});

    // A quarter second in, the arm is turned by 20 of walk's 40 degrees.
    for (int i = 0; i < 15; ++i) SpineStage::frame(kFrame);
    auto expected = expectedBatches(20, kRoot);
    expectPositions(stage.drawn(0), expected[0], "walk at 0.25 s");

    ASSERT_NE(animation->setAnimation(0, "run", false), nullptr);
    ASSERT_NE(animation->addAnimation(0, "jump", false, 0), nullptr);
    EXPECT_EQ(animation->getCurrent(0)->getMixDuration(), 0.2f);
    for (int i = 0; i < 150; ++i) SpineStage::frame(kFrame);

    // The walk's own listener hears each event before the object's; its record goes after dispose.
    const size_t entryEnd = indexOf(log, "entry end walk");
    ASSERT_LT(entryEnd + 3, log.size()) << ::testing::PrintToString(log);
    EXPECT_EQ(log[entryEnd + 1], "object end walk");
    EXPECT_EQ(log[entryEnd + 2], "entry dispose walk");
    EXPECT_EQ(log[entryEnd + 3], "object dispose walk");
    EXPECT_LT(indexOf(log, "object interrupt walk"), indexOf(log, "object start run"));
    // The jump waits for the run to complete once.
    EXPECT_LT(indexOf(log, "object complete run"), indexOf(log, "object start jump")) << ::testing::PrintToString(log);
    EXPECT_LT(indexOf(log, "object complete jump"), log.size()) << ::testing::PrintToString(log);
    EXPECT_EQ(nameOf(animation->getCurrent(0)), "jump");

    // The jump holds its last key: the body 30 higher, the arm back in its setup pose.
    const Pose lifted{1, 0, 0, 1, 0, 30};
    expected = expectedBatches(0, lifted);
    expectPositions(stage.drawn(0), expected[0], "jump held");
}

TEST_F(SpineIntegration, SkeletonAnimationRefusesUnknownNamesAndMissingState) {
    SpineStage stage;
    RigData rig("rig-names");
    auto animation = makeAnimation(stage, "rig-names");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(animation->setAnimation(0, "fly", true), nullptr);
    EXPECT_EQ(animation->addAnimation(0, "swim", true, 0), nullptr);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Spine: Animation not found: fly"), std::string::npos) << out;
    EXPECT_NE(out.find("Spine: Animation not found: swim"), std::string::npos) << out;
    EXPECT_EQ(animation->getCurrent(0), nullptr);
    EXPECT_EQ(animation->setAnimation(-1, "walk", true), nullptr);

    // Never initialised: every query is null and a frame is harmless.
    auto empty = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
    EXPECT_EQ(empty->setAnimation(0, "walk", true), nullptr);
    EXPECT_EQ(empty->findAnimation("walk"), nullptr);
    EXPECT_EQ(empty->getState(), nullptr);
    empty->update(kFrame);
    empty->setTrackEndListener(nullptr, [](spine::TrackEntry*) {});
}

TEST_F(SpineIntegration, SkeletonAnimationAdvancesByItsAndTheGlobalTimeScale) {
    struct Case {
        const char* name;
        float own, global;
        bool paused;
        double armDegrees;  // after 15 frames of walk
    } cases[] = {
        {"normal speed", 1, 1, false, 20},
        {"own scale half", 0.5f, 1, false, 10},
        {"global scale half", 1, 0.5f, false, 10},
        {"stopped by the global scale", 1, 0, false, 0},
        {"paused", 1, 1, true, 0},
    };
    SpineStage stage;
    RigData rig("rig-scale");
    for (const Case& c : cases) {
        auto animation = makeAnimation(stage, "rig-scale");
        animation->setTimeScale(c.own);
        spine::SkeletonAnimation::setGlobalTimeScale(c.global);
        animation->paused(c.paused);
        animation->setAnimation(0, "walk", true);
        for (int i = 0; i < 15; ++i) SpineStage::frame(kFrame);
        expectPositions(stage.drawn(0), expectedBatches(c.armDegrees, kRoot)[0], c.name);
    }
    spine::SkeletonAnimation::setGlobalTimeScale(1);
}

namespace {

class CountedAnimation : public spine::SkeletonAnimation {
public:
    explicit CountedAnimation(int* destroyed) : _destroyed(destroyed) {}
    ~CountedAnimation() override { ++*_destroyed; }

private:
    int* _destroyed;
};

}  // namespace

TEST_F(SpineIntegration, SkeletonAnimationSurvivesAListenerThatDropsTheLastReference) {
    struct Case {
        const char* name;
        bool duringUpdate;  // else inside a call made by script
    } cases[] = {{"complete event of the update pass", true}, {"start event of setAnimation", false}};
    SpineStage stage;
    RigData rig("rig-drop");
    for (const Case& c : cases) {
        int destroyed = 0;
        auto* animation = new CountedAnimation(&destroyed);
        ASSERT_TRUE(animation->initWithUUID("rig-drop"));
        animation->bindNodeProxy(stage.node.get());
        animation->setEffect(stage.effect.get());
        bool dropped = false;
        auto drop = [animation, &dropped](spine::TrackEntry*) {
            if (dropped) return;
            dropped = true;
            animation->release();  // as a collection of its script object would
        };
        if (c.duringUpdate) {
            animation->setCompleteListener(drop);
            animation->setAnimation(0, "jump", false);
            for (int i = 0; i < 40 && destroyed == 0; ++i) SpineStage::frame(kFrame);
        } else {
            animation->setStartListener(drop);
            EXPECT_NE(animation->setAnimation(0, "jump", false), nullptr);
        }
        EXPECT_TRUE(dropped) << c.name;
        EXPECT_EQ(destroyed, 1) << c.name;
        SpineStage::frame(kFrame);  // the manager no longer knows it
    }
}
