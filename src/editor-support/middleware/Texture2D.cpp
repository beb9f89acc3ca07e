// Middleware texture page: reference handling of the GPU texture and the
// filter/wrap callback. Main thread only.
#include "editor-support/middleware/Texture2D.h"

#include "renderer/device/Texture2D.h"

namespace orvel {
namespace middleware {

Texture2D::Texture2D() = default;
Texture2D::~Texture2D() = default;

void Texture2D::setNativeTexture(renderer::Texture2D* texture) { _nativeTexture = texture; }

void Texture2D::setTexParameters(const TexParameters& params) {
    if (_texParamCallback) {
        _texParamCallback(_realTextureIndex, params.minFilter, params.magFilter, params.wrapS, params.wrapT);
    }
}

}  // namespace middleware
}  // namespace orvel
