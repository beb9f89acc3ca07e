// Association of attached nodes with bones and the real-time sync. Main thread
// only.
#include "editor-support/dragonbones-integration/AttachUtil.h"

#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/Slot.h"
#include "math/Mat4.h"
#include "renderer/scene/NodeProxy.h"

#include <map>
#include <string>

namespace dragonBones {

// Lets scene nodes follow the bones of an armature. Association walks the armature and its child
// armatures and fills three parallel lists: bone, parent node, and the attached node or null. Each
// sync then places the root at the armature node's world matrix and goes through the lists in
// order, writing parent world times bone matrix into each live node. The real-time variant reads
// live bones, the cached one reads the bone records of a frame by the same index. Entries are
// therefore emptied in place and only cut off at the tail.
const char* const AttachUtilBase::kAttachedRootName = "ATTACHED_NODE_TREE";
const char* const AttachUtilBase::kAttachedNodePrefix = "ATTACHED_NODE:";

namespace {
std::map<Bone*, orvel::renderer::NodeProxy*>& boneNodeMap() {
    static std::map<Bone*, orvel::renderer::NodeProxy*> map;
    return map;
}

// Null means the bone has no attached node, which in turn stops the search for nodes of its child
// bones.
orvel::renderer::NodeProxy* mappedNode(Bone* bone) {
    auto& map = boneNodeMap();
    auto it = map.find(bone);
    return it == map.end() ? nullptr : it->second;
}
}  // namespace

AttachUtilBase::~AttachUtilBase() { releaseAttachedNodes(); }

void AttachUtilBase::releaseAttachedNodes() {
    _attachedNodes.clear();
    _attachedBones.clear();
    _parentNodes.clear();
    _attachedRoot.reset();
}

// The old association goes first, so a null argument or a missing root leaves nothing attached and
// the syncs return at once.
void AttachUtilBase::associateAttachedNode(Armature* armature, orvel::renderer::NodeProxy* armatureNode) {
    releaseAttachedNodes();
    if (!armatureNode || !armature) return;
    orvel::renderer::NodeProxy* root = armatureNode->getChildByName(kAttachedRootName);
    if (!root || !root->isValid()) return;
    _attachedRoot.reset(root);
    // The syncs write the world matrices themselves, so the node's own update is switched off here
    // and for each bone node.
    root->setUpdateWorldMatrixEnabled(false);
    root->switchTraverseToVisit();
    // The map is static and shared by all utilities, and its keys are raw bone pointers. It is
    // cleared before and after, so an entry never outlives one association.
    boneNodeMap().clear();
    associateArmature(armature);
    boneNodeMap().clear();
}

// Adds one entry per bone, with or without a node, then recurses into child armatures. This order
// is the index contract with the baked bone records. Parent bones must come before their children
// in getBones(), because a child looks up its parent's node in the map.
void AttachUtilBase::associateArmature(Armature* armature) {
    orvel::renderer::NodeProxy* armatureParent = _attachedRoot.get();
    // A child armature hangs from the node of the bone that owns its slot. If that bone has no
    // node, the parent is null and none of the child's root bones finds one.
    if (Slot* parentSlot = armature->getParent()) armatureParent = mappedNode(parentSlot->getParent());
    for (Bone* bone : armature->getBones()) {
        _attachedBones.push_back(bone);
        const std::string name =
            std::string(kAttachedNodePrefix) + (bone->getBoneData() ? bone->getBoneData()->name : std::string());
        // Nodes nest like bones: "ATTACHED_NODE:hand" is looked for directly under the node of the
        // parent bone, or under the armature's parent node for a root bone.
        orvel::renderer::NodeProxy* searchParent = bone->getParent() ? mappedNode(bone->getParent()) : armatureParent;
        orvel::renderer::NodeProxy* node = searchParent ? searchParent->getChildByName(name) : nullptr;
        if (node && node->isValid()) {
            node->setUpdateWorldMatrixEnabled(false);
            boneNodeMap()[bone] = node;
        } else {
            node = nullptr;
        }
        _attachedNodes.emplace_back(node);
        // The armature's parent node is stored, not the parent bone's node, since a bone's global
        // matrix already includes its parent bones.
        _parentNodes.push_back(armatureParent);
    }
    for (Slot* slot : armature->getSlots()) {
        if (Armature* child = slot->getChildArmature()) associateArmature(child);
    }
}

void RealTimeAttachUtil::syncAttachedNode(orvel::renderer::NodeProxy* nodeProxy) {
    static orvel::Mat4 boneMatrix;
    static orvel::Mat4 world;
    if (!nodeProxy || !_attachedRoot) return;
    if (!_attachedRoot->isValid()) {
        _attachedRoot.reset();
        return;
    }
    // The root goes first because entries multiply by its world matrix. Nodes that carry child
    // armatures likewise come earlier in the list than the entries that depend on them.
    _attachedRoot->updateWorldMatrix(nodeProxy->getWorldMatrix());
    long last = -1;
    for (size_t i = 0; i < _attachedNodes.size(); ++i) {
        orvel::renderer::NodeProxy* node = _attachedNodes[i].get();
        if (!node) continue;
        if (!node->isValid()) {
            _attachedNodes[i].reset();
            continue;
        }
        Bone* bone = i < _attachedBones.size() ? _attachedBones[i] : nullptr;
        // A bone back in the pool may be handed out again for another armature, so the node is
        // hidden and both pointers are dropped for good.
        if (!bone || bone->isInPool()) {
            node->disableVisit();
            _attachedNodes[i].reset();
            if (i < _attachedBones.size()) _attachedBones[i] = nullptr;
            continue;
        }
        node->enableVisit(true);
        const Matrix& m = bone->globalTransformMatrix;
        // Only the six 2D entries change per bone. The second axis (c, d) is negated, while the
        // translation is taken as it is.
        boneMatrix.m[0] = m.a;
        boneMatrix.m[1] = m.b;
        boneMatrix.m[4] = -m.c;
        boneMatrix.m[5] = -m.d;
        boneMatrix.m[12] = m.tx;
        boneMatrix.m[13] = m.ty;
        orvel::renderer::NodeProxy* parent = i < _parentNodes.size() ? _parentNodes[i] : nullptr;
        if (parent) {
            orvel::Mat4::multiply(parent->getWorldMatrix(), boneMatrix, &world);
        } else {
            world = boneMatrix;
        }
        node->updateWorldMatrix(world);
        last = static_cast<long>(i);
    }
    // Cuts empty entries off the end only, so indices still match the bones: node, null, node,
    // null gives last = 2 and a size of 3. With no live node the list becomes empty.
    _attachedNodes.resize(static_cast<size_t>(last + 1));
}

void CacheModeAttachUtil::syncAttachedNode(orvel::renderer::NodeProxy* nodeProxy,
                                           const ArmatureCache::FrameRecord* frame) {
    static orvel::Mat4 world;
    if (!nodeProxy || !_attachedRoot) return;
    if (!_attachedRoot->isValid()) {
        _attachedRoot.reset();
        return;
    }
    _attachedRoot->updateWorldMatrix(nodeProxy->getWorldMatrix());
    // A null frame counts as zero bones, which hides every live node.
    const std::size_t boneCount = frame ? frame->getBoneCount() : 0;
    long last = -1;
    for (size_t i = 0; i < _attachedNodes.size(); ++i) {
        orvel::renderer::NodeProxy* node = _attachedNodes[i].get();
        if (!node) continue;
        if (!node->isValid()) {
            _attachedNodes[i].reset();
            continue;
        }
        if (i < boneCount) {
            node->enableVisit(true);
            const orvel::Mat4& bone = frame->bones[i]->globalTransformMatrix;
            orvel::renderer::NodeProxy* parent = i < _parentNodes.size() ? _parentNodes[i] : nullptr;
            if (parent) {
                orvel::Mat4::multiply(parent->getWorldMatrix(), bone, &world);
            } else {
                world = bone;
            }
            node->updateWorldMatrix(world);
        } else {
            // A hidden node stays in the list, unlike in the real-time sync, because a later frame
            // may have a record for it.
            node->disableVisit();
        }
        last = static_cast<long>(i);
    }
    _attachedNodes.resize(static_cast<size_t>(last + 1));
}

}  // namespace dragonBones
