// A decoded image: pixel rows or a GPU-compressed payload with its mipmap
// levels, made from a file or a memory buffer, and PNG/JPEG saving. One Image
// per thread: the script layer decodes on its worker pool; the process-wide
// tables and switches are fixed after start-up.
#pragma once

#include "base/Ref.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvel {

struct TgaImage;

class Image : public Ref {
public:
    enum class Format {
        JPG = 0,
        PNG = 1,
        TIFF = 2,
        WEBP = 3,
        PVR = 4,
        ETC = 5,
        ETC2 = 6,
        S3TC = 7,
        TGA = 8,
        UNKNOWN = 10,
    };

    enum class PixelFormat {
        NONE = -1,
        BGRA8888 = 1,
        RGBA8888 = 2,
        RGB888 = 3,
        RGB565 = 4,
        A8 = 5,
        I8 = 6,
        AI88 = 7,
        RGBA4444 = 8,
        RGB5A1 = 9,
        PVRTC4 = 10,
        PVRTC4A = 11,
        PVRTC2 = 12,
        PVRTC2A = 13,
        ETC = 14,
        ETC2_RGB = 15,
        ETC2_RGBA = 16,
        S3TC_DXT1 = 17,
        S3TC_DXT3 = 18,
        S3TC_DXT5 = 19,
    };

    struct PixelFormatInfo {
        uint32_t internalFormat;
        uint32_t format;  // 0xFFFFFFFF for compressed data
        uint32_t type;    // 0xFFFFFFFF for compressed data
        int bpp;
        bool compressed;
        bool alpha;
    };
    using PixelFormatInfoMap = std::map<PixelFormat, PixelFormatInfo>;

    struct MipmapInfo {
        unsigned char* address = nullptr;
        int32_t offset = 0;
        int32_t len = 0;
    };
    static constexpr int MIPMAP_MAX = 16;

    Image();
    ~Image() override;

    // Any thread (one Image per thread). Reads through FileUtils.
    bool initWithImageFile(const std::string& path);
    // Any thread. The caller keeps ownership of the bytes.
    bool initWithImageData(const unsigned char* data, int32_t dataLen);
    // Any thread. Copies width * height * 4 RGBA bytes; dataLen must cover them.
    bool initWithRawData(const unsigned char* data, int32_t dataLen, int32_t width, int32_t height,
                         int32_t bitsPerComponent, bool premultiplied = false);
    // Any thread. ".png" or ".jpg" by the path's extension; RGB888/RGBA8888 only.
    bool saveToFile(const std::string& path, bool isToRGB = true);

    unsigned char* getData() const { return _data; }
    int32_t getDataLen() const { return _dataLen; }
    int32_t getWidth() const { return _width; }
    int32_t getHeight() const { return _height; }
    Format getFileType() const { return _fileType; }
    PixelFormat getRenderFormat() const { return _renderFormat; }
    int32_t getNumberOfMipmaps() const { return _numberOfMipmaps; }
    const MipmapInfo* getMipmaps() const { return _mipmaps; }
    bool hasPremultipliedAlpha() const { return _hasPremultipliedAlpha; }
    const std::string& getFilePath() const { return _filePath; }

    // The table row of renderFormat; a zeroed row for formats without one.
    const PixelFormatInfo& getPixelFormatInfo() const;
    int getBitPerPixel() const { return getPixelFormatInfo().bpp; }
    bool hasAlpha() const { return getPixelFormatInfo().alpha; }
    bool isCompressed() const { return getPixelFormatInfo().compressed; }

    static const PixelFormatInfoMap& getPixelFormatInfoMap();
    // Main thread, before decoding starts: the premultiplied flag of PVR v2 files.
    static void setPvrHavePremultipliedAlpha(bool haveAlphaPremultiplied);

protected:
    bool initWithJpgData(const unsigned char* data, size_t dataLen);
    bool initWithPngData(const unsigned char* data, size_t dataLen);
    bool initWithTiffData(const unsigned char* data, size_t dataLen);
    bool initWithWebpData(const unsigned char* data, size_t dataLen);
    bool initWithPvrData(const unsigned char* data, size_t dataLen);
    bool initWithPvrV2Data(const unsigned char* data, size_t dataLen);
    bool initWithPvrV3Data(const unsigned char* data, size_t dataLen);
    bool initWithEtcData(const unsigned char* data, size_t dataLen);
    bool initWithEtc2Data(const unsigned char* data, size_t dataLen);
    bool initWithS3TCData(const unsigned char* data, size_t dataLen);
    bool initWithTgaData(TgaImage* tgaData);

    bool saveImageToPng(const std::string& filePath, bool isToRGB);
    bool saveImageToJpg(const std::string& filePath);

    bool encodePng(bool isToRGB, std::vector<unsigned char>& out) const;
    bool encodeJpg(std::vector<unsigned char>& out) const;

    Format detectFormat(const unsigned char* data, size_t dataLen) const;
    // Takes a malloc'd copy of bytes as the image's data.
    bool copyData(const unsigned char* bytes, size_t length);
    void premultiplyAlpha();

    unsigned char* _data = nullptr;
    int32_t _dataLen = 0;
    int32_t _width = 0;
    int32_t _height = 0;
    Format _fileType = Format::UNKNOWN;
    PixelFormat _renderFormat = PixelFormat::NONE;
    MipmapInfo _mipmaps[MIPMAP_MAX];
    int32_t _numberOfMipmaps = 0;
    bool _hasPremultipliedAlpha = false;
    std::string _filePath;
};

}  // namespace orvel
