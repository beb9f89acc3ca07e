// Techniques and their id counter. Main thread only.
#include "renderer/core/Technique.h"

#include "base/RefPtr.h"
#include "renderer/core/Pass.h"

namespace orvel {
namespace renderer {

namespace {
int32_t nextTechniqueId = 0;
}  // namespace

Technique::Technique() = default;

Technique::Technique(const std::string& /*name*/, const Vector<Pass*>& passes)
    : _id(nextTechniqueId++), _passes(passes) {}

Technique::~Technique() = default;

void Technique::copy(const Technique& other) {
    if (&other == this) return;
    _id = other._id;
    _passes.clear();
    for (Pass* source : other._passes) {
        auto pass = RefPtr<Pass>::adopt(new Pass());
        pass->copy(*source);
        _passes.pushBack(pass.get());
    }
}

}  // namespace renderer
}  // namespace orvel
