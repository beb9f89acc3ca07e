// Value types of the DragonBones runtime: Point, Rectangle, ColorTransform and the
// 2D affine Matrix. Plain values; any thread.
#pragma once

#include <cmath>

namespace dragonBones {

class Point {
public:
    float x = 0.0f;
    float y = 0.0f;

    void clear() { x = y = 0.0f; }
};

class Rectangle {
public:
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    void clear() { x = y = width = height = 0.0f; }
};

// Multipliers are fractions (1 = unchanged), offsets are -255..255.
class ColorTransform {
public:
    float alphaMultiplier = 1.0f;
    float redMultiplier = 1.0f;
    float greenMultiplier = 1.0f;
    float blueMultiplier = 1.0f;
    int alphaOffset = 0;
    int redOffset = 0;
    int greenOffset = 0;
    int blueOffset = 0;

    void identity() { *this = ColorTransform(); }
    bool operator==(const ColorTransform& o) const {
        return alphaMultiplier == o.alphaMultiplier && redMultiplier == o.redMultiplier &&
               greenMultiplier == o.greenMultiplier && blueMultiplier == o.blueMultiplier &&
               alphaOffset == o.alphaOffset && redOffset == o.redOffset && greenOffset == o.greenOffset &&
               blueOffset == o.blueOffset;
    }
    bool operator!=(const ColorTransform& o) const { return !(*this == o); }
};

// Maps (x, y) to (a x + c y + tx, b x + d y + ty).
class Matrix {
public:
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;

    Matrix& identity() {
        a = d = 1.0f;
        b = c = tx = ty = 0.0f;
        return *this;
    }

    // This matrix followed by `value`: the result maps p to value(this(p)).
    Matrix& concat(const Matrix& value) {
        const float aA = a * value.a + b * value.c;
        const float bA = a * value.b + b * value.d;
        const float cA = c * value.a + d * value.c;
        const float dA = c * value.b + d * value.d;
        const float txA = value.a * tx + value.c * ty + value.tx;
        const float tyA = value.d * ty + value.b * tx + value.ty;
        a = aA;
        b = bA;
        c = cA;
        d = dA;
        tx = txA;
        ty = tyA;
        return *this;
    }

    // A singular matrix inverts to the identity.
    Matrix& invert() {
        const float det = a * d - b * c;
        if (det == 0.0f || !std::isfinite(det)) return identity();
        const float n = 1.0f / det;
        const float aA = d * n, bA = -b * n, cA = -c * n, dA = a * n;
        const float txA = -(aA * tx + cA * ty);
        const float tyA = -(bA * tx + dA * ty);
        a = aA;
        b = bA;
        c = cA;
        d = dA;
        tx = txA;
        ty = tyA;
        return *this;
    }

    void transformPoint(float x, float y, Point& result, bool delta = false) const {
        result.x = a * x + c * y;
        result.y = b * x + d * y;
        if (!delta) {
            result.x += tx;
            result.y += ty;
        }
    }

    bool isMirrored() const { return a * d - b * c < 0.0f; }
};

}  // namespace dragonBones
