// Base of every GL object of the device: owns one GL object name (0 when there is no
// GL object). Main thread only.
#pragma once

#include "base/Ref.h"

#include <cstdint>

namespace orvel {
namespace renderer {

class GraphicsHandle : public Ref {
public:
    GraphicsHandle() = default;
    ~GraphicsHandle() override = default;

    uint32_t getHandle() const { return _glID; }

protected:
    uint32_t _glID = 0;
};

}  // namespace renderer
}  // namespace orvel
