/*
 * Builds one slot's geometry directly at the write positions of the shared vertex and index
 * buffers. The slot is filled first, then optionally clipped, which reads the filled block back
 * and overwrites it, and coloured last, because clipping changes the vertex count and writes no
 * colours. None of these steps moves the write positions past the slot, so the caller does that
 * with vbBytes and ibBytes afterwards.
 */
#include "editor-support/spine-tessel-support/SlotVertices.h"

#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/spine/spine.h"

#include <algorithm>
#include <cstring>

namespace spine {

using orvel::middleware::IOBuffer;
using orvel::middleware::MeshBuffer;

bool fillSlotVertices(Slot& slot, Attachment& attachment, bool isRegion, const orvel::middleware::Triangles& triangles,
                      int floatsPerVertex, IOBuffer& vb, IOBuffer& ib, SlotVertices& out, bool& switched) {
    const uint32_t vertexBytes = uint32_t(floatsPerVertex) * sizeof(float);
    out.vertexCount = static_cast<uint32_t>(triangles.vertCount);
    out.vbBytes = out.vertexCount * vertexBytes;
    // Only ever set to true here, so the caller has to clear it.
    if (vb.checkSpace(out.vbBytes, true)) switched = true;
    out.ibBytes = static_cast<uint32_t>(triangles.indexCount) * sizeof(uint16_t);
    ib.checkSpace(out.ibBytes, true);
    float* vertices = reinterpret_cast<float*>(vb.room(out.vbBytes));
    uint8_t* indexBlock = vertices ? ib.room(out.ibBytes) : nullptr;
    if (!indexBlock) return false;
    // The five-float vertex matches the triangles' own, so one copy does; with six floats the
    // stride differs and only the UVs are moved, to floats 2 and 3.
    if (floatsPerVertex == MeshBuffer::kFormatPosUvColor) {
        std::memcpy(vertices, triangles.verts, out.vbBytes);
    } else {
        for (uint32_t v = 0; v < out.vertexCount; ++v) {
            vertices[v * floatsPerVertex + 2] = triangles.verts[v].u;
            vertices[v * floatsPerVertex + 3] = triangles.verts[v].v;
        }
    }
    // Positions come after the copy above, which would otherwise overwrite them. isRegion has to
    // agree with the attachment's real type, since both casts are unchecked.
    if (isRegion) {
        static_cast<RegionAttachment&>(attachment).computeWorldVertices(slot.getBone(), vertices, 0, floatsPerVertex);
    } else {
        auto& mesh = static_cast<MeshAttachment&>(attachment);
        mesh.computeWorldVertices(slot, 0, mesh.getWorldVerticesLength(), vertices, 0, floatsPerVertex);
    }
    std::memcpy(indexBlock, triangles.indices, out.ibBytes);
    out.vertices = vertices;
    return true;
}

bool clipSlotVertices(SkeletonClipping& clipper, int floatsPerVertex, IOBuffer& vb, IOBuffer& ib,
                      SlotVertices& geometry, bool& switched) {
    // The unclipped block is still at the write position, so nothing may advance the buffers
    // between filling and clipping.
    float* vertices = reinterpret_cast<float*>(vb.getBuffer() + vb.getCurPos());
    auto* indices = reinterpret_cast<uint16_t*>(ib.getBuffer() + ib.getCurPos());
    clipper.clipTriangles(vertices, indices, geometry.ibBytes / sizeof(uint16_t), vertices + 2, floatsPerVertex);
    Vector<unsigned short>& clippedTriangles = clipper.getClippedTriangles();
    if (clippedTriangles.size() == 0) return false;
    Vector<float>& clippedVertices = clipper.getClippedVertices();
    Vector<float>& clippedUVs = clipper.getClippedUVs();
    geometry.vertexCount = static_cast<uint32_t>(clippedVertices.size() / 2);
    geometry.vbBytes = geometry.vertexCount * uint32_t(floatsPerVertex) * sizeof(float);
    // Clipping can add corners, so room is checked again and the pointers are fetched afresh. For
    // example, 10 clipped floats are 5 vertices, or 100 bytes at five floats each.
    if (vb.checkSpace(geometry.vbBytes, true)) switched = true;
    geometry.ibBytes = static_cast<uint32_t>(clippedTriangles.size() * sizeof(uint16_t));
    ib.checkSpace(geometry.ibBytes, true);
    vertices = reinterpret_cast<float*>(vb.room(geometry.vbBytes));
    uint8_t* indexBlock = vertices ? ib.room(geometry.ibBytes) : nullptr;
    if (!indexBlock) return false;
    std::memcpy(indexBlock, clippedTriangles.buffer(), geometry.ibBytes);
    for (uint32_t v = 0; v < geometry.vertexCount; ++v) {
        vertices[v * floatsPerVertex] = clippedVertices[v * 2];
        vertices[v * floatsPerVertex + 1] = clippedVertices[v * 2 + 1];
        vertices[v * floatsPerVertex + 2] = clippedUVs[v * 2];
        vertices[v * floatsPerVertex + 3] = clippedUVs[v * 2 + 1];
    }
    geometry.vertices = vertices;
    return true;
}

uint8_t toColorByte(float value) {
    // Bounded first so the cast is defined.
    const float bounded = std::max(-1.0e9f, std::min(value, 1.0e9f));
    // Values wrap rather than saturate: 300.7 becomes 300 and then 44, and -1 becomes 255.
    return static_cast<uint8_t>(static_cast<int64_t>(bounded));
}

void writeSlotColors(float* vertices, uint32_t vertexCount, int floatsPerVertex, const Color& light,
                     const Color& dark) {
    for (uint32_t v = 0; v < vertexCount; ++v) {
        // Float 4 follows x, y, u and v. With five floats per vertex, bytes 4 to 7 would already
        // be the next vertex's x.
        auto* bytes = reinterpret_cast<uint8_t*>(vertices + v * floatsPerVertex + 4);
        bytes[0] = toColorByte(light.r);
        bytes[1] = toColorByte(light.g);
        bytes[2] = toColorByte(light.b);
        bytes[3] = toColorByte(light.a);
        if (floatsPerVertex == MeshBuffer::kFormatPosUvTwoColor) {
            bytes[4] = toColorByte(dark.r);
            bytes[5] = toColorByte(dark.g);
            bytes[6] = toColorByte(dark.b);
            bytes[7] = toColorByte(dark.a);
        }
    }
}

}  // namespace spine
