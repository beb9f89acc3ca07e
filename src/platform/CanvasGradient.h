// The script's canvas gradient: an object scripts can create and fill with stops;
// the canvas draws no gradients, so it keeps nothing. Main thread only.
#pragma once

#include <string>

namespace orvel {

class CanvasGradient {
public:
    CanvasGradient() = default;
    ~CanvasGradient() = default;

    // Accepted and ignored.
    void addColorStop(float offset, const std::string& color);
};

}  // namespace orvel
