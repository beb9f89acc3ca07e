// Attach utilities: association by node names, and the two syncs. The scratch
// matrices are shared because every sync runs on the main thread. Main thread only.
#include "editor-support/spine-tessel-support/AttachUtil.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/BoneData.h"
#include "editor-support/spine/Skeleton.h"

#include <string>

namespace spine {

using orvel::Mat4;
using orvel::RefPtr;
using orvel::renderer::NodeProxy;

namespace {
// Ties scene nodes to bones by name, then moves those nodes with the bones. Association has to
// come first: it fills a list in which entry i stands for bone i, and both syncs walk that list. A
// sync first has the root's world matrix refreshed, then multiplies it by a bone matrix for each
// node it shows. At its end it shortens the list to the last entry still in use.
const char kTreeNodeName[] = "ATTACHED_NODE_TREE";
const char kBoneNodePrefix[] = "ATTACHED_NODE:";

Mat4& scratchBone() {
    static Mat4 matrix;
    return matrix;
}
Mat4& scratchProduct() {
    static Mat4 matrix;
    return matrix;
}
}  // namespace

// A bone-local point (x, y) lands at (a*x + b*y + worldX, c*x + d*y + worldY). With a = 0, b = -1,
// c = 1, d = 0 and world position (100, 50), the point (10, 0) goes to (100, 60).
void boneToMatrix(const Bone& bone, Mat4* out) {
    out->setIdentity();
    out->m[0] = bone.getA();
    out->m[1] = bone.getC();
    out->m[4] = bone.getB();
    out->m[5] = bone.getD();
    out->m[12] = bone.getWorldX();
    out->m[13] = bone.getWorldY();
}

AttachUtilBase::AttachUtilBase() = default;
AttachUtilBase::~AttachUtilBase() = default;

void AttachUtilBase::associateAttachedNode(Skeleton* skeleton, NodeProxy* skeletonNode) {
    _attachedNodes.clear();
    _attachedRootNode.reset();
    if (!skeletonNode || !skeleton) return;
    NodeProxy* root = skeletonNode->getChildByName(kTreeNodeName);
    if (!root || !root->isValid()) return;
    _attachedRootNode = root;
    root->setUpdateWorldMatrixEnabled(false);
    root->switchTraverseToVisit();

    Vector<Bone*>& bones = skeleton->getBones();
    _attachedNodes.reserve(bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        Bone* bone = bones[i];
        NodeProxy* found = nullptr;
        if (bone) {
            NodeProxy* searchParent = nullptr;
            if (!bone->getParent()) {
                searchParent = root;
            } else {
                const int parentIndex = bone->getParent()->getData().getIndex();
                // Relies on parents coming before their children: for bone 2 with parent 1 the
                // list holds two entries here, and entry 1 is the parent's node. A parent without
                // a node leaves its children without one too.
                if (parentIndex >= 0 && size_t(parentIndex) < _attachedNodes.size()) {
                    searchParent = _attachedNodes[parentIndex].get();
                }
            }
            if (searchParent) {
                const String& boneName = bone->getData().getName();
                std::string name(kBoneNodePrefix);
                if (boneName.buffer()) name.append(boneName.buffer(), boneName.length());
                NodeProxy* node = searchParent->getChildByName(name);
                if (node && node->isValid()) {
                    node->setUpdateWorldMatrixEnabled(false);
                    found = node;
                }
            }
        }
        // Null is stored as well, since skipping it would shift later entries off their bones.
        _attachedNodes.emplace_back(found);
    }
}

bool AttachUtilBase::prepareRoot(NodeProxy* skeletonNode) {
    if (!skeletonNode || !_attachedRootNode) return false;
    if (!_attachedRootNode->isValid()) {
        // With the root released, syncs return early until nodes are associated again.
        _attachedRootNode.reset();
        return false;
    }
    _attachedRootNode->updateWorldMatrix(skeletonNode->getWorldMatrix());
    return true;
}

RealTimeAttachUtil::RealTimeAttachUtil() = default;
RealTimeAttachUtil::~RealTimeAttachUtil() = default;

void RealTimeAttachUtil::syncAttachedNode(NodeProxy* skeletonNode, Skeleton* skeleton) {
    if (!skeleton || !prepareRoot(skeletonNode)) return;
    const Mat4& rootMatrix = _attachedRootNode->getWorldMatrix();
    Vector<Bone*>& bones = skeleton->getBones();
    Mat4& boneMatrix = scratchBone();
    Mat4& product = scratchProduct();
    long last = -1;
    for (size_t i = 0; i < _attachedNodes.size(); ++i) {
        RefPtr<NodeProxy>& node = _attachedNodes[i];
        if (!node) continue;
        if (!node->isValid()) {
            node.reset();
            continue;
        }
        Bone* bone = i < bones.size() ? bones[i] : nullptr;
        if (!bone) {
            node->enableVisit(false);
            node.reset();
            continue;
        }
        node->enableVisit(true);
        boneToMatrix(*bone, &boneMatrix);
        Mat4::multiply(rootMatrix, boneMatrix, &product);
        node->updateWorldMatrix(product);
        last = static_cast<long>(i);
    }
    // Entries after the last moved node are null by now and are cut, while null gaps before it
    // stay to keep the indices matched. If the last moved node is entry 4, the size becomes 5; if
    // none moved, it becomes 0.
    _attachedNodes.resize(static_cast<size_t>(last + 1));
}

CacheModeAttachUtil::CacheModeAttachUtil() = default;
CacheModeAttachUtil::~CacheModeAttachUtil() = default;

void CacheModeAttachUtil::syncAttachedNode(NodeProxy* skeletonNode, const Mat4* bones, size_t boneCount) {
    if (!prepareRoot(skeletonNode)) return;
    const Mat4& rootMatrix = _attachedRootNode->getWorldMatrix();
    Mat4& product = scratchProduct();
    long last = -1;
    for (size_t i = 0; i < _attachedNodes.size(); ++i) {
        RefPtr<NodeProxy>& node = _attachedNodes[i];
        if (!node) continue;
        if (!node->isValid()) {
            node.reset();
            continue;
        }
        // Set before the bone check, so a node without a matrix in this frame is hidden but stays
        // listed, and a later frame with more bones can show it again.
        last = static_cast<long>(i);
        if (i >= boneCount || !bones) {
            node->enableVisit(false);
            continue;
        }
        node->enableVisit(true);
        Mat4::multiply(rootMatrix, bones[i], &product);
        node->updateWorldMatrix(product);
    }
    _attachedNodes.resize(static_cast<size_t>(last + 1));
}

}  // namespace spine
