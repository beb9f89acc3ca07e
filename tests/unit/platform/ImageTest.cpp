// orvel::Image against files made by well-known tools: every decoder must give
// the pixels the tool reports; GPU-compressed payloads are checked by letting
// Mesa decode what the Image hands to GL. Plus hand-built headers for the
// format rules, corrupt input, and saving read back by ImageMagick.
#include "GLTestSupport.h"
#include "ImageTestSupport.h"

#include "platform/Image.h"
#include "platform/image/Etc1.h"
#include "platform/image/Tga.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include <unistd.h>

using orvel::Image;
using PF = orvel::Image::PixelFormat;
using Format = orvel::Image::Format;
using namespace imagetest;

namespace {

struct ImageRef {
    Image* image = new Image();
    ~ImageRef() { image->release(); }
    Image* operator->() { return image; }
};

bool load(Image* image, const std::vector<uint8_t>& bytes) {
    return image->initWithImageData(bytes.data(), int32_t(bytes.size()));
}

struct DecodeCase {
    const char* file;
    Format fileType;
    PF format;
    int tolerance;
    bool premultipliedReference;  // the tool reports straight alpha; ours is premultiplied
    bool bottomUp;                // TGA rows come bottom row first
};

const DecodeCase kDecodeCases[] = {
    {"png_rgb.png", Format::PNG, PF::RGB888, 0, false, false},
    {"png_palette_trns.png", Format::PNG, PF::RGBA8888, 0, false, false},
    {"png_grey.png", Format::PNG, PF::I8, 0, false, false},
    {"png_grey4.png", Format::PNG, PF::I8, 0, false, false},
    {"png_grey_alpha.png", Format::PNG, PF::AI88, 0, false, false},
    {"png_rgb16.png", Format::PNG, PF::RGB888, 0, false, false},
    {"png_rgba16.png", Format::PNG, PF::RGBA8888, 0, false, false},
    {"png_interlaced.png", Format::PNG, PF::RGBA8888, 0, false, false},
    {"jpg_colour.jpg", Format::JPG, PF::RGB888, 2, false, false},
    {"jpg_grey.jpg", Format::JPG, PF::I8, 2, false, false},
    {"jpg_progressive.jpg", Format::JPG, PF::RGB888, 2, false, false},
    {"tiff_rgb.tif", Format::TIFF, PF::RGBA8888, 0, false, false},
    {"tiff_rgba_lzw.tif", Format::TIFF, PF::RGBA8888, 1, true, false},
    {"tiff_grey_zip.tif", Format::TIFF, PF::RGBA8888, 0, false, false},
    {"webp_lossy.webp", Format::WEBP, PF::RGB888, 0, false, false},
    {"webp_lossless.webp", Format::WEBP, PF::RGB888, 0, false, false},
    {"webp_alpha.webp", Format::WEBP, PF::RGBA8888, 1, true, false},
    {"webp_lossless_alpha.webp", Format::WEBP, PF::RGBA8888, 1, true, false},
    {"tga_raw_bl.tga", Format::TGA, PF::RGBA8888, 0, false, true},
    {"tga_rle_bl.tga", Format::TGA, PF::RGBA8888, 0, false, true},
    {"tga_raw_tl.tga", Format::TGA, PF::RGBA8888, 0, false, true},
    {"tga_rle_tl.tga", Format::TGA, PF::RGBA8888, 0, false, true},
    {"tga_rgb.tga", Format::TGA, PF::RGB888, 0, false, true},
    {"tga_grey.tga", Format::TGA, PF::I8, 0, false, true},
    {"tga_image_id.tga", Format::TGA, PF::RGBA8888, 0, false, true},
};

std::string stem(const std::string& file) { return file.substr(0, file.rfind('.')); }

}  // namespace

TEST(Image, DecodesLikeTheToolsThatMadeTheFiles) {
    ASSERT_FALSE(fixtureDir().empty());
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.file);
        ImageRef image;
        ASSERT_TRUE(load(image.image, readBytes(fixture(c.file))));
        EXPECT_EQ(image->getFileType(), c.fileType);
        EXPECT_EQ(image->getRenderFormat(), c.format);
        EXPECT_EQ(image->getWidth(), 61);
        EXPECT_EQ(image->getHeight(), 37);
        EXPECT_EQ(image->getNumberOfMipmaps(), 0);
        EXPECT_EQ(image->getDataLen(), 61 * 37 * image->getBitPerPixel() / 8);
        std::vector<uint8_t> expected = readBytes(fixture(stem(c.file) + ".rgba"));
        if (c.premultipliedReference) premultiply(expected);
        EXPECT_EQ(image->hasPremultipliedAlpha(), c.fileType == Format::TIFF || c.premultipliedReference);
        int worst = compareRgba(stem(c.file), expected, toRgba(*image.image, c.bottomUp), 61, 37, c.tolerance);
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST(Image, TruncatedFilesAreRefused) {
    // Short reads fail: half a PNG, JPEG (libjpeg would pad it with grey), WebP or DDS.
    for (const char* name : {"png_rgb.png", "jpg_colour.jpg", "jpg_progressive.jpg", "webp_lossy.webp", "dds_dxt1.dds",
                             "etc2_rgba.pkm", "tga_raw_bl.tga"}) {
        std::vector<uint8_t> bytes = readBytes(fixture(name));
        bytes.resize(bytes.size() / 2);
        ImageRef image;
        EXPECT_FALSE(load(image.image, bytes)) << name;
    }
    // A JPEG cut short with its end marker put back is just as short.
    std::vector<uint8_t> jpeg = readBytes(fixture("jpg_colour.jpg"));
    jpeg.resize(jpeg.size() / 2);
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    ImageRef image;
    EXPECT_FALSE(load(image.image, jpeg));
}

TEST(Image, RefusesColourMappedTgaAndShortInput) {
    ImageRef image;
    EXPECT_FALSE(load(image.image, readBytes(fixture("tga_palette.tga"))));
    // Exactly the PNG signature is not a PNG (9 bytes are needed) and no TGA either.
    const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    ImageRef other;
    EXPECT_FALSE(other->initWithImageData(signature, 8));
    EXPECT_EQ(other->getFileType(), Format::UNKNOWN);
    EXPECT_FALSE(other->initWithImageData(nullptr, 10));
    EXPECT_FALSE(other->initWithImageData(signature, 0));
}

TEST(Image, PkmEtc1IsRecognisedButNotKept) {
    ImageRef image;
    EXPECT_FALSE(load(image.image, readBytes(fixture("etc1.pkm"))));
    EXPECT_EQ(image->getFileType(), Format::ETC);
    EXPECT_EQ(image->getWidth(), 61);
    EXPECT_EQ(image->getHeight(), 37);
    EXPECT_EQ(image->getData(), nullptr);
}

namespace {

// Uploads a compressed level and lets the GL implementation decode it.
std::vector<uint8_t> glDecode(uint32_t internalFormat, int level, int w, int h, const Image::MipmapInfo& info) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, info.len, info.address);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    GLenum error = glGetError();
    glDeleteTextures(1, &texture);
    if (error != GL_NO_ERROR) {
        ADD_FAILURE() << "GL error 0x" << std::hex << error << " at level " << level;
        return {};
    }
    return out;
}

}  // namespace

TEST(Image, DdsLevelsDecodeLikeTheTools) {
    ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the GL tests need a display (run under Xvfb)";
    struct Case {
        const char* name;
        PF format;
        int tolerance;
    } cases[] = {{"dds_dxt1", PF::S3TC_DXT1, 1}, {"dds_dxt3", PF::S3TC_DXT3, 1}, {"dds_dxt5", PF::S3TC_DXT5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageRef image;
        ASSERT_TRUE(load(image.image, readBytes(fixture(std::string(c.name) + ".dds"))));
        EXPECT_EQ(image->getFileType(), Format::S3TC);
        EXPECT_EQ(image->getRenderFormat(), c.format);
        EXPECT_TRUE(image->isCompressed());
        ASSERT_EQ(image->getNumberOfMipmaps(), 7);
        const uint32_t glFormat = image->getPixelFormatInfo().internalFormat;
        for (int level = 0; level < 7; ++level) {
            SCOPED_TRACE(level);
            const Image::MipmapInfo& info = image->getMipmaps()[level];
            int w = std::max(64 >> level, 1), h = std::max(64 >> level, 1);
            EXPECT_EQ(info.address, image->getData() + info.offset);
            std::vector<uint8_t> expected =
                readBytes(fixture(std::string(c.name) + ".level" + std::to_string(level) + ".rgba"));
            std::vector<uint8_t> actual = glDecode(glFormat, level, w, h, info);
            std::string label = std::string(c.name) + ".level" + std::to_string(level);
            EXPECT_LE(compareRgba(label, expected, actual, w, h, c.tolerance), c.tolerance);
        }
    }
}

TEST(Image, DdsLevelLengthsFollowTheBlockSize) {
    // 64 x 64 DXT1, 7 levels: 8-byte blocks, at least one block per level.
    ImageRef image;
    ASSERT_TRUE(load(image.image, readBytes(fixture("dds_dxt1.dds"))));
    const int32_t expected[] = {2048, 512, 128, 32, 8, 8, 8};
    int32_t offset = 0;
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(image->getMipmaps()[i].len, expected[i]) << i;
        EXPECT_EQ(image->getMipmaps()[i].offset, offset) << i;
        offset += expected[i];
    }
    EXPECT_EQ(image->getDataLen(), offset);
}

TEST(Image, Etc2PayloadDecodesLikeTheEncoderReports) {
    ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the GL tests need a display (run under Xvfb)";
    struct Case {
        const char* name;
        PF format;
        int width, height;
    } cases[] = {{"etc2_rgb", PF::ETC2_RGB, 64, 64}, {"etc2_rgba", PF::ETC2_RGBA, 61, 37}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = readBytes(fixture(std::string(c.name) + ".pkm"));
        ImageRef image;
        ASSERT_TRUE(load(image.image, file));
        EXPECT_EQ(image->getFileType(), Format::ETC2);
        EXPECT_EQ(image->getRenderFormat(), c.format);
        EXPECT_EQ(image->getWidth(), c.width);
        EXPECT_EQ(image->getHeight(), c.height);
        EXPECT_EQ(image->getNumberOfMipmaps(), 0);
        ASSERT_EQ(size_t(image->getDataLen()), file.size() - 16);
        EXPECT_EQ(memcmp(image->getData(), file.data() + 16, file.size() - 16), 0);
        Image::MipmapInfo whole{image->getData(), 0, image->getDataLen()};
        std::vector<uint8_t> actual = glDecode(image->getPixelFormatInfo().internalFormat, 0, c.width, c.height, whole);
        std::vector<uint8_t> expected = readBytes(fixture(std::string(c.name) + ".rgba"));
        EXPECT_EQ(compareRgba(c.name, expected, actual, c.width, c.height, 0), 0);
    }
}

TEST(Image, Etc2RefusesAPayloadShorterThanItsBlocks) {
    std::vector<uint8_t> file = readBytes(fixture("etc2_rgb.pkm"));
    file.resize(file.size() - 1);
    ImageRef image;
    EXPECT_FALSE(load(image.image, file));
}

namespace {

void putLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> pvr3Header(uint32_t width, uint32_t height, uint32_t levels, const char* channels,
                                const uint8_t* bits, uint32_t flags = 0, uint32_t metadata = 0) {
    std::vector<uint8_t> b(52, 0);
    b.resize(52 + metadata, 0xEE);
    memcpy(b.data(), "PVR\x03", 4);
    putLE32(b, 4, flags);
    for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(channels[i]), b[12 + i] = bits[i];
    putLE32(b, 24, height);
    putLE32(b, 28, width);
    putLE32(b, 32, 1);
    putLE32(b, 36, 1);
    putLE32(b, 40, 1);
    putLE32(b, 44, levels);
    putLE32(b, 48, metadata);
    return b;
}

}  // namespace

TEST(Image, PvrLevelsAreClippedToTheBytesPresent) {
    const uint8_t rgba8[4] = {8, 8, 8, 8};
    struct Case {
        uint32_t levels;
        size_t payload;
        std::vector<int32_t> lengths;
    } cases[] = {
        {3, 96, {64, 16, 16}},                               // 4x4, 2x2 and 1x1 levels each count at least 2x2 pixels
        {3, 70, {64}},                                       // the second level lacks its pixels: the list ends
        {3, 86, {64, 16, 6}},                                // the 1 x 1 level needs 4 of the 16 bytes counted
        {40, 200, {64, 16, 16, 16, 16, 16, 16, 16, 16, 8}},  // more levels than bytes
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = pvr3Header(4, 4, c.levels, "rgba", rgba8, 2, 5);
        for (size_t i = 0; i < c.payload; ++i) file.push_back(uint8_t(i));
        ImageRef image;
        ASSERT_TRUE(load(image.image, file));
        EXPECT_EQ(image->getFileType(), Format::PVR);
        EXPECT_EQ(image->getRenderFormat(), PF::RGBA8888);
        EXPECT_TRUE(image->hasPremultipliedAlpha());
        EXPECT_EQ(image->getDataLen(), int32_t(c.payload));
        EXPECT_EQ(image->getData()[0], 0);  // metadata skipped
        ASSERT_EQ(image->getNumberOfMipmaps(), int32_t(c.lengths.size()));
        for (size_t i = 0; i < c.lengths.size(); ++i) EXPECT_EQ(image->getMipmaps()[i].len, c.lengths[i]) << i;
    }
    // A first level without all its pixels, and no levels over too few bytes: refused.
    for (uint32_t levels : {1u, 0u}) {
        std::vector<uint8_t> file = pvr3Header(4, 4, levels, "rgba", rgba8);
        file.resize(file.size() + 63);
        ImageRef image;
        EXPECT_FALSE(load(image.image, file)) << levels;
        file.push_back(0);
        ImageRef whole;
        EXPECT_TRUE(load(whole.image, file)) << levels;
    }
    // Metadata longer than the file, PVRTC and ETC1 payloads: refused.
    std::vector<uint8_t> bad = pvr3Header(4, 4, 1, "rgba", rgba8);
    putLE32(bad, 48, 1000);
    ImageRef image;
    EXPECT_FALSE(load(image.image, bad));
    for (uint32_t compressed : {0u, 3u, 6u}) {
        std::vector<uint8_t> file = pvr3Header(4, 4, 1, "\0\0\0\0", (const uint8_t*)"\0\0\0\0");
        putLE32(file, 8, compressed);
        file.resize(file.size() + 64);
        ImageRef other;
        EXPECT_FALSE(load(other.image, file)) << compressed;
    }
}

TEST(Image, PvrVersion2LevelsStopAtTheHeaderLength) {
    std::vector<uint8_t> file(52, 0);
    putLE32(file, 4, 8);          // height
    putLE32(file, 8, 8);          // width
    putLE32(file, 16, 0x13);      // RGB565
    putLE32(file, 20, 128 + 32);  // data length in the header: levels 0 and 1
    memcpy(file.data() + 44, "PVR!", 4);
    file.resize(52 + 400, 7);
    ImageRef image;
    ASSERT_TRUE(load(image.image, file));
    EXPECT_EQ(image->getRenderFormat(), PF::RGB565);
    EXPECT_EQ(image->getDataLen(), 400);
    ASSERT_EQ(image->getNumberOfMipmaps(), 2);
    EXPECT_EQ(image->getMipmaps()[0].len, 128);
    EXPECT_EQ(image->getMipmaps()[1].len, 32);
    // No level list (header length 0): the data must still hold every pixel, which a
    // crafted width far beyond the bytes present does not.
    putLE32(file, 20, 0);
    ImageRef whole;
    ASSERT_TRUE(load(whole.image, file));
    EXPECT_EQ(whole->getNumberOfMipmaps(), 0);
    putLE32(file, 8, 659463);
    ImageRef crafted;
    EXPECT_FALSE(load(crafted.image, file));
    putLE32(file, 8, 8);
    // BGRA8888 needs the GL extension, which a desktop context does not report.
    putLE32(file, 16, 0x1A);
    ImageRef bgra;
    EXPECT_FALSE(load(bgra.image, file));
}

TEST(Image, CraftedHeadersAreRefused) {
    // DDS: a level 0 larger than the file, zero and huge sizes, an unknown code.
    std::vector<uint8_t> dds = readBytes(fixture("dds_dxt5.dds"));
    ASSERT_GT(dds.size(), 128u);
    struct Patch {
        size_t at;
        uint32_t value;
    } patches[] = {{12, 4096}, {16, 0}, {12, 0x80000000u}, {84, 0x31545844 + 0x100}};
    for (const Patch& p : patches) {
        std::vector<uint8_t> file = dds;
        putLE32(file, p.at, p.value);
        ImageRef image;
        EXPECT_FALSE(load(image.image, file)) << p.at << " " << p.value;
    }
    // A mipmap count beyond the table and beyond the chain is cut to the levels present.
    std::vector<uint8_t> many = dds;
    putLE32(many, 28, 1000);
    ImageRef image;
    ASSERT_TRUE(load(image.image, many));
    EXPECT_EQ(image->getNumberOfMipmaps(), 7);
    // A truncated level list keeps only whole levels.
    std::vector<uint8_t> cut(dds.begin(), dds.begin() + 128 + 4096 + 1024 + 10);
    ImageRef shortImage;
    ASSERT_TRUE(load(shortImage.image, cut));
    EXPECT_EQ(shortImage->getNumberOfMipmaps(), 2);
    // A PNG header claiming 100000 x 100000 RGBA: over the size cap, refused before reading.
    std::vector<uint8_t> png = readBytes(fixture("png_rgb.png"));
    png[16] = 0, png[17] = 1, png[18] = 0x86, png[19] = 0xA0;
    png[20] = 0, png[21] = 1, png[22] = 0x86, png[23] = 0xA0;
    ImageRef big;
    EXPECT_FALSE(load(big.image, png));
}

// Truncations and byte flips of every fixture: refused or decoded, never a crash
// (the sanitizer build turns any overrun into a failure).
TEST(Image, CorruptAndTruncatedFilesAreRefusedSafely) {
    const char* files[] = {"png_rgb.png",
                           "png_palette_trns.png",
                           "png_interlaced.png",
                           "jpg_colour.jpg",
                           "jpg_progressive.jpg",
                           "tiff_rgba_lzw.tif",
                           "webp_lossy.webp",
                           "webp_lossless_alpha.webp",
                           "tga_rle_tl.tga",
                           "tga_raw_bl.tga",
                           "dds_dxt3.dds",
                           "etc2_rgba.pkm",
                           "etc1.pkm"};
    const unsigned seed = std::random_device{}();
    std::printf("Image.CorruptAndTruncatedFilesAreRefusedSafely seed %u\n", seed);
    std::mt19937 random(seed);
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = readBytes(fixture(name));
        ASSERT_FALSE(original.empty());
        for (size_t length : {size_t(1), size_t(3), size_t(17), size_t(52), original.size() / 2, original.size() - 1}) {
            if (length >= original.size()) continue;
            std::vector<uint8_t> cut(original.begin(), original.begin() + length);
            ImageRef image;
            load(image.image, cut);
        }
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> bytes = original;
            int flips = 1 + int(random() % 8);
            for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = uint8_t(random());
            ImageRef image;
            if (load(image.image, bytes)) {
                ASSERT_NE(image->getData(), nullptr);
                ASSERT_GT(image->getDataLen(), 0);
            }
        }
    }
}

TEST(Image, RawDataNeedsSizeAndBytes) {
    std::vector<uint8_t> pixels(4 * 3 * 4, 9);
    ImageRef image;
    EXPECT_FALSE(image->initWithRawData(pixels.data(), int32_t(pixels.size()), 0, 3, 8));
    EXPECT_FALSE(image->initWithRawData(pixels.data(), int32_t(pixels.size()), 4, -3, 8));
    // The source must hold width * height * 4 bytes.
    EXPECT_FALSE(image->initWithRawData(pixels.data(), int32_t(pixels.size()) - 1, 4, 3, 8));
    ASSERT_TRUE(image->initWithRawData(pixels.data(), int32_t(pixels.size()), 4, 3, 8, true));
    EXPECT_EQ(image->getRenderFormat(), PF::RGBA8888);
    EXPECT_EQ(image->getDataLen(), 48);
    EXPECT_TRUE(image->hasPremultipliedAlpha());
    EXPECT_TRUE(image->hasAlpha());
    EXPECT_FALSE(image->isCompressed());
    EXPECT_EQ(image->getBitPerPixel(), 32);
}

namespace {

// One pixel (or one 4 x 4 block) of a pixel format, and the RGBA GL gives back for it.
struct UploadCase {
    PF format;
    std::vector<uint8_t> bytes;  // a pixel repeated over the 4 x 4 image, or the one block of it
    bool uploads;                // desktop GL takes the row's triple
    uint8_t rgba[4];             // read back as RGBA bytes
};

// Read back with glGetTexImage: luminance lands in red with green and blue 0, alpha
// alone comes with black, an absent alpha is 255. Packed and 5- or 6-bit channels
// widen as c * 255 / max, rounded: 16 of 31 is 132, 32 of 63 is 130. ETC2 blocks are
// ETC1's individual mode: both halves the 4-bit colour (F, 8, 0) widened to (FF, 88, 00),
// table 0 and every pixel index 0 adding 2. EAC alpha: base 0x60, multiplier 1, table
// 0, every index 4 (+2). S3TC colour 0 is (31, 32, 16) in 565, above colour 1, every
// index 0.
std::vector<UploadCase> uploadCases() {
    const std::vector<uint8_t> etc2Rgb = {0xFF, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> eacAlpha = {0x60, 0x10, 0x92, 0x49, 0x24, 0x92, 0x49, 0x24};
    const std::vector<uint8_t> dxtColour = {0x10, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    return {
        // GL_BGRA is an internal format only with an extension desktop GL lacks (which is
        // why the PVR reader refuses BGRA8888 files).
        {PF::BGRA8888, {0x10, 0x20, 0x30, 0x40}, false, {0, 0, 0, 0}},
        {PF::RGBA8888, {0x10, 0x80, 0xF0, 0x40}, true, {0x10, 0x80, 0xF0, 0x40}},
        {PF::RGB888, {0x10, 0x80, 0xF0}, true, {0x10, 0x80, 0xF0, 0xFF}},
        {PF::RGB565, {0x1F, 0x84}, true, {132, 130, 255, 255}},  // 0x841F: 16, 32, 31
        {PF::A8, {0x5A}, true, {0, 0, 0, 0x5A}},
        {PF::I8, {0x5A}, true, {0x5A, 0, 0, 0xFF}},
        {PF::AI88, {0x5A, 0x33}, true, {0x5A, 0, 0, 0x33}},
        {PF::RGBA4444, {0x17, 0xF8}, true, {255, 136, 17, 119}},  // 0xF817: 15, 8, 1, 7
        {PF::RGB5A1, {0x21, 0xF8}, true, {255, 0, 132, 255}},     // 0xF821: 31, 0, 16, 1
        {PF::ETC2_RGB, etc2Rgb, true, {255, 138, 2, 255}},
        {PF::ETC2_RGBA, join(eacAlpha, etc2Rgb), true, {255, 138, 2, 0x62}},
        {PF::S3TC_DXT1, dxtColour, true, {255, 130, 132, 255}},
        {PF::S3TC_DXT3, join(std::vector<uint8_t>(8, 0x77), dxtColour), true, {255, 130, 132, 0x77}},
        {PF::S3TC_DXT5, join({0x40, 0x10, 0, 0, 0, 0, 0, 0}, dxtColour), true, {255, 130, 132, 0x40}},
    };
}

}  // namespace

// Every row of the pixel-format table uploaded with its GL triple (compressed rows as
// their payload) and read back: the row describes the bytes the decoders hand over.
TEST(Image, EachPixelFormatUploadsAndReadsBackItsColour) {
    ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the GL tests need a display (run under Xvfb)";
    constexpr int kSize = 4;
    const auto& table = Image::getPixelFormatInfoMap();
    const std::vector<UploadCase> cases = uploadCases();
    EXPECT_EQ(table.size(), cases.size());
    for (const auto& row : table) {
        bool found = false;
        for (const UploadCase& c : cases) found = found || c.format == row.first;
        EXPECT_TRUE(found) << "a row with no upload case: " << int(row.first);
    }
    while (glGetError() != GL_NO_ERROR) {}
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(int(c.format));
        ASSERT_EQ(table.count(c.format), 1u);
        const Image::PixelFormatInfo& row = table.at(c.format);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Bits per pixel: a pixel's bytes, or a 4 x 4 block's spread over its 16 pixels.
        EXPECT_EQ(c.bytes.size() * 8, size_t(row.bpp) * (row.compressed ? kSize * kSize : 1));
        if (row.compressed) {
            EXPECT_EQ(row.format, 0xFFFFFFFFu);
            EXPECT_EQ(row.type, 0xFFFFFFFFu);
            glCompressedTexImage2D(GL_TEXTURE_2D, 0, row.internalFormat, kSize, kSize, 0, GLsizei(c.bytes.size()),
                                   c.bytes.data());
        } else {
            std::vector<uint8_t> pixels;
            for (int i = 0; i < kSize * kSize; ++i) pixels.insert(pixels.end(), c.bytes.begin(), c.bytes.end());
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(row.internalFormat), kSize, kSize, 0, row.format, row.type,
                         pixels.data());
        }
        const GLenum uploadError = glGetError();
        if (!c.uploads) {
            EXPECT_NE(uploadError, GLenum(GL_NO_ERROR));
            glDeleteTextures(1, &texture);
            continue;
        }
        EXPECT_EQ(uploadError, GLenum(GL_NO_ERROR));
        std::vector<uint8_t> actual(kSize * kSize * 4, 0xCD);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, actual.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glDeleteTextures(1, &texture);
        std::vector<uint8_t> expected;
        for (int i = 0; i < kSize * kSize; ++i) expected.insert(expected.end(), c.rgba, c.rgba + 4);
        EXPECT_EQ(compareRgba("pixel_format_" + std::to_string(int(c.format)), expected, actual, kSize, kSize, 0), 0);
    }
}

namespace {

std::string scratchPath(const std::string& name) {
    mkdir("image-scratch", 0755);
    return "image-scratch/" + name;
}

}  // namespace

TEST(Image, SavedPngAndJpegReadBackByImageMagick) {
    for (const char* source : {"png_rgb.png", "png_palette_trns.png"}) {
        SCOPED_TRACE(source);
        ImageRef image;
        ASSERT_TRUE(load(image.image, readBytes(fixture(source))));
        const std::vector<uint8_t> ours = toRgba(*image.image);
        const bool alpha = image->hasAlpha();

        // PNG, keeping alpha, then forced to RGB; the extension is compared in lower case.
        std::string kept = scratchPath(stem(source) + "_kept.PNG");
        ASSERT_TRUE(image->saveToFile(kept, false));
        EXPECT_EQ(compareRgba(stem(source) + "_kept", ours, imageMagickRgba(kept), 61, 37, 0), 0);
        std::string rgb = scratchPath(stem(source) + "_rgb.png");
        ASSERT_TRUE(image->saveToFile(rgb, true));
        std::vector<uint8_t> opaque = ours;
        for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
        EXPECT_EQ(compareRgba(stem(source) + "_rgb", opaque, imageMagickRgba(rgb), 61, 37, 0), 0);
        if (alpha) {
            // Read back through our own decoder as well: RGB, 3 bytes a pixel.
            ImageRef back;
            ASSERT_TRUE(load(back.image, readBytes(rgb)));
            EXPECT_EQ(back->getRenderFormat(), PF::RGB888);
        }

        // JPEG is lossy: ours must lose no more than ImageMagick's own encoder at the
        // same quality and sampling; ImageMagick and our decoder agree on the file.
        std::string jpg = scratchPath(stem(source) + ".jpg");
        ASSERT_TRUE(image->saveToFile(jpg));
        std::vector<uint8_t> magick = imageMagickRgba(jpg);
        ASSERT_EQ(magick.size(), opaque.size());
        std::string reference = scratchPath(stem(source) + "_reference.jpg");
        std::string command = "/usr/bin/convert '" + rgb + "' -quality 90 -sampling-factor 2x2 '" + reference + "'";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        std::vector<uint8_t> referencePixels = imageMagickRgba(reference);
        ASSERT_EQ(referencePixels.size(), opaque.size());
        double ourError = 0, referenceError = 0;
        for (size_t i = 0; i < magick.size(); ++i) {
            ourError += std::abs(int(magick[i]) - int(opaque[i]));
            referenceError += std::abs(int(referencePixels[i]) - int(opaque[i]));
        }
        EXPECT_LE(ourError, referenceError * 1.05 + magick.size() * 0.1);
        ImageRef back;
        ASSERT_TRUE(load(back.image, readBytes(jpg)));
        EXPECT_LE(compareRgba(stem(source) + "_jpg", magick, toRgba(*back.image), 61, 37, 2), 2);
    }
}

TEST(Image, SaveRefusesOtherExtensionsAndFormats) {
    ImageRef image;
    ASSERT_TRUE(load(image.image, readBytes(fixture("png_rgb.png"))));
    EXPECT_FALSE(image->saveToFile(scratchPath("picture.bmp")));
    EXPECT_FALSE(image->saveToFile(scratchPath("no_extension")));
    ImageRef grey;
    ASSERT_TRUE(load(grey.image, readBytes(fixture("png_grey.png"))));
    EXPECT_FALSE(grey->saveToFile(scratchPath("grey.png")));
    ImageRef compressed;
    ASSERT_TRUE(load(compressed.image, readBytes(fixture("dds_dxt1.dds"))));
    EXPECT_FALSE(compressed->saveToFile(scratchPath("dxt.png")));
    // A folder that does not exist: the write fails, nothing is claimed.
    EXPECT_FALSE(image->saveToFile("image-scratch/missing/folder/x.png"));
}

// The script layer decodes on a pool of 3 workers: the same files decoded on
// three threads at once give the same bytes as one after another.
TEST(Image, DecodesInParallelOnThreeWorkers) {
    const char* files[] = {"png_interlaced.png", "jpg_progressive.jpg", "tiff_rgba_lzw.tif", "webp_alpha.webp",
                           "tga_rle_tl.tga",     "dds_dxt5.dds",        "etc2_rgba.pkm"};
    std::vector<std::vector<uint8_t>> inputs, expected;
    for (const char* name : files) {
        inputs.push_back(readBytes(fixture(name)));
        ImageRef image;
        ASSERT_TRUE(load(image.image, inputs.back())) << name;
        expected.emplace_back(image->getData(), image->getData() + image->getDataLen());
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 3; ++worker) {
        workers.emplace_back([&, worker] {
            for (int round = 0; round < 10; ++round) {
                for (size_t i = 0; i < inputs.size(); ++i) {
                    size_t pick = (i + size_t(worker)) % inputs.size();
                    Image* image = new Image();
                    bool ok = image->initWithImageData(inputs[pick].data(), int32_t(inputs[pick].size()));
                    if (!ok || size_t(image->getDataLen()) != expected[pick].size() ||
                        memcmp(image->getData(), expected[pick].data(), expected[pick].size()) != 0)
                        ++mismatches;
                    image->release();
                }
            }
        });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Image, GzipAndOvzWrappedPngDecodeLikeThePlainFile) {
    ImageRef plain;
    ASSERT_TRUE(load(plain.image, readBytes(fixture("png_rgb.png"))));
    for (const char* wrapped : {"png_rgb.png.gz", "png_rgb.ovz"}) {
        SCOPED_TRACE(wrapped);
        std::vector<uint8_t> bytes = readBytes(fixture(wrapped));
        ImageRef image;
        ASSERT_TRUE(load(image.image, bytes));
        EXPECT_EQ(image->getFileType(), Format::PNG);
        ASSERT_EQ(image->getDataLen(), plain->getDataLen());
        EXPECT_EQ(memcmp(image->getData(), plain->getData(), size_t(plain->getDataLen())), 0);
        // A damaged wrapper fails the load.
        bytes.resize(bytes.size() - 8);
        ImageRef broken;
        EXPECT_FALSE(load(broken.image, bytes));
    }
}

TEST(Image, LoadsFilesThroughTheFileSystem) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string path = std::string(cwd) + "/" + fixture("webp_lossless.webp");
    ImageRef image;
    ASSERT_TRUE(image->initWithImageFile(path));
    EXPECT_EQ(image->getFilePath(), path);
    EXPECT_EQ(image->getFileType(), Format::WEBP);
    EXPECT_EQ(image->getWidth(), 61);
    ImageRef missing;
    EXPECT_FALSE(missing->initWithImageFile(std::string(cwd) + "/image-fixtures/no-such-file.png"));
    EXPECT_EQ(missing->getFilePath(), std::string(cwd) + "/image-fixtures/no-such-file.png");

    orvel::TgaImage* tga = orvel::readTgaFile(std::string(cwd) + "/" + fixture("tga_rle_tl.tga"));
    ASSERT_NE(tga, nullptr);
    EXPECT_EQ(tga->status, orvel::TGA_OK);
    EXPECT_EQ(tga->width, 61);
    orvel::freeTga(tga);
    EXPECT_EQ(orvel::readTgaFile(std::string(cwd) + "/image-fixtures/no-such-file.tga"), nullptr);
}
