// Effects: techniques, the current one, deep copies. Main thread only.
#include "renderer/core/Effect.h"

#include "base/RefPtr.h"
#include "renderer/core/Pass.h"
#include "renderer/core/Technique.h"

namespace orvel {
namespace renderer {

Effect::Effect() = default;

Effect::~Effect() = default;

void Effect::init(const Vector<Technique*>& techniques) {
    // Copied before the old ones go, in case techniques is our own list.
    Vector<Technique*> incoming(techniques);
    _technique = nullptr;
    _techniques = std::move(incoming);
    switchTechnique(0);
}

void Effect::switchTechnique(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= _techniques.size()) return;
    _technique = _techniques[static_cast<size_t>(index)];
}

void Effect::clear() {
    _technique = nullptr;
    _techniques.clear();
}

void Effect::copy(const Effect& other) {
    // Copied first, so copying an effect into itself doubles its techniques safely.
    Vector<Technique*> sources(other._techniques);
    for (Technique* source : sources) {
        auto technique = RefPtr<Technique>::adopt(new Technique());
        technique->copy(*source);
        _techniques.pushBack(technique.get());
    }
    switchTechnique(0);
}

const Vector<Pass*>& Effect::getPasses() const { return _technique ? _technique->getPasses() : _noPasses; }

Vector<Pass*>& Effect::getPasses() { return _technique ? _technique->getPasses() : _noPasses; }

}  // namespace renderer
}  // namespace orvel
