// The vertex records of the middleware mesh buffers (format 5: position, texture
// coordinates, colour; format 6: the same and a dark colour) and the triangle list
// a skeletal runtime prepares once per attachment. Plain data; any thread.
#pragma once

#include <cstdint>

namespace orvel {
namespace middleware {

struct Colour4B {
    uint8_t r, g, b, a;
};

// Vertex format 5, 20 bytes.
struct VertexPosUvColor {
    float x, y;
    float u, v;
    Colour4B color;
};

// Vertex format 6, 24 bytes.
struct VertexPosUvTwoColor {
    float x, y;
    float u, v;
    Colour4B color;
    Colour4B darkColor;
};

static_assert(sizeof(VertexPosUvColor) == 20, "vertex format 5 is 20 bytes");
static_assert(sizeof(VertexPosUvTwoColor) == 24, "vertex format 6 is 24 bytes");

// One attachment's vertices (owned by whoever made the record) and its 16-bit
// indices (borrowed: a shared table or the attachment's own array).
struct Triangles {
    VertexPosUvColor* verts = nullptr;
    const uint16_t* indices = nullptr;
    int32_t vertCount = 0;
    int32_t indexCount = 0;
};

}  // namespace middleware
}  // namespace orvel
