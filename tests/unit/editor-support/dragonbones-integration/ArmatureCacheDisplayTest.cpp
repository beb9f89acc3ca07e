// Cache-mode displays: the events of play times, frozen time, shared caches per
// key and their removal, and a baked frame drawn unchanged through the mesh
// buffer.
#include "DBIntegrationTestSupport.h"

#include "editor-support/dragonbones-integration/OVArmatureCacheDisplay.h"
#include "editor-support/dragonbones/EventObject.h"

#include <gtest/gtest.h>

namespace dbint_test {
namespace {

using dragonBones::ArmatureCacheMgr;
using dragonBones::OVArmatureCacheDisplay;

struct CacheDisplayStage {
    ArmatureStage stage;
    RefPtr<orvel::middleware::Texture2D> texture = makeTexture(64, 64);

    CacheDisplayStage() {
        // "idle" lasts 6 frames at 24 per second: 15 baked frames.
        stage.factory->parseDragonBonesData(skeletonJson({{"s1", "r"}, {"s2", "r", "add"}}, 6).c_str(), "key");
        stage.factory->parseTextureAtlasData(atlasJson({{"r", 0, 0, 16, 16}}, 64, 64).c_str(), texture.get(), "atlas");
    }
    ~CacheDisplayStage() { ArmatureCacheMgr::destroyInstance(); }

    RefPtr<OVArmatureCacheDisplay> make(bool share, std::vector<std::string>* events) {
        auto display = RefPtr<OVArmatureCacheDisplay>::adopt(new OVArmatureCacheDisplay("a", "key", "atlas", share));
        for (const char* type : {"start", "complete", "loopComplete"}) display->addDBEventListener(type);
        if (events) {
            display->setDBEventCallback([events](dragonBones::EventObject* e) { events->push_back(e->type); });
        }
        return display;
    }
};

TEST_F(DBIntegrationTest, CacheDisplaysRaiseStartThenCompleteAndLoopCompletePerPass) {
    const struct {
        int playTimes;
        int frames;
        std::vector<std::string> events;
    } cases[] = {
        {2, 60, {"start", "complete", "loopComplete", "complete", "loopComplete"}},
        {0, 40, {"start", "complete", "loopComplete", "complete", "loopComplete"}},  // loops: one wrap per 15 frames
        {1, 60, {"start", "complete", "loopComplete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playTimes);
        CacheDisplayStage s;
        std::vector<std::string> events;
        auto display = s.make(false, &events);
        display->playAnimation("idle", c.playTimes);
        for (int i = 0; i < c.frames; ++i) ArmatureStage::frame(1.0f / 60.0f);
        EXPECT_EQ(events, c.events);
        display->dispose();
    }
}

TEST_F(DBIntegrationTest, ZeroTimeRepeatsStartAndFreezesTheFrame) {
    CacheDisplayStage s;
    std::vector<std::string> events;
    auto display = s.make(false, &events);
    display->playAnimation("idle", 1);
    display->setTimeScale(0.0f);
    for (int i = 0; i < 3; ++i) ArmatureStage::frame(1.0f / 60.0f);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "start", "start"}));
    EXPECT_EQ(display->getCurrentFrameIndex(), 0);
    display->removeDBEventListener("start");
    ArmatureStage::frame(1.0f / 60.0f);
    EXPECT_EQ(events.size(), 3u) << "a removed type is not dispatched";
    display->dispose();
}

TEST_F(DBIntegrationTest, SharedDisplaysUseOneCachePerKeyUntilRemoved) {
    CacheDisplayStage s;
    auto first = s.make(true, nullptr);
    auto second = s.make(true, nullptr);
    auto own = s.make(false, nullptr);
    EXPECT_EQ(first->getArmatureCache(), second->getArmatureCache());
    EXPECT_NE(first->getArmatureCache(), own->getArmatureCache());
    auto* mgr = ArmatureCacheMgr::getInstance();
    EXPECT_EQ(mgr->buildArmatureCache("other", "key", "x"), first->getArmatureCache());
    mgr->buildArmatureCache("a", "key-2", "atlas");
    mgr->removeArmatureCache("ey");
    EXPECT_NE(mgr->buildArmatureCache("a", "key", "atlas"), first->getArmatureCache()) << "removed, so built anew";
    for (auto* d : {first.get(), second.get(), own.get()}) d->dispose();
}

TEST_F(DBIntegrationTest, ACacheFrameIsDrawnWithItsSegmentsAndUnchangedColours) {
    CacheDisplayStage s;
    auto display = s.make(false, nullptr);
    display->bindNodeProxy(s.stage.node.get());
    display->setEffect(s.stage.effect.get());
    display->playAnimation("idle", 1);
    ArmatureStage::frame(1.0f / 60.0f);
    const auto batches = s.stage.batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].count, 6);
    EXPECT_EQ(batches[1].start, 6);
    EXPECT_EQ(batches[1].dst, 1) << "the add segment";
    const auto vertices = ArmatureStage::vertices();
    ASSERT_EQ(vertices.size(), 8u);
    const auto* frame = display->getArmatureCache()->getAnimationRecord("idle")->getFrameRecord(
        static_cast<size_t>(display->getCurrentFrameIndex()));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(std::memcmp(vertices.data(), frame->vb.getBuffer(), vertices.size() * sizeof(vertices[0])), 0);
    EXPECT_EQ(ArmatureStage::indices(), (std::vector<uint16_t>{0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}));
    display->dispose();
}

}  // namespace
}  // namespace dbint_test
