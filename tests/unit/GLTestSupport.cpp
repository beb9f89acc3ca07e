// Hidden GL window, recording scopes and PNG output for the GL tests. Main thread only.
#include "GLTestSupport.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace orvel {
namespace testsupport {

bool ensureGLContext() {
    static int state = 0;  // 0 not tried, 1 ready, -1 failed
    if (state != 0) return state == 1;
    // Failure is recorded before anything is tried, so each early return below leaves it in place.
    // Later calls then return false at once, without a second attempt or a repeated message.
    state = -1;
    if (!glfwInit()) {
        fprintf(stderr, "GL tests: glfwInit failed (DISPLAY=%s)\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
        return false;
    }
    // Hints affect only windows created after them, so they come before glfwCreateWindow.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    GLFWwindow* window = glfwCreateWindow(64, 64, "orvel GL tests", nullptr, nullptr);
    if (!window) {
        fprintf(stderr, "GL tests: no GL window\n");
        return false;
    }
    // glewInit looks up entry points through the current context, so the context must be made
    // current first.
    glfwMakeContextCurrent(window);
    if (glewInit() != GLEW_OK) {
        fprintf(stderr, "GL tests: glewInit failed\n");
        return false;
    }
    if (!gl::load()) return false;
    state = 1;
    return true;
}

std::vector<std::string> GLRecording::names() const {
    std::vector<std::string> out;
    for (const char* name : gl::testing::callNames()) out.emplace_back(name);
    return out;
}

std::vector<gl::testing::Call> GLRecording::callsOf(const char* name) const {
    std::vector<gl::testing::Call> out;
    for (const gl::testing::Call& call : gl::testing::calls()) {
        // Building a string compares the text of the names; comparing the two pointers would miss
        // equal names stored at different addresses.
        if (std::string(call.name) == name) out.push_back(call);
    }
    return out;
}

bool writePng(const std::string& path, const Image& image) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports a write error by jumping back to this setjmp, which then returns nonzero. One
    // block therefore cleans up both after a failed creation and after an error in any call below.
    // The null checks come first, so png_jmpbuf is never applied to a null png. A partly written
    // file stays on disk.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG rows run top-down; ours bottom-up.
    for (int y = image.height - 1; y >= 0; --y) {
        // The cast only satisfies the parameter type, as libpng does not change the row. Rows lie
        // packed at width * 4 bytes, so the address of the first pixel is enough.
        png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose flushes the last buffered bytes, so a full disk may show only here; its result
    // decides success.
    return fclose(file) == 0;
}

std::string compareImages(const std::string& name, const Image& expected, const Image& actual, int tolerance) {
    std::ostringstream out;
    // Sizes are compared first because the loops below use the expected image's coordinates to
    // index both.
    if (expected.width != actual.width || expected.height != actual.height) {
        out << "size " << actual.width << "x" << actual.height << ", expected " << expected.width << "x"
            << expected.height;
    } else {
        int differences = 0;
        for (int y = 0; y < expected.height; ++y) {
            for (int x = 0; x < expected.width; ++x) {
                const uint8_t* e = expected.at(x, y);
                const uint8_t* a = actual.at(x, y);
                for (int c = 0; c < 4; ++c) {
                    // A difference equal to the tolerance passes: with tolerance 2, 100 against
                    // 102 is accepted and 100 against 103 is not.
                    if (std::abs(int(e[c]) - int(a[c])) > tolerance) {
                        // Only the first eight differing pixels are listed, to keep the message
                        // short, while the count covers them all.
                        if (differences < 8) {
                            out << "pixel (" << x << "," << y << "): actual " << int(a[0]) << "," << int(a[1]) << ","
                                << int(a[2]) << "," << int(a[3]) << " expected " << int(e[0]) << "," << int(e[1]) << ","
                                << int(e[2]) << "," << int(e[3]) << "\n";
                        }
                        ++differences;
                        // Leaving the channel loop counts a pixel once, however many of its
                        // channels differ.
                        break;
                    }
                }
            }
        }
        if (differences == 0) return std::string();
        out << differences << " pixels differ";
    }
    // Both a size mismatch and differing pixels lead here; a match has already returned the empty
    // string and writes no files.
    writePng(name + "-expected.png", expected);
    writePng(name + "-actual.png", actual);
    out << "; wrote " << name << "-expected.png and " << name << "-actual.png";
    return out.str();
}

}  // namespace testsupport
}  // namespace orvel
