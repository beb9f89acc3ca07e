// Scene nodes attached to bones: found by name under "ATTACHED_NODE_TREE" and moved
// after each render to the skeleton node's world matrix times the bone's, for the
// live bones of a real-time skeleton and the recorded ones of cache mode; a node
// destroyed by script is let go while the others keep following. Main thread only,
// under Xvfb.
#include "SpineStage.h"

#include "NodeMemoryFixture.h"
#include "editor-support/spine-tessel-support/AttachUtil.h"
#include "editor-support/spine-tessel-support/SkeletonCacheAnimation.h"

#include <gtest/gtest.h>

#include <string>

using namespace spine_stage;

namespace {

constexpr float kFrame = 1.0f / 60;

// The skeleton's node at (100, 50) with the attached tree: root, body and arm nodes,
// plus an arm node in the wrong place (straight under the tree) that must be ignored.
struct AttachedScene {
    nodetest::TreeScene tree{1, 16};
    uint32_t skeletonNode, treeRoot, rootNode, bodyNode, armNode, strayArm, child;

    AttachedScene() {
        nodetest::Transform at;
        at.position[0] = 100;
        at.position[1] = 50;
        skeletonNode = tree.add(-1, at, 255, false);
        treeRoot = named(tree.add(static_cast<int32_t>(skeletonNode), {}, 255, false), "ATTACHED_NODE_TREE");
        rootNode = named(tree.add(static_cast<int32_t>(treeRoot), {}, 255, false), "ATTACHED_NODE:root");
        bodyNode = named(tree.add(static_cast<int32_t>(rootNode), {}, 255, false), "ATTACHED_NODE:body");
        strayArm = named(tree.add(static_cast<int32_t>(treeRoot), {}, 255, false), "ATTACHED_NODE:arm");
        armNode = named(tree.add(static_cast<int32_t>(bodyNode), {}, 255, false), "ATTACHED_NODE:arm");
        child = tree.add(static_cast<int32_t>(armNode), {}, 255, false);
        NodeProxy* skeleton = proxy(skeletonNode);
        skeleton->updateLocalMatrix();
        skeleton->updateWorldMatrix();
    }

    uint32_t named(uint32_t index, const char* name) {
        tree.nodes[index].proxy->setName(name);
        return index;
    }
    NodeProxy* proxy(uint32_t index) const { return tree.nodes[index].proxy.get(); }
};

// Node world matrix against (100, 50) plus the bone's world transform.
void expectFollows(const NodeProxy* node, const Pose& bone, const std::string& what) {
    const float* m = node->getWorldMatrix().m;
    EXPECT_NEAR(m[0], bone.a, 1e-4) << what;
    EXPECT_NEAR(m[1], bone.c, 1e-4) << what;
    EXPECT_NEAR(m[4], bone.b, 1e-4) << what;
    EXPECT_NEAR(m[5], bone.d, 1e-4) << what;
    EXPECT_NEAR(m[12], bone.x + 100, 1e-3) << what;
    EXPECT_NEAR(m[13], bone.y + 50, 1e-3) << what;
}

}  // namespace

TEST_F(SpineIntegration, AttachedNodesFollowLiveBonesAndRecordedBones) {
    SpineStage stage;
    RigData rig("rig-attach");
    for (const bool cacheMode : {false, true}) {
        const char* mode = cacheMode ? "cache mode" : "real time";
        AttachedScene scene;
        NodeProxy* skeletonNode = scene.proxy(scene.skeletonNode);
        skeletonNode->setAssembler(stage.assembler.get());

        RefPtr<spine::SkeletonAnimation> live;
        RefPtr<spine::SkeletonCacheAnimation> cached;
        spine::AttachUtilBase* util = nullptr;
        if (!cacheMode) {
            live = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
            ASSERT_TRUE(live->initWithUUID("rig-attach"));
            live->bindNodeProxy(skeletonNode);
            live->setEffect(stage.effect.get());
            auto* realTime = new spine::RealTimeAttachUtil();
            realTime->associateAttachedNode(live->getSkeleton(), skeletonNode);
            live->setAttachUtil(realTime);
            util = realTime;
            realTime->release();
            live->setAnimation(0, "walk", true);
        } else {
            cached =
                RefPtr<spine::SkeletonCacheAnimation>::adopt(new spine::SkeletonCacheAnimation("rig-attach", false));
            cached->bindNodeProxy(skeletonNode);
            cached->setEffect(stage.effect.get());
            auto* recorded = new spine::CacheModeAttachUtil();
            recorded->associateAttachedNode(cached->getSkeleton(), skeletonNode);
            cached->setAttachUtil(recorded);
            util = recorded;
            recorded->release();
            cached->setAnimation("walk", true);
        }
        // One entry per bone, the stray node ignored.
        ASSERT_EQ(util->getAttachedNodes().size(), 3u) << mode;
        EXPECT_EQ(util->getAttachedNodes()[2].get(), scene.proxy(scene.armNode)) << mode;
        EXPECT_EQ(util->getAttachedRoot(), scene.proxy(scene.treeRoot)) << mode;

        // Live: pose at 15/60 s; cache mode shows frame 14 or 15 after 15 steps, so
        // compare against the arm angle the frame on screen was recorded at.
        for (int i = 0; i < 15; ++i) SpineStage::frame(kFrame);
        double seconds = 15.0 / 60;
        if (cacheMode) seconds = (cached->getCurrentFrameIndex() + 1) / 60.0;
        const double armExtra = 40 * seconds / 0.5;
        const Pose body = kRoot.child(0, 20, 90);
        const Pose arm = body.child(30, 0, -45 + armExtra);
        expectFollows(scene.proxy(scene.rootNode), kRoot, std::string(mode) + " root");
        expectFollows(scene.proxy(scene.bodyNode), body, std::string(mode) + " body");
        expectFollows(scene.proxy(scene.armNode), arm, std::string(mode) + " arm");
        EXPECT_TRUE(scene.proxy(scene.armNode)->isVisitEnabled()) << mode;

        // Script destroys the body's node: it is let go; the arm's node keeps following.
        scene.proxy(scene.bodyNode)->destroyImmediately();
        SpineStage::frame(kFrame);
        EXPECT_EQ(util->getAttachedNodes()[1].get(), nullptr) << mode;
        EXPECT_EQ(util->getAttachedNodes()[2].get(), scene.proxy(scene.armNode)) << mode;
        skeletonNode->clearAssembler();
    }
}
