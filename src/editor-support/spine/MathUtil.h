// Angle helpers of the Spine runtime (degrees, float precision with the C library)
// and the interpolations the swirl effect uses. Any thread.
#pragma once

#include "editor-support/spine/RTTI.h"
#include "editor-support/spine/SpineObject.h"

#include <cmath>

namespace spine {

class MathUtil {
public:
    static constexpr float Pi = 3.1415926535897932385f;
    static constexpr float Pi_2 = Pi * 2;
    static constexpr float DegRad = Pi / 180;
    static constexpr float RadDeg = 180 / Pi;
    static constexpr float Deg_Rad = DegRad;
    static constexpr float Rad_Deg = RadDeg;

    static float cosDeg(float degrees) { return std::cos(degrees * DegRad); }
    static float sinDeg(float degrees) { return std::sin(degrees * DegRad); }
    static float atan2Deg(float y, float x) { return std::atan2(y, x) * RadDeg; }
    static float abs(float v) { return v < 0 ? -v : v; }
    static float sign(float v) { return v < 0 ? -1.0f : (v > 0 ? 1.0f : 0.0f); }
    static float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
    // Any angle into [-180, 180).
    static float wrap(float degrees) { return degrees - 360 * std::floor(degrees / 360 + 0.5f); }
    static bool isNan(float v) { return v != v; }
};

// Maps 0..1 to 0..1 for easing.
class Interpolation : public SpineObject {
    RTTI_DECL_BASE
public:
    ~Interpolation() override;
    virtual float apply(float a) = 0;
    float interpolate(float start, float end, float a) { return start + (end - start) * apply(a); }
};

// Slow at both ends (power curve mirrored around the middle).
class PowInterpolation : public Interpolation {
    RTTI_DECL
public:
    explicit PowInterpolation(int power) : _power(power) {}
    float apply(float a) override;

private:
    int _power;
};

// Fast start, slow end.
class PowOutInterpolation : public Interpolation {
    RTTI_DECL
public:
    explicit PowOutInterpolation(int power) : _power(power) {}
    float apply(float a) override;

private:
    int _power;
};

}  // namespace spine
