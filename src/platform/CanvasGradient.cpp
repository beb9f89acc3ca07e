// Gradients are accepted for script compatibility and draw nothing.
#include "platform/CanvasGradient.h"

namespace orvel {

void CanvasGradient::addColorStop(float /*offset*/, const std::string& /*color*/) {}

}  // namespace orvel
