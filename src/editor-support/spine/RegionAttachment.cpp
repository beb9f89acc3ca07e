// Region attachment geometry: corner offsets and world corners. One thread at a time.
#include "editor-support/spine/RegionAttachment.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/MathUtil.h"

namespace spine {

// Turns a rectangle's size, scale, rotation and position into four corner offsets relative to a
// bone, and those offsets into world positions on request. The setters only store numbers, so
// updateOffset has to run after them and before computeWorldVertices, which reads the stored
// offsets and the bone's current world matrix. setUVs fills a second array in the same corner
// order, so a corner and its texture coordinates share their indices.
RTTI_IMPL(RegionAttachment, Attachment)

namespace {
constexpr size_t kQuadFloats = 8;
}

// Both arrays get their eight floats here, so the indexed writes in updateOffset and setUVs need
// no resizing.
RegionAttachment::RegionAttachment(const String& name) : Attachment(name) {
    _offset.setSize(kQuadFloats, 0);
    _uvs.setSize(kQuadFloats, 0);
}

RegionAttachment::~RegionAttachment() = default;

void RegionAttachment::updateOffset() {
    // Without region geometry the image fills the attachment's box.
    bool hasRegion = _regionOriginalWidth > 0 && _regionOriginalHeight > 0;
    // The region may be a trimmed part of a larger image, so its numbers are first scaled from
    // original image size to attachment size. With _width 100, original width 50 and _scaleX 1 the
    // factor is 2; a region offset of 5 and width of 40 then give localX = -50 + 10 = -40 and
    // localX2 = -40 + 80 = 40.
    float regionScaleX = hasRegion ? _width / _regionOriginalWidth * _scaleX : _scaleX;
    float regionScaleY = hasRegion ? _height / _regionOriginalHeight * _scaleY : _scaleY;
    float localX = -_width / 2 * _scaleX + (hasRegion ? _regionOffsetX * regionScaleX : 0);
    float localY = -_height / 2 * _scaleY + (hasRegion ? _regionOffsetY * regionScaleY : 0);
    float localX2 = hasRegion ? localX + _regionWidth * regionScaleX : _width / 2 * _scaleX;
    float localY2 = hasRegion ? localY + _regionHeight * regionScaleY : _height / 2 * _scaleY;
    float cos = MathUtil::cosDeg(_rotation), sin = MathUtil::sinDeg(_rotation);
    // The translation sits in the cosine terms alone. Each corner coordinate sums one cosine and
    // one sine term, so _x or _y enters it exactly once.
    float localXCos = localX * cos + _x, localXSin = localX * sin;
    float localYCos = localY * cos + _y, localYSin = localY * sin;
    float localX2Cos = localX2 * cos + _x, localX2Sin = localX2 * sin;
    float localY2Cos = localY2 * cos + _y, localY2Sin = localY2 * sin;
    _offset[BRX] = localX2Cos - localYSin;
    _offset[BRY] = localYCos + localX2Sin;
    _offset[BLX] = localXCos - localYSin;
    _offset[BLY] = localYCos + localXSin;
    _offset[ULX] = localXCos - localY2Sin;
    _offset[ULY] = localY2Cos + localXSin;
    _offset[URX] = localX2Cos - localY2Sin;
    _offset[URY] = localY2Cos + localX2Sin;
}

void RegionAttachment::setUVs(float u, float v, float u2, float v2, bool rotate) {
    // A rotated region lies turned in the atlas, so each corner takes the coordinates its
    // neighbour has in the plain case: bottom-right gets (u2, v), which is otherwise upper-right.
    if (rotate) {
        _uvs[BRX] = u2, _uvs[BRY] = v;
        _uvs[BLX] = u2, _uvs[BLY] = v2;
        _uvs[ULX] = u, _uvs[ULY] = v2;
        _uvs[URX] = u, _uvs[URY] = v;
    } else {
        _uvs[BRX] = u2, _uvs[BRY] = v2;
        _uvs[BLX] = u, _uvs[BLY] = v2;
        _uvs[ULX] = u, _uvs[ULY] = v;
        _uvs[URX] = u2, _uvs[URY] = v;
    }
}

void RegionAttachment::computeWorldVertices(Bone& bone, Vector<float>& worldVertices, size_t offset, size_t stride) {
    // The last corner starts at offset + 3 * stride and takes two floats: offset 4 with stride 5
    // needs 21. The vector only grows here, so a larger shared buffer keeps its size.
    size_t needed = offset + 3 * stride + 2;
    if (worldVertices.size() < needed) worldVertices.setSize(needed, 0);
    // If the vector could not grow, nothing is written.
    if (worldVertices.size() < needed) return;
    computeWorldVertices(bone, worldVertices.buffer(), offset, stride);
}

void RegionAttachment::computeWorldVertices(Bone& bone, float* worldVertices, size_t offset, size_t stride) {
    float x = bone.getWorldX(), y = bone.getWorldY();
    float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
    for (size_t corner = 0; corner < 4; ++corner, offset += stride) {
        float ox = _offset[corner * 2], oy = _offset[corner * 2 + 1];
        worldVertices[offset] = ox * a + oy * b + x;
        worldVertices[offset + 1] = ox * c + oy * d + y;
    }
}

Attachment* RegionAttachment::copy() {
    RegionAttachment* copy = new (__FILE__, __LINE__) RegionAttachment(getName());
    if (!copy) return nullptr;
    copy->setRendererObject(getRendererObject());
    copy->_x = _x, copy->_y = _y, copy->_rotation = _rotation;
    copy->_scaleX = _scaleX, copy->_scaleY = _scaleY, copy->_width = _width, copy->_height = _height;
    copy->_regionOffsetX = _regionOffsetX, copy->_regionOffsetY = _regionOffsetY;
    copy->_regionWidth = _regionWidth, copy->_regionHeight = _regionHeight;
    copy->_regionOriginalWidth = _regionOriginalWidth, copy->_regionOriginalHeight = _regionOriginalHeight;
    copy->_path = _path;
    copy->getColor().set(getColor());
    // The derived arrays are copied too, so the copy can be drawn without another updateOffset or
    // setUVs.
    copy->_offset = _offset;
    copy->_uvs = _uvs;
    return copy;
}

}  // namespace spine
