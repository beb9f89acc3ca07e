// Lights: uniform values from the node, the shadow view, and the shadow map's
// lifetime. A light without a node keeps its last values and, for its shadow view,
// stands at the origin looking down -z. Main thread only.
#include "renderer/core/Light.h"

#include "base/Log.h"
#include "math/MathUtil.h"
#include "math/Quaternion.h"
#include "renderer/core/View.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/RenderBuffer.h"
#include "renderer/device/ResourceEnums.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/NodeProxy.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace orvel {
namespace renderer {

namespace {

// Turns a light's settings and node transform into uniform values and into a view that renders its
// shadow map. Setters only store values and mark the map dirty; update then does the device work,
// building or dropping the texture, depth buffer and frame buffer as one set. Run update before
// extractView, because the view borrows the frame buffer that update made.
constexpr char kShadowTypeUnsupported[] = "W/renderer (167): Shadow of this light type is not supported\n";
constexpr char kShadowMapFailed[] = "W/renderer: Light shadow map of %d x %d pixels cannot be created\n";

// These two types are named only so that extractView can leave them out of its unsupported-type
// warning.
constexpr int32_t kPointLight = 1;
constexpr int32_t kAmbientLight = 3;
constexpr double kRadiansToDegrees = 180.0 / 3.14159265358979323846;
constexpr uint8_t kShadowClearFlags = 3;

}  // namespace

Light::Light() = default;

Light::~Light() { destroyShadowMap(); }

void Light::setColor(float r, float g, float b) {
    _color = Color3F(r, g, b);
    // The uniform holds colour already multiplied by intensity, so both setters recompute it: red
    // 0.5 at intensity 2 gives 1.0.
    _colorUniform.set(r * _intensity, g * _intensity, b * _intensity);
}

void Light::setIntensity(float intensity) {
    _intensity = intensity;
    _colorUniform.set(_color.r * intensity, _color.g * intensity, _color.b * intensity);
}

void Light::setShadowType(int32_t type) {
    // Going to none makes update destroy the map, so coming back needs a new one. A switch between
    // two casting types keeps the current map.
    if (_shadowType == kShadowNone && type != kShadowNone) _shadowMapDirty = true;
    _shadowType = type;
}

void Light::setShadowResolution(int32_t resolution) {
    if (_shadowResolution != resolution) _shadowMapDirty = true;
    _shadowResolution = resolution;
}

// Both depth getters report 1 for a directional light, yet extractView reads the fields
// themselves, so its orthographic planes still follow the setters (1 and 1000 by default).
float Light::getShadowMinDepth() const { return _type == kDirectional ? 1.0f : _shadowMinDepth; }

float Light::getShadowMaxDepth() const { return _type == kDirectional ? 1.0f : _shadowMaxDepth; }

void Light::setNode(NodeProxy* node) { _node.reset(node); }

void Light::updateLightPositionAndDirection() {
    if (!_node) return;
    _worldMatrix = _node->getWorldMatrix();
    // Turns the local forward axis (0, 0, -1) into the node's world direction; elements 12 to 14
    // below are the matrix's translation.
    _worldMatrix.transformVector(_forward, &_directionUniform);
    _positionUniform.set(_worldMatrix.m[12], _worldMatrix.m[13], _worldMatrix.m[14]);
}

void Light::update(DeviceGraphics* device) {
    updateLightPositionAndDirection();
    if (_shadowType == kShadowNone) {
        destroyShadowMap();
        return;
    }
    if (_shadowMapDirty) {
        destroyShadowMap();
        generateShadowMap(device);
        // Cleared even when generation failed, so a failure is logged once and not retried every
        // frame. A new resolution, or a change from none to a casting type, triggers another
        // attempt.
        _shadowMapDirty = false;
    }
}

void Light::generateShadowMap(DeviceGraphics* device) {
    int32_t r = _shadowResolution;
    // The device objects take 16-bit sizes, so a side outside 1 to 65535 is refused before the
    // cast below could cut it.
    if (!device || r <= 0 || r > std::numeric_limits<uint16_t>::max()) {
        printDebugLog(kShadowMapFailed, r, r);
        return;
    }
    auto side = static_cast<uint16_t>(r);
    auto texture = RefPtr<Texture2D>::adopt(new Texture2D());
    auto depth = RefPtr<RenderBuffer>::adopt(new RenderBuffer());
    auto frameBuffer = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    Texture::Options options;
    options.width = side;
    options.height = side;
    options.glInternalFormat = pixel::kRgba;
    options.glFormat = pixel::kRgba;
    // The chain stops at the first init that fails, and the members are assigned only after all
    // three succeed, so a light never holds a partial set.
    bool made = texture->init(device, options) && depth->init(device, pixel::kDepthComponent16, side, side) &&
                frameBuffer->init(device, side, side);
    if (!made) {
        printDebugLog(kShadowMapFailed, r, r);
        // Given back in the order they were made.
        texture.reset();
        depth.reset();
        frameBuffer.reset();
        return;
    }
    frameBuffer->setColorBuffer(texture.get(), 0);
    frameBuffer->setDepthBuffer(depth.get());
    _shadowMap = std::move(texture);
    _shadowDepthBuffer = std::move(depth);
    _shadowFrameBuffer = std::move(frameBuffer);
}

void Light::destroyShadowMap() {
    // The three objects are set and released together, so testing the texture alone is enough, and
    // repeated calls do nothing.
    if (!_shadowMap) return;
    _shadowMap.reset();
    _shadowDepthBuffer.reset();
    _shadowFrameBuffer.reset();
}

void Light::extractView(View& view, const std::vector<std::string>& stages) {
    view.shadowLight = this;
    float r = static_cast<float>(_shadowResolution);
    view.rect.setRect(0, 0, r, r);
    view.targetWidth = _shadowResolution;
    view.targetHeight = _shadowResolution;
    view.color = Color4F(1.0f, 1.0f, 1.0f, 1.0f);
    view.depth = 1;
    view.stencil = 1;
    view.clearFlags = kShadowClearFlags;
    view.stages = stages;
    view.frameBuffer = _shadowFrameBuffer.get();

    if (_type == kDirectional || _type == kSpot) {
        if (_node) {
            _node->getWorldRT(&_worldRTMatrix);
        } else {
            _worldRTMatrix.setIdentity();
        }
        // A view matrix takes world space into the light's space, hence the inverse of the light's
        // own placement.
        view.matView = _worldRTMatrix.getInversed();
        if (_type == kDirectional) {
            // Half the frustum size on each side of the axis: the default 50 spans -25 to 25.
            float x = _shadowFrustumSize / 2.0f;
            Mat4::createOrthographicOffCenter(-x, x, -x, x, _shadowMinDepth, _shadowMaxDepth, &view.matProj);
        } else {
            // The angle is stored in radians and the projection is given degrees: the default pi /
            // 3 becomes 60. The aspect is 1 because the map is square.
            float degrees = static_cast<float>(static_cast<double>(_spotAngle * _spotAngleScale) * kRadiansToDegrees);
            Mat4::createPerspective(degrees, 1.0f, _shadowMinDepth, _shadowMaxDepth, &view.matProj);
        }
    } else if (_type != kPointLight && _type != kAmbientLight) {
        printDebugLog(kShadowTypeUnsupported);
    }
    Mat4::multiply(view.matProj, view.matView, &view.matViewProj);
    view.matInvViewProj = view.matViewProj.getInversed();
    // Kept so that getViewProjMatrix returns the matrix of the view last extracted.
    _viewProjMatrix = view.matViewProj;
    view.cullingMask = -1;
}

void Light::setWorldMatrix(const Mat4& m) {
    _worldMatrix = m;
    Vec3 translation;
    m.getTranslation(&translation);
    Quaternion rotation;
    m.getRotation(&rotation);
    // Rebuilt from translation and rotation alone, which leaves out any scale in m.
    Mat4::createTranslation(translation, &_worldRTMatrix);
    _worldRTMatrix.rotate(rotation);
    updateLightPositionAndDirection();
}

}  // namespace renderer
}  // namespace orvel
