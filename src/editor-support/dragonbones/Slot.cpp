// Slots: display switching, pivots, child armatures, mesh deformation state,
// transforms and hit tests.
#include "editor-support/dragonbones/Slot.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/TextureAtlasData.h"
#include "editor-support/dragonbones/UserData.h"

#include <algorithm>

namespace dragonBones {

namespace {
// Works out which display a slot shows and where it sits, then pushes changes to the engine
// through the hooks that a derived class implements. Setters record state and dirty flags;
// `_updateDisplayData` resolves the data, texture, pivot and vertices for the current index, and
// `update` turns the flags into hook calls, display first and transform last. The public display
// setters call `update(-1)` at once, while the underscore variants leave that to their caller. A
// slot has to go through `init` before use, and `onClear` takes it back to a state in which `init`
// works again. Hit tests recompute the matrix themselves and do not depend on an earlier `update`.
constexpr const char* kDisplayIndexTooLarge = "Slot \"%s\": display index %d is beyond the %d a slot may have.";
}

// ---------------------------------------------------------------- DeformVertices

void DeformVertices::init(const VerticesData* verticesDataValue, Armature* armature) {
    verticesData = verticesDataValue;
    vertices.clear();
    bones.clear();
    verticesDirty = true;
    if (!verticesData || !verticesData->data) return;
    const std::vector<int16_t>& I = verticesData->data->intArray;
    std::size_t count = 0;
    if (verticesData->weight) {
        count = std::size_t(verticesData->weight->count) * 2;
    } else if (verticesData->offset < I.size()) {
        // A negative stored count becomes 0 here; converted straight to size_t it would ask for a
        // huge array.
        count = std::size_t(std::max<int16_t>(I[verticesData->offset + BinaryOffset::MeshVertexCount], 0)) * 2;
    }
    vertices.assign(count, 0.0f);
    if (verticesData->weight) {
        for (const BoneData* boneData : verticesData->weight->bones) {
            // Unresolved bones stay as null entries so that positions in `bones` keep matching the
            // weight's own bone list.
            bones.push_back(boneData ? armature->getBone(boneData->name) : nullptr);
        }
    }
}

bool DeformVertices::isBonesUpdate() const {
    for (const Bone* bone : bones) {
        // Null entries are bones that were not resolved, so they never count as moved.
        if (bone && bone->_childrenTransformDirty) return true;
    }
    return false;
}

// ---------------------------------------------------------------- Slot

void Slot::onClear() {
    TransformObject::onClear();
    // Displays the slot made or was given go with it; the engine's own two stay.
    std::vector<void*> disposed;
    for (const DisplayPair& pair : _displayList) {
        void* display = pair.first;
        if (!display || display == _rawDisplay || display == _meshDisplay) continue;
        // The same display may stand at several indices of the list; it must be disposed once.
        if (std::find(disposed.begin(), disposed.end(), display) != disposed.end()) continue;
        disposed.push_back(display);
        if (pair.second == DisplayType::Armature) {
            Armature* child = static_cast<Armature*>(display);
            // The links between child and slot are cut before the child is disposed, so it no
            // longer points at a slot that is being cleared.
            _detachChildArmature(child);
            child->dispose();
        } else {
            disposeDisplay(display, true);
        }
    }
    if (_deformVertices) _deformVertices->returnToPool();
    // The mesh display and the raw display may be one object, and the test keeps it from being
    // disposed twice.
    if (_meshDisplay && _meshDisplay != _rawDisplay) disposeDisplay(_meshDisplay, false);
    if (_rawDisplay) disposeDisplay(_rawDisplay, false);

    displayController.clear();
    _displayDirty = false;
    _zOrderDirty = false;
    _visibleDirty = false;
    _blendModeDirty = false;
    _colorDirty = false;
    _transformDirty = false;
    _visible = true;
    _blendMode = BlendMode::Normal;
    _displayIndex = -1;
    _animationDisplayIndex = -1;
    _zOrder = 0;
    _cachedFrameIndex = -1;
    _pivotX = 0.0f;
    _pivotY = 0.0f;
    _localMatrix.identity();
    _colorTransform.identity();
    _displayDatas.clear();
    _displayList.clear();
    _rawDisplayDatas = nullptr;
    // `init` refuses to run while this is set, so clearing it is what makes the slot usable again.
    _slotData = nullptr;
    _displayData = nullptr;
    _boundingBoxData = nullptr;
    _textureData = nullptr;
    _deformVertices = nullptr;
    _rawDisplay = nullptr;
    _meshDisplay = nullptr;
    _display = nullptr;
    _childArmature = nullptr;
    _parent = nullptr;
    _cachedFrameIndices = nullptr;
}

void Slot::init(const SlotData* slotData, Armature* armatureValue, void* rawDisplay, void* meshDisplay) {
    // A second call on a live slot does nothing, as do null slot data or a null armature.
    if (_slotData || !slotData || !armatureValue) return;
    _slotData = slotData;
    // These three flags make the first `update` push the initial visibility, blend mode and colour
    // to the engine.
    _visibleDirty = true;
    _blendModeDirty = true;
    _colorDirty = true;
    _blendMode = slotData->blendMode;
    _zOrder = slotData->zOrder;
    // A copy, so later `_setColor` calls change this slot and leave the shared slot data alone.
    _colorTransform = *slotData->getColor();
    _rawDisplay = rawDisplay;
    _meshDisplay = meshDisplay;
    _armature = armatureValue;
    // The bone is looked up by name now and not again, so the armature must already hold its
    // bones.
    _parent = slotData->parent ? _armature->getBone(slotData->parent->name) : nullptr;
    _armature->_addSlot(this);
    if (_rawDisplay) initDisplay(_rawDisplay, false);
    if (_meshDisplay && _meshDisplay != _rawDisplay) initDisplay(_meshDisplay, false);
    onUpdateDisplay();
    addDisplay();
}

const std::string& Slot::getName() const {
    static const std::string kEmpty;
    return _slotData ? _slotData->name : kEmpty;
}

// Cuts the ties in both directions without disposing the child. A child already back in the pool
// is left untouched, and its `_parent` is cleared only if it still names this slot.
void Slot::_detachChildArmature(Armature* child) {
    if (!child || child->isInPool()) return;
    if (child == _childArmature) _childArmature = nullptr;
    if (child->_parent == this) child->_parent = nullptr;
    child->setClock(nullptr);
}

void Slot::_releaseChildArmature(Armature* child) {
    // Work on a copy: `_setDisplayList` compares the new list with `_displayList` and empties the
    // member on the way, so the two must not be the same object.
    std::vector<DisplayPair> list = _displayList;
    for (DisplayPair& pair : list) {
        if (pair.first == child) pair = {nullptr, DisplayType::None};
    }
    setDisplayList(list);
    _detachChildArmature(child);
}

// Runs whenever the index or the display list changes. It compares the newly resolved data,
// vertices and texture with the previous ones, and only on a difference recomputes pivot, origin
// and mesh state and marks the display and transform dirty.
void Slot::_updateDisplayData() {
    const DisplayData* prevDisplayData = _displayData;
    const VerticesData* prevVerticesData = _deformVertices ? _deformVertices->verticesData : nullptr;
    const TextureData* prevTextureData = _textureData;
    DisplayData* rawDisplayData = nullptr;
    const VerticesData* currentVerticesData = nullptr;

    _displayData = nullptr;
    _boundingBoxData = nullptr;
    _textureData = nullptr;
    if (_displayIndex >= 0) {
        const std::size_t index = std::size_t(_displayIndex);
        // Two lists are read at the same index: the raw displays, and the slot's own copy, in
        // which `replaceDisplayData` may have put something else. Either may be too short, which
        // leaves null.
        if (_rawDisplayDatas && index < _rawDisplayDatas->size()) rawDisplayData = (*_rawDisplayDatas)[index];
        if (index < _displayDatas.size()) _displayData = _displayDatas[index];
    }
    if (_displayData) {
        switch (_displayData->type) {
            case DisplayType::Image: _textureData = static_cast<ImageDisplayData*>(_displayData)->texture; break;
            case DisplayType::Mesh:
                currentVerticesData = &static_cast<MeshDisplayData*>(_displayData)->vertices;
                _textureData = static_cast<MeshDisplayData*>(_displayData)->texture;
                break;
            case DisplayType::Path: currentVerticesData = &static_cast<PathDisplayData*>(_displayData)->vertices; break;
            case DisplayType::BoundingBox:
                _boundingBoxData = static_cast<BoundingBoxDisplayData*>(_displayData)->boundingBox;
                break;
            default: break;
        }
    }
    // When the current display brings no bounding box, a raw display of that type at this index
    // still provides one for hit tests.
    if (!_boundingBoxData && rawDisplayData && rawDisplayData->type == DisplayType::BoundingBox) {
        _boundingBoxData = static_cast<BoundingBoxDisplayData*>(rawDisplayData)->boundingBox;
    }
    if (_textureData && _armature && _armature->getReplaceTextureAtlasData()) {
        // A replacement atlas wins texture by texture; a name it does not contain keeps the
        // original texture.
        if (const TextureData* replaced = _armature->getReplaceTextureAtlasData()->getTexture(_textureData->name)) {
            _textureData = replaced;
        }
    }

    if (_displayData == prevDisplayData && currentVerticesData == prevVerticesData && _textureData == prevTextureData) {
        return;
    }
    // Only textured displays without vertex data get a pivot; meshes, paths and empty displays use
    // 0, 0.
    if (!currentVerticesData && _textureData) {
        const ImageDisplayData* image = _displayData && _displayData->type == DisplayType::Image
                                            ? static_cast<const ImageDisplayData*>(_displayData)
                                            : nullptr;
        const float atlasScale = _textureData->parent ? _textureData->parent->scale : 1.0f;
        const float scale = atlasScale * _armature->getArmatureData()->scale;
        const Rectangle* frame = _textureData->frame;
        const Rectangle& rect = frame ? *frame : _textureData->region;
        float width = rect.width, height = rect.height;
        // A rotated region is stored on its side, so 30 x 80 in the atlas is drawn 80 x 30. A
        // frame's size is used as it is.
        if (_textureData->rotated && !frame) std::swap(width, height);
        // The pivot is a fraction of the size and becomes units here: 0.5 of width 100 at scale 1
        // gives 50. Without image data the centre is used. A frame then adds its offset, so a
        // frame x of -10 turns 50 into 40.
        _pivotX = (image ? image->pivot.x : 0.5f) * width * scale;
        _pivotY = (image ? image->pivot.y : 0.5f) * height * scale;
        if (frame) {
            _pivotX += frame->x * scale;
            _pivotY += frame->y * scale;
        }
        if (_displayData && rawDisplayData && _displayData != rawDisplayData) {
            // Shown through the raw display's origin: shift by the difference of the placements.
            Matrix helper;
            Point point;
            rawDisplayData->transform.toMatrix(helper);
            // The inverse applied to 0, 0 gives the parent's origin in the display's own space.
            // With a raw display at x 10 and the replacement at x 4, both unrotated, the raw step
            // adds 10 and the other adds -4, so the pivot grows by 6 and the image lands at 4
            // although `origin` stays at 10.
            helper.invert().transformPoint(0.0f, 0.0f, point);
            _pivotX -= point.x;
            _pivotY -= point.y;
            _displayData->transform.toMatrix(helper);
            helper.invert().transformPoint(0.0f, 0.0f, point);
            _pivotX += point.x;
            _pivotY += point.y;
        }
        if (!DragonBones::yDown) {
            // With y up the pivot is measured from the opposite edge: height 80 and pivot 30 give
            // 50. A rotated region's width is its drawn height.
            _pivotY =
                (_textureData->rotated ? _textureData->region.width : _textureData->region.height) * scale - _pivotY;
        }
    } else {
        _pivotX = 0.0f;
        _pivotY = 0.0f;
    }
    // The raw placement has priority, even for a replaced display; the pivot shift above makes up
    // for the difference.
    if (rawDisplayData) {
        origin = &rawDisplayData->transform;
    } else if (_displayData) {
        origin = &_displayData->transform;
    } else {
        origin = nullptr;
    }
    if (currentVerticesData != prevVerticesData) {
        // Borrowed once, when vertices first appear, then reinitialised for each change, also with
        // null vertices. `onClear` returns it to the pool.
        if (!_deformVertices) _deformVertices = BaseObject::borrowObject<DeformVertices>();
        _deformVertices->init(currentVerticesData, _armature);
    } else if (_deformVertices && _textureData != prevTextureData) {
        // The offsets are still valid with the same vertices, but the mesh has to be rebuilt for
        // the new texture.
        _deformVertices->verticesDirty = true;
    }
    _displayDirty = true;
    _transformDirty = true;
}

// Carries out the switch that `_updateDisplayData` prepared: picks the list entry, swaps the
// engine display, then unhooks the old child armature and hooks up the new one.
void Slot::_updateDisplay() {
    // The raw display stands in whenever nothing is shown, so going from an empty entry to the raw
    // display is not a change.
    void* prevDisplay = _display ? _display : _rawDisplay;
    Armature* prevChildArmature = _childArmature;

    if (_displayIndex >= 0 && std::size_t(_displayIndex) < _displayList.size()) {
        const DisplayPair& pair = _displayList[std::size_t(_displayIndex)];
        _display = pair.first;
        if (_display && pair.second == DisplayType::Armature) {
            _childArmature = static_cast<Armature*>(_display);
            // For a child armature the list holds the Armature pointer, while `_display` holds the
            // engine object that it draws with.
            _display = _childArmature->getDisplay();
        } else {
            _childArmature = nullptr;
        }
    } else {
        _display = nullptr;
        _childArmature = nullptr;
    }

    void* currentDisplay = _display ? _display : _rawDisplay;
    if (currentDisplay != prevDisplay) {
        onUpdateDisplay();
        replaceDisplay(prevDisplay, prevChildArmature != nullptr);
        _transformDirty = true;
        _visibleDirty = true;
        _blendModeDirty = true;
        _colorDirty = true;
    }
    // The raw and mesh displays are shared by many entries, so their content must be refreshed
    // even when the object itself did not change.
    if (currentDisplay == _rawDisplay || currentDisplay == _meshDisplay) updateFrame();

    if (_childArmature == prevChildArmature) return;
    // The old child may have been disposed before this point, and a pooled object must not be
    // touched.
    if (prevChildArmature && !prevChildArmature->isInPool()) {
        if (prevChildArmature->_parent == this) prevChildArmature->_parent = nullptr;
        prevChildArmature->setClock(nullptr);
        if (prevChildArmature->inheritAnimation && prevChildArmature->getAnimation()) {
            prevChildArmature->getAnimation()->reset();
        }
    }
    if (!_childArmature) return;
    _childArmature->_parent = this;
    _childArmature->setClock(_armature->getClock());
    if (!_childArmature->inheritAnimation) return;
    // The parent's cache rate is passed on only when the child has none of its own.
    if (_childArmature->getCacheFrameRate() == 0) {
        const unsigned cacheFrameRate = _armature->getCacheFrameRate();
        if (cacheFrameRate != 0) _childArmature->setCacheFrameRate(cacheFrameRate);
    }
    // The display's actions (else the raw display's) start the child's animation.
    const std::vector<ActionData*>* actions = nullptr;
    if (_displayData && _displayData->type == DisplayType::Armature) {
        actions = &static_cast<const ArmatureDisplayData*>(_displayData)->actions;
    }
    if ((!actions || actions->empty()) && _rawDisplayDatas && _displayIndex >= 0 &&
        std::size_t(_displayIndex) < _rawDisplayDatas->size()) {
        const DisplayData* raw = (*_rawDisplayDatas)[std::size_t(_displayIndex)];
        if (raw && raw->type == DisplayType::Armature) actions = &static_cast<const ArmatureDisplayData*>(raw)->actions;
    }
    if (actions && !actions->empty()) {
        for (const ActionData* action : *actions) {
            EventObject* event = BaseObject::borrowObject<EventObject>();
            EventObject::actionDataToInstance(action, event, _armature);
            event->slot = this;
            // The actions are queued on the parent armature, and `event->slot` records which slot
            // they came from.
            _armature->_bufferAction(event, false);
        }
    } else {
        _childArmature->getAnimation()->play();
    }
}

// `global` still holds the local values from building `_localMatrix`. A cached frame stores it, so
// it is derived from the matrix at once; otherwise the flag marks it as out of date.
void Slot::_updateGlobalTransformMatrix(bool isCache) {
    globalTransformMatrix = _localMatrix;
    if (_parent) globalTransformMatrix.concat(_parent->globalTransformMatrix);
    if (isCache) {
        global.fromMatrix(globalTransformMatrix);
    } else {
        _globalDirty = true;
    }
}

// The cache index selects an entry of `_cachedFrameIndices`; -1 or an index outside the table
// means computing without the cache. Each flag is cleared before its hook runs, so a flag raised
// inside the hook is not lost.
void Slot::update(int cacheFrameIndex) {
    if (!_armature) return;
    if (_displayDirty) {
        _displayDirty = false;
        _updateDisplay();
        _transformDirty = true;
    }
    if (_zOrderDirty) {
        _zOrderDirty = false;
        updateZOrder();
    }
    const bool parentMoved = _parent && _parent->_childrenTransformDirty;
    if (cacheFrameIndex >= 0 && _cachedFrameIndices && std::size_t(cacheFrameIndex) < _cachedFrameIndices->size()) {
        const int cachedFrameIndex = (*_cachedFrameIndices)[std::size_t(cacheFrameIndex)];
        // The pose cached for this frame is the one the slot already has.
        if (cachedFrameIndex >= 0 && _cachedFrameIndex == cachedFrameIndex) {
            _transformDirty = false;
        } else if (cachedFrameIndex >= 0) {
            _transformDirty = true;
            _cachedFrameIndex = cachedFrameIndex;
        } else if (_transformDirty || parentMoved) {
            // The frame has no cached pose and something moved, so the pose is computed and stored
            // below.
            _transformDirty = true;
            _cachedFrameIndex = -1;
        } else if (_cachedFrameIndex >= 0) {
            // Nothing moved since a pose that is cached, so this frame shares it: with
            // `_cachedFrameIndex` 40 and an empty entry for frame 5, entry 5 becomes 40.
            _transformDirty = false;
            (*_cachedFrameIndices)[std::size_t(cacheFrameIndex)] = _cachedFrameIndex;
        } else {
            // Nothing moved, but the current pose was never cached; it is computed again in order
            // to store it.
            _transformDirty = true;
            _cachedFrameIndex = -1;
        }
    } else {
        // Resetting the index keeps the transform step below from writing to a table that is
        // absent or too short.
        cacheFrameIndex = -1;
        if (_transformDirty || parentMoved) {
            _transformDirty = true;
            _cachedFrameIndex = -1;
        }
    }
    if (_visibleDirty) {
        _visibleDirty = false;
        updateVisible();
    }
    if (_blendModeDirty) {
        _blendModeDirty = false;
        updateBlendMode();
    }
    if (_colorDirty) {
        _colorDirty = false;
        _updateColor();
    }
    if (_deformVertices && _deformVertices->verticesData && _display && _display == _meshDisplay) {
        const bool isSkinned = _deformVertices->verticesData->weight != nullptr;
        // Offsets that changed need a rebuild for any mesh; moved bones need one only for a
        // skinned mesh.
        if (_deformVertices->verticesDirty || (isSkinned && _deformVertices->isBonesUpdate())) {
            _deformVertices->verticesDirty = false;
            updateMesh();
        }
        // Skinned vertices are computed in armature space; the slot keeps no transform.
        if (isSkinned) return;
    }
    if (_transformDirty) {
        _transformDirty = false;
        if (_cachedFrameIndex < 0) {
            if (origin) {
                global.copyFrom(*origin).add(offset).toMatrix(_localMatrix);
            } else {
                global.copyFrom(offset).toMatrix(_localMatrix);
            }
            const bool isCache = cacheFrameIndex >= 0;
            _updateGlobalTransformMatrix(isCache);
            if (isCache) {
                // The stored position goes both into the frame's entry and into the slot, so the
                // next update can recognise the pose.
                _cachedFrameIndex = (*_cachedFrameIndices)[std::size_t(cacheFrameIndex)] =
                    _armature->getArmatureData()->setCacheFrame(globalTransformMatrix, global);
            }
        } else {
            _armature->getArmatureData()->getCacheFrame(globalTransformMatrix, global, unsigned(_cachedFrameIndex));
        }
        updateTransform();
    }
}

// Refreshes the matrices from origin, offset and parent bone, bypassing the cache. It neither
// calls the engine's transform hook nor clears `_transformDirty`.
void Slot::updateTransformAndMatrix() {
    if (!_armature) return;
    if (origin) {
        global.copyFrom(*origin).add(offset).toMatrix(_localMatrix);
    } else {
        global.copyFrom(offset).toMatrix(_localMatrix);
    }
    _updateGlobalTransformMatrix(false);
}

bool Slot::_setDisplayIndex(int value, bool isAnimation) {
    if (isAnimation) {
        // A repeated animation value is dropped before `_displayIndex` is looked at, so a manual
        // choice lasts until the animation's value changes. After animation 1 and manual 2,
        // another animation 1 is ignored, while animation 0 takes effect.
        if (_animationDisplayIndex == value) return false;
        _animationDisplayIndex = value;
    }
    if (_displayIndex == value) return false;
    _displayIndex = value;
    _displayDirty = true;
    _updateDisplayData();
    return _displayDirty;
}

void Slot::setDisplayIndex(int value) {
    // Anything below -1 means nothing shown, so -5 becomes -1. 1023 is accepted; 1024 is logged
    // and ignored.
    if (value < -1) value = -1;
    if (value > kMaxDisplayIndex) {
        logMessage(LogLevel::Warning, kDisplayIndexTooLarge, getName().c_str(), value, kMaxDisplayIndex);
        return;
    }
    if (_setDisplayIndex(value, false)) update(-1);
}

bool Slot::_setZorder(int value) {
    if (_zOrder == value) return false;
    _zOrder = value;
    _zOrderDirty = true;
    return _zOrderDirty;
}

// Does not compare with the old colour, so each call leads to a colour update.
bool Slot::_setColor(const ColorTransform& value) {
    _colorTransform = value;
    _colorDirty = true;
    return true;
}

// Disposes displays missing from the new list, initialises those the slot did not have, then
// resolves the current index again. `value` must not be `_displayList` itself, because that is
// emptied before `value` is copied.
bool Slot::_setDisplayList(const std::vector<DisplayPair>& value) {
    // What leaves the list goes with it (the engine's two displays stay).
    for (const DisplayPair& old : _displayList) {
        void* display = old.first;
        if (!display || display == _rawDisplay || display == _meshDisplay) continue;
        bool kept = false;
        for (const DisplayPair& pair : value) {
            if (pair.first == display) kept = true;
        }
        if (kept) continue;
        if (old.second == DisplayType::Armature) {
            Armature* child = static_cast<Armature*>(display);
            _detachChildArmature(child);
            child->dispose();
        } else {
            disposeDisplay(display, true);
        }
    }
    std::vector<DisplayPair> previous;
    previous.swap(_displayList);
    for (const DisplayPair& pair : value) {
        void* display = pair.first;
        if (display && display != _rawDisplay && display != _meshDisplay && pair.second != DisplayType::Armature) {
            bool known = false;
            // A display already in the old list was initialised then; doing it again would retain
            // it twice. Child armatures do not pass through `initDisplay`.
            for (const DisplayPair& old : previous) {
                if (old.first == display) known = true;
            }
            if (!known) initDisplay(display, true);
        }
        _displayList.push_back(pair);
    }
    if (_displayIndex >= 0 && std::size_t(_displayIndex) < _displayList.size()) {
        _displayDirty = _display != _displayList[std::size_t(_displayIndex)].first;
    } else {
        _displayDirty = _display != nullptr;
    }
    _updateDisplayData();
    // Read after `_updateDisplayData`, which may raise the flag for changed data even when the
    // display object stayed the same.
    return _displayDirty;
}

void Slot::setDisplayList(const std::vector<DisplayPair>& value) {
    // 1024 entries fit, since the highest index is 1023.
    if (value.size() > std::size_t(kMaxDisplayIndex) + 1) {
        logMessage(LogLevel::Warning, kDisplayIndexTooLarge, getName().c_str(), int(value.size()), kMaxDisplayIndex);
        return;
    }
    if (_setDisplayList(value)) update(-1);
}

void Slot::setRawDisplayDatas(const std::vector<DisplayData*>* value) {
    if (_rawDisplayDatas == value) return;
    _displayDirty = true;
    // The vector is kept by pointer and must outlive its use here, while `_displayDatas` is a
    // copy, so replacements never alter the raw list. The new data is resolved at the next index
    // or list change.
    _rawDisplayDatas = value;
    _displayDatas.clear();
    if (_rawDisplayDatas) _displayDatas = *_rawDisplayDatas;
}

void Slot::replaceDisplayData(DisplayData* value, int displayIndex) {
    if (displayIndex < 0) displayIndex = _displayIndex < 0 ? 0 : _displayIndex;
    if (displayIndex > kMaxDisplayIndex) {
        logMessage(LogLevel::Warning, kDisplayIndexTooLarge, getName().c_str(), displayIndex, kMaxDisplayIndex);
        return;
    }
    // Gaps are filled with null: writing index 5 into a list of 2 grows it to 6, with 2 to 4
    // empty.
    if (_displayDatas.size() <= std::size_t(displayIndex)) _displayDatas.resize(std::size_t(displayIndex) + 1, nullptr);
    _displayDatas[std::size_t(displayIndex)] = value;
}

void Slot::setDisplay(void* value, DisplayType displayType) {
    if (_display == value) return;
    // A slot with no index and an empty list starts at entry 0. If the list has entries but the
    // index is -1, the slot is deliberately showing nothing, and the call ends without a change.
    if (_displayIndex < 0 && _displayList.empty()) _displayIndex = 0;
    if (_displayIndex < 0) return;
    std::vector<DisplayPair> list = _displayList;
    if (list.size() <= std::size_t(_displayIndex))
        list.resize(std::size_t(_displayIndex) + 1, {nullptr, DisplayType::None});
    list[std::size_t(_displayIndex)] = {value, displayType};
    setDisplayList(list);
}

void Slot::setChildArmature(Armature* value) {
    if (_childArmature == value) return;
    setDisplay(value, DisplayType::Armature);
}

void Slot::setVisible(bool value) {
    if (_visible == value) return;
    _visible = value;
    updateVisible();
}

// Takes a point in armature space and tests it in the box's local space. Without a bounding box
// the answer is false.
bool Slot::containsPoint(float x, float y) {
    if (!_boundingBoxData) return false;
    // Needed because `update` returns before the transform step for a skinned mesh, so the matrix
    // may be out of date.
    updateTransformAndMatrix();
    Matrix inverse = globalTransformMatrix;
    inverse.invert();
    Point local;
    inverse.transformPoint(x, y, local);
    return _boundingBoxData->containsPoint(local.x, local.y);
}

int Slot::intersectsSegment(float xA, float yA, float xB, float yB, Point* intersectionPointA,
                            Point* intersectionPointB, Point* normalRadians) {
    if (!_boundingBoxData) return 0;
    updateTransformAndMatrix();
    Matrix inverse = globalTransformMatrix;
    inverse.invert();
    Point a, b;
    inverse.transformPoint(xA, yA, a);
    inverse.transformPoint(xB, yB, b);
    const int result =
        _boundingBoxData->intersectsSegment(a.x, a.y, b.x, b.y, intersectionPointA, intersectionPointB, normalRadians);
    if (result == 0) return 0;
    // Back to armature space: points through the matrix, normals by the rotated axis.
    const Matrix& m = globalTransformMatrix;
    // With x scaled by 2, a normal at 45 degrees has its x halved by the inverse and comes out at
    // about 63.4 degrees. Rotating the angle alone would be wrong under such uneven scale.
    auto normalBack = [&](float angle) {
        const float nx = std::cos(angle), ny = std::sin(angle);
        // Normals transform with the inverse transpose.
        const float tx = inverse.a * nx + inverse.b * ny, ty = inverse.c * nx + inverse.d * ny;
        return std::atan2(ty, tx);
    };
    // Bit 1 of the result covers point A and the normal in x, bit 2 covers point B and the normal
    // in y; a result of 3 converts both. Outputs whose bit is unset are not converted.
    if ((result & 1) && intersectionPointA) {
        Point p;
        m.transformPoint(intersectionPointA->x, intersectionPointA->y, p);
        *intersectionPointA = p;
    }
    if ((result & 2) && intersectionPointB) {
        Point p;
        m.transformPoint(intersectionPointB->x, intersectionPointB->y, p);
        *intersectionPointB = p;
    }
    if (normalRadians) {
        if (result & 1) normalRadians->x = normalBack(normalRadians->x);
        if (result & 2) normalRadians->y = normalBack(normalRadians->y);
    }
    return result;
}

}  // namespace dragonBones
