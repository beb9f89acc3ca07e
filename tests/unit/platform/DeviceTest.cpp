// Device queries: the DPI computed from the monitor's pixel and physical widths
// (through the query seam), and the desktop answers against the GL context's window.
#include "platform/Device.h"

#include "GLTestSupport.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace {

using orvel::Device;

TEST(Device, DpiFromMonitorWidthIsComputedOnce) {
    struct Case {
        int pixels;
        int millimetres;
        bool found;
        int32_t dpi;
    };
    const Case cases[] = {
        {1920, 477, true, 102},                                               // (int)(1920 * 254 / 477 / 10)
        {1280, 338, true, 96},  {3840, 344, true, 283}, {1920, 0, true, 96},  // no physical size
        {1920, -5, true, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels);
        int queries = 0;
        orvel::testing::setDeviceScreenQuery([&](int* pixels, int* millimetres) {
            ++queries;
            *pixels = c.pixels;
            *millimetres = c.millimetres;
            return c.found;
        });
        EXPECT_EQ(Device::getDPI(), c.dpi);
        EXPECT_EQ(Device::getDPI(), c.dpi);
        EXPECT_EQ(queries, 1);
    }

    // No monitor yet: the default, and the next call asks again.
    int queries = 0;
    bool available = false;
    orvel::testing::setDeviceScreenQuery([&](int* pixels, int* millimetres) {
        ++queries;
        *pixels = 2000;
        *millimetres = 508;
        return available;
    });
    EXPECT_EQ(Device::getDPI(), 96);
    available = true;
    EXPECT_EQ(Device::getDPI(), 100);
    EXPECT_EQ(Device::getDPI(), 100);
    EXPECT_EQ(queries, 2);
    orvel::testing::setDeviceScreenQuery(nullptr);
}

TEST(Device, PixelRatioMatchesTheGLFramebufferAndTheRestAreDesktopAnswers) {
    ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "needs a display (run under Xvfb)";
    // One framebuffer pixel per window unit, as the context's framebuffer says.
    GLFWwindow* window = glfwGetCurrentContext();
    ASSERT_NE(window, nullptr);
    int windowWidth = 0, windowHeight = 0, bufferWidth = 0, bufferHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    glfwGetFramebufferSize(window, &bufferWidth, &bufferHeight);
    ASSERT_GT(windowWidth, 0);
    EXPECT_EQ(Device::getDevicePixelRatio() * windowWidth, bufferWidth);
    EXPECT_EQ(Device::getDevicePixelRatio() * windowHeight, bufferHeight);

    // The rest is what a desktop without sensors, battery or notch answers.
    EXPECT_EQ(Device::getDeviceModel(), "Windows");
    EXPECT_EQ(Device::getDeviceRotation(), 0);
    EXPECT_EQ(Device::getNetworkType(), 1);
    EXPECT_EQ(Device::getBatteryLevel(), 1.0f);
    orvel::Vec4 edge = Device::getSafeAreaEdge();
    EXPECT_EQ(edge.x + edge.y + edge.z + edge.w, 0.0f);
    const Device::MotionValue& motion = Device::getDeviceMotionValue();
    EXPECT_EQ(&motion, &Device::getDeviceMotionValue());
    const float* values = &motion.accelerationX;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(values[i], 0.0f);
    static_assert(sizeof(Device::MotionValue) == 9 * sizeof(float), "nine floats");
}

}  // namespace
