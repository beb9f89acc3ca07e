// UserData (the ints, floats and strings attached to an event or record) and
// ActionData (one play/frame/sound action of the data). Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"

#include <string>
#include <vector>

namespace dragonBones {

class BoneData;
class SlotData;

class UserData : public BaseObject {
    DRAGONBONES_POOLED(UserData)

public:
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;

    void addInt(int value) { ints.push_back(value); }
    void addFloat(float value) { floats.push_back(value); }
    void addString(const std::string& value) { strings.push_back(value); }
    // An index past the end yields 0, or an empty string from getString, so a caller has to
    // compare with the vector's size to tell a missing value from a stored 0.
    int getInt(unsigned index = 0) const { return index < ints.size() ? ints[index] : 0; }
    float getFloat(unsigned index = 0) const { return index < floats.size() ? floats[index] : 0.0f; }
    std::string getString(unsigned index = 0) const { return index < strings.size() ? strings[index] : std::string(); }

protected:
    UserData() { onClear(); }
    void onClear() override {
        ints.clear();
        floats.clear();
        strings.clear();
    }
};

class ActionData : public BaseObject {
    DRAGONBONES_POOLED(ActionData)

public:
    ActionType type;
    std::string name;
    const BoneData* bone;
    const SlotData* slot;
    UserData* data;  // owned

    UserData* getData() const { return data; }

protected:
    // data is nulled before onClear runs because onClear reads it and would otherwise act on an
    // indeterminate pointer.
    ActionData() : data(nullptr) { onClear(); }
    void onClear() override {
        // The owned UserData goes back to its pool here, and data is nulled below so that a
        // repeated clear does not return it twice. bone and slot are merely dropped.
        if (data) data->returnToPool();
        type = ActionType::Play;
        name.clear();
        bone = nullptr;
        slot = nullptr;
        data = nullptr;
    }
};

}  // namespace dragonBones
