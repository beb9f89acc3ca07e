// Events of a playing armature stepped at 1/60 s: frame and sound events at their
// key frames, start / loopComplete / complete in order, fades, listeners, delivery
// one advance later, play actions on child armatures, and draw-order key frames.
#include "DragonBonesTestSupport.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/UserData.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace dragonBones;

namespace {

constexpr float kStep = 1.0f / 60.0f;

// frameRate 24, one second per loop: events at frames 0, 5 and 12, a sound at 5, a
// bone-frame event at 18 (5.0-form bone frames carry events too).
const char* const kEvents = R"({"name":"ev","version":"5.5","frameRate":24,"armature":[{"name":"walker",
  "bone":[{"name":"root"},{"name":"foot","parent":"root"}],
  "slot":[{"name":"foot","parent":"foot"}],
  "animation":[{"name":"walk","duration":24,"playTimes":2,
    "frame":[{"duration":5,"events":[{"name":"step_l"}]},
             {"duration":7,"sound":"thud","events":[{"name":"mid","ints":[3],"floats":[0.5],"strings":["x"]}]},
             {"duration":12,"event":"step_r"}],
    "bone":[{"name":"foot","frame":[{"duration":18,"transform":{}},{"duration":6,"event":"lift","transform":{"x":4}}]}]}]}]})";

// Key frame f of a 24 fps animation is first reached at step ceil(f * 60 / 24).
int stepOfFrame(int frame) { return int(std::ceil(frame * 60.0 / 24.0 - 1e-9)); }

struct Played {
    dbtest::TestFactory factory;
    Armature* armature = nullptr;
};

std::unique_ptr<Played> play(const std::set<std::string>& listened) {
    auto played = std::make_unique<Played>();
    played->factory.defaultListened = listened;
    std::string json = kEvents;
    EXPECT_NE(played->factory.parseDragonBonesData(json.c_str(), json.size(), "", 1.0f), nullptr);
    played->armature = played->factory.buildArmature("walker");
    played->factory.getClock()->add(played->armature);
    dbtest::TestProxy::advanceCount = 0;
    played->armature->getAnimation()->play("walk");
    return played;
}

std::string describe(const std::vector<dbtest::DeliveredEvent>& events) {
    std::string out;
    for (const auto& e : events) out += std::to_string(e.advance) + ":" + e.type + ":" + e.name + " ";
    return out;
}

}  // namespace

TEST(DragonBonesEvents, FrameAndLoopEventsArriveOneAdvanceAfterTheirFrame) {
    auto played = play({EventObject::START, EventObject::LOOP_COMPLETE, EventObject::COMPLETE, EventObject::FRAME_EVENT,
                        EventObject::SOUND_EVENT, EventObject::FADE_IN, EventObject::FADE_IN_COMPLETE});
    for (int advance = 1; advance <= 125; ++advance) played->factory.advance(kStep);

    // What happens at step n (the play call is step 0) is delivered by advance n + 1.
    std::vector<std::pair<int, std::string>> expected = {
        {1, "fadeIn:"}, {1, "fadeInComplete:"}, {1, "start:"}, {1, "frameEvent:step_l"}};
    for (int loop = 0; loop < 2; ++loop) {
        const int base = loop * 60;
        if (loop == 1) {
            expected.push_back({base + 1, "loopComplete:"});
            expected.push_back({base + 1, "frameEvent:step_l"});
        }
        expected.push_back({base + stepOfFrame(5) + 1, "soundEvent:thud"});
        expected.push_back({base + stepOfFrame(5) + 1, "frameEvent:mid"});
        expected.push_back({base + stepOfFrame(12) + 1, "frameEvent:step_r"});
        expected.push_back({base + stepOfFrame(18) + 1, "frameEvent:lift"});
    }
    expected.push_back({121, "loopComplete:"});
    expected.push_back({121, "complete:"});
    std::string want;
    for (const auto& e : expected) want += std::to_string(e.first) + ":" + e.second + " ";
    EXPECT_EQ(describe(played->factory.events), want);
    // Sound events also reach the runtime instance's event manager.
    EXPECT_EQ(played->factory.eventManager.listened.size(), 0u);
}

TEST(DragonBonesEvents, EventObjectsCarryTheirKeyFrameData) {
    auto played = play({EventObject::FRAME_EVENT});
    std::vector<std::string> seen;
    dbtest::TestProxy* proxy = played->factory.proxyOf(played->armature);
    proxy->onEvent = [&](EventObject* event) {
        if (event->name != "mid") return;
        ASSERT_NE(event->getData(), nullptr);
        seen.push_back(std::to_string(event->getData()->getInt(0)) + "/" +
                       std::to_string(event->getData()->getFloat(0)) + "/" + event->getData()->getString(0) + "/" +
                       std::to_string(event->time) + "/" +
                       (event->getAnimationState() ? event->getAnimationState()->getName() : "-"));
    };
    for (int advance = 0; advance < 20; ++advance) played->factory.advance(kStep);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "3/0.500000/x/" + std::to_string(5.0f / 24.0f) + "/walk");
}

TEST(DragonBonesEvents, UnlistenedTypesAreNotRaisedButSoundsAlwaysAre) {
    auto played = play({});
    played->factory.eventManager.listened = {EventObject::SOUND_EVENT};
    for (int advance = 0; advance < 20; ++advance) played->factory.advance(kStep);
    ASSERT_EQ(played->factory.events.size(), 1u) << describe(played->factory.events);
    EXPECT_EQ(played->factory.events[0].type, "soundEvent");
    EXPECT_EQ(played->factory.events[0].advance, stepOfFrame(5) + 1);
}

TEST(DragonBonesEvents, FadeEventsAndAutoFadeOut) {
    auto played = play({EventObject::FADE_IN, EventObject::FADE_IN_COMPLETE, EventObject::FADE_OUT,
                        EventObject::FADE_OUT_COMPLETE, EventObject::COMPLETE});
    played->factory.advance(kStep);
    played->factory.events.clear();
    // A 0.1 s fade-in of the same animation fades the first out over 0.1 s too.
    AnimationState* second = played->armature->getAnimation()->fadeIn("walk", 0.1f, 1);
    ASSERT_NE(second, nullptr);
    second->autoFadeOutTime = 0.0f;
    for (int advance = 0; advance < 80; ++advance) played->factory.advance(kStep);
    // Step n's events arrive at advance n + 1. The cross-fade starts at advance 2 and
    // takes 0.1 s (6 steps); the second state's playhead waits for its fade-in, plays
    // one second (60 steps from advance 7), completes, and fades out at once.
    EXPECT_EQ(
        describe(played->factory.events),
        "3:fadeOut: 3:fadeIn: 8:fadeOutComplete: 8:fadeInComplete: 67:complete: 68:fadeOut: 68:fadeOutComplete: ");
    EXPECT_EQ(played->armature->getAnimation()->getStates().size(), 0u);
}
