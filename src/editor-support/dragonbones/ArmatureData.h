// Armature records: ArmatureData with its bones (BoneData, SurfaceData), slots
// (SlotData) and skins (SkinData), plus the frame cache of its animations.
// Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/Geometry.h"
#include "editor-support/dragonbones/Transform.h"

#include <map>
#include <string>
#include <vector>

namespace dragonBones {

class ActionData;
class AnimationData;
class ArmatureData;
class ConstraintData;
class DisplayData;
class DragonBonesData;
class MeshDisplayData;
class SkinData;
class UserData;

class BoneData : public BaseObject {
    DRAGONBONES_POOLED(BoneData)

public:
    bool inheritTranslation;
    bool inheritRotation;
    bool inheritScale;
    bool inheritReflection;
    BoneType type;
    float length;
    std::string name;
    Transform transform;
    BoneData* parent;

    // The record's user data; owned only when the parser made it (see setUserData).
    UserData* getUserData() const { return _userData; }
    // Stores a pointer the record does not own (script-set data is never freed here).
    void setUserData(UserData* value);
    void _setOwnedUserData(UserData* value);
    // Misspelt as the script name requires.
    Transform* getTransfrom() { return &transform; }
    BoneData* getParent() const { return parent; }
    void setParent(BoneData* value) { parent = value; }

protected:
    BoneData() : _userData(nullptr), _ownsUserData(false) { onClear(); }
    void onClear() override;

private:
    UserData* _userData;
    bool _ownsUserData;
};

// A bone that deforms a grid of (segmentX + 1) x (segmentY + 1) points; its child
// bones follow the grid cell under their position.
class SurfaceData : public BoneData {
    DRAGONBONES_POOLED(SurfaceData)

public:
    unsigned segmentX;
    unsigned segmentY;
    std::vector<float> vertices;  // x, y pairs, scaled, in the parent's space

protected:
    SurfaceData() { onClear(); }
    void onClear() override {
        BoneData::onClear();
        type = BoneType::Surface;
        segmentX = 0;
        segmentY = 0;
        vertices.clear();
    }
};

class SlotData : public BaseObject {
    DRAGONBONES_POOLED(SlotData)

public:
    static ColorTransform* createColor();
    static ColorTransform* getDefaultColor();

    BlendMode blendMode;
    int displayIndex;
    int zOrder;
    std::string name;
    BoneData* parent;

    UserData* getUserData() const { return _userData; }
    void setUserData(UserData* value);
    void _setOwnedUserData(UserData* value);
    // The slot's setup colour; never null (the shared default colour when unset).
    ColorTransform* getColor() const { return _color; }
    // Stores a colour the record does not own; null restores the default colour.
    void setColor(ColorTransform* value);
    void _setOwnedColor(ColorTransform* value);
    int getBlendMode() const { return static_cast<int>(blendMode); }
    void setBlendMode(int value) { blendMode = static_cast<BlendMode>(value); }
    BoneData* getParent() const { return parent; }
    void setParent(BoneData* value) { parent = value; }

protected:
    SlotData() : _userData(nullptr), _ownsUserData(false), _color(nullptr), _ownsColor(false) { onClear(); }
    void onClear() override;

private:
    UserData* _userData;
    bool _ownsUserData;
    ColorTransform* _color;
    bool _ownsColor;
};

class SkinData : public BaseObject {
    DRAGONBONES_POOLED(SkinData)

public:
    std::string name;
    std::map<std::string, std::vector<DisplayData*>> displays;  // slot name -> displays (null allowed)
    ArmatureData* parent;

    // Adds a display to the slot's list; the skin owns displays whose parent is this skin.
    void addDisplay(const std::string& slotName, DisplayData* value);
    DisplayData* getDisplay(const std::string& slotName, const std::string& displayName) const;
    const std::vector<DisplayData*>* getDisplays(const std::string& slotName) const;

protected:
    SkinData() { onClear(); }
    void onClear() override;
};

class ArmatureData : public BaseObject {
    DRAGONBONES_POOLED(ArmatureData)

public:
    ArmatureType type;
    unsigned frameRate;
    unsigned cacheFrameRate;
    float scale;
    std::string name;
    Rectangle aabb;
    std::vector<std::string> animationNames;
    std::vector<BoneData*> sortedBones;       // every bone after its parent and after its constraints' targets
    std::vector<SlotData*> sortedSlots;       // setup draw order
    std::vector<ActionData*> defaultActions;  // owned
    std::vector<ActionData*> actions;         // owned; action frames index this list
    std::map<std::string, BoneData*> bones;
    std::map<std::string, SlotData*> slots;
    std::map<std::string, ConstraintData*> constraints;
    std::map<std::string, SkinData*> skins;
    std::map<std::string, AnimationData*> animations;
    std::vector<ConstraintData*> sortedConstraints;  // data order
    SkinData* defaultSkin;
    AnimationData* defaultAnimation;
    DragonBonesData* parent;

    // Orders sortedBones parent-first; false (and a log line) on a cycle.
    bool sortBones();
    // Turns on the frame cache of every animation (once per data; later calls are ignored).
    void cacheFrames(unsigned frameRate);
    // Stores a bone or slot pose in the data's cache; returns its offset.
    int setCacheFrame(const Matrix& globalTransformMatrix, const Transform& transform);
    void getCacheFrame(Matrix& globalTransformMatrix, Transform& transform, unsigned arrayOffset) const;

    void addBone(BoneData* value);
    void addSlot(SlotData* value);
    void addConstraint(ConstraintData* value);
    void addSkin(SkinData* value);
    void addAnimation(AnimationData* value);
    void addAction(ActionData* value, bool isDefault);

    BoneData* getBone(const std::string& boneName) const;
    SlotData* getSlot(const std::string& slotName) const;
    ConstraintData* getConstraint(const std::string& constraintName) const;
    SkinData* getSkin(const std::string& skinName) const;
    MeshDisplayData* getMesh(const std::string& skinName, const std::string& slotName,
                             const std::string& meshName) const;
    AnimationData* getAnimation(const std::string& animationName) const;

    int getType() const { return static_cast<int>(type); }
    void setType(int value) { type = static_cast<ArmatureType>(value); }
    const std::vector<std::string>& getAnimationNames() const { return animationNames; }
    Rectangle* getAABB() { return &aabb; }
    SkinData* getDefaultSkin() const { return defaultSkin; }
    void setDefaultSkin(SkinData* value) { defaultSkin = value; }
    AnimationData* getDefaultAnimation() const { return defaultAnimation; }
    void setDefaultAnimation(AnimationData* value) { defaultAnimation = value; }
    DragonBonesData* getParent() const { return parent; }
    void setParent(DragonBonesData* value) { parent = value; }
    UserData* getUserData() const { return _userData; }
    void setUserData(UserData* value);

protected:
    ArmatureData() : _userData(nullptr), _ownsUserData(false) { onClear(); }
    void onClear() override;

private:
    UserData* _userData;
    bool _ownsUserData;
};

}  // namespace dragonBones
