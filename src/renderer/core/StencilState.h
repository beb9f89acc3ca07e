// The stencil state one model draws with, taken when the batcher emits it: the
// masks open at that point of the tree decide it, not the effect, which models
// of other places may share. Four bytes, so that it fits in the room a model
// leaves after its culling mask and models stay the size they were. Plain value,
// main thread only.
#pragma once

#include "renderer/device/StateEnums.h"

#include <cstdint>

namespace orvel {
namespace renderer {

struct StencilState {
    enum Mode : uint8_t {
        // The effect's passes decide (a model no mask stage touched).
        FROM_PASSES = 0,
        // The stencil test is off, whatever the passes say.
        OFF = 1,
        // Drawn where the stencil under readMask equals ref; nothing written.
        TEST = 2,
        // Not drawn; where it covers, the bits of writeMask become 0.
        WRITE_ZERO = 3,
        // Not drawn; where it covers, the bits of writeMask become those of ref.
        WRITE_REF = 4,
    };
    Mode mode = FROM_PASSES;
    // Stencil bytes: every value a mask stage gives lies in the 8-bit buffer.
    uint8_t ref = 0;
    uint8_t readMask = 0;
    uint8_t writeMask = 0;

    // The test is on, with these values on both faces.
    bool isSet() const { return mode >= TEST; }
    uint16_t func() const { return mode == TEST ? compare::kEqual : compare::kNever; }
    uint16_t failOp() const {
        return mode == WRITE_REF ? stencil::kReplace : mode == WRITE_ZERO ? stencil::kZero : stencil::kKeep;
    }
    uint16_t zFailOp() const { return stencil::kKeep; }
    uint16_t zPassOp() const { return stencil::kKeep; }
};

static_assert(sizeof(StencilState) == 4, "a model keeps its stencil state in four bytes");

}  // namespace renderer
}  // namespace orvel
