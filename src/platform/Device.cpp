// Device queries: fixed desktop answers, and the DPI of the primary monitor as GLFW
// reports it (pixel width over physical width). Main thread only (GLFW's rule).
#include "platform/Device.h"

#include <GLFW/glfw3.h>

#include <utility>

namespace orvel {

namespace {

constexpr char kDeviceModel[] = "Windows";
constexpr int32_t kDevicePixelRatio = 1;
constexpr float kBatteryLevel = 1.0f;
constexpr float kMillimetresPerInchTimesTen = 254.0f;

int32_t gDPI = -1;
std::function<bool(int*, int*)> gScreenQuery;

// The primary monitor's current width in pixels and its physical width in millimetres.
bool queryPrimaryMonitor(int* widthPixels, int* widthMillimetres) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor) return false;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (!mode) return false;
    int heightMillimetres = 0;
    glfwGetMonitorPhysicalSize(monitor, widthMillimetres, &heightMillimetres);
    *widthPixels = mode->width;
    return true;
}

}  // namespace

int32_t Device::getDPI() {
    if (gDPI != -1) return gDPI;
    int pixels = 0, millimetres = 0;
    bool found = gScreenQuery ? gScreenQuery(&pixels, &millimetres) : queryPrimaryMonitor(&pixels, &millimetres);
    // Without a monitor (no window system yet) answer the default and ask again later.
    if (!found) return kDefaultDPI;
    if (millimetres <= 0) {
        gDPI = kDefaultDPI;
    } else {
        gDPI = static_cast<int32_t>(static_cast<float>(pixels) * kMillimetresPerInchTimesTen /
                                    static_cast<float>(millimetres) / 10.0f);
    }
    return gDPI;
}

std::string Device::getDeviceModel() { return kDeviceModel; }

const Device::MotionValue& Device::getDeviceMotionValue() {
    static MotionValue motion;
    return motion;
}

int32_t Device::getDevicePixelRatio() { return kDevicePixelRatio; }

int32_t Device::getDeviceRotation() { return kRotation0; }

int32_t Device::getNetworkType() { return kNetworkTypeLAN; }

Vec4 Device::getSafeAreaEdge() { return Vec4(); }

float Device::getBatteryLevel() { return kBatteryLevel; }

void Device::setAccelerometerEnabled(bool) {}
void Device::setAccelerometerInterval(float) {}
void Device::setKeepScreenOn(bool) {}
void Device::vibrate(float) {}

namespace testing {
void setDeviceScreenQuery(std::function<bool(int*, int*)> query) {
    gScreenQuery = std::move(query);
    gDPI = -1;
}
}  // namespace testing

}  // namespace orvel
