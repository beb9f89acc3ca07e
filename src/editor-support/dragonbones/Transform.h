// dragonBones::Transform: a decomposed 2D transform (translation, rotation, skew,
// scale) and its conversions to and from Matrix. Plain value; any thread.
#pragma once

#include "editor-support/dragonbones/Geometry.h"

namespace dragonBones {

class Transform {
public:
    float x = 0.0f;
    float y = 0.0f;
    float skew = 0.0f;
    float rotation = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;

    // The equal angle in (-pi, pi].
    static float normalizeRadian(float value);

    Transform& identity() {
        x = y = skew = rotation = 0.0f;
        scaleX = scaleY = 1.0f;
        return *this;
    }
    Transform& copyFrom(const Transform& value) {
        *this = value;
        return *this;
    }
    // Translation, rotation and skew add; scales multiply.
    Transform& add(const Transform& value) {
        x += value.x;
        y += value.y;
        skew += value.skew;
        rotation += value.rotation;
        scaleX *= value.scaleX;
        scaleY *= value.scaleY;
        return *this;
    }
    Transform& minus(const Transform& value) {
        x -= value.x;
        y -= value.y;
        skew -= value.skew;
        rotation -= value.rotation;
        scaleX /= value.scaleX;
        scaleY /= value.scaleY;
        return *this;
    }
    // Decomposes a matrix; the previous scale signs decide which of the two
    // equivalent decompositions is kept, so mirrored poses do not jump.
    Transform& fromMatrix(const Matrix& matrix);
    const Transform& toMatrix(Matrix& matrix) const;
};

}  // namespace dragonBones
