// The vertices of one slot written into mesh buffers, shared by the renderer and
// the animation cache: the attachment's triangles in world space (or clipped),
// and the colour bytes of every vertex. Main thread only.
#pragma once

#include "editor-support/middleware/IOBuffer.h"
#include "editor-support/middleware/MiddlewareTypes.h"

#include <cstdint>

namespace spine {

class Attachment;
class Color;
class SkeletonClipping;
class Slot;

// Where a slot's vertices stand: at the write positions of the vertex and index
// buffers, not yet moved over.
struct SlotVertices {
    float* vertices = nullptr;
    uint32_t vertexCount = 0;
    uint32_t vbBytes = 0;
    uint32_t ibBytes = 0;
};

// Makes room for the triangles of a region or mesh attachment (each block checked
// once) and writes their UVs (the whole vertex when the layout is the triangles'
// own), world positions and indices. `floatsPerVertex` is 5 (one colour) or 6 (two).
// False when the buffers could not make room: the slot is left out. `switched`
// becomes true when the vertex buffer moved on to a new buffer pair.
bool fillSlotVertices(Slot& slot, Attachment& attachment, bool isRegion, const orvel::middleware::Triangles& triangles,
                      int floatsPerVertex, orvel::middleware::IOBuffer& vb, orvel::middleware::IOBuffer& ib,
                      SlotVertices& out, bool& switched);

// Clips the slot's triangles and writes what stays in their place. False when
// nothing stays or the buffers could not make room: the slot is left out.
bool clipSlotVertices(SkeletonClipping& clipper, int floatsPerVertex, orvel::middleware::IOBuffer& vb,
                      orvel::middleware::IOBuffer& ib, SlotVertices& geometry, bool& switched);

// Colour bytes 0 to 255 (truncated toward zero, the low byte kept).
uint8_t toColorByte(float value);

// The same light colour (and dark colour, in the two-colour layout) on every vertex.
void writeSlotColors(float* vertices, uint32_t vertexCount, int floatsPerVertex, const Color& light, const Color& dark);

}  // namespace spine
