// RenderFlow: the frame, the level lists and the two matrix passes. Main thread
// only, but for the split passes: the worker takes the first half of the units
// (local pass) or of one level's entries (world pass) while the main thread does
// the rest, so the halves never touch the same node.
#include "renderer/scene/RenderFlow.h"

#include "base/MainThread.h"
#include "base/RefPtr.h"
#include "renderer/core/ForwardRenderer.h"
#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/NodeMath.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderFlags.h"

#include <algorithm>
#include <cstring>

namespace orvel {
namespace renderer {

// Brings node matrices and opacities up to date and then draws, with the dirty words carrying work
// from pass to pass. The local pass turns a changed local transform into a pending world
// transform; the world pass goes down the levels and turns pending changes into one-frame events,
// which the entries one level below read. The stage and the current level are plain fields shared
// with the worker, so they are set before beginAllTasks and stay unchanged until waitAllTasks
// returns.
RenderFlow* RenderFlow::_instance = nullptr;
MiddlewarePasses RenderFlow::_middleware;

namespace {

// The part of n items that threadIndex does: all for -1, the first half for the
// worker (0), the rest for the main thread (1).
void splitRange(int32_t threadIndex, size_t n, size_t* begin, size_t* end) {
    // Integer division gives the main thread the odd item: for n = 5 the worker takes 0 and 1, the
    // main thread 2 to 4. With n = 1 the worker's half is empty.
    const size_t half = n / 2;
    if (threadIndex < 0) {
        *begin = 0;
        *end = n;
    } else if (threadIndex == 0) {
        *begin = 0;
        *end = half;
    } else {
        *begin = half;
        *end = n;
    }
}

}  // namespace

RenderFlow::RenderFlow(DeviceGraphics* device, Scene* scene, ForwardRenderer* forward)
    : _scene(scene), _device(device), _forward(forward) {
    _instance = this;
    _batcher = std::make_unique<ModelBatcher>(this);
    _parallelTask = std::make_unique<ParallelTask>();
    // The worker starts idle and reads its task list only after a run request, so the task can
    // still be pushed once the thread exists.
    _parallelTask->init(1);
    _parallelTask->pushTask(0, [this](int32_t index) {
        if (_parallelStage == LOCAL_MAT) {
            calculateLocalMatrix(index);
        } else if (_parallelStage == WORLD_MAT) {
            calculateWorldMatrix(index);
        }
    });
    _levels.resize(kInitialLevels);
    for (auto& level : _levels) level.reserve(kInitialLevelCapacity);
    // Runs last, when the instance pointer and the level lists are in place for proxies that a
    // destroyed flow left waiting.
    NodeProxy::joinAwaitingProxies();
}

RenderFlow::~RenderFlow() {
    // Joins the worker before the entries are taken apart, because its task captures this flow and
    // reads the level lists.
    _parallelTask.reset();
    // The proxies whose entries die here must not come back to this flow.
    for (auto& level : _levels) {
        for (LevelInfo& info : level) {
            if (info.proxy->_levelFlow != this) continue;
            info.proxy->_levelFlow = nullptr;
            info.proxy->_awaitingFlow = true;
        }
    }
    // If this flow is the current one, its proxies stay waiting until a later constructor joins
    // them; otherwise the join is run at once.
    if (_instance == this) {
        _instance = nullptr;
    } else {
        NodeProxy::joinAwaitingProxies();
    }
}

void RenderFlow::insertNodeLevel(uint32_t level, const LevelInfo& info) {
    if (_levels.size() <= level) _levels.resize(size_t(level) + 1);
    std::vector<LevelInfo>& list = _levels[level];
    // Taken before push_back, so the size is the slot the entry is about to get: 3 for the fourth
    // entry.
    if (info.proxy) info.proxy->_levelIndex = static_cast<uint32_t>(list.size());
    list.push_back(info);
}

void RenderFlow::removeNodeLevel(uint32_t level, const NodeProxy* proxy) {
    if (level >= _levels.size() || !proxy) return;
    std::vector<LevelInfo>& list = _levels[level];
    const size_t index = proxy->_levelIndex;
    // The stored slot counts only if the entry there belongs to this proxy; a proxy that has no
    // entry in this level must not remove another's.
    if (index >= list.size() || list[index].proxy != proxy) return;
    // Each entry reads only its parent's, a level up, so entries of one level may be in
    // any order: the last one fills the hole, and a layer of any width is torn down in
    // time linear in its size.
    if (index + 1 != list.size()) {
        // Removing slot 1 of 4 copies entry 3 into slot 1, sets its proxy's index to 1 and drops
        // the tail. Without the index update, that proxy's own removal would later find no match.
        list[index] = list.back();
        list[index].proxy->_levelIndex = static_cast<uint32_t>(index);
    }
    list.pop_back();
}

void RenderFlow::calculateLocalMatrix(int32_t threadIndex) {
    NodeMemPool* pool = NodeMemPool::getInstance();
    if (!pool) return;
    const std::vector<UnitCommon*>& units = pool->getCommonList();
    size_t begin = 0;
    size_t end = 0;
    splitRange(threadIndex, units.size(), &begin, &end);
    for (size_t u = begin; u < end; ++u) {
        const UnitCommon* common = units[u];
        if (!common || !common->isInUse()) continue;
        const UnitNode* node = pool->getNodeUnit(common->unitID);
        if (!node) continue;
        // The slot count is bounded by both units, so the loop stays inside the node arrays even
        // if the sign count is larger.
        const uint32_t count = std::min(common->getSignCount(), node->getCapacity());
        if (count == 0) continue;
        const uint8_t* signs = common->getArray(UnitCommon::SIGNS).data();
        uint32_t* dirty = node->dirty(0);
        const float* trs = node->trs(0);
        float* localMat = node->localMat(0);
        const uint8_t* is3D = node->is3D(0);
        for (uint32_t slot = 0; slot < count; ++slot) {
            uint16_t sign = 0;
            std::memcpy(&sign, signs + size_t(slot) * UnitCommon::kSignBytes + 2, sizeof(sign));
            if (sign == 0) continue;
            // Last frame's events end here even for a node that did not change; left set, they
            // would make its children recompute every frame.
            uint32_t flags = dirty[slot] & NodeFlag::FRAME_EVENTS_CLEARED;
            if (flags & NodeFlag::LOCAL_TRANSFORM) {
                nodemath::composeTRS(trs + size_t(slot) * UnitNode::kTrsFloats, is3D[slot] != 0,
                                     localMat + size_t(slot) * 16);
                // The world pass reacts to this bit. A word of 0x40000004 is masked to 0x4, leaves
                // here as 0x8, and becomes 0x40000000 once the world matrix is written.
                flags = (flags & ~NodeFlag::LOCAL_TRANSFORM) | NodeFlag::WORLD_TRANSFORM;
            }
            dirty[slot] = flags;
        }
    }
}

// Handles one half or all of the level in _currentLevel. Parents sit a level up and must be
// finished first, since their matrices, opacities and event bits are read here.
void RenderFlow::calculateWorldMatrix(int32_t threadIndex) {
    if (_currentLevel >= _levels.size()) return;
    std::vector<LevelInfo>& list = _levels[_currentLevel];
    size_t begin = 0;
    size_t end = 0;
    splitRange(threadIndex, list.size(), &begin, &end);
    for (size_t i = begin; i < end; ++i) {
        const LevelInfo& info = list[i];
        uint32_t flags = *info.dirty;
        if (info.parentDirty) {
            const uint32_t parentFlags = *info.parentDirty;
            // A moved parent forces the product even if the node itself is unchanged, using the
            // local matrix it already has. Setting the changed bit then passes the move on to the
            // next level.
            if ((parentFlags & NodeFlag::WORLD_TRANSFORM_CHANGED) || (flags & NodeFlag::WORLD_TRANSFORM)) {
                nodemath::multiply(info.parentWorldMat, info.localMat, info.worldMat);
                flags = (flags & ~NodeFlag::WORLD_TRANSFORM) | NodeFlag::WORLD_TRANSFORM_CHANGED;
            }
            // Opacity is tracked apart from the transform, so a fade alone costs no matrix
            // product.
            if ((parentFlags & NodeFlag::OPACITY_CHANGED) || (flags & NodeFlag::OPACITY)) {
                *info.realOpacity = nodemath::inheritOpacity(*info.opacity, *info.parentRealOpacity);
                flags = (flags & ~NodeFlag::OPACITY) | NodeFlag::OPACITY_CHANGED;
            }
        } else {
            // A root has nothing to inherit from: only its own pending bits count, and its local
            // matrix is its world matrix.
            if (flags & NodeFlag::WORLD_TRANSFORM) {
                std::memcpy(info.worldMat, info.localMat, 16 * sizeof(float));
                flags = (flags & ~NodeFlag::WORLD_TRANSFORM) | NodeFlag::WORLD_TRANSFORM_CHANGED;
            }
            if (flags & NodeFlag::OPACITY) {
                *info.realOpacity = *info.opacity;
                flags = (flags & ~NodeFlag::OPACITY) | NodeFlag::OPACITY_CHANGED;
            }
        }
        *info.dirty = flags;
    }
}

void RenderFlow::render(NodeProxy* root, float dt, Camera* camera) {
    ORVEL_ASSERT_MAIN_THREAD("RenderFlow::render");
    if (!root) return;
    // Script run from the middleware passes may drop the root's last other holder.
    RefPtr<NodeProxy> keepRoot(root);
    _stats = FrameStats();
    if (_middleware.update) _middleware.update(dt);

    // The local pass must come first, as it produces the matrices and pending bits the world pass
    // consumes. Both follow the middleware update, so node changes made there show in this frame.
    calculateLocalMatrices();
    calculateWorldMatrices();

    if (_batcher) _batcher->startBatch();
    if (_middleware.render) _middleware.render(dt);
    NodeProxy::renderOrderCounter = 0;
    ModelBatcher* batcher = _batcher ? _batcher->getModelBatcher() : nullptr;
    NodeProxy::TraverseFunc traverse = root->getTraverseHandle();
    traverse(root, batcher, _scene);
    if (_batcher) _batcher->terminateBatch();

    if (_forward) {
        if (camera) {
            _forward->renderCamera(camera, _scene);
        } else {
            _forward->render(_scene, dt);
        }
    }
}

void RenderFlow::calculateLocalMatrices() {
    NodeMemPool* pool = NodeMemPool::getInstance();
    const size_t units = pool ? pool->getCommonList().size() : 0;
    // Without a pool the unit count is 0, and the serial call returns at once. At the threshold of
    // 5 units the worker takes two and the main thread three.
    if (_parallelPasses && units >= kParallelUnits) {
        _parallelStage = LOCAL_MAT;
        _parallelTask->beginAllTasks();
        calculateLocalMatrix(1);
        // The world pass may read any local matrix, so the worker's half has to be complete before
        // this method returns.
        _parallelTask->waitAllTasks();
        _stats.localSplit = true;
    } else {
        _parallelStage = NONE;
        calculateLocalMatrix(-1);
    }
    _parallelStage = NONE;
}

void RenderFlow::calculateWorldMatrices() {
    const size_t levelCount = _levels.size();
    // The counter is a member because the worker reads it too. It advances only after the wait, so
    // no entry is computed before its parent's level is done.
    for (_currentLevel = 0; _currentLevel < levelCount; ++_currentLevel) {
        // A level of 499 entries runs serially; one of 500 is split into 0 to 249 for the worker
        // and 250 to 499 for the main thread.
        if (_parallelPasses && _levels[_currentLevel].size() >= kParallelLevelEntries) {
            _parallelStage = WORLD_MAT;
            _parallelTask->beginAllTasks();
            calculateWorldMatrix(1);
            _parallelTask->waitAllTasks();
            ++_stats.worldLevelsSplit;
        } else {
            _parallelStage = NONE;
            calculateWorldMatrix(-1);
        }
    }
    _parallelStage = NONE;
}

// Runs no matrix pass and opens no batch, so it works with the matrices as the last passes left
// them.
void RenderFlow::visit(NodeProxy* node) {
    NodeProxy::visit(node, _batcher ? _batcher->getModelBatcher() : nullptr, _scene);
}

}  // namespace renderer
}  // namespace orvel
