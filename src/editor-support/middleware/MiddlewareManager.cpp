// MiddlewareManager: the passes visit the list by index and read each entry
// afresh, so objects may register and unregister from inside a pass. Main
// thread only.
#include "editor-support/middleware/MiddlewareManager.h"

#include "base/MainThread.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "renderer/scene/FrameStages.h"
#include "renderer/scene/RenderFlow.h"

#include <algorithm>

namespace orvel {
namespace middleware {

// Runs the registered objects through an update and a render pass and keeps the mesh buffers they
// share. Objects registered during a pass are appended and wait for the next one; removals asked
// for meanwhile collect in _removeList until finishPass applies them. The render pass rewinds the
// mesh buffers, lets the objects fill them, uploads the result and re-sorts the list if the draw
// orders it met were not ascending. Residents are kept in a list outside the manager, so
// getInstance can register them again with each singleton it makes.
MiddlewareManager* MiddlewareManager::_instance = nullptr;
uint8_t MiddlewareManager::_moduleID = 0;

namespace {
bool contains(const std::vector<IMiddleware*>& list, const IMiddleware* object) {
    return std::find(list.begin(), list.end(), object) != list.end();
}

void eraseFirst(std::vector<IMiddleware*>* list, const IMiddleware* object) {
    auto it = std::find(list->begin(), list->end(), object);
    if (it != list->end()) list->erase(it);
}

// Never destroyed: a resident may leave during static destruction.
std::vector<IMiddleware*>& residents() {
    static auto* list = new std::vector<IMiddleware*>();
    return *list;
}
}  // namespace

MiddlewareManager::~MiddlewareManager() = default;

MiddlewareManager* MiddlewareManager::getInstance() {
    ORVEL_ASSERT_MAIN_THREAD("MiddlewareManager::getInstance");
    if (!_instance) {
        _instance = new MiddlewareManager();
        for (IMiddleware* object : residents()) _instance->addMiddleware(object);
    }
    return _instance;
}

void MiddlewareManager::addResident(IMiddleware* object) {
    ORVEL_ASSERT_MAIN_THREAD("MiddlewareManager::addResident");
    if (!contains(residents(), object)) residents().push_back(object);
    // If this call makes the manager, getInstance has already registered the object from the
    // resident list, and addMiddleware then adds no second entry.
    getInstance()->addMiddleware(object);
}

void MiddlewareManager::removeResident(IMiddleware* object) {
    ORVEL_ASSERT_MAIN_THREAD("MiddlewareManager::removeResident");
    eraseFirst(&residents(), object);
    if (_instance) _instance->removeMiddleware(object);
}

void MiddlewareManager::destroyInstance() {
    ORVEL_ASSERT_MAIN_THREAD("MiddlewareManager::destroyInstance");
    MiddlewareManager* manager = _instance;
    if (!manager) return;
    // Cleared before the pass check, so a getInstance call later in the same pass makes a new
    // manager instead of returning the one about to go.
    _instance = nullptr;
    // Deleting now would free the list the running loop still reads, so finishPass does it.
    if (manager->_updating || manager->renderPassRunning) {
        manager->_destroyPending = true;
        return;
    }
    delete manager;
}

uint8_t MiddlewareManager::generateModuleID() { return ++_moduleID; }

void MiddlewareManager::installRenderFlowPasses() {
    renderer::MiddlewarePasses passes;
    // The singleton is looked up on each call, so the hooks still work after destroyInstance.
    passes.update = [](float dt) { getInstance()->update(dt); };
    passes.render = [](float dt) { getInstance()->render(dt); };
    renderer::RenderFlow::setMiddlewarePasses(passes);
}

void MiddlewareManager::addMiddleware(IMiddleware* object) {
    ORVEL_ASSERT_MAIN_THREAD("MiddlewareManager::addMiddleware");
    // A pending removal is cancelled even while the object is still listed: an
    // object disabled and enabled again inside a pass stays registered.
    if (!_removeList.empty()) {
        _removeList.erase(std::remove(_removeList.begin(), _removeList.end(), object), _removeList.end());
    }
    if (contains(_updateList, object)) return;
    _updateList.push_back(object);
}

void MiddlewareManager::removeMiddleware(IMiddleware* object) {
    ORVEL_ASSERT_MAIN_THREAD("MiddlewareManager::removeMiddleware");
    if (_updating || renderPassRunning) {
        // Erasing here would shift later entries down and make the running loop miss one. Asking
        // twice does no harm, as the second entry finds nothing to erase.
        _removeList.push_back(object);
        return;
    }
    eraseFirst(&_updateList, object);
}

void MiddlewareManager::clearRemoveList() {
    for (IMiddleware* object : _removeList) eraseFirst(&_updateList, object);
    _removeList.clear();
}

bool MiddlewareManager::finishPass() {
    if (_destroyPending) {
        // The caller must not touch a member after this; the false result tells it so.
        delete this;
        return false;
    }
    clearRemoveList();
    return true;
}

void MiddlewareManager::update(float dt) {
    ORVEL_ASSERT_MAIN_THREAD("MiddlewareManager::update");
    _updating = true;
    // The count is fixed at the start: with three entries and a fourth added during the pass, the
    // loop still ends after the third.
    const size_t count = _updateList.size();
    for (size_t i = 0; i < count && i < _updateList.size(); ++i) {
        IMiddleware* object = _updateList[i];
        // Compares the pointer only, before any call on it: an object unregistered earlier in this
        // pass may already be deleted.
        if (!_removeList.empty() && contains(_removeList, object)) continue;
        RefPtr<Ref> hold(object->getMiddlewareRef());
        object->update(dt);
    }
    _updating = false;
    finishPass();
}

void MiddlewareManager::render(float dt) {
    ORVEL_ASSERT_MAIN_THREAD("MiddlewareManager::render");
    for (auto& entry : _meshBuffers) entry.second->reset();
    bool orderBroken = false;
    uint32_t maxOrder = 0;
    renderPassRunning = true;
    const size_t count = _updateList.size();
    for (size_t i = 0; i < count && i < _updateList.size(); ++i) {
        IMiddleware* object = _updateList[i];
        if (!_removeList.empty() && contains(_removeList, object)) continue;
        RefPtr<Ref> hold(object->getMiddlewareRef());
        object->render(dt);
        const uint32_t order = object->getRenderOrder();
        // Orders 2, 5, 3 set the flag at 3, since the maximum is then 5; equal orders do not.
        if (maxOrder > order) orderBroken = true;
        maxOrder = std::max(maxOrder, order);
    }
    renderPassRunning = false;
    for (auto& entry : _meshBuffers) {
        // Sends what was written since the last change of pair; the full callback has already
        // uploaded the earlier pairs.
        entry.second->uploadIB();
        entry.second->uploadVB();
    }
    // Removals have to be applied before the sort, because its comparator calls getRenderOrder on
    // the listed objects and must not reach an unregistered one.
    if (!finishPass()) return;
    // The new order is drawn from the next frame on.
    if (orderBroken) {
        std::sort(_updateList.begin(), _updateList.end(),
                  [](const IMiddleware* a, const IMiddleware* b) { return a->getRenderOrder() < b->getRenderOrder(); });
    }
}

MeshBuffer* MiddlewareManager::getMeshBuffer(int vertexFormat) {
    // The lookup itself inserts a null entry for a new format. The buffer is held by pointer, so
    // the address returned stays valid until the manager is destroyed.
    std::unique_ptr<MeshBuffer>& buffer = _meshBuffers[vertexFormat];
    if (!buffer) buffer = std::make_unique<MeshBuffer>(vertexFormat);
    return buffer.get();
}

}  // namespace middleware
}  // namespace orvel
