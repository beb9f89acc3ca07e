// The decode, the widening of 8-bit pixels to RGBA and the hand-over to the main
// thread. The pool and its start and stop are main-thread only; a decode touches
// nothing shared but the scheduler's queue.
#include "platform/ImageLoader.h"

#include "base/Scheduler.h"
#include "base/ThreadPool.h"
#include "platform/Application.h"
#include "platform/Image.h"

// The formats are GL's, as in the image format table (Image.cpp).
#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvel {

namespace {

constexpr int kWorkerThreads = 3;

constexpr uint8_t kRgbaBpp = 32;
constexpr size_t kRgbaBytes = 4;
constexpr size_t kMaxDataSize = static_cast<size_t>(INT32_MAX);  // the size type of Data

std::unique_ptr<ThreadPool> gPool;

// An image that can give its pixel block away, so the pixels travel on without
// another copy.
class DecodedImage : public Image {
public:
    unsigned char* takeData() {
        unsigned char* data = _data;
        _data = nullptr;
        _dataLen = 0;
        return data;
    }
};

size_t sourceBytesPerPixel(uint32_t glFormat) {
    switch (glFormat) {
        case GL_ALPHA:
        case GL_LUMINANCE: return 1;
        case GL_LUMINANCE_ALPHA: return 2;
        case GL_RGB: return 3;
        default: return 0;
    }
}

// Expands 8-bit A, L, LA or RGB pixels to RGBA. Every level is converted, so the
// level table keeps pointing at the same pixels.
ImageLoader::Failure convertToRgba(LoadedImage* info, const unsigned char* source, size_t sourceLength) {
    const size_t from = sourceBytesPerPixel(info->glFormat);
    if (from == 0) return ImageLoader::Failure::PixelFormat;
    size_t pixels = static_cast<size_t>(info->width) * static_cast<size_t>(info->height);
    for (const auto& level : info->mipmaps) {
        pixels = std::max(pixels, (static_cast<size_t>(level.first) + static_cast<size_t>(level.second)) / from);
    }
    // The image's bytes must hold every pixel the size and levels claim.
    if (pixels == 0 || pixels > sourceLength / from || pixels > kMaxDataSize / kRgbaBytes) {
        return ImageLoader::Failure::Decode;
    }
    auto* out = static_cast<unsigned char*>(malloc(pixels * kRgbaBytes));
    if (!out) return ImageLoader::Failure::Decode;
    unsigned char* dst = out;
    const unsigned char* src = source;
    for (size_t i = 0; i < pixels; ++i, src += from, dst += kRgbaBytes) {
        switch (from) {
            case 1: dst[0] = dst[1] = dst[2] = src[0], dst[3] = 0xFF; break;
            case 2: dst[0] = dst[1] = dst[2] = src[0], dst[3] = src[1]; break;
            default: dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 0xFF; break;
        }
    }
    for (auto& level : info->mipmaps) {
        level.first = static_cast<int32_t>(static_cast<size_t>(level.first) / from * kRgbaBytes);
        level.second = static_cast<int32_t>(static_cast<size_t>(level.second) / from * kRgbaBytes);
    }
    free(info->data);
    info->data = out;
    info->length = static_cast<uint32_t>(pixels * kRgbaBytes);
    info->hasAlpha = true;
    info->bpp = kRgbaBpp;
    info->glFormat = info->glInternalFormat = GL_RGBA;
    return ImageLoader::Failure::None;
}

// The pixels of a decoded image in their upload form.
ImageLoader::Result fromImage(DecodedImage* image) {
    ImageLoader::Result result;
    auto info = std::make_unique<LoadedImage>();
    const Image::PixelFormatInfo& row = image->getPixelFormatInfo();
    info->length = static_cast<uint32_t>(std::max<int32_t>(image->getDataLen(), 0));
    info->width = image->getWidth();
    info->height = image->getHeight();
    info->glFormat = row.format;
    info->glInternalFormat = row.internalFormat;
    info->glType = row.type;
    info->bpp = static_cast<uint8_t>(image->getBitPerPixel());
    info->numberOfMipmaps = static_cast<uint8_t>(image->getNumberOfMipmaps());
    info->premultiplyAlpha = image->hasPremultipliedAlpha();
    info->hasAlpha = image->hasAlpha();
    info->compressed = image->isCompressed();
    const int32_t levels = std::min<int32_t>(image->getNumberOfMipmaps(), Image::MIPMAP_MAX);
    for (int32_t i = 0; i < levels; ++i) {
        info->mipmaps.emplace_back(image->getMipmaps()[i].offset, image->getMipmaps()[i].len);
    }
    if (!image->getData() || info->length == 0 || info->width <= 0 || info->height <= 0) {
        result.failure = ImageLoader::Failure::Decode;
        return result;
    }

    // Packed 16-bit pixels (565, 4444, 5551) travel as they are, with the GL triple
    // that describes them; only 8-bit channels are widened to RGBA.
    if (info->compressed || info->glFormat == GL_RGBA || info->glType != GL_UNSIGNED_BYTE) {
        info->data = image->takeData();
        result.image = std::move(info);
        return result;
    }
    result.failure = convertToRgba(info.get(), image->getData(), info->length);
    if (result.failure == ImageLoader::Failure::None) result.image = std::move(info);
    return result;
}

// Any thread: hands a result to the queue of the scheduler that was running when
// the load was asked for; when that one is gone, to nobody.
void finishOnMainThread(ImageLoader::Result result, const std::weak_ptr<Scheduler>& target,
                        const ImageLoader::Done& done) {
    std::shared_ptr<Scheduler> scheduler = target.lock();
    if (!scheduler) return;
    auto shared = std::make_shared<ImageLoader::Result>(std::move(result));
    scheduler->performFunctionInMainThread([shared, done]() { done(std::move(*shared)); });
}

}  // namespace

LoadedImage::~LoadedImage() { free(data); }

unsigned char* LoadedImage::takeData() {
    unsigned char* taken = data;
    data = nullptr;
    return taken;
}

void ImageLoader::start() {
    stop();
    gPool = ThreadPool::newFixedThreadPool(kWorkerThreads);
}

void ImageLoader::stop() {
    // The pool's destructor stops and joins its workers.
    gPool.reset();
}

ThreadPool* ImageLoader::pool() { return gPool.get(); }

bool ImageLoader::loadFile(const std::string& fullPath, Done done) {
    if (!gPool) return false;
    std::weak_ptr<Scheduler> target = Application::getScheduler();
    gPool->pushTask(
        [fullPath, target, done = std::move(done)](int) { finishOnMainThread(decodeFile(fullPath), target, done); });
    return true;
}

bool ImageLoader::loadData(std::vector<unsigned char> bytes, Done done) {
    if (!gPool) return false;
    auto encoded = std::make_shared<std::vector<unsigned char>>(std::move(bytes));
    std::weak_ptr<Scheduler> target = Application::getScheduler();
    gPool->pushTask([encoded, target, done = std::move(done)](int) {
        Result result = decodeData(encoded->data(), encoded->size());
        // The encoded bytes are not needed past the decode.
        std::vector<unsigned char>().swap(*encoded);
        finishOnMainThread(std::move(result), target, done);
    });
    return true;
}

ImageLoader::Result ImageLoader::decodeFile(const std::string& fullPath) {
    DecodedImage image;
    if (!image.initWithImageFile(fullPath)) return Result{nullptr, Failure::Decode};
    return fromImage(&image);
}

ImageLoader::Result ImageLoader::decodeData(const unsigned char* bytes, size_t size) {
    DecodedImage image;
    if (size == 0 || size > kMaxDataSize || !image.initWithImageData(bytes, static_cast<int32_t>(size))) {
        return Result{nullptr, Failure::Decode};
    }
    return fromImage(&image);
}

}  // namespace orvel
