// PowerVR containers, versions 2 and 3: uncompressed and PVRTC/ETC1 payloads with
// their levels. The premultiplied flag of version 2 files is a process-wide
// switch set before decoding starts. Any thread.
#include "platform/Configuration.h"
#include "platform/Image.h"
#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace orvel {

using namespace imagecodec;

namespace {

// Consulted by the version 2 reader alone; version 3 files carry the flag in their header. Relaxed
// order is enough because no other data is published through it.
std::atomic<bool> g_pvrHavePremultipliedAlpha{false};

// A PVR v3 uncompressed format: four channel names, then their bit widths.
constexpr uint64_t pvr3Format(char c0, char c1, char c2, char c3, int w0, int w1, int w2, int w3) {
    // The names fill the low 32 bits and the widths the high 32, first channel lowest. RGB565
    // gives 0x0005060500626772: 'r', 'g', 'b' are 72, 67, 62, and the widths 5, 6, 5 sit above
    // them. The uint8_t casts keep a negative char from spreading into the higher bytes.
    return uint64_t(uint8_t(c0)) | (uint64_t(uint8_t(c1)) << 8) | (uint64_t(uint8_t(c2)) << 16) |
           (uint64_t(uint8_t(c3)) << 24) | (uint64_t(w0) << 32) | (uint64_t(w1) << 40) | (uint64_t(w2) << 48) |
           (uint64_t(w3) << 56);
}

// Compressed formats are small plain numbers with an empty high half. They cannot collide with
// pvr3Format keys in the table, as each of those has a nonzero width there.
constexpr uint64_t kPvr3Pvrtc2Rgb = 0, kPvr3Pvrtc2Rgba = 1, kPvr3Pvrtc4Rgb = 2, kPvr3Pvrtc4Rgba = 3, kPvr3Etc1 = 6;

// Built once on first use, which C++ makes thread-safe for a local static, and only read
// afterwards, so decoders on several threads can share it without a lock.
const std::map<uint32_t, PF>& pvr2Formats() {
    static const std::map<uint32_t, PF> formats = {
        {0x1A, PF::BGRA8888}, {0x12, PF::RGBA8888}, {0x10, PF::RGBA4444}, {0x11, PF::RGB5A1},
        {0x13, PF::RGB565},   {0x15, PF::RGB888},   {0x1B, PF::A8},       {0x16, PF::I8},
        {0x17, PF::AI88},     {0x18, PF::PVRTC2A},  {0x19, PF::PVRTC4A},
    };
    return formats;
}

const std::map<uint64_t, PF>& pvr3Formats() {
    static const std::map<uint64_t, PF> formats = {
        {pvr3Format('b', 'g', 'r', 'a', 8, 8, 8, 8), PF::BGRA8888},
        {pvr3Format('r', 'g', 'b', 'a', 8, 8, 8, 8), PF::RGBA8888},
        {pvr3Format('r', 'g', 'b', 'a', 4, 4, 4, 4), PF::RGBA4444},
        {pvr3Format('r', 'g', 'b', 'a', 5, 5, 5, 1), PF::RGB5A1},
        {pvr3Format('r', 'g', 'b', 0, 5, 6, 5, 0), PF::RGB565},
        {pvr3Format('r', 'g', 'b', 0, 8, 8, 8, 0), PF::RGB888},
        {pvr3Format('a', 0, 0, 0, 8, 0, 0, 0), PF::A8},
        {pvr3Format('l', 0, 0, 0, 8, 0, 0, 0), PF::I8},
        {pvr3Format('l', 'a', 0, 0, 8, 8, 0, 0), PF::AI88},
        {kPvr3Pvrtc2Rgb, PF::PVRTC2},
        {kPvr3Pvrtc2Rgba, PF::PVRTC2A},
        {kPvr3Pvrtc4Rgb, PF::PVRTC4},
        {kPvr3Pvrtc4Rgba, PF::PVRTC4A},
        {kPvr3Etc1, PF::ETC},
    };
    return formats;
}

}  // namespace

void Image::setPvrHavePremultipliedAlpha(bool haveAlphaPremultiplied) {
    g_pvrHavePremultipliedAlpha.store(haveAlphaPremultiplied, std::memory_order_relaxed);
}

// The two versions keep their magic in different places, at byte 44 for version 2 and at byte 0
// for version 3. A version 2 file refused for another reason still goes on to the second reader,
// whose magic test then decides.
bool Image::initWithPvrData(const unsigned char* data, size_t dataLen) {
    return initWithPvrV2Data(data, dataLen) || initWithPvrV3Data(data, dataLen);
}

// Checks the header, copies the payload into _data, then cuts that copy into levels. The
// premultiplied flag is set as soon as the magic matches, so it can change even when the file is
// refused later.
bool Image::initWithPvrV2Data(const unsigned char* data, size_t dataLen) {
    if (dataLen < kPvrHeaderSize || memcmp(data + 44, "PVR!", 4) != 0) return false;
    _hasPremultipliedAlpha = g_pvrHavePremultipliedAlpha.load(std::memory_order_relaxed);

    const uint32_t height = readLE32(data + 4);
    const uint32_t width = readLE32(data + 8);
    const uint32_t flags = readLE32(data + 16);
    // Read as signed, so a value with its top bit set counts as negative and takes the same path
    // as zero.
    const int32_t headerDataLength = int32_t(readLE32(data + 20));
    Configuration* configuration = Configuration::getInstance();
    if (!configuration->supportsNPOT() && (!isPowerOfTwo(width) || !isPowerOfTwo(height))) return false;
    if (!validDimension(width) || !validDimension(height)) return false;
    if (!imageSizeAllowed(width, height, "PVR")) return false;

    const auto& formats = pvr2Formats();
    // The low byte of the flags is the format number; the bits above it are ignored here.
    auto found = formats.find(flags & 0xFF);
    if (found == formats.end()) return false;
    const PixelFormat format = found->second;
    const auto& table = getPixelFormatInfoMap();
    auto row = table.find(format);
    if (row == table.end()) return false;
    if (format == PixelFormat::BGRA8888 && !configuration->supportsBGRA8888()) return false;

    _renderFormat = format;
    _width = int32_t(width);
    _height = int32_t(height);
    const size_t bpp = size_t(row->second.bpp);
    if (!copyData(data + kPvrHeaderSize, dataLen - kPvrHeaderSize)) return false;
    // Without a usable data length there is no walk over levels: the payload counts as one image
    // and must hold all its pixels.
    if (headerDataLength <= 0) return holdsPixels(width, height, bpp, size_t(_dataLen));

    // Levels run to the header's data length, never past the bytes present.
    const size_t limit = std::min(size_t(headerDataLength), size_t(_dataLen));
    size_t offset = 0;
    size_t w = width, h = height;
    _numberOfMipmaps = 0;
    // The count is also the index into _mipmaps, so the MIPMAP_MAX test keeps writes inside that
    // array.
    while (offset < limit && _numberOfMipmaps < MIPMAP_MAX) {
        size_t blockWidth = 1, blockHeight = 1;
        if (format == PixelFormat::PVRTC2A) {
            blockWidth = 8;
            blockHeight = 4;
        } else if (format == PixelFormat::PVRTC4A) {
            blockWidth = blockHeight = 4;
        }
        // PVRTC stores at least 2 by 2 blocks, however small the level. At 4 bits a pixel a block
        // takes 4 * 4 * 4 / 8 = 8 bytes, so an 8x8 level takes 32 bytes, and so does a 4x4 one,
        // whose single block across and down is raised to 2.
        const size_t across = std::max<size_t>(w / blockWidth, 2), down = std::max<size_t>(h / blockHeight, 2);
        const size_t size = across * down * (blockWidth * blockHeight * bpp / 8);
        const size_t len = std::min(size, limit - offset);
        // The last level may be cut short by the limit. If what remains cannot hold its pixels, it
        // is dropped and the levels before it stay.
        if (!holdsPixels(w, h, bpp, len)) break;
        // Levels point into _data and own nothing, so they become invalid once _data is freed or
        // replaced.
        _mipmaps[_numberOfMipmaps] = {_data + offset, int32_t(offset), int32_t(len)};
        ++_numberOfMipmaps;
        offset += len;
        // Each side halves on its own and stops at 1: a 5x2 level is followed by 2x1 and then 1x1.
        w = std::max<size_t>(w / 2, 1);
        h = std::max<size_t>(h / 2, 1);
    }
    // A first level without its pixels would be read past its end by the upload.
    return _numberOfMipmaps > 0;
}

// Follows the same steps as the version 2 reader, but the header states the number of levels, and
// a metadata block of variable length sits between header and pixels.
bool Image::initWithPvrV3Data(const unsigned char* data, size_t dataLen) {
    if (dataLen < kPvrHeaderSize || memcmp(data, "PVR\x03", 4) != 0) return false;
    const uint32_t flags = readLE32(data + 4);
    const uint64_t pixelFormat = readLE64(data + 8);
    const uint32_t height = readLE32(data + 24);
    const uint32_t width = readLE32(data + 28);
    const uint32_t mipmapCount = readLE32(data + 44);
    const uint32_t metadataLength = readLE32(data + 48);

    const auto& formats = pvr3Formats();
    auto found = formats.find(pixelFormat);
    if (found == formats.end()) return false;
    const PixelFormat format = found->second;
    if (format == PixelFormat::BGRA8888 && !Configuration::getInstance()->supportsBGRA8888()) return false;
    const auto& table = getPixelFormatInfoMap();
    auto row = table.find(format);
    if (row == table.end()) return false;
    if (!validDimension(width) || !validDimension(height)) return false;
    if (!imageSizeAllowed(width, height, "PVR")) return false;
    // The header test above keeps this subtraction from wrapping, and this test does the same for
    // the payload size below. Both must come before metadataLength is used to move the pointer.
    if (metadataLength > dataLen - kPvrHeaderSize) return false;

    _renderFormat = format;
    _width = int32_t(width);
    _height = int32_t(height);
    // Bit 1 of the header flags says that colours are already multiplied by alpha.
    _hasPremultipliedAlpha = (flags & 2) != 0;
    const size_t bpp = size_t(row->second.bpp);
    const size_t payload = dataLen - kPvrHeaderSize - metadataLength;
    if (!copyData(data + kPvrHeaderSize + metadataLength, payload)) return false;

    size_t offset = 0;
    size_t w = width, h = height;
    _numberOfMipmaps = 0;
    // The count comes from the file, so it is capped at the size of _mipmaps. A file that claims
    // more levels keeps the first ones.
    const uint32_t levels = std::min<uint32_t>(mipmapCount, MIPMAP_MAX);
    for (uint32_t i = 0; i < levels && offset < payload; ++i) {
        size_t blockWidth = 1, blockHeight = 1;
        // Compares the file's own format number, so the RGB and RGBA variants share a block size:
        // 8x4 at 2 bits a pixel, 4x4 for the others.
        if (pixelFormat == kPvr3Pvrtc2Rgb || pixelFormat == kPvr3Pvrtc2Rgba) {
            blockWidth = 8;
            blockHeight = 4;
        } else if (pixelFormat == kPvr3Pvrtc4Rgb || pixelFormat == kPvr3Pvrtc4Rgba || pixelFormat == kPvr3Etc1) {
            blockWidth = blockHeight = 4;
        }
        const size_t across = std::max<size_t>(w / blockWidth, 2), down = std::max<size_t>(h / blockHeight, 2);
        const size_t size = across * down * (blockWidth * blockHeight * bpp / 8);
        const size_t len = std::min(size, payload - offset);
        if (!holdsPixels(w, h, bpp, len)) break;
        _mipmaps[_numberOfMipmaps] = {_data + offset, int32_t(offset), int32_t(len)};
        ++_numberOfMipmaps;
        offset += len;
        w = std::max<size_t>(w / 2, 1);
        h = std::max<size_t>(h / 2, 1);
    }
    // A count of zero means no level table: the payload is one image, and _numberOfMipmaps stays
    // 0.
    if (levels == 0) return holdsPixels(width, height, bpp, payload);
    return _numberOfMipmaps > 0;
}

}  // namespace orvel
