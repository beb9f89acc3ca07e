// Skeleton data records: armatures by name and clearing.
#include "editor-support/dragonbones/DragonBonesData.h"

#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/BaseFactory.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/UserData.h"

namespace dragonBones {

namespace {
constexpr const char* kOtherData = "Armature data \"%s\" belongs to the data \"%s\"; it is not added.";
}  // namespace

void DragonBonesData::addArmature(ArmatureData* value) {
    // A null value or a name already taken is dropped without a line, so the first armature of a
    // name wins. The name must be set before this call, because it becomes the map key.
    if (!value || armatures.count(value->name)) return;
    // Its data returns it to the pool: held by a second one, it would go back twice.
    if (value->parent && value->parent != this) {
        logMessage(LogLevel::Warning, kOtherData, value->name.c_str(), value->parent->name.c_str());
        return;
    }
    value->parent = this;
    armatures[value->name] = value;
    armatureNames.push_back(value->name);
}

ArmatureData* DragonBonesData::getArmature(const std::string& armatureName) const {
    auto it = armatures.find(armatureName);
    return it != armatures.end() ? it->second : nullptr;
}

// Holds the new value without owning it; the old one goes back to the pool only if the flag marks
// it as owned.
void DragonBonesData::setUserData(UserData* value) {
    if (_userData == value) return;
    if (_userData && _ownsUserData) _userData->returnToPool();
    _userData = value;
    _ownsUserData = false;
}

// Also runs from the constructor, whose initialisers have by then set the two user data fields
// that setUserData reads. Armatures are returned while the map still holds their pointers;
// clearing it first would lose them.
void DragonBonesData::onClear() {
    BaseFactory::_forgetLetGo(this);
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
