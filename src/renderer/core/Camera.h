// A script-owned viewpoint bound to a scene node: projection, clear values, the
// viewport as fractions of its target, stages, culling mask and priority. It fills
// one pooled view per frame. Main thread only.
#pragma once

#include "base/Color4F.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "math/Mat4.h"
#include "math/Rect.h"
#include "math/Vec3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace renderer {

class FrameBuffer;
class NodeProxy;
class View;

class Camera : public Ref {
public:
    static constexpr uint8_t kPerspective = 0;

    Camera();
    ~Camera() override;

    // Retained; the previous one released (the same object changes nothing).
    void setNode(NodeProxy* node);
    NodeProxy* getNode() const { return _node.get(); }
    void setFrameBuffer(FrameBuffer* frameBuffer);
    FrameBuffer* getFrameBuffer() const { return _frameBuffer.get(); }

    // 0 perspective, any other value orthographic.
    uint8_t getType() const { return _projection; }
    void setType(uint8_t type) { _projection = type; }
    const Color4F& getColor() const { return _color; }
    void setColor(float r, float g, float b, float a) { _color = Color4F(r, g, b, a); }
    float getDepth() const { return _depth; }
    void setDepth(float depth) { _depth = depth; }
    int32_t getStencil() const { return _stencil; }
    void setStencil(int32_t stencil) { _stencil = stencil; }
    int32_t getCullingMask() const { return _cullingMask; }
    void setCullingMask(int32_t mask) { _cullingMask = mask; }
    uint8_t getClearFlags() const { return _clearFlags; }
    void setClearFlags(uint8_t flags) { _clearFlags = flags; }
    const std::vector<std::string>& getStages() const { return _stages; }
    void setStages(const std::vector<std::string>& stages) { _stages = stages; }
    float getNear() const { return _near; }
    void setNear(float value) { _near = value; }
    float getFar() const { return _far; }
    void setFar(float value) { _far = value; }
    float getFov() const { return _fov; }
    void setFov(float radians) { _fov = radians; }
    const Rect& getRect() const { return _rect; }
    void setRect(float x, float y, float w, float h) { _rect.setRect(x, y, w, h); }
    float getOrthoHeight() const { return _orthoHeight; }
    void setOrthoHeight(float value) { _orthoHeight = value; }
    int32_t getPriority() const { return _priority; }
    void setPriority(int32_t priority) { _priority = priority; }

    // View, projection and their product for a target of this size.
    void calcMatrices(int32_t width, int32_t height);
    // Fills view for this frame; a camera with a frame buffer uses its size instead.
    void extractView(View& view, int32_t width, int32_t height);
    void screenToWorld(const Vec3& screen, int32_t width, int32_t height, Vec3* out);
    void worldToScreen(const Vec3& world, int32_t width, int32_t height, Vec3* out);
    // Keeps m's translation and the inverse of its rotation and translation until the
    // next calcMatrices reads the node again.
    void setWorldMatrix(const Mat4& m);

    const Mat4& getWorldRTMatrix() const { return _worldRTMatrix; }
    const Vec3& getWorldPosition() const { return _worldPos; }
    const Mat4& getViewMatrix() const { return _matView; }
    const Mat4& getProjectionMatrix() const { return _matProj; }
    const Mat4& getViewProjectionMatrix() const { return _matViewProj; }
    const Mat4& getInverseViewProjectionMatrix() const { return _matInvViewProj; }

private:
    RefPtr<NodeProxy> _node;
    uint8_t _projection = kPerspective;
    Color4F _color{0.2f, 0.3f, 0.47f, 1.0f};
    float _depth = 1.0f;
    int32_t _stencil = 1;
    int32_t _cullingMask = 1;
    uint8_t _clearFlags = 3;
    std::vector<std::string> _stages;
    RefPtr<FrameBuffer> _frameBuffer;
    float _near = 0.01f;
    float _far = 1000.0f;
    float _fov = 0.7853982f;  // pi / 4
    Rect _rect{0, 0, 1, 1};
    float _orthoHeight = 10.0f;
    Mat4 _worldRTMatrix;
    Vec3 _worldPos;
    Mat4 _matView;
    Mat4 _matProj;
    Mat4 _matViewProj;
    Mat4 _matInvViewProj;
    int32_t _priority = 0;
};

}  // namespace renderer
}  // namespace orvel
