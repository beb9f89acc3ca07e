// TIFF through libtiff's client I/O over the memory buffer. Any thread.
#include "platform/Image.h"
#include "platform/image/ImageCodec.h"

#include "os/SharedLibrary.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvel {

using namespace imagecodec;

namespace {

// Position in the caller's buffer, shared by the callbacks below through libtiff's handle.
// tiffRead and tiffSeek both keep position at or below size, which the subtraction in tiffRead
// depends on.
struct TiffSource {
    const unsigned char* data;
    uint64_t size;
    uint64_t position;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t count) {
    auto* source = static_cast<TiffSource*>(handle);
    // A read is served whole or not at all. When fewer bytes remain than asked for, 0 is returned
    // and the position stays, which libtiff sees as a failed read.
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
    // A negative displacement works through unsigned wrap-around: -8 from the end of 100 bytes
    // gives 92. A target before the start wraps to a huge number, so this single test refuses both
    // directions. Standing exactly at the end is allowed.
    if (position > source->size) return toff_t(-1);
    source->position = position;
    return position;
}

// The buffer belongs to the caller, so closing releases nothing.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
// Zero tells libtiff that the source cannot be mapped, so it goes through tiffRead and tiffSeek
// instead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

// A nonzero result marks the message as handled, which stops libtiff from passing it on to its
// global handler and the console.
int tiffSilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff is opened on the first TIFF decoded: few games ship TIFF, and the library
// brings several compression libraries of its own.
constexpr char kTiffLibrary[] = "libtiff.so.6";

// Entry points found at run time. decltype takes each signature from libtiff's header without
// creating a link-time reference, so a call through the table is type-checked like a direct one.
struct TiffApi {
    decltype(&TIFFOpenOptionsAlloc) openOptionsAlloc;
    decltype(&TIFFOpenOptionsFree) openOptionsFree;
    decltype(&TIFFOpenOptionsSetErrorHandlerExtR) setErrorHandler;
    decltype(&TIFFOpenOptionsSetWarningHandlerExtR) setWarningHandler;
    decltype(&TIFFClientOpenExt) clientOpen;
    decltype(&TIFFGetField) getField;
    decltype(&TIFFReadRGBAImageOriented) readRGBAImageOriented;
    decltype(&TIFFClose) close;
};

// Null when libtiff cannot be loaded (the loader logs why).
const TiffApi* tiffApi() {
    // The lambda runs once, and other threads wait for it. A failed load is remembered as well:
    // later TIFFs are refused without another attempt.
    static const TiffApi* const api = []() -> const TiffApi* {
        static TiffApi table{};
        const os::LibrarySymbol symbols[] = {
            {"TIFFOpenOptionsAlloc", reinterpret_cast<void**>(&table.openOptionsAlloc)},
            {"TIFFOpenOptionsFree", reinterpret_cast<void**>(&table.openOptionsFree)},
            {"TIFFOpenOptionsSetErrorHandlerExtR", reinterpret_cast<void**>(&table.setErrorHandler)},
            {"TIFFOpenOptionsSetWarningHandlerExtR", reinterpret_cast<void**>(&table.setWarningHandler)},
            {"TIFFClientOpenExt", reinterpret_cast<void**>(&table.clientOpen)},
            {"TIFFGetField", reinterpret_cast<void**>(&table.getField)},
            {"TIFFReadRGBAImageOriented", reinterpret_cast<void**>(&table.readRGBAImageOriented)},
            {"TIFFClose", reinterpret_cast<void**>(&table.close)},
        };
        return os::openLibrary(kTiffLibrary, symbols) ? &table : nullptr;
    }();
    return api;
}

}  // namespace

// Opens the buffer as a TIFF, checks its size, then has libtiff convert any supported layout to
// 8-bit RGBA. The source lives on the stack, so the handle must be closed before this function
// returns.
bool Image::initWithTiffData(const unsigned char* data, size_t dataLen) {
    const TiffApi* tiff = tiffApi();
    if (!tiff) return false;
    TiffSource source{data, dataLen, 0};
    TIFFOpenOptions* options = tiff->openOptionsAlloc();
    if (!options) return false;
    tiff->setErrorHandler(options, tiffSilentHandler, nullptr);
    tiff->setWarningHandler(options, tiffSilentHandler, nullptr);
    TIFF* tif = tiff->clientOpen("file.tif", "r", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                 tiffUnmap, options);
    // The options matter only while opening, so they are freed before the result is tested and
    // neither path leaks them.
    tiff->openOptionsFree(options);
    if (!tif) return false;

    // Zero at first, so a tag missing from the file leaves a defined value for the checks below.
    uint32_t width = 0, height = 0;
    tiff->getField(tif, TIFFTAG_IMAGEWIDTH, &width);
    tiff->getField(tif, TIFFTAG_IMAGELENGTH, &height);
    const size_t length = size_t(width) * height * 4;
    bool ok = false;
    // The order matters: length is looked at only after both dimensions have passed, because the
    // product of two arbitrary 32-bit sizes and 4 could wrap.
    if (validDimension(width) && validDimension(height) && fitsDataLen(length) &&
        imageSizeAllowed(width, height, "TIFF")) {
        _width = int32_t(width);
        _height = int32_t(height);
        _renderFormat = PixelFormat::RGBA8888;
        free(_data);
        // Zeroed: strips libtiff cannot read are skipped, not stopped at.
        _data = static_cast<unsigned char*>(calloc(length, 1));
        _dataLen = _data ? int32_t(length) : 0;
        // The raster's 32-bit words are R, G, B, A in memory on this little-endian target.
        if (_data && tiff->readRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t*>(_data),
                                                 ORIENTATION_TOPLEFT, 0)) {
            // libtiff delivers this raster with associated alpha, meaning colours already
            // multiplied by it.
            _hasPremultipliedAlpha = true;
            ok = true;
        }
    }
    // Reached on success and on failure alike, so the handle has one place where it is closed.
    tiff->close(tif);
    return ok;
}

}  // namespace orvel
