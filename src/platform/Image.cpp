// The image front end: the pixel-format table, the container unwrapping (OVZ,
// gzip), format detection by the first bytes, raw pixels and saving. The codecs
// live in platform/image/, one file each. Any thread, one Image per thread; the
// tables are immutable.
#include "platform/Image.h"

#include "base/Data.h"
#include "base/Log.h"
#include "base/ZipUtils.h"
#include "platform/FileUtils.h"
#include "platform/image/Etc1.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/Tga.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvel {

using namespace imagecodec;

namespace imagecodec {

// Data is pointed at the vector's own buffer, so no second copy of the encoded file is made. That
// loan must end before this function returns: takeBuffer detaches the pointer whether or not the
// write succeeded, otherwise Data and the vector would both release the same memory. An empty
// vector is refused, so a codec that produced nothing never leaves an empty file behind.
bool writeImageFile(const std::string& path, std::vector<unsigned char>& bytes) {
    FileUtils* fileUtils = FileUtils::getInstance();
    if (!fileUtils || bytes.empty() || bytes.size() > kMaxDataLen) return false;
    Data data;
    data.fastSet(bytes.data(), int32_t(bytes.size()));
    bool ok = fileUtils->writeDataToFile(data, path);
    data.takeBuffer();  // the bytes stay the vector's
    return ok;
}

}  // namespace imagecodec

const Image::PixelFormatInfoMap& Image::getPixelFormatInfoMap() {
    // The columns follow PixelFormatInfo: the GL triple, bits per pixel, compressed, alpha. For
    // block formats the bits are an average: a DXT1 block takes 8 bytes for 4 x 4 pixels, 64 / 16
    // = 4 bits, and a DXT5 block takes 16 bytes, hence 8. ImageLoader reads the same rows, and an
    // uncompressed GL_UNSIGNED_BYTE row whose format it can neither pass on nor widen, such as
    // GL_BGRA, ends there as Failure::PixelFormat.
    static const PixelFormatInfoMap table = {
        {PF::BGRA8888, {GL_BGRA, GL_BGRA, GL_UNSIGNED_BYTE, 32, false, true}},
        {PF::RGBA8888, {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32, false, true}},
        {PF::RGB888, {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 24, false, false}},
        {PF::RGB565, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 16, false, false}},
        {PF::A8, {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 8, false, false}},
        {PF::I8, {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 8, false, false}},
        {PF::AI88, {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 16, false, true}},
        {PF::RGBA4444, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 16, false, true}},
        {PF::RGB5A1, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 16, false, true}},
        {PF::ETC2_RGB, {GL_COMPRESSED_RGB8_ETC2, kCompressedNone, kCompressedNone, 4, true, false}},
        {PF::ETC2_RGBA, {GL_COMPRESSED_RGBA8_ETC2_EAC, kCompressedNone, kCompressedNone, 8, true, true}},
        {PF::S3TC_DXT1, {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, kCompressedNone, kCompressedNone, 4, true, false}},
        {PF::S3TC_DXT3, {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, kCompressedNone, kCompressedNone, 8, true, false}},
        {PF::S3TC_DXT5, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, kCompressedNone, kCompressedNone, 8, true, false}},
    };
    return table;
}

const Image::PixelFormatInfo& Image::getPixelFormatInfo() const {
    // Being static, the fallback can be returned by reference like a table row. An image that was
    // never decoded has PixelFormat::NONE and lands here, so it reads as 0 bits, uncompressed and
    // without alpha.
    static const PixelFormatInfo kNoRow{0, 0, 0, 0, false, false};
    const auto& table = getPixelFormatInfoMap();
    auto it = table.find(_renderFormat);
    return it != table.end() ? it->second : kNoRow;
}

Image::Image() = default;

// _data must come from malloc, because it is released with free here and also by LoadedImage once
// ImageLoader has taken the block over. After such a hand-over the pointer is null and free does
// nothing.
Image::~Image() { free(_data); }

// The copy is complete before the old block is freed, so a refused length or a failed malloc
// leaves the previous pixels and _dataLen in place, and bytes may even point into the old block.
bool Image::copyData(const unsigned char* bytes, size_t length) {
    if (!fitsDataLen(length)) return false;
    auto* copy = static_cast<unsigned char*>(malloc(length));
    if (!copy) return false;
    memcpy(copy, bytes, length);
    free(_data);
    _data = copy;
    _dataLen = int32_t(length);
    return true;
}

namespace imagecodec {

namespace {
constexpr const char* kLogTooLarge =
    "E/image: a %s image of %llu x %llu is larger than the largest image decoded (%llu per side, %llu pixels)\n";
std::atomic<int32_t> gContextTextureLimit{0};
}  // namespace

// Relaxed order is enough because the limit is a lone number: no other data is published along
// with it.
void setContextTextureLimit(int32_t side) { gContextTextureLimit.store(side, std::memory_order_relaxed); }

bool imageSizeAllowed(uint64_t width, uint64_t height, const char* codec) {
    uint64_t side = kMaxImageSide;
    int32_t context = gContextTextureLimit.load(std::memory_order_relaxed);
    // A context limit of zero or less means none has been set, and only the fixed limit applies. A
    // positive one can only tighten it: with 4096, an image of 5000 x 10 is refused although it
    // has few pixels.
    if (context > 0) side = std::min<uint64_t>(side, uint64_t(context));
    // Both sides are checked before they are multiplied, so the pixel count is only worked out for
    // sides already within the limit.
    if (width <= side && height <= side && width * height <= kMaxImagePixels) return true;
    printErrorLog(kLogTooLarge, codec, (unsigned long long)width, (unsigned long long)height, (unsigned long long)side,
                  (unsigned long long)kMaxImagePixels);
    return false;
}

}  // namespace imagecodec

// --- front end ---

bool Image::initWithImageFile(const std::string& path) {
    _filePath = path;
    FileUtils* fileUtils = FileUtils::getInstance();
    if (!fileUtils) return false;
    // The file's bytes live in this local until the decode has returned, so a decoder must copy
    // whatever the image keeps.
    Data data = fileUtils->getDataFromFile(path);
    if (data.isNull()) return false;
    return initWithImageData(data.getBytes(), data.getSize());
}

bool Image::initWithImageData(const unsigned char* data, int32_t dataLen) {
    if (!data || dataLen <= 0) return false;
    const unsigned char* bytes = data;
    size_t length = size_t(dataLen);

    // OVZ or gzip wrapping is taken off first; the unpacked copy is ours to free.
    unsigned char* unpacked = nullptr;
    // At most one wrapper comes off: a gzip stream found inside an OVZ buffer is not unpacked
    // again but goes to format detection as it is.
    if (ZipUtils::isOVZBuffer(data, length)) {
        int32_t unpackedLength = ZipUtils::inflateOVZBuffer(data, length, &unpacked);
        if (unpackedLength <= 0 || !unpacked) {
            free(unpacked);
            return false;
        }
        bytes = unpacked;
        length = size_t(unpackedLength);
    } else if (ZipUtils::isGZipBuffer(data, length)) {
        size_t unpackedLength = ZipUtils::inflateMemory(data, length, &unpacked);
        // The cap is needed because inflateMemory reports a size_t, while the TGA reader below
        // takes the length as int32_t.
        if (unpackedLength == 0 || !unpacked || unpackedLength > kMaxDataLen) {
            free(unpacked);
            return false;
        }
        bytes = unpacked;
        length = unpackedLength;
    }

    _fileType = detectFormat(bytes, length);
    bool ok = false;
    switch (_fileType) {
        case Format::PNG: ok = initWithPngData(bytes, length); break;
        case Format::JPG: ok = initWithJpgData(bytes, length); break;
        case Format::TIFF: ok = initWithTiffData(bytes, length); break;
        case Format::WEBP: ok = initWithWebpData(bytes, length); break;
        case Format::PVR: ok = initWithPvrData(bytes, length); break;
        case Format::ETC: ok = initWithEtcData(bytes, length); break;
        case Format::ETC2: ok = initWithEtc2Data(bytes, length); break;
        case Format::S3TC: ok = initWithS3TCData(bytes, length); break;
        default: {
            // detectFormat never answers TGA, so unrecognised bytes are tried as TGA, and the
            // reader's status decides whether they were one.
            TgaImage* tga = readTgaBuffer(bytes, int32_t(length));
            if (tga && tga->status == TGA_OK) ok = initWithTgaData(tga);
            freeTga(tga);
            break;
        }
    }
    // This has to wait until the decoder is done, since bytes may point into the unpacked block.
    // Without a wrapper the pointer is still null and the call does nothing.
    free(unpacked);
    return ok;
}

Image::Format Image::detectFormat(const unsigned char* data, size_t n) const {
    static const unsigned char kPngSignature[kPngSignatureSize] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // Each test checks the length before it reads, so short input falls through to UNKNOWN. memcmp
    // is used because the TIFF marks contain a zero byte, at which a string comparison would stop.
    if (n > kPngSignatureSize && memcmp(data, kPngSignature, kPngSignatureSize) == 0) return Format::PNG;
    if (n > 4 && data[0] == 0xFF && data[1] == 0xD8) return Format::JPG;
    if (n > 4 && (memcmp(data, "II\x2A\x00", 4) == 0 || memcmp(data, "MM\x00\x2A", 4) == 0)) return Format::TIFF;
    if (n > 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0) return Format::WEBP;
    // PVR v2 carries its mark at offset 44, near the end of the header, while v3 starts with it.
    if (n >= kPvrHeaderSize && (memcmp(data + 44, "PVR!", 4) == 0 || memcmp(data, "PVR\x03", 4) == 0))
        return Format::PVR;
    if (n >= size_t(ETC_PKM_HEADER_SIZE) && isValidEtc1Header(data)) return Format::ETC;
    if (n >= size_t(ETC_PKM_HEADER_SIZE) && isValidEtc2Header(data)) return Format::ETC2;
    if (n >= 3 && memcmp(data, "DDS", 3) == 0) return Format::S3TC;
    return Format::UNKNOWN;
}

bool Image::initWithRawData(const unsigned char* data, int32_t dataLen, int32_t width, int32_t height,
                            int32_t bitsPerComponent, bool premultiplied) {
    if (width <= 0 || height <= 0 || !data) return false;
    // The product is formed in size_t because it can pass int32_t: 30000 x 30000 x 4 is 3.6
    // billion. A 2 x 2 image needs 16 bytes, so a dataLen of 15 is refused, and bytes beyond the
    // sixteenth are ignored.
    const size_t length = size_t(width) * size_t(height) * 4;
    // The source must hold every byte copied: it often comes from script.
    if (!fitsDataLen(length) || dataLen < 0 || size_t(dataLen) < length) return false;
    _width = width;
    _height = height;
    _renderFormat = PixelFormat::RGBA8888;
    _hasPremultipliedAlpha = premultiplied;
    return copyData(data, length);
}

bool Image::saveToFile(const std::string& path, bool isToRGB) {
    if (isCompressed() || (_renderFormat != PixelFormat::RGB888 && _renderFormat != PixelFormat::RGBA8888))
        return false;
    if (!_data || _width <= 0 || _height <= 0) return false;
    FileUtils* fileUtils = FileUtils::getInstance();
    if (!fileUtils) return false;
    const std::string extension = fileUtils->getFileExtension(path);
    // isToRGB only matters for PNG; the JPEG path does not receive it.
    if (extension == ".png") return saveImageToPng(path, isToRGB);
    if (extension == ".jpg") return saveImageToJpg(path);
    return false;
}

bool Image::saveImageToPng(const std::string& filePath, bool isToRGB) {
    std::vector<unsigned char> encoded;
    // The whole file is encoded in memory first, so a failed encode leaves a file already at that
    // path untouched.
    if (!encodePng(isToRGB, encoded)) return false;
    return writeImageFile(filePath, encoded);
}

bool Image::saveImageToJpg(const std::string& filePath) {
    std::vector<unsigned char> encoded;
    if (!encodeJpg(encoded)) return false;
    return writeImageFile(filePath, encoded);
}

}  // namespace orvel
