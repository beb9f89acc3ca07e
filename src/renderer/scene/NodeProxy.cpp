// NodeProxy: the node's tree, its per-node updates, its level entries and the two
// traversals. The traversals walk the tree with an explicit stack, so a deep tree
// cannot exhaust the thread's stack. Main thread only.
#include "renderer/scene/NodeProxy.h"

#include "base/Log.h"
#include "renderer/scene/AssemblerBase.h"
#include "renderer/scene/NodeMath.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/RenderFlags.h"
#include "renderer/scene/RenderFlow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace orvel {
namespace renderer {

int32_t NodeProxy::renderOrderCounter = 0;

struct NodeProxy::TraverseFrame {
    NodeProxy* node;
    bool visitMode;
    uint32_t nextChild;
};

namespace {

constexpr char kNoNodeMemory[] =
    "W/renderer: Node proxy for unit %u slot %u has no node memory (no node pool, no such unit, or a slot beyond the "
    "unit's arrays); it stays invalid\n";

// Skew below this (in degrees) counts as none.
constexpr float kSkewEpsilon = 1e-6f;
constexpr double kDegreesToRadians = 0.017453292;
constexpr size_t kChildReserve = 4;
constexpr size_t kMatrixFloats = 16;

// Scratch of rebuildLevels, which never runs nested.
std::vector<NodeProxy*> gRebuildOrder;
std::vector<NodeProxy*> gRebuildStack;

// Children whose last holder was a destroyed proxy, released one at a time by the
// outermost destructor, so a long chain of proxies is not freed by recursion.
std::vector<RefPtr<NodeProxy>> gDoomedChildren;
bool gReleasingDoomed = false;

// Traversals running: their frames hold indices into child lists, so removals
// leave empty slots and no list is compacted under them.
int gTraversals = 0;

Vec3 rotateByQuaternion(const Quaternion& q, const Vec3& v) {
    // v + 2w(u × v) + 2u × (u × v), with u the vector part of q.
    const float tx = 2.0f * (q.y * v.z - q.z * v.y);
    const float ty = 2.0f * (q.z * v.x - q.x * v.z);
    const float tz = 2.0f * (q.x * v.y - q.y * v.x);
    return Vec3(v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
                v.z + q.w * tz + (q.x * ty - q.y * tx));
}

}  // namespace

NodeProxy::NodeProxy(uint32_t unitID, uint32_t index, const std::string& id, const std::string& name)
    : _id(id), _name(name), _unitID(unitID), _index(index) {
    NodeMemPool* pool = NodeMemPool::getInstance();
    UnitNode* unit = pool ? pool->getNodeUnit(unitID) : nullptr;
    if (!unit || index >= unit->getCapacity()) {
        printDebugLog(kNoNodeMemory, unitID, index);
        return;
    }
    unit->placeProxy(index, this);
    bindMemory(unit);
    *_dirty &= ~NodeFlag::SPRITE_ASSEMBLER;
    _parent[0] = -1;
    _parent[1] = -1;
    unit->writeNodeAddress(index, this);
}

NodeProxy::~NodeProxy() {
    // Nothing may keep pointing into this object or its slot.
    dropLevelEntry();
    leaveUnit();
    for (RefPtr<NodeProxy>& child : _children) {
        if (!child) continue;
        child->_parentProxy = nullptr;
        child->refreshLevelEntry();
        gDoomedChildren.push_back(std::move(child));
    }
    _children.clear();
    _childHoles = 0;
    if (gReleasingDoomed) return;
    gReleasingDoomed = true;
    while (!gDoomedChildren.empty()) {
        RefPtr<NodeProxy> child = std::move(gDoomedChildren.back());
        gDoomedChildren.pop_back();
        child.reset();
    }
    gReleasingDoomed = false;
}

void NodeProxy::bindMemory(UnitNode* unit) {
    _unit = unit;
    _dirty = unit->dirty(_index);
    _trs = unit->trs(_index);
    _localMat = unit->localMat(_index);
    _worldMat = unit->worldMat(_index);
    _parent = unit->parent(_index);
    _zOrder = unit->zOrder(_index);
    _cullingMask = unit->cullingMask(_index);
    _opacity = unit->opacity(_index);
    _is3D = unit->is3D(_index);
    _skew = unit->skew(_index);
}

void NodeProxy::leaveUnit() {
    if (_unit) _unit->removeProxy(_index, this);
    _unit = nullptr;
    _dirty = nullptr;
    _trs = nullptr;
    _localMat = nullptr;
    _worldMat = nullptr;
    _parent = nullptr;
    _zOrder = nullptr;
    _cullingMask = nullptr;
    _opacity = nullptr;
    _is3D = nullptr;
    _skew = nullptr;
}

// --- script-visible ---

void NodeProxy::setAssembler(AssemblerBase* assembler) {
    if (assembler == _assembler.get()) return;
    _assembler = assembler;
    if (!_dirty) return;
    if (assembler && assembler->isSpriteAssembler()) {
        *_dirty |= NodeFlag::SPRITE_ASSEMBLER;
    } else {
        *_dirty &= ~NodeFlag::SPRITE_ASSEMBLER;
    }
}

void NodeProxy::clearAssembler() {
    _assembler.reset();
    if (_dirty) *_dirty &= ~NodeFlag::SPRITE_ASSEMBLER;
}

void NodeProxy::notifyUpdateParent() {
    if (!isValid()) return;
    RefPtr<NodeProxy> hold(this);
    const int32_t parentUnit = _parent[0];
    const int32_t parentSlot = _parent[1];
    if (parentSlot == -1) {
        if (_parentProxy) _parentProxy->removeChild(this);
    } else {
        // The parent is looked up in the native slot table, never through the
        // address script memory holds.
        NodeMemPool* pool = NodeMemPool::getInstance();
        UnitNode* unit = (pool && parentUnit >= 0) ? pool->getNodeUnit(static_cast<uint32_t>(parentUnit)) : nullptr;
        NodeProxy* target = unit ? unit->getProxy(static_cast<uint32_t>(parentSlot)) : nullptr;
        if (target == _parentProxy) return;
        if (_parentProxy) _parentProxy->removeChildAt(_siblingIndex);
        if (target) target->addChild(this);
    }
    updateLevel();
}

void NodeProxy::destroyImmediately() {
    RefPtr<NodeProxy> hold(this);
    detachForDestroy();
    dropLevelEntry();
    _level = -1;
    for (const RefPtr<NodeProxy>& child : _children) {
        if (child) child->refreshLevelEntry();
    }
}

void NodeProxy::detachForDestroy() {
    if (_parentProxy) _parentProxy->removeChildAt(_siblingIndex);
    _assembler.reset();
    leaveUnit();
}

Mat4 NodeProxy::getLocalMatrix() const { return _localMat ? Mat4(_localMat) : Mat4::IDENTITY; }

void NodeProxy::switchTraverseToRender() { _traverseHandle = &NodeProxy::render; }

void NodeProxy::switchTraverseToVisit() { _traverseHandle = &NodeProxy::visit; }

// --- tree ---

bool NodeProxy::isAncestorOrSelf(const NodeProxy* node) const {
    // A node without children is nobody's ancestor: trees built top-down never walk.
    if (node != this && !node->hasChildren()) return false;
    for (const NodeProxy* p = this; p; p = p->_parentProxy) {
        if (p == node) return true;
    }
    return false;
}

void NodeProxy::addChild(NodeProxy* child) {
    if (!child || child->_parentProxy || isAncestorOrSelf(child)) return;
    if (_children.empty()) _children.reserve(kChildReserve);
    child->_siblingIndex = static_cast<uint32_t>(_children.size());
    _children.emplace_back(child);
    child->_parentProxy = this;
}

void NodeProxy::removeChildAt(uint32_t index) {
    // The caller keeps the child alive as long as it still needs it.
    RefPtr<NodeProxy> child = std::move(_children[index]);
    child->_parentProxy = nullptr;
    ++_childHoles;
    // Erasing in place would move every later sibling, and a layer whose children
    // are removed one by one would cost the square of their number. Empty slots at
    // the end go at once; the others once they are half the list, in one pass.
    while (!_children.empty() && !_children.back()) {
        _children.pop_back();
        --_childHoles;
    }
    if (size_t(_childHoles) * 2 > _children.size() && gTraversals == 0) compactChildren();
}

void NodeProxy::compactChildren() {
    if (_childHoles == 0) return;
    size_t kept = 0;
    for (size_t i = 0; i < _children.size(); ++i) {
        if (!_children[i]) continue;
        if (kept != i) _children[kept] = std::move(_children[i]);
        _children[kept]->_siblingIndex = static_cast<uint32_t>(kept);
        ++kept;
    }
    _children.erase(_children.begin() + static_cast<std::ptrdiff_t>(kept), _children.end());
    _childHoles = 0;
}

void NodeProxy::removeChild(NodeProxy* child) {
    if (!child || child->_parentProxy != this) return;
    RefPtr<NodeProxy> hold(child);
    removeChildAt(child->_siblingIndex);
    // Its entry must stop reading this proxy.
    child->refreshLevelEntry();
}

void NodeProxy::removeAllChildren() {
    std::vector<RefPtr<NodeProxy>> children = std::move(_children);
    _children.clear();
    _childHoles = 0;
    for (const RefPtr<NodeProxy>& child : children) {
        if (!child) continue;
        child->_parentProxy = nullptr;
        child->refreshLevelEntry();
    }
}

std::vector<NodeProxy*> NodeProxy::getChildren() const {
    std::vector<NodeProxy*> children;
    children.reserve(_children.size() - _childHoles);
    for (const RefPtr<NodeProxy>& child : _children) {
        if (child) children.push_back(child.get());
    }
    return children;
}

NodeProxy* NodeProxy::getChildByID(const std::string& id) const {
    for (const RefPtr<NodeProxy>& child : _children) {
        if (child && child->_id == id) return child.get();
    }
    return nullptr;
}

NodeProxy* NodeProxy::getChildByName(const std::string& name) const {
    for (const RefPtr<NodeProxy>& child : _children) {
        if (child && child->_name == name) return child.get();
    }
    return nullptr;
}

// --- values ---

void NodeProxy::getPosition(Vec3* out) const {
    if (!_trs) {
        out->set(0.0f, 0.0f, 0.0f);
        return;
    }
    out->set(_trs[0], _trs[1], _trs[2]);
}

void NodeProxy::getRotation(Quaternion* out) const {
    if (!_trs) {
        out->setIdentity();
        return;
    }
    out->set(_trs[3], _trs[4], _trs[5], _trs[6]);
}

void NodeProxy::getScale(Vec3* out) const {
    if (!_trs) {
        out->set(1.0f, 1.0f, 1.0f);
        return;
    }
    out->set(_trs[7], _trs[8], _trs[9]);
}

void NodeProxy::getWorldPosition(Vec3* out) const {
    getPosition(out);
    if (!_trs) return;
    Vec3 position = *out;
    // An ancestor without node memory adds nothing.
    for (const NodeProxy* p = _parentProxy; p; p = p->_parentProxy) {
        if (!p->_trs) continue;
        const float* trs = p->_trs;
        Vec3 scaled(position.x * trs[7], position.y * trs[8], position.z * trs[9]);
        position = rotateByQuaternion(Quaternion(trs[3], trs[4], trs[5], trs[6]), scaled);
        position.set(position.x + trs[0], position.y + trs[1], position.z + trs[2]);
    }
    *out = position;
}

void NodeProxy::getWorldRotation(Quaternion* out) const {
    getRotation(out);
    if (!_trs) return;
    for (const NodeProxy* p = _parentProxy; p; p = p->_parentProxy) {
        if (!p->_trs) continue;
        Quaternion::multiply(Quaternion(p->_trs[3], p->_trs[4], p->_trs[5], p->_trs[6]), *out, out);
    }
}

void NodeProxy::getWorldRT(Mat4* out) const {
    Vec3 position;
    Quaternion rotation;
    getWorldPosition(&position);
    getWorldRotation(&rotation);
    Mat4::createTranslation(position, out);
    out->rotate(rotation);
}

// --- per-node updates ---

void NodeProxy::updateLocalMatrix() {
    if (!isValid()) return;
    const bool skewed = std::fabs(_skew[0]) > kSkewEpsilon || std::fabs(_skew[1]) > kSkewEpsilon;
    if (!(*_dirty & NodeFlag::LOCAL_TRANSFORM) && !skewed) return;
    nodemath::composeTRS(_trs, *_is3D != 0, _localMat);
    if (skewed) {
        const float tx = static_cast<float>(std::tan(static_cast<double>(_skew[0]) * kDegreesToRadians));
        const float ty = static_cast<float>(std::tan(static_cast<double>(_skew[1]) * kDegreesToRadians));
        float* m = _localMat;
        const float m0 = m[0];
        const float m1 = m[1];
        m[0] += ty * m[4];
        m[1] += ty * m[5];
        m[4] += tx * m0;
        m[5] += tx * m1;
    }
    *_dirty = (*_dirty & ~NodeFlag::LOCAL_TRANSFORM) | NodeFlag::WORLD_TRANSFORM;
}

void NodeProxy::updateWorldMatrix() {
    if (!_updateWorldMatrixEnabled || !isValid()) return;
    const uint32_t flags = *_dirty;
    if (hasValidParent()) {
        if (!(flags & NodeFlag::WORLD_TRANSFORM) && !(*_parentProxy->_dirty & NodeFlag::WORLD_TRANSFORM_CHANGED)) {
            return;
        }
        nodemath::multiply(_parentProxy->_worldMat, _localMat, _worldMat);
    } else {
        if (!(flags & NodeFlag::WORLD_TRANSFORM)) return;
        std::memcpy(_worldMat, _localMat, kMatrixFloats * sizeof(float));
    }
    *_dirty = (flags & ~NodeFlag::WORLD_TRANSFORM) | NodeFlag::WORLD_TRANSFORM_CHANGED;
}

void NodeProxy::updateWorldMatrix(const Mat4& world) {
    if (!isValid()) return;
    std::memcpy(_worldMat, world.m, kMatrixFloats * sizeof(float));
    *_dirty = (*_dirty & ~NodeFlag::WORLD_TRANSFORM) | NodeFlag::WORLD_TRANSFORM_CHANGED;
}

void NodeProxy::updateRealOpacity() {
    if (!isValid()) return;
    const uint32_t flags = *_dirty;
    if (hasValidParent()) {
        if (!(flags & NodeFlag::OPACITY) && !(*_parentProxy->_dirty & NodeFlag::OPACITY_CHANGED)) return;
        _realOpacity = nodemath::inheritOpacity(*_opacity, _parentProxy->_realOpacity);
    } else {
        if (!(flags & NodeFlag::OPACITY)) return;
        _realOpacity = *_opacity;
    }
    *_dirty = (flags & ~NodeFlag::OPACITY) | NodeFlag::OPACITY_CHANGED;
}

void NodeProxy::updateLevel() { rebuildLevels({this}); }

void NodeProxy::reorderChildren() {
    if (!isValid() || !(*_dirty & NodeFlag::REORDER_CHILDREN)) return;
    compactChildren();
    std::stable_sort(_children.begin(), _children.end(), [](const RefPtr<NodeProxy>& a, const RefPtr<NodeProxy>& b) {
        const int32_t za = a->_zOrder ? *a->_zOrder : 0;
        const int32_t zb = b->_zOrder ? *b->_zOrder : 0;
        return za < zb;
    });
    for (size_t i = 0; i < _children.size(); ++i) _children[i]->_siblingIndex = static_cast<uint32_t>(i);
    *_dirty &= ~NodeFlag::REORDER_CHILDREN;
}

void NodeProxy::setLocalZOrder(int32_t zOrder) {
    if (!isValid() || *_zOrder == zOrder) return;
    *_zOrder = zOrder;
    if (hasValidParent()) *_parentProxy->_dirty |= NodeFlag::REORDER_CHILDREN;
}

void NodeProxy::setOpacity(uint8_t opacity) {
    if (!isValid() || *_opacity == opacity) return;
    *_opacity = opacity;
    *_dirty |= NodeFlag::OPACITY;
}

// --- level entries ---

void NodeProxy::dropLevelEntry() {
    _awaitingFlow = false;
    if (!_levelFlow) return;
    _levelFlow->removeNodeLevel(static_cast<uint32_t>(_level), this);
    _levelFlow = nullptr;
}

void NodeProxy::refreshLevelEntry() {
    // Only this node's entry reads its parent; the levels below keep their order
    // (each still above its parent's), so the subtree needs no new entries.
    if (!_levelFlow) {
        if (isValid()) _level = _parentProxy ? _parentProxy->_level + 1 : 0;
        return;
    }
    dropLevelEntry();
    insertLevelEntry();
}

void NodeProxy::insertLevelEntry() {
    NodeProxy* parent = _parentProxy;
    _level = parent ? parent->_level + 1 : 0;
    if (!isValid()) {
        _level = -1;
        _awaitingFlow = false;
        return;
    }
    RenderFlow* flow = RenderFlow::getInstance();
    // A game may build nodes before its render flow: the flow takes them in when made.
    _awaitingFlow = flow == nullptr;
    if (!flow) return;
    LevelInfo info;
    info.dirty = _dirty;
    if (parent && parent->isValid()) {
        info.parentDirty = parent->_dirty;
        info.parentWorldMat = parent->_worldMat;
        info.parentRealOpacity = &parent->_realOpacity;
    }
    info.localMat = _localMat;
    info.worldMat = _worldMat;
    info.opacity = _opacity;
    info.realOpacity = &_realOpacity;
    info.proxy = this;
    flow->insertNodeLevel(static_cast<uint32_t>(_level), info);
    _levelFlow = flow;
}

void NodeProxy::rebuildLevels(const std::vector<NodeProxy*>& roots) {
    // Subtrees nested in another root's subtree are walked from that root only,
    // so every node comes after its parent.
    std::vector<NodeProxy*>& order = gRebuildOrder;
    std::vector<NodeProxy*>& stack = gRebuildStack;
    order.clear();
    for (NodeProxy* root : roots) {
        if (root) root->_rebuildMark = true;
    }
    for (NodeProxy* root : roots) {
        if (!root) continue;
        bool nested = false;
        for (const NodeProxy* p = roots.size() > 1 ? root->_parentProxy : nullptr; p; p = p->_parentProxy) {
            if (p->_rebuildMark) {
                nested = true;
                break;
            }
        }
        if (!nested) stack.push_back(root);
    }
    for (NodeProxy* root : roots) {
        if (root) root->_rebuildMark = false;
    }
    while (!stack.empty()) {
        NodeProxy* p = stack.back();
        stack.pop_back();
        if (p->_rebuildMark) continue;
        p->_rebuildMark = true;
        order.push_back(p);
        for (auto it = p->_children.rbegin(); it != p->_children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }

    // Drop the old entries (each in constant time), then the new ones, parents first.
    for (NodeProxy* p : order) p->dropLevelEntry();
    for (NodeProxy* p : order) {
        p->_rebuildMark = false;
        p->insertLevelEntry();
    }
    order.clear();
}

void NodeProxy::joinAwaitingProxies() {
    NodeMemPool* pool = NodeMemPool::getInstance();
    if (!pool || !RenderFlow::getInstance()) return;
    // The topmost waiting proxy of each chain; rebuilding it reaches the rest.
    std::vector<NodeProxy*> roots;
    for (UnitNode* unit : pool->getNodePool()) {
        if (!unit) continue;
        for (uint32_t slot = 0; slot < unit->getCapacity(); ++slot) {
            NodeProxy* p = unit->getProxy(slot);
            if (!p || !p->_awaitingFlow || p->_levelFlow) continue;
            const NodeProxy* parent = p->_parentProxy;
            if (parent && parent->_awaitingFlow && !parent->_levelFlow) continue;
            roots.push_back(p);
        }
    }
    if (!roots.empty()) rebuildLevels(roots);
}

void NodeProxy::unitsMoved(const std::vector<NodeProxy*>& proxies) {
    std::vector<RefPtr<NodeProxy>> hold(proxies.begin(), proxies.end());
    // First every proxy onto its new memory (or off it), then the entries, which
    // read their parents' memory too.
    std::vector<NodeProxy*> moved;
    std::vector<NodeProxy*> gone;
    for (NodeProxy* p : proxies) {
        UnitNode* unit = p->_unit;
        if (unit && p->_index < unit->getCapacity() && unit->getProxy(p->_index) == p) {
            p->bindMemory(unit);
            unit->writeNodeAddress(p->_index, p);
            moved.push_back(p);
        } else {
            p->detachForDestroy();
            gone.push_back(p);
        }
    }
    for (NodeProxy* p : gone) {
        p->dropLevelEntry();
        p->_level = -1;
    }
    for (NodeProxy* p : moved) p->refreshLevelEntry();
    for (NodeProxy* p : proxies) {
        for (const RefPtr<NodeProxy>& child : p->_children) {
            if (child) child->refreshLevelEntry();
        }
    }
}

// --- traversal ---

void NodeProxy::handleAssembler(ModelBatcher* batcher, Scene* scene) {
    const uint8_t renderFlag = (*_dirty & NodeFlag::RENDER) ? 1 : 0;
    if (renderFlag != _lastRenderFlag) {
        if (_assembler) _assembler->enableDirty(AssemblerFlag::UPDATE_OPACITY);
        _lastRenderFlag = renderFlag;
    }
    if (_assembler && renderFlag) _assembler->handle(this, batcher, scene);
}

void NodeProxy::postHandleAssembler(ModelBatcher* batcher, Scene* scene) {
    if (_assembler && isValid() && (*_dirty & NodeFlag::POST_RENDER)) _assembler->postHandle(this, batcher, scene);
}

bool NodeProxy::enterRender(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    node->_renderOrder = renderOrderCounter++;
    if (!node->_needVisit || node->_realOpacity == 0 || !node->isValid()) return false;
    node->handleAssembler(batcher, scene);
    // The frame about to be pushed walks this list by index: its empty slots
    // close now, before it starts.
    node->compactChildren();
    node->reorderChildren();
    return true;
}

bool NodeProxy::enterVisit(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    node->_renderOrder = renderOrderCounter++;
    if (!node->_needVisit || !node->isValid()) return false;
    node->updateRealOpacity();
    if (node->_realOpacity == 0) return false;
    node->updateLocalMatrix();
    node->updateWorldMatrix();
    node->handleAssembler(batcher, scene);
    // The frame about to be pushed walks this list by index: its empty slots
    // close now, before it starts.
    node->compactChildren();
    node->reorderChildren();
    return true;
}

void NodeProxy::render(NodeProxy* node, ModelBatcher* batcher, Scene* scene) { traverse(node, false, batcher, scene); }

void NodeProxy::visit(NodeProxy* node, ModelBatcher* batcher, Scene* scene) { traverse(node, true, batcher, scene); }

void NodeProxy::traverse(NodeProxy* root, bool visitMode, ModelBatcher* batcher, Scene* scene) {
    if (!root) return;
    // Shared by nested traversals (an assembler may visit child nodes in the middle
    // of its own); each traversal works above the frames it found.
    static std::vector<TraverseFrame> stack;
    const size_t base = stack.size();
    struct Running {
        Running() { ++gTraversals; }
        ~Running() { --gTraversals; }
    } running;
    auto enter = [&](NodeProxy* node, bool visit) {
        if (visit ? enterVisit(node, batcher, scene) : enterRender(node, batcher, scene)) {
            stack.push_back({node, visit, 0});
        }
    };
    enter(root, visitMode);
    while (stack.size() > base) {
        // Entering a child may run a nested traversal that grows the stack: no
        // reference to a frame is kept across it.
        const size_t top = stack.size() - 1;
        NodeProxy* node = stack[top].node;
        const uint32_t next = stack[top].nextChild;
        if (next < node->_children.size()) {
            stack[top].nextChild = next + 1;
            NodeProxy* child = node->_children[next].get();
            if (!child) continue;  // removed while this traversal runs
            if (stack[top].visitMode) {
                enter(child, true);
            } else {
                const TraverseFunc handle = child->_traverseHandle;
                if (handle == &NodeProxy::render) {
                    enter(child, false);
                } else if (handle == &NodeProxy::visit) {
                    enter(child, true);
                } else {
                    handle(child, batcher, scene);
                }
            }
        } else {
            stack.pop_back();
            node->postHandleAssembler(batcher, scene);
        }
    }
}

}  // namespace renderer
}  // namespace orvel
