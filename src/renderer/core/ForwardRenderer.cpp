// The forward renderer: per-frame lights and defines, shadow and camera views, and
// the three stage callbacks with their uniforms. Main thread only.
#include "renderer/core/ForwardRenderer.h"

#include "base/NameHash.h"
#include "base/Narrow.h"
#include "platform/Application.h"
#include "renderer/core/BuiltinNames.h"
#include "renderer/core/Camera.h"
#include "renderer/core/EffectBase.h"
#include "renderer/core/Light.h"
#include "renderer/core/Model.h"
#include "renderer/core/Scene.h"
#include "renderer/core/View.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/NodeProxy.h"

#include <algorithm>
#include <cstring>

namespace orvel {
namespace renderer {

namespace {

// Renders a scene through pooled views, for all its cameras at once or for a single one. Both
// entry points reset the per-call data, refresh the lights and their defines, which also requests
// the shadow views, then request the camera views and hand them all to renderViews. The base
// renderer calls back into the three stages registered in init, which submit uniforms and draw the
// items. The light lists, defines and uniform arrays are members shared by these steps, so
// updateLights has to come before any view is rendered.
constexpr char kStageOpaque[] = "opaque";
constexpr char kStageShadowcast[] = "shadowcast";
constexpr char kStageTransparent[] = "transparent";
constexpr char kNumLights[] = "OV_NUM_LIGHTS";
constexpr char kNumShadowLights[] = "OV_NUM_SHADOW_LIGHTS";
constexpr char kCastingShadow[] = "OV_CASTING_SHADOW";
constexpr size_t kVec4 = 4;
constexpr size_t kMat4 = 16;

// Builds the per-light define name: prefix OV_LIGHT_ with index 2 gives OV_LIGHT_2_TYPE.
std::string lightDefine(const char* prefix, size_t index) {
    return std::string(prefix) + std::to_string(index) + "_TYPE";
}

}  // namespace

ForwardRenderer::ForwardRenderer() : _arrayPool([] { return new Array16(); }, kArrayPoolSize) {
    // Both counts exist from the start, so they read 0 until updateDefines first runs.
    _defines[kNumLights] = Value(0);
    _defines[kNumShadowLights] = Value(0);
    _definesKey = 0;
}

ForwardRenderer::~ForwardRenderer() {
    _lights.clear();
    _shadowLights.clear();
    _defines.clear();
}

bool ForwardRenderer::init(DeviceGraphics* device, std::vector<ProgramLib::Template>& templates,
                           Texture2D* defaultTexture, int32_t width, int32_t height) {
    BaseRenderer::init(device, templates, defaultTexture);
    _width = width;
    _height = height;
    // The callbacks capture this, so the renderer must stay at the same address for as long as
    // they can be called.
    registerStage(kStageOpaque, [this](const View& view, std::vector<StageItem>& items) { opaqueStage(view, items); });
    registerStage(kStageShadowcast,
                  [this](const View& view, std::vector<StageItem>& items) { shadowStage(view, items); });
    registerStage(kStageTransparent,
                  [this](const View& view, std::vector<StageItem>& items) { transparentStage(view, items); });
    return true;
}

void ForwardRenderer::targetSize(int32_t* width, int32_t* height) const {
    // The application's view size wins, with its fractions cut off; the size given to init serves
    // only when there is no application.
    const Application* app = Application::getInstance();
    if (!app) {
        *width = _width;
        *height = _height;
        return;
    }
    *width = static_cast<int32_t>(app->getViewSize().width);
    *height = static_cast<int32_t>(app->getViewSize().height);
}

void ForwardRenderer::followFrame() {
    // A frame is the application's, up to its swap, whatever renders it (every camera at
    // once, or cameras one by one); without an application, one render call.
    const Application* app = Application::getInstance();
    const uint64_t frame = app ? app->getFrameNumber() : _renderCalls;
    // Several render calls within one application frame reach beginFrame only once.
    if (frame == _frame) return;
    _frame = frame;
    beginFrame();
}

void ForwardRenderer::render(Scene* scene, float deltaTime) {
    if (!scene || !_device) return;
    // Counted before followFrame, which uses this number as the frame when there is no
    // application, so that each call is then a new frame.
    ++_renderCalls;
    followFrame();
    _arrayPool.reset();
    resetData();
    // Slot 0 sums the deltas, slot 1 holds the latest one and slot 2 counts render calls: after
    // two calls of 0.5 they are 1.0, 0.5 and 2.
    _time[0] += deltaTime;
    _time[1] = deltaTime;
    _time[2] += 1;
    _device->setUniformfv(builtin::kTime, kVec4, _time.data(), kVec4);
    // Runs before the cameras request their views, so the shadow views are requested first and the
    // maps can be drawn before the cameras sample them.
    updateLights(scene);
    scene->sortCameras();
    int32_t width = 0;
    int32_t height = 0;
    targetSize(&width, &height);
    for (Camera* camera : scene->getCameras()) {
        View* view = requestView();
        // A pooled view may have rendered a shadow map before; a camera draws none.
        view->shadowLight = nullptr;
        camera->extractView(*view, width, height);
    }
    renderViews(scene);
}

// Draws one camera with the same light setup as render, but neither advances _time nor counts in
// _renderCalls, so rendering cameras one by one does not speed up shader time.
void ForwardRenderer::renderCamera(Camera* camera, Scene* scene) {
    if (!scene || !camera || !_device) return;
    followFrame();
    _arrayPool.reset();
    resetData();
    updateLights(scene);
    int32_t width = 0;
    int32_t height = 0;
    targetSize(&width, &height);
    View* view = requestView();
    view->shadowLight = nullptr;
    camera->extractView(*view, width, height);
    renderViews(scene);
}

void ForwardRenderer::renderViews(Scene* scene) {
    for (size_t i = 0; i < _viewsPool.getLength(); ++i) renderView(*_viewsPool.getData(i), *scene);
    // Comes after the loop because every view is rendered from the same scene.
    scene->removeModels();
}

void ForwardRenderer::updateLights(Scene* scene) {
    _lights.clear();
    _shadowLights.clear();
    static const std::vector<std::string> shadowStages{kStageShadowcast};
    std::vector<Light*>& ordered = _lightScratch;
    ordered.clear();
    for (Light* light : scene->getLights()) {
        // Updated before anything is read from the light below, including its shadow frame buffer
        // and view.
        light->update(_device.get());
        if (light->getShadowType() == Light::kShadowNone) {
            ordered.push_back(light);
            continue;
        }
        // Lights past kMaxShadowLights are left out of the shadow list, but they still get a view
        // and still light the scene.
        if (_shadowLights.size() < kMaxShadowLights) _shadowLights.pushBack(light);
        // Without a shadow map (it could not be made) its view would draw on screen.
        if (light->getShadowFrameBuffer()) light->extractView(*requestView(), shadowStages);
        // Shadow lights go ahead of the others, so the cut to kMaxLightUniforms drops lights
        // without shadows first.
        ordered.insert(ordered.begin(), light);
    }
    for (Light* light : ordered) _lights.pushBack(light);
    if (!scene->getLights().empty()) updateDefines();
    _numLights = static_cast<int32_t>(scene->getLightCount());
}

// Writes the type defines for each light and builds a text from the same values, whose hash
// becomes the key. A single shadow light of type 1 and shadow type 2 gives the text 1211: type,
// shadow type, light count, shadow light count. Anything new that changes the defines here has to
// go into the text too, or two different sets would share a key.
void ForwardRenderer::updateDefines() {
    _definesKeyText.clear();
    for (size_t i = 0; i < _lights.size(); ++i) {
        Light* light = _lights[i];
        _defines[lightDefine("OV_LIGHT_", i)] = Value(light->getType());
        _defines[lightDefine("OV_SHADOW_", i)] = Value(light->getShadowType());
        _definesKeyText += std::to_string(light->getType());
        _definesKeyText += std::to_string(light->getShadowType());
    }
    // The define is capped like the uniform arrays, while the key text below takes the full
    // counts.
    _defines[kNumLights] = Value(static_cast<int>(std::min(_lights.size(), kMaxLightUniforms)));
    _defines[kNumShadowLights] = Value(static_cast<int>(std::min(_shadowLights.size(), kMaxLightUniforms)));
    _definesKeyText += std::to_string(_lights.size());
    _definesKeyText += std::to_string(_shadowLights.size());
    _definesKey = hashName(_definesKeyText);
}

void ForwardRenderer::submitCameraUniforms(const View& view) {
    _device->setUniformMat4(builtin::kMatView, view.matView);
    _device->setUniformMat4(builtin::kMatViewInv, view.matViewInv);
    _device->setUniformMat4(builtin::kMatProj, view.matProj);
    _device->setUniformMat4(builtin::kMatViewProj, view.matViewProj);
    Vec3 p = view.getPosition();
    const float position[4] = {p.x, p.y, p.z, 0.0f};
    _device->setUniformVec4(builtin::kCameraPos, position);
}

// Packs the lights into three arrays of four floats per light, so light 2 fills elements 8 to 11
// of each. The fourth element carries an extra value: spot exponent with the direction, spot angle
// with the color (both 0 for other types) and range with the position. Without lights nothing is
// sent.
void ForwardRenderer::submitLightUniforms() {
    size_t n = std::min(_lights.size(), kMaxLightUniforms);
    if (n == 0) return;
    Array16& dir = *_arrayPool.add();
    Array16& col = *_arrayPool.add();
    Array16& pos = *_arrayPool.add();
    for (size_t i = 0; i < n; ++i) {
        const Light* light = _lights[i];
        bool spot = light->getType() == Light::kSpot;
        const Vec3& d = light->getDirectionUniform();
        const Vec3& c = light->getColorUniform();
        const Vec3& p = light->getPositionUniform();
        size_t o = kVec4 * i;
        dir[o] = d.x;
        dir[o + 1] = d.y;
        dir[o + 2] = d.z;
        dir[o + 3] = spot ? light->getSpotExp() : 0.0f;
        col[o] = c.x;
        col[o + 1] = c.y;
        col[o + 2] = c.z;
        col[o + 3] = spot ? light->getSpotAngle() : 0.0f;
        pos[o] = p.x;
        pos[o + 1] = p.y;
        pos[o + 2] = p.z;
        pos[o + 3] = light->getRange();
    }
    _device->setUniformfv(builtin::kLightDirection, kVec4 * n, dir.data(), n);
    _device->setUniformfv(builtin::kLightColor, kVec4 * n, col.data(), n);
    _device->setUniformfv(builtin::kLightPositionAndRange, kVec4 * n, pos.data(), n);
}

void ForwardRenderer::submitShadowUniforms() {
    Array16& info = *_arrayPool.add();
    // One 16-float matrix per shadow light, packed without gaps: the second starts at element 16.
    // Zeroed first, so unused slots hold no stray values.
    float matrices[kMat4 * kMaxShadowLights] = {};
    size_t count = std::min(_shadowLights.size(), kMaxShadowLights);
    for (size_t i = 0; i < count; ++i) {
        const Light* light = _shadowLights[i];
        std::memcpy(matrices + kMat4 * i, light->getViewProjMatrix().m, sizeof(float) * kMat4);
        info[kVec4 * i] = light->getShadowMinDepth();
        info[kVec4 * i + 1] = light->getShadowMaxDepth();
        // The third element is the map resolution here, whereas submitShadowMapUniforms puts the
        // depth scale in that place.
        info[kVec4 * i + 2] = static_cast<float>(light->getShadowResolution());
        info[kVec4 * i + 3] = light->getShadowDarkness();
    }
    _device->setUniformfv(builtin::kShadowLightViewProjMatrix, kMat4 * count, matrices, count);
    _device->setUniformfv(builtin::kShadowInfo, kVec4 * count, info.data(), count);
}

void ForwardRenderer::submitShadowMapUniforms(const View& view) {
    // Not checked for null here; shadowStage returns before calling this when the view has no
    // shadow light.
    const Light* light = view.shadowLight;
    const float info[4] = {light->getShadowMinDepth(), light->getShadowMaxDepth(), light->getShadowDepthScale(),
                           light->getShadowDarkness()};
    _device->setUniformMat4(builtin::kShadowMapLightViewProjMatrix, view.matViewProj);
    _device->setUniformfv(builtin::kShadowMapInfo, kVec4, info, 1);
    _device->setUniformf(builtin::kShadowMapBias, light->getShadowBias());
}

void ForwardRenderer::drawItems(std::vector<StageItem>& items) {
    // With no lights there are no shadow maps to bind, so the items are drawn directly.
    if (_shadowLights.empty() && _numLights == 0) {
        for (StageItem& item : items) draw(item);
        return;
    }
    for (StageItem& item : items) {
        for (size_t i = 0; i < _shadowLights.size(); ++i) {
            Texture2D* shadowMap = _shadowLights[i]->getShadowMap();
            // The name follows the light's place in _shadowLights, so a light without a map leaves
            // its slot unset and the later ones keep theirs. Bound again for each item, with a
            // newly allocated unit.
            if (shadowMap) _device->setTexture(builtin::kShadowMaps[i], shadowMap, allocTextureUnit());
        }
        draw(item);
    }
}

void ForwardRenderer::opaqueStage(const View& view, std::vector<StageItem>& items) {
    submitCameraUniforms(view);
    submitLightUniforms();
    submitShadowUniforms();
    drawItems(items);
}

void ForwardRenderer::transparentStage(const View& view, std::vector<StageItem>& items) {
    submitCameraUniforms(view);
    submitLightUniforms();
    submitShadowUniforms();
    Vec3 p = view.getPosition();
    Vec3 f = view.getForward();
    for (StageItem& item : items) {
        Vec3 q;
        // An item without a model or node keeps the default q and is still sorted and drawn.
        if (item.model && item.model->getNode()) item.model->getNode()->getWorldPosition(&q);
        Vec3 d(q.x - p.x, q.y - p.y, q.z - p.z);
        // The key is the negated offset from the view position along its forward vector, as an
        // integer, so items closer together than one unit can tie.
        item.sortKey = toInt32(-static_cast<double>(d.dot(f)));
    }
    std::sort(items.begin(), items.end(), [](const StageItem& a, const StageItem& b) {
        // Pass count outranks the key: an item with two passes and key -5 comes before one with a
        // single pass and key 9. Items equal in both have no guaranteed order, since std::sort is
        // not stable.
        if (a.passes.size() != b.passes.size()) return a.passes.size() > b.passes.size();
        return a.sortKey > b.sortKey;
    });
    drawItems(items);
}

void ForwardRenderer::shadowStage(const View& view, std::vector<StageItem>& items) {
    if (!view.shadowLight) return;
    submitShadowMapUniforms(view);
    for (StageItem& item : items) {
        // The first pass that defines the name decides for the whole item: false in pass 0 keeps
        // it out of the map even if pass 1 says true. Items without an effect or without the
        // define cast no shadow.
        const Value* casting = item.effect ? item.effect->getDefine(kCastingShadow, EffectBase::kAllPasses) : nullptr;
        if (casting && casting->asBool()) draw(item);
    }
}

}  // namespace renderer
}  // namespace orvel
