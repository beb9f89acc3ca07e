// Cache mode: recorded frames against the real-time pass at the same time, the
// segment and colour runs of a frame, shared caches, the listener schedule of
// looping, one-shot and queued animations, a huge time scale, empty frames of a
// transparent skeleton and unknown data. Main thread only, under Xvfb.
#include "SpineStage.h"

#include "editor-support/spine-tessel-support/SkeletonCache.h"
#include "editor-support/spine-tessel-support/SkeletonCacheAnimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace spine_stage;
using spine::SkeletonCache;
using spine::SkeletonCacheAnimation;
using spine::SkeletonCacheMgr;

namespace {

constexpr float kFrame = 1.0f / 60;

// All positions a frame record holds, segment after segment, in index order.
std::vector<std::pair<double, double>> recorded(const SkeletonCache::FrameRecord& frame) {
    std::vector<std::pair<double, double>> result;
    const auto* indices = reinterpret_cast<const uint16_t*>(frame.ib.getBuffer());
    const auto* vertices = reinterpret_cast<const float*>(frame.vb.getBuffer());
    size_t indexStart = 0, vertexStart = 0;
    for (const auto& segment : frame.segments) {
        for (int32_t n = 0; n < segment.indexCount; ++n) {
            const size_t v = vertexStart + indices[indexStart + n];
            result.emplace_back(vertices[v * 6], vertices[v * 6 + 1]);
        }
        indexStart += segment.indexCount;
        vertexStart += segment.vertexFloatCount / 6;
    }
    return result;
}

std::vector<DrawnVertex> drawnAll(const SpineStage& stage, bool tint = false) {
    std::vector<DrawnVertex> all;
    for (uint32_t k = 0; k < stage.assembler->getIACount(); ++k) {
        auto part = stage.drawn(k, tint);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

RefPtr<SkeletonCacheAnimation> makeCached(SpineStage& stage, const std::string& uuid, bool shared) {
    auto object = RefPtr<SkeletonCacheAnimation>::adopt(new SkeletonCacheAnimation(uuid, shared));
    object->bindNodeProxy(stage.node.get());
    object->setEffect(stage.effect.get());
    return object;
}

}  // namespace

TEST_F(SpineIntegration, SkeletonCacheFrameIMatchesTheRealTimePassAtIPlusOneSixtieths) {
    SpineStage stage;
    RigData rig("rig-cache");
    auto cache = RefPtr<SkeletonCache>::adopt(new SkeletonCache());
    ASSERT_TRUE(cache->initWithUUID("rig-cache"));
    for (const char* name : {"walk", "run"}) {
        SkeletonCache::AnimationData* data = cache->buildAnimationData(name);
        ASSERT_NE(data, nullptr);
        cache->updateToFrame(name, -1);
        // One second at 60 frames: the complete event comes on the step whose summed
        // time reaches the end, the 60th or (summed in single precision) the 61st.
        EXPECT_TRUE(data->isComplete) << name;
        EXPECT_GE(data->getFrameCount(), 60) << name;
        EXPECT_LE(data->getFrameCount(), 61) << name;

        auto live = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
        ASSERT_TRUE(live->initWithUUID("rig-cache"));
        live->bindNodeProxy(stage.node.get());
        live->setEffect(stage.effect.get());
        live->setAnimation(0, name, false);
        for (int i = 0; i < 60; ++i) {
            SpineStage::frame(kFrame);
            const auto expected = recorded(*data->getFrame(i));
            const std::vector<DrawnVertex> drawn = drawnAll(stage);
            ASSERT_EQ(drawn.size(), expected.size()) << name << " frame " << i;
            for (size_t v = 0; v < drawn.size(); ++v) {
                ASSERT_NEAR(drawn[v].x, expected[v].first, 1e-3) << name << " frame " << i << " vertex " << v;
                ASSERT_NEAR(drawn[v].y, expected[v].second, 1e-3) << name << " frame " << i << " vertex " << v;
            }
        }
    }
    // Asking for another animation first finishes nothing half: both are complete already.
    EXPECT_EQ(cache->buildAnimationData("fly"), nullptr);
    cache->updateToFrame("fly", 3);
}

TEST_F(SpineIntegration, SkeletonCacheAnimationDrawsWhatRealTimeDrawsAtEverySixtiethOfASecond) {
    // walk: one-second loops, recorded in 61 frames (the summed steps reach 1 s on the
    // 61st), while real time loops after 61, 60, 60 ... steps; jump: half a second, once.
    const struct {
        const char* name;
        bool loop;
    } cases[] = {{"walk", true}, {"jump", false}};
    SpineStage stage;
    RigData rig("rig-steps");
    for (const auto& c : cases) {
        auto live = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
        ASSERT_TRUE(live->initWithUUID("rig-steps"));
        live->setEffect(stage.effect.get());
        live->setAnimation(0, c.name, c.loop);
        auto cached = makeCached(stage, "rig-steps", false);
        cached->setAnimation(c.name, c.loop);
        // Each alone on the node: what it draws after the same steps.
        auto drawnBy = [&](bool cache) {
            live->bindNodeProxy(cache ? nullptr : stage.node.get());
            cached->bindNodeProxy(cache ? stage.node.get() : nullptr);
            MiddlewareManager::getInstance()->render(0);
            return drawnAll(stage);
        };
        int wrong = 0;
        for (int step = 1; step <= 600 && wrong < 5; ++step) {
            MiddlewareManager::getInstance()->update(kFrame);
            const std::vector<DrawnVertex> expected = drawnBy(false), actual = drawnBy(true);
            ASSERT_EQ(actual.size(), expected.size()) << c.name << " step " << step;
            // Later loops run on real time's summed float steps, which drift from whole
            // sixtieths (a thousandth of a unit here after 10 s); a step moves these
            // vertices by a third of a unit to a unit.
            double apart = 0;
            for (size_t v = 0; v < actual.size(); ++v) {
                apart =
                    std::max({apart, std::fabs(actual[v].x - expected[v].x), std::fabs(actual[v].y - expected[v].y)});
            }
            if (apart > 0.01) {
                ADD_FAILURE() << c.name << " step " << step << " (frame " << cached->getCurrentFrameIndex()
                              << "): " << apart << " units apart";
                ++wrong;
            }
        }
    }
}

TEST_F(SpineIntegration, SkeletonCacheRecordsSegmentsAndColourRuns) {
    SpineStage stage;
    RigData rig("rig-runs");
    auto cache = RefPtr<SkeletonCache>::adopt(new SkeletonCache());
    ASSERT_TRUE(cache->initWithUUID("rig-runs"));
    SkeletonCache::AnimationData* data = cache->buildAnimationData("walk");
    cache->updateToFrame("walk", 0);
    const SkeletonCache::FrameRecord& frame = *data->getFrame(0);
    ASSERT_EQ(frame.segments.size(), 3u);
    const int32_t indexCounts[3] = {12, 6, 12}, floatCounts[3] = {48, 24, 48}, blends[3] = {0, 1, 0};
    const char* pages[3] = {"a.png", "a.png", "b.png"};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(frame.segments[k].indexCount, indexCounts[k]) << k;
        EXPECT_EQ(frame.segments[k].vertexFloatCount, floatCounts[k]) << k;
        EXPECT_EQ(frame.segments[k].blendMode, blends[k]) << k;
        EXPECT_EQ(frame.segments[k].texture.get(), SpineStage::page(pages[k])) << k;
    }
    // White up to the tint slot's four vertices, which carry its light and dark colours.
    ASSERT_EQ(frame.colors.size(), 2u);
    EXPECT_EQ(frame.colors[0].endFloatOffset, 16 * 6);
    EXPECT_EQ(frame.colors[1].endFloatOffset, 20 * 6);
    EXPECT_FLOAT_EQ(frame.colors[1].darkColor.r, 32);
    EXPECT_EQ(frame.bones.size(), 3u);
    EXPECT_FLOAT_EQ(frame.bones[1].m[13], 20);

    // A transparent skeleton records frames without bones or segments that still count.
    cache->getSkeleton()->getColor().a = 0;
    cache->clearAllAnimationFrames();
    cache->updateToFrame("walk", 4);
    ASSERT_EQ(data->getFrameCount(), 5);
    EXPECT_TRUE(data->getFrame(4)->segments.empty());
    EXPECT_TRUE(data->getFrame(4)->bones.empty());
}

TEST_F(SpineIntegration, SkeletonCacheAnimationReplaysWithTheNodeColour) {
    struct Case {
        const char* name;
        bool tint, premultiplied;
        uint8_t opacity;
        uint8_t tintLight[4], tintDark[4];
    } cases[] = {
        {"as recorded", false, false, 255, {255, 128, 64, 128}, {0, 0, 0, 0}},
        {"two colours", true, false, 255, {255, 128, 64, 128}, {32, 64, 96, 0}},
        {"premultiplied", true, true, 255, {128, 64, 32, 128}, {16, 32, 48, 255}},
        {"half opacity", false, false, 127, {255, 128, 64, 63}, {0, 0, 0, 0}},
    };
    SpineStage stage;
    RigData rig("rig-replay");
    for (const Case& c : cases) {
        stage.place(0, 0, 0, c.opacity);
        auto object = makeCached(stage, "rig-replay", false);
        object->setUseTint(c.tint);
        object->setOpacityModifyRGB(c.premultiplied);
        object->setAnimation("walk", true);
        SpineStage::frame(kFrame);
        ASSERT_EQ(stage.assembler->getIACount(), 3u) << c.name;
        const std::vector<DrawnVertex> pageB = stage.drawn(2, c.tint);
        ASSERT_EQ(pageB.size(), 12u);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(pageB[6].rgba[ch], c.tintLight[ch]) << c.name << " channel " << ch;
            if (c.tint) {
                EXPECT_EQ(pageB[6].dark[ch], c.tintDark[ch]) << c.name << " channel " << ch;
            }
        }
        const EffectVariant* additive = stage.assembler->getEffect(1);
        ASSERT_NE(additive, nullptr);
        EXPECT_EQ(additive->getPasses()[0]->getState(Pass::BLEND_SRC), c.premultiplied ? 1 : 770) << c.name;
        EXPECT_EQ(additive->getPasses()[0]->getState(Pass::BLEND_DST), 1) << c.name;
    }
}

TEST_F(SpineIntegration, SkeletonCacheAnimationCopiesShareOneCache) {
    SpineStage stage;
    RigData rig("rig-shared");
    std::vector<RefPtr<SkeletonCacheAnimation>> copies;
    for (int i = 0; i < 200; ++i) {
        copies.push_back(makeCached(stage, "rig-shared", true));
        copies.back()->setAnimation("walk", true);
    }
    SkeletonCache* cache = copies[0]->getSkeletonCache();
    ASSERT_NE(cache, nullptr);
    for (const auto& copy : copies) EXPECT_EQ(copy->getSkeletonCache(), cache);
    for (int i = 0; i < 70; ++i) SpineStage::frame(kFrame);
    // Recorded once, to its end, for all of them.
    EXPECT_GE(cache->getAnimationData("walk")->getFrameCount(), 60);
    EXPECT_LE(cache->getAnimationData("walk")->getFrameCount(), 61);
    EXPECT_TRUE(cache->getAnimationData("walk")->isComplete);
    EXPECT_EQ(cache->getReferenceCount(), 201u);
    // A private cache is not the shared one.
    auto own = makeCached(stage, "rig-shared", false);
    EXPECT_NE(own->getSkeletonCache(), cache);
    // The manager lets go; the copies keep it.
    SkeletonCacheMgr::getInstance()->removeSkeletonCache("rig-shared");
    EXPECT_EQ(cache->getReferenceCount(), 200u);
    copies.clear();
    SkeletonCacheMgr::destroyInstance();
}

TEST_F(SpineIntegration, SkeletonCacheAnimationListenersFollowThePasses) {
    struct Case {
        const char* name;
        bool loop;
        const char* queued;  // added after the first animation, delay 0.1 s
        int frames;
        std::vector<std::string> expected;
    } cases[] = {
        {"one shot", false, nullptr, 150, {"start walk", "end walk", "complete walk"}},
        {"looping", true, nullptr, 150, {"start walk", "end walk", "complete walk", "end walk", "complete walk"}},
        {"one shot then a queued jump",
         false,
         "jump",
         150,
         {"start walk", "end walk", "complete walk", "start jump", "end jump", "complete jump"}},
    };
    SpineStage stage;
    RigData rig("rig-events");
    for (const Case& c : cases) {
        auto object = makeCached(stage, "rig-events", false);
        std::vector<std::string> log;
        object->setStartListener([&log](std::string name) { log.push_back("start " + name); });
        object->setEndListener([&log](std::string name) { log.push_back("end " + name); });
        object->setCompleteListener([&log](std::string name) { log.push_back("complete " + name); });
        object->setAnimation("walk", c.loop);
        if (c.queued) object->addAnimation(c.queued, false, 0.1f);
        std::vector<int32_t> shown;
        for (int i = 0; i < c.frames; ++i) {
            SpineStage::frame(kFrame);
            shown.push_back(object->getCurrentFrameIndex());
        }
        EXPECT_EQ(log, c.expected) << c.name;
        if (c.queued) {
            // While the jump waits for its delay, walk's last frame stays on screen.
            const int32_t last = object->getSkeletonCache()->getAnimationData("walk")->getFrameCount() - 1;
            const auto firstLast = std::find(shown.begin(), shown.end(), last);
            ASSERT_NE(firstLast, shown.end()) << c.name;
            EXPECT_EQ(*(firstLast + 1), last) << c.name;
            EXPECT_EQ(*(firstLast + 3), last) << c.name;
        }
    }
}

TEST_F(SpineIntegration, SkeletonCacheAnimationListenersMayStartAnotherAnimation) {
    SpineStage stage;
    RigData rig("rig-next");
    auto object = makeCached(stage, "rig-next", false);
    std::vector<std::string> log;
    SkeletonCacheAnimation* raw = object.get();
    object->setEndListener([&log, raw](std::string name) {
        log.push_back("end " + name);
        if (name == "walk") raw->setAnimation("jump", false);
    });
    object->setCompleteListener([&log](std::string name) { log.push_back("complete " + name); });
    object->setAnimation("walk", false);
    int steps = 0;
    while (log.empty() && steps++ < 100) SpineStage::frame(kFrame);
    // Both listeners hear of the pass that ended; the animation started shows its first frame.
    EXPECT_EQ(log, (std::vector<std::string>{"end walk", "complete walk"}));
    EXPECT_EQ(object->getCurrentFrameIndex(), 0);
    SpineStage::frame(kFrame);
    EXPECT_EQ(object->getCurrentFrameIndex(), 0);
    SpineStage::frame(kFrame);
    EXPECT_EQ(object->getCurrentFrameIndex(), 1);

    // A start listener that names an animation the skeleton lacks: nothing more is played.
    object->setStartListener([raw](std::string) { raw->setAnimation("missing", false); });
    object->setAnimation("walk", true);
    SpineStage::frame(kFrame);
    EXPECT_EQ(stage.assembler->getIACount(), 0u);
}

TEST_F(SpineIntegration, SkeletonCacheAnimationBoundsHugeStepsAndUnknownData) {
    SpineStage stage;
    RigData rig("rig-huge");
    struct Case {
        const char* name;
        float timeScale;
    } cases[] = {{"huge", 1e30f}, {"infinite", INFINITY}, {"negative", -5}};
    for (const Case& c : cases) {
        auto object = makeCached(stage, "rig-huge", false);
        object->setAnimation("walk", false);
        object->setTimeScale(c.timeScale);
        for (int i = 0; i < 3; ++i) SpineStage::frame(kFrame);
        const int32_t index = object->getCurrentFrameIndex();
        EXPECT_GE(index, 0) << c.name;
        EXPECT_LT(index, object->getSkeletonCache()->getAnimationData("walk")->getFrameCount()) << c.name;
    }

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto lost = makeCached(stage, "no-such-rig", true);
    auto lostPrivate = makeCached(stage, "no-such-rig", false);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("no skeleton data for uuid no-such-rig"), std::string::npos) << out;
    lost->setAnimation("walk", true);
    lost->setSkin("red");
    EXPECT_FALSE(lost->setAttachment("a", "b"));
    EXPECT_EQ(lost->getSkeleton(), nullptr);
    SpineStage::frame(kFrame);
    EXPECT_EQ(stage.assembler->getIACount(), 0u);
    SkeletonCacheMgr::destroyInstance();
}

TEST_F(SpineIntegration, SkeletonCacheAnimationWalksColourRunsWithinBounds) {
    SpineStage stage;
    RigData rig("rig-empty-runs");
    auto object = makeCached(stage, "rig-empty-runs", false);
    object->setAnimation("walk", true);
    SpineStage::frame(kFrame);
    SkeletonCache::AnimationData* data = object->getSkeletonCache()->getAnimationData("walk");
    SkeletonCache::FrameRecord* frame = data->getFrame(object->getCurrentFrameIndex());
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->colors.size(), 2u);
    // Empty runs before, between and after the real ones, and a last run that ends
    // short of the vertices: none may colour a vertex that is not its own.
    const SkeletonCache::ColorRecord white = frame->colors[0], tint = frame->colors[1];
    SkeletonCache::ColorRecord red{orvel::Color4F(255, 0, 0, 255), orvel::Color4F(0, 0, 0, 0), 0};
    SkeletonCache::ColorRecord emptyRed = red, emptyRed2 = red;
    emptyRed2.endFloatOffset = white.endFloatOffset;
    SkeletonCache::ColorRecord shortTint = tint;
    shortTint.endFloatOffset = tint.endFloatOffset - 12;
    frame->colors = {emptyRed, white, emptyRed2, shortTint};
    object->setColor(orvel::Color4B(254, 255, 255, 255));  // colour work on: runs are walked
    SpineStage::frame(0);
    const std::vector<DrawnVertex> drawn = drawnAll(stage);
    ASSERT_EQ(drawn.size(), 30u);
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(drawn[i].rgba[1], 255) << "white vertex " << i;
    for (size_t i = 24; i < 30; ++i) EXPECT_EQ(drawn[i].rgba[1], 128) << "tint vertex " << i;
}
