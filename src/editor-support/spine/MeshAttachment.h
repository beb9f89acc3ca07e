// A textured triangle mesh, unweighted or weighted; a linked mesh borrows its
// geometry from a parent mesh and keeps its own image. One thread at a time.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/HasRendererObject.h"
#include "editor-support/spine/VertexAttachment.h"

namespace spine {

class MeshAttachment : public VertexAttachment, public HasRendererObject {
    RTTI_DECL
public:
    explicit MeshAttachment(const String& name);
    ~MeshAttachment() override;

    // Page UVs from the region UVs and the region's place on its page.
    void updateUVs();

    Attachment* copy() override;
    // A mesh sharing this one's geometry (and deforming with it), with its own image.
    MeshAttachment* newLinkedMesh();

    Vector<float>& getRegionUVs() { return _regionUVs; }
    Vector<float>& getUVs() { return _uvs; }
    Vector<unsigned short>& getTriangles() { return _triangles; }
    Vector<unsigned short>& getEdges() { return _edges; }
    int getHullLength() const { return _hullLength; }
    void setHullLength(int v) { _hullLength = v; }
    Color& getColor() { return _color.get(); }
    const String& getPath() const { return _path; }
    void setPath(const String& path) { _path = path; }
    float getRegionU() const { return _regionU; }
    void setRegionU(float v) { _regionU = v; }
    float getRegionV() const { return _regionV; }
    void setRegionV(float v) { _regionV = v; }
    float getRegionU2() const { return _regionU2; }
    void setRegionU2(float v) { _regionU2 = v; }
    float getRegionV2() const { return _regionV2; }
    void setRegionV2(float v) { _regionV2 = v; }
    bool getRegionRotate() const { return _regionRotate; }
    void setRegionRotate(bool v) { _regionRotate = v; }
    int getRegionDegrees() const { return _regionDegrees; }
    void setRegionDegrees(int v) { _regionDegrees = v; }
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
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }

    MeshAttachment* getParentMesh() const { return _parentMesh; }
    // Takes the parent's geometry; null clears the link (the geometry stays).
    void setParentMesh(MeshAttachment* parentMesh);

private:
    Vector<float> _regionUVs;
    Vector<float> _uvs;
    Vector<unsigned short> _triangles;
    Vector<unsigned short> _edges;
    int _hullLength = 0;
    String _path;
    OwnedColor _color;
    float _regionU = 0, _regionV = 0, _regionU2 = 0, _regionV2 = 0;
    bool _regionRotate = false;
    int _regionDegrees = 0;
    float _regionOffsetX = 0, _regionOffsetY = 0, _regionWidth = 0, _regionHeight = 0;
    float _regionOriginalWidth = 0, _regionOriginalHeight = 0;
    float _width = 0, _height = 0;
    MeshAttachment* _parentMesh = nullptr;
};

}  // namespace spine
