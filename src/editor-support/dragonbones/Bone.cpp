// Bone world transforms (inheritance rules, flips, constraints, frame cache) and
// surface grids.
#include "editor-support/dragonbones/Bone.h"

#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Constraint.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/Slot.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

namespace {

// A transform mirrored across one axis: the x axis turns to `rotation`, and the y
// axis is reflected as well, which turns the skew into pi - skew.
void reflectRotation(Transform& transform, bool flipX, bool flipY) {
    // Mirroring both axes equals a half turn, so the skew stays as it is.
    if (flipX && flipY) {
        transform.rotation += PI;
    } else {
        // One of the flags must be set, because anything but `flipX` is handled as a y flip. A
        // rotation of 0.5 becomes about 2.64 for x and -0.5 for y.
        transform.rotation = flipX ? PI - transform.rotation : -transform.rotation;
        transform.skew = PI - transform.skew;
    }
}

void flipLikeRoot(Transform& transform, bool flipX, bool flipY) {
    if (flipX) transform.x = -transform.x;
    if (flipY) transform.y = -transform.y;
    // The guard matters: with neither flag set, `reflectRotation` would still negate the rotation.
    if (flipX || flipY) reflectRotation(transform, flipX, flipY);
}

}  // namespace

// Shares a total weight of 1 between layers and tells the caller whether to overwrite, add or
// skip. Contributions of one layer must arrive together, because a change of layer closes the
// previous one. Example: 0.6 on layer 2 returns `kSet`. Then 0.5 on layer 1 finds 0.4 left, gets a
// `blendWeight` of 0.2 and returns `kAdd`.
int BlendState::update(float weight, int p_layer) {
    if (dirty) {
        if (leftWeight > 0.0f) {
            if (layer != p_layer) {
                // The previous layer has used up everything, so this and later calls are skipped
                // until `dirty` is reset.
                if (layerWeight >= leftWeight) {
                    leftWeight = 0.0f;
                    return kSkip;
                }
                layer = p_layer;
                leftWeight -= layerWeight;
                layerWeight = 0.0f;
            }
        } else {
            return kSkip;
        }
        weight *= leftWeight;
        layerWeight += weight;
        blendWeight = weight;
        return kAdd;
    }
    // The first contribution since the reset replaces the old value and takes its weight unscaled.
    dirty = true;
    layer = p_layer;
    layerWeight = weight;
    leftWeight = 1.0f;
    blendWeight = weight;
    return kSet;
}

void Bone::onClear() {
    TransformObject::onClear();
    offsetMode = OffsetMode::Additive;
    animationPose.identity();
    _transformDirty = false;
    _childrenTransformDirty = false;
    _localDirty = true;
    _hasConstraint = false;
    _visible = true;
    _cachedFrameIndex = -1;
    _blendState.clear();
    _boneData = nullptr;
    _parent = nullptr;
    _cachedFrameIndices = nullptr;
}

void Bone::init(const BoneData* boneData, Armature* armatureValue) {
    // A bone is bound once. Further calls do nothing until `onClear` resets `_boneData`.
    if (_boneData || !boneData || !armatureValue) return;
    _boneData = boneData;
    _armature = armatureValue;
    // The parent is found by name in the armature, so it has to be registered before its children.
    if (_boneData->parent) _parent = _armature->getBone(_boneData->parent->name);
    _armature->_addBone(this);
    // Points into the shared bone data instead of copying it, so that data must outlive this
    // binding.
    origin = &_boneData->transform;
}

const std::string& Bone::getName() const {
    // Static, so the returned reference stays valid for a bone that has no data yet.
    static const std::string kEmpty;
    return _boneData ? _boneData->name : kEmpty;
}

const Matrix& Bone::_parentMatrix() const { return _parent->globalTransformMatrix; }

void Bone::_updateGlobalTransformMatrix(bool isCache) {
    const bool flipX = _armature->getFlipX();
    // True when the armature's flag equals `yDown`. In a y-up setup it is therefore the unflipped
    // armature that gets mirrored.
    const bool flipY = _armature->getFlipY() == DragonBones::yDown;
    bool inherit = _parent != nullptr;

    // Additive mode sums positions and angles and multiplies scales. None leaves the offset out.
    // The remaining mode uses the offset alone and also cuts the bone off from its parent.
    if (offsetMode == OffsetMode::Additive) {
        global.x = origin->x + offset.x + animationPose.x;
        global.y = origin->y + offset.y + animationPose.y;
        global.skew = origin->skew + offset.skew + animationPose.skew;
        global.rotation = origin->rotation + offset.rotation + animationPose.rotation;
        global.scaleX = origin->scaleX * offset.scaleX * animationPose.scaleX;
        global.scaleY = origin->scaleY * offset.scaleY * animationPose.scaleY;
    } else if (offsetMode == OffsetMode::None) {
        global.copyFrom(*origin).add(animationPose);
    } else {
        inherit = false;
        global.copyFrom(offset);
    }

    if (!inherit) {
        flipLikeRoot(global, flipX, flipY);
        global.toMatrix(globalTransformMatrix);
        return;
    }

    // A copy, because a surface parent replaces it with the matrix of the grid cell under this
    // bone.
    Matrix parentMatrix = _parentMatrix();
    if (_parent->_boneData && _parent->_boneData->type == BoneType::Surface) {
        static_cast<const Surface*>(_parent)->getChildMatrix(global.x, global.y, parentMatrix);
    }
    if (_boneData->inheritScale) {
        // The concat below adds the parent's rotation, so it is subtracted beforehand. Without
        // flips, a bone at 0.2 under a parent at 0.5 becomes -0.3 and ends at 0.2 again. The
        // parent's `global` may be waiting for a refresh, hence the update call first.
        if (!_boneData->inheritRotation) {
            _parent->updateGlobalTransform();
            const float parentRotation = _parent->global.rotation;
            if (flipX && flipY) {
                global.rotation = global.rotation - (parentRotation + PI);
            } else if (flipX) {
                global.rotation = global.rotation + parentRotation + PI;
            } else if (flipY) {
                global.rotation = global.rotation + parentRotation;
            } else {
                global.rotation = global.rotation - parentRotation;
            }
        }
        global.toMatrix(globalTransformMatrix);
        globalTransformMatrix.concat(parentMatrix);
        if (_boneData->inheritTranslation) {
            global.x = globalTransformMatrix.tx;
            global.y = globalTransformMatrix.ty;
        } else {
            // Armature-space position, mirrored like a root's.
            if (flipX) global.x = -global.x;
            if (flipY) global.y = -global.y;
            globalTransformMatrix.tx = global.x;
            globalTransformMatrix.ty = global.y;
        }
        // The frame cache stores `global` along with the matrix, and constraints also need it at
        // once, so it is decomposed here. Otherwise the work is put off by setting the flag.
        if (isCache) {
            global.fromMatrix(globalTransformMatrix);
        } else {
            _globalDirty = true;
        }
        return;
    }

    // Without inherited scale the position still passes through the whole parent matrix, so a
    // scaled parent moves this bone but does not resize it.
    if (_boneData->inheritTranslation) {
        const float x = global.x, y = global.y;
        global.x = parentMatrix.a * x + parentMatrix.c * y + parentMatrix.tx;
        global.y = parentMatrix.b * x + parentMatrix.d * y + parentMatrix.ty;
    } else {
        if (flipX) global.x = -global.x;
        if (flipY) global.y = -global.y;
    }
    if (_boneData->inheritRotation) {
        _parent->updateGlobalTransform();
        float rotation = global.rotation + _parent->global.rotation;
        // A negative x scale points the parent's x axis the other way, which amounts to a half
        // turn.
        if (_parent->global.scaleX < 0.0f) rotation += PI;
        // In a mirrored parent the bone's own angle runs backwards. With the parent at 1.0 and the
        // bone at 0.3, 1.3 - 0.6 gives 0.7, which is parent minus bone.
        if (parentMatrix.isMirrored()) {
            rotation -= global.rotation * 2.0f;
            if (flipX != flipY || _boneData->inheritReflection) global.skew = PI - global.skew;
        }
        global.rotation = rotation;
    } else if (flipX || flipY) {
        reflectRotation(global, flipX, flipY);
    }
    global.toMatrix(globalTransformMatrix);
}

// Reads the parent's `_childrenTransformDirty`, so parents must be updated before their children
// in each pass.
void Bone::update(int cacheFrameIndex) {
    // Starts a new round of blending: the next `BlendState::update` will overwrite again.
    _blendState.dirty = false;
    if (cacheFrameIndex >= 0 && _cachedFrameIndices && std::size_t(cacheFrameIndex) < _cachedFrameIndices->size()) {
        // The table maps an animation frame to a slot in the armature's frame cache, and a
        // negative entry means that the frame is not stored yet.
        const int cachedFrameIndex = (*_cachedFrameIndices)[std::size_t(cacheFrameIndex)];
        // The bone already shows this slot, so there is nothing to load.
        if (cachedFrameIndex >= 0 && _cachedFrameIndex == cachedFrameIndex) {
            _transformDirty = false;
        } else if (cachedFrameIndex >= 0) {
            _transformDirty = true;
            _cachedFrameIndex = cachedFrameIndex;
        } else {
            // Constraints run before the dirty test because they can mark this bone dirty through
            // `updateByConstraint`.
            if (_hasConstraint) {
                for (Constraint* constraint : _armature->_constraints) {
                    if (constraint->_root == this) constraint->update();
                }
            }
            if (_transformDirty || (_parent && _parent->_childrenTransformDirty)) {
                _transformDirty = true;
                _cachedFrameIndex = -1;
            } else if (_cachedFrameIndex >= 0) {
                _transformDirty = false;
                (*_cachedFrameIndices)[std::size_t(cacheFrameIndex)] = _cachedFrameIndex;
            } else {
                _transformDirty = true;
                _cachedFrameIndex = -1;
            }
        }
    } else {
        // An index outside the table turns caching off for the rest of this call.
        cacheFrameIndex = -1;
        if (_hasConstraint) {
            for (Constraint* constraint : _armature->_constraints) {
                if (constraint->_root == this) constraint->update();
            }
        }
        if (_transformDirty || (_parent && _parent->_childrenTransformDirty)) {
            _transformDirty = true;
            _cachedFrameIndex = -1;
        }
    }

    if (_transformDirty) {
        _transformDirty = false;
        _childrenTransformDirty = true;
        if (_cachedFrameIndex < 0) {
            const bool isCache = cacheFrameIndex >= 0;
            // `_localDirty` is false when a constraint has already built the matrix in this pass.
            // Building it again would throw away the constraint's result.
            if (_localDirty) _updateGlobalTransformMatrix(isCache);
            if (isCache) {
                // Stores the result and records its slot both in the frame table and on the bone,
                // so later visits to this frame load it.
                _cachedFrameIndex = (*_cachedFrameIndices)[std::size_t(cacheFrameIndex)] =
                    _armature->getArmatureData()->setCacheFrame(globalTransformMatrix, global);
            }
        } else {
            _armature->getArmatureData()->getCacheFrame(globalTransformMatrix, global, unsigned(_cachedFrameIndex));
        }
    } else if (_childrenTransformDirty) {
        // The flag lasts until the first update without a change, which gives the children one
        // pass to react.
        _childrenTransformDirty = false;
    }
    _localDirty = true;
}

// Gives a constraint a current pose to modify. Passing true forces `global` to be decomposed right
// away. Repeated calls in one pass do nothing, so several constraints can build on each other's
// changes.
void Bone::updateByConstraint() {
    if (_localDirty) {
        _localDirty = false;
        _updateGlobalTransformMatrix(true);
        _transformDirty = true;
    }
}

// True for descendants at any depth, but not for the bone itself. For null the walk ends at once
// and the result is false.
bool Bone::contains(const Bone* value) const {
    if (value == this) return false;
    const Bone* ancestor = value;
    while (ancestor != this && ancestor != nullptr) ancestor = ancestor->_parent;
    return ancestor == this;
}

void Bone::setVisible(bool value) {
    if (_visible == value) return;
    _visible = value;
    if (!_armature) return;
    // Only slots attached directly to this bone are refreshed. Child bones keep their own
    // visibility.
    for (Slot* slot : _armature->getSlots()) {
        if (slot->getParent() == this) slot->updateVisible();
    }
}

// ---------------------------------------------------------------- Surface

void Surface::onClear() {
    Bone::onClear();
    _deformVertices.clear();
    _vertices.clear();
    _deformDirty = false;
    _deformBlendState.clear();
    _surfaceData = nullptr;
}

void Surface::init(const SurfaceData* surfaceData, Armature* armatureValue) {
    // Repeats the base class's test because `Bone::init` returns silently, and the vertex arrays
    // of a bound surface must not be reset.
    if (_boneData || !surfaceData) return;
    Bone::init(surfaceData, armatureValue);
    _surfaceData = surfaceData;
    _deformVertices.assign(surfaceData->vertices.size(), 0.0f);
    _vertices.assign(surfaceData->vertices.size(), 0.0f);
    // Makes the first update fill `_vertices`, which hold zeros until then.
    _deformDirty = true;
}

void Surface::_updateVertices() {
    const float scale = _armature->getArmatureData()->scale;
    const std::vector<float>& setup = _surfaceData->vertices;
    Point point;
    for (std::size_t i = 0; i + 1 < setup.size(); i += 2) {
        // The data scale is applied to the deform offsets only, and the setup coordinates are used
        // as they are. The results are in armature space.
        globalTransformMatrix.transformPoint(setup[i] + _deformVertices[i] * scale,
                                             setup[i + 1] + _deformVertices[i + 1] * scale, point);
        _vertices[i] = point.x;
        _vertices[i + 1] = point.y;
    }
}

void Surface::update(int cacheFrameIndex) {
    // Grids are never frame-cached: the cell matrices depend on each child's position.
    if (_deformDirty) _transformDirty = true;
    // Runs before `_updateVertices`, which needs this pass's `globalTransformMatrix`.
    Bone::update(-1);
    if (_childrenTransformDirty || _deformDirty) {
        _deformDirty = false;
        _updateVertices();
        _childrenTransformDirty = true;
    }
    _deformBlendState.dirty = false;
    (void)cacheFrameIndex;
}

void Surface::getChildMatrix(float x, float y, Matrix& result) const {
    // This plain bone matrix remains the answer when there is no grid or no usable triangle.
    result = globalTransformMatrix;
    if (!_surfaceData || _surfaceData->segmentX == 0 || _surfaceData->segmentY == 0) return;
    const std::vector<float>& setup = _surfaceData->vertices;
    // Vertices per row, one more than the cells.
    const unsigned columns = _surfaceData->segmentX + 1;
    // Each cell is two triangles; the one holding the point (else the nearest one) maps
    // its setup corners to the deformed corners.
    float bestDistance = INFINITY;
    std::size_t best[3] = {0, 0, 0};
    for (unsigned row = 0; row < _surfaceData->segmentY; ++row) {
        for (unsigned column = 0; column < _surfaceData->segmentX; ++column) {
            // With two cells per row there are three columns, so row 1, column 0 has the corners
            // 3, 4, 6 and 7.
            const std::size_t p00 = std::size_t(row) * columns + column, p10 = p00 + 1;
            const std::size_t p01 = p00 + columns, p11 = p01 + 1;
            const std::size_t triangles[2][3] = {{p00, p10, p01}, {p11, p01, p10}};
            for (const auto& triangle : triangles) {
                const float x0 = setup[triangle[0] * 2], y0 = setup[triangle[0] * 2 + 1];
                const float x1 = setup[triangle[1] * 2], y1 = setup[triangle[1] * 2 + 1];
                const float x2 = setup[triangle[2] * 2], y2 = setup[triangle[2] * 2 + 1];
                const float det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
                // A triangle without area cannot express a position, and dividing by its zero
                // determinant must be avoided.
                if (det == 0.0f) continue;
                // Solves point = corner 0 + u * (corner 1 - corner 0) + v * (corner 2 - corner 0).
                // The point is inside when u and v are not negative and their sum is at most 1.
                const float u = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / det;
                const float v = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / det;
                // Zero inside the triangle, otherwise the sum of the violated limits: u = 1.2 and
                // v = 0.1 give 0.3. It is measured in triangle edges, not in length units.
                const float outside = std::max(0.0f, -u) + std::max(0.0f, -v) + std::max(0.0f, u + v - 1.0f);
                // The strict comparison keeps the first triangle on a tie, so a point on a shared
                // edge gets a stable choice.
                if (outside < bestDistance) {
                    bestDistance = outside;
                    std::copy(triangle, triangle + 3, best);
                }
            }
        }
    }
    if (bestDistance == INFINITY) return;
    // Affine map M with M(setup corner i) = deformed corner i.
    const float sx0 = setup[best[0] * 2], sy0 = setup[best[0] * 2 + 1];
    // Edge vectors from corner 0: a and b in the setup grid, c and d in the deformed one.
    const float ax = setup[best[1] * 2] - sx0, ay = setup[best[1] * 2 + 1] - sy0;
    const float bx = setup[best[2] * 2] - sx0, by = setup[best[2] * 2 + 1] - sy0;
    const float qx0 = _vertices[best[0] * 2], qy0 = _vertices[best[0] * 2 + 1];
    const float cx = _vertices[best[1] * 2] - qx0, cy = _vertices[best[1] * 2 + 1] - qy0;
    const float dx = _vertices[best[2] * 2] - qx0, dy = _vertices[best[2] * 2 + 1] - qy0;
    const float det = ax * by - bx * ay;
    if (det == 0.0f) return;
    // [a c; b d] = [cx dx; cy dy] * inverse([ax bx; ay by]).
    const float ia = by / det, ib = -ay / det, ic = -bx / det, id = ax / det;
    // `_vertices` already include the surface's own transform, so this matrix replaces the bone
    // matrix and is not combined with it.
    result.a = cx * ia + dx * ib;
    result.b = cy * ia + dy * ib;
    result.c = cx * ic + dx * id;
    result.d = cy * ic + dy * id;
    // The translation is chosen so that setup corner 0 lands exactly on its deformed position.
    result.tx = qx0 - (result.a * sx0 + result.c * sy0);
    result.ty = qy0 - (result.b * sx0 + result.d * sy0);
}

}  // namespace dragonBones
