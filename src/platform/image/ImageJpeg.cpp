// JPEG through libjpeg: decoding from memory (data that ends early is refused)
// and encoding for saving. Any thread.
#include "platform/Image.h"
#include "platform/image/ImageCodec.h"

#include <jerror.h>
#include <jpeglib.h>
#include <cstdio>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvel {

using namespace imagecodec;

namespace {

constexpr int kJpegQuality = 90;

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    longjmp(manager->jump, 1);
}

void jpegSilentMessage(j_common_ptr) {}

// libjpeg pads image data that ends early (at the end of input, or at a marker
// such as an appended EOI) with grey rows and calls it a warning; a few bytes
// could then claim a huge image. Such data is refused at once.
void jpegEmitMessage(j_common_ptr cinfo, int msgLevel) {
    const int code = cinfo->err->msg_code;
    if (msgLevel < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        longjmp(manager->jump, 1);
    }
}

}  // namespace

bool Image::initWithJpgData(const unsigned char* data, size_t dataLen) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errorManager;
    cinfo.err = jpeg_std_error(&errorManager.pub);
    errorManager.pub.error_exit = jpegErrorExit;
    errorManager.pub.output_message = jpegSilentMessage;
    errorManager.pub.emit_message = jpegEmitMessage;
    if (setjmp(errorManager.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Progressive files keep every coefficient until the end: their working memory
    // is held to the same cap as the pixels.
    cinfo.mem->max_memory_to_use = long(kMaxDataLen);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(dataLen));
    jpeg_read_header(&cinfo, TRUE);

    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    const size_t components = grey ? 1 : 3;
    // Refuse before libjpeg sizes its own buffers from the header.
    if (!imageSizeAllowed(cinfo.image_width, cinfo.image_height, "JPEG") ||
        !fitsDataLen(size_t(cinfo.image_width) * cinfo.image_height * components)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);

    _renderFormat = grey ? PixelFormat::I8 : PixelFormat::RGB888;
    _width = int32_t(cinfo.output_width);
    _height = int32_t(cinfo.output_height);
    _hasPremultipliedAlpha = false;
    const size_t rowBytes = size_t(cinfo.output_components) * cinfo.output_width;
    const size_t length = rowBytes * cinfo.output_height;
    if (!fitsDataLen(length)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    free(_data);
    _data = static_cast<unsigned char*>(malloc(length));
    if (!_data) {
        _dataLen = 0;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    _dataLen = int32_t(length);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = _data + size_t(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool Image::encodeJpg(std::vector<unsigned char>& out) const {
    jpeg_compress_struct cinfo;
    JpegErrorManager errorManager;
    cinfo.err = jpeg_std_error(&errorManager.pub);
    errorManager.pub.error_exit = jpegErrorExit;
    errorManager.pub.output_message = jpegSilentMessage;
    unsigned char* volatile buffer = nullptr;
    unsigned long volatile bufferSize = 0;
    unsigned char* volatile rgb = nullptr;
    if (setjmp(errorManager.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        free(rgb);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, const_cast<unsigned char**>(&buffer), const_cast<unsigned long*>(&bufferSize));
    cinfo.image_width = JDIMENSION(_width);
    cinfo.image_height = JDIMENSION(_height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    const size_t width = size_t(_width), height = size_t(_height);
    const unsigned char* source = _data;
    if (_renderFormat == PixelFormat::RGBA8888) {
        rgb = static_cast<unsigned char*>(malloc(width * height * 3));
        if (!rgb) {
            jpeg_abort_compress(&cinfo);
            jpeg_destroy_compress(&cinfo);
            free(buffer);
            return false;
        }
        for (size_t i = 0; i < width * height; ++i) memcpy(rgb + i * 3, _data + i * 4, 3);
        source = rgb;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(source + size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(buffer, buffer + bufferSize);
    free(buffer);
    free(rgb);
    return true;
}

}  // namespace orvel
