// Slot setup data. One thread at a time.
#include "editor-support/spine/SlotData.h"

namespace spine {

SlotData::SlotData(int index, const String& name, BoneData& boneData)
    : _index(index), _name(name), _boneData(boneData) {}

SlotData::~SlotData() = default;

}  // namespace spine
