// The flag words that native code shares with script: a node's dirty word (one
// uint32 per node in node memory) and an assembler's dirty word (the first uint32
// of its dirty array). The values are part of the script contract.
#pragma once

#include <cstdint>

namespace orvel {
namespace renderer {

// Bits of a node's dirty word.
namespace NodeFlag {
constexpr uint32_t LOCAL_TRANSFORM = 0x4;
constexpr uint32_t WORLD_TRANSFORM = 0x8;
constexpr uint32_t OPACITY = 0x20;
constexpr uint32_t RENDER = 0x80;
constexpr uint32_t POST_RENDER = 0x200;
constexpr uint32_t SPRITE_ASSEMBLER = 0x10000000;
constexpr uint32_t REORDER_CHILDREN = 0x20000000;
constexpr uint32_t WORLD_TRANSFORM_CHANGED = 0x40000000;
constexpr uint32_t OPACITY_CHANGED = 0x80000000;
// What survives the start of a frame: everything but the two one-frame events.
constexpr uint32_t FRAME_EVENTS_CLEARED = 0x3fffffff;
}  // namespace NodeFlag

// Bits of an assembler's dirty word.
namespace AssemblerFlag {
constexpr uint32_t UPDATE_OPACITY = 0x1;
constexpr uint32_t UPDATE_VERTICES = 0x2;
}  // namespace AssemblerFlag

}  // namespace renderer
}  // namespace orvel
