// The renderer the render flow calls once per frame: gathers the scene's lights and
// turns them into shader defines, makes one view per shadow-casting light and one per
// camera (in priority order), renders every view through the base renderer with the
// stages "opaque", "shadowcast" and "transparent", and empties the scene's models.
// Main thread only; the shadow uniform arrays are process-wide and not reentrant.
#pragma once

#include "base/Vector.h"
#include "renderer/core/BaseRenderer.h"

#include <array>
#include <cstdint>

namespace orvel {
namespace renderer {

class Camera;
class Light;

class ForwardRenderer : public BaseRenderer {
public:
    static constexpr size_t kMaxShadowLights = 2;
    static constexpr size_t kMaxLightUniforms = 4;
    static constexpr size_t kArrayPoolSize = 8;

    ForwardRenderer();
    ~ForwardRenderer() override;

    // Initialises the base renderer and registers the three stages. The size is the
    // target size used when there is no application (tools and tests).
    bool init(DeviceGraphics* device, std::vector<ProgramLib::Template>& templates, Texture2D* defaultTexture,
              int32_t width, int32_t height);
    // Renders every camera of the scene, then empties its model list.
    void render(Scene* scene, float deltaTime = 0.0f);
    // Renders the scene through this camera only.
    void renderCamera(Camera* camera, Scene* scene);

    const Vector<Light*>& getLights() const { return _lights; }
    const Vector<Light*>& getShadowLights() const { return _shadowLights; }
    const std::array<float, 4>& getTime() const { return _time; }

private:
    using Array16 = std::array<float, 16>;

    void updateLights(Scene* scene);
    void updateDefines();
    void targetSize(int32_t* width, int32_t* height) const;
    // Begins the base renderer's frame when the application's frame is a new one.
    void followFrame();
    void renderViews(Scene* scene);
    void submitCameraUniforms(const View& view);
    void submitLightUniforms();
    void submitShadowUniforms();
    void submitShadowMapUniforms(const View& view);
    void drawItems(std::vector<StageItem>& items);
    void opaqueStage(const View& view, std::vector<StageItem>& items);
    void transparentStage(const View& view, std::vector<StageItem>& items);
    void shadowStage(const View& view, std::vector<StageItem>& items);

    Vector<Light*> _lights;
    Vector<Light*> _shadowLights;
    std::array<float, 4> _time{};
    RecyclePool<Array16> _arrayPool;
    std::vector<Light*> _lightScratch;  // this frame's lights in order, before they are retained
    int32_t _numLights = 0;
    int32_t _width = 0;
    int32_t _height = 0;
    uint64_t _frame = 0;        // the frame whose views were drawn last
    uint64_t _renderCalls = 0;  // the frames without an application
};

}  // namespace renderer
}  // namespace orvel
