// Slot: one drawing position of an armature: its display list (images, meshes,
// child armatures, bounding boxes), the shown display, colour, blend mode, draw
// order and mesh deformation. The engine derives it and implements the display
// hooks. Main thread only.
#pragma once

#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/Geometry.h"
#include "editor-support/dragonbones/TransformObject.h"

#include <string>
#include <utility>
#include <vector>

namespace dragonBones {

class Armature;
class Bone;
class BoundingBoxData;
class DisplayData;
class SlotData;
class TextureData;
class VerticesData;

// The deformation state of the mesh a slot shows: one offset per vertex component
// (2n values), or per (vertex, bone) pair of a skinned mesh (2W values), plus the
// weight bones resolved in the armature.
class DeformVertices : public BaseObject {
    DRAGONBONES_POOLED(DeformVertices)

public:
    bool verticesDirty;
    std::vector<float> vertices;
    std::vector<Bone*> bones;
    const VerticesData* verticesData;

    void init(const VerticesData* verticesDataValue, Armature* armature);
    // Whether a weight bone moved during this update.
    bool isBonesUpdate() const;

protected:
    DeformVertices() { onClear(); }
    void onClear() override {
        verticesDirty = false;
        vertices.clear();
        bones.clear();
        verticesData = nullptr;
    }
};

class Slot : public TransformObject {
public:
    using DisplayPair = std::pair<void*, DisplayType>;
    static constexpr int kMaxDisplayIndex = 1023;  // display lists never grow past this

    std::string displayController;  // when set, only states of that name or group drive the slot

    // The engine's factory calls this right after borrowing the slot.
    void init(const SlotData* slotData, Armature* armatureValue, void* rawDisplay, void* meshDisplay);
    virtual void update(int cacheFrameIndex);
    void updateTransformAndMatrix();
    void invalidUpdate() {
        _displayDirty = true;
        _transformDirty = true;
    }
    bool containsPoint(float x, float y);
    // See BoundingBoxData::intersectsSegment; points and normals are in armature space.
    int intersectsSegment(float xA, float yA, float xB, float yB, Point* intersectionPointA = nullptr,
                          Point* intersectionPointB = nullptr, Point* normalRadians = nullptr);
    // Replaces the display data at an index (-1: the current one); null restores nothing shown.
    void replaceDisplayData(DisplayData* value, int displayIndex = -1);

    bool getVisible() const { return _visible; }
    void setVisible(bool value);
    int getDisplayIndex() const { return _displayIndex; }
    void setDisplayIndex(int value);
    const std::vector<DisplayPair>& getDisplayList() const { return _displayList; }
    void setDisplayList(const std::vector<DisplayPair>& value);
    const std::vector<DisplayData*>* getRawDisplayDatas() const { return _rawDisplayDatas; }
    void setRawDisplayDatas(const std::vector<DisplayData*>* value);
    const SlotData* getSlotData() const { return _slotData; }
    const std::string& getName() const;
    const DisplayData* getDisplayData() const { return _displayData; }
    BoundingBoxData* getBoundingBoxData() const { return _boundingBoxData; }
    void* getRawDisplay() const { return _rawDisplay; }
    void* getMeshDisplay() const { return _meshDisplay; }
    void* getDisplay() const { return _display; }
    // For DisplayType::Armature, value is the child Armature*.
    void setDisplay(void* value, DisplayType displayType);
    Armature* getChildArmature() const { return _childArmature; }
    void setChildArmature(Armature* value);
    Bone* getParent() const { return _parent; }
    BlendMode getBlendMode() const { return _blendMode; }
    const ColorTransform& getColorTransform() const { return _colorTransform; }
    const TextureData* getTextureData() const { return _textureData; }
    DeformVertices* getDeformVertices() const { return _deformVertices; }
    float getPivotX() const { return _pivotX; }
    float getPivotY() const { return _pivotY; }

    // Internal state shared with timelines, the armature and the engine slot.
    bool _setDisplayIndex(int value, bool isAnimation = false);
    bool _setZorder(int value);
    bool _setColor(const ColorTransform& value);
    bool _setDisplayList(const std::vector<DisplayPair>& value);
    // A child armature disposed on its own leaves the display list (its entries become empty).
    void _releaseChildArmature(Armature* child);

    bool _displayDirty;
    bool _zOrderDirty;
    bool _visibleDirty;
    bool _blendModeDirty;
    bool _colorDirty;
    bool _transformDirty;
    bool _visible;
    BlendMode _blendMode;
    int _displayIndex;
    int _animationDisplayIndex;
    int _zOrder;
    int _cachedFrameIndex;
    float _pivotX;
    float _pivotY;
    Matrix _localMatrix;
    ColorTransform _colorTransform;
    std::vector<DisplayData*> _displayDatas;
    std::vector<DisplayPair> _displayList;
    const std::vector<DisplayData*>* _rawDisplayDatas = nullptr;
    const SlotData* _slotData = nullptr;
    DisplayData* _displayData = nullptr;
    BoundingBoxData* _boundingBoxData = nullptr;
    const TextureData* _textureData = nullptr;
    DeformVertices* _deformVertices = nullptr;
    void* _rawDisplay = nullptr;
    void* _meshDisplay = nullptr;
    void* _display = nullptr;
    Armature* _childArmature = nullptr;
    Bone* _parent = nullptr;
    std::vector<int>* _cachedFrameIndices = nullptr;

    // Engine hooks.
    virtual void initDisplay(void* value, bool isRetain) = 0;
    virtual void disposeDisplay(void* value, bool isRelease) = 0;
    virtual void onUpdateDisplay() = 0;
    virtual void addDisplay() = 0;
    virtual void replaceDisplay(void* value, bool isArmatureDisplay) = 0;
    virtual void removeDisplay() = 0;
    virtual void updateZOrder() = 0;
    virtual void updateFrame() = 0;
    virtual void updateMesh() = 0;
    virtual void updateTransform() = 0;
    virtual void identityTransform() = 0;
    virtual void updateVisible() = 0;
    virtual void updateBlendMode() = 0;
    virtual void _updateColor() = 0;

protected:
    Slot() = default;
    void onClear() override;

private:
    void _updateDisplayData();
    void _updateDisplay();
    void _updateGlobalTransformMatrix(bool isCache);
    void _detachChildArmature(Armature* child);
};

}  // namespace dragonBones
