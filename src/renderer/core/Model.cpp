// Models and the process-wide free list of them. Main thread only.
#include "renderer/core/Model.h"

#include "renderer/core/EffectVariant.h"
#include "renderer/scene/NodeProxy.h"

#include <vector>

namespace orvel {
namespace renderer {

namespace {

// Built on first use and kept for the life of the process.
std::vector<Model*>& freeModels() {
    static auto* models = new std::vector<Model*>();
    return *models;
}

}  // namespace

Model::Model() = default;

Model::~Model() { reset(); }

Model* Model::takeModel() {
    std::vector<Model*>& models = freeModels();
    if (models.empty()) return new Model();
    Model* model = models.back();
    models.pop_back();
    return model;
}

void Model::recycleModel(Model* model) {
    if (!model) return;
    std::vector<Model*>& models = freeModels();
    if (models.size() >= kFreeListCapacity) {
        delete model;
        return;
    }
    model->reset();
    models.push_back(model);
}

size_t Model::getFreeModelCount() { return freeModels().size(); }

void Model::extractDrawItem(DrawItem& out) {
    out.model = this;
    out.ia = &_inputAssembler;
    out.effect = _effect.get();
}

void Model::reset() {
    setEffect(nullptr);
    setNode(nullptr);
    _inputAssembler.clear();
    _stencil = StencilState();
}

void Model::setEffect(EffectVariant* effect) { _effect.reset(effect); }

void Model::setNode(NodeProxy* node) { _node.reset(node); }

}  // namespace renderer
}  // namespace orvel
