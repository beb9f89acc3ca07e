// NodeProxy: the native view of one script scene node. Its transform, matrices,
// parent link, order, mask, opacity and flags live in the node's slot of a node
// memory unit; the proxy adds the child list, the assembler, the inherited (real)
// opacity, its tree level and the traversal. A proxy without node memory (made for
// a unit or slot that does not exist, destroyed, or whose unit went away) is
// invalid: it answers neutral values and writes nothing. Main thread only; the
// render flow's worker writes real opacities of half a level during a frame.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"
#include "math/Mat4.h"
#include "math/Quaternion.h"
#include "math/Vec3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace renderer {

class AssemblerBase;
class ModelBatcher;
class RenderFlow;
class Scene;
class UnitNode;

class NodeProxy : public Ref {
public:
    using TraverseFunc = void (*)(NodeProxy* node, ModelBatcher* batcher, Scene* scene);

    // Stands on slot index of node unit unitID of the process-wide node pool.
    NodeProxy(uint32_t unitID, uint32_t index, const std::string& id, const std::string& name);
    ~NodeProxy() override;

    // --- script-visible ---
    void setName(const std::string& name) { _name = name; }
    void setAssembler(AssemblerBase* assembler);
    void clearAssembler();
    // Re-reads the parent element and relinks the proxy under that slot's proxy.
    void notifyUpdateParent();
    // Leaves its parent, the render flow's levels and node memory; children stay.
    void destroyImmediately();
    void enableVisit(bool value) { _needVisit = value; }
    void disableVisit() { _needVisit = false; }
    bool isValid() const { return _trs != nullptr; }
    // A copy of the local matrix (identity while invalid).
    Mat4 getLocalMatrix() const;
    void switchTraverseToRender();
    void switchTraverseToVisit();

    // --- tree ---
    // Refused for null, a child that has a parent, and this proxy or an ancestor.
    void addChild(NodeProxy* child);
    void removeChild(NodeProxy* child);
    void removeAllChildren();
    NodeProxy* getChildByID(const std::string& id) const;
    NodeProxy* getChildByName(const std::string& name) const;
    // The children in sibling order (a copy).
    std::vector<NodeProxy*> getChildren() const;
    NodeProxy* getParent() const { return _parentProxy; }

    // --- values ---
    AssemblerBase* getAssembler() const { return _assembler.get(); }
    uint8_t getRealOpacity() const { return _realOpacity; }
    // The world matrix in node memory (identity while invalid).
    const Mat4& getWorldMatrix() const {
        return _worldMat ? *reinterpret_cast<const Mat4*>(_worldMat) : Mat4::IDENTITY;
    }
    int32_t getRenderOrder() const { return _renderOrder; }
    // The culling mask element (0 while invalid).
    int32_t getCullingMask() const { return _cullingMask ? *_cullingMask : 0; }
    // The dirty word (0 while invalid).
    uint32_t getDirtyFlags() const { return _dirty ? *_dirty : 0; }
    void getPosition(Vec3* out) const;
    void getRotation(Quaternion* out) const;
    void getScale(Vec3* out) const;
    // Composed up the chain from position, rotation and scale (not the matrices).
    void getWorldPosition(Vec3* out) const;
    void getWorldRotation(Quaternion* out) const;
    // Translation to the world position, then the world rotation (no scale).
    void getWorldRT(Mat4* out) const;

    uint32_t getUnitID() const { return _unitID; }
    uint32_t getIndex() const { return _index; }
    const std::string& getID() const { return _id; }
    const std::string& getName() const { return _name; }
    int32_t getLevel() const { return _level; }
    bool isVisitEnabled() const { return _needVisit; }
    void setUpdateWorldMatrixEnabled(bool enabled) { _updateWorldMatrixEnabled = enabled; }
    TraverseFunc getTraverseHandle() const { return _traverseHandle; }

    // --- per-node updates ---
    void updateLocalMatrix();
    void updateWorldMatrix();
    void updateWorldMatrix(const Mat4& world);
    void updateRealOpacity();
    // Re-registers this subtree in the render flow's level lists.
    void updateLevel();
    void reorderChildren();
    void setLocalZOrder(int32_t zOrder);
    void setOpacity(uint8_t opacity);

    // --- traversal ---
    // The render-order counter the traversals stamp nodes with; the render flow
    // sets it to 0 before each frame's traversal.
    static int32_t renderOrderCounter;
    // Render: matrices and opacities come from the render flow's passes.
    static void render(NodeProxy* node, ModelBatcher* batcher, Scene* scene);
    // Visit: each node brings its own opacity and matrices up to date first.
    static void visit(NodeProxy* node, ModelBatcher* batcher, Scene* scene);

private:
    friend class RenderFlow;
    friend class UnitNode;
    struct TraverseFrame;

    // Points at this proxy's slot of unit.
    void bindMemory(UnitNode* unit);
    // Lets go of node memory and of its slot: the proxy is invalid from now on.
    void leaveUnit();
    // The parts of destroyImmediately other than the level lists.
    void detachForDestroy();
    // Takes a child out without touching the level lists. Its slot is left empty
    // until the list is compacted, so the siblings keep their places.
    void removeChildAt(uint32_t index);
    // Closes the empty slots, keeping the order of the children.
    void compactChildren();
    bool hasChildren() const { return _children.size() > _childHoles; }
    void dropLevelEntry();
    // Builds this proxy's entry from its parent and appends it to the flow's level.
    void insertLevelEntry();
    // Rebuilds this proxy's entry (when it has one) from its parent as it is now:
    // the parent's memory moved or went.
    void refreshLevelEntry();
    bool isAncestorOrSelf(const NodeProxy* node) const;
    bool hasValidParent() const { return _parentProxy && _parentProxy->isValid(); }
    // The node memory of these proxies moved or went: each is rebound to its unit's
    // new arrays, or destroyed when its slot is gone.
    static void unitsMoved(const std::vector<NodeProxy*>& proxies);
    // Drops and rebuilds the level entries of the subtrees under roots, parents
    // first. An invalid proxy gets no entry and level -1.
    static void rebuildLevels(const std::vector<NodeProxy*>& roots);
    // Gives the current flow entries for every linked proxy that waits for one:
    // linked while no flow existed, or kept from a flow that is gone.
    static void joinAwaitingProxies();
    // One traversal step of a node; false when its subtree is skipped.
    static bool enterRender(NodeProxy* node, ModelBatcher* batcher, Scene* scene);
    static bool enterVisit(NodeProxy* node, ModelBatcher* batcher, Scene* scene);
    static void traverse(NodeProxy* root, bool visitMode, ModelBatcher* batcher, Scene* scene);
    void handleAssembler(ModelBatcher* batcher, Scene* scene);
    void postHandleAssembler(ModelBatcher* batcher, Scene* scene);

    TraverseFunc _traverseHandle = &NodeProxy::render;
    bool _needVisit = true;
    bool _updateWorldMatrixEnabled = true;
    uint8_t _lastRenderFlag = 0;
    uint8_t _realOpacity = 255;
    std::string _id;
    std::string _name;
    int32_t _level = 0;
    uint32_t _levelIndex = 0;  // where its entry is in _levelFlow's list of _level

    uint32_t* _dirty = nullptr;
    float* _trs = nullptr;
    float* _localMat = nullptr;
    float* _worldMat = nullptr;
    int32_t* _parent = nullptr;
    int32_t* _zOrder = nullptr;
    int32_t* _cullingMask = nullptr;
    uint8_t* _opacity = nullptr;
    uint8_t* _is3D = nullptr;
    float* _skew = nullptr;

    uint32_t _unitID = 0;
    uint32_t _index = 0;
    UnitNode* _unit = nullptr;  // the unit whose slot this proxy holds
    NodeProxy* _parentProxy = nullptr;
    uint32_t _siblingIndex = 0;  // where it is in its parent's _children
    // Children in sibling order; a removed child leaves an empty slot (one of
    // _childHoles) until the list is compacted.
    std::vector<RefPtr<NodeProxy>> _children;
    uint32_t _childHoles = 0;
    RefPtr<AssemblerBase> _assembler;
    int32_t _renderOrder = 0;
    RenderFlow* _levelFlow = nullptr;  // the flow whose level list holds this proxy's entry
    bool _rebuildMark = false;
    bool _awaitingFlow = false;  // linked, valid, and no flow held its entry then
};

}  // namespace renderer
}  // namespace orvel
