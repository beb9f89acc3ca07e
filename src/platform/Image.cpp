// Image decoding (PNG, JPEG, TIFF, WebP through their libraries; PVR, PKM/ETC2,
// DDS and TGA read here) and PNG/JPEG encoding. Every size taken from a header
// is computed in size_t, checked against the bytes present and capped at the
// size type of Data before anything is allocated or read. Any thread, one Image
// per thread; the tables below are immutable and the PVR switch is atomic.
#include "platform/Image.h"

#include "base/Data.h"
#include "base/Etc1.h"
#include "base/Tga.h"
#include "base/ZipUtils.h"
#include "platform/Configuration.h"
#include "platform/FileUtils.h"

#include <GL/glew.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvel {
namespace {

constexpr size_t kMaxDataLen = 0x7FFFFFFF;  // the size type of Data
constexpr uint32_t kCompressedNone = 0xFFFFFFFF;
constexpr size_t kPvrHeaderSize = 52;
constexpr size_t kDdsHeaderSize = 128;
constexpr size_t kPngSignatureSize = 8;
constexpr int kJpegQuality = 90;

// Off at start and never turned on: RGBA PNGs keep straight alpha.
constexpr bool kPngPremultiply = false;
std::atomic<bool> g_pvrHavePremultipliedAlpha{false};

uint32_t readLE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t readLE64(const unsigned char* p) { return uint64_t(readLE32(p)) | (uint64_t(readLE32(p + 4)) << 32); }

// A PVR v3 uncompressed format: four channel names, then their bit widths.
constexpr uint64_t pvr3Format(char c0, char c1, char c2, char c3, int w0, int w1, int w2, int w3) {
    return uint64_t(uint8_t(c0)) | (uint64_t(uint8_t(c1)) << 8) | (uint64_t(uint8_t(c2)) << 16) |
           (uint64_t(uint8_t(c3)) << 24) | (uint64_t(w0) << 32) | (uint64_t(w1) << 40) | (uint64_t(w2) << 48) |
           (uint64_t(w3) << 56);
}

constexpr uint64_t kPvr3Pvrtc2Rgb = 0, kPvr3Pvrtc2Rgba = 1, kPvr3Pvrtc4Rgb = 2, kPvr3Pvrtc4Rgba = 3, kPvr3Etc1 = 6;

using PF = Image::PixelFormat;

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

bool fitsDataLen(size_t n) { return n > 0 && n <= kMaxDataLen; }

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Header sizes arrive as 32-bit words; the Image keeps signed 32-bit sizes.
bool validDimension(uint32_t v) { return v > 0 && v <= 0x7FFFFFFF; }

// Bytes an uncompressed w x h level occupies; GL reads that many whatever a
// level's recorded length says, so a level must hold them all.
bool holdsPixels(size_t w, size_t h, size_t bpp, size_t available) {
    return (unsigned __int128)w * h * bpp <= (unsigned __int128)available * 8;
}

// --- libpng glue ---

struct PngSource {
    const unsigned char* data;
    size_t size;
    size_t offset;
};

void pngReadCallback(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (!source || length > source->size - source->offset) png_error(png, "pngReaderCallback failed");
    memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

// Failures are results: no library text reaches the console.
void pngSilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngSilentWarning(png_structp, png_const_charp) {}

void pngWriteCallback(png_structp png, png_bytep bytes, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}

void pngFlushCallback(png_structp) {}

// --- libjpeg glue ---

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    longjmp(manager->jump, 1);
}

void jpegSilentMessage(j_common_ptr) {}

// libjpeg pads image data that ends early (at the end of input, or at a marker
// such as an appended EOI) with grey rows and calls it a warning; a few bytes
// could then claim a huge image. Such data is refused at once.
void jpegEmitMessage(j_common_ptr cinfo, int msgLevel) {
    const int code = cinfo->err->msg_code;
    if (msgLevel < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        longjmp(manager->jump, 1);
    }
}

// --- libtiff glue: client I/O over the memory buffer ---

struct TiffSource {
    const unsigned char* data;
    uint64_t size;
    uint64_t position;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t count) {
    auto* source = static_cast<TiffSource*>(handle);
    if (count < 0 || uint64_t(count) > source->size - source->position) return 0;
    memcpy(out, source->data + source->position, size_t(count));
    source->position += uint64_t(count);
    return count;
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    uint64_t base;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = source->position; break;
        case SEEK_END: base = source->size; break;
        default: return toff_t(-1);
    }
    // offset is a signed displacement carried in an unsigned type
    uint64_t position = base + offset;
    if (position > source->size) return toff_t(-1);
    source->position = position;
    return position;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffSilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One checked write that replaces the target, so a failed save never leaves
// half a file where a good one was.
bool writeImageFile(const std::string& path, std::vector<unsigned char>& bytes) {
    FileUtils* fileUtils = FileUtils::getInstance();
    if (!fileUtils || bytes.empty() || bytes.size() > kMaxDataLen) return false;
    Data data;
    data.fastSet(bytes.data(), int32_t(bytes.size()));
    bool ok = fileUtils->writeDataToFile(data, path);
    data.takeBuffer();  // the bytes stay the vector's
    return ok;
}

}  // namespace

// --- table and accessors ---

const Image::PixelFormatInfoMap& Image::getPixelFormatInfoMap() {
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
    static const PixelFormatInfo kNoRow{0, 0, 0, 0, false, false};
    const auto& table = getPixelFormatInfoMap();
    auto it = table.find(_renderFormat);
    return it != table.end() ? it->second : kNoRow;
}

void Image::setPvrHavePremultipliedAlpha(bool haveAlphaPremultiplied) {
    g_pvrHavePremultipliedAlpha.store(haveAlphaPremultiplied, std::memory_order_relaxed);
}

Image::Image() = default;

Image::~Image() { free(_data); }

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

// --- front end ---

bool Image::initWithImageFile(const std::string& path) {
    _filePath = path;
    FileUtils* fileUtils = FileUtils::getInstance();
    if (!fileUtils) return false;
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
            TgaImage* tga = readTgaBuffer(bytes, int32_t(length));
            if (tga && tga->status == TGA_OK) ok = initWithTgaData(tga);
            freeTga(tga);
            break;
        }
    }
    free(unpacked);
    return ok;
}

Image::Format Image::detectFormat(const unsigned char* data, size_t n) const {
    static const unsigned char kPngSignature[kPngSignatureSize] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (n > kPngSignatureSize && memcmp(data, kPngSignature, kPngSignatureSize) == 0) return Format::PNG;
    if (n > 4 && data[0] == 0xFF && data[1] == 0xD8) return Format::JPG;
    if (n > 4 && (memcmp(data, "II\x2A\x00", 4) == 0 || memcmp(data, "MM\x00\x2A", 4) == 0)) return Format::TIFF;
    if (n > 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0) return Format::WEBP;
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
    const size_t length = size_t(width) * size_t(height) * 4;
    // The source must hold every byte copied: it often comes from script.
    if (!fitsDataLen(length) || dataLen < 0 || size_t(dataLen) < length) return false;
    _width = width;
    _height = height;
    _renderFormat = PixelFormat::RGBA8888;
    _hasPremultipliedAlpha = premultiplied;
    return copyData(data, length);
}

// --- libjpeg ---

bool Image::initWithJpgData(const unsigned char* data, size_t dataLen) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errorManager;
    cinfo.err = jpeg_std_error(&errorManager.pub);
    errorManager.pub.error_exit = jpegErrorExit;
    errorManager.pub.output_message = jpegSilentMessage;
    errorManager.pub.emit_message = jpegEmitMessage;
    if (setjmp(errorManager.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Progressive files keep every coefficient until the end: their working memory
    // is held to the same cap as the pixels.
    cinfo.mem->max_memory_to_use = long(kMaxDataLen);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(dataLen));
    jpeg_read_header(&cinfo, TRUE);

    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    const size_t components = grey ? 1 : 3;
    // Refuse before libjpeg sizes its own buffers from the header.
    if (!fitsDataLen(size_t(cinfo.image_width) * cinfo.image_height * components)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);

    _renderFormat = grey ? PixelFormat::I8 : PixelFormat::RGB888;
    _width = int32_t(cinfo.output_width);
    _height = int32_t(cinfo.output_height);
    _hasPremultipliedAlpha = false;
    const size_t rowBytes = size_t(cinfo.output_components) * cinfo.output_width;
    const size_t length = rowBytes * cinfo.output_height;
    if (!fitsDataLen(length)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    free(_data);
    _data = static_cast<unsigned char*>(malloc(length));
    if (!_data) {
        _dataLen = 0;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    _dataLen = int32_t(length);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = _data + size_t(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// --- libpng ---

bool Image::initWithPngData(const unsigned char* data, size_t dataLen) {
    if (dataLen < kPngSignatureSize || png_sig_cmp(data, 0, kPngSignatureSize) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngSilentError, pngSilentWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource source{data, dataLen, 0};
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, pngReadCallback);
    png_read_info(png, info);

    _width = int32_t(png_get_image_width(png, info));
    _height = int32_t(png_get_image_height(png, info));
    const png_byte bitDepth = png_get_bit_depth(png, info);
    png_uint_32 colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (bitDepth < 8) png_set_packing(png);
    // Interlaced files need the passes combined before whole rows come out.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    colorType = png_get_color_type(png, info);
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY: _renderFormat = PixelFormat::I8; break;
        case PNG_COLOR_TYPE_RGB: _renderFormat = PixelFormat::RGB888; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: _renderFormat = PixelFormat::AI88; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: _renderFormat = PixelFormat::RGBA8888; break;
        default: png_longjmp(png, 1);
    }
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t height = size_t(png_get_image_height(png, info));
    const size_t length = rowBytes * height;
    if (rowBytes == 0 || !fitsDataLen(length)) png_longjmp(png, 1);
    free(_data);
    _data = static_cast<unsigned char*>(malloc(length));
    _dataLen = _data ? int32_t(length) : 0;
    rows = static_cast<png_bytep*>(malloc(height * sizeof(png_bytep)));
    if (!_data || !rows) png_longjmp(png, 1);
    for (size_t i = 0; i < height; ++i) rows[i] = _data + i * rowBytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);

    if (kPngPremultiply && _renderFormat == PixelFormat::RGBA8888) {
        premultiplyAlpha();
    } else {
        _hasPremultipliedAlpha = false;
    }
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void Image::premultiplyAlpha() {
    unsigned char* p = _data;
    for (int32_t i = 0; i < _width * _height; ++i, p += 4) {
        unsigned a = p[3] + 1u;
        p[0] = (unsigned char)((p[0] * a) >> 8);
        p[1] = (unsigned char)((p[1] * a) >> 8);
        p[2] = (unsigned char)((p[2] * a) >> 8);
    }
    _hasPremultipliedAlpha = true;
}

// --- libtiff ---

bool Image::initWithTiffData(const unsigned char* data, size_t dataLen) {
    TiffSource source{data, dataLen, 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffSilentHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffSilentHandler, nullptr);
    TIFF* tif = TIFFClientOpenExt("file.tif", "r", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                  tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return false;

    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const size_t length = size_t(width) * height * 4;
    bool ok = false;
    if (validDimension(width) && validDimension(height) && fitsDataLen(length)) {
        _width = int32_t(width);
        _height = int32_t(height);
        _renderFormat = PixelFormat::RGBA8888;
        free(_data);
        // Zeroed: strips libtiff cannot read are skipped, not stopped at.
        _data = static_cast<unsigned char*>(calloc(length, 1));
        _dataLen = _data ? int32_t(length) : 0;
        // The raster's 32-bit words are R, G, B, A in memory on this little-endian target.
        if (_data && TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t*>(_data),
                                               ORIENTATION_TOPLEFT, 0)) {
            _hasPremultipliedAlpha = true;
            ok = true;
        }
    }
    TIFFClose(tif);
    return ok;
}

// --- libwebp ---

bool Image::initWithWebpData(const unsigned char* data, size_t dataLen) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    if (WebPGetFeatures(data, dataLen, &config.input) != VP8_STATUS_OK) return false;
    if (config.input.width <= 0 || config.input.height <= 0) return false;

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

// --- PowerVR ---

bool Image::initWithPvrData(const unsigned char* data, size_t dataLen) {
    return initWithPvrV2Data(data, dataLen) || initWithPvrV3Data(data, dataLen);
}

bool Image::initWithPvrV2Data(const unsigned char* data, size_t dataLen) {
    if (dataLen < kPvrHeaderSize || memcmp(data + 44, "PVR!", 4) != 0) return false;
    _hasPremultipliedAlpha = g_pvrHavePremultipliedAlpha.load(std::memory_order_relaxed);

    const uint32_t height = readLE32(data + 4);
    const uint32_t width = readLE32(data + 8);
    const uint32_t flags = readLE32(data + 16);
    const int32_t headerDataLength = int32_t(readLE32(data + 20));
    Configuration* configuration = Configuration::getInstance();
    if (!configuration->supportsNPOT() && (!isPowerOfTwo(width) || !isPowerOfTwo(height))) return false;
    if (!validDimension(width) || !validDimension(height)) return false;

    const auto& formats = pvr2Formats();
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
    if (headerDataLength <= 0) return holdsPixels(width, height, bpp, size_t(_dataLen));

    // Levels run to the header's data length, never past the bytes present.
    const size_t limit = std::min(size_t(headerDataLength), size_t(_dataLen));
    size_t offset = 0;
    size_t w = width, h = height;
    _numberOfMipmaps = 0;
    while (offset < limit && _numberOfMipmaps < MIPMAP_MAX) {
        size_t blockWidth = 1, blockHeight = 1;
        if (format == PixelFormat::PVRTC2A) {
            blockWidth = 8;
            blockHeight = 4;
        } else if (format == PixelFormat::PVRTC4A) {
            blockWidth = blockHeight = 4;
        }
        const size_t across = std::max<size_t>(w / blockWidth, 2), down = std::max<size_t>(h / blockHeight, 2);
        const size_t size = across * down * (blockWidth * blockHeight * bpp / 8);
        const size_t len = std::min(size, limit - offset);
        if (!holdsPixels(w, h, bpp, len)) break;
        _mipmaps[_numberOfMipmaps] = {_data + offset, int32_t(offset), int32_t(len)};
        ++_numberOfMipmaps;
        offset += len;
        w = std::max<size_t>(w / 2, 1);
        h = std::max<size_t>(h / 2, 1);
    }
    // A first level without its pixels would be read past its end by the upload.
    return _numberOfMipmaps > 0;
}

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
    if (metadataLength > dataLen - kPvrHeaderSize) return false;

    _renderFormat = format;
    _width = int32_t(width);
    _height = int32_t(height);
    _hasPremultipliedAlpha = (flags & 2) != 0;
    const size_t bpp = size_t(row->second.bpp);
    const size_t payload = dataLen - kPvrHeaderSize - metadataLength;
    if (!copyData(data + kPvrHeaderSize + metadataLength, payload)) return false;

    size_t offset = 0;
    size_t w = width, h = height;
    _numberOfMipmaps = 0;
    const uint32_t levels = std::min<uint32_t>(mipmapCount, MIPMAP_MAX);
    for (uint32_t i = 0; i < levels && offset < payload; ++i) {
        size_t blockWidth = 1, blockHeight = 1;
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
    if (levels == 0) return holdsPixels(width, height, bpp, payload);
    return _numberOfMipmaps > 0;
}

// --- PKM ---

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

// --- DDS ---

bool Image::initWithS3TCData(const unsigned char* data, size_t dataLen) {
    if (dataLen < kDdsHeaderSize) return false;
    const uint32_t height = readLE32(data + 12);
    const uint32_t width = readLE32(data + 16);
    const uint32_t mipmapCount = std::max<uint32_t>(readLE32(data + 28), 1);
    const unsigned char* fourCC = data + 84;
    if (!validDimension(width) || !validDimension(height)) return false;

    PixelFormat format;
    if (memcmp(fourCC, "DXT1", 4) == 0) format = PixelFormat::S3TC_DXT1;
    else if (memcmp(fourCC, "DXT3", 4) == 0) format = PixelFormat::S3TC_DXT3;
    else if (memcmp(fourCC, "DXT5", 4) == 0) format = PixelFormat::S3TC_DXT5;
    else return false;

    _width = int32_t(width);
    _height = int32_t(height);
    const size_t payload = dataLen - kDdsHeaderSize;
    if (!copyData(data + kDdsHeaderSize, payload)) return false;
    _renderFormat = format;

    // Only whole levels that the file holds are listed; the count is what was listed.
    const size_t blockSize = format == PixelFormat::S3TC_DXT1 ? 8 : 16;
    size_t w = width, h = height, offset = 0;
    _numberOfMipmaps = 0;
    const uint32_t levels = std::min<uint32_t>(mipmapCount, MIPMAP_MAX);
    for (uint32_t i = 0; i < levels && (w || h); ++i) {
        const size_t levelWidth = w ? w : 1, levelHeight = h ? h : 1;
        const size_t size = ((levelWidth + 3) / 4) * ((levelHeight + 3) / 4) * blockSize;
        if (size > payload - offset) break;
        _mipmaps[_numberOfMipmaps] = {_data + offset, int32_t(offset), int32_t(size)};
        ++_numberOfMipmaps;
        offset += size;
        w >>= 1;
        h >>= 1;
    }
    return _numberOfMipmaps > 0;
}

// --- TGA ---

bool Image::initWithTgaData(TgaImage* tgaData) {
    PixelFormat format = PixelFormat::NONE;
    if (tgaData->type == 2 || tgaData->type == 10) {
        switch (tgaData->pixelDepth) {
            case 16: format = PixelFormat::RGB5A1; break;
            case 24: format = PixelFormat::RGB888; break;
            case 32: format = PixelFormat::RGBA8888; break;
            default: break;
        }
    } else if (tgaData->type == 3 && tgaData->pixelDepth == 8) {
        format = PixelFormat::I8;
    }
    if (format == PixelFormat::NONE) {
        free(tgaData->imageData);
        tgaData->imageData = nullptr;
        return false;
    }
    _renderFormat = format;
    _width = tgaData->width;
    _height = tgaData->height;
    free(_data);
    _data = tgaData->imageData;
    tgaData->imageData = nullptr;
    _hasPremultipliedAlpha = false;
    _fileType = Format::TGA;
    _dataLen = int32_t(size_t(_height) * tgaData->pixelDepth * size_t(_width) / 8);
    return true;
}

// --- saving ---

bool Image::saveToFile(const std::string& path, bool isToRGB) {
    if (isCompressed() || (_renderFormat != PixelFormat::RGB888 && _renderFormat != PixelFormat::RGBA8888)) return false;
    if (!_data || _width <= 0 || _height <= 0) return false;
    FileUtils* fileUtils = FileUtils::getInstance();
    if (!fileUtils) return false;
    const std::string extension = fileUtils->getFileExtension(path);
    if (extension == ".png") return saveImageToPng(path, isToRGB);
    if (extension == ".jpg") return saveImageToJpg(path);
    return false;
}

bool Image::saveImageToPng(const std::string& filePath, bool isToRGB) {
    std::vector<unsigned char> encoded;
    if (!encodePng(isToRGB, encoded)) return false;
    return writeImageFile(filePath, encoded);
}

bool Image::saveImageToJpg(const std::string& filePath) {
    std::vector<unsigned char> encoded;
    if (!encodeJpg(encoded)) return false;
    return writeImageFile(filePath, encoded);
}

// Rows are encoded in memory and written in one checked write, so a failed
// save never leaves half a file where a good one was.
bool Image::encodePng(bool isToRGB, std::vector<unsigned char>& out) const {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngSilentError, pngSilentWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const bool hasAlphaChannel = _renderFormat == PixelFormat::RGBA8888;
    const bool writeRgb = isToRGB || !hasAlphaChannel;
    const size_t width = size_t(_width), height = size_t(_height);
    png_colorp volatile palette = nullptr;
    png_bytep* volatile rows = nullptr;
    unsigned char* volatile rgb = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_free(png, palette);
        free(rows);
        free(rgb);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWriteCallback, pngFlushCallback);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 writeRgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A suggested palette rides along; its entries are zero and carry no meaning.
    palette = static_cast<png_colorp>(png_malloc(png, PNG_MAX_PALETTE_LENGTH * sizeof(png_color)));
    memset(palette, 0, PNG_MAX_PALETTE_LENGTH * sizeof(png_color));
    png_set_PLTE(png, info, palette, PNG_MAX_PALETTE_LENGTH);
    png_write_info(png, info);
    png_set_packing(png);

    rows = static_cast<png_bytep*>(malloc(height * sizeof(png_bytep)));
    if (!rows) png_longjmp(png, 1);
    const unsigned char* source = _data;
    size_t stride = width * (hasAlphaChannel ? 4 : 3);
    if (hasAlphaChannel && isToRGB) {
        rgb = static_cast<unsigned char*>(malloc(width * height * 3));
        if (!rgb) png_longjmp(png, 1);
        for (size_t i = 0; i < width * height; ++i) memcpy(rgb + i * 3, _data + i * 4, 3);
        source = rgb;
        stride = width * 3;
    }
    for (size_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(source + y * stride);
    png_write_image(png, rows);
    png_write_end(png, info);

    png_free(png, palette);
    free(rows);
    free(rgb);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool Image::encodeJpg(std::vector<unsigned char>& out) const {
    jpeg_compress_struct cinfo;
    JpegErrorManager errorManager;
    cinfo.err = jpeg_std_error(&errorManager.pub);
    errorManager.pub.error_exit = jpegErrorExit;
    errorManager.pub.output_message = jpegSilentMessage;
    unsigned char* volatile buffer = nullptr;
    unsigned long volatile bufferSize = 0;
    unsigned char* volatile rgb = nullptr;
    if (setjmp(errorManager.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        free(rgb);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, const_cast<unsigned char**>(&buffer), const_cast<unsigned long*>(&bufferSize));
    cinfo.image_width = JDIMENSION(_width);
    cinfo.image_height = JDIMENSION(_height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    const size_t width = size_t(_width), height = size_t(_height);
    const unsigned char* source = _data;
    if (_renderFormat == PixelFormat::RGBA8888) {
        rgb = static_cast<unsigned char*>(malloc(width * height * 3));
        if (!rgb) {
            jpeg_abort_compress(&cinfo);
            jpeg_destroy_compress(&cinfo);
            free(buffer);
            return false;
        }
        for (size_t i = 0; i < width * height; ++i) memcpy(rgb + i * 3, _data + i * 4, 3);
        source = rgb;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(source + size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(buffer, buffer + bufferSize);
    free(buffer);
    free(rgb);
    return true;
}

}  // namespace orvel
