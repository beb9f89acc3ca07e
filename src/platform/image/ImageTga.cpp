// TGA images as the front end's fallback: the reader's record turned into RGB or
// RGBA rows. Any thread.
#include "platform/Image.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/Tga.h"

#include <cstdlib>
#include <cstring>

namespace orvel {

using namespace imagecodec;

// Takes imageData away from the record on both outcomes: kept as _data on success, freed on
// refusal. The pointer is nulled each time, so a later freeTga cannot free it twice. The status is
// not looked at here, so the caller has to check it first.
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
    // Multiplied in size_t before dividing by 8: 64x64 at 16 bits gives 8192 bytes.
    _dataLen = int32_t(size_t(_height) * tgaData->pixelDepth * size_t(_width) / 8);
    return true;
}

}  // namespace orvel
