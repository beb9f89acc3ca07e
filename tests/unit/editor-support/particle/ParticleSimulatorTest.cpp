// The particle emitter's own rules: the random draws and their count, the states
// that reset, stop and running out lead through, the shared record pool, the
// guards of a step, the clamped step time and the emission limits, quad shapes
// and turns, the cap on quads per step, the space each position type draws in,
// and an emitter freed by script that its own step runs. Main thread only.
#include "ExpectedLogLines.h"
#include "ParticleTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using orvel::Particle;
using orvel::ParticleSimulator;
using particle_test::MiddlewareManager;
using particle_test::ParticleSimulatorTest;
using particle_test::ParticleStage;
using particle_test::Quad;
using particle_test::RefPtr;

namespace {

// Below the 0.0333 s that a step is clamped to, so these frames count in full.
constexpr float kFrame = 1.0f / 60.0f;

// A quiet emitter: particles stay where they are emitted, white, of one size.
void makeStill(ParticleSimulator* e, float life, float size) {
    e->life = life;
    e->startSize = size;
    e->endSize = ParticleSimulator::kKeepStartValue;
    e->setStartColorVar(0, 0, 0, 0);
    e->setEndColorVar(0, 0, 0, 0);
    e->setStartColor(255, 255, 255, 255);
    e->setEndColor(255, 255, 255, 255);
}

// Corner 0 to 1 is the bottom edge and 0 to 2 the left one. Lengths taken by hypot hold for a
// turned quad too.
double width(const Quad& q) { return std::hypot(q.x[1] - q.x[0], q.y[1] - q.y[0]); }
double height(const Quad& q) { return std::hypot(q.x[2] - q.x[0], q.y[2] - q.y[0]); }

}  // namespace

TEST_F(ParticleSimulatorTest, RandomDrawsMapEngineOutputsOntoMinusOneToOne) {
    // The mapping amounts to u / 2^31 - 1: 3 * 2^30 gives 1.5 - 1 = 0.5.
    struct Case {
        uint32_t u;
        float expected;
    } cases[] = {
        {0u, -1.0f},
        {1u << 30, -0.5f},
        {1u << 31, 0.0f},
        {3u << 30, 0.5f},
        // Rounded to float, the largest output is 2^32: the draw reaches 1.
        {0xFFFFFFFFu, 1.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(ParticleSimulator::randomFromBits(c.u), c.expected) << c.u;

    // The engine is MT19937 with its published seeding: the C++ standard's value.
    ParticleSimulator::seedRandomEngineForTesting(5489u);
    // Skips 9999 outputs so that the next is the 10000th, the one the standard fixes for seed
    // 5489.
    ParticleSimulator::randomEngine().discard(9999);
    EXPECT_EQ(ParticleSimulator::randomEngine()(), 4123659995u);
}

// The number of draws matters because the engine is shared: one more or less shifts the values of
// the emissions that follow, and with them what ParticleReferenceTest compares.
TEST_F(ParticleSimulatorTest, AnEmissionDrawsEighteenOrNineteenNumbers) {
    struct Case {
        const char* name;
        int32_t mode;
        float endSize;
        float endRadius;
        int draws;
    } cases[] = {
        {"gravity mode", 0, 0.0f, 0.0f, 19},
        {"gravity mode keeping its size", 0, -1.0f, 0.0f, 18},
        {"radius mode keeping its radius (still drawn)", 1, 0.0f, -1.0f, 19},
        {"radius mode keeping its size", 1, -1.0f, 0.0f, 18},
    };
    constexpr uint32_t kSeed = 77;
    for (const Case& c : cases) {
        ParticleSimulator emitter;
        emitter.emitterMode = c.mode;
        emitter.endSize = c.endSize;
        emitter.endRadius = c.endRadius;
        ParticleSimulator::seedRandomEngineForTesting(kSeed);
        emitter.emitParticle(orvel::Vec3());
        // The draws are counted from outside: a second MT19937 with the same seed skips the
        // expected number, and the next output of both must be equal. With 18 draws instead of 19
        // the two would stand one output apart.
        std::mt19937 reference(kSeed);
        reference.discard(c.draws);
        EXPECT_EQ(ParticleSimulator::randomEngine()(), reference()) << c.name;
    }
}

TEST_F(ParticleSimulatorTest, ResetStopAndRunningOutLeadThroughTheStates) {
    ParticleStage stage;
    struct Case {
        const char* name;
        std::function<void(ParticleSimulator*)> before;  // after the settings, before the steps
        int steps;
        bool finished;
        int finishedCalls;
        bool liveAtEnd;
    } cases[] = {
        {"created, never reset: no emission, never finished", [](ParticleSimulator*) {}, 30, false, 0, false},
        {"stopped before any reset: finished in the next step, told once", [](ParticleSimulator* e) { e->stop(); }, 5,
         true, 1, false},
        {"running", [](ParticleSimulator* e) { e->reset(); }, 30, false, 0, true},
        {"stopped while running: drains, then finished once",
         [](ParticleSimulator* e) {
             e->reset();
             // Half a second at 20 per second with a life of 0.25 s, so particles are live when
             // stop() comes. The 40 steps that follow last 0.67 s, long enough for them to die.
             for (int i = 0; i < 30; ++i) ParticleStage::frame(kFrame);
             e->stop();
         },
         40, true, 1, false},
        {"reset after finishing runs again",
         [](ParticleSimulator* e) {
             e->stop();
             // The finished callback runs in this frame. The count of 1 at the end is this call;
             // the run after reset() adds none.
             ParticleStage::frame(kFrame);
             e->reset();
         },
         30, false, 1, true},
    };
    for (const Case& c : cases) {
        auto emitter = stage.makeEmitter();
        makeStill(emitter.get(), 0.25f, 4.0f);
        emitter->emissionRate = 20;
        emitter->totalParticles = 5;
        int finishedCalls = 0;
        emitter->setFinishedCallback([&finishedCalls] { ++finishedCalls; });
        // Enabled before c.before, whose own frames would otherwise not reach the emitter.
        emitter->onEnable();
        c.before(emitter.get());
        for (int i = 0; i < c.steps; ++i) ParticleStage::frame(kFrame);
        EXPECT_EQ(emitter->isFinished(), c.finished) << c.name;
        EXPECT_EQ(finishedCalls, c.finishedCalls) << c.name;
        EXPECT_EQ(emitter->getParticleCount() > 0, c.liveAtEnd) << c.name;
        emitter->onDisable();
    }
}

TEST_F(ParticleSimulatorTest, TheStopCallbackRunsEveryStepOnceTheDurationHasPassed) {
    ParticleStage stage;
    struct Case {
        float duration;
        float emissionRate;
        int steps;
        int calls;
    } cases[] = {
        {-1.0f, 10.0f, 200, 0},  // no limit
        {2.0f, 0.0f, 200, 0},    // no emission: elapsed never advances
        {2.0f, 10.0f, 150, 30},  // 120 steps of 1/60 s reach 2 s exactly; every later step calls
    };
    for (const Case& c : cases) {
        auto emitter = stage.makeEmitter();
        makeStill(emitter.get(), 0.1f, 2.0f);
        emitter->duration = c.duration;
        emitter->emissionRate = c.emissionRate;
        emitter->totalParticles = 3;
        int calls = 0;
        emitter->setStopCallback([&calls] { ++calls; });
        emitter->reset();
        emitter->onEnable();
        for (int i = 0; i < c.steps; ++i) ParticleStage::frame(kFrame);
        // One step of leeway: 120 added floats of 1/60 may land just below or just above 2 s,
        // which moves the first call by a step.
        EXPECT_NEAR(calls, c.calls, 1) << "duration " << c.duration << " rate " << c.emissionRate;
        // Reaching the duration runs the callback but does not by itself stop the emitter; a
        // caller that wants it to end has to call stop().
        EXPECT_TRUE(emitter->active());
        // stop() ends the calls.
        emitter->stop();
        const int before = calls;
        for (int i = 0; i < 10; ++i) ParticleStage::frame(kFrame);
        EXPECT_EQ(calls, before);
        emitter->onDisable();
    }
}

TEST_F(ParticleSimulatorTest, RecordsComeFromAndGoBackToTheSharedPool) {
    auto emitter = RefPtr<ParticleSimulator>::adopt(new ParticleSimulator());
    for (int i = 0; i < 3; ++i) emitter->emitParticle(orvel::Vec3());
    // A copy, since reset() empties the emitter's own list. The records go to the pool alive, so
    // the pointers can still be compared.
    const std::vector<Particle*> live = emitter->getParticles();
    // The pool is shared by the class and may hold records from earlier emitters, so the checks
    // use differences.
    const size_t pooled = ParticleSimulator::getPooledParticleCount();
    emitter->reset();
    EXPECT_EQ(emitter->getParticleCount(), 0u);
    EXPECT_EQ(ParticleSimulator::getPooledParticleCount(), pooled + 3);
    // Last returned, first reused, with a fresh record's values.
    Particle* next = ParticleSimulator::allocParticle();
    EXPECT_EQ(next, live.back());
    // The record was in use a moment ago, so these values show that it is put back to a new
    // record's state before it is handed out.
    EXPECT_EQ(next->color.a, 255.0f);
    EXPECT_EQ(next->deltaColor.a, 1.0f);
    EXPECT_EQ(next->timeToLive, 0.0f);
    // A record taken from the pool belongs to the caller until it is returned.
    delete next;

    // An emitter that goes with live particles deletes them; the pool does not grow.
    emitter->emitParticle(orvel::Vec3());
    emitter->emitParticle(orvel::Vec3());
    const size_t before = ParticleSimulator::getPooledParticleCount();
    emitter = nullptr;
    EXPECT_EQ(ParticleSimulator::getPooledParticleCount(), before);
}

TEST_F(ParticleSimulatorTest, AStepWithoutWhatItNeedsLeavesParticlesAsTheyWere) {
    ParticleStage stage;
    struct Case {
        const char* name;
        std::function<void(ParticleStage&, ParticleSimulator*)> breakIt;
        bool renderPass;
        // Tells how far the step got: the case outside the render pass sets the effect on the
        // assembler and ends after that, the others end before.
        bool assemblerHasEffect;
    } cases[] = {
        {"no node", [](ParticleStage&, ParticleSimulator* e) { e->bindNodeProxy(nullptr); }, true, false},
        {"no effect", [](ParticleStage&, ParticleSimulator* e) { e->setEffect(nullptr); }, true, false},
        {"four texture coordinates",
         [](ParticleStage&, ParticleSimulator* e) {
             e->updateUVs({0, 0, 1, 1});
         },
         true, false},
        {"a node without assembler", [](ParticleStage& s, ParticleSimulator*) { s.node->clearAssembler(); }, true,
         false},
        {"outside the manager's render pass", [](ParticleStage&, ParticleSimulator*) {}, false, true},
    };
    for (const Case& c : cases) {
        auto emitter = stage.makeEmitter();
        makeStill(emitter.get(), 5.0f, 4.0f);
        emitter->emitParticle(orvel::Vec3());
        // A step that gets to its particles lowers this value, so an unchanged one shows that the
        // step left early.
        const float life = emitter->getParticles()[0]->timeToLive;
        // Clears what an earlier case may have left in slot 0, so the effect check below speaks
        // for this case alone.
        stage.assembler->updateEffect(0, nullptr);
        c.breakIt(stage, emitter.get());
        emitter->onEnable();
        if (c.renderPass) {
            ParticleStage::frame(kFrame);
        } else {
            emitter->render(kFrame);
        }
        EXPECT_EQ(emitter->getParticles()[0]->timeToLive, life) << c.name;
        EXPECT_EQ(stage.assembler->getIACount(), 0u) << c.name;
        EXPECT_EQ(stage.assembler->getEffect(0) == stage.effect.get(), c.assemblerHasEffect) << c.name;
        emitter->onDisable();
        // Puts back the assembler that one case takes off the node; the case after it needs it.
        stage.node->setAssembler(stage.assembler.get());
    }
}

TEST_F(ParticleSimulatorTest, StepTimeIsClampedAndEmissionKeepsToItsLimits) {
    ParticleStage stage;
    // In the first row three frames count 3 * 0.0333 = 0.0999 s, and at 40 per second 3.996
    // particles are due, so 3 are live. The first comes in the first step and ages in it, hence an
    // age of the full 0.0999 s.
    struct Case {
        const char* name;
        float rate;
        uint32_t total;
        float life;
        float dt;
        int steps;
        uint32_t live;
        float elapsed;
        size_t drawn;
        float firstAge;  // of the first particle emitted, -1: not checked
    } cases[] = {
        {"a long frame counts 0.0333 s", 40, 100, 5, 0.1f, 3, 3, 0.0999f, 3, 0.0999f},
        {"never more than the total", 10, 3, 5, 0.0333f, 60, 3, 1.998f, 3, -1},
        {"no rate: no emission and no elapsed time", 0, 10, 5, 0.0333f, 30, 0, 0, 0, -1},
        {"a life of 0 lasts 0.001 s: recycled in its step, never drawn", 100, 10, 0, 0.0333f, 10, 0, 0.333f, 0, -1},
    };
    for (const Case& c : cases) {
        auto emitter = stage.makeEmitter();
        makeStill(emitter.get(), c.life, 4.0f);
        emitter->emissionRate = c.rate;
        emitter->totalParticles = c.total;
        emitter->reset();
        emitter->onEnable();
        for (int i = 0; i < c.steps; ++i) ParticleStage::frame(c.dt);
        EXPECT_EQ(emitter->getParticleCount(), c.live) << c.name;
        EXPECT_NEAR(emitter->getElapsed(), c.elapsed, 1e-4) << c.name;
        EXPECT_EQ(stage.quads().size(), c.drawn) << c.name;
        if (c.firstAge >= 0) {
            EXPECT_NEAR(emitter->getParticles()[0]->timeToLive, c.life - c.firstAge, 1e-5) << c.name;
        }
        emitter->onDisable();
    }
}

TEST_F(ParticleSimulatorTest, ARateThatIsNotPositiveAndFiniteEmitsNothing) {
    ParticleStage stage;
    // NaN makes ordinary comparisons false, so a test such as rate <= 0 alone would let it
    // through.
    const float cases[] = {-5.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), static_cast<float>(1e308)};
    for (float rate : cases) {
        auto emitter = stage.makeEmitter();
        makeStill(emitter.get(), 5.0f, 4.0f);
        emitter->emissionRate = rate;
        // The largest total, and below it a duration shorter than one frame, so neither hides a
        // mistake: if emission or time advanced, particles or the stop callback would show in the
        // first step.
        emitter->totalParticles = 0xFFFFFFFFu;
        emitter->duration = 0.01f;
        int stops = 0;
        emitter->setStopCallback([&stops] { ++stops; });
        emitter->reset();
        emitter->onEnable();
        // The first step is captured by itself because the warning is due there once; the ten
        // after it must stay silent.
        loglines::Captured first = loglines::capture([] { ParticleStage::frame(kFrame); });
        loglines::Captured later = loglines::capture([] {
            for (int i = 0; i < 10; ++i) ParticleStage::frame(kFrame);
        });
        // Off, as a rate of 0 is: no particle, no elapsed time, no stop callback.
        EXPECT_EQ(emitter->getParticleCount(), 0u) << rate;
        EXPECT_EQ(emitter->getElapsed(), 0.0f) << rate;
        EXPECT_EQ(stops, 0) << rate;
        EXPECT_EQ(loglines::occurrences(first.out, "W/particle: "), 1) << rate << first.out;
        EXPECT_NE(first.out.find("is not a positive finite number"), std::string::npos) << first.out;
        EXPECT_EQ(later.out, "") << rate;
        emitter->onDisable();
    }
}

TEST_F(ParticleSimulatorTest, OneStepEmitsAndOneEmitterHoldsABoundedNumberOfParticles) {
    ParticleStage stage;
    constexpr uint32_t kStepCap = ParticleSimulator::kMaxEmitsPerStep;
    constexpr uint32_t kLiveCap = ParticleSimulator::kMaxLiveParticles;
    // The table needs 20000 to lie between the step cap and the live cap, and the live cap to be
    // reached within eight steps. Change one of the constants and the rows have to be checked
    // again.
    struct Case {
        float rate;
        uint32_t total;
        uint32_t afterOne;  // live after the first step
        uint32_t afterAll;  // after eight
        bool liveCapLogged;
    } cases[] = {
        // 17 million due in the first step.
        {1e9f, 0x7FFFFFFFu, kStepCap, kLiveCap, true},
        {1e9f, 4000000000u, kStepCap, kLiveCap, true},
        {1e9f, 0xFFFFFFFFu, kStepCap, kLiveCap, true},
        // The accumulator is beyond the rate's resolution: it would never go down.
        {1e38f, 0xFFFFFFFFu, kStepCap, kLiveCap, true},
        // The total is reached before the live cap.
        {1e9f, 20000, kStepCap, 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.total));
        auto emitter = stage.makeEmitter();
        // A life of 10 s outlasts the eight frames, so no particle dies and the counts just grow
        // to their cap.
        makeStill(emitter.get(), 10.0f, 1.0f);
        emitter->emissionRate = c.rate;
        emitter->totalParticles = c.total;
        emitter->reset();
        emitter->onEnable();
        loglines::Captured first = loglines::capture([] { ParticleStage::frame(kFrame); });
        EXPECT_EQ(emitter->getParticleCount(), c.afterOne);
        EXPECT_EQ(loglines::occurrences(first.out, "W/particle: "), 1) << first.out;
        EXPECT_NE(first.out.find("in one step"), std::string::npos) << first.out;
        loglines::Captured rest = loglines::capture([] {
            for (int i = 0; i < 7; ++i) ParticleStage::frame(kFrame);
        });
        EXPECT_EQ(emitter->getParticleCount(), c.afterAll);
        // One line per condition, not one per step: beside the live cap's, the line of
        // more particles than one step draws.
        EXPECT_EQ(loglines::occurrences(rest.out, "W/particle: "), c.liveCapLogged ? 2 : 1) << rest.out;
        // With a total of 20000 the live cap is not met, which leaves just the line about drawing:
        // 20000 is more than the 16383 quads of a step.
        EXPECT_EQ(loglines::occurrences(rest.out, "the most it may"), c.liveCapLogged ? 1 : 0) << rest.out;
        // A script's own emissions keep to the same cap.
        emitter->emitParticle(orvel::Vec3());
        // Emissions by hand are not held to totalParticles, so 20000 becomes 20001, while an
        // emitter at the live cap stays there.
        EXPECT_EQ(emitter->getParticleCount(), std::min(c.afterAll + 1, kLiveCap));
        emitter->onDisable();
        // Returns the many records to the pool for the next case; an emitter freed with live
        // particles would delete them.
        emitter->reset();
    }
}

TEST_F(ParticleSimulatorTest, QuadsTakeTheirSizeAspectAndTurn) {
    ParticleStage stage;
    stage.place(100, 50, 0);
    struct Case {
        // The longer side keeps the start size of 10: a ratio of 2 gives 10 by 5, a ratio of 0.5
        // gives 5 by 10.
        float aspectRatio;
        float spin;
        double width;
        double height;
        double edgeAngle;  // of the bottom edge, degrees, y up
    } cases[] = {
        {2.0f, 0.0f, 10, 5, 0},
        {0.5f, 0.0f, 5, 10, 0},
        {1.0f, 90.0f, 10, 10, -90},  // positive spin turns clockwise
        {2.0f, 30.0f, 10, 5, -30},
    };
    for (const Case& c : cases) {
        auto emitter = stage.makeEmitter();
        makeStill(emitter.get(), 5.0f, 10.0f);
        emitter->aspectRatio = c.aspectRatio;
        emitter->startSpin = c.spin;
        emitter->endSpin = c.spin;
        // There is no reset(), so the emitter adds nothing of its own and the particle emitted by
        // hand is the one quad.
        emitter->onEnable();
        emitter->emitParticle(orvel::Vec3(100, 50, 0));
        ParticleStage::frame(kFrame);
        const std::vector<Quad> quads = stage.quads();
        ASSERT_EQ(quads.size(), 1u);
        const Quad& q = quads[0];
        EXPECT_NEAR(width(q), c.width, 1e-4);
        EXPECT_NEAR(height(q), c.height, 1e-4);
        EXPECT_NEAR(std::atan2(q.y[1] - q.y[0], q.x[1] - q.x[0]) * 180.0 / M_PI, c.edgeAngle, 1e-3);
        // Corners 0 and 3 are opposite, so their midpoint is the centre whatever the turn.
        EXPECT_NEAR((q.x[0] + q.x[3]) / 2, 100.0, 1e-4);
        EXPECT_NEAR((q.y[0] + q.y[3]) / 2, 50.0, 1e-4);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(q.u[k], particle_test::kFullUVs[2 * k]);
            EXPECT_EQ(q.v[k], particle_test::kFullUVs[2 * k + 1]);
        }
        emitter->onDisable();
    }
}

// Particles whose turn stands still beside ones that keep turning, and a dead one
// whose place the last particle takes: each quad shows its own particle's turn.
TEST_F(ParticleSimulatorTest, StillAndTurningParticlesKeepTheirOwnTurnWhenOthersDie) {
    ParticleStage stage;
    constexpr int kFrames = 6;
    struct Emission {
        float x;
        float startSpin;
        float endSpin;
        float life;
        // At 72 degrees per second six frames, 0.1 s, add 7.2 degrees, so the last row ends at
        // -97.2.
        double edgeAngle;  // after kFrames frames; NAN: dead by then
    } emissions[] = {
        {0, 30, 30, 5, -30},
        {20, 0, 360, 0.04f, NAN},  // dies in the third frame
        {40, 60, 60, 5, -60},
        {60, -45, -45, 5, 45},
        {80, 90, 450, 5, -(90 + 72.0 * kFrames / 60)},  // 72 degrees per second
    };
    auto emitter = stage.makeEmitter();
    makeStill(emitter.get(), 5.0f, 10.0f);
    emitter->onEnable();
    for (const Emission& e : emissions) {
        // Life and spin are read at emission, so one emitter can give each particle its own.
        emitter->life = e.life;
        emitter->startSpin = e.startSpin;
        emitter->endSpin = e.endSpin;
        emitter->emitParticle(orvel::Vec3(e.x, 0, 0));
    }
    for (int i = 0; i < kFrames; ++i) ParticleStage::frame(kFrame);
    const std::vector<Quad> quads = stage.quads();
    ASSERT_EQ(quads.size(), 4u);
    for (const Quad& q : quads) {
        // The order of the quads no longer follows the order of emission once the dead particle's
        // place is refilled, so a quad is matched by its centre; the particles stand 20 units
        // apart.
        const double centre = (q.x[0] + q.x[3]) / 2;
        const Emission* from = nullptr;
        for (const Emission& e : emissions) {
            if (std::abs(centre - e.x) < 1e-3) from = &e;
        }
        ASSERT_NE(from, nullptr) << centre;
        ASSERT_FALSE(std::isnan(from->edgeAngle)) << "a dead particle drawn at " << centre;
        EXPECT_NEAR(std::atan2(q.y[1] - q.y[0], q.x[1] - q.x[0]) * 180.0 / M_PI, from->edgeAngle, 1e-3) << centre;
        EXPECT_NEAR(width(q), 10.0, 1e-4) << centre;
    }
    emitter->onDisable();
}

TEST_F(ParticleSimulatorTest, PositionTypesChooseTheSpaceTheAssemblerDrawsIn) {
    ParticleStage stage;
    stage.place(40, 30, 0);
    struct Case {
        int32_t positionType;
        bool useModel;
        // The row for 7 checks that a value beyond 2 draws like type 2.
        bool customMatrix;
    } cases[] = {{0, false, false}, {1, true, true}, {2, true, false}, {7, true, false}};
    for (const Case& c : cases) {
        auto emitter = stage.makeEmitter();
        emitter->positionType = c.positionType;
        emitter->onEnable();
        ParticleStage::frame(kFrame);
        EXPECT_EQ(stage.assembler->getUseModel(), c.useModel) << c.positionType;
        const orvel::Mat4* custom = stage.assembler->getCustomWorldMatrix();
        EXPECT_EQ(custom != nullptr, c.customMatrix) << c.positionType;
        // A root node's parent space is the world.
        if (custom) {
            // The node stands at (40, 30), so its own matrix would not be the identity; this tells
            // the parent's matrix from the node's.
            EXPECT_TRUE(custom->isIdentity()) << c.positionType;
        }
        emitter->onDisable();
    }
}

TEST_F(ParticleSimulatorTest, AtMost16383QuadsAreDrawnPerStepAndTheRestStillAge) {
    ParticleStage stage;
    auto emitter = stage.makeEmitter();
    makeStill(emitter.get(), 10.0f, 1.0f);
    emitter->onEnable();
    // 117 more than a step draws. At four vertices a quad, 16383 quads use 65532 vertices, which
    // 16-bit indices can still address.
    constexpr uint32_t kLive = ParticleSimulator::kMaxQuadsPerStep + 117;
    for (uint32_t i = 0; i < kLive; ++i) emitter->emitParticle(orvel::Vec3(float(i % 500), float(i / 500), 0));
    loglines::Captured first = loglines::capture([] { ParticleStage::frame(kFrame); });
    EXPECT_EQ(stage.assembler->getIA(0)->getCount(), int32_t(ParticleSimulator::kMaxQuadsPerStep * 6));
    EXPECT_EQ(emitter->getParticleCount(), kLive);
    // Goes through the particles beyond the cap too, which age although they are not drawn.
    for (const Particle* p : emitter->getParticles()) ASSERT_LT(p->timeToLive, 10.0f);
    // Every index stays inside the 16-bit range of one GPU pair.
    const std::vector<Quad> quads = stage.quads();
    EXPECT_EQ(quads.size(), ParticleSimulator::kMaxQuadsPerStep);
    EXPECT_EQ(loglines::occurrences(first.out, "W/particle: "), 1);
    loglines::Captured second = loglines::capture([] { ParticleStage::frame(kFrame); });
    EXPECT_EQ(second.out, "");
    emitter->onDisable();
}

namespace {

// Tells when it was destroyed relative to its own step.
class WatchedEmitter : public ParticleSimulator {
public:
    // Static, because the test reads them after the object is gone.
    static bool destroyed;
    static bool destroyedDuringRender;
    ~WatchedEmitter() override { destroyed = true; }
    void render(float dt) override {
        ParticleSimulator::render(dt);
        // Copied right after the base step returns: true here would mean that the object died
        // inside its own step.
        destroyedDuringRender = destroyed;
    }
};
bool WatchedEmitter::destroyed = false;
bool WatchedEmitter::destroyedDuringRender = false;

}  // namespace

TEST_F(ParticleSimulatorTest, AnEmitterFreedByItsOwnCallbackOutlivesItsStep) {
    ParticleStage stage;
    // Holds the one reference from new, which the callback gives up. Node, effect and coordinates
    // are set by hand below, since a step without them ends early.
    auto* emitter = new WatchedEmitter();
    emitter->bindNodeProxy(stage.node.get());
    emitter->setEffect(stage.effect.get());
    emitter->updateUVs(std::vector<float>(std::begin(particle_test::kFullUVs), std::end(particle_test::kFullUVs)));
    emitter->emissionRate = 10;
    // A duration of 0 has passed in the first step, so the callback runs there. The rate must be
    // positive, or elapsed time would not advance.
    emitter->duration = 0;
    // What a collection run from the callback does: the script's reference goes.
    emitter->setStopCallback([emitter] { emitter->release(); });
    emitter->reset();
    emitter->onEnable();
    WatchedEmitter::destroyed = false;
    ParticleStage::frame(kFrame);
    EXPECT_FALSE(WatchedEmitter::destroyedDuringRender);
    // Gone after the frame but not within render(): something held the emitter across its step and
    // let go afterwards.
    EXPECT_TRUE(WatchedEmitter::destroyed);
    // onDisable() was not called, yet the freed emitter must not stay in the list that the next
    // frame goes through.
    EXPECT_TRUE(MiddlewareManager::getInstance()->getUpdateList().empty());
}

TEST_F(ParticleSimulatorTest, CoordinatesShortenedByTheStopCallbackAreNotReadPastTheirEnd) {
    ParticleStage stage;
    auto emitter = stage.makeEmitter();
    makeStill(emitter.get(), 5.0f, 4.0f);
    // 100 per second over 1/60 s makes 1.67 due, so one particle is there to draw in the first
    // step.
    emitter->emissionRate = 100;
    emitter->totalParticles = 10;
    emitter->duration = 0;
    // A plain pointer for the callback: a RefPtr stored in the emitter's own callback would keep
    // the emitter alive by itself.
    ParticleSimulator* e = emitter.get();
    emitter->setStopCallback([e] { e->updateUVs({0.5f, 0.5f}); });
    emitter->reset();
    emitter->onEnable();
    ParticleStage::frame(kFrame);
    // This step still draws (its coordinates past the new list are 0); the next
    // one ends at its guard.
    std::vector<Quad> quads = stage.quads();
    ASSERT_FALSE(quads.empty());
    EXPECT_EQ(quads[0].u[0], 0.5f);
    EXPECT_EQ(quads[0].v[0], 0.5f);
    // The new list has just u and v of corner 0; corners 1 to 3 would read entries 2 to 7.
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(quads[0].u[k], 0.0f) << k;
        EXPECT_EQ(quads[0].v[k], 0.0f) << k;
    }
    const float life = emitter->getParticles()[0]->timeToLive;
    ParticleStage::frame(kFrame);
    EXPECT_EQ(emitter->getParticles()[0]->timeToLive, life);
    emitter->onDisable();
}
