// TransformObject: what bones and slots share: the world matrix, the global and
// offset transforms and the setup (origin) transform. Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/Geometry.h"
#include "editor-support/dragonbones/Transform.h"

namespace dragonBones {

class Armature;

class TransformObject : public BaseObject {
public:
    Matrix globalTransformMatrix;  // armature space
    Transform global;              // decomposed from globalTransformMatrix on demand
    Transform offset;              // the user's transform, added to the pose
    const Transform* origin;       // setup transform from the data
    void* userData;

    // Refreshes `global` from the matrix when it is stale.
    void updateGlobalTransform() {
        if (_globalDirty) {
            _globalDirty = false;
            global.fromMatrix(globalTransformMatrix);
        }
    }
    Armature* getArmature() const { return _armature; }
    Matrix* getGlobalTransformMatrix() { return &globalTransformMatrix; }
    Transform* getGlobal() { return &global; }
    Transform* getOffset() { return &offset; }
    const Transform* getOrigin() const { return origin; }

    bool _globalDirty;
    Armature* _armature;

protected:
    void onClear() override {
        globalTransformMatrix.identity();
        global.identity();
        offset.identity();
        origin = nullptr;
        userData = nullptr;
        _globalDirty = false;
        _armature = nullptr;
    }
};

}  // namespace dragonBones
