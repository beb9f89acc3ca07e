// A pair of GL blend factors as scripts describe it ({src, dst}). Plain value; any thread.
#pragma once

#include "renderer/device/StateEnums.h"

#include <cstdint>

namespace orvel {
namespace renderer {

struct BlendFunc {
    uint32_t src = blend::kOne;
    uint32_t dst = blend::kZero;
};

}  // namespace renderer
}  // namespace orvel
