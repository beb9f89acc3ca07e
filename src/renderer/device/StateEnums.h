// The values a pipeline state record holds (blend factors and equations, compare
// functions, stencil operations, cull faces): GL's own numbers under names of ours, so
// passes, effects and the skeletal integrations name them without a GL header. The
// device checks them against GL's (DeviceGraphics.cpp). Constants; any thread.
#pragma once

#include <cstdint>

namespace orvel {
namespace renderer {

// Blend factors (glBlendFunc) and equations (glBlendEquation).
namespace blend {
constexpr uint16_t kZero = 0;
constexpr uint16_t kOne = 1;
constexpr uint16_t kSrcColor = 0x0300;
constexpr uint16_t kOneMinusSrcColor = 0x0301;
constexpr uint16_t kSrcAlpha = 0x0302;
constexpr uint16_t kOneMinusSrcAlpha = 0x0303;
constexpr uint16_t kDstAlpha = 0x0304;
constexpr uint16_t kOneMinusDstAlpha = 0x0305;
constexpr uint16_t kDstColor = 0x0306;
constexpr uint16_t kOneMinusDstColor = 0x0307;
constexpr uint16_t kSrcAlphaSaturate = 0x0308;
constexpr uint16_t kConstantColor = 0x8001;
constexpr uint16_t kOneMinusConstantColor = 0x8002;
constexpr uint16_t kConstantAlpha = 0x8003;
constexpr uint16_t kOneMinusConstantAlpha = 0x8004;

constexpr uint16_t kFuncAdd = 0x8006;
constexpr uint16_t kFuncSubtract = 0x800A;
constexpr uint16_t kFuncReverseSubtract = 0x800B;
}  // namespace blend

// Depth and stencil compare functions (glDepthFunc, glStencilFunc).
namespace compare {
constexpr uint16_t kNever = 0x0200;
constexpr uint16_t kLess = 0x0201;
constexpr uint16_t kEqual = 0x0202;
constexpr uint16_t kLessEqual = 0x0203;
constexpr uint16_t kGreater = 0x0204;
constexpr uint16_t kNotEqual = 0x0205;
constexpr uint16_t kGreaterEqual = 0x0206;
constexpr uint16_t kAlways = 0x0207;
}  // namespace compare

// Stencil operations (glStencilOp).
namespace stencil {
constexpr uint16_t kZero = 0;
constexpr uint16_t kKeep = 0x1E00;
constexpr uint16_t kReplace = 0x1E01;
constexpr uint16_t kIncr = 0x1E02;
constexpr uint16_t kDecr = 0x1E03;
constexpr uint16_t kInvert = 0x150A;
constexpr uint16_t kIncrWrap = 0x8507;
constexpr uint16_t kDecrWrap = 0x8508;
}  // namespace stencil

// Faces to cull (glCullFace); kNone turns culling off.
namespace cull {
constexpr uint16_t kNone = 0;
constexpr uint16_t kFront = 0x0404;
constexpr uint16_t kBack = 0x0405;
constexpr uint16_t kFrontAndBack = 0x0408;
}  // namespace cull

}  // namespace renderer
}  // namespace orvel
