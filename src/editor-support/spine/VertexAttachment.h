// Base of the attachments made of vertices (mesh, bounding box, path, clipping):
// unweighted (x, y per vertex, bound to the slot's bone) or weighted (per vertex a
// list of bone influences). One thread at a time.
#pragma once

#include "editor-support/spine/Attachment.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Slot;

class VertexAttachment : public Attachment {
    RTTI_DECL
public:
    explicit VertexAttachment(const String& name);
    ~VertexAttachment() override;

    // World positions of vertices [start/2, (start+count)/2) into worldVertices at offset,
    // one pair every stride floats. Never reads past the attachment's own arrays.
    void computeWorldVertices(Slot& slot, size_t start, size_t count, float* worldVertices, size_t offset,
                              size_t stride = 2);
    void computeWorldVertices(Slot& slot, size_t start, size_t count, Vector<float>& worldVertices, size_t offset,
                              size_t stride = 2);
    void computeWorldVertices(Slot& slot, float* worldVertices) {
        computeWorldVertices(slot, 0, _worldVerticesLength, worldVertices, 0, 2);
    }

    int getId() const { return _id; }
    // Weighted: per vertex n, then n bone indices. Empty when unweighted.
    Vector<int>& getBones() { return _bones; }
    // Unweighted: x, y per vertex. Weighted: x, y, weight per influence.
    Vector<float>& getVertices() { return _vertices; }
    size_t getWorldVerticesLength() const { return _worldVerticesLength; }
    // Refused (with a log line) beyond what the vertex data describes.
    void setWorldVerticesLength(size_t length);
    VertexAttachment* getDeformAttachment() const { return _deformAttachment; }
    void setDeformAttachment(VertexAttachment* attachment) { _deformAttachment = attachment; }
    // Copies bones, vertices, world vertices length and deform attachment.
    void copyTo(VertexAttachment* other);

    // 2 × the vertices the data describes (weighted: counted from the bone list).
    size_t describedLength() const;

protected:
    void setGeometry(const Vector<int>& bones, const Vector<float>& vertices, size_t worldVerticesLength);

private:
    static int nextId();

    const int _id;
    Vector<int> _bones;
    Vector<float> _vertices;
    size_t _worldVerticesLength = 0;
    VertexAttachment* _deformAttachment;
};

}  // namespace spine
