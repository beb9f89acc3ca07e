// The node proxy's world transform. Main thread only.
#include "renderer/scene/NodeProxy.h"

namespace orvel {
namespace renderer {

void NodeProxy::setWorldTransform(const Vec3& position, const Quaternion& rotation, const Vec3& scale) {
    _worldPosition = position;
    _worldRotation = rotation;
    Mat4::createTranslation(position, &_worldMatrix);
    _worldMatrix.rotate(rotation);
    _worldMatrix.scale(scale);
}

void NodeProxy::getWorldRT(Mat4* out) const {
    Mat4::createTranslation(_worldPosition, out);
    out->rotate(_worldRotation);
}

}  // namespace renderer
}  // namespace orvel
