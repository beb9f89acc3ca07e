// Skin-required bones in the render pass, the bounding box and the cache's frames: a
// slot on an inactive bone, or a mesh weighted to one, draws nothing and is not
// measured; a bone a skin switch makes active is drawn where its skeleton poses it,
// whenever the switch happens (between the update and the render pass too), never
// from the transform it had while inactive. Main thread only, under Xvfb.
#include "SpineStage.h"

#include "editor-support/spine-tessel-support/SkeletonCache.h"
#include "editor-support/spine-tessel-support/SkeletonRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace spine_stage;
using spine::SkeletonCache;

namespace {

// A body with a blade on a skin-required bone, listed by the skin "armed", and a strap
// mesh on the body's slot weighted half to the body, half to the blade.
constexpr char kArmedRig[] = R"({
"skeleton": {"spine": "3.8.99"},
"bones": [
  {"name": "root"},
  {"name": "body", "parent": "root", "y": 20, "rotation": 90, "length": 40},
  {"name": "blade", "parent": "body", "x": 30, "rotation": -45, "length": 20, "skin": true}
],
"slots": [
  {"name": "bodySlot", "bone": "body", "attachment": "body"},
  {"name": "bladeSlot", "bone": "blade", "attachment": "arm"},
  {"name": "strapSlot", "bone": "body", "attachment": "cap"}
],
"skins": [
  {"name": "default", "attachments": {
    "bodySlot": {"body": {"x": 10, "width": 40, "height": 20}},
    "bladeSlot": {"arm": {"x": 5, "y": 1, "rotation": 10, "width": 20, "height": 8}},
    "strapSlot": {"cap": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 2, 3, 0],
                "vertices": [1, 1, 0, -5, 1, 1, 1, 10, -5, 1, 1, 2, 10, 5, 1, 1, 2, 0, 5, 1],
                "hull": 4, "width": 10, "height": 10}}
  }},
  {"name": "armed", "bones": ["blade"]}
],
"animations": {"swing": {"bones": {"blade": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 60}]}}}}
})";

using Points = std::vector<std::pair<double, double>>;

// What the pass draws, per batch: the body (and, armed, the blade turned by swing
// degrees) on page a, then the strap on page b.
std::vector<Points> expectedBatches(bool armed, double swing) {
    const Pose body = kRoot.child(0, 20, 90);
    const Pose blade = body.child(30, 0, -45 + swing);
    Points first = regionTriangles(body, 10, 0, 0, 40, 20);
    if (!armed) return {first};
    const Points arm = regionTriangles(blade, 5, 1, 10, 20, 8);
    first.insert(first.end(), arm.begin(), arm.end());
    Points corners(4);
    body.apply(0, -5, &corners[0].first, &corners[0].second);
    body.apply(10, -5, &corners[1].first, &corners[1].second);
    blade.apply(10, 5, &corners[2].first, &corners[2].second);
    blade.apply(0, 5, &corners[3].first, &corners[3].second);
    return {first, {corners[0], corners[1], corners[2], corners[2], corners[3], corners[0]}};
}

void expectDrawn(const SpineStage& stage, const std::vector<Points>& batches, const std::string& what) {
    ASSERT_EQ(stage.assembler->getIACount(), batches.size()) << what;
    for (size_t k = 0; k < batches.size(); ++k) {
        expectPositions(stage.drawn(k), batches[k], what + ", batch " + std::to_string(k));
    }
}

void expectBox(const orvel::Rect& box, const std::vector<Points>& batches, const std::string& what) {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const Points& batch : batches) {
        for (const auto& p : batch) {
            minX = std::min(minX, p.first);
            maxX = std::max(maxX, p.first);
            minY = std::min(minY, p.second);
            maxY = std::max(maxY, p.second);
        }
    }
    EXPECT_NEAR(box.origin.x, minX, kTolerance) << what;
    EXPECT_NEAR(box.origin.y, minY, kTolerance) << what;
    EXPECT_NEAR(box.size.width, maxX - minX, kTolerance) << what;
    EXPECT_NEAR(box.size.height, maxY - minY, kTolerance) << what;
}

// The positions a recorded frame holds, segment after segment, in index order.
Points recorded(const SkeletonCache::FrameRecord& frame) {
    Points result;
    const auto* indices = reinterpret_cast<const uint16_t*>(frame.ib.getBuffer());
    const auto* vertices = reinterpret_cast<const float*>(frame.vb.getBuffer());
    size_t indexStart = 0, vertexStart = 0;
    for (const auto& segment : frame.segments) {
        for (int32_t n = 0; n < segment.indexCount; ++n) {
            const size_t v = vertexStart + indices[indexStart + n];
            result.emplace_back(vertices[v * 6], vertices[v * 6 + 1]);
        }
        indexStart += size_t(segment.indexCount);
        vertexStart += size_t(segment.vertexFloatCount / 6);
    }
    return result;
}

Points joined(const std::vector<Points>& batches) {
    Points all;
    for (const Points& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
    return all;
}

}  // namespace

TEST_F(SpineIntegration, SkinBonesSwitchedBetweenTheUpdateAndTheRenderPass) {
    SpineStage stage;
    RigData rig("armed-live", kArmedRig);
    auto live = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
    ASSERT_TRUE(live->initWithUUID("armed-live"));
    live->bindNodeProxy(stage.node.get());
    live->setEffect(stage.effect.get());
    live->setAnimation(0, "swing", true);
    spine::Skeleton* skeleton = live->getSkeleton();
    MiddlewareManager* manager = MiddlewareManager::getInstance();

    // No skin: the blade's bone is inactive, so neither its slot nor the strap weighted to it draws.
    SpineStage::frame(0.25f);
    expectDrawn(stage, expectedBatches(false, 0), "no skin");

    // A switch after the update pass (a listener of another skeleton, say): the blade is
    // drawn where its bone's present values put it, the swing not applied to it yet.
    manager->update(0.25f);
    skeleton->setSkin("armed");
    manager->render(0.25f);
    expectDrawn(stage, expectedBatches(true, 0), "armed after the update");
    SpineStage::frame(0.25f);
    expectDrawn(stage, expectedBatches(true, 45), "armed, swing at 0.75 s");

    // Back to no skin after the update: the attachments stay, the inactive bone draws nothing.
    manager->update(0.1f);
    skeleton->setSkin(static_cast<spine::Skin*>(nullptr));
    manager->render(0.1f);
    expectDrawn(stage, expectedBatches(false, 0), "no skin after the update");
}

TEST_F(SpineIntegration, SkinBonesInTheStillRendererItsBoundsAndTheCacheFrames) {
    SpineStage stage;
    RigData rig("armed-still", kArmedRig);
    // A renderer never updates its skeleton: a bone the skin makes active must be posed by the switch.
    auto still = RefPtr<spine::SkeletonRenderer>::adopt(new spine::SkeletonRenderer());
    ASSERT_TRUE(still->initWithUUID("armed-still"));
    still->bindNodeProxy(stage.node.get());
    still->setEffect(stage.effect.get());
    auto cache = RefPtr<SkeletonCache>::adopt(new SkeletonCache());
    ASSERT_TRUE(cache->initWithUUID("armed-still"));
    SkeletonCache::AnimationData* data = cache->buildAnimationData("swing");
    ASSERT_NE(data, nullptr);

    for (const char* skin : {"", "armed", ""}) {
        const bool armed = *skin != 0;
        still->setSkin(skin);
        SpineStage::frame(1.0f / 60);
        expectDrawn(stage, expectedBatches(armed, 0), std::string("still, skin ") + skin);
        expectBox(still->getBoundingBox(), expectedBatches(armed, 0), std::string("bounds, skin ") + skin);

        // Frame 0 shows the swing at 1/60 s: one degree.
        cache->setSkin(skin);
        cache->clearAllAnimationFrames();
        cache->updateToFrame("swing", 0);
        ASSERT_GE(data->getFrameCount(), 1);
        const Points frame = recorded(*data->getFrame(0));
        const Points expected = joined(expectedBatches(armed, 1));
        ASSERT_EQ(frame.size(), expected.size()) << "cache, skin " << skin;
        for (size_t v = 0; v < frame.size(); ++v) {
            EXPECT_NEAR(frame[v].first, expected[v].first, kTolerance) << "cache, skin " << skin << " vertex " << v;
            EXPECT_NEAR(frame[v].second, expected[v].second, kTolerance) << "cache, skin " << skin << " vertex " << v;
        }
    }
}
