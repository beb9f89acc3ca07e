// Bone setup data. One thread at a time.
#include "editor-support/spine/BoneData.h"

namespace spine {

BoneData::BoneData(int index, const String& name, BoneData* parent) : _index(index), _name(name), _parent(parent) {}

BoneData::~BoneData() = default;

}  // namespace spine
