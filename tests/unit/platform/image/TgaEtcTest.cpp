// The TGA reader and the PKM/ETC1 codec: ETC1 against etc1tool (its decode and
// its encoding byte for byte), TGA records built from the format's layout.
#include "ExpectedLogLines.h"
#include "ImageTestSupport.h"

#include "platform/Image.h"
#include "platform/image/Etc1.h"
#include "platform/image/Tga.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvel;
using imagetest::fixture;
using imagetest::readBytes;

namespace {

std::vector<uint8_t> tgaHeader(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor) {
    std::vector<uint8_t> h(18, 0);
    h[2] = type;
    h[12] = uint8_t(width), h[13] = uint8_t(width >> 8);
    h[14] = uint8_t(height), h[15] = uint8_t(height >> 8);
    h[16] = depth;
    h[17] = descriptor;
    return h;
}

struct TgaRef {
    TgaImage* tga;
    explicit TgaRef(const std::vector<uint8_t>& bytes) : tga(readTgaBuffer(bytes.data(), int32_t(bytes.size()))) {}
    ~TgaRef() { freeTga(tga); }
};

}  // namespace

TEST(Tga, StatusOfBrokenOrUnsupportedInput) {
    EXPECT_EQ(readTgaBuffer(nullptr, 10), nullptr);
    std::vector<uint8_t> raw = tgaHeader(2, 2, 2, 24, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int status;
    } cases[] = {
        {"17 bytes", std::vector<uint8_t>(raw.begin(), raw.begin() + 17), TGA_ERROR_MEMORY},
        {"colour-mapped", tgaHeader(1, 2, 2, 8, 0), TGA_ERROR_INDEXED},
        {"type 9", tgaHeader(9, 2, 2, 8, 0), TGA_ERROR_UNSUPPORTED},
        {"depth 15", tgaHeader(2, 2, 2, 15, 0), TGA_ERROR_UNSUPPORTED},
        {"width 0", tgaHeader(2, 0, 2, 24, 0), TGA_ERROR_UNSUPPORTED},
        {"width 40000", tgaHeader(2, 40000, 2, 24, 0), TGA_ERROR_UNSUPPORTED},
        {"one byte short",
         [&] {
             auto b = raw;
             b.resize(18 + 12 - 1, 1);
             return b;
         }(),
         TGA_ERROR_READING},
        {"huge, no pixels", tgaHeader(2, 32767, 32767, 32, 0), TGA_ERROR_MEMORY},
        {"id field past the end",
         [&] {
             auto b = raw;
             b[0] = 200;
             b.resize(18 + 12, 1);
             return b;
         }(),
         TGA_ERROR_READING},
    };
    for (const Case& c : cases) {
        TgaRef r(c.bytes);
        ASSERT_NE(r.tga, nullptr) << c.what;
        EXPECT_EQ(r.tga->status, c.status) << c.what;
    }
}

TEST(Tga, RowsComeBottomFirstForEitherOrigin) {
    // 1 x 3 greyscale: file rows 10, 20, 30.
    for (uint8_t descriptor : {uint8_t(0x00), uint8_t(0x20)}) {
        std::vector<uint8_t> file = tgaHeader(3, 1, 3, 8, descriptor);
        file.insert(file.end(), {10, 20, 30});
        TgaRef r(file);
        ASSERT_EQ(r.tga->status, TGA_OK);
        EXPECT_EQ(r.tga->flipped, 0);
        const uint8_t* d = r.tga->imageData;
        if (descriptor) {
            EXPECT_EQ(d[0], 30);  // top-left origin: the last file row comes first
            EXPECT_EQ(d[2], 10);
        } else {
            EXPECT_EQ(d[0], 10);
            EXPECT_EQ(d[2], 30);
        }
    }
}

TEST(Tga, RunLengthPacketsAndShortStreams) {
    // 5 pixels of 24 bits: a repeat packet of 3, then a raw packet of 2 (BGR in the file).
    std::vector<uint8_t> file = tgaHeader(10, 5, 1, 24, 0);
    file.insert(file.end(), {0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9});
    TgaRef r(file);
    ASSERT_EQ(r.tga->status, TGA_OK);
    const uint8_t expected[] = {3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7};
    EXPECT_EQ(memcmp(r.tga->imageData, expected, sizeof expected), 0);
    // A packet running past the pixel count is cut; a stream ending early leaves zeros.
    std::vector<uint8_t> longRun = tgaHeader(10, 2, 1, 24, 0);
    longRun.insert(longRun.end(), {0xFF, 1, 2, 3});
    TgaRef a(longRun);
    ASSERT_EQ(a.tga->status, TGA_OK);
    std::vector<uint8_t> shortStream = tgaHeader(10, 4, 1, 24, 0);
    shortStream.insert(shortStream.end(), {0x03, 1, 2, 3, 4});
    TgaRef b(shortStream);
    ASSERT_EQ(b.tga->status, TGA_OK);
    EXPECT_EQ(b.tga->imageData[0], 3);
    for (int i = 3; i < 12; ++i) EXPECT_EQ(b.tga->imageData[i], 0) << i;
}

TEST(Tga, RunLengthBytesThatCannotHoldTheirPixelsAreRefused) {
    // Through the image front end, as jsb.loadImage decodes. A packet stores at most
    // 128 pixels and takes at least 1 + bytes-per-pixel bytes.
    auto rle = [](uint16_t width, uint16_t height, uint8_t depth, std::vector<uint8_t> data) {
        std::vector<uint8_t> file = tgaHeader(10, width, height, depth, 0x20);
        file.insert(file.end(), data.begin(), data.end());
        return file;
    };
    // 64 x 64 in raw packets of 128 pixels, every pixel (i, i, i).
    std::vector<uint8_t> whole = tgaHeader(10, 64, 64, 24, 0);
    for (int packet = 0; packet < 32; ++packet) {
        whole.push_back(0x7F);
        for (int i = 0; i < 128; ++i) whole.insert(whole.end(), 3, uint8_t(packet));
    }
    const std::vector<uint8_t> halfCut(whole.begin(), whole.begin() + whole.size() / 2);
    std::vector<uint8_t> withId = rle(256, 1, 24, {0x80, 1, 2, 3, 0x80, 1, 2, 3});
    withId[0] = 40;  // an image ID field the bytes cannot even hold
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int needed;  // bytes of pixel data the refusal names; 0: the image loads
        int has;
    } cases[] = {
        {"header only, 16384 x 16384", rle(16384, 16384, 32, {}), 16384 * 16384 / 128 * 5, 0},
        {"header only, 4096 x 4096", rle(4096, 4096, 24, {}), 4096 * 4096 / 128 * 4, 0},
        {"one full repeat packet for 64 x 64", rle(64, 64, 32, {0xFF, 1, 2, 3, 4}), 32 * 5, 5},
        {"a packet byte and no pixel", rle(1, 1, 24, {0x80}), 4, 1},
        {"one byte short of two repeat packets", rle(256, 1, 24, {0xFF, 1, 2, 3, 0xFF, 1, 2}), 8, 7},
        {"an ID field past the end", withId, 8, 0},
        {"two repeat packets for 256 pixels", rle(256, 1, 24, {0xFF, 1, 2, 3, 0xFF, 1, 2, 3}), 0, 0},
        {"the upper half of a file cut in the middle", halfCut, 0, 0},
        {"a run cut short", rle(4, 1, 24, {0x03, 1, 2, 3, 4}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t width = uint16_t(c.file[12] | c.file[13] << 8), height = uint16_t(c.file[14] | c.file[15] << 8);
        Image* image = new Image();
        bool loaded = false;
        const loglines::Captured log =
            loglines::capture([&] { loaded = image->initWithImageData(c.file.data(), int32_t(c.file.size())); });
        if (c.needed) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(log.out + log.err, "E/image: a run-length TGA image of " + std::to_string(width) + " x " +
                                             std::to_string(height) + " needs at least " + std::to_string(c.needed) +
                                             " bytes of pixel data and has " + std::to_string(c.has) + ": refused\n");
        } else {
            EXPECT_TRUE(loaded);
            EXPECT_EQ(log.out + log.err, "");
            EXPECT_EQ(image->getWidth(), width);
            EXPECT_EQ(image->getHeight(), height);
        }
        image->release();
    }
    // What a cut file carries is kept (15 packets and 125 pixels of the 16th); the
    // pixels past it are zero.
    TgaRef cut(halfCut);
    ASSERT_EQ(cut.tga->status, TGA_OK);
    EXPECT_EQ(cut.tga->imageData[2044 * 3], 15);
    EXPECT_EQ(cut.tga->imageData[2045 * 3], 0);
    EXPECT_EQ(cut.tga->imageData[4095 * 3], 0);
}

TEST(Tga, SixteenBitPixelsBecomeRgb5A1) {
    // A1R5G5B5 in the file: pure red with its alpha bit, pure blue without.
    std::vector<uint8_t> file = tgaHeader(2, 2, 1, 16, 0x01);
    uint16_t red = 0x8000 | (31 << 10), blue = 31;
    file.insert(file.end(), {uint8_t(red), uint8_t(red >> 8), uint8_t(blue), uint8_t(blue >> 8)});
    TgaRef r(file);
    ASSERT_EQ(r.tga->status, TGA_OK);
    auto pixel = [&](int i) { return uint16_t(r.tga->imageData[i * 2] | (r.tga->imageData[i * 2 + 1] << 8)); };
    EXPECT_EQ(pixel(0), (31 << 11) | 1);
    EXPECT_EQ(pixel(1), 31 << 1);
    // No alpha bits declared: opaque whatever the top bit holds.
    file[17] = 0;
    TgaRef opaque(file);
    EXPECT_EQ(opaque.tga->imageData[2] & 1, 1);
}

TEST(Tga, ConvertsToGreyFromColourOnly) {
    std::vector<uint8_t> file = tgaHeader(2, 2, 1, 32, 8);
    file.insert(file.end(), {0, 0, 255, 255, 255, 0, 0, 255});  // BGRA: red, blue
    TgaRef r(file);
    convertTgaToGrey(r.tga);
    EXPECT_EQ(r.tga->pixelDepth, 8);
    EXPECT_EQ(r.tga->type, 3);
    EXPECT_EQ(r.tga->imageData[0], 76);  // int(0.30 * 255)
    EXPECT_EQ(r.tga->imageData[1], 28);  // int(0.11 * 255)
    std::vector<uint8_t> sixteen = tgaHeader(2, 1, 1, 16, 0);
    sixteen.insert(sixteen.end(), {1, 2});
    TgaRef s(sixteen);
    convertTgaToGrey(s.tga);
    EXPECT_EQ(s.tga->pixelDepth, 16);
    freeTga(nullptr);
}

TEST(Etc1, PkmHeaderRules) {
    uint8_t h[16];
    etc1WriteHeader(h, 13, 7);
    EXPECT_TRUE(isValidEtc1Header(h));
    EXPECT_FALSE(isValidEtc2Header(h));
    EXPECT_EQ(etc1HeaderWidth(h), 13u);
    EXPECT_EQ(etc1HeaderHeight(h), 7u);
    EXPECT_EQ(h[8] << 8 | h[9], 16);
    h[9] = 17;  // encoded width 17 for 13: 4 too many
    EXPECT_FALSE(isValidEtc1Header(h));
    h[9] = 12;  // smaller than the width
    EXPECT_FALSE(isValidEtc1Header(h));
    etc1WriteHeader(h, 13, 7);
    h[4] = '2';
    for (int format = 0; format < 5; ++format) {
        h[7] = uint8_t(format);
        EXPECT_EQ(isValidEtc2Header(h), format == 1 || format == 3) << format;
    }
    h[7] = 3;
    EXPECT_EQ(etc2HeaderFormat(h), 3u);
    EXPECT_EQ(etc1EncodedSize(5, 5), 32u);
    EXPECT_EQ(etc1EncodedSize(61, 37), 16u * 10 * 8);
}

TEST(Etc1, DecodesAndEncodesLikeEtc1tool) {
    const std::vector<uint8_t> pkm = readBytes(fixture("etc1.pkm"));
    ASSERT_GE(pkm.size(), 16u);
    ASSERT_TRUE(isValidEtc1Header(pkm.data()));
    const uint32_t w = etc1HeaderWidth(pkm.data()), h = etc1HeaderHeight(pkm.data());
    ASSERT_EQ(w, 61u);
    ASSERT_EQ(pkm.size(), 16 + etc1EncodedSize(w, h));

    std::vector<uint8_t> rgb(w * h * 3);
    ASSERT_EQ(etc1DecodeImage(pkm.data() + 16, rgb.data(), w, h, 3, w * 3), 0);
    const std::vector<uint8_t> reported = readBytes(fixture("etc1.rgba"));
    std::vector<uint8_t> ours(w * h * 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        memcpy(&ours[i * 4], &rgb[i * 3], 3);
        ours[i * 4 + 3] = 255;
    }
    EXPECT_EQ(imagetest::compareRgba("etc1_decode", reported, ours, int(w), int(h), 0), 0);

    // RGB565 output: the same pixels reduced, low byte first.
    std::vector<uint8_t> rgb565(w * h * 2);
    ASSERT_EQ(etc1DecodeImage(pkm.data() + 16, rgb565.data(), w, h, 2, w * 2), 0);
    uint16_t first = uint16_t(rgb565[0] | rgb565[1] << 8);
    EXPECT_EQ(first, ((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3));
    EXPECT_EQ(etc1DecodeImage(pkm.data() + 16, rgb.data(), w, h, 4, w * 4), -1);

    // Encoding the source gives etc1tool's blocks byte for byte.
    const std::vector<uint8_t> source = readBytes(fixture("colour.rgba"));
    ASSERT_EQ(source.size(), size_t(w) * h * 4);
    std::vector<uint8_t> sourceRgb(w * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) memcpy(&sourceRgb[i * 3], &source[i * 4], 3);
    std::vector<uint8_t> encoded(etc1EncodedSize(w, h));
    ASSERT_EQ(etc1EncodeImage(sourceRgb.data(), w, h, 3, w * 3, encoded.data()), 0);
    size_t firstDifference = 0;
    while (firstDifference < encoded.size() && encoded[firstDifference] == pkm[16 + firstDifference]) ++firstDifference;
    EXPECT_EQ(firstDifference, encoded.size()) << "first differing byte";
    uint8_t header[16];
    etc1WriteHeader(header, w, h);
    EXPECT_EQ(memcmp(header, pkm.data(), 16), 0);
}

TEST(Etc1, PartialBlockTouchesOnlyValidPixels) {
    // A 2 x 2 image: one block in which only the four top-left pixels count.
    const uint8_t pixels[2 * 2 * 3] = {200, 10, 10, 10, 200, 10, 10, 10, 200, 250, 250, 250};
    uint8_t block[8];
    ASSERT_EQ(etc1EncodeImage(pixels, 2, 2, 3, 6, block), 0);
    std::vector<uint8_t> out(4 * 4 * 3, 0x5A);
    ASSERT_EQ(etc1DecodeImage(block, out.data(), 2, 2, 3, 12), 0);
    uint8_t whole[48];
    etc1DecodeBlock(block, whole);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const uint8_t* p = &out[y * 12 + x * 3];
            for (int c = 0; c < 3; ++c) {
                // The block's pixels land inside the 2 x 2 image only.
                EXPECT_EQ(p[c], (x < 2 && y < 2) ? whole[(y * 4 + x) * 3 + c] : 0x5A) << x << "," << y;
            }
        }
    }
    // RGB565 input is expanded before encoding; unsupported sizes are refused.
    const uint8_t white565[2] = {0xFF, 0xFF};
    ASSERT_EQ(etc1EncodeImage(white565, 1, 1, 2, 2, block), 0);
    uint8_t decoded[48];
    etc1DecodeBlock(block, decoded);
    // Averages divide by 8 whatever the valid count: one white pixel still comes out light.
    EXPECT_GT(decoded[0], 200);
    EXPECT_EQ(etc1EncodeImage(white565, 1, 1, 1, 1, block), -1);
}
