// AssemblerBase: the shared dirty word and the own world matrix. Main thread only.
#include "renderer/scene/AssemblerBase.h"

#include <cstring>
#include <utility>

namespace orvel {
namespace renderer {

AssemblerBase::~AssemblerBase() = default;

void AssemblerBase::setDirty(se::Object* array) { _dirty.set(array); }

void AssemblerBase::setDirtyView(SharedBufferView view) { _dirty.setView(std::move(view)); }

void AssemblerBase::setCustomWorldMatrix(const Mat4& matrix) {
    if (!_customWorldMatrix) _customWorldMatrix = std::make_unique<Mat4>();
    *_customWorldMatrix = matrix;
}

}  // namespace renderer
}  // namespace orvel
