// Attach utilities: scene nodes under "ATTACHED_NODE_TREE" that follow an
// armature's bones. The association finds the nodes once; the real-time sync
// writes their world matrices from the live bones after every render. Main
// thread only.
#pragma once
#include <vector>
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "editor-support/dragonbones-integration/ArmatureCache.h"

namespace orvel {
namespace renderer {
class NodeProxy;
}
}  // namespace orvel

namespace dragonBones {

class Armature;
class Bone;

class AttachUtilBase : public orvel::Ref {
public:
    static const char* const kAttachedRootName;    // "ATTACHED_NODE_TREE"
    static const char* const kAttachedNodePrefix;  // "ATTACHED_NODE:"

    AttachUtilBase() = default;
    ~AttachUtilBase() override;
    virtual void associateAttachedNode(Armature* armature, orvel::renderer::NodeProxy* armatureNode);

protected:
    void releaseAttachedNodes();
    void associateArmature(Armature* armature);

    std::vector<Bone*> _attachedBones;
    std::vector<orvel::renderer::NodeProxy*> _parentNodes;
    std::vector<orvel::RefPtr<orvel::renderer::NodeProxy>> _attachedNodes;
    orvel::RefPtr<orvel::renderer::NodeProxy> _attachedRoot;
};

class RealTimeAttachUtil : public AttachUtilBase {
public:
    RealTimeAttachUtil() = default;
    void syncAttachedNode(orvel::renderer::NodeProxy* nodeProxy);
};

// Follows the bone records of a baked frame (same entry order as the association).
class CacheModeAttachUtil : public AttachUtilBase {
public:
    CacheModeAttachUtil() = default;
    void syncAttachedNode(orvel::renderer::NodeProxy* nodeProxy, const ArmatureCache::FrameRecord* frame);
};

}  // namespace dragonBones
