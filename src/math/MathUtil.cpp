// Scalar smoothing helpers of MathUtil (the matrix routines are inline in the header).
// Pure functions; any thread.
#include "math/MathUtil.h"

namespace orvel {

void MathUtil::smooth(float* x, float target, float elapsedTime, float responseTime) {
    if (!x) return;
    if (elapsedTime > 0.0f) *x += (target - *x) * elapsedTime / (elapsedTime + responseTime);
}

void MathUtil::smooth(float* x, float target, float elapsedTime, float riseTime, float fallTime) {
    if (!x) return;
    if (elapsedTime > 0.0f) {
        float delta = target - *x;
        *x += delta * elapsedTime / (elapsedTime + (delta > 0.0f ? riseTime : fallTime));
    }
}

}  // namespace orvel
