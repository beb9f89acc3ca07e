// Armature, bone, slot and skin records: clearing, lookups, bone sorting and the
// frame cache.
#include "editor-support/dragonbones/ArmatureData.h"

#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/ConstraintData.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/UserData.h"

#include <cmath>

namespace dragonBones {

namespace {

// Implements pooled records that describe an armature before anything is instantiated from it.
// Records come in through the add methods, which key them by name and append bones, slots and
// constraints to ordered lists; sortBones then reorders the bones so that later steps can walk
// them front to back. Pose caching shares one float array held by the parent data, addressed by
// the offsets setCacheFrame returns and getCacheFrame takes. Clearing runs from the top down: an
// armature returns its records, and a skin returns the displays whose parent it is.
constexpr const char* kBoneCycle = "Armature \"%s\": the bone hierarchy has a cycle (bone \"%s\").";
constexpr unsigned kCacheFloatsPerFrame = 10;

// Setting the pointer already held can add ownership but not drop it: an owned value passed again
// through setUserData stays owned. The early return also keeps an owned value from going back to
// the pool and then being stored again. On a real change the old value is returned first, if
// owned, and a null is not marked as owned.
void replaceUserData(UserData*& field, bool& owned, UserData* value, bool takeOwnership) {
    if (field == value) {
        owned = owned || takeOwnership;
        return;
    }
    if (field && owned) field->returnToPool();
    field = value;
    owned = takeOwnership && value != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- BoneData

void BoneData::setUserData(UserData* value) { replaceUserData(_userData, _ownsUserData, value, false); }
void BoneData::_setOwnedUserData(UserData* value) { replaceUserData(_userData, _ownsUserData, value, true); }

void BoneData::onClear() {
    // Reads the old pointer and flag before resetting them, which is why the constructors set both
    // before they call onClear.
    replaceUserData(_userData, _ownsUserData, nullptr, false);
    inheritTranslation = false;
    inheritRotation = false;
    inheritScale = false;
    inheritReflection = false;
    type = BoneType::Bone;
    length = 0.0f;
    name.clear();
    transform.identity();
    parent = nullptr;
}

// ---------------------------------------------------------------- SlotData

ColorTransform* SlotData::createColor() { return new ColorTransform(); }

ColorTransform* SlotData::getDefaultColor() {
    // One instance is shared by each slot without its own colour and stays allocated for the life
    // of the process. A change made through it shows in all of those slots, so an individual
    // colour has to be a separate object.
    static ColorTransform* color = new ColorTransform();
    return color;
}

void SlotData::setUserData(UserData* value) { replaceUserData(_userData, _ownsUserData, value, false); }
void SlotData::_setOwnedUserData(UserData* value) { replaceUserData(_userData, _ownsUserData, value, true); }

void SlotData::setColor(ColorTransform* value) {
    // Without this return, passing the slot's own colour again would delete it and then store the
    // dangling pointer.
    if (_color == value) return;
    if (_ownsColor) delete _color;
    _color = value ? value : getDefaultColor();
    _ownsColor = false;
}

void SlotData::_setOwnedColor(ColorTransform* value) {
    if (_color == value) return;
    if (_ownsColor) delete _color;
    _color = value ? value : getDefaultColor();
    _ownsColor = value != nullptr;
}

void SlotData::onClear() {
    replaceUserData(_userData, _ownsUserData, nullptr, false);
    if (_ownsColor) delete _color;
    _color = getDefaultColor();
    _ownsColor = false;
    blendMode = BlendMode::Normal;
    displayIndex = 0;
    zOrder = 0;
    name.clear();
    parent = nullptr;
}

// ---------------------------------------------------------------- SkinData

void SkinData::addDisplay(const std::string& slotName, DisplayData* value) {
    // The first skin to receive a display becomes its parent and so its owner; adding it to a
    // second skin only shares it. Nulls are stored too, because a display's position in the list
    // is its display index.
    if (value && value->parent == nullptr) value->parent = this;
    displays[slotName].push_back(value);
}

DisplayData* SkinData::getDisplay(const std::string& slotName, const std::string& displayName) const {
    const std::vector<DisplayData*>* list = getDisplays(slotName);
    if (!list) return nullptr;
    for (DisplayData* display : *list) {
        if (display && display->name == displayName) return display;
    }
    return nullptr;
}

// The result points into the map, so it stays valid as other slots are added and until displays is
// cleared. Slots keep this pointer as their raw display list. Null means the slot has no entry
// here, which callers use to fall back to another skin.
const std::vector<DisplayData*>* SkinData::getDisplays(const std::string& slotName) const {
    auto it = displays.find(slotName);
    return it != displays.end() ? &it->second : nullptr;
}

void SkinData::onClear() {
    for (auto& entry : displays) {
        for (DisplayData* display : entry.second) {
            // A display added from elsewhere belongs to its own skin.
            if (display && display->parent == this && !display->isInPool()) display->returnToPool();
        }
    }
    name.clear();
    displays.clear();
    parent = nullptr;
}

// ---------------------------------------------------------------- ArmatureData

void ArmatureData::setUserData(UserData* value) { replaceUserData(_userData, _ownsUserData, value, false); }

void ArmatureData::onClear() {
    // The records go back through the containers that hold them, so these loops must run before
    // the clears below. Bones, slots and constraints are returned through their maps only; the
    // sorted lists repeat the same pointers, and returning those too would be a double return.
    for (ActionData* action : defaultActions) action->returnToPool();
    for (ActionData* action : actions) action->returnToPool();
    for (auto& entry : bones) entry.second->returnToPool();
    for (auto& entry : slots) entry.second->returnToPool();
    for (auto& entry : constraints) entry.second->returnToPool();
    for (auto& entry : skins) entry.second->returnToPool();
    for (auto& entry : animations) entry.second->returnToPool();
    replaceUserData(_userData, _ownsUserData, nullptr, false);
    type = ArmatureType::Armature;
    frameRate = 0;
    cacheFrameRate = 0;
    scale = 1.0f;
    name.clear();
    aabb.clear();
    animationNames.clear();
    sortedBones.clear();
    sortedSlots.clear();
    defaultActions.clear();
    actions.clear();
    bones.clear();
    slots.clear();
    constraints.clear();
    skins.clear();
    animations.clear();
    sortedConstraints.clear();
    defaultSkin = nullptr;
    defaultAnimation = nullptr;
    parent = nullptr;
}

// Sweeps the old order in a circle, placing a bone once its parent and the targets of constraints
// rooted at it are placed. With C (child of B), B (child of A), A: the first sweep places only A,
// the second places B, the third C, giving A, B, C. Bones that are already in a valid order keep
// it.
bool ArmatureData::sortBones() {
    const size_t total = sortedBones.size();
    if (total == 0) return true;
    const std::vector<BoneData*> sortHelper = sortedBones;
    std::vector<bool> placed(total, false);
    std::map<const BoneData*, size_t> indexOf;
    for (size_t i = 0; i < total; ++i) indexOf[sortHelper[i]] = i;
    // A bone outside this list counts as placed, otherwise a parent or target from elsewhere would
    // block its dependants for good.
    auto isPlaced = [&](const BoneData* bone) {
        auto it = indexOf.find(bone);
        return it == indexOf.end() || placed[it->second];
    };
    sortedBones.clear();
    size_t index = 0, idle = 0;
    while (sortedBones.size() < total) {
        const size_t i = index;
        index = (index + 1) % total;
        BoneData* bone = sortHelper[i];
        if (placed[i]) continue;
        bool blocked = bone->parent != nullptr && !isPlaced(bone->parent);
        for (ConstraintData* constraint : sortedConstraints) {
            if (!blocked && constraint->root == bone && !isPlaced(constraint->target)) blocked = true;
        }
        if (blocked) {
            // Only blocked bones count, and each placement resets the count. More than total
            // blocks in a row means a full sweep made no progress: two bones that are each other's
            // parent give idle 1, 2, 3, and 3 > 2 stops the loop. The original order is then
            // restored, so no bone is lost.
            if (++idle > total) {
                logMessage(LogLevel::Error, kBoneCycle, name.c_str(), bone->name.c_str());
                sortedBones = sortHelper;
                return false;
            }
            continue;
        }
        idle = 0;
        placed[i] = true;
        sortedBones.push_back(bone);
    }
    return true;
}

void ArmatureData::cacheFrames(unsigned value) {
    if (cacheFrameRate > 0 || value == 0) return;  // set once per data
    cacheFrameRate = value;
    for (auto& entry : animations) entry.second->cacheFrames(static_cast<float>(cacheFrameRate));
}

int ArmatureData::setCacheFrame(const Matrix& matrix, const Transform& transform) {
    std::vector<float>& cache = parent->cachedFrames;
    // The record's offset is the array's old size: from an empty cache, calls return 0, 10, 20.
    // The out pointer is taken after the resize because growing may move the storage. The parent
    // must be set.
    const size_t offset = cache.size();
    cache.resize(offset + kCacheFloatsPerFrame);
    float* out = &cache[offset];
    out[0] = matrix.a;
    out[1] = matrix.b;
    out[2] = matrix.c;
    out[3] = matrix.d;
    out[4] = matrix.tx;
    out[5] = matrix.ty;
    out[6] = transform.rotation;
    out[7] = transform.skew;
    out[8] = transform.scaleX;
    out[9] = transform.scaleY;
    return static_cast<int>(offset);
}

void ArmatureData::getCacheFrame(Matrix& matrix, Transform& transform, unsigned offset) const {
    const std::vector<float>& cache = parent->cachedFrames;
    // An offset without ten floats behind it leaves both outputs untouched. With 30 floats, offset
    // 20 is the last one accepted.
    if (size_t(offset) + kCacheFloatsPerFrame > cache.size()) return;
    const float* in = &cache[offset];
    matrix.a = in[0];
    matrix.b = in[1];
    matrix.c = in[2];
    matrix.d = in[3];
    matrix.tx = in[4];
    matrix.ty = in[5];
    transform.rotation = in[6];
    transform.skew = in[7];
    transform.scaleX = in[8];
    transform.scaleY = in[9];
    // The position is not stored twice; it is taken back from the matrix translation.
    transform.x = matrix.tx;
    transform.y = matrix.ty;
}

void ArmatureData::addBone(BoneData* value) {
    // The name must be set before the call, as it is the key. A duplicate is dropped silently and
    // stays with the caller, since onClear returns only what the maps hold. The other add methods
    // for named records follow the same rule.
    if (!value || bones.count(value->name)) return;
    bones[value->name] = value;
    sortedBones.push_back(value);
}

void ArmatureData::addSlot(SlotData* value) {
    if (!value || slots.count(value->name)) return;
    slots[value->name] = value;
    sortedSlots.push_back(value);
}

void ArmatureData::addConstraint(ConstraintData* value) {
    if (!value || constraints.count(value->name)) return;
    constraints[value->name] = value;
    sortedConstraints.push_back(value);
}

void ArmatureData::addSkin(SkinData* value) {
    if (!value || skins.count(value->name)) return;
    value->parent = this;
    skins[value->name] = value;
    // The first skin serves as the default until one named "default" arrives, whatever the order
    // of adding.
    if (defaultSkin == nullptr) defaultSkin = value;
    if (value->name == "default") defaultSkin = value;
}

void ArmatureData::addAnimation(AnimationData* value) {
    if (!value || animations.count(value->name)) return;
    value->parent = this;
    animations[value->name] = value;
    animationNames.push_back(value->name);
    if (defaultAnimation == nullptr) defaultAnimation = value;
}

void ArmatureData::addAction(ActionData* value, bool isDefault) {
    if (!value) return;
    if (isDefault) {
        defaultActions.push_back(value);
    } else {
        actions.push_back(value);
    }
}

BoneData* ArmatureData::getBone(const std::string& boneName) const {
    auto it = bones.find(boneName);
    return it != bones.end() ? it->second : nullptr;
}

SlotData* ArmatureData::getSlot(const std::string& slotName) const {
    auto it = slots.find(slotName);
    return it != slots.end() ? it->second : nullptr;
}

ConstraintData* ArmatureData::getConstraint(const std::string& constraintName) const {
    auto it = constraints.find(constraintName);
    return it != constraints.end() ? it->second : nullptr;
}

SkinData* ArmatureData::getSkin(const std::string& skinName) const {
    auto it = skins.find(skinName);
    return it != skins.end() ? it->second : nullptr;
}

MeshDisplayData* ArmatureData::getMesh(const std::string& skinName, const std::string& slotName,
                                       const std::string& meshName) const {
    SkinData* skin = getSkin(skinName);
    if (!skin) return nullptr;
    DisplayData* display = skin->getDisplay(slotName, meshName);
    // The type is checked before the cast, so an image of the same name gives null.
    return display && display->type == DisplayType::Mesh ? static_cast<MeshDisplayData*>(display) : nullptr;
}

AnimationData* ArmatureData::getAnimation(const std::string& animationName) const {
    auto it = animations.find(animationName);
    return it != animations.end() ? it->second : nullptr;
}

}  // namespace dragonBones
