// The stencil state one model draws with, taken when the batcher emits it: the
// masks open at that point of the tree decide it, not the effect, which models
// of other places may share. Plain value, main thread only.
#pragma once

#include <cstdint>

namespace orvel {
namespace renderer {

struct StencilState {
    enum Mode : uint8_t {
        // The effect's passes decide (a model no mask stage touched).
        FROM_PASSES = 0,
        // The stencil test is off, whatever the passes say.
        OFF = 1,
        // These values on both faces, with the test on.
        SET = 2,
    };
    Mode mode = FROM_PASSES;
    uint16_t func = 0;
    uint16_t failOp = 0;
    uint16_t zFailOp = 0;
    uint16_t zPassOp = 0;
    uint32_t ref = 0;
    uint32_t readMask = 0;
    uint32_t writeMask = 0;
};

}  // namespace renderer
}  // namespace orvel
