// Display data of skins: images, child armatures, meshes (with their vertex and
// weight records in the binary layout), bounding boxes (with their hit tests) and
// paths. Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/Geometry.h"
#include "editor-support/dragonbones/Transform.h"

#include <string>
#include <vector>

namespace dragonBones {

class ActionData;
class ArmatureData;
class BoneData;
class DragonBonesData;
class SkinData;
class TextureData;

// The weight record of a skinned mesh: pair count, offset in the int array and the
// weight bone list in record order.
class WeightData : public BaseObject {
    DRAGONBONES_POOLED(WeightData)

public:
    unsigned count;   // (vertex, bone) pairs
    unsigned offset;  // index of the record in intArray
    std::vector<const BoneData*> bones;

    void addBone(const BoneData* value) { bones.push_back(value); }

protected:
    WeightData() { onClear(); }
    void onClear() override {
        count = 0;
        offset = 0;
        bones.clear();
    }
};

// Where a mesh's or path's geometry lives in its data's arrays.
class VerticesData {
public:
    bool isShared = false;
    bool inheritDeform = false;
    unsigned offset = 0;  // index of the mesh (or path) record in intArray
    DragonBonesData* data = nullptr;
    WeightData* weight = nullptr;  // owned unless shared

    void clear();
    // Shares the geometry of another mesh (the weight record stays the other's).
    void shareFrom(const VerticesData& value);
};

class DisplayData : public BaseObject {
public:
    DisplayType type;
    std::string name;
    std::string path;
    Transform transform;
    SkinData* parent;

protected:
    void onClear() override;
};

class ImageDisplayData : public DisplayData {
    DRAGONBONES_POOLED(ImageDisplayData)

public:
    Point pivot;
    TextureData* texture;

protected:
    ImageDisplayData() { onClear(); }
    void onClear() override;
};

class ArmatureDisplayData : public DisplayData {
    DRAGONBONES_POOLED(ArmatureDisplayData)

public:
    bool inheritAnimation;
    std::vector<ActionData*> actions;  // owned
    ArmatureData* armature;

    void addAction(ActionData* value) { actions.push_back(value); }

protected:
    ArmatureDisplayData() { onClear(); }
    void onClear() override;
};

class MeshDisplayData : public DisplayData {
    DRAGONBONES_POOLED(MeshDisplayData)

public:
    VerticesData vertices;
    TextureData* texture;

protected:
    MeshDisplayData() { onClear(); }
    void onClear() override;
};

class BoundingBoxData;

class BoundingBoxDisplayData : public DisplayData {
    DRAGONBONES_POOLED(BoundingBoxDisplayData)

public:
    BoundingBoxData* boundingBox;  // owned

protected:
    BoundingBoxDisplayData() : boundingBox(nullptr) { onClear(); }
    void onClear() override;
};

class PathDisplayData : public DisplayData {
    DRAGONBONES_POOLED(PathDisplayData)

public:
    bool closed;
    bool constantSpeed;
    VerticesData vertices;
    std::vector<float> curveLengths;

protected:
    PathDisplayData() { onClear(); }
    void onClear() override;
};

// Hit-test shapes, in the slot's space (y down). intersectsSegment returns a bit
// set: 1 when the segment enters the shape (the entry point nearest to A is
// written to intersectionPointA and its normal angle to normalRadians->x), 2 when
// it leaves it (the exit point nearest to B to intersectionPointB,
// normalRadians->y); 0 when it misses.
class BoundingBoxData : public BaseObject {
public:
    BoundingBoxType type;
    unsigned color;
    float width;
    float height;

    virtual bool containsPoint(float pX, float pY) const = 0;
    virtual int intersectsSegment(float xA, float yA, float xB, float yB, Point* intersectionPointA = nullptr,
                                  Point* intersectionPointB = nullptr, Point* normalRadians = nullptr) const = 0;

protected:
    void onClear() override {
        color = 0;
        width = 0.0f;
        height = 0.0f;
    }
};

class RectangleBoundingBoxData : public BoundingBoxData {
    DRAGONBONES_POOLED(RectangleBoundingBoxData)

public:
    bool containsPoint(float pX, float pY) const override;
    int intersectsSegment(float xA, float yA, float xB, float yB, Point* intersectionPointA = nullptr,
                          Point* intersectionPointB = nullptr, Point* normalRadians = nullptr) const override;

protected:
    RectangleBoundingBoxData() { onClear(); }
    void onClear() override {
        BoundingBoxData::onClear();
        type = BoundingBoxType::Rectangle;
    }
};

class EllipseBoundingBoxData : public BoundingBoxData {
    DRAGONBONES_POOLED(EllipseBoundingBoxData)

public:
    bool containsPoint(float pX, float pY) const override;
    int intersectsSegment(float xA, float yA, float xB, float yB, Point* intersectionPointA = nullptr,
                          Point* intersectionPointB = nullptr, Point* normalRadians = nullptr) const override;

protected:
    EllipseBoundingBoxData() { onClear(); }
    void onClear() override {
        BoundingBoxData::onClear();
        type = BoundingBoxType::Ellipse;
    }
};

class PolygonBoundingBoxData : public BoundingBoxData {
    DRAGONBONES_POOLED(PolygonBoundingBoxData)

public:
    float x;  // bounding box of the vertices
    float y;
    std::vector<float> vertices;  // x, y pairs

    bool containsPoint(float pX, float pY) const override;
    int intersectsSegment(float xA, float yA, float xB, float yB, Point* intersectionPointA = nullptr,
                          Point* intersectionPointB = nullptr, Point* normalRadians = nullptr) const override;

protected:
    PolygonBoundingBoxData() { onClear(); }
    void onClear() override {
        BoundingBoxData::onClear();
        type = BoundingBoxType::Polygon;
        x = y = 0.0f;
        vertices.clear();
    }
};

}  // namespace dragonBones
