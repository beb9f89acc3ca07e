// orvel::ImageLoader: the native image-loading pipeline. A file or an encoded
// buffer is decoded on a pool of workers, 8-bit pixels are widened to what a GL
// upload takes, and the result is handed to the main thread. No script types:
// jsb.loadImage, the renderer and the skeletal runtimes all load through it.
// start, stop, loadFile and loadData: main thread; decodeFile and decodeData:
// any thread; the done callables run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

class ThreadPool;

// Pixels of one decoded image in the form a GL upload takes: RGBA bytes, packed
// 16-bit pixels or a compressed payload, with their GL triple and levels.
struct LoadedImage {
    LoadedImage() = default;
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;
    ~LoadedImage();

    // The malloc'd pixels, now the caller's (to free with free()).
    unsigned char* takeData();

    unsigned char* data = nullptr;  // malloc'd, owned
    uint32_t length = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t glFormat = 0;
    uint32_t glInternalFormat = 0;
    uint32_t glType = 0;
    uint8_t bpp = 0;
    uint8_t numberOfMipmaps = 0;
    bool hasAlpha = false;
    bool premultiplyAlpha = false;
    bool compressed = false;
    // Offset and byte length of each level inside data.
    std::vector<std::pair<int32_t, int32_t>> mipmaps;
};

class ImageLoader {
public:
    // Why no image came out.
    enum class Failure {
        None,
        Decode,       // the bytes are no image we read, or hold too few pixels
        PixelFormat,  // decoded, but in a pixel kind that cannot be handed on
    };
    struct Result {
        std::unique_ptr<LoadedImage> image;  // null on failure
        Failure failure = Failure::None;
    };
    using Done = std::function<void(Result result)>;

    // The worker pool: start makes it (the one of an earlier start is stopped
    // first), stop finishes the decodes under way and joins the workers. Loads
    // whose result arrives after a stop are still handed over.
    static void start();
    static void stop();
    static ThreadPool* pool();

    // Queues a decode of a file (a full path, read through FileUtils) or of an
    // encoded buffer; done runs later on the main thread. False when no pool runs
    // (done is then never called).
    static bool loadFile(const std::string& fullPath, Done done);
    static bool loadData(std::vector<unsigned char> bytes, Done done);

    // The same decode, here and now.
    static Result decodeFile(const std::string& fullPath);
    static Result decodeData(const unsigned char* bytes, size_t size);

    ImageLoader() = delete;
};

}  // namespace orvel
