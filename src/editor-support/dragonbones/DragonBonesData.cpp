// Skeleton data records: armatures by name and clearing.
#include "editor-support/dragonbones/DragonBonesData.h"

#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/UserData.h"

namespace dragonBones {

void DragonBonesData::addArmature(ArmatureData* value) {
    if (!value || armatures.count(value->name)) return;
    value->parent = this;
    armatures[value->name] = value;
    armatureNames.push_back(value->name);
}

ArmatureData* DragonBonesData::getArmature(const std::string& armatureName) const {
    auto it = armatures.find(armatureName);
    return it != armatures.end() ? it->second : nullptr;
}

void DragonBonesData::setUserData(UserData* value) {
    if (_userData == value) return;
    if (_userData && _ownsUserData) _userData->returnToPool();
    _userData = value;
    _ownsUserData = false;
}

void DragonBonesData::onClear() {
    for (auto& entry : armatures) entry.second->returnToPool();
    setUserData(nullptr);
    autoSearch = false;
    frameRate = 0;
    version.clear();
    name.clear();
    stage = nullptr;
    frameIndices.clear();
    cachedFrames.clear();
    armatureNames.clear();
    armatures.clear();
    intArray.clear();
    floatArray.clear();
    frameIntArray.clear();
    frameFloatArray.clear();
    frameArray.clear();
    timelineArray.clear();
}

}  // namespace dragonBones
