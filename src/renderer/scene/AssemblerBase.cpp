// AssemblerBase: the shared dirty word and the own world matrix. The word may sit
// at any offset of the script's buffer, so it is read and written bytewise.
// Main thread only.
#include "renderer/scene/AssemblerBase.h"

#include <cstring>
#include <utility>

namespace orvel {
namespace renderer {

AssemblerBase::~AssemblerBase() = default;

void AssemblerBase::setDirty(se::Object* array) { _dirty.set(array); }

void AssemblerBase::setDirtyView(SharedBufferView view) { _dirty.setView(std::move(view)); }

uint32_t AssemblerBase::readDirty() const {
    uint32_t value = 0;
    std::memcpy(&value, _dirty.data(), sizeof(value));
    return value;
}

void AssemblerBase::writeDirty(uint32_t value) { std::memcpy(_dirty.data(), &value, sizeof(value)); }

bool AssemblerBase::isDirty(uint32_t flags) const { return hasDirtyArray() && (readDirty() & flags) != 0; }

void AssemblerBase::disableDirty(uint32_t flags) {
    if (hasDirtyArray()) writeDirty(readDirty() & ~flags);
}

void AssemblerBase::enableDirty(uint32_t flags) {
    if (hasDirtyArray()) writeDirty(readDirty() | flags);
}

void AssemblerBase::setCustomWorldMatrix(const Mat4& matrix) {
    if (!_customWorldMatrix) _customWorldMatrix = std::make_unique<Mat4>();
    *_customWorldMatrix = matrix;
}

}  // namespace renderer
}  // namespace orvel
