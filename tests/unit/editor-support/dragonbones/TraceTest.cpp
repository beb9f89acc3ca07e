// Plays every animation of each demo for two seconds at 1/60 s and writes the bone
// world transforms and the events of every step to a trace file beside the test
// log (dragonbones-traces/). The trace of the JSON export and of the .dbbin export
// of the same skeleton must agree.
#include "DragonBonesTestSupport.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace dragonBones;

namespace {

constexpr float kStep = 1.0f / 60.0f;
constexpr int kSteps = 120;

// Steps of successive animations lie end to end, so each animation adds kSteps entries and the
// index alone pairs a step with its counterpart in another trace.
struct Trace {
    std::vector<std::vector<double>> steps;  // per step: a, b, c, d, tx, ty of every bone
    std::string text;
};

// Both early returns hand back an empty Trace, which the caller has to tell apart from a match.
// The factory is local, so events and clock state don't carry over from one export to the next.
Trace trace(const std::string& file, const std::string& armatureName) {
    Trace out;
    dbtest::TestFactory factory;
    factory.defaultListened = {EventObject::START, EventObject::LOOP_COMPLETE, EventObject::COMPLETE,
                               EventObject::FRAME_EVENT, EventObject::SOUND_EVENT};
    if (!factory.parseFile(file)) return out;
    Armature* armature = factory.buildArmature(armatureName);
    if (!armature) return out;
    factory.getClock()->add(armature);
    std::ostringstream text;
    // Four fixed decimals apply to the text alone; the poses keep the unrounded values for the
    // comparison.
    text.setf(std::ios::fixed);
    text.precision(4);
    for (const std::string& animation : armature->getAnimation()->getAnimationNames()) {
        text << "animation " << animation << "\n";
        armature->getAnimation()->play(animation);
        for (int step = 1; step <= kSteps; ++step) {
            // The event list grows over the whole trace, so the count taken before the advance
            // marks where this step's events begin.
            const std::size_t before = factory.events.size();
            factory.advance(kStep);
            std::vector<double> pose;
            text << "t " << step << "/60";
            for (const Bone* bone : armature->getBones()) {
                const Matrix& m = bone->globalTransformMatrix;
                // Six values per bone in getBones() order, without names: index 13 is b of the
                // third bone (13 / 6 = 2, remainder 1). Both exports must therefore list their
                // bones in the same order.
                pose.insert(pose.end(), {m.a, m.b, m.c, m.d, m.tx, m.ty});
                text << " " << bone->getName() << "(" << m.a << " " << m.b << " " << m.c << " " << m.d << " " << m.tx
                     << " " << m.ty << ")";
            }
            text << "\n";
            for (std::size_t i = before; i < factory.events.size(); ++i) {
                text << "  event " << factory.events[i].type << " " << factory.events[i].name << "\n";
            }
            out.steps.push_back(pose);
        }
    }
    out.text = text.str();
    return out;
}

}  // namespace

TEST(DragonBonesTrace, JsonAndBinaryExportsPlayAlike) {
    struct Demo {
        const char* json;
        const char* dbbin;
        const char* armature;
        double tolerance;  // the dragon_boy .dbbin was made from a copy rounded to 2 decimals
    };
    const Demo demos[] = {{"mecha_1406_ske.json", "mecha_1406_ske.dbbin", "mecha_1406", 2e-3},
                          {"mecha_1002_101d_show_ske.json", "mecha_1002_101d_show_ske.dbbin", "mecha_1002_101d", 2e-3},
                          {"dragon_boy_ske.json", "dragon_boy_ske.dbbin", "DragonBoy", 0.1}};
    // An ofstream doesn't create missing directories, and the writes below would fail silently
    // without this one.
    std::filesystem::create_directories("dragonbones-traces");
    for (const Demo& demo : demos) {
        SCOPED_TRACE(demo.armature);
        const Trace json = trace(demo.json, demo.armature);
        const Trace binary = trace(demo.dbbin, demo.armature);
        // Both files are written before the first assertion, so a mismatch still leaves them to
        // compare. Bone names and events are found only there; the assertions look at the poses.
        std::ofstream(std::string("dragonbones-traces/") + demo.json + ".txt") << json.text;
        std::ofstream(std::string("dragonbones-traces/") + demo.dbbin + ".txt") << binary.text;
        // Two failed loads would have equal sizes and a largest difference of 0, and so would
        // pass.
        ASSERT_FALSE(json.steps.empty());
        ASSERT_EQ(json.steps.size(), binary.steps.size());
        double largest = 0.0;
        for (std::size_t s = 0; s < json.steps.size(); ++s) {
            ASSERT_EQ(json.steps[s].size(), binary.steps[s].size());
            for (std::size_t i = 0; i < json.steps[s].size(); ++i) {
                const double difference = std::fabs(json.steps[s][i] - binary.steps[s][i]);
                // Absolute below 1, relative above: 250 against 250.4 gives 0.4 / 250 = 0.0016,
                // within 2e-3, while 0.5 against 0.503 gives 0.003, which is over.
                const double scale = std::max(1.0, std::fabs(json.steps[s][i]));
                largest = std::max(largest, difference / scale);
            }
        }
        // Unlike the assertions above, a failure here doesn't end the test: the summary is still
        // printed and the next demo runs.
        EXPECT_LE(largest, demo.tolerance);
        std::printf("%s: %zu steps traced to dragonbones-traces/, largest difference %.6f\n", demo.armature,
                    json.steps.size(), largest);
    }
}
