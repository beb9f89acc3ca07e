// The values buffer and texture records hold (buffer usage, index type, texture
// filters and wraps, pixel formats and types): GL's own numbers under names of ours,
// so the renderer, the labels and the skeletal integrations name them without a GL
// header. The device checks them against GL's (DeviceGraphics.cpp), as it checks
// StateEnums.h. Constants; any thread.
#pragma once

#include <cstdint>

namespace orvel {
namespace renderer {

// How a buffer's contents are used (glBufferData).
namespace usage {
constexpr uint16_t kStaticDraw = 0x88E4;
constexpr uint16_t kDynamicDraw = 0x88E8;
constexpr uint16_t kStreamDraw = 0x88E0;
}  // namespace usage

// The type of an index buffer's elements (glDrawElements).
namespace indexType {
constexpr uint16_t kUint8 = 0x1401;
constexpr uint16_t kUint16 = 0x1403;
constexpr uint16_t kUint32 = 0x1405;
}  // namespace indexType

// Texture minification and magnification filters (GL_TEXTURE_MIN_FILTER, _MAG_FILTER).
namespace filter {
constexpr uint32_t kNearest = 0x2600;
constexpr uint32_t kLinear = 0x2601;
constexpr uint32_t kNearestMipmapNearest = 0x2700;
constexpr uint32_t kLinearMipmapNearest = 0x2701;
constexpr uint32_t kNearestMipmapLinear = 0x2702;
constexpr uint32_t kLinearMipmapLinear = 0x2703;
}  // namespace filter

// Texture wraps (GL_TEXTURE_WRAP_S, _T).
namespace wrap {
constexpr uint16_t kRepeat = 0x2901;
constexpr uint16_t kClampToEdge = 0x812F;
constexpr uint16_t kMirroredRepeat = 0x8370;
}  // namespace wrap

// Pixel formats (glTexImage2D's format and internal format, glRenderbufferStorage's)
// and the type of a pixel's components.
namespace pixel {
constexpr uint32_t kAlpha = 0x1906;
constexpr uint32_t kRgb = 0x1907;
constexpr uint32_t kRgba = 0x1908;
constexpr uint32_t kLuminance = 0x1909;
constexpr uint32_t kLuminanceAlpha = 0x190A;
constexpr uint32_t kRgba4 = 0x8056;
constexpr uint32_t kDepthComponent16 = 0x81A5;

constexpr uint32_t kUnsignedByte = 0x1401;
}  // namespace pixel

}  // namespace renderer
}  // namespace orvel
