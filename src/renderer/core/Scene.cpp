// The scene's lists. Main thread only.
#include "renderer/core/Scene.h"

#include "renderer/core/Camera.h"
#include "renderer/core/Light.h"
#include "renderer/core/Model.h"
#include "renderer/core/View.h"

#include <algorithm>

namespace orvel {
namespace renderer {

namespace {

// Stops at the first match, so an object added twice needs two removals, and erasing never
// disturbs a running index.
template <class T>
void removeFirst(Vector<T*>& list, T* object) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == object) {
            list.erase(i);
            return;
        }
    }
}

template <class T>
T* itemAt(const Vector<T*>& list, int32_t index) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)];
}

}  // namespace

// Clearing a vector keeps its capacity, so frames with up to 500 models append without
// reallocating.
Scene::Scene() { _models.reserve(kReservedModels); }

// Defined here, where the element types are complete; the header only declares them.
Scene::~Scene() = default;

void Scene::addCamera(Camera* camera) {
    if (camera) _cameras.pushBack(camera);
}

void Scene::addLight(Light* light) {
    if (light) _lights.pushBack(light);
}

void Scene::addView(View* view) {
    if (view) _views.pushBack(view);
}

void Scene::removeCamera(Camera* camera) { removeFirst(_cameras, camera); }
void Scene::removeLight(Light* light) { removeFirst(_lights, light); }
void Scene::removeView(View* view) { removeFirst(_views, view); }

Camera* Scene::getCamera(int32_t index) const { return itemAt(_cameras, index); }
Light* Scene::getLight(int32_t index) const { return itemAt(_lights, index); }

void Scene::addModel(Model* model) {
    // Dropping null here is what lets reset call each model unchecked. The pointers are borrowed,
    // so a model must outlive its stay in the list.
    if (model) _models.push_back(model);
}

void Scene::reset() {
    for (Model* model : _models) model->setCullingMask(Model::kAllLayers);
}

void Scene::setDebugCamera(Camera* camera) { _debugCamera.reset(camera); }

// Reorders the list itself, so an index passed to getCamera may give a different camera
// afterwards.
void Scene::sortCameras() {
    // Reordering the list's pointers in place keeps each one's single reference
    // and allocates nothing (this runs every frame).
    std::sort(_cameras.begin(), _cameras.end(),
              [](const Camera* a, const Camera* b) { return a->getPriority() < b->getPriority(); });
}

}  // namespace renderer
}  // namespace orvel
