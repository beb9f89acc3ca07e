// libFuzzer target for the image front end: any bytes through
// Image::initWithImageData (every detector, decoder and the TGA fallback). A
// successful load must describe memory it owns: every byte of data and of each
// mipmap level is read back so the sanitizer sees any overrun. Single thread.
#include "platform/Configuration.h"
#include "platform/Image.h"
#include "platform/image/Etc1.h"
#include "platform/image/Tga.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// No GL context here: a driver with nothing to offer.
const char* noString(uint32_t) { return nullptr; }
void noInteger(uint32_t, int32_t*) {}
const orvel::configuration_testing::GLQueries kNoDriver{noString, noInteger};

volatile uint32_t g_sink;

void readAll(const unsigned char* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvel::configuration_testing::setGLQueries(&kNoDriver);
    orvel::Configuration::getInstance();
    return 0;
}

// A short run-length TGA may claim up to 32767 x 32767 pixels and is accepted
// zero-filled; such inputs only cost time here, the same code runs on small ones.
bool isHugeTgaClaim(const uint8_t* data, size_t size) {
    if (size < 18 || (data[2] != 2 && data[2] != 3 && data[2] != 10)) return false;
    size_t width = data[12] | (data[13] << 8), height = data[14] | (data[15] << 8);
    return width * height > (size_t(1) << 20);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF || isHugeTgaClaim(data, size)) return 0;
    orvel::Image* image = new orvel::Image();
    if (image->initWithImageData(data, int32_t(size))) {
        if (!image->getData() || image->getDataLen() <= 0) abort();
        readAll(image->getData(), size_t(image->getDataLen()));
        for (int i = 0; i < image->getNumberOfMipmaps(); ++i) {
            const orvel::Image::MipmapInfo& level = image->getMipmaps()[i];
            if (level.address != image->getData() + level.offset || level.len < 0 ||
                level.offset + int64_t(level.len) > image->getDataLen())
                abort();
            readAll(level.address, size_t(level.len));
            // An uncompressed level must hold its pixels: GL reads them all.
            int64_t w = std::max(image->getWidth() >> i, 1), h = std::max(image->getHeight() >> i, 1);
            if (!image->isCompressed() && w * h * image->getBitPerPixel() / 8 > level.len) abort();
        }
        if (!image->isCompressed() && image->getNumberOfMipmaps() == 0 &&
            int64_t(image->getWidth()) * image->getHeight() * image->getBitPerPixel() / 8 > image->getDataLen())
            abort();
    }
    image->release();

    // The standalone ETC1 decoder over whatever a PKM header claims.
    if (size >= 16 && orvel::isValidEtc1Header(data)) {
        uint32_t w = orvel::etc1HeaderWidth(data), h = orvel::etc1HeaderHeight(data);
        if (size - 16 >= orvel::etc1EncodedSize(w, h) && size_t(w) * h <= (1u << 22)) {
            unsigned char* out = static_cast<unsigned char*>(malloc(size_t(w) * h * 3 + 1));
            orvel::etc1DecodeImage(data + 16, out, w, h, 3, w * 3);
            free(out);
        }
    }
    if (orvel::TgaImage* tga = orvel::readTgaBuffer(data, int32_t(size))) {
        orvel::convertTgaToGrey(tga);
        orvel::freeTga(tga);
    }
    return 0;
}
