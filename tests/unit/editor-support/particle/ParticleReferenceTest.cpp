// Particle emitters against an independent reference: for each scenario (gravity
// and radius mode, world and node space, a node that moves and turns beyond 90
// degrees) the emitter runs its frames with a fixed seed, and at checkpoints the
// quads it committed, placed in the world as the batcher places them, must match
// what tests/tools/particle_reference.py computes from the same settings and seed
// (its own MT19937, single precision modelled by rounding). Main thread only.
#include "ParticleTestSupport.h"
#include "TempDir.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using particle_test::ParticleStage;
using particle_test::ParticleSimulatorReference;
using particle_test::Quad;

namespace {

// Where a step leaves the node: position and turn about z in degrees.
struct NodePlace {
    float x;
    float y;
    float angle;
};

// One emitter run with the settings it takes. scenarioJson hands it to the reference and the test
// below applies it to the emitter, so a new field has to go into both or the two sides compute
// different things.
struct Scenario {
    const char* name;
    uint32_t seed;
    // Names that apply understands, also used as JSON keys. A setting left out keeps the emitter's
    // own default, and the reference has to assume the same one.
    std::vector<std::pair<const char*, double>> settings;
    float gravity[3];
    float sourcePos[3];
    float posVar[3];
    // Channels from 0 to 255, kept as int so that they print as numbers; the test narrows them to
    // bytes for the emitter.
    int startColor[4];
    int startColorVar[4];
    int endColor[4];
    int endColorVar[4];
    // Steps count from 1, and dt and node get that number. The first scenario's dt gives 0.05 at
    // steps 7, 27, 47, 67 and 87 and 1/60 at the others.
    int steps;
    std::function<float(int)> dt;
    std::function<NodePlace(int)> node;
    // Steps after which the quads are compared. None may lie beyond steps, since no later step is
    // written out or run.
    std::vector<int> checkpoints;
};

// Corner positions may differ by the last bits of the two libms' sin and cos,
// carried through a few seconds of integration.
constexpr double kAbsTolerance = 2e-3;
constexpr double kRelTolerance = 2e-5;

// The members that are not float are handled by name before the map. A misspelt name makes at()
// throw std::out_of_range, so it cannot be passed over in silence.
void apply(orvel::ParticleSimulator* e, const char* name, double value) {
    static const std::map<std::string, float orvel::ParticleSimulator::*> kFloats = {
        {"emissionRate", &orvel::ParticleSimulator::emissionRate},
        {"duration", &orvel::ParticleSimulator::duration},
        {"life", &orvel::ParticleSimulator::life},
        {"lifeVar", &orvel::ParticleSimulator::lifeVar},
        {"startSize", &orvel::ParticleSimulator::startSize},
        {"startSizeVar", &orvel::ParticleSimulator::startSizeVar},
        {"endSize", &orvel::ParticleSimulator::endSize},
        {"endSizeVar", &orvel::ParticleSimulator::endSizeVar},
        {"startSpin", &orvel::ParticleSimulator::startSpin},
        {"startSpinVar", &orvel::ParticleSimulator::startSpinVar},
        {"endSpin", &orvel::ParticleSimulator::endSpin},
        {"endSpinVar", &orvel::ParticleSimulator::endSpinVar},
        {"angle", &orvel::ParticleSimulator::angle},
        {"angleVar", &orvel::ParticleSimulator::angleVar},
        {"speed", &orvel::ParticleSimulator::speed},
        {"speedVar", &orvel::ParticleSimulator::speedVar},
        {"radialAccel", &orvel::ParticleSimulator::radialAccel},
        {"radialAccelVar", &orvel::ParticleSimulator::radialAccelVar},
        {"tangentialAccel", &orvel::ParticleSimulator::tangentialAccel},
        {"tangentialAccelVar", &orvel::ParticleSimulator::tangentialAccelVar},
        {"startRadius", &orvel::ParticleSimulator::startRadius},
        {"startRadiusVar", &orvel::ParticleSimulator::startRadiusVar},
        {"endRadius", &orvel::ParticleSimulator::endRadius},
        {"endRadiusVar", &orvel::ParticleSimulator::endRadiusVar},
        {"rotatePerS", &orvel::ParticleSimulator::rotatePerS},
        {"rotatePerSVar", &orvel::ParticleSimulator::rotatePerSVar},
        {"aspectRatio", &orvel::ParticleSimulator::aspectRatio},
    };
    const std::string key = name;
    if (key == "positionType") {
        e->positionType = static_cast<int32_t>(value);
    } else if (key == "emitterMode") {
        e->emitterMode = static_cast<int32_t>(value);
    } else if (key == "totalParticles") {
        e->totalParticles = static_cast<uint32_t>(value);
    } else if (key == "rotationIsDir") {
        e->rotationIsDir = value != 0;
    } else {
        // Rounded to single precision here, as scenarioJson does with the same double, so both
        // sides start from the same value.
        e->*kFloats.at(key) = static_cast<float>(value);
    }
}

// Nine significant digits are enough to bring back the same float when the text is read.
std::string numbers(const float* v, int n) {
    std::ostringstream out;
    out.precision(9);
    out << "[";
    for (int i = 0; i < n; ++i) out << (i ? "," : "") << v[i];
    return out.str() + "]";
}

std::string numbers(const int* v, int n) {
    std::ostringstream out;
    out << "[";
    for (int i = 0; i < n; ++i) out << (i ? "," : "") << v[i];
    return out.str() + "]";
}

// Writes the settings, vectors, colours and texture coordinates, then one dt and node place per
// step, so the reference needs no rule of its own for how the node moves.
std::string scenarioJson(const Scenario& s) {
    std::ostringstream out;
    out.precision(9);
    out << "{\"seed\":" << s.seed << ",\"settings\":{";
    for (size_t i = 0; i < s.settings.size(); ++i) {
        const std::string key = s.settings[i].first;
        // These print without a decimal point. The list must agree with the integer members in
        // apply; a name missing here would go out as a float, such as 2.00000000.
        const bool integral = key == "positionType" || key == "emitterMode" || key == "totalParticles";
        out << (i ? "," : "") << "\"" << key << "\":";
        if (key == "rotationIsDir") {
            out << (s.settings[i].second != 0 ? "true" : "false");
        } else if (integral) {
            out << static_cast<long>(s.settings[i].second);
        } else {
            // Always written as a float, so the reference reads it as one.
            out << std::showpoint << static_cast<float>(s.settings[i].second) << std::noshowpoint;
        }
    }
    out << "},\"gravity\":" << numbers(s.gravity, 3) << ",\"sourcePos\":" << numbers(s.sourcePos, 3)
        << ",\"posVar\":" << numbers(s.posVar, 3) << ",\"startColor\":" << numbers(s.startColor, 4)
        << ",\"startColorVar\":" << numbers(s.startColorVar, 4) << ",\"endColor\":" << numbers(s.endColor, 4)
        << ",\"endColorVar\":" << numbers(s.endColorVar, 4) << ",\"uvs\":" << numbers(particle_test::kFullUVs, 8)
        << ",\"steps\":[";
    // From 1, like the loop of the test, so that dt(7) and node(7) mean the same step on both
    // sides.
    for (int i = 1; i <= s.steps; ++i) {
        const NodePlace p = s.node(i);
        out << (i > 1 ? "," : "") << "{\"dt\":" << s.dt(i) << ",\"node\":{\"x\":" << p.x << ",\"y\":" << p.y
            << ",\"angle\":" << p.angle << "}}";
    }
    out << "],\"checkpoints\":[";
    for (size_t i = 0; i < s.checkpoints.size(); ++i) out << (i ? "," : "") << s.checkpoints[i];
    out << "]}";
    return out.str();
}

const std::vector<Scenario>& scenarios() {
    // Copied into the std::function members, so the static list does not depend on this local
    // after the first call.
    auto sixtieth = [](int) { return 1.0f / 60.0f; };
    static const std::vector<Scenario> kScenarios = {
        {"gravity mode in world space under a node that moves, turned 120 degrees",
         20261214,
         {{"positionType", 0},       {"emitterMode", 0},    {"emissionRate", 30},
          {"totalParticles", 40},    {"life", 1.2},         {"lifeVar", 0.4},
          {"startSize", 12},         {"startSizeVar", 4},   {"endSize", 4},
          {"endSizeVar", 2},         {"startSpin", 0},      {"startSpinVar", 90},
          {"endSpin", 180},          {"endSpinVar", 90},    {"angle", 90},
          {"angleVar", 30},          {"speed", 80},         {"speedVar", 20},
          {"radialAccel", 10},       {"radialAccelVar", 5}, {"tangentialAccel", -15},
          {"tangentialAccelVar", 5}, {"aspectRatio", 1.5}},
         {0, -100, 0},
         {2, 1, 0},
         {5, 3, 0},
         {255, 128, 0, 255},
         {0, 40, 40, 0},
         {0, 0, 255, 0},
         {0, 0, 0, 0},
         90,
         // A few long frames: the step time is clamped.
         [](int i) { return i % 20 == 7 ? 0.05f : 1.0f / 60.0f; },
         [](int i) {
             // The angle stays at 120 while the node moves, from (101.5, 199.5) at step 1 to (235,
             // 155) at step 90.
             return NodePlace{100.0f + 1.5f * i, 200.0f - 0.5f * i, 120.0f};
         },
         {15, 45, 90}},
        {"gravity mode in node space, rotation along the motion, constant size",
         7,
         {{"positionType", 2},
          {"emitterMode", 0},
          {"emissionRate", 50},
          {"totalParticles", 60},
          {"life", 0.9},
          {"lifeVar", 0.3},
          {"startSize", 8},
          {"startSizeVar", 2},
          {"endSize", -1},
          {"endSizeVar", 3},
          {"startSpin", 10},
          {"endSpin", 50},
          {"angle", 30},
          {"angleVar", 60},
          {"speed", 120},
          {"speedVar", 30},
          {"rotationIsDir", 1},
          {"aspectRatio", 0.5}},
         {10, -60, 0},
         {0, 0, 0},
         {10, 10, 0},
         {40, 200, 90, 200},
         {40, 40, 40, 55},
         {250, 20, 20, 30},
         {5, 5, 5, 5},
         60,
         sixtieth,
         [](int i) {
             // Turns 1.5 degrees per step, from 201.5 at step 1 to 290 at step 60, where the node
             // is at (180, 280). Checkpoint 30 falls at 245 degrees.
             return NodePlace{300.0f - 2.0f * i, 100.0f + 3.0f * i, 200.0f + 1.5f * i};
         },
         {30, 60}},
        {"radius mode in world space under a node turned 200 degrees",
         99,
         {{"positionType", 0}, {"emitterMode", 1},  {"emissionRate", 25}, {"totalParticles", 30},
          {"life", 2},         {"lifeVar", 0.5},    {"startSize", 16},    {"startSizeVar", 4},
          {"endSize", 2},      {"startSpin", 45},   {"endSpin", -45},     {"endSpinVar", 20},
          {"angle", 0},        {"angleVar", 180},   {"startRadius", 60},  {"startRadiusVar", 10},
          {"endRadius", 10},   {"endRadiusVar", 5}, {"rotatePerS", 90},   {"rotatePerSVar", 30},
          {"aspectRatio", 1}},
         {0, 0, 0},
         {0, 0, 0},
         {0, 0, 0},
         {255, 255, 255, 255},
         {0, 0, 0, 0},
         {255, 0, 0, 0},
         {0, 60, 0, 0},
         75,
         sixtieth,
         [](int i) {
             return NodePlace{250.0f + i, 380.0f, 200.0f};
         },
         {25, 75}},
        {"radius mode in node space with a constant radius, the node moving and turning",
         424242,
         {{"positionType", 2},
          {"emitterMode", 1},
          {"emissionRate", 40},
          {"totalParticles", 25},
          {"life", 1.5},
          {"startSize", 10},
          {"endSize", 20},
          {"endSizeVar", 4},
          {"angleVar", 180},
          {"startRadius", 40},
          {"startRadiusVar", 20},
          {"endRadius", -1},
          {"endRadiusVar", 30},
          {"rotatePerS", -120},
          {"aspectRatio", 2}},
         {0, 0, 0},
         {0, 0, 0},
         {0, 0, 0},
         {10, 20, 30, 255},
         {10, 10, 10, 0},
         {200, 100, 50, 0},
         {0, 0, 0, 0},
         80,
         sixtieth,
         [](int i) {
             // Starts almost unturned and passes 90 degrees after step 30, so both checkpoints see
             // a turn beyond a right angle: 120 at step 40 and 240 at step 80.
             return NodePlace{200.0f + 2.0f * i, 300.0f - i, 3.0f * i};
         },
         {40, 80}},
    };
    return kScenarios;
}

std::vector<Quad> parseQuads(const rapidjson::Value& list) {
    std::vector<Quad> quads;
    for (const auto& item : list.GetArray()) {
        Quad q{};
        const auto& corners = item["corners"];
        for (int k = 0; k < 4; ++k) {
            q.x[k] = corners[k][0].GetDouble();
            q.y[k] = corners[k][1].GetDouble();
            // Corners are pairs, but the texture coordinates are one flat list of eight: corner 3
            // takes entries 6 and 7.
            q.u[k] = static_cast<float>(item["uvs"][2 * k].GetDouble());
            q.v[k] = static_cast<float>(item["uvs"][2 * k + 1].GetDouble());
        }
        for (int c = 0; c < 4; ++c) q.rgba[c] = static_cast<uint8_t>(item["color"][c].GetInt());
        quads.push_back(q);
    }
    return quads;
}

// A NaN makes the comparison false, so a coordinate that is not a number counts as a mismatch.
bool near(double actual, double expected) {
    return std::fabs(actual - expected) <= kAbsTolerance + kRelTolerance * std::fabs(expected);
}

}  // namespace

TEST_F(ParticleSimulatorReference, QuadsAfterManyStepsMatchTheIndependentReference) {
    // Without the variable the path is relative, so the test must then run from the directory that
    // holds tests/data.
    const char* data = std::getenv("ORVEL_TEST_DATA");
    const std::string tool = std::string(data ? data : "tests/data") + "/../tools/particle_reference.py";
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        std::printf("[ seed ] %s: %u\n", s.name, s.seed);
        // A directory per scenario, so an expected.json from an earlier one cannot be read by
        // mistake.
        testutil::TempDir work;
        testutil::writeFile(work / "scenario.json", scenarioJson(s));
        const std::string command =
            "/usr/bin/python3 '" + tool + "' '" + (work / "scenario.json") + "' '" + (work / "expected.json") + "'";
        // A reference that cannot start or exits with an error gives a non-zero status. ASSERT
        // then ends the whole test, the scenarios after this one included.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        rapidjson::Document expected;
        expected.Parse(testutil::readFile(work / "expected.json").c_str());
        ASSERT_FALSE(expected.HasParseError());

        ParticleStage stage;
        auto emitter = stage.makeEmitter();
        for (const auto& setting : s.settings) apply(emitter.get(), setting.first, setting.second);
        emitter->setGravity(s.gravity[0], s.gravity[1], s.gravity[2]);
        emitter->setSourcePos(s.sourcePos[0], s.sourcePos[1], s.sourcePos[2]);
        emitter->setPosVar(s.posVar[0], s.posVar[1], s.posVar[2]);
        auto bytes = [](const int* c) { return std::vector<uint8_t>(c, c + 4); };
        const auto sc = bytes(s.startColor), scv = bytes(s.startColorVar), ec = bytes(s.endColor),
                   ecv = bytes(s.endColorVar);
        emitter->setStartColor(sc[0], sc[1], sc[2], sc[3]);
        emitter->setStartColorVar(scv[0], scv[1], scv[2], scv[3]);
        emitter->setEndColor(ec[0], ec[1], ec[2], ec[3]);
        emitter->setEndColorVar(ecv[0], ecv[1], ecv[2], ecv[3]);
        // The random engine is shared by the class, so it is seeded after the set-up and right
        // before the run: the emitter's first draw has to be the first of the seed's sequence.
        orvel::ParticleSimulator::seedRandomEngineForTesting(s.seed);
        emitter->reset();
        emitter->onEnable();

        for (int i = 1; i <= s.steps; ++i) {
            const NodePlace p = s.node(i);
            // Placed before the frame, so that step i sees node place i, the pairing that was
            // written out for the reference.
            stage.place(p.x, p.y, p.angle);
            ParticleStage::frame(s.dt(i));
            const std::string key = std::to_string(i);
            // Between checkpoints the steps still run, since the state and draws of one lead to
            // the next.
            if (!expected.HasMember(key.c_str())) continue;
            const std::vector<Quad> want = parseQuads(expected[key.c_str()]);
            const std::vector<Quad> got = stage.quads();
            // Must hold before the loops below index want by got's positions.
            ASSERT_EQ(got.size(), want.size()) << "step " << i;
            // Two empty lists would agree without a single quad being compared.
            ASSERT_FALSE(got.empty()) << "step " << i;
            for (size_t q = 0; q < got.size(); ++q) {
                for (int k = 0; k < 4; ++k) {
                    // Paired by index, so the order in which the particles are drawn has to match
                    // as well as their places. ASSERT stops at the first corner that is off.
                    ASSERT_TRUE(near(got[q].x[k], want[q].x[k]) && near(got[q].y[k], want[q].y[k]))
                        << "step " << i << " particle " << q << " corner " << k << ": (" << got[q].x[k] << ", "
                        << got[q].y[k] << ") expected (" << want[q].x[k] << ", " << want[q].y[k] << ")";
                    EXPECT_EQ(got[q].u[k], want[q].u[k]);
                    EXPECT_EQ(got[q].v[k], want[q].v[k]);
                }
                for (int c = 0; c < 4; ++c) {
                    // No tolerance: the turn from colour values to bytes must round the same way
                    // on both sides.
                    ASSERT_EQ(got[q].rgba[c], want[q].rgba[c]) << "step " << i << " particle " << q << " channel " << c;
                }
            }
        }
        // Taken out of the frame updates before the next scenario, whose draws come from the same
        // shared random engine.
        emitter->onDisable();
    }
}
