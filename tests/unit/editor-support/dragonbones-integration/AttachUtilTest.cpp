// Attach utilities: nodes named after bones under "ATTACHED_NODE_TREE" follow
// the live bones (real time) or a baked frame's bone records (cache mode), and
// let go of their nodes when the armature goes.
#include "DBIntegrationTestSupport.h"

#include "editor-support/dragonbones-integration/ArmatureCache.h"
#include "editor-support/dragonbones-integration/AttachUtil.h"
#include "editor-support/dragonbones/Bone.h"

#include <gtest/gtest.h>

namespace dbint_test {
namespace {

// Bones root and arm (child of root, 10 units along x).
const char* const kTwoBones =
    "{\"frameRate\":24,\"name\":\"t\",\"version\":\"5.5\",\"armature\":[{\"name\":\"a\",\"bone\":["
    "{\"name\":\"root\"},{\"name\":\"arm\",\"parent\":\"root\",\"transform\":{\"x\":10,\"y\":5}}],"
    "\"slot\":[],\"skin\":[],\"animation\":[{\"duration\":0,\"name\":\"idle\"}]}]}";

TEST_F(DBIntegrationTest, AttachedNodesFollowBonesInBothModes) {
    for (const bool cacheMode : {false, true}) {
        SCOPED_TRACE(cacheMode ? "cache mode" : "real time");
        ArmatureStage stage;
        ASSERT_NE(stage.factory->parseDragonBonesData(kTwoBones, "bones"), nullptr);
        auto tree = stage.makeNode(1, dragonBones::AttachUtilBase::kAttachedRootName);
        auto rootNode = stage.makeNode(2, "ATTACHED_NODE:root");
        auto armNode = stage.makeNode(3, "ATTACHED_NODE:arm");
        auto stray = stage.makeNode(4, "ATTACHED_NODE:leg");
        stage.node->addChild(tree.get());
        tree->addChild(rootNode.get());
        rootNode->addChild(armNode.get());
        tree->addChild(stray.get());

        OVArmatureDisplay* display = stage.build("a", "bones");
        ASSERT_NE(display, nullptr);
        stage.frame(0.0f);  // poses the bones
        dragonBones::Bone* arm = display->getArmature()->getBone("arm");
        ASSERT_NE(arm, nullptr);
        const dragonBones::Matrix expected = arm->globalTransformMatrix;

        if (cacheMode) {
            dragonBones::CacheModeAttachUtil util;
            util.associateAttachedNode(display->getArmature(), stage.node.get());
            RefPtr<dragonBones::ArmatureCache> cache =
                RefPtr<dragonBones::ArmatureCache>::adopt(new dragonBones::ArmatureCache("a", "bones", ""));
            ASSERT_NE(cache->buildAnimationRecord("idle"), nullptr);
            cache->updateToFrame("idle", 0);
            util.syncAttachedNode(stage.node.get(), cache->getAnimationRecord("idle")->getFrameRecord(0));
            EXPECT_FLOAT_EQ(armNode->getWorldMatrix().m[12], expected.tx);
            EXPECT_FLOAT_EQ(armNode->getWorldMatrix().m[13], expected.ty);
            util.syncAttachedNode(stage.node.get(), nullptr);  // a frame without bone records hides them
            EXPECT_FALSE(armNode->isVisitEnabled());
        } else {
            auto* util = new dragonBones::RealTimeAttachUtil();
            display->setAttachUtil(util);
            util->release();
            util->associateAttachedNode(display->getArmature(), stage.node.get());
            util->syncAttachedNode(stage.node.get());
            EXPECT_FLOAT_EQ(armNode->getWorldMatrix().m[12], expected.tx);
            EXPECT_FLOAT_EQ(armNode->getWorldMatrix().m[13], expected.ty);
            EXPECT_TRUE(armNode->isVisitEnabled());
            // The armature goes: the next sync hides and lets go of its nodes.
            stage.factory->remove(display->getArmature());
            display->dispose();
            stage.frame(0.0f);
            util->syncAttachedNode(stage.node.get());
            EXPECT_FALSE(armNode->isVisitEnabled());
            EXPECT_EQ(armNode->getReferenceCount(), 2u) << "held by its parent and the test";
        }
        EXPECT_EQ(stray->getReferenceCount(), 2u) << "a node of no bone is never held";
    }
}

}  // namespace
}  // namespace dbint_test
