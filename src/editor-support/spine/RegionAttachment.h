// A textured quad placed relative to its slot's bone. The four corners (and their
// UVs) come in the order bottom-right, bottom-left, upper-left, upper-right.
// One thread at a time.
#pragma once

#include "editor-support/spine/Attachment.h"
#include "editor-support/spine/Color.h"
#include "editor-support/spine/HasRendererObject.h"
#include "editor-support/spine/Vector.h"

namespace spine {

// Declares a textured quad that keeps its placement and atlas-region numbers beside the corner
// offsets and texture coordinates derived from them. Changing a number leaves the derived offsets
// as they were until updateOffset runs. World corners are not stored: they are computed for a
// given bone into the caller's memory.
class Bone;

class RegionAttachment : public Attachment, public HasRendererObject {
    RTTI_DECL
public:
    // Indices into the offset and UV arrays, x or u at the even place and y or v at the odd one.
    // computeWorldVertices walks the pairs from 0 to 3, so these values also fix the order of the
    // output.
    static constexpr int BRX = 0, BRY = 1, BLX = 2, BLY = 3, ULX = 4, ULY = 5, URX = 6, URY = 7;

    explicit RegionAttachment(const String& name);
    ~RegionAttachment() override;

    // Corner offsets from the current size, scale, rotation and region geometry.
    void updateOffset();
    void setUVs(float u, float v, float u2, float v2, bool rotate);
    // offset and stride count floats, not bytes or vertices. The memory must hold offset + 3 *
    // stride + 2 floats, since this overload cannot check it; the Vector overload grows its buffer
    // to that size.
    void computeWorldVertices(Bone& bone, float* worldVertices, size_t offset, size_t stride = 2);
    void computeWorldVertices(Bone& bone, Vector<float>& worldVertices, size_t offset, size_t stride = 2);

    // Returns a new object with its own arrays, so later changes to its offsets or UVs leave this
    // one alone.
    Attachment* copy() override;

    float getX() const { return _x; }
    // Like the other placement and size setters, this takes effect on the corners only at the next
    // updateOffset.
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }
    Color& getColor() { return _color.get(); }
    const String& getPath() const { return _path; }
    void setPath(const String& path) { _path = path; }
    float getRegionOffsetX() const { return _regionOffsetX; }
    void setRegionOffsetX(float v) { _regionOffsetX = v; }
    float getRegionOffsetY() const { return _regionOffsetY; }
    void setRegionOffsetY(float v) { _regionOffsetY = v; }
    float getRegionWidth() const { return _regionWidth; }
    void setRegionWidth(float v) { _regionWidth = v; }
    float getRegionHeight() const { return _regionHeight; }
    void setRegionHeight(float v) { _regionHeight = v; }
    float getRegionOriginalWidth() const { return _regionOriginalWidth; }
    void setRegionOriginalWidth(float v) { _regionOriginalWidth = v; }
    float getRegionOriginalHeight() const { return _regionOriginalHeight; }
    void setRegionOriginalHeight(float v) { _regionOriginalHeight = v; }
    // Gives direct write access; the eight-float size must be kept, because the corner loops index
    // it without a check.
    Vector<float>& getOffset() { return _offset; }
    Vector<float>& getUVs() { return _uvs; }

private:
    float _x = 0, _y = 0, _rotation = 0, _scaleX = 1, _scaleY = 1, _width = 0, _height = 0;
    float _regionOffsetX = 0, _regionOffsetY = 0, _regionWidth = 0, _regionHeight = 0;
    // Zero in either one means no region geometry is known, and updateOffset then uses the full
    // box.
    float _regionOriginalWidth = 0, _regionOriginalHeight = 0;
    Vector<float> _offset;
    Vector<float> _uvs;
    String _path;
    OwnedColor _color;
};

}  // namespace spine
