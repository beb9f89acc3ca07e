// PNG through libpng: decoding from memory and encoding for saving. Library
// messages never reach the console; failures are results. Any thread.
#include "platform/Image.h"
#include "platform/image/ImageCodec.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvel {

using namespace imagecodec;

namespace {

// Off at start and never turned on: RGBA PNGs keep straight alpha.
constexpr bool kPngPremultiply = false;

// Read cursor over the caller's bytes, handed to libpng as its io pointer. It does not own data,
// and offset never passes size, which lets pngReadCallback subtract the two without wrapping.
struct PngSource {
    const unsigned char* data;
    size_t size;
    size_t offset;
};

void pngReadCallback(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // libpng expects exactly length bytes, so there is no short read. png_error runs
    // pngSilentError, which jumps back to the decoder's setjmp, so the memcpy below is never
    // reached with too large a length.
    if (!source || length > source->size - source->offset) png_error(png, "pngReaderCallback failed");
    memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

// Failures are results: no library text reaches the console.
void pngSilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngSilentWarning(png_structp, png_const_charp) {}

// Appends each piece of encoded output to the vector given to png_set_write_fn. The vector is not
// cleared first, and after a failed encode it can hold the start of a PNG, so its content counts
// only when encodePng returns true.
void pngWriteCallback(png_structp png, png_bytep bytes, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}

void pngFlushCallback(png_structp) {}

}  // namespace

// Reads the header, asks libpng to convert what it finds to 8-bit grey, grey-alpha, RGB or RGBA,
// then reads all rows into one block. The size and format fields are set before the pixels arrive,
// so after a false result they may already describe the failed picture.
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
    // Volatile because it is assigned after setjmp and read after a longjmp; a plain local would
    // have an indeterminate value there. Null until allocated, so an early failure frees nothing.
    png_bytep* volatile rows = nullptr;
    // Each libpng error and each png_longjmp below lands here. The pixel block is not freed, since
    // _data belongs to the image by then.
    if (setjmp(png_jmpbuf(png))) {
        free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, pngReadCallback);
    png_read_info(png, info);
    // Tested on the header alone, before memory for the pixels is allocated.
    if (!imageSizeAllowed(png_get_image_width(png, info), png_get_image_height(png, info), "PNG")) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    _width = int32_t(png_get_image_width(png, info));
    _height = int32_t(png_get_image_height(png, info));
    const png_byte bitDepth = png_get_bit_depth(png, info);
    png_uint_32 colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Transparency kept in a tRNS chunk becomes a real alpha channel, so a palette file with it
    // comes out as RGBA and a grey one as grey with alpha.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (bitDepth < 8) png_set_packing(png);
    // Interlaced files need the passes combined before whole rows come out.
    png_set_interlace_handling(png);
    // Applies the conversions requested above to info. The colour type and row size must be read
    // again after this call, as the earlier values describe the file and not the output.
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
    // _dataLen is a signed 32-bit field, so a length that does not fit is refused before the old
    // pixels are released.
    if (rowBytes == 0 || !fitsDataLen(length)) png_longjmp(png, 1);
    free(_data);
    _data = static_cast<unsigned char*>(malloc(length));
    _dataLen = _data ? int32_t(length) : 0;
    rows = static_cast<png_bytep*>(malloc(height * sizeof(png_bytep)));
    if (!_data || !rows) png_longjmp(png, 1);
    // Rows lie back to back without padding: with 30 bytes a row, row 2 starts at byte 60.
    for (size_t i = 0; i < height; ++i) rows[i] = _data + i * rowBytes;
    png_read_image(png, rows);
    // Reads the chunks after the pixels. A file cut off there still fails, through
    // pngReadCallback.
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

// Scales each colour by (alpha + 1) / 256, which needs no division. Alpha 255 leaves a colour
// unchanged, alpha 0 gives 0, and 200 at alpha 128 gives 200 * 129 >> 8 = 100. It expects four
// bytes a pixel, and a second run would darken the colours again.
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
    // RGBA8888 is the one format written with alpha; any other is taken as tightly packed
    // three-byte pixels.
    const bool hasAlphaChannel = _renderFormat == PixelFormat::RGBA8888;
    const bool writeRgb = isToRGB || !hasAlphaChannel;
    const size_t width = size_t(_width), height = size_t(_height);
    png_colorp volatile palette = nullptr;
    png_bytep* volatile rows = nullptr;
    unsigned char* volatile rgb = nullptr;
    // The three pointers above are volatile for the same reason as in the decoder. The palette
    // came from png_malloc, so it must go back through png_free while png still exists.
    if (setjmp(png_jmpbuf(png))) {
        png_free(png, palette);
        free(rows);
        free(rgb);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWriteCallback, pngFlushCallback);
    // A zero width or height is refused by libpng here, which ends in the handler above.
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
        // Drops the fourth byte of each pixel: pixel 2 moves from byte 8 to byte 6. Colours are
        // copied as they stand, with no division by alpha.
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

}  // namespace orvel
