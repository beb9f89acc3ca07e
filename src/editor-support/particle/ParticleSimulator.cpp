// The particle emitter: emission from the settings and random variances, the
// per-frame step (gravity or radius motion, colour, size and spin, rotated
// quads written straight into the shared mesh buffer), the process-wide record
// pool and random engine. Main thread only.
#include "editor-support/particle/ParticleSimulator.h"

#include "base/Log.h"
#include "editor-support/middleware/IOBuffer.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "math/Mat4.h"
#include "math/MathUtil.h"
#include "math/Quaternion.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeProxy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace orvel {

namespace {

constexpr const char* kLogTooManyParticles =
    "W/particle: A particle simulator has %u live particles; %u are drawn per "
    "step, the others move and age "
    "undrawn\n";
constexpr const char* kLogBadRate =
    "W/particle: A particle simulator's emission rate %g is not a positive finite number; it emits nothing\n";
constexpr const char* kLogStepCap =
    "W/particle: A particle simulator was due to emit more than %u particles in one step; the rest are dropped\n";
constexpr const char* kLogLiveCap =
    "W/particle: A particle simulator holds %u particles, the most it may; it emits no more until some die\n";

// 2^-32: one engine output as a fraction of the engine's range.
constexpr float kInvEngineRange = 1.0f / 4294967296.0f;
constexpr float kMaxChannel = 255.0f;
constexpr int kPositionWorld = 0;
constexpr int kPositionParent = 1;
constexpr int kPositionNode = 2;
constexpr int kGravityMode = 0;

// Free records of every emitter; deleted at process exit.
struct ParticlePool {
    std::vector<Particle*> records;
    ~ParticlePool() {
        for (Particle* p : records) delete p;
    }
};

ParticlePool& particlePool() {
    static ParticlePool pool;
    return pool;
}

uint32_t osSeed() {
    // random_device reports an unusable source by throwing; the clock then seeds.
    try {
        std::random_device device;
        return device();
    } catch (...) {
        return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

float clampChannel(float value) {
    if (value < 0.0f) return 0.0f;
    if (value > kMaxChannel) return kMaxChannel;
    return value;
}

// Same bits: a cached sine or cosine is reused only for exactly the same angle.
inline bool sameBits(float a, float b) {
    uint32_t x;
    uint32_t y;
    std::memcpy(&x, &a, sizeof(x));
    std::memcpy(&y, &b, sizeof(y));
    return x == y;
}

// The four channels += delta x t, each clamped to [0, 255] as clampChannel does
// (NaN stays NaN), stored back; returns the colour word: the channels truncated
// toward zero to bytes (NaN gives 0), r in the lowest byte.
inline uint32_t stepColor(Color4F* color, const Color4F& delta, float t) {
    const __m128 value = _mm_add_ps(_mm_loadu_ps(&color->r), _mm_mul_ps(_mm_loadu_ps(&delta.r), _mm_set1_ps(t)));
    // minps and maxps return their second operand when either is NaN.
    const __m128 clamped = _mm_max_ps(_mm_setzero_ps(), _mm_min_ps(_mm_set1_ps(kMaxChannel), value));
    _mm_storeu_ps(&color->r, clamped);
    // NaN truncates to INT32_MIN, which both saturating packs take to 0.
    const __m128i whole = _mm_cvttps_epi32(clamped);
    const __m128i shorts = _mm_packs_epi32(whole, whole);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(shorts, shorts)));
}

// Records this far ahead are fetched while the step works on the current one:
// pooled records lie wherever they were first allocated.
constexpr size_t kPrefetchAhead = 4;
// Live particles updated before their quads are written; their pending quads
// stay in the first-level cache.
constexpr uint32_t kQuadBatch = 64;

// The rotation about z, in degrees, of a rotation that may reach beyond +-90
// degrees (Quaternion::toEuler folds those back into +-90).
float angle2D(const Quaternion& q) {
    const float radians = std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    return radians * ParticleSimulator::kRadiansToDegrees;
}

// One vertex of format 5 as it lies in the buffer.
struct Vertex {
    float x, y, u, v;
    uint32_t color;
};
static_assert(sizeof(Vertex) == ParticleSimulator::kVertexBytes, "vertex format 5 is 20 bytes");

}  // namespace

void Particle::reset() {
    pos.set(0, 0, 0);
    startPos.set(0, 0, 0);
    color = Color4F(0, 0, 0, kMaxChannel);
    deltaColor = Color4F(0, 0, 0, 1);
    size = 0;
    deltaSize = 0;
    rotation = 0;
    deltaRotation = 0;
    timeToLive = 0;
    dir.set(0, 0, 0);
    radialAccel = 0;
    tangentialAccel = 0;
    polarAngle = 0;
    angularSpeed = 0;
    radius = 0;
    deltaRadius = 0;
}

// --- process-wide ---

std::mt19937& ParticleSimulator::randomEngine() {
    static std::mt19937 engine(osSeed());
    return engine;
}

void ParticleSimulator::seedRandomEngineForTesting(uint32_t seed) { randomEngine().seed(seed); }

float ParticleSimulator::randomFromBits(uint32_t u) { return -1.0f + 2.0f * (static_cast<float>(u) * kInvEngineRange); }

float ParticleSimulator::randomMinus1To1() { return randomFromBits(static_cast<uint32_t>(randomEngine()())); }

Particle* ParticleSimulator::allocParticle() {
    std::vector<Particle*>& records = particlePool().records;
    if (records.empty()) return new Particle();
    Particle* p = records.back();
    records.pop_back();
    return p;
}

size_t ParticleSimulator::getPooledParticleCount() { return particlePool().records.size(); }

void ParticleSimulator::recycle(Particle* p) {
    p->reset();
    particlePool().records.push_back(p);
}

// --- lifecycle ---

ParticleSimulator::~ParticleSimulator() {
    onDisable();
    for (Particle* p : _particles) delete p;
    _particles.clear();
}

void ParticleSimulator::update(float) {}

uint32_t ParticleSimulator::getRenderOrder() const {
    return _nodeProxy ? static_cast<uint32_t>(_nodeProxy->getRenderOrder()) : 0;
}

void ParticleSimulator::reset() {
    _elapsed = 0;
    _emitAccumulator = 0;
    _active = true;
    _armed = true;
    _finished = false;
    for (Particle* p : _particles) recycle(p);
    _particles.clear();
    _turns.clear();
}

void ParticleSimulator::stop() {
    _active = false;
    _armed = false;
}

void ParticleSimulator::onEnable() { middleware::MiddlewareManager::getInstance()->addMiddleware(this); }

void ParticleSimulator::onDisable() { middleware::MiddlewareManager::getInstance()->removeMiddleware(this); }

void ParticleSimulator::setEffect(renderer::EffectVariant* effect) { _effect = effect; }

void ParticleSimulator::bindNodeProxy(renderer::NodeProxy* node) { _nodeProxy = node; }

// --- emission ---

bool ParticleSimulator::firstTime(Logged condition) {
    if (_logged & condition) return false;
    _logged |= condition;
    return true;
}

void ParticleSimulator::emitParticle(const Vec3& origin) {
    if (_particles.size() >= kMaxLiveParticles) {
        if (firstTime(kLoggedLiveCap)) printDebugLog(kLogLiveCap, static_cast<unsigned>(kMaxLiveParticles));
        return;
    }
    Particle* p = allocParticle();
    _particles.push_back(p);
    _turns.emplace_back();

    float timeToLive = life + lifeVar * randomMinus1To1();
    if (!(timeToLive > kMinLife)) timeToLive = kMinLife;
    p->timeToLive = timeToLive;
    const float L = timeToLive;

    p->pos.x = _sourcePos.x + _posVar.x * randomMinus1To1();
    p->pos.y = _sourcePos.y + _posVar.y * randomMinus1To1();

    const uint8_t startBytes[4] = {_startColor.r, _startColor.g, _startColor.b, _startColor.a};
    const uint8_t startVarBytes[4] = {_startColorVar.r, _startColorVar.g, _startColorVar.b, _startColorVar.a};
    const uint8_t endBytes[4] = {_endColor.r, _endColor.g, _endColor.b, _endColor.a};
    const uint8_t endVarBytes[4] = {_endColorVar.r, _endColorVar.g, _endColorVar.b, _endColorVar.a};
    float start[4];
    for (int c = 0; c < 4; ++c) {
        const float value =
            static_cast<float>(startBytes[c]) + static_cast<float>(startVarBytes[c]) * randomMinus1To1();
        start[c] = std::trunc(clampChannel(value));
    }
    float delta[4];
    for (int c = 0; c < 4; ++c) {
        const float value = static_cast<float>(endBytes[c]) + static_cast<float>(endVarBytes[c]) * randomMinus1To1();
        delta[c] = (clampChannel(value) - start[c]) / L;
    }
    p->color = Color4F(start[0], start[1], start[2], start[3]);
    p->deltaColor = Color4F(delta[0], delta[1], delta[2], delta[3]);

    float startSizeValue = startSize + startSizeVar * randomMinus1To1();
    if (startSizeValue < 0.0f) startSizeValue = 0.0f;
    p->size = startSizeValue;
    if (endSize == kKeepStartValue) {
        p->deltaSize = 0;
    } else {
        float endSizeValue = endSize + endSizeVar * randomMinus1To1();
        if (!(endSizeValue > 0.0f)) endSizeValue = 0.0f;
        p->deltaSize = (endSizeValue - startSizeValue) / L;
    }

    const float startSpinValue = startSpin + startSpinVar * randomMinus1To1();
    const float endSpinValue = endSpin + endSpinVar * randomMinus1To1();
    p->rotation = startSpinValue;
    p->deltaRotation = (endSpinValue - startSpinValue) / L;

    p->startPos.x = origin.x;
    p->startPos.y = origin.y;

    const float a = (angle + _emitterRotation + angleVar * randomMinus1To1()) * kDegreesToRadians;
    if (emitterMode == kGravityMode) {
        const float v = speed + speedVar * randomMinus1To1();
        p->dir.x = std::cos(a) * v;
        p->dir.y = std::sin(a) * v;
        p->radialAccel = radialAccel + radialAccelVar * randomMinus1To1();
        p->tangentialAccel = tangentialAccel + tangentialAccelVar * randomMinus1To1();
        if (rotationIsDir) p->rotation = -(std::atan2(p->dir.y, p->dir.x) * kRadiansToDegrees);
    } else {
        const float startRadiusValue = startRadius + startRadiusVar * randomMinus1To1();
        const float endRadiusValue = endRadius + endRadiusVar * randomMinus1To1();
        p->radius = startRadiusValue;
        p->deltaRadius = endRadius == kKeepStartValue ? 0.0f : (endRadiusValue - startRadiusValue) / L;
        p->polarAngle = a;
        p->angularSpeed = (rotatePerS + rotatePerSVar * randomMinus1To1()) * kDegreesToRadians;
    }
}

// --- the step ---

void ParticleSimulator::setUpSpace(renderer::CustomAssembler* assembler, Vec3* origin) {
    Quaternion rotation;
    if (positionType == kPositionWorld) {
        _nodeProxy->getWorldRotation(&rotation);
        _emitterRotation = angle2D(rotation);
        const Mat4& world = _nodeProxy->getWorldMatrix();
        origin->set(world.m[12], world.m[13], 0);
        assembler->setUseModel(false);
    } else if (positionType == kPositionParent) {
        _nodeProxy->getRotation(&rotation);
        _emitterRotation = angle2D(rotation);
        Vec3 position;
        _nodeProxy->getPosition(&position);
        origin->set(position.x, position.y, 0);
        assembler->setUseModel(true);
        renderer::NodeProxy* parent = _nodeProxy->getParent();
        assembler->setCustomWorldMatrix(parent ? parent->getWorldMatrix() : Mat4::IDENTITY);
    } else {
        _emitterRotation = 0;
        origin->set(0, 0, 0);
        assembler->setUseModel(true);
        assembler->clearCustomWorldMatrix();
    }
}

void ParticleSimulator::emitDue(float t, const Vec3& origin) {
    const auto rate = static_cast<float>(1.0 / static_cast<double>(emissionRate));
    const size_t limit = std::min<size_t>(totalParticles, kMaxLiveParticles);
    if (_particles.size() < limit) _emitAccumulator += t;
    uint32_t emitted = 0;
    while (_particles.size() < limit && _emitAccumulator > rate) {
        if (emitted == kMaxEmitsPerStep) {
            // Not carried to the next step: at such a rate the backlog only grows (or,
            // below the accumulator's resolution, never shrinks).
            _emitAccumulator = 0;
            if (firstTime(kLoggedStepCap)) printDebugLog(kLogStepCap, static_cast<unsigned>(kMaxEmitsPerStep));
            break;
        }
        emitParticle(origin);
        _emitAccumulator -= rate;
        ++emitted;
    }
    if (_particles.size() >= kMaxLiveParticles && totalParticles > kMaxLiveParticles && firstTime(kLoggedLiveCap)) {
        printDebugLog(kLogLiveCap, static_cast<unsigned>(kMaxLiveParticles));
    }
    _elapsed += t;
    if (duration != kNoDuration && _elapsed > duration && _stopCallback) {
        // The callback may replace itself.
        Callback callback = _stopCallback;
        callback();
    }
}

ParticleSimulator::StepSettings ParticleSimulator::stepSettings(float t) const {
    StepSettings step;
    step.t = t;
    step.gravityMode = emitterMode == kGravityMode;
    step.addStartPos = positionType != kPositionNode;
    step.aspectRatio = aspectRatio;
    step.gravity = _gravity;
    // A stop callback may have replaced the coordinates since the guard: missing
    // ones stay 0 rather than being read past the list.
    std::copy_n(_uvs.begin(), std::min(_uvs.size(), kUVCount), step.uvs);
    return step;
}

// Kept inline in the step's loop: called once per particle per step. Returns
// the particle's colour word.
[[gnu::always_inline]] inline uint32_t ParticleSimulator::updateParticle(Particle* p, Turn* turn,
                                                                         const StepSettings& step) {
    const float t = step.t;
    if (step.gravityMode) {
        Vec3 radial;
        if (p->pos.x != 0.0f || p->pos.y != 0.0f) {
            radial = p->pos;
            radial.normalize();
        }
        const Vec3 tangential(-radial.y, radial.x, radial.z);
        p->dir.x += (radial.x * p->radialAccel + tangential.x * p->tangentialAccel + step.gravity.x) * t;
        p->dir.y += (radial.y * p->radialAccel + tangential.y * p->tangentialAccel + step.gravity.y) * t;
        p->dir.z += (radial.z * p->radialAccel + tangential.z * p->tangentialAccel + step.gravity.z) * t;
        p->pos.x += p->dir.x * t;
        p->pos.y += p->dir.y * t;
        p->pos.z += p->dir.z * t;
    } else {
        p->polarAngle += p->angularSpeed * t;
        p->radius += p->deltaRadius * t;
        if (!sameBits(turn->polarAngle, p->polarAngle)) {
            turn->polarAngle = p->polarAngle;
            turn->polarCos = std::cos(p->polarAngle);
            turn->polarSin = std::sin(p->polarAngle);
        }
        p->pos.x = -turn->polarCos * p->radius;
        p->pos.y = -turn->polarSin * p->radius;
    }
    const uint32_t color = stepColor(&p->color, p->deltaColor, t);
    p->size += p->deltaSize * t;
    if (p->size < 0.0f) p->size = 0.0f;
    p->rotation += p->deltaRotation * t;
    return color;
}

[[gnu::always_inline]] inline void ParticleSimulator::prepareQuad(const Particle& p, uint32_t color, Turn* turn,
                                                                  const StepSettings& step, PendingQuad* quad) {
    float dx = p.pos.x;
    float dy = p.pos.y;
    if (step.addStartPos) {
        dx += p.startPos.x;
        dy += p.startPos.y;
    }
    float w;
    float h;
    if (step.aspectRatio > 1.0f) {
        w = p.size;
        h = p.size / step.aspectRatio;
    } else {
        w = p.size * step.aspectRatio;
        h = p.size;
    }
    quad->dx = dx;
    quad->dy = dy;
    quad->halfW = w / 2.0f;
    quad->halfH = h / 2.0f;
    quad->phi = -p.rotation * kDegreesToRadians;
    quad->color = color;
    quad->turn = turn;
}

[[gnu::always_inline]] inline void ParticleSimulator::writeQuad(const PendingQuad& quad, const StepSettings& step,
                                                                uint8_t* vertices, uint8_t* indices, uint32_t base) {
    Turn* turn = quad.turn;
    const float phi = quad.phi;
    if (!sameBits(turn->phi, phi)) {
        turn->phi = phi;
        turn->c = std::cos(static_cast<double>(phi));
        turn->s = std::sin(static_cast<double>(phi));
    }
    const double c = turn->c;
    const double s = turn->s;
    const float dx = quad.dx;
    const float dy = quad.dy;
    const uint32_t color = quad.color;
    // The corners are (+-halfW, +-halfH): a negated corner gives the negated
    // product exactly, so four products serve all sixteen.
    const double halfW = quad.halfW;
    const double halfH = quad.halfH;
    const double wc = halfW * c;
    const double ws = halfW * s;
    const double hs = halfH * s;
    const double hc = halfH * c;
    const double xc[4] = {-wc, wc, -wc, wc};
    const double xs[4] = {-ws, ws, -ws, ws};
    const double ys[4] = {-hs, -hs, hs, hs};
    const double yc[4] = {-hc, -hc, hc, hc};
    // Stored field by field straight into the buffer: a quad built on the stack
    // and copied over stalls on reading back what was just written.
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const float fields[4] = {static_cast<float>(xc[k] - ys[k] + dx), static_cast<float>(xs[k] + yc[k] + dy),
                                 step.uvs[2 * k], step.uvs[2 * k + 1]};
        uint8_t* vertex = vertices + size_t(k) * kVertexBytes;
        std::memcpy(vertex, fields, sizeof(fields));
        std::memcpy(vertex + sizeof(fields), &color, sizeof(color));
    }
    // The six indices built in two registers: 16-bit stores read back as one
    // wider word would stall the same way.
    const uint64_t b0 = static_cast<uint16_t>(base);
    const uint64_t b1 = static_cast<uint16_t>(base + 1);
    const uint64_t b2 = static_cast<uint16_t>(base + 2);
    const uint64_t b3 = static_cast<uint16_t>(base + 3);
    const uint64_t first = b0 | b1 << 16 | b2 << 32 | b1 << 48;
    const auto second = static_cast<uint32_t>(b3 | b2 << 16);
    std::memcpy(indices, &first, sizeof(first));
    std::memcpy(indices + sizeof(first), &second, sizeof(second));
}

void ParticleSimulator::render(float dt) {
    const float t = dt > kMaxStepTime ? kMaxStepTime : dt;
    if (_finished) return;
    if (!_nodeProxy || !_effect || _uvs.size() != kUVCount) return;
    // The callbacks below run script, which may let go of any of these.
    RefPtr<ParticleSimulator> self(this);
    RefPtr<renderer::NodeProxy> node(_nodeProxy);
    RefPtr<renderer::CustomAssembler> assembler(dynamic_cast<renderer::CustomAssembler*>(node->getAssembler()));
    if (!assembler) return;
    assembler->reset();
    assembler->updateEffect(0, _effect.get());
    middleware::MiddlewareManager* manager = middleware::MiddlewareManager::getInstance();
    if (!manager->renderPassRunning) return;
    middleware::MeshBuffer* meshBuffer = manager->getMeshBuffer(kVertexFormat);
    middleware::IOBuffer& vb = meshBuffer->getVB();
    middleware::IOBuffer& ib = meshBuffer->getIB();

    Vec3 origin;
    setUpSpace(assembler.get(), &origin);
    if (_active && emissionRate != 0.0f) {
        // A negative, infinite or NaN rate is off like 0: its accumulator would never go down.
        if (emissionRate > 0.0f && std::isfinite(emissionRate)) {
            emitDue(t, origin);
        } else if (firstTime(kLoggedBadRate)) {
            printDebugLog(kLogBadRate, static_cast<double>(emissionRate));
        }
    }

    size_t n = _particles.size();
    const auto quads = static_cast<uint32_t>(std::min<size_t>(n, kMaxQuadsPerStep));
    if (n > kMaxQuadsPerStep && firstTime(kLoggedTooManyToDraw)) {
        printDebugLog(kLogTooManyParticles, static_cast<unsigned>(n), static_cast<unsigned>(kMaxQuadsPerStep));
    }
    vb.checkSpace(quads * kQuadVertexBytes, false);
    ib.checkSpace(quads * kQuadIndexBytes, false);
    const uint32_t base = vb.getCurPos() / kVertexBytes;
    const uint32_t firstIndex = ib.getCurPos() / sizeof(uint16_t);
    // One check for the whole block; when the buffers could not make room the
    // particles still move but none is drawn this frame.
    uint8_t* vertices = vb.room(quads * kQuadVertexBytes);
    uint8_t* indices = vertices ? ib.room(quads * kQuadIndexBytes) : nullptr;
    const uint32_t drawable = vertices && indices ? quads : 0;

    // Copied once: the loop's stores through particle pointers would otherwise
    // make every setting a reload.
    const StepSettings step = stepSettings(t);
    uint32_t drawn = 0;
    // A batch of live particles is updated first, then its quads are written:
    // the sine and cosine calls of one batch then overlap with each other
    // instead of waiting on each particle's update.
    PendingQuad pending[kQuadBatch];
    for (size_t i = 0; i < n;) {
        uint32_t count = 0;
        while (i < n && count < kQuadBatch) {
            Particle* p = _particles[i];
            if (i + kPrefetchAhead < n) {
                const auto* ahead = reinterpret_cast<const char*>(_particles[i + kPrefetchAhead]);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + sizeof(Particle) - 1);
            }
            p->timeToLive -= t;
            if (p->timeToLive > 0.0f) {
                // A dead particle later in the batch only moves records from
                // beyond it, so the turn entries kept here stay in place.
                Turn* turn = &_turns[i];
                const uint32_t color = updateParticle(p, turn, step);
                if (drawn + count < drawable) prepareQuad(*p, color, turn, step, &pending[count++]);
                ++i;
            } else {
                // The last live particle takes the dead one's place and is handled next.
                _particles[i] = _particles[n - 1];
                _particles.pop_back();
                _turns[i] = _turns[n - 1];
                _turns.pop_back();
                --n;
                recycle(p);
            }
        }
        for (uint32_t k = 0; k < count; ++k, ++drawn) {
            writeQuad(pending[k], step, vertices + size_t(drawn) * kQuadVertexBytes,
                      indices + size_t(drawn) * kQuadIndexBytes, base + 4 * drawn);
        }
    }
    vb.move(drawn * kQuadVertexBytes);
    ib.move(drawn * kQuadIndexBytes);

    assembler->updateIABuffer(0, meshBuffer->getGLVB(), meshBuffer->getGLIB());
    assembler->updateIARange(0, static_cast<int32_t>(firstIndex), static_cast<int32_t>(drawn * 6));

    if (_particles.empty() && !_active && !_armed) {
        _finished = true;
        if (_finishedCallback) {
            Callback callback = _finishedCallback;
            callback();
        }
    }
}

}  // namespace orvel
