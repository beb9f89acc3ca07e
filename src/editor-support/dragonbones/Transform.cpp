// Transform decomposition and composition, and the runtime's log hook.
#include "editor-support/dragonbones/Transform.h"

#include "base/Log.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace dragonBones {

// Adding pi before the remainder and taking it off afterwards folds the angle into one turn. The
// sign test handles negative remainders and sends a remainder of 0 to +pi: 3pi/2 becomes 5pi/2,
// then pi/2, then -pi/2, while -pi comes out as pi. NaN and infinities pass through unchanged.
float Transform::normalizeRadian(float value) {
    if (!std::isfinite(value)) return value;
    value = std::fmod(value + PI, PI_D);
    value += value > 0.0f ? -PI : PI;
    return value;
}

Transform& Transform::fromMatrix(const Matrix& matrix) {
    const float backupScaleX = scaleX, backupScaleY = scaleY;
    x = matrix.tx;
    y = matrix.ty;
    rotation = std::atan(matrix.b / matrix.a);
    float skewX = std::atan(-matrix.c / matrix.d);
    // A zero-length axis has no direction: keep it at 0 rather than NaN.
    if (std::isnan(rotation)) rotation = 0.0f;
    if (std::isnan(skewX)) skewX = 0.0f;
    // Divides by the cosine or, at steeper angles, by the sine, so the divisor stays away from
    // zero.
    scaleX = (rotation > -PI_Q && rotation < PI_Q) ? matrix.a / std::cos(rotation) : matrix.b / std::sin(rotation);
    scaleY = (skewX > -PI_Q && skewX < PI_Q) ? matrix.d / std::cos(skewX) : -matrix.c / std::sin(skewX);
    // atan covers only half a turn, so an axis pointing the other way shows up as a negative
    // scale. If the previous scale was not negative, that becomes half a turn instead: a = -1, b =
    // 0 gives scaleX 1 and rotation -pi after a scaleX of 1, but scaleX -1 and rotation 0 after a
    // scaleX of -1.
    if (backupScaleX >= 0.0f && scaleX < 0.0f) {
        scaleX = -scaleX;
        rotation = rotation - PI;
    }
    if (backupScaleY >= 0.0f && scaleY < 0.0f) {
        scaleY = -scaleY;
        skewX = skewX - PI;
    }
    skew = skewX - rotation;
    return *this;
}

const Transform& Transform::toMatrix(Matrix& matrix) const {
    if (rotation == 0.0f) {
        matrix.a = 1.0f;
        matrix.b = 0.0f;
    } else {
        matrix.a = std::cos(rotation);
        matrix.b = std::sin(rotation);
    }
    // Without skew the second axis is the first turned by a quarter, so its values are reused;
    // this needs a and b still unscaled.
    if (skew == 0.0f) {
        matrix.c = -matrix.b;
        matrix.d = matrix.a;
    } else {
        matrix.c = -std::sin(skew + rotation);
        matrix.d = std::cos(skew + rotation);
    }
    if (scaleX != 1.0f) {
        matrix.a *= scaleX;
        matrix.b *= scaleX;
    }
    if (scaleY != 1.0f) {
        matrix.c *= scaleY;
        matrix.d *= scaleY;
    }
    matrix.tx = x;
    matrix.ty = y;
    return *this;
}

namespace {

LogHandler& logHandler() {
    static LogHandler handler;
    return handler;
}

constexpr const char* kLevelPrefix[] = {"W/dragonBones: ", "E/dragonBones: "};

}  // namespace

void setLogHandler(const LogHandler& handler) { logHandler() = handler; }

void logMessage(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring vsnprintf uses up its argument list, so the formatting one needs a list of its
    // own.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    if (logHandler()) {
        logHandler()(level, text);
    } else {
        orvel::printErrorLog("%s%s", kLevelPrefix[level == LogLevel::Error ? 1 : 0], text.c_str());
    }
}

}  // namespace dragonBones
