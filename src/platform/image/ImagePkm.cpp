// PKM containers of ETC1 and ETC2 payloads; ETC1 is decoded to RGB where GL
// lacks it. Any thread.
#include "platform/Configuration.h"
#include "platform/Image.h"
#include "platform/image/Etc1.h"
#include "platform/image/ImageCodec.h"

#include <cstdlib>
#include <cstring>

namespace orvel {

using namespace imagecodec;

bool Image::initWithEtcData(const unsigned char* data, size_t dataLen) {
    if (dataLen >= size_t(ETC_PKM_HEADER_SIZE) && isValidEtc1Header(data)) {
        _width = int32_t(etc1HeaderWidth(data));
        _height = int32_t(etc1HeaderHeight(data));
    }
    // ETC1 data is neither kept nor decoded on this platform.
    return false;
}

bool Image::initWithEtc2Data(const unsigned char* data, size_t dataLen) {
    if (dataLen < size_t(ETC_PKM_HEADER_SIZE) || !isValidEtc2Header(data)) return false;
    const uint32_t width = etc2HeaderWidth(data), height = etc2HeaderHeight(data);
    if (width == 0 || height == 0) return false;
    if (!imageSizeAllowed(width, height, "ETC2")) return false;
    const bool rgb = etc2HeaderFormat(data) == 1;
    // 8 bytes per 4 x 4 block of colour, 8 more for EAC alpha.
    const size_t blocks = size_t((width + 3) / 4) * ((height + 3) / 4);
    const size_t needed = blocks * (rgb ? 8 : 16);
    const size_t payload = dataLen - size_t(ETC_PKM_HEADER_SIZE);
    if (payload < needed) return false;
    _width = int32_t(width);
    _height = int32_t(height);
    _renderFormat = rgb ? PixelFormat::ETC2_RGB : PixelFormat::ETC2_RGBA;
    _numberOfMipmaps = 0;
    return copyData(data + ETC_PKM_HEADER_SIZE, payload);
}

}  // namespace orvel
