// Middleware texture page: reference handling of the GPU texture and the
// filter/wrap callback. Main thread only.
#include "editor-support/middleware/Texture2D.h"

#include "renderer/device/Texture2D.h"

namespace orvel {
namespace middleware {

Texture2D::~Texture2D() {
    if (_nativeTexture) _nativeTexture->release();
    _nativeTexture = nullptr;
}

void Texture2D::setNativeTexture(renderer::Texture2D* texture) {
    if (texture == _nativeTexture) return;
    if (_nativeTexture) _nativeTexture->release();
    _nativeTexture = texture;
    if (_nativeTexture) _nativeTexture->retain();
}

void Texture2D::setTexParameters(const TexParameters& params) {
    if (_texParamCallback) {
        _texParamCallback(_realTextureIndex, params.minFilter, params.magFilter, params.wrapS, params.wrapT);
    }
}

}  // namespace middleware
}  // namespace orvel
