// Test helpers for GL: one hidden GLFW window per test process (the device is a
// process-wide singleton bound to it), GL call recording scopes, and image comparison
// that writes expected and actual PNGs on a mismatch. Main thread only.
#pragma once

#include "renderer/device/GLFunctions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace testsupport {

// Creates (once) a hidden window with a compatibility context, makes it current and
// initialises GLEW. False, with a message on stderr, when no display is available.
bool ensureGLContext();

// Records GL calls for its lifetime, by default forwarding them to real GL.
class GLRecording {
public:
    explicit GLRecording(bool forward = true) { gl::testing::startRecording(gl::testing::Mode::RECORD, forward); }
    ~GLRecording() { gl::testing::stopRecording(); }
    GLRecording(const GLRecording&) = delete;
    GLRecording& operator=(const GLRecording&) = delete;

    std::vector<std::string> names() const;
    size_t count(const char* name) const { return gl::testing::countOf(name); }
    // The calls of one entry point, in order.
    std::vector<gl::testing::Call> callsOf(const char* name) const;
    void clear() { gl::testing::clearCalls(); }
};

// RGBA8 image, rows bottom-up as glReadPixels returns them.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool writePng(const std::string& path, const Image& image);

// Empty when every channel is within tolerance; otherwise a description of the first
// differences, and both images written as <name>-expected.png and <name>-actual.png.
std::string compareImages(const std::string& name, const Image& expected, const Image& actual, int tolerance);

// Fixture of every test that needs a GL context.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ensureGLContext()) << "the GL tests need a display (run under Xvfb)"; }
};

}  // namespace testsupport
}  // namespace orvel
