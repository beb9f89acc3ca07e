// A pair of GL blend factors as scripts describe it ({src, dst}). Plain value; any thread.
#pragma once

#include <cstdint>

namespace orvel {
namespace renderer {

struct BlendFunc {
    uint32_t src = 1;  // GL_ONE
    uint32_t dst = 0;  // GL_ZERO
};

}  // namespace renderer
}  // namespace orvel
