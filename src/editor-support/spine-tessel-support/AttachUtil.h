// Attach utilities: scene nodes that follow the bones of a Spine skeleton. Under the
// node drawing the skeleton, script builds "ATTACHED_NODE_TREE" with one node per
// bone ("ATTACHED_NODE:" + bone name, nested like the bones); after each render the
// skeleton object writes every found node's world matrix from its bone: the live
// bones in real time, the recorded bone matrices in cache mode. Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"
#include "renderer/scene/NodeProxy.h"

#include <vector>

namespace spine {

class Bone;
class Skeleton;
struct FrameRecordBones;

class AttachUtilBase : public orvel::Ref {
public:
    AttachUtilBase();
    ~AttachUtilBase() override;

    // Finds the tree root and one node per bone, in the skeleton's bone order.
    virtual void associateAttachedNode(Skeleton* skeleton, orvel::renderer::NodeProxy* skeletonNode);

    // Entry i belongs to bone i (null when no valid node was found).
    const std::vector<orvel::RefPtr<orvel::renderer::NodeProxy>>& getAttachedNodes() const { return _attachedNodes; }
    orvel::renderer::NodeProxy* getAttachedRoot() const { return _attachedRootNode.get(); }

protected:
    // Steps 1 and 2 of both syncs: false when there is nothing to move.
    bool prepareRoot(orvel::renderer::NodeProxy* skeletonNode);

    std::vector<orvel::RefPtr<orvel::renderer::NodeProxy>> _attachedNodes;
    orvel::RefPtr<orvel::renderer::NodeProxy> _attachedRootNode;
};

class RealTimeAttachUtil : public AttachUtilBase {
public:
    RealTimeAttachUtil();
    ~RealTimeAttachUtil() override;

    void syncAttachedNode(orvel::renderer::NodeProxy* skeletonNode, Skeleton* skeleton);
};

class CacheModeAttachUtil : public AttachUtilBase {
public:
    CacheModeAttachUtil();
    ~CacheModeAttachUtil() override;

    // bones: the bone matrices of a recorded frame, in bone order.
    void syncAttachedNode(orvel::renderer::NodeProxy* skeletonNode, const orvel::Mat4* bones, size_t boneCount);
};

// The bone's world transform as a matrix: identity but m0 = a, m1 = c, m4 = b, m5 = d,
// m12 = world x, m13 = world y.
void boneToMatrix(const Bone& bone, orvel::Mat4* out);

}  // namespace spine
