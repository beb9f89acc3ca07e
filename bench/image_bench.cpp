// Decoding through orvel::Image beside the bare library decode of the same
// bytes, measured in one run; prints our time over the library's for each
// format (target: under 1.10). The images are made here, in memory, by the
// libraries' own encoders from one fixed picture. Single thread.
#include "BenchPng.h"
#include "BenchSupport.h"
#include "platform/Image.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The encoders, their byte strides and makePicture share these two constants. The table heading in
// main spells the size out as text, so change it along with them.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

using Bytes = std::vector<unsigned char>;

// A fixed picture: smooth gradients with a little noise, alpha in bands.
Bytes makePicture(int channels) {
    // The size_t cast comes first so the whole product is computed in size_t. Four channels give
    // 1024 * 768 * 4 = 3145728 bytes.
    Bytes pixels(size_t(kWidth) * kHeight * channels);
    // The seed is fixed, so each run encodes the same pixels. One number is drawn per pixel
    // whatever the channel count, so the RGB and RGBA pictures have identical colours.
    std::mt19937 random(12345);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* p = &pixels[(size_t(y) * kWidth + x) * channels];
            // The remainder is 0 to 8, so the noise is -4 to 4. Without the clamps below, a value
            // of -4 at x = 0 would wrap to 252 when cast to unsigned char.
            int noise = int(random() % 9) - 4;
            p[0] = (unsigned char)std::clamp(x * 255 / kWidth + noise, 0, 255);
            p[1] = (unsigned char)std::clamp(y * 255 / kHeight + noise, 0, 255);
            p[2] = (unsigned char)std::clamp(((x + y) % 256) + noise, 0, 255);
            // Bands are 48 rows high. Rows 0 to 47 ramp with x, so x = 512 gives alpha 127. Rows
            // 48 to 95 are opaque, and the two kinds alternate down the picture.
            if (channels == 4) p[3] = (unsigned char)((y / 48) % 2 ? 255 : (x * 255 / kWidth));
        }
    }
    return pixels;
}

Bytes encodePng(int channels) { return bench::encodePng(makePicture(channels), kWidth, kHeight, channels); }

Bytes encodeJpeg() {
    Bytes pixels = makePicture(3);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager goes in before jpeg_create_compress, which may already report through it.
    // The standard handler exits the process on a fatal error, so the calls below need no checks.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer and size 0 makes libjpeg allocate and grow the output itself.
    // The final pointer and size are valid after jpeg_finish_compress, and the block is then ours
    // to free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also reset the quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &pixels[size_t(cinfo.next_scanline) * kWidth * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

Bytes encodeWebp(bool alpha, bool lossless) {
    Bytes pixels = makePicture(alpha ? 4 : 3);
    uint8_t* output = nullptr;
    size_t size;
    // Strides are in bytes: 4096 for RGBA rows and 3072 for RGB. The lossy calls also take a
    // quality factor, here 80.
    if (lossless) {
        size = alpha ? WebPEncodeLosslessRGBA(pixels.data(), kWidth, kHeight, kWidth * 4, &output)
                     : WebPEncodeLosslessRGB(pixels.data(), kWidth, kHeight, kWidth * 3, &output);
    } else {
        size = alpha ? WebPEncodeRGBA(pixels.data(), kWidth, kHeight, kWidth * 4, 80, &output)
                     : WebPEncodeRGB(pixels.data(), kWidth, kHeight, kWidth * 3, 80, &output);
    }
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

// In-memory TIFF I/O shared by the encoder and the bare decoder.
struct MemoryFile {
    // Set when encoding, where the vector grows, and null when decoding, where readOnly is used.
    // Holding the vector rather than its data pointer keeps access valid after a resize moves the
    // storage.
    Bytes* bytes;
    const unsigned char* readOnly;
    uint64_t size;
    uint64_t position;
};

tmsize_t memRead(thandle_t h, void* out, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const unsigned char* base = f->bytes ? f->bytes->data() : f->readOnly;
    // A read is all or nothing: with size 100 and position 90, asking for 20 bytes returns 0 and
    // leaves the position alone.
    if (uint64_t(n) > f->size - f->position) return 0;
    memcpy(out, base + f->position, size_t(n));
    f->position += uint64_t(n);
    return n;
}
tmsize_t memWrite(thandle_t h, void* in, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // The vector grows only when the write passes its end, so going back to patch earlier bytes
    // overwrites them in place. If a seek went beyond the end, the resize fills the gap with
    // zeros.
    if (f->position + uint64_t(n) > f->bytes->size()) f->bytes->resize(size_t(f->position + uint64_t(n)));
    memcpy(f->bytes->data() + f->position, in, size_t(n));
    f->position += uint64_t(n);
    f->size = f->bytes->size();
    return n;
}
toff_t memSeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end. A negative offset arrives
    // as a large unsigned value, and the addition wraps back: position 100 with offset -8 gives
    // 92.
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->size;
    f->position = base + offset;
    return f->position;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// Returning 0 says mapping is unavailable, so libtiff falls back to memRead.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

Bytes encodeTiff() {
    Bytes pixels = makePicture(4), out;
    MemoryFile file{&out, nullptr, 0, 0};
    TIFF* tif =
        TIFFClientOpen("bench.tif", "w", &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    // RGB accounts for three of the four samples, so the fourth has to be declared. Unassociated
    // means the colours are stored without being multiplied by alpha.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    for (int y = 0; y < kHeight; ++y) TIFFWriteScanline(tif, &pixels[size_t(y) * kWidth * 4], uint32_t(y), 0);
    // Closing flushes the last strip and writes the directory through memWrite, so out is complete
    // only after this call, and file must still be alive during it.
    TIFFClose(tif);
    return out;
}

// --- the bare library decodes ---

struct PngReader {
    const unsigned char* data;
    size_t size, offset;
};
void pngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    // png_error does not return, so the copy below never runs past the input.
    if (n > r->size - r->offset) png_error(png, "short");
    memcpy(out, r->data + r->offset, n);
    r->offset += n;
}

unsigned char* barePng(const Bytes& in) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngReader reader{in.data(), in.size(), 0};
    png_set_read_fn(png, &reader, pngRead);
    png_read_info(png, info);
    // No transforms are requested, so rows keep the file's own channels. This call must come
    // before png_get_rowbytes, which then gives 3072 for RGB and 4096 for RGBA.
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info), height = png_get_image_height(png, info);
    auto* out = static_cast<unsigned char*>(malloc(rowBytes * height));
    std::vector<png_bytep> rows(height);
    for (size_t i = 0; i < height; ++i) rows[i] = out + i * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

unsigned char* bareJpeg(const Bytes& in) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, in.data(), in.size());
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header picks a default output space, so the override comes after it. It must
    // precede jpeg_start_decompress, which settles the output width and component count used
    // below.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    size_t rowBytes = size_t(cinfo.output_width) * cinfo.output_components;
    auto* out = static_cast<unsigned char*>(malloc(rowBytes * cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + rowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

unsigned char* bareWebp(const Bytes& in) {
    WebPBitstreamFeatures features;
    WebPGetFeatures(in.data(), in.size(), &features);
    int width, height;
    // Straight from libwebp's one-call decoders, in the layout the Image keeps.
    if (!features.has_alpha) return WebPDecodeRGB(in.data(), in.size(), &width, &height);
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    // MODE_rgbA yields colours premultiplied by alpha. It is set after WebPInitDecoderConfig,
    // which clears the whole config.
    config.output.colorspace = MODE_rgbA;
    WebPDecode(in.data(), in.size(), &config);
    return config.output.u.RGBA.rgba;  // owned by libwebp's allocator: freed with WebPFree
}

unsigned char* bareTiff(const Bytes& in) {
    // The null bytes pointer steers memRead to the input. memWrite would dereference it, so this
    // file must be opened for reading only.
    MemoryFile file{nullptr, in.data(), in.size(), 0};
    TIFF* tif =
        TIFFClientOpen("bench.tif", "r", &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    auto* raster = static_cast<uint32_t*>(_TIFFmalloc(tmsize_t(width) * height * 4));
    // The raster holds one packed 32-bit pixel per entry. The orientation is given explicitly
    // because libtiff's plain RGBA call puts the bottom row first.
    TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    return reinterpret_cast<unsigned char*>(raster);
}

struct Sample {
    const char* name;
    Bytes bytes;
    unsigned char* (*bare)(const Bytes&);
    // Must match the allocator behind bare's result: malloc, libwebp and libtiff blocks each go
    // back through their own function.
    void (*release)(void*);
};

void webpRelease(void* p) { WebPFree(p); }
void tiffRelease(void* p) { _TIFFfree(p); }

std::vector<Sample>& samples() {
    // Built once, on the first call. main makes that call while registering, so the encoding stays
    // outside the timed loops. The order here is also the order of the printed rows.
    static std::vector<Sample> all = {
        {"png_rgba", encodePng(4), barePng, free},
        {"png_rgb", encodePng(3), barePng, free},
        {"jpeg_rgb", encodeJpeg(), bareJpeg, free},
        {"webp_lossy_rgb", encodeWebp(false, false), bareWebp, webpRelease},
        {"webp_lossy_alpha", encodeWebp(true, false), bareWebp, webpRelease},
        {"webp_lossless_alpha", encodeWebp(true, true), bareWebp, webpRelease},
        {"tiff_lzw_rgba", encodeTiff(), bareTiff, tiffRelease},
    };
    return all;
}

void BM_Image(benchmark::State& state, size_t index) {
    const Sample& sample = samples()[index];
    for (auto _ : state) {
        // Creating and releasing the Image are timed too, matching BM_Library, which pays for its
        // pixel block's allocation and release on each pass.
        orvel::Image* image = new orvel::Image();
        bool ok = image->initWithImageData(sample.bytes.data(), int32_t(sample.bytes.size()));
        if (!ok) bench::fail(state, "decode failed");
        benchmark::DoNotOptimize(image->getData());
        image->release();
    }
}

void BM_Library(benchmark::State& state, size_t index) {
    const Sample& sample = samples()[index];
    for (auto _ : state) {
        unsigned char* pixels = sample.bare(sample.bytes);
        benchmark::DoNotOptimize(pixels);
        sample.release(pixels);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The prefix plus the sample name is the key the report looks up later, so both places must
    // build it the same way.
    for (size_t i = 0; i < samples().size(); ++i) {
        // Interleaved so both sides see the same machine state.
        benchmark::RegisterBenchmark((std::string("Library/") + samples()[i].name).c_str(), BM_Library, i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Image/") + samples()[i].name).c_str(), BM_Image, i)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-22s %12s %12s %8s\n", "image (1024x768)", "library ms", "Image ms", "ratio");
    std::printf("(CPU time per decode; ratio = Image / library, target < 1.10)\n");
    for (const Sample& sample : samples()) {
        // CPU time, so other work on a shared machine weighs less.
        double library = reporter.cpuTime(std::string("Library/") + sample.name);
        double ours = reporter.cpuTime(std::string("Image/") + sample.name);
        // A negative time on either side drops the row, so no ratio is formed from it.
        if (library < 0 || ours < 0) continue;
        std::printf("%-22s %12.3f %12.3f %8.3f\n", sample.name, library, ours, ours / library);
    }
    benchmark::Shutdown();
    return bench::finish();
}
