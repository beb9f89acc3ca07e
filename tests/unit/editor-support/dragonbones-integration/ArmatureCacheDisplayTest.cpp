// Cache-mode displays: the events of play times, frozen time, shared caches per
// key and their removal, a baked frame drawn unchanged through the mesh buffer,
// and the frame drawn at every step being the real-time display's.
#include "DBIntegrationTestSupport.h"

#include "editor-support/dragonbones-integration/OVArmatureCacheDisplay.h"
#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/EventObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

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

TEST_F(DBIntegrationTest, CacheDisplayListenersMayPlayAgainOrDispose) {
    const struct {
        const char* on;  // the event whose listener acts
        bool dispose;
        std::vector<std::string> events;  // after the 15 steps of the pass
    } cases[] = {
        {"complete", false, {"start", "complete", "loopComplete"}},
        {"complete", true, {"start", "complete"}},  // nothing more once the display is gone
        {"start", true, {"start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.on) + (c.dispose ? " dispose" : " play again"));
        CacheDisplayStage s;
        std::vector<std::string> events;
        auto display = s.make(false, &events);
        OVArmatureCacheDisplay* raw = display.get();
        display->setDBEventCallback([&events, raw, &c](dragonBones::EventObject* e) {
            events.push_back(e->type);
            if (e->type != c.on) return;
            if (c.dispose) {
                raw->dispose();
            } else {
                raw->playAnimation("idle", 1);
            }
        });
        display->playAnimation("idle", 1);
        for (int i = 0; i < 15; ++i) ArmatureStage::frame(1.0f / 60.0f);
        EXPECT_EQ(events, c.events);
        if (!c.dispose) {
            // Played again, it shows its first frame, not the last of the pass before.
            EXPECT_EQ(display->getCurrentFrameIndex(), 0);
            ArmatureStage::frame(1.0f / 60.0f);
            EXPECT_EQ(display->getCurrentFrameIndex(), 0);
            EXPECT_EQ(events.back(), "start");
        }
        ArmatureStage::frame(1.0f / 60.0f);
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

// Runtime objects in use: every live one but those waiting in the pools.
size_t runtimeObjectsInUse() {
    size_t count = 0;
    for (const dragonBones::BaseObject* object : dragonBones::BaseObject::getAllObjects()) {
        count += object->isInPool() ? 0 : 1;
    }
    return count;
}

// A game making and dropping displays: each private cache's armature goes back to the
// runtime with it, so what is in use comes back and the pools are reused; a shared
// cache keeps its one armature.
TEST_F(DBIntegrationTest, DroppedCacheDisplaysGiveTheirArmaturesBack) {
    for (const bool share : {false, true}) {
        SCOPED_TRACE(share ? "shared" : "private");
        CacheDisplayStage s;
        const auto makeAndDrop = [&](int count) {
            for (int i = 0; i < count; ++i) {
                {
                    auto display = s.make(share, nullptr);
                    display->bindNodeProxy(s.stage.node.get());
                    display->setEffect(s.stage.effect.get());
                    display->playAnimation("idle", 0);
                    ArmatureStage::frame(1.0f / 60.0f);
                    display->dispose();
                }  // the last reference goes, as the script object's finalizer lets it go
                orvel::PoolManager::getInstance()->getCurrentPool()->clear();  // the frame's end
                // Disposed armatures go back at the next advance, the events they raised at the one after.
                for (int frame = 0; frame < 2; ++frame) ArmatureStage::frame(1.0f / 60.0f);
            }
        };
        const size_t before = runtimeObjectsInUse();
        makeAndDrop(1);
        const size_t inUse = runtimeObjectsInUse();
        const size_t all = dragonBones::BaseObject::getAllObjects().size();
        if (!share) {
            EXPECT_EQ(inUse, before);
        }
        makeAndDrop(20);
        EXPECT_EQ(runtimeObjectsInUse(), inUse);
        EXPECT_EQ(dragonBones::BaseObject::getAllObjects().size(), all) << "the pools' objects are used again";
    }
}

// A burst of private-cache displays made, played and dropped in one frame: each cache's
// armature goes back as its display lets it go, so the next one reuses its objects and
// what the runtime holds does not grow with the number of displays.
TEST_F(DBIntegrationTest, CacheDisplaysDroppedInOneFrameReuseOneArmature) {
    CacheDisplayStage s;
    const size_t inUse = runtimeObjectsInUse();
    const auto burst = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto display = s.make(false, nullptr);
            display->playAnimation("idle", 1);
            display->update(1.0f / 60.0f);
            display->dispose();
        }
        orvel::PoolManager::getInstance()->getCurrentPool()->clear();  // the frame's end
        for (int frame = 0; frame < 2; ++frame) ArmatureStage::frame(1.0f / 60.0f);
        return dragonBones::BaseObject::getAllObjects().size();
    };
    const size_t afterOne = burst(1);
    EXPECT_EQ(burst(100), afterOne);
    EXPECT_EQ(burst(1000), afterOne);
    EXPECT_EQ(runtimeObjectsInUse(), inUse);
}

// A game unloading an asset and loading it again: the shared cache of its key went with
// the old data (its armature did), so a display made later under the key bakes the new
// data and plays, whatever removed the data.
TEST_F(DBIntegrationTest, RemovedDataTakesTheSharedCachesOfItsArmatures) {
    const struct {
        const char* what;
        std::function<void()> remove;
    } cases[] = {
        {"removeDragonBonesData", [] { OVFactory::getFactory()->removeDragonBonesData("key", true); }},
        {"clear", [] { OVFactory::getFactory()->clear(true); }},
        {"removeDragonBonesDataByUUID", [] { OVFactory::getFactory()->removeDragonBonesDataByUUID("ke", true); }},
        {"destroyFactory", [] { OVFactory::destroyFactory(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CacheDisplayStage s;
        std::vector<std::string> before, after;
        auto old = s.make(true, &before);
        old->playAnimation("idle", 1);
        for (int i = 0; i < 30 && before.size() < 3; ++i) ArmatureStage::frame(1.0f / 60.0f);
        ASSERT_EQ(before, (std::vector<std::string>{"start", "complete", "loopComplete"}));

        c.remove();
        ArmatureStage::frame(1.0f / 60.0f);
        s.stage.factory = OVFactory::getFactory();
        s.stage.factory->parseTextureAtlasData(atlasJson({{"r", 0, 0, 16, 16}}, 64, 64).c_str(), s.texture.get(),
                                               "atlas");
        ASSERT_NE(s.stage.factory->parseDragonBonesData(skeletonJson({{"s1", "r"}}, 6).c_str(), "key"), nullptr);
        auto again = s.make(true, &after);
        EXPECT_NE(again->getArmatureCache(), old->getArmatureCache());
        again->playAnimation("idle", 1);
        old->playAnimation("idle", 1);  // the old display has nothing left to play, and says so by doing nothing
        for (int i = 0; i < 30 && after.size() < 3; ++i) ArmatureStage::frame(1.0f / 60.0f);
        EXPECT_EQ(after, (std::vector<std::string>{"start", "complete", "loopComplete"}));
        old->dispose();
        again->dispose();
    }
}

// The template effect's hash is a script Number: any value keys the batches as its
// ToUint32 narrowing would (NaN and the infinities as 0), in real time and cache mode.
TEST_F(DBIntegrationTest, EffectHashesOfAnyNumberKeyBatchesAsTheirToUint32) {
    CacheDisplayStage s;
    OVArmatureDisplay* realTime = s.stage.factory->buildArmatureDisplay("a", "key", "", "atlas");
    ASSERT_NE(realTime, nullptr);
    realTime->setEffect(s.stage.effect.get());
    s.stage.factory->add(realTime->getArmature());
    realTime->getAnimation()->play("idle");
    auto cached = s.make(false, nullptr);
    cached->setEffect(s.stage.effect.get());
    cached->playAnimation("idle", 0);
    // The hash the one display bound to the node gives its first batch.
    const auto batchHash = [&](double effectHash, bool cache) {
        s.stage.effect->updateHash(effectHash);
        realTime->bindNodeProxy(cache ? nullptr : s.stage.node.get());
        cached->bindNodeProxy(cache ? s.stage.node.get() : nullptr);
        ArmatureStage::frame(1.0f / 60.0f);
        EffectVariant* variant = s.stage.assembler->getEffect(0);
        EXPECT_NE(variant, nullptr);
        return variant ? variant->getHash() : -1.0;
    };
    const double kInfinity = std::numeric_limits<double>::infinity();
    const double kTwo63 = 9223372036854775808.0;
    const struct {
        double hash;
        double narrowed;
    } cases[] = {
        {std::nan(""), 0.0},
        {kInfinity, 0.0},
        {-kInfinity, 0.0},
        {kTwo63, 0.0},
        {-kTwo63, 0.0},
        {1e300, 0.0},
        {-1e300, 0.0},
        {3.9, 3.0},
        {-3.0, 4294967293.0},
        {4294967301.0, 5.0},
        {-4294967301.0, 4294967291.0},
    };
    for (const bool cache : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.hash) + (cache ? " cache mode" : " real time"));
            const double expected = batchHash(c.narrowed, cache);
            EXPECT_EQ(batchHash(c.hash, cache), expected);
        }
        EXPECT_NE(batchHash(1.0, cache), batchHash(2.0, cache)) << "the hash is part of the key";
    }
    cached->dispose();
}

// What one display alone draws this frame (the other one unbound from the node).
struct Drawn {
    std::vector<dragonBones::OVVertex> vertices;
    std::vector<uint16_t> indices;
};
Drawn drawnAlone(ArmatureStage& stage, OVArmatureDisplay* realTime, OVArmatureCacheDisplay* cached, bool cache) {
    realTime->bindNodeProxy(cache ? nullptr : stage.node.get());
    cached->bindNodeProxy(cache ? stage.node.get() : nullptr);
    MiddlewareManager::getInstance()->render(0.0f);
    return {ArmatureStage::vertices(), ArmatureStage::indices()};
}

TEST_F(DBIntegrationTest, CacheDisplaysDrawWhatRealTimeDrawsAtEverySixtiethOfASecond) {
    const struct {
        const char *data, *atlas;
        int width, height;
        const char *armature, *animation;
        int playTimes;
    } cases[] = {
        // Hand-made: a child armature running its own loop (a turning blade, a deformed
        // mesh) on a moving bone; a deformed mesh. One-second loops, the child's half a second.
        {"cache_rig_ske.json", "cache_rig_tex.json", 64, 64, "rig", "swing", 0},
        {"cache_rig_ske.json", "cache_rig_tex.json", 64, 64, "flag", "wave", 0},
        // Demo exports: a child armature, 3.2 s loops; an attack played once; deformed
        // meshes on weights, loops of 2.33 s.
        {"mecha_1002_101d_show_ske.json", "mecha_1002_101d_show_tex.json", 512, 512, "mecha_1002_101d", "idle", 0},
        {"mecha_1406_ske.json", "mecha_1406_tex.json", 512, 512, "mecha_1406", "attack_01", 1},
        {"body_ske.json", "body_tex.json", 2048, 1024, "body", "idle", 0},
    };
    // Bit for bit in the first pass. Later passes of a loop replay it, while real time
    // goes on summing float steps, further from whole sixtieths with every pass (0.02
    // units after 10 s at the blade's tip, 350 units a second); and a loop whose last
    // pose is not quite its first shows the first in real time at a pass's start, the
    // last in the cache (mecha idle: 0.044 units). A step is several units here.
    constexpr float kTolerance = 0.05f;
    constexpr int kSteps = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.armature) + " " + c.animation);
        ArmatureStage stage;
        auto texture = makeTexture(c.width, c.height);
        ASSERT_NE(stage.factory->parseTextureAtlasData(readText(dataFile(c.atlas)).c_str(), texture.get(), "atlas"),
                  nullptr);
        ASSERT_NE(stage.factory->parseDragonBonesDataByPath(readText(dataFile(c.data)), "key"), nullptr);
        OVArmatureDisplay* realTime = stage.factory->buildArmatureDisplay(c.armature, "key", "", "atlas");
        ASSERT_NE(realTime, nullptr);
        realTime->setEffect(stage.effect.get());
        stage.factory->add(realTime->getArmature());
        auto cached =
            RefPtr<OVArmatureCacheDisplay>::adopt(new OVArmatureCacheDisplay(c.armature, "key", "atlas", false));
        cached->setEffect(stage.effect.get());
        realTime->getAnimation()->play(c.animation, c.playTimes);
        cached->playAnimation(c.animation, c.playTimes);
        int wrong = 0;
        for (int step = 1; step <= kSteps && wrong < 5; ++step) {
            MiddlewareManager::getInstance()->update(1.0f / 60.0f);
            const Drawn expected = drawnAlone(stage, realTime, cached.get(), false);
            const Drawn actual = drawnAlone(stage, realTime, cached.get(), true);
            ASSERT_FALSE(expected.vertices.empty());
            if (actual.indices != expected.indices || actual.vertices.size() != expected.vertices.size()) {
                ADD_FAILURE() << "step " << step << ": other triangles (frame " << cached->getCurrentFrameIndex()
                              << ")";
                ++wrong;
                continue;
            }
            float apart = 0.0f;
            size_t worst = 0;
            for (size_t i = 0; i < actual.vertices.size(); ++i) {
                const auto &a = actual.vertices[i], &e = expected.vertices[i];
                const float d = std::max(std::fabs(a.x - e.x), std::fabs(a.y - e.y));
                if (d > apart) apart = d, worst = i;
                EXPECT_TRUE(a.u == e.u && a.v == e.v && std::memcmp(&a.color, &e.color, sizeof(a.color)) == 0)
                    << "step " << step << " vertex " << i;
            }
            if (apart > kTolerance) {
                ADD_FAILURE() << "step " << step << " (frame " << cached->getCurrentFrameIndex() << "): vertex "
                              << worst << " " << apart << " units apart";
                ++wrong;
            }
        }
        realTime->dispose();
        cached->dispose();
    }
}

}  // namespace
}  // namespace dbint_test
