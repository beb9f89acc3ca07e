// Bone: one bone of an armature, its animated pose and its world transform; and
// Surface, a bone that deforms a grid its child bones follow. Main thread only.
#pragma once

#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/TransformObject.h"

#include <string>
#include <vector>

namespace dragonBones {

class Armature;
class BoneData;
class SurfaceData;

// How animation states blend into one bone during one update.
class BlendState {
public:
    static constexpr int kSkip = 0;
    static constexpr int kSet = 1;
    static constexpr int kAdd = 2;

    bool dirty = false;
    int layer = 0;
    float leftWeight = 0.0f;
    float layerWeight = 0.0f;
    float blendWeight = 0.0f;

    // Registers a state of the given weight and layer; returns how it blends.
    int update(float weight, int p_layer);
    void clear() { *this = BlendState(); }
};

class Bone : public TransformObject {
    DRAGONBONES_POOLED(Bone)

public:
    OffsetMode offsetMode;
    Transform animationPose;  // written by the animation states' blending

    void init(const BoneData* boneData, Armature* armatureValue);
    // cacheFrameIndex: the armature's frame-cache index, -1 when not caching.
    virtual void update(int cacheFrameIndex);
    // Brings the world matrix up to date early, for a constraint that rewrites it.
    void updateByConstraint();
    void invalidUpdate() { _transformDirty = true; }
    // Whether value is this bone or one of its descendants.
    bool contains(const Bone* value) const;
    const BoneData* getBoneData() const { return _boneData; }
    bool getVisible() const { return _visible; }
    void setVisible(bool value);
    const std::string& getName() const;
    Bone* getParent() const { return _parent; }
    int getOffsetMode() const { return static_cast<int>(offsetMode); }
    void setOffsetMode(int value) { offsetMode = static_cast<OffsetMode>(value); }

    bool _transformDirty;
    bool _childrenTransformDirty;
    bool _localDirty;  // the world matrix still has to be computed from the local pose this update
    bool _hasConstraint;
    bool _visible;
    int _cachedFrameIndex;
    BlendState _blendState;
    const BoneData* _boneData;
    Bone* _parent;
    std::vector<int>* _cachedFrameIndices;

protected:
    Bone() { onClear(); }
    void onClear() override;
    // Local pose to world matrix, with the parent's inheritance rules and flips.
    virtual void _updateGlobalTransformMatrix(bool isCache);
    // The parent matrix this bone hangs from (a surface gives the cell's matrix).
    const Matrix& _parentMatrix() const;
};

class Surface : public Bone {
    DRAGONBONES_POOLED(Surface)

public:
    // Deform offsets of the grid points (x, y pairs, unscaled), written by surface timelines.
    std::vector<float> _deformVertices;
    std::vector<float> _vertices;  // the deformed grid in armature space
    bool _deformDirty;
    BlendState _deformBlendState;  // how animation states blend the grid offsets

    void init(const SurfaceData* surfaceData, Armature* armatureValue);
    void update(int cacheFrameIndex) override;
    // The matrix a child bone at (x, y) (in the surface's setup space) hangs from.
    void getChildMatrix(float x, float y, Matrix& result) const;

protected:
    Surface() { onClear(); }
    void onClear() override;

private:
    void _updateVertices();
    const SurfaceData* _surfaceData;
};

}  // namespace dragonBones
