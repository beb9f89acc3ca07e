// VertexEffectDelegate: holds at most one vertex effect of the Spine runtime (jitter,
// or swirl with its interpolation) that a skeleton renderer runs over every vertex it
// writes. Switching effects or clearing deletes the old one. Main thread only.
#pragma once

#include "base/Ref.h"

#include <string>

namespace spine {

class Interpolation;
class JitterVertexEffect;
class SwirlVertexEffect;
class VertexEffect;

class VertexEffectDelegate : public orvel::Ref {
public:
    VertexEffectDelegate();
    ~VertexEffectDelegate() override;

    JitterVertexEffect* initJitter(float jitterX, float jitterY);
    SwirlVertexEffect* initSwirlWithPow(float radius, int power);
    SwirlVertexEffect* initSwirlWithPowOut(float radius, int power);

    VertexEffect* getVertexEffect() const { return _vertexEffect; }
    JitterVertexEffect* getJitterVertexEffect() const;
    SwirlVertexEffect* getSwirlVertexEffect() const;
    const std::string& getEffectType() const { return _effectType; }

    void clear();

private:
    SwirlVertexEffect* initSwirl(float radius, Interpolation* interpolation);

    VertexEffect* _vertexEffect = nullptr;
    Interpolation* _interpolation = nullptr;
    std::string _effectType;
};

}  // namespace spine
