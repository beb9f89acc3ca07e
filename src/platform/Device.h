// orvel::Device: the device questions scripts ask (screen density, model, battery,
// network, motion, safe area). On a desktop most answers are fixed; the DPI comes from
// the primary monitor. Main thread only.
#pragma once

#include "math/Vec4.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orvel {

class Device {
public:
    // Nine floats, all zero on this platform (no motion sensors).
    struct MotionValue {
        float accelerationX = 0.0f;
        float accelerationY = 0.0f;
        float accelerationZ = 0.0f;
        float accelerationIncludingGravityX = 0.0f;
        float accelerationIncludingGravityY = 0.0f;
        float accelerationIncludingGravityZ = 0.0f;
        float rotationRateAlpha = 0.0f;
        float rotationRateBeta = 0.0f;
        float rotationRateGamma = 0.0f;
    };

    static constexpr int32_t kNetworkTypeLAN = 1;
    static constexpr int32_t kRotation0 = 0;
    // What a screen that reports no physical size is taken to have.
    static constexpr int32_t kDefaultDPI = 96;

    Device() = delete;

    // Computed from the primary monitor on the first call that finds one, then cached.
    static int32_t getDPI();
    static std::string getDeviceModel();
    static const MotionValue& getDeviceMotionValue();
    static int32_t getDevicePixelRatio();
    static int32_t getDeviceRotation();
    static int32_t getNetworkType();
    static Vec4 getSafeAreaEdge();
    static float getBatteryLevel();
    // No sensors, no screen saver control, no vibration here: these do nothing.
    static void setAccelerometerEnabled(bool isEnabled);
    static void setAccelerometerInterval(float interval);
    static void setKeepScreenOn(bool keepScreenOn);
    static void vibrate(float duration);
};

namespace testing {
// Replaces Device's monitor query (width in pixels and in millimetres; false when there
// is no monitor) and forgets the cached DPI. Empty restores the real query.
void setDeviceScreenQuery(std::function<bool(int* widthPixels, int* widthMillimetres)> query);
}  // namespace testing

}  // namespace orvel
