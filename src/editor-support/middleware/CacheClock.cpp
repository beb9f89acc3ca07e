// Frame choice of the skeleton cache modes. Any thread.
#include "editor-support/middleware/CacheClock.h"

#include <algorithm>
#include <cmath>

namespace orvel {
namespace middleware {

namespace {
constexpr double kStepTolerance = 0.1;
// Far past the longest recording (7200 frames): the index means nothing more there.
constexpr double kMaxSteps = 1 << 24;
}  // namespace

int32_t cacheFrameAt(float time, float frameTime) {
    const double steps = std::floor(static_cast<double>(time) / frameTime + kStepTolerance);
    if (!(steps >= 1.0)) return -1;  // NaN too
    return static_cast<int32_t>(std::min(steps, kMaxSteps)) - 1;
}

int32_t cacheFrameShown(int32_t reached, bool laterPass, int32_t lastFrame) {
    if (reached >= 0) return reached;
    return laterPass ? std::max(lastFrame, 0) : 0;
}

float cacheTimeIntoNextPass(float time, float passDuration) {
    if (!(passDuration > 0.0f) || !std::isfinite(passDuration) || !std::isfinite(time)) return 0.0f;
    float left = time - passDuration;
    if (!(left > 0.0f)) return 0.0f;
    if (left >= passDuration) left = std::fmod(left, passDuration);
    return left;
}

}  // namespace middleware
}  // namespace orvel
