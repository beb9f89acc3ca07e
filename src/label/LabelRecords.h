// The two records a text label shares with its script object, byte for byte as
// script writes them (little-endian, offsets published to script), and the values
// of their enumerated fields. Flags are single bytes that script may set to any
// value: read them through the helpers, never as C++ bool. Main thread only.
#pragma once

#include "base/Color4B.h"

#include <cstddef>
#include <cstdint>

namespace orvel {

// The 12-byte settings record.
struct LabelConfig {
    int32_t updateFlags;  // LabelUpdate bits
    float fontSize;
    float fontSizeRetina;
};

// The 60-byte layout record (byte 59 unused).
struct LabelLayoutInfo {
    float lineHeight;
    float outlineSize;
    float spaceX;
    float width;
    float height;
    float anchorX;
    float anchorY;
    float shadowX;
    float shadowY;
    int32_t shadowBlur;  // negative: no shadow
    Color4B shadowColor;
    Color4B color;
    Color4B outlineColor;
    uint8_t wrap;
    uint8_t bold;
    uint8_t italic;
    uint8_t underline;
    int8_t valign;
    int8_t halign;
    int8_t overflow;
};

constexpr size_t kLabelConfigBytes = 12;
constexpr size_t kLabelLayoutBytes = 60;

static_assert(sizeof(LabelConfig) == kLabelConfigBytes, "the settings record is 12 bytes");
static_assert(offsetof(LabelConfig, updateFlags) == 0 && offsetof(LabelConfig, fontSize) == 4 &&
                  offsetof(LabelConfig, fontSizeRetina) == 8,
              "settings record layout");
static_assert(sizeof(LabelLayoutInfo) == kLabelLayoutBytes, "the layout record fills 60 bytes");
static_assert(offsetof(LabelLayoutInfo, lineHeight) == 0 && offsetof(LabelLayoutInfo, outlineSize) == 4 &&
                  offsetof(LabelLayoutInfo, spaceX) == 8 && offsetof(LabelLayoutInfo, width) == 12 &&
                  offsetof(LabelLayoutInfo, height) == 16 && offsetof(LabelLayoutInfo, anchorX) == 20 &&
                  offsetof(LabelLayoutInfo, anchorY) == 24 && offsetof(LabelLayoutInfo, shadowX) == 28 &&
                  offsetof(LabelLayoutInfo, shadowY) == 32 && offsetof(LabelLayoutInfo, shadowBlur) == 36,
              "layout record layout: numbers");
static_assert(offsetof(LabelLayoutInfo, shadowColor) == 40 && offsetof(LabelLayoutInfo, color) == 44 &&
                  offsetof(LabelLayoutInfo, outlineColor) == 48 && offsetof(LabelLayoutInfo, wrap) == 52 &&
                  offsetof(LabelLayoutInfo, bold) == 53 && offsetof(LabelLayoutInfo, italic) == 54 &&
                  offsetof(LabelLayoutInfo, underline) == 55 && offsetof(LabelLayoutInfo, valign) == 56 &&
                  offsetof(LabelLayoutInfo, halign) == 57 && offsetof(LabelLayoutInfo, overflow) == 58,
              "layout record layout: colours and flags");

// Bits of LabelConfig::updateFlags.
namespace LabelUpdate {
constexpr int32_t STRING = 1;  // lay the current string out again
constexpr int32_t LAYOUT = 2;  // rebuild the layout
constexpr int32_t EFFECT = 4;  // rebuild the layout (a new effect)
}  // namespace LabelUpdate

enum class LabelHAlign : int8_t { LEFT = 0, CENTER = 1, RIGHT = 2 };
enum class LabelVAlign : int8_t { TOP = 0, CENTER = 1, BOTTOM = 2 };
enum class LabelOverflow : int8_t { NONE = 0, CLAMP = 1, SHRINK = 2, RESIZE_HEIGHT = 3 };

inline bool isSet(uint8_t flag) { return flag != 0; }
inline bool hasShadow(const LabelLayoutInfo& info) { return info.shadowBlur >= 0; }
// Distance-field glyphs: for outlines and bold.
inline bool usesDistanceField(const LabelLayoutInfo& info) { return info.outlineSize > 0.0f || isSet(info.bold); }

}  // namespace orvel
