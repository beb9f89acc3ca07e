// WebP through libwebp, decoded into RGBA. Any thread.
#include "platform/Image.h"
#include "platform/image/ImageCodec.h"

#include "os/SharedLibrary.h"

#include <webp/decode.h>

#include <cstdlib>
#include <cstring>

namespace orvel {

using namespace imagecodec;

namespace {

// libwebp is opened on the first WebP decoded, not at start-up. Its header's
// config and feature calls are inline wrappers of these versioned entry points.
constexpr char kWebpLibrary[] = "libwebp.so.7";

// Holds the three calls the decoder needs, typed from libwebp's header through decltype and filled
// in by webpApi. It stays valid for the life of the process.
struct WebpApi {
    decltype(&WebPInitDecoderConfigInternal) initDecoderConfig;
    decltype(&WebPGetFeaturesInternal) getFeatures;
    decltype(&WebPDecode) decode;
};

// Null when libwebp cannot be loaded (the loader logs why).
const WebpApi* webpApi() {
    // Loaded once, with other threads waiting for the result. Null is kept too, so a missing
    // library is not searched for again with each image.
    static const WebpApi* const api = []() -> const WebpApi* {
        static WebpApi table{};
        const os::LibrarySymbol symbols[] = {
            {"WebPInitDecoderConfigInternal", reinterpret_cast<void**>(&table.initDecoderConfig)},
            {"WebPGetFeaturesInternal", reinterpret_cast<void**>(&table.getFeatures)},
            {"WebPDecode", reinterpret_cast<void**>(&table.decode)},
        };
        return os::openLibrary(kWebpLibrary, symbols) ? &table : nullptr;
    }();
    return api;
}

}  // namespace

bool Image::initWithWebpData(const unsigned char* data, size_t dataLen) {
    const WebpApi* webp = webpApi();
    if (!webp) return false;
    WebPDecoderConfig config;
    // Must come first: it fills config with defaults, and it fails when the loaded library does
    // not match the header's ABI version.
    if (!webp->initDecoderConfig(&config, WEBP_DECODER_ABI_VERSION)) return false;
    // Parses only the stream's header, so size and alpha are known before memory is allocated.
    if (webp->getFeatures(data, dataLen, &config.input, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK) return false;
    if (config.input.width <= 0 || config.input.height <= 0) return false;
    if (!imageSizeAllowed(uint64_t(config.input.width), uint64_t(config.input.height), "WebP")) return false;

    const bool alpha = config.input.has_alpha != 0;
    const size_t bytesPerPixel = alpha ? 4 : 3;
    // Rows are packed without padding: 10 pixels take 40 bytes with alpha and 30 without.
    const size_t stride = size_t(config.input.width) * bytesPerPixel;
    const size_t length = stride * size_t(config.input.height);
    if (!fitsDataLen(length)) return false;
    _width = config.input.width;
    _height = config.input.height;
    _renderFormat = alpha ? PixelFormat::RGBA8888 : PixelFormat::RGB888;
    _hasPremultipliedAlpha = alpha;

    auto* pixels = static_cast<unsigned char*>(malloc(length));
    if (!pixels) return false;
    // The lower-case rgb in MODE_rgbA means colours premultiplied by alpha, which must agree with
    // _hasPremultipliedAlpha above.
    config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
    // libwebp writes straight into pixels and does not own it, so the buffer is released here on
    // failure and there is no output buffer of the library to free.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = length;
    if (webp->decode(data, dataLen, &config) != VP8_STATUS_OK) {
        free(pixels);
        return false;
    }
    // The old pixels go only after a successful decode, though size and format were already
    // replaced above.
    free(_data);
    _data = pixels;
    _dataLen = int32_t(length);
    return true;
}

}  // namespace orvel
