// The native view of one script scene node. For now only what the label, cameras,
// lights and models read of it: a reference-counted object with a world transform.
// Until the node tree lands the proxy holds that transform itself; the render flow
// will give it its tree, matrices and assembler. Main thread only.
#pragma once

#include "base/Ref.h"
#include "math/Mat4.h"
#include "math/Quaternion.h"
#include "math/Vec3.h"

namespace orvel {
namespace renderer {

class NodeProxy : public Ref {
public:
    NodeProxy() = default;
    ~NodeProxy() override = default;

    // The node's world transform as position, rotation and scale.
    void setWorldTransform(const Vec3& position, const Quaternion& rotation, const Vec3& scale);

    const Mat4& getWorldMatrix() const { return _worldMatrix; }
    void getWorldPosition(Vec3* out) const { *out = _worldPosition; }
    void getWorldRotation(Quaternion* out) const { *out = _worldRotation; }
    // Translation to the world position, then the world rotation (no scale).
    void getWorldRT(Mat4* out) const;

private:
    Mat4 _worldMatrix;
    Vec3 _worldPosition;
    Quaternion _worldRotation;
};

}  // namespace renderer
}  // namespace orvel
