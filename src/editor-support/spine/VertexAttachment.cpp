// World vertices of vertex attachments, weighted or not, with the slot's deform
// values. Every index is checked against the attachment's own arrays, since script
// can change them. One thread at a time.
#include "editor-support/spine/VertexAttachment.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/Slot.h"

namespace spine {

// Turns an attachment's vertex data into world positions with the bones' world transforms. The
// Vector overload sizes the output and hands over to the pointer overload, which cuts the range to
// _worldVerticesLength and then takes one of two paths, depending on whether _bones is empty.
// setWorldVerticesLength holds that length to what describedLength counts, while setGeometry and
// copyTo store it as given. Malformed bone data ends a calculation early, leaving the positions
// already written.
RTTI_IMPL(VertexAttachment, Attachment)

namespace {
// Attachment ids live in bits 11-26 of deform property ids.
constexpr int kIdMask = 0xFFFF;
constexpr int kIdShift = 11;
}  // namespace

// Ids step by 2048 (0, 2048, 4096) and repeat after 65536 attachments, because the counter is
// masked before the shift.
int VertexAttachment::nextId() {
    static int counter = 0;
    int id = (counter++ & kIdMask) << kIdShift;
    return id;
}

VertexAttachment::VertexAttachment(const String& name) : Attachment(name), _id(nextId()), _deformAttachment(this) {}

VertexAttachment::~VertexAttachment() = default;

// Walks the bone list and stops at the first vertex whose bones or floats do not fit. Bones {2, 0,
// 1, 1, 0} with 9 floats give two vertices, so 4; with 8 floats the second vertex is not counted
// and the result is 2.
size_t VertexAttachment::describedLength() const {
    if (_bones.isEmpty()) return _vertices.size() & ~size_t(1);
    size_t vertices = 0, influences = 0;
    for (size_t v = 0; v < _bones.size();) {
        int n = _bones[v];
        if (n < 0 || size_t(n) > _bones.size() - v - 1) break;
        v += size_t(n) + 1;
        influences += size_t(n);
        if (influences * 3 > _vertices.size()) break;
        ++vertices;
    }
    return vertices * 2;
}

void VertexAttachment::setWorldVerticesLength(size_t length) {
    if (length > describedLength()) {
        logError("world vertices length %zu refused for %s: the vertex data describes %zu", length,
                 getName().buffer() ? getName().buffer() : "", describedLength());
        return;
    }
    _worldVerticesLength = length;
}

void VertexAttachment::setGeometry(const Vector<int>& bones, const Vector<float>& vertices, size_t length) {
    _bones = bones;
    _vertices = vertices;
    _worldVerticesLength = length;
}

// The target keeps its own id, and the deform attachment is an unowned pointer, by default the
// source itself.
void VertexAttachment::copyTo(VertexAttachment* other) {
    if (!other || other == this) return;
    other->setGeometry(_bones, _vertices, _worldVerticesLength);
    other->_deformAttachment = _deformAttachment;
}

void VertexAttachment::computeWorldVertices(Slot& slot, size_t start, size_t count, Vector<float>& worldVertices,
                                            size_t offset, size_t stride) {
    if (count == 0) return;
    // The last vertex needs two floats, not a whole stride: count 8, stride 5 and offset 0 need 3
    // * 5 + 2 = 17.
    size_t needed = offset + (count / 2 - 1) * stride + 2;
    if (worldVertices.size() < needed) worldVertices.setSize(needed, 0);
    if (worldVertices.size() < needed) return;
    computeWorldVertices(slot, start, count, worldVertices.buffer(), offset, stride);
}

void VertexAttachment::computeWorldVertices(Slot& slot, size_t start, size_t count, float* worldVertices, size_t offset,
                                            size_t stride) {
    // Comparing by subtraction keeps start + count from overflowing. With length 8, start 4 and
    // count 10, count becomes 4.
    if (start > _worldVerticesLength || count > _worldVerticesLength - start) {
        count = start > _worldVerticesLength ? 0 : _worldVerticesLength - start;
    }
    size_t end = offset + (count / 2) * stride;
    Skeleton& skeleton = slot.getSkeleton();
    Vector<float>& deform = slot.getDeform();
    const float* vertices = _vertices.buffer();

    if (_bones.isEmpty()) {
        // Unweighted: deform values, when present, replace the setup vertices.
        if (deform.size() >= _vertices.size() && !deform.isEmpty()) vertices = deform.buffer();
        // Bounds either source buffer, since deform is taken only when at least as long as
        // _vertices.
        if (start + count > _vertices.size()) return;
        Bone& bone = slot.getBone();
        float x = bone.getWorldX(), y = bone.getWorldY();
        float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
        for (size_t v = start, w = offset; w < end; v += 2, w += stride) {
            float vx = vertices[v], vy = vertices[v + 1];
            worldVertices[w] = vx * a + vy * b + x;
            worldVertices[w + 1] = vx * c + vy * d + y;
        }
        return;
    }

    // Weighted: skip whole vertices before start.
    size_t v = 0, skip = 0;
    // Influence counts vary per vertex, so the start can only be found by walking. Past vertices
    // with 2 and 1 bones, v is 5 and skip is 3, so weights begin at float 9 and deform at 6.
    for (size_t i = 0; i < start; i += 2) {
        if (v >= _bones.size() || _bones[v] < 0) return;
        size_t n = size_t(_bones[v]);
        v += n + 1;
        skip += n;
    }
    Vector<Bone*>& skeletonBones = skeleton.getBones();
    size_t influences = _vertices.size() / 3;
    bool useDeform = !deform.isEmpty();
    // Weighted deform holds one x, y pair per influence; a shorter array is ignored whole.
    if (useDeform && deform.size() < influences * 2) useDeform = false;
    for (size_t w = offset, b = skip * 3, f = skip * 2; w < end; w += stride) {
        float wx = 0, wy = 0;
        if (v >= _bones.size() || _bones[v] < 0) return;
        size_t n = size_t(_bones[v++]);
        // Checked before the inner loop, so its reads of bone indices and x, y, weight triples
        // stay in range.
        if (n > _bones.size() - v || (b / 3 + n) > influences) return;
        for (size_t k = 0; k < n; ++k, b += 3, f += 2) {
            int boneIndex = _bones[v++];
            if (boneIndex < 0 || size_t(boneIndex) >= skeletonBones.size()) return;
            Bone& bone = *skeletonBones[size_t(boneIndex)];
            float vx = vertices[b], vy = vertices[b + 1], weight = vertices[b + 2];
            if (useDeform) {
                vx += deform[f];
                vy += deform[f + 1];
            }
            wx += (vx * bone.getA() + vy * bone.getB() + bone.getWorldX()) * weight;
            wy += (vx * bone.getC() + vy * bone.getD() + bone.getWorldY()) * weight;
        }
        worldVertices[w] = wx;
        worldVertices[w + 1] = wy;
    }
}

}  // namespace spine
