// Jitter and swirl vertex effects. Main thread only.
#include "editor-support/spine/VertexEffect.h"

#include "editor-support/spine/Skeleton.h"

#include <cmath>

namespace spine {

// Moves vertex positions in place, leaving texture coordinates and colours untouched. Jitter draws
// two numbers per vertex from its running seed, so offsets depend on call order. Swirl needs begin
// first, which fixes the world centre that transform measures from.
RTTI_IMPL_NOPARENT(VertexEffect)
RTTI_IMPL(JitterVertexEffect, VertexEffect)
RTTI_IMPL(SwirlVertexEffect, VertexEffect)

VertexEffect::~VertexEffect() = default;

JitterVertexEffect::JitterVertexEffect(float jitterX, float jitterY) : _jitterX(jitterX), _jitterY(jitterY) {}

void JitterVertexEffect::begin(Skeleton&) {}
void JitterVertexEffect::end() {}

float JitterVertexEffect::random(float range) {
    // xorshift32: cheap, and the same sequence every run.
    _seed ^= _seed << 13;
    _seed ^= _seed >> 17;
    _seed ^= _seed << 5;
    // Maps the seed onto -range to +range; a seed near the middle of its span gives about 0.
    return (float(_seed) / 4294967295.0f * 2 - 1) * range;
}

void JitterVertexEffect::transform(float& x, float& y, float&, float&, Color&, Color&) {
    x += random(_jitterX);
    y += random(_jitterY);
}

SwirlVertexEffect::SwirlVertexEffect(float radius, Interpolation& interpolation)
    : _radius(radius), _interpolation(interpolation) {}

void SwirlVertexEffect::begin(Skeleton& skeleton) {
    _worldX = skeleton.getX() + _centerX;
    _worldY = skeleton.getY() + _centerY;
}

void SwirlVertexEffect::end() {}

void SwirlVertexEffect::transform(float& x, float& y, float&, float&, Color&, Color&) {
    float dx = x - _worldX, dy = y - _worldY;
    float dist = std::sqrt(dx * dx + dy * dy);
    if (dist >= _radius || _radius <= 0) return;
    // The turn is strongest at the centre and fades to the rim: with radius 100, a vertex 25 away
    // passes 0.75 to the interpolation.
    float theta = _interpolation.interpolate(0, _angle * MathUtil::DegRad, (_radius - dist) / _radius);
    float cos = std::cos(theta), sin = std::sin(theta);
    x = cos * dx - sin * dy + _worldX;
    y = sin * dx + cos * dy + _worldY;
}

}  // namespace spine
