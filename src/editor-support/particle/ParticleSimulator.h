// orvel::ParticleSimulator: the native 2D particle emitter that scripts create
// on the middleware namespace. Registered with the middleware manager while
// enabled, it emits, moves and ages its particles in the manager's render pass
// and writes one quad per live particle into the shared mesh buffer of vertex
// format 5, committed to the custom assembler of the node it is bound to.
// orvel::Particle is one particle's record; records are recycled through one
// process-wide pool. Main thread only.
#pragma once

#include "base/Color4B.h"
#include "base/Color4F.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "editor-support/middleware/IMiddleware.h"
#include "math/Vec3.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace orvel {

namespace renderer {
class CustomAssembler;
class EffectVariant;
class NodeProxy;
}  // namespace renderer

struct Particle {
    Particle() { reset(); }
    // The values of a fresh record: all zero, colour (0, 0, 0, 255), colour delta
    // (0, 0, 0, 1).
    void reset();

    Vec3 pos;            // relative to startPos
    Vec3 startPos;       // the emission origin
    Color4F color;       // byte units (0 to 255) with their fractions
    Color4F deltaColor;  // byte units per second
    float size = 0;
    float deltaSize = 0;
    float rotation = 0;  // degrees
    float deltaRotation = 0;
    float timeToLive = 0;  // seconds
    // Gravity mode.
    Vec3 dir;  // units per second
    float radialAccel = 0;
    float tangentialAccel = 0;
    // Radius mode.
    float polarAngle = 0;    // radians
    float angularSpeed = 0;  // radians per second
    float radius = 0;
    float deltaRadius = 0;
};

class ParticleSimulator : public middleware::IMiddleware, public Ref {
public:
    using Callback = std::function<void()>;

    // Time and size limits of one step.
    static constexpr float kMaxStepTime = 0.0333f;
    static constexpr float kMinLife = 0.001f;
    // 16-bit indices address 65,536 vertices; 16,383 quads stay within one GPU
    // pair's 65,535. Particles beyond them still move and age, undrawn.
    static constexpr uint32_t kMaxQuadsPerStep = 16383;
    // One step emits at most what one step can draw; what is due beyond it is
    // dropped. An emitter holds at most four steps' worth of drawable quads (about
    // 11 MB of records): a rate or total from script cannot take the process's memory.
    static constexpr uint32_t kMaxEmitsPerStep = kMaxQuadsPerStep;
    static constexpr uint32_t kMaxLiveParticles = 65536;
    static constexpr int kVertexFormat = 5;
    static constexpr uint32_t kVertexBytes = 20;
    static constexpr uint32_t kQuadVertexBytes = 4 * kVertexBytes;
    static constexpr uint32_t kQuadIndexBytes = 6 * sizeof(uint16_t);
    static constexpr float kDegreesToRadians = 0.0174532924f;
    static constexpr float kRadiansToDegrees = 57.29578f;
    // -1 in endSize or endRadius keeps the start value; -1 in duration means no
    // limit.
    static constexpr float kKeepStartValue = -1.0f;
    static constexpr float kNoDuration = -1.0f;
    static constexpr size_t kUVCount = 8;

    ParticleSimulator() = default;
    ~ParticleSimulator() override;
    ParticleSimulator(const ParticleSimulator&) = delete;
    ParticleSimulator& operator=(const ParticleSimulator&) = delete;

    // --- IMiddleware ---
    // Nothing: all work happens in render.
    void update(float dt) override;
    // One step: emission, motion, ageing, the quads and their commit.
    void render(float dt) override;
    // The bound node's render order, 0 without one.
    uint32_t getRenderOrder() const override;
    Ref* getMiddlewareRef() override { return this; }

    // One particle from the settings, at origin (x and y); regardless of active
    // and totalParticles.
    void emitParticle(const Vec3& origin);
    // Back to running: emission restarts, live particles go back to the pool.
    void reset();
    // Emission ends; live particles run out, then the emitter finishes.
    void stop();
    void onEnable();
    void onDisable();
    bool active() const { return _active; }
    uint32_t getParticleCount() const { return static_cast<uint32_t>(_particles.size()); }
    bool isFinished() const { return _finished; }
    float getElapsed() const { return _elapsed; }

    void setGravity(float x, float y, float z) { _gravity.set(x, y, z); }
    void setSourcePos(float x, float y, float z) { _sourcePos.set(x, y, z); }
    void setPosVar(float x, float y, float z) { _posVar.set(x, y, z); }
    void setStartColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _startColor = Color4B(r, g, b, a); }
    void setStartColorVar(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _startColorVar = Color4B(r, g, b, a); }
    void setEndColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _endColor = Color4B(r, g, b, a); }
    void setEndColorVar(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _endColorVar = Color4B(r, g, b, a); }
    // Each holds one reference of its object while set; null clears.
    void setEffect(renderer::EffectVariant* effect);
    void bindNodeProxy(renderer::NodeProxy* node);
    renderer::EffectVariant* getEffect() const { return _effect.get(); }
    renderer::NodeProxy* getNodeProxy() const { return _nodeProxy.get(); }
    // A step draws only with exactly 8 (u, v of the four corners).
    void updateUVs(const std::vector<float>& uvs) { _uvs = uvs; }
    void setFinishedCallback(Callback callback) { _finishedCallback = std::move(callback); }
    void setStopCallback(Callback callback) { _stopCallback = std::move(callback); }

    const std::vector<Particle*>& getParticles() const { return _particles; }

    // The shared random engine (MT19937, seeded once from the OS).
    static std::mt19937& randomEngine();
    // Tests replay a run: reseeds the shared engine.
    static void seedRandomEngineForTesting(uint32_t seed);
    // One draw in [-1, 1]: -1 + 2 u / 2^32 in single precision (1 can be
    // reached).
    static float randomMinus1To1();
    static float randomFromBits(uint32_t u);
    // A free record (the last returned first), or a new one.
    static Particle* allocParticle();
    static size_t getPooledParticleCount();

    // Settings, read afresh at every use. Lengths in node units, times in
    // seconds, angles in degrees.
    int32_t positionType = 0;  // 0 world, 1 the node's parent, other: the node
    float emissionRate = 0;    // per second; 0 (or any rate not positive and finite) is off
    uint32_t totalParticles = 0;
    float duration = kNoDuration;
    int32_t emitterMode = 0;  // 0 gravity, other: radius
    float life = 0;
    float lifeVar = 0;
    float startSize = 0;
    float startSizeVar = 0;
    float endSize = 0;
    float endSizeVar = 0;
    float startSpin = 0;
    float startSpinVar = 0;
    float endSpin = 0;
    float endSpinVar = 0;
    float angle = 0;
    float angleVar = 0;
    float speed = 0;
    float speedVar = 0;
    float radialAccel = 0;
    float radialAccelVar = 0;
    float tangentialAccel = 0;
    float tangentialAccelVar = 0;
    bool rotationIsDir = false;
    float startRadius = 0;
    float startRadiusVar = 0;
    float endRadius = 0;
    float endRadiusVar = 0;
    float rotatePerS = 0;
    float rotatePerSVar = 0;
    float aspectRatio = 1;

private:
    // Where particles are emitted from and drawn in this step (step 8).
    void setUpSpace(renderer::CustomAssembler* assembler, Vec3* origin);
    void emitDue(float t, const Vec3& origin);
    // Conditions logged once per emitter.
    enum Logged : uint8_t {
        kLoggedTooManyToDraw = 1,
        kLoggedBadRate = 2,
        kLoggedStepCap = 4,
        kLoggedLiveCap = 8,
    };
    // True the first time the condition is met.
    bool firstTime(Logged condition);
    // What one step reads of the settings, held apart from the emitter.
    struct StepSettings {
        float t = 0;
        bool gravityMode = true;
        bool addStartPos = true;
        float aspectRatio = 1;
        Vec3 gravity;
        float uvs[kUVCount] = {};
    };
    StepSettings stepSettings(float t) const;
    // The last sines and cosines of one live particle, kept beside _particles in
    // the same order: a particle whose turn or polar angle did not change since
    // the last step reuses them. A fresh entry holds those of angle 0.
    struct Turn {
        float phi = 0;  // radians, what c and s are of
        float polarAngle = 0;
        double c = 1;
        double s = 0;
        float polarCos = 1;
        float polarSin = 0;
    };
    static uint32_t updateParticle(Particle* p, Turn* turn, const StepSettings& step);
    // What a quad's vertices need of an updated particle.
    struct PendingQuad {
        float dx;  // drawn position
        float dy;
        float halfW;
        float halfH;
        float phi;  // the turn in radians
        uint32_t color;
        Turn* turn;
    };
    static void prepareQuad(const Particle& p, uint32_t color, Turn* turn, const StepSettings& step, PendingQuad* quad);
    static void writeQuad(const PendingQuad& quad, const StepSettings& step, uint8_t* vertices, uint8_t* indices,
                          uint32_t base);
    static void recycle(Particle* p);

    Vec3 _gravity;
    Vec3 _sourcePos;
    Vec3 _posVar;
    Color4B _startColor{0, 0, 0, 255};
    Color4B _startColorVar{255, 255, 255, 255};
    Color4B _endColor{0, 0, 0, 255};
    Color4B _endColorVar{255, 255, 255, 255};
    RefPtr<renderer::EffectVariant> _effect;
    RefPtr<renderer::NodeProxy> _nodeProxy;
    std::vector<float> _uvs;
    Callback _finishedCallback;
    Callback _stopCallback;

    std::vector<Particle*> _particles;
    std::vector<Turn> _turns;
    bool _active = false;
    bool _armed = true;
    bool _finished = false;
    float _elapsed = 0;
    float _emitAccumulator = 0;
    float _emitterRotation = 0;  // degrees
    uint8_t _logged = 0;         // Logged bits
};

}  // namespace orvel
