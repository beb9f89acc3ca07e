// CSS colour strings (named colours, #rgb / #rrggbb, rgb(), rgba(), hsl(), hsla())
// as the canvas's fill and stroke styles take them. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvel {

struct CssColor {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    float a;  // 0 to 1
};

// Never fails: anything it cannot read gives opaque black (0, 0, 0, 1).
CssColor parseCssColor(const std::string& text);

// The steps parseCssColor is built from.
// roundf, then clamped to 0..255 (NaN gives 0).
uint8_t clampCssByte(float value);
// Rounded as a double, then clamped to 0..255.
uint8_t clampCssByte(int64_t value);
// Clamped to 0..1 (NaN gives 0).
float clampCssFloat(float value);
// "50%" is a share of 255; otherwise a decimal integer.
uint8_t parseCssInt(const std::string& text);
// "50%" is 0.5; otherwise a number; clamped to 0..1.
float parseCssFloat(const std::string& text);
// One channel of the hsl-to-rgb conversion.
float cssHueToRgb(float m1, float m2, float h);

}  // namespace orvel
