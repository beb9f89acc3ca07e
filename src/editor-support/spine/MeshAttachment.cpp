// Mesh attachments: page UVs from region UVs, linked meshes and copies.
// One thread at a time.
#include "editor-support/spine/MeshAttachment.h"

namespace spine {

// Turns a mesh's region UVs into page UVs and manages how meshes share or duplicate geometry. The
// region fields and _regionUVs are the input of updateUVs, so it has to run again after either
// changes. A linked mesh takes its geometry through setParentMesh and holds a reference on the
// parent until the link changes or the mesh is destroyed. Copying a linked mesh gives another
// linked mesh, while copying a plain one duplicates its arrays.
RTTI_IMPL(MeshAttachment, VertexAttachment)

MeshAttachment::MeshAttachment(const String& name) : VertexAttachment(name) {}

MeshAttachment::~MeshAttachment() {
    // Gives back the reference that setParentMesh acquired.
    if (_parentMesh) Attachment::release(_parentMesh);
}

void MeshAttachment::updateUVs() {
    size_t n = _regionUVs.size();
    if (_uvs.size() != n) _uvs.setSize(n, 0);
    // If the resize did not take effect, stop here, or the loops below would write past the
    // buffer.
    if (_uvs.size() != n) return;
    float u = _regionU, v = _regionV;
    float width = _regionU2 - _regionU, height = _regionV2 - _regionV;
    // The rotate flag wins over the stored degrees, and an angle other than 90, 180 or 270 is
    // handled as unrotated.
    int degrees = _regionRotate ? 90 : _regionDegrees;
    const float* r = _regionUVs.buffer();
    float* out = _uvs.buffer();
    switch (degrees) {
        case 90: {
            // Whitespace stripped by the packer widens the frame to the original image.
            if (_regionHeight > 0 && _regionWidth > 0 && width != 0 && height != 0) {
                float textureWidth = _regionHeight / width, textureHeight = _regionWidth / height;
                u -= (_regionOriginalHeight - _regionOffsetY - _regionHeight) / textureWidth;
                v -= (_regionOriginalWidth - _regionOffsetX - _regionWidth) / textureHeight;
                width = _regionOriginalHeight / textureWidth;
                height = _regionOriginalWidth / textureHeight;
            }
            // At 90 degrees the image's x axis runs backwards along page v: region UV (0, 0) lands
            // on (u, v + height) and (1, 0) on (u, v). The i + 1 bound skips a lone trailing
            // value.
            for (size_t i = 0; i + 1 < n; i += 2) {
                out[i] = u + r[i + 1] * width;
                out[i + 1] = v + (1 - r[i]) * height;
            }
            return;
        }
        case 180:
            // Both axes are mirrored, so region UV (0, 0) lands on (u + width, v + height).
            for (size_t i = 0; i + 1 < n; i += 2) {
                out[i] = u + (1 - r[i]) * width;
                out[i + 1] = v + (1 - r[i + 1]) * height;
            }
            return;
        case 270:
            // The axes swap the other way round here: region UV (0, 0) lands on (u + width, v).
            for (size_t i = 0; i + 1 < n; i += 2) {
                out[i] = u + (1 - r[i + 1]) * width;
                out[i + 1] = v + r[i] * height;
            }
            return;
        default:
            if (_regionHeight > 0 && _regionWidth > 0 && width != 0 && height != 0) {
                // The page size follows from the region's pixels and its UV span. A region 80 wide
                // spanning u 0 to 0.5 gives 160; with offset 10 and original width 100, u becomes
                // -0.0625 and width 0.625, so region UV 0.1 falls on the packed left edge, 0.
                float textureWidth = _regionWidth / width, textureHeight = _regionHeight / height;
                u -= _regionOffsetX / textureWidth;
                v -= (_regionOriginalHeight - _regionOffsetY - _regionHeight) / textureHeight;
                width = _regionOriginalWidth / textureWidth;
                height = _regionOriginalHeight / textureHeight;
            }
            for (size_t i = 0; i + 1 < n; i += 2) {
                out[i] = u + r[i] * width;
                out[i + 1] = v + r[i + 1] * height;
            }
            return;
    }
}

void MeshAttachment::setParentMesh(MeshAttachment* parentMesh) {
    if (parentMesh == this) return;
    if (parentMesh) {
        // Acquire before the old parent is released below, so that setting the same parent again
        // can't drop its last reference in between.
        Attachment::acquire(parentMesh);
        // The deform attachment is the caller's choice, not the parent's.
        VertexAttachment* deform = getDeformAttachment();
        parentMesh->copyTo(this);
        setDeformAttachment(deform);
        // These are copies made now; later changes to the parent's arrays don't reach this mesh.
        // The page UVs are left alone, so the caller runs updateUVs afterwards, as newLinkedMesh
        // does.
        _regionUVs = parentMesh->_regionUVs;
        _triangles = parentMesh->_triangles;
        _hullLength = parentMesh->_hullLength;
        _edges = parentMesh->_edges;
        _width = parentMesh->_width;
        _height = parentMesh->_height;
    }
    if (_parentMesh) Attachment::release(_parentMesh);
    _parentMesh = parentMesh;
}

MeshAttachment* MeshAttachment::newLinkedMesh() {
    MeshAttachment* copy = new (__FILE__, __LINE__) MeshAttachment(getName());
    if (!copy) return nullptr;
    copy->setRendererObject(getRendererObject());
    copy->_regionU = _regionU, copy->_regionV = _regionV, copy->_regionU2 = _regionU2, copy->_regionV2 = _regionV2;
    copy->_regionRotate = _regionRotate, copy->_regionDegrees = _regionDegrees;
    copy->_regionOffsetX = _regionOffsetX, copy->_regionOffsetY = _regionOffsetY;
    copy->_regionWidth = _regionWidth, copy->_regionHeight = _regionHeight;
    copy->_regionOriginalWidth = _regionOriginalWidth, copy->_regionOriginalHeight = _regionOriginalHeight;
    copy->_path = _path;
    copy->getColor().set(getColor());
    // Link to the root parent when there is one, so that links made here don't form a chain.
    copy->setParentMesh(_parentMesh ? _parentMesh : this);
    // Has to follow setParentMesh, which keeps the deform attachment the copy had before.
    copy->setDeformAttachment(getDeformAttachment());
    // Needs both the region fields and the region UVs that setParentMesh has just brought in.
    copy->updateUVs();
    return copy;
}

Attachment* MeshAttachment::copy() {
    if (_parentMesh) return newLinkedMesh();
    MeshAttachment* copy = new (__FILE__, __LINE__) MeshAttachment(getName());
    if (!copy) return nullptr;
    copy->setRendererObject(getRendererObject());
    copy->_regionU = _regionU, copy->_regionV = _regionV, copy->_regionU2 = _regionU2, copy->_regionV2 = _regionV2;
    copy->_regionRotate = _regionRotate, copy->_regionDegrees = _regionDegrees;
    copy->_regionOffsetX = _regionOffsetX, copy->_regionOffsetY = _regionOffsetY;
    copy->_regionWidth = _regionWidth, copy->_regionHeight = _regionHeight;
    copy->_regionOriginalWidth = _regionOriginalWidth, copy->_regionOriginalHeight = _regionOriginalHeight;
    copy->_path = _path;
    copy->getColor().set(getColor());
    copyTo(copy);
    copy->_regionUVs = _regionUVs;
    // The region is the same, so the finished page UVs can be copied instead of computed again.
    copy->_uvs = _uvs;
    copy->_triangles = _triangles;
    copy->_hullLength = _hullLength;
    copy->_edges = _edges;
    copy->_width = _width;
    copy->_height = _height;
    return copy;
}

}  // namespace spine
