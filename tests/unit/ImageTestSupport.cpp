// Shared helpers of the image tests (see the header). Main thread.
#include "ImageTestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace imagetest {

const std::string& fixtureDir() {
    // The folder is stored only after the script succeeds, so the fixtures are generated once per
    // process, while a failed run is tried again on the next call.
    static std::string dir;
    if (!dir.empty()) return dir;
    // ORVEL_TEST_DATA names tests/data; the tools folder is its sibling.
    const char* data = getenv("ORVEL_TEST_DATA");
    std::string tests = data ? data : "tests/data";
    // The last path component is cut off: "/src/tests/data" gives "/src/tests", and a name without
    // a slash gives an empty string, which the next line turns into ".".
    tests = tests.substr(0, tests.find_last_of('/') == std::string::npos ? 0 : tests.find_last_of('/'));
    std::string tools = (tests.empty() ? std::string(".") : tests) + "/tools/make_image_fixtures.py";
    // A relative path, so the fixtures land in the directory the tests run in and are found only
    // while that stays current.
    std::string target = "image-fixtures";
    std::string command = "/usr/bin/python3 '" + tools + "' '" + target + "'";
    int rc = system(command.c_str());
    if (rc != 0) {
        ADD_FAILURE() << "fixture generation failed (" << rc << "): " << command;
        return dir;
    }
    dir = target;
    return dir;
}

std::string fixture(const std::string& name) { return fixtureDir() + "/" + name; }

std::vector<uint8_t> readBytes(const std::string& path) {
    // A file that cannot be opened yields an empty vector rather than an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> toRgba(const orvel::Image& image, bool bottomUp) {
    using PF = orvel::Image::PixelFormat;
    const int w = image.getWidth(), h = image.getHeight();
    std::vector<uint8_t> out(size_t(w) * h * 4);
    const uint8_t* d = image.getData();
    for (int y = 0; y < h; ++y) {
        // With bottomUp the source rows are mirrored: for a height of 4, output row 0 reads source
        // row 3.
        int sy = bottomUp ? h - 1 - y : y;
        for (int x = 0; x < w; ++x) {
            // This is a pixel index, which each case multiplies by its own bytes per pixel. It
            // assumes rows without padding.
            size_t i = size_t(sy) * w + x;
            uint8_t* o = &out[(size_t(y) * w + x) * 4];
            switch (image.getRenderFormat()) {
                case PF::RGBA8888:
                    for (int c = 0; c < 4; ++c) o[c] = d[i * 4 + c];
                    break;
                case PF::RGB888:
                    o[0] = d[i * 3];
                    o[1] = d[i * 3 + 1];
                    o[2] = d[i * 3 + 2];
                    o[3] = 255;
                    break;
                case PF::I8:
                    o[0] = o[1] = o[2] = d[i];
                    o[3] = 255;
                    break;
                case PF::AI88:
                    o[0] = o[1] = o[2] = d[i * 2];
                    o[3] = d[i * 2 + 1];
                    break;
                case PF::RGB5A1: {
                    // The low byte comes first. Red is in bits 15 to 11, green in 10 to 6, blue in
                    // 5 to 1 and alpha in bit 0. The value 0x8001 has red 16, which scales to 16 *
                    // 255 / 31 = 131, and alpha 255.
                    unsigned v = d[i * 2] | (d[i * 2 + 1] << 8);
                    o[0] = uint8_t(((v >> 11) & 31) * 255 / 31);
                    o[1] = uint8_t(((v >> 6) & 31) * 255 / 31);
                    o[2] = uint8_t(((v >> 1) & 31) * 255 / 31);
                    o[3] = (v & 1) ? 255 : 0;
                    break;
                }
                // The empty result also fails the size check in compareRgba, unless an empty image
                // was expected.
                default: ADD_FAILURE() << "no RGBA view of format " << int(image.getRenderFormat()); return {};
            }
        }
    }
    return out;
}

void premultiply(std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        // Adding 127 rounds to the nearest value instead of down: 201 at alpha 128 gives 25855 /
        // 255 = 101, where plain division would give 100. Alpha itself stays unchanged, so it is
        // still valid for all three channels.
        for (int c = 0; c < 3; ++c) rgba[i + c] = uint8_t((rgba[i + c] * rgba[i + 3] + 127) / 255);
    }
}

static void writeFailurePng(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
    orvel::Image* image = new orvel::Image();
    if (image->initWithRawData(rgba.data(), int32_t(rgba.size()), w, h, 8)) image->saveToFile(path, false);
    // The image is reference-counted, so the reference from new is given up with release rather
    // than delete.
    image->release();
}

// Returns the largest difference found in any channel. The tolerance only decides whether the two
// PNGs are written; a difference above it records no test failure here, so the caller must check
// the result.
int compareRgba(const std::string& name, const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                int width, int height, int tolerance) {
    if (expected.size() != size_t(width) * height * 4 || actual.size() != expected.size()) {
        ADD_FAILURE() << name << ": sizes differ (expected " << expected.size() << ", actual " << actual.size() << ", "
                      << width << "x" << height << ")";
        // One more than the largest possible difference of two bytes, so it exceeds any tolerance
        // that has a meaning.
        return 256;
    }
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(int(expected[i]) - int(actual[i])));
    if (worst > tolerance) {
        // The result is ignored because the folder may remain from an earlier mismatch.
        mkdir("image-failures", 0755);
        writeFailurePng("image-failures/" + name + ".expected.png", expected, width, height);
        writeFailurePng("image-failures/" + name + ".actual.png", actual, width, height);
    }
    return worst;
}

std::vector<uint8_t> imageMagickRgba(const std::string& path) {
    // The output is bare RGBA bytes, four per pixel and without a header, so the caller has to
    // know the width and height.
    std::string command = "/usr/bin/convert '" + path + "' -depth 8 rgba:-";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    // The exit status is known only after the pipe is closed. On failure, the bytes already read
    // are dropped so that partial output is not taken for an image.
    if (pclose(pipe) != 0) return {};
    return out;
}

}  // namespace imagetest
