// Timeline base and curves: beziers are kept as nine samples and read back by
// linear interpolation between them. One thread at a time.
#include "editor-support/spine/Timeline.h"

#include "editor-support/spine/MathUtil.h"

#include <cstdint>

namespace spine {

// Finds the keys around a time and shapes the progress between them. Derived timelines call
// locate, or search and getCurvePercent directly, then interpolate their own values with the
// resulting percent. Curves belong to the gaps between keys, so n keys have n - 1 curves, each
// stored under its earlier key.
RTTI_IMPL_NOPARENT(Timeline)
RTTI_IMPL(CurveTimeline, Timeline)

Timeline::Timeline() = default;
Timeline::~Timeline() = default;

// Bisects for the first key whose time is greater than time, and returns the key count when there
// is none. Times must ascend. step is the number of floats per key, and the result counts keys,
// not floats: times 0, 1, 2 and time 1 give 2.
size_t Timeline::search(const Vector<float>& frames, float time, size_t step) {
    size_t count = frames.size() / step;
    size_t low = 0, high = count;
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (frames[mid * step] > time) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

bool Timeline::checkFrame(const char* timeline, int frameIndex, size_t frameCount) {
    if (frameIndex >= 0 && size_t(frameIndex) < frameCount) return true;
    logError("%s: frame index %d is outside the %zu frames", timeline, frameIndex, frameCount);
    return false;
}

CurveTimeline::CurveTimeline(int frameCount) : _frameCount(frameCount > 0 ? size_t(frameCount) : 0) {
    if (_frameCount > 1) _curves.setSize((_frameCount - 1) * BEZIER_SIZE, 0);
}

CurveTimeline::~CurveTimeline() = default;

bool CurveTimeline::curveIndexOk(size_t frameIndex) {
    size_t curves = _frameCount > 0 ? _frameCount - 1 : 0;
    if (frameIndex < curves) return true;
    logError("curve: frame index %zu is outside the %zu curves", frameIndex, curves);
    return false;
}

void CurveTimeline::setLinear(size_t frameIndex) {
    if (!curveIndexOk(frameIndex)) return;
    _curves[frameIndex * BEZIER_SIZE] = LINEAR;
}

void CurveTimeline::setStepped(size_t frameIndex) {
    if (!curveIndexOk(frameIndex)) return;
    _curves[frameIndex * BEZIER_SIZE] = STEPPED;
}

void CurveTimeline::setCurve(size_t frameIndex, float cx1, float cy1, float cx2, float cy2) {
    if (!curveIndexOk(frameIndex)) return;
    size_t i = frameIndex * BEZIER_SIZE;
    _curves[i++] = BEZIER;
    for (int k = 1; k <= 9; ++k, i += 2) {
        float t = k / 10.0f, u = 1 - t;
        float b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        _curves[i] = b1 * cx1 + b2 * cx2 + b3;
        _curves[i + 1] = b1 * cy1 + b2 * cy2 + b3;
    }
}

float CurveTimeline::getCurvePercent(size_t frameIndex, float percent) {
    percent = MathUtil::clamp(percent, 0, 1);
    // The last key has no curve after it, so progress passes through unchanged.
    if (frameIndex >= _frameCount || _frameCount < 2 || frameIndex >= _frameCount - 1) return percent;
    size_t i = frameIndex * BEZIER_SIZE;
    float type = _curves[i];
    if (type == LINEAR) return percent;
    // Zero holds the earlier key's value until the next key is reached.
    if (type == STEPPED) return 0;
    ++i;
    float x = 0;
    for (size_t start = i, n = i + BEZIER_SIZE - 1; i < n; i += 2) {
        x = _curves[i];
        if (x >= percent) {
            // The first sample has no stored predecessor, so its segment starts at the implied
            // (0,0).
            float prevX = i == start ? 0 : _curves[i - 2];
            float prevY = i == start ? 0 : _curves[i - 1];
            // Two samples with equal x would otherwise divide by zero.
            if (x == prevX) return _curves[i + 1];
            return prevY + (_curves[i + 1] - prevY) * (percent - prevX) / (x - prevX);
        }
    }
    // Past the last sample, i - 1 is its y, and the rest runs straight to (1,1). From (0.9, 0.8),
    // percent 0.95 gives 0.9.
    float y = _curves[i - 1];
    if (x >= 1) return y;
    return y + (1 - y) * (percent - x) / (1 - x);
}

float CurveTimeline::getCurveType(size_t frameIndex) {
    if (_frameCount < 2 || frameIndex >= _frameCount - 1) return LINEAR;
    return _curves[frameIndex * BEZIER_SIZE];
}

size_t CurveTimeline::locate(const Vector<float>& frames, size_t entries, float time, float& percent) {
    size_t count = frames.size() / entries;
    if (count < 2) {
        percent = 0;
        return 0;  // callers handle a single key before asking
    }
    // The later key; kept inside the keys whatever the key times hold.
    size_t later = search(frames, time, entries);
    // Keeps a key on both sides, so that reading one key back stays inside the array even for a
    // time outside the keys.
    later = later < 1 ? 1 : (later > count - 1 ? count - 1 : later);
    size_t frame = later * entries;
    float frameTime = frames[frame], prevTime = frames[frame - entries];
    float span = frameTime - prevTime;
    // Keys at the same time have no span, and count as progress 0 instead of dividing by zero.
    percent = getCurvePercent(frame / entries - 1, span > 0 ? (time - prevTime) / span : 0);
    return frame;
}

}  // namespace spine
