// The stages of a frame that the render flow drives but other parts of the
// renderer own: the middleware passes (installed once by the middleware layer,
// which sits above the renderer), the batch around the node traversal (the model
// batcher) and the drawing of the scene (the forward renderer). Until a stage is
// installed the render flow skips it. Main thread only.
#pragma once

namespace orvel {
namespace renderer {

class Camera;
class ModelBatcher;
class Scene;

// The middleware manager's two passes, each with the frame's dt in seconds.
struct MiddlewarePasses {
    void (*update)(float dt) = nullptr;
    void (*render)(float dt) = nullptr;
};

// The batch that the node traversal feeds: opened before the middleware render
// pass, closed after the traversal. The model batcher implements it.
class FrameBatcher {
public:
    virtual ~FrameBatcher() = default;
    virtual void startBatch() = 0;
    virtual void terminateBatch() = 0;
    // What the traversal hands to the assemblers.
    virtual ModelBatcher* getModelBatcher() = 0;
};

// Draws the scene at the end of a frame: through every camera, or one.
// The forward renderer implements it.
class FrameDrawer {
public:
    virtual ~FrameDrawer() = default;
    virtual void render(Scene* scene, float dt) = 0;
    virtual void renderCamera(Camera* camera, Scene* scene) = 0;
};

}  // namespace renderer
}  // namespace orvel
