// WebP through libwebp, decoded into RGBA. Any thread.
#include "platform/Image.h"
#include "platform/image/ImageCodec.h"

#include <webp/decode.h>

#include <cstdlib>
#include <cstring>

namespace orvel {

using namespace imagecodec;

bool Image::initWithWebpData(const unsigned char* data, size_t dataLen) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    if (WebPGetFeatures(data, dataLen, &config.input) != VP8_STATUS_OK) return false;
    if (config.input.width <= 0 || config.input.height <= 0) return false;
    if (!imageSizeAllowed(uint64_t(config.input.width), uint64_t(config.input.height), "WebP")) return false;

    const bool alpha = config.input.has_alpha != 0;
    const size_t bytesPerPixel = alpha ? 4 : 3;
    const size_t stride = size_t(config.input.width) * bytesPerPixel;
    const size_t length = stride * size_t(config.input.height);
    if (!fitsDataLen(length)) return false;
    _width = config.input.width;
    _height = config.input.height;
    _renderFormat = alpha ? PixelFormat::RGBA8888 : PixelFormat::RGB888;
    _hasPremultipliedAlpha = alpha;

    auto* pixels = static_cast<unsigned char*>(malloc(length));
    if (!pixels) return false;
    config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = length;
    if (WebPDecode(data, dataLen, &config) != VP8_STATUS_OK) {
        free(pixels);
        return false;
    }
    free(_data);
    _data = pixels;
    _dataLen = int32_t(length);
    return true;
}

}  // namespace orvel
