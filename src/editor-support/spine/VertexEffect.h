// Per-vertex effects a renderer may run over every written vertex: jitter (random
// offsets) and swirl (turning vertices near a centre). Main thread only.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/MathUtil.h"
#include "editor-support/spine/RTTI.h"
#include "editor-support/spine/SpineObject.h"

#include <cstdint>

namespace spine {

// Defines the begin, transform, end interface for vertex effects and two implementations. State
// set through the setters stays between passes, and transform edits its arguments by reference.
// For swirl, begin must come before transform and again after the skeleton or centre moves, since
// the world centre is computed only there.
class Skeleton;

class VertexEffect : public SpineObject {
    RTTI_DECL_BASE
public:
    ~VertexEffect() override;
    virtual void begin(Skeleton& skeleton) = 0;
    // Coordinates and colours are passed by reference so that an effect can change them; jitter
    // and swirl change only x and y.
    virtual void transform(float& x, float& y, float& u, float& v, Color& light, Color& dark) = 0;
    virtual void end() = 0;
};

class JitterVertexEffect : public VertexEffect {
    RTTI_DECL
public:
    JitterVertexEffect(float jitterX, float jitterY);
    void begin(Skeleton& skeleton) override;
    void transform(float& x, float& y, float& u, float& v, Color& light, Color& dark) override;
    void end() override;

    float getJitterX() const { return _jitterX; }
    void setJitterX(float v) { _jitterX = v; }
    float getJitterY() const { return _jitterY; }
    void setJitterY(float v) { _jitterY = v; }

private:
    float random(float range);

    float _jitterX, _jitterY;
    // Must never be zero, because the shifts and xors in random would then yield zero forever.
    // begin does not reset it, so each pass continues the sequence.
    uint32_t _seed = 0x9E3779B9u;
};

class SwirlVertexEffect : public VertexEffect {
    RTTI_DECL
public:
    // Keeps a reference to the interpolation, which must outlive the effect.
    SwirlVertexEffect(float radius, Interpolation& interpolation);
    void begin(Skeleton& skeleton) override;
    void transform(float& x, float& y, float& u, float& v, Color& light, Color& dark) override;
    void end() override;

    float getCenterX() const { return _centerX; }
    void setCenterX(float v) { _centerX = v; }
    float getCenterY() const { return _centerY; }
    void setCenterY(float v) { _centerY = v; }
    float getRadius() const { return _radius; }
    // A radius of zero or less turns the swirl off.
    void setRadius(float v) { _radius = v; }
    // Degrees.
    float getAngle() const { return _angle; }
    void setAngle(float v) { _angle = v; }
    float getWorldX() const { return _worldX; }
    // Lasts only until the next begin, which overwrites both world coordinates.
    void setWorldX(float v) { _worldX = v; }
    float getWorldY() const { return _worldY; }
    void setWorldY(float v) { _worldY = v; }

private:
    // The centre is an offset from the skeleton's position: skeleton x 200 with _centerX 10 gives
    // _worldX 210.
    float _centerX = 0, _centerY = 0, _radius, _angle = 0, _worldX = 0, _worldY = 0;
    Interpolation& _interpolation;
};

}  // namespace spine
