// The type of every frame-buffer attachment: a texture or a render buffer.
// Main thread only.
#pragma once

#include "renderer/device/GraphicsHandle.h"

namespace orvel {
namespace renderer {

class RenderTarget : public GraphicsHandle {
public:
    RenderTarget() = default;
    ~RenderTarget() override = default;
};

}  // namespace renderer
}  // namespace orvel
