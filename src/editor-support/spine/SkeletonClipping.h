// Clips the triangles of drawn attachments against the polygon of a clipping
// attachment (split into convex parts), from its slot to its end slot in draw order.
// Main thread only.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/Triangulator.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class ClippingAttachment;
class Slot;

class SkeletonClipping : public SpineObject {
public:
    SkeletonClipping();
    ~SkeletonClipping() override;

    // Starts clipping with the attachment's polygon (unless already clipping); the number of convex parts.
    size_t clipStart(Slot& slot, ClippingAttachment* clip);
    // Ends clipping when slot is the clipping attachment's end slot.
    void clipEnd(Slot& slot);
    void clipEnd();
    bool isClipping() const { return _clipAttachment != nullptr; }

    // Clips triangles (vertices and uvs read every stride floats) into the clipped
    // outputs: x, y and u, v pairs, and 16-bit triangle indices into them.
    void clipTriangles(float* vertices, unsigned short* triangles, size_t trianglesLength, float* uvs, size_t stride);
    void clipTriangles(Vector<float>& vertices, Vector<unsigned short>& triangles, Vector<float>& uvs, size_t stride);

    Vector<float>& getClippedVertices() { return _clippedVertices; }
    Vector<unsigned short>& getClippedTriangles() { return _clippedTriangles; }
    Vector<float>& getClippedUVs() { return _clippedUVs; }

    // Reverses x, y pairs when they run anticlockwise (y up).
    static void makeClockwise(Vector<float>& polygon);

private:
    // Clips one triangle against one convex (closed) polygon into _clipOutput;
    // false when the triangle lies wholly inside.
    bool clip(float x1, float y1, float x2, float y2, float x3, float y3, const Vector<float>& polygon);

    Triangulator _triangulator;
    Vector<float> _clippingPolygon;
    Vector<float> _clipOutput, _scratch;
    Vector<float> _clippedVertices;
    Vector<unsigned short> _clippedTriangles;
    Vector<float> _clippedUVs;
    Vector<Vector<float>> _clippingPolygons;
    ClippingAttachment* _clipAttachment = nullptr;
};

}  // namespace spine
