// Everything the base renderer needs to draw one picture: target, viewport, clear
// values, matrices, the stages to run and the culling mask. Views are pooled by the
// renderer and refilled every frame by cameras and shadow-casting lights, so a field
// that a filler does not write keeps its previous value. Main thread only.
#pragma once

#include "base/Color4F.h"
#include "base/Ref.h"
#include "math/Mat4.h"
#include "math/Rect.h"
#include "math/Vec3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace renderer {

class FrameBuffer;
class Light;

class View : public Ref {
public:
    // Takes the next id of the process-wide counter (the first is 0).
    View();
    ~View() override = default;

    // The camera position: the translation of the inverse view matrix.
    Vec3 getPosition() const;
    // Elements 2, 6 and 10 of the view matrix: the camera's z axis in world space.
    Vec3 getForward() const;

    int32_t id = 0;
    Rect rect{0, 0, 1, 1};  // viewport in pixels
    // The size in pixels of the target that rect was made for; 0 when not known. A view
    // that does not cover its target clears only its rect.
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    Color4F color{0.3f, 0.3f, 0.3f, 1.0f};
    int32_t depth = 1;
    int32_t stencil = 1;
    int32_t cullingMask = 1;
    uint8_t clearFlags = 3;  // 1 colour, 2 depth, 4 stencil
    Mat4 matView;
    Mat4 matViewInv;
    Mat4 matProj;
    Mat4 matViewProj;
    Mat4 matInvViewProj;
    std::vector<std::string> stages;
    FrameBuffer* frameBuffer = nullptr;  // not retained; none is the default frame buffer
    Light* shadowLight = nullptr;        // not retained
};

}  // namespace renderer
}  // namespace orvel
