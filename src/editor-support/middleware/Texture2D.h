// orvel::middleware::Texture2D: one texture page as script hands it to the
// skeletal runtimes: pixel size, the script's texture index (equal indices
// batch together), the GPU texture and the script's filter/wrap callback.
// Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"

#include <cstdint>
#include <functional>

namespace orvel {
namespace renderer {
class Texture2D;
}  // namespace renderer

namespace middleware {

class Texture2D : public Ref {
public:
    // GL enumeration values, in this order.
    struct TexParameters {
        uint32_t minFilter;
        uint32_t magFilter;
        uint32_t wrapS;
        uint32_t wrapT;
    };
    // (texture index, min filter, mag filter, wrap S, wrap T)
    using TexParamCallback = std::function<void(int32_t, uint32_t, uint32_t, uint32_t, uint32_t)>;

    Texture2D();
    ~Texture2D() override;

    int32_t getPixelsWide() const { return _pixelsWide; }
    void setPixelsWide(int32_t width) { _pixelsWide = width; }
    int32_t getPixelsHigh() const { return _pixelsHigh; }
    void setPixelsHigh(int32_t height) { _pixelsHigh = height; }
    int32_t getRealTextureIndex() const { return _realTextureIndex; }
    void setRealTextureIndex(int32_t index) { _realTextureIndex = index; }

    renderer::Texture2D* getNativeTexture() const { return _nativeTexture.get(); }
    // Holds one reference of the texture while set.
    void setNativeTexture(renderer::Texture2D* texture);

    // An empty callback clears it.
    void setTexParamCallback(const TexParamCallback& callback) { _texParamCallback = callback; }
    // Asks script, through the callback, to apply the modes; nothing without one.
    void setTexParameters(const TexParameters& params);

private:
    int32_t _pixelsWide = 0;
    int32_t _pixelsHigh = 0;
    int32_t _realTextureIndex = 0;
    TexParamCallback _texParamCallback;
    RefPtr<renderer::Texture2D> _nativeTexture;
};

}  // namespace middleware
}  // namespace orvel
