// A script-owned light bound to a scene node: the uniform values it contributes
// and, when it casts shadows, its own shadow map (texture, depth buffer and frame
// buffer), rebuilt only when its resolution or shadow type changes. Main thread only.
#pragma once

#include "base/Color3F.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "math/Mat4.h"
#include "math/Vec3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace renderer {

class DeviceGraphics;
class FrameBuffer;
class NodeProxy;
class RenderBuffer;
class Texture2D;
class View;

class Light : public Ref {
public:
    static constexpr int32_t kDirectional = 0;
    static constexpr int32_t kSpot = 2;
    static constexpr int32_t kShadowNone = 0;

    Light();
    ~Light() override;

    int32_t getType() const { return _type; }
    void setType(int32_t type) { _type = type; }
    const Color3F& getColor() const { return _color; }
    void setColor(float r, float g, float b);
    float getIntensity() const { return _intensity; }
    void setIntensity(float intensity);
    float getRange() const { return _range; }
    void setRange(float range) { _range = range; }
    float getSpotAngle() const { return _spotAngle; }
    void setSpotAngle(float radians) { _spotAngle = radians; }
    float getSpotExp() const { return _spotExp; }
    void setSpotExp(float exp) { _spotExp = exp; }
    const Vec3& getDirectionUniform() const { return _directionUniform; }
    const Vec3& getPositionUniform() const { return _positionUniform; }
    const Vec3& getColorUniform() const { return _colorUniform; }
    int32_t getShadowType() const { return _shadowType; }
    // From none to a casting type marks the shadow map for rebuilding.
    void setShadowType(int32_t type);
    Texture2D* getShadowMap() const { return _shadowMap.get(); }
    FrameBuffer* getShadowFrameBuffer() const { return _shadowFrameBuffer.get(); }
    int32_t getShadowResolution() const { return _shadowResolution; }
    // A new value marks the shadow map for rebuilding.
    void setShadowResolution(int32_t resolution);
    float getShadowBias() const { return _shadowBias; }
    void setShadowBias(float bias) { _shadowBias = bias; }
    float getShadowDarkness() const { return _shadowDarkness; }
    void setShadowDarkness(float darkness) { _shadowDarkness = darkness; }
    // 1 for a directional light, the field for every other type.
    float getShadowMinDepth() const;
    void setShadowMinDepth(float depth) { _shadowMinDepth = depth; }
    float getShadowMaxDepth() const;
    void setShadowMaxDepth(float depth) { _shadowMaxDepth = depth; }
    float getShadowDepthScale() const { return _shadowDepthScale; }
    void setShadowDepthScale(float scale) { _shadowDepthScale = scale; }
    float getFrustumEdgeFalloff() const { return _frustumEdgeFalloff; }
    void setFrustumEdgeFalloff(float falloff) { _frustumEdgeFalloff = falloff; }
    const Mat4& getViewProjMatrix() const { return _viewProjMatrix; }
    void setShadowFrustumSize(float size) { _shadowFrustumSize = size; }
    const Mat4& getWorldMatrix() const { return _worldMatrix; }
    NodeProxy* getNode() const { return _node.get(); }
    // Retained; the previous one released (the same node changes nothing).
    void setNode(NodeProxy* node);

    // Once per frame: position and direction from the node, and the shadow map kept,
    // built or dropped as the shadow settings say.
    void update(DeviceGraphics* device);
    // Fills view to render this light's shadow map with the given stages.
    void extractView(View& view, const std::vector<std::string>& stages);
    void setWorldMatrix(const Mat4& m);

private:
    void updateLightPositionAndDirection();
    void generateShadowMap(DeviceGraphics* device);
    void destroyShadowMap();

    int32_t _type = kDirectional;
    Color3F _color{1.0f, 1.0f, 1.0f};
    float _intensity = 1.0f;
    float _range = 1.0f;
    float _spotAngle = 1.0471976f;  // pi / 3
    float _spotExp = 1.0f;
    Vec3 _directionUniform;
    Vec3 _positionUniform;
    Vec3 _colorUniform{1.0f, 1.0f, 1.0f};
    int32_t _shadowType = kShadowNone;
    RefPtr<FrameBuffer> _shadowFrameBuffer;
    RefPtr<Texture2D> _shadowMap;
    bool _shadowMapDirty = false;
    RefPtr<RenderBuffer> _shadowDepthBuffer;
    int32_t _shadowResolution = 1024;
    float _shadowBias = 0.0005f;
    float _shadowDarkness = 1.0f;
    float _shadowMinDepth = 1.0f;
    float _shadowMaxDepth = 1000.0f;
    float _shadowDepthScale = 50.0f;
    float _frustumEdgeFalloff = 0.0f;
    Mat4 _viewProjMatrix;
    float _spotAngleScale = 1.0f;
    float _shadowFrustumSize = 50.0f;
    Mat4 _worldMatrix;
    Mat4 _worldRTMatrix;
    RefPtr<NodeProxy> _node;
    Vec3 _forward{0.0f, 0.0f, -1.0f};
};

}  // namespace renderer
}  // namespace orvel
