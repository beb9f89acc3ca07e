// DragonBonesData: one parsed skeleton file: its armatures and the six arrays of
// the binary layout that meshes, weights and timelines point into (kept in this
// layout whichever form the file had). Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dragonBones {

class ArmatureData;
class UserData;

class DragonBonesData : public BaseObject {
    DRAGONBONES_POOLED(DragonBonesData)

public:
    bool autoSearch;
    unsigned frameRate;
    std::string version;
    std::string name;
    ArmatureData* stage;
    std::vector<unsigned> frameIndices;  // the derived frame index tables of all timelines
    std::vector<float> cachedFrames;     // the pose cache of frame caching (10 floats per entry)
    std::vector<std::string> armatureNames;
    std::map<std::string, ArmatureData*> armatures;  // owned
    std::vector<int16_t> intArray;
    std::vector<float> floatArray;
    std::vector<int16_t> frameIntArray;
    std::vector<float> frameFloatArray;
    std::vector<int16_t> frameArray;
    std::vector<uint16_t> timelineArray;

    // Refused, with a line, for an armature of another data.
    void addArmature(ArmatureData* value);
    ArmatureData* getArmature(const std::string& armatureName) const;
    const std::vector<std::string>& getArmatureNames() const { return armatureNames; }
    std::vector<unsigned>* getFrameIndices() { return &frameIndices; }
    UserData* getUserData() const { return _userData; }
    void setUserData(UserData* value);

protected:
    DragonBonesData() : _userData(nullptr), _ownsUserData(false) { onClear(); }
    void onClear() override;

private:
    UserData* _userData;
    bool _ownsUserData;
};

}  // namespace dragonBones
