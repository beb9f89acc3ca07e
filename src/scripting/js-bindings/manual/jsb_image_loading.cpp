// jsb.loadImage: finds the encoded image (a file through the search paths, a
// data URL, or a download), hands it to the native image loader, and turns the
// decoded pixels into the script's image object without copying them. Waiting
// callbacks are held here by id, so nothing that runs off the main thread holds
// a script value. jsb.saveImageData writes RGBA pixels as PNG or JPEG.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_image_loading.h"

#include "base/Base64.h"
#include "base/Data.h"
#include "base/Log.h"
#include "base/RefPtr.h"
#include "network/Downloader.h"
#include "platform/FileUtils.h"
#include "platform/Image.h"
#include "platform/ImageLoader.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char kPath[] = "scripting/js-bindings/manual/jsb_global";

// Log lines of image loading; the numbers are part of the texts.
constexpr const char* kLogDownloadEmpty =
    "E/jswrapper (67): [ERROR] (scripting/js-bindings/manual/jsb_global, 67): Getting image from (%s) failed!\n";
constexpr const char* kLogDownloadSuccessUnclaimed =
    "E/jswrapper (74): [ERROR] (scripting/js-bindings/manual/jsb_global, 74): Getting image from (%s), callback not "
    "found!!\n";
constexpr const char* kLogDownloadFailed =
    "E/jswrapper (90): [ERROR] (scripting/js-bindings/manual/jsb_global, 90): Getting image from (%s) failed!\n";
constexpr const char* kLogDownloadErrorUnclaimed =
    "E/jswrapper (94): [ERROR] (scripting/js-bindings/manual/jsb_global, 94): Getting image from (%s), callback not "
    "found!!\n";
constexpr const char* kLogUnknownImageFormat = "E/jswrapper (808): unknown image format\n";
constexpr const char* kLogImageLoadFailed =
    "E/jswrapper (907): [ERROR] (scripting/js-bindings/manual/jsb_global, 907): initWithImageFile: %s failed!\n";
constexpr const char* kLogBase64Failed =
    "E/jswrapper (939): [ERROR] (scripting/js-bindings/manual/jsb_global, 939): Decode base64 image data failed!\n";
constexpr const char* kLogFileMissing =
    "E/jswrapper (952): [ERROR] (scripting/js-bindings/manual/jsb_global, 952): File (%s) doesn't exist!\n";
constexpr const char* kLogLoadDropped =
    "D/jswrapper: loadImage of (%s) finished after its script engine was cleaned up; result dropped\n";
constexpr const char* kLogNoImagePool = "E/jswrapper: loadImage of (%s): the image-loading pool is gone\n";
constexpr int kLineLoadImageArgs = 968;
constexpr int kLineLoadImageCount = 976;
constexpr int kLineSaveImageDataArgs = 997;
constexpr int kLineSaveImageDataCount = 1008;
constexpr const char* kLoadImageName = "js_loadImage";
constexpr const char* kSaveImageDataName = "js_saveImageData";

constexpr char kHttpPrefix[] = "http://";
constexpr char kHttpsPrefix[] = "https://";
constexpr char kDataPrefix[] = "data:";
constexpr char kBase64Marker[] = "base64,";
constexpr char kFilePrefix[] = "file://";
constexpr char kDownloadIdPrefix[] = "jsb_loadimage_";
constexpr int32_t kSavedBitsPerComponent = 8;

// Callbacks of loads in progress by id; emptied before every engine clean-up, so
// a result that arrives later finds nothing to call. Ids are never reused.
std::map<uint64_t, se::ScriptCallback> gImageCallbacks;
uint64_t gNextCallbackId = 0;

// Where the encoded image of one load is: a full path, or the bytes themselves;
// errorText is a failed download's.
struct Source {
    std::string fullPath;
    std::vector<unsigned char> bytes;
    std::string errorText;
};
using SourceReady = std::function<void(Source source)>;

// Downloads under way by task identifier; they go with the downloader at a relaunch.
std::map<std::string, SourceReady> gDownloadCallbacks;
uint64_t gDownloadTaskCounter = 0;

// Slots per host as browsers have them, so a host that never answers holds up only its
// own images; the total stays bounded all the same.
constexpr uint32_t kImageDownloadsPerHost = 6;
constexpr uint32_t kImageDownloadsInAll = 32;
// Never destroyed at exit (its worker may outlive static destruction); a relaunch
// deletes it.
orvel::network::Downloader* gDownloader = nullptr;

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

void freePixels(void* data, size_t, void*) { free(data); }

// The image object handed to the script's callback; the pixels go over to a
// Uint8Array without a copy (the engine frees them with the array, on whatever
// thread it likes).
se::ObjectHandle makeImageObject(orvel::LoadedImage& image) {
    se::ObjectHandle obj = se::ObjectHandle::adopt(se::Object::createPlainObject());
    const uint32_t length = image.length;
    se::Object* pixels = se::Object::createExternalTypedArray(se::Object::TypedArrayType::UINT8, image.takeData(),
                                                              length, freePixels, nullptr);
    se::Value data;
    data.adoptObject(pixels);  // Null when there are none
    obj->setProperty("data", data);
    obj->setProperty("width", se::Value(static_cast<uint32_t>(image.width)));
    obj->setProperty("height", se::Value(static_cast<uint32_t>(image.height)));
    obj->setProperty("premultiplyAlpha", se::Value(image.premultiplyAlpha));
    obj->setProperty("bpp", se::Value(image.bpp));
    obj->setProperty("hasAlpha", se::Value(image.hasAlpha));
    obj->setProperty("compressed", se::Value(image.compressed));
    obj->setProperty("numberOfMipmaps", se::Value(image.numberOfMipmaps));
    if (image.numberOfMipmaps > 0) {
        const uint32_t count = static_cast<uint32_t>(image.mipmaps.size());
        se::ObjectHandle levels = se::ObjectHandle::adopt(se::Object::createArrayObject(count));
        for (uint32_t i = 0; i < count; ++i) {
            se::ObjectHandle level = se::ObjectHandle::adopt(se::Object::createPlainObject());
            level->setProperty("offset", se::Value(image.mipmaps[i].first));
            level->setProperty("length", se::Value(image.mipmaps[i].second));
            levels->setArrayElement(i, level.toValue());
        }
        obj->setProperty("mipmaps", levels.toValue());
    }
    obj->setProperty("glFormat", se::Value(image.glFormat));
    obj->setProperty("glInternalFormat", se::Value(image.glInternalFormat));
    obj->setProperty("glType", se::Value(image.glType));
    return obj;
}

// Calls the waiting callback with the result, unless the engine it belongs to has
// been cleaned up since.
void finishLoad(uint64_t callbackId, const std::string& path, orvel::ImageLoader::Result result,
                const std::string& errorText) {
    auto found = gImageCallbacks.find(callbackId);
    if (found == gImageCallbacks.end()) {
        orvel::printDebugLog(kLogLoadDropped, path.c_str());
        return;
    }
    se::ScriptCallback callback = std::move(found->second);
    gImageCallbacks.erase(found);
    if (!se::ScriptEngine::getInstance()->isValid()) return;

    se::HandleScope scope;
    std::vector<se::ObjectHandle> held;  // rooted until the call returns
    se::ValueArray args;
    if (result.image) {
        held.push_back(makeImageObject(*result.image));
        args.push_back(held.back().toValue());
    } else {
        if (result.failure == orvel::ImageLoader::Failure::PixelFormat) {
            orvel::printErrorLog("%s", kLogUnknownImageFormat);
        }
        orvel::printErrorLog(kLogImageLoadFailed, path.c_str());
    }
    if (!errorText.empty()) {
        held.push_back(se::ObjectHandle::adopt(se::Object::createPlainObject()));
        held.back()->setProperty("errorMsg", se::Value(errorText));
        args.push_back(held.back().toValue());
    }
    callback.call(args);
}

// The source-ready step of one loadImage call: hands the encoded image to the
// loader, or a failed download straight to its callback.
SourceReady makeSourceReady(uint64_t callbackId, const std::string& path) {
    return [callbackId, path](Source source) {
        // A download that ends after a restart: its callback is gone, nothing to decode for.
        if (gImageCallbacks.find(callbackId) == gImageCallbacks.end()) {
            orvel::printDebugLog(kLogLoadDropped, path.c_str());
            return;
        }
        auto done = [callbackId, path](orvel::ImageLoader::Result result) {
            finishLoad(callbackId, path, std::move(result), std::string());
        };
        if (!source.errorText.empty()) {
            orvel::ImageLoader::Result none{nullptr, orvel::ImageLoader::Failure::Decode};
            finishLoad(callbackId, path, std::move(none), source.errorText);
            return;
        }
        bool queued = source.fullPath.empty() ? orvel::ImageLoader::loadData(std::move(source.bytes), done)
                                              : orvel::ImageLoader::loadFile(source.fullPath, done);
        if (!queued) {
            orvel::printErrorLog(kLogNoImagePool, path.c_str());
            gImageCallbacks.erase(callbackId);
        }
    };
}

void onImageDownloaded(const orvel::network::DownloadTask& task, std::vector<unsigned char>& data) {
    auto found = gDownloadCallbacks.find(task.identifier);
    if (data.empty()) {
        // An empty body is no image: the callback hears of it like of any other.
        orvel::printErrorLog(kLogDownloadEmpty, task.requestURL.c_str());
        if (found == gDownloadCallbacks.end()) return;
        SourceReady ready = std::move(found->second);
        gDownloadCallbacks.erase(found);
        ready(Source());
        return;
    }
    if (found == gDownloadCallbacks.end()) {
        orvel::printErrorLog(kLogDownloadSuccessUnclaimed, task.requestURL.c_str());
        return;
    }
    SourceReady ready = std::move(found->second);
    gDownloadCallbacks.erase(found);
    Source source;
    source.bytes = data;
    ready(std::move(source));
}

void onImageDownloadError(const orvel::network::DownloadTask& task, int, int, const std::string& errorText) {
    orvel::printErrorLog(kLogDownloadFailed, task.requestURL.c_str());
    auto found = gDownloadCallbacks.find(task.identifier);
    if (found == gDownloadCallbacks.end()) {
        orvel::printErrorLog(kLogDownloadErrorUnclaimed, task.requestURL.c_str());
        return;
    }
    SourceReady ready = std::move(found->second);
    gDownloadCallbacks.erase(found);
    Source source;
    source.errorText = errorText;
    ready(std::move(source));
}

// The downloader for images, made and wired on first use; its handlers hold no script
// value. A relaunch destroys it, and with it the last game's downloads.
orvel::network::Downloader* localDownloader() {
    if (!gDownloader) {
        orvel::network::DownloaderHints hints;
        hints.countOfMaxProcessingTasks = kImageDownloadsInAll;
        hints.countOfMaxProcessingTasksPerHost = kImageDownloadsPerHost;
        gDownloader = new orvel::network::Downloader(hints);
        gDownloader->onDataTaskSuccess = onImageDownloaded;
        gDownloader->onTaskError = onImageDownloadError;
    }
    return gDownloader;
}

void localDownloaderCreateTask(const std::string& url, const SourceReady& ready) {
    std::string identifier = kDownloadIdPrefix + std::to_string(gDownloadTaskCounter++);
    // Stored first: the downloader reports an unusable URL at once.
    gDownloadCallbacks[identifier] = ready;
    localDownloader()->createDownloadDataTask(url, identifier);
}

}  // namespace

void jsb_image_loading_start() { orvel::ImageLoader::start(); }

void jsb_image_loading_before_cleanup() {
    orvel::ImageLoader::stop();
    gImageCallbacks.clear();
    // Nobody takes the old game's images: their downloads stop now and free their slots
    // for the next game's.
    delete gDownloader;
    gDownloader = nullptr;
    gDownloadCallbacks.clear();
}

bool js_loadImage(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return se::bind::wrongArgCount(kPath, kLineLoadImageCount, args.size(), 2);
    std::string path;
    se::Object* function = args[1].toObject();
    // A callback that is no function could never be told the result.
    if (!seval_to_path(args[0], &path) || !function || !function->isFunction()) {
        return se::bind::argumentError(kPath, kLineLoadImageArgs, kLoadImageName);
    }
    if (path.empty()) {
        function->call(se::EmptyValueArray, nullptr);
        return true;
    }

    // No script object owns the call: the function waits rooted until its one call.
    const uint64_t callbackId = gNextCallbackId++;
    if (!gImageCallbacks[callbackId].set(nullptr, function)) {
        gImageCallbacks.erase(callbackId);
        return se::bind::argumentError(kPath, kLineLoadImageArgs, kLoadImageName);
    }
    SourceReady ready = makeSourceReady(callbackId, path);

    if (startsWith(path, kHttpPrefix) || startsWith(path, kHttpsPrefix)) {
        localDownloaderCreateTask(path, ready);
        return true;
    }
    size_t marker = std::string::npos;
    if (startsWith(path, kDataPrefix) && (marker = path.find(kBase64Marker)) != std::string::npos) {
        const size_t begin = marker + strlen(kBase64Marker);
        unsigned char* decoded = nullptr;
        int32_t length = orvel::base64Decode(reinterpret_cast<const unsigned char*>(path.data()) + begin,
                                             path.size() - begin, &decoded);
        if (length <= 0 || !decoded) {
            free(decoded);
            gImageCallbacks.erase(callbackId);
            orvel::printErrorLog("%s", kLogBase64Failed);
            return false;
        }
        Source source;
        source.bytes.assign(decoded, decoded + length);
        free(decoded);
        ready(std::move(source));
        return true;
    }
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    std::string fullPath = startsWith(path, kFilePrefix) ? files->fullPathForFilename(path.substr(strlen(kFilePrefix)))
                                                         : files->fullPathForFilename(path);
    if (fullPath.empty()) {
        gImageCallbacks.erase(callbackId);
        orvel::printErrorLog(kLogFileMissing, path.c_str());
        return false;
    }
    Source source;
    source.fullPath = fullPath;
    ready(std::move(source));
    return true;
}

bool js_saveImageData(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 4) return se::bind::wrongArgCount(kPath, kLineSaveImageDataCount, args.size(), 4);
    orvel::Data data;
    uint32_t width = 0, height = 0;
    std::string path;
    if (!seval_to_Data(args[0], &data) || !seval_to_uint32(args[1], &width) || !seval_to_uint32(args[2], &height) ||
        !seval_to_path(args[3], &path)) {
        return se::bind::argumentError(kPath, kLineSaveImageDataArgs, kSaveImageDataName);
    }
    auto image = orvel::RefPtr<orvel::Image>::adopt(new orvel::Image());
    image->initWithRawData(data.getBytes(), static_cast<int32_t>(data.getSize()), static_cast<int32_t>(width),
                           static_cast<int32_t>(height), kSavedBitsPerComponent, false);
    bool saved = image->saveToFile(path, false);
    s.rval().setBoolean(saved);
    return saved;
}
