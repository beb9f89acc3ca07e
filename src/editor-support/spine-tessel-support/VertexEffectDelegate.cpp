// VertexEffectDelegate: effects and interpolations come from the runtime's own
// allocation and die through their virtual destructors. Main thread only.
#include "editor-support/spine-tessel-support/VertexEffectDelegate.h"

#include "editor-support/spine/MathUtil.h"
#include "editor-support/spine/VertexEffect.h"

namespace spine {

namespace {
// Builds the effect a renderer applies to vertices and keeps it, its interpolation and its type
// name in step. Each public init method calls clear() first, so the old objects are deleted before
// new ones are stored; a failed init therefore leaves no effect and the type none. The typed
// getters read the same pointer and check its run-time type.
const char kTypeNone[] = "none";
const char kTypeJitter[] = "jitter";
const char kTypeSwirl[] = "swirl";
}  // namespace

VertexEffectDelegate::VertexEffectDelegate() : _effectType(kTypeNone) {}

VertexEffectDelegate::~VertexEffectDelegate() { clear(); }

JitterVertexEffect* VertexEffectDelegate::initJitter(float jitterX, float jitterY) {
    clear();
    auto* effect = new (__FILE__, __LINE__) JitterVertexEffect(jitterX, jitterY);
    if (!effect) return nullptr;
    _vertexEffect = effect;
    _effectType = kTypeJitter;
    return effect;
}

SwirlVertexEffect* VertexEffectDelegate::initSwirlWithPow(float radius, int power) {
    clear();
    return initSwirl(radius, new (__FILE__, __LINE__) PowInterpolation(power));
}

SwirlVertexEffect* VertexEffectDelegate::initSwirlWithPowOut(float radius, int power) {
    clear();
    return initSwirl(radius, new (__FILE__, __LINE__) PowOutInterpolation(power));
}

// Takes ownership of interpolation and deletes it when the effect cannot be made; null means the
// caller's allocation failed. Callers must have run clear(), because the two pointers are
// overwritten without a delete.
SwirlVertexEffect* VertexEffectDelegate::initSwirl(float radius, Interpolation* interpolation) {
    if (!interpolation) return nullptr;
    auto* effect = new (__FILE__, __LINE__) SwirlVertexEffect(radius, *interpolation);
    if (!effect) {
        delete interpolation;
        return nullptr;
    }
    _interpolation = interpolation;
    _vertexEffect = effect;
    _effectType = kTypeSwirl;
    return effect;
}

JitterVertexEffect* VertexEffectDelegate::getJitterVertexEffect() const {
    // Null with no effect or with one of another type, so the cast below is made only on an exact
    // match.
    if (!_vertexEffect || !_vertexEffect->getRTTI().isExactly(JitterVertexEffect::rtti)) return nullptr;
    return static_cast<JitterVertexEffect*>(_vertexEffect);
}

SwirlVertexEffect* VertexEffectDelegate::getSwirlVertexEffect() const {
    if (!_vertexEffect || !_vertexEffect->getRTTI().isExactly(SwirlVertexEffect::rtti)) return nullptr;
    return static_cast<SwirlVertexEffect*>(_vertexEffect);
}

void VertexEffectDelegate::clear() {
    delete _interpolation;
    _interpolation = nullptr;
    delete _vertexEffect;
    _vertexEffect = nullptr;
    _effectType = kTypeNone;
}

}  // namespace spine
