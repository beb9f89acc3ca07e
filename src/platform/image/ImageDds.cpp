// DDS containers of S3TC (DXT1, DXT3, DXT5) payloads with their levels. Any thread.
#include "platform/Configuration.h"
#include "platform/Image.h"
#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <cstring>

namespace orvel {

using namespace imagecodec;

namespace {

constexpr size_t kDdsHeaderSize = 128;

}  // namespace

bool Image::initWithS3TCData(const unsigned char* data, size_t dataLen) {
    if (dataLen < kDdsHeaderSize) return false;
    const uint32_t height = readLE32(data + 12);
    const uint32_t width = readLE32(data + 16);
    // A count of 0 still stands for the one base level.
    const uint32_t mipmapCount = std::max<uint32_t>(readLE32(data + 28), 1);
    const unsigned char* fourCC = data + 84;
    if (!validDimension(width) || !validDimension(height)) return false;
    if (!imageSizeAllowed(width, height, "DDS")) return false;

    PixelFormat format;
    if (memcmp(fourCC, "DXT1", 4) == 0) format = PixelFormat::S3TC_DXT1;
    else if (memcmp(fourCC, "DXT3", 4) == 0) format = PixelFormat::S3TC_DXT3;
    else if (memcmp(fourCC, "DXT5", 4) == 0) format = PixelFormat::S3TC_DXT5;
    else return false;

    _width = int32_t(width);
    _height = int32_t(height);
    const size_t payload = dataLen - kDdsHeaderSize;
    // Copied before the levels are listed, because their addresses point into _data.
    if (!copyData(data + kDdsHeaderSize, payload)) return false;
    _renderFormat = format;

    // Only whole levels that the file holds are listed; the count is what was listed.
    const size_t blockSize = format == PixelFormat::S3TC_DXT1 ? 8 : 16;
    size_t w = width, h = height, offset = 0;
    _numberOfMipmaps = 0;
    const uint32_t levels = std::min<uint32_t>(mipmapCount, MIPMAP_MAX);
    // The smaller side reaches 0 first and is taken as 1 until both are 0: 8 x 2 gives 8 x 2, 4 x
    // 1, 2 x 1 and 1 x 1. For DXT1 those take 16, 8, 8 and 8 bytes, as a part block costs a whole
    // one.
    for (uint32_t i = 0; i < levels && (w || h); ++i) {
        const size_t levelWidth = w ? w : 1, levelHeight = h ? h : 1;
        const size_t size = ((levelWidth + 3) / 4) * ((levelHeight + 3) / 4) * blockSize;
        // offset never exceeds payload, so the subtraction cannot wrap.
        if (size > payload - offset) break;
        _mipmaps[_numberOfMipmaps] = {_data + offset, int32_t(offset), int32_t(size)};
        ++_numberOfMipmaps;
        offset += size;
        w >>= 1;
        h >>= 1;
    }
    // Fails when even the base level does not fit in the payload.
    return _numberOfMipmaps > 0;
}

}  // namespace orvel
