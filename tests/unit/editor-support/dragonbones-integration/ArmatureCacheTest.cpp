// The armature cache: how many frames an animation bakes and when it stops, the
// order in which two animations share the private armature, and the segments,
// colour runs and per-segment indices of a baked frame.
#include "DBIntegrationTestSupport.h"

#include "editor-support/dragonbones-integration/ArmatureCache.h"

#include <gtest/gtest.h>

namespace dbint_test {
namespace {

using dragonBones::ArmatureCache;

// A skeleton "a" with the given slots and animations of the given lengths (24 frames per second).
std::string skeletonWithAnimations(const std::vector<SlotSpec>& slots,
                                   const std::vector<std::pair<std::string, int>>& animations) {
    // The animation list that skeletonJson writes is cut out and replaced, while the slots and the
    // rest of the skeleton stay as they were.
    std::string json = skeletonJson(slots);
    std::string list;
    for (const auto& a : animations) {
        // The comma goes in front of each entry but the first, so {"A", 12}, {"B", 24} gives two
        // objects with one comma between them and no trailing one.
        if (!list.empty()) list += ",";
        list += "{\"duration\":" + std::to_string(a.second) + ",\"playTimes\":1,\"name\":\"" + a.first + "\"}";
    }
    const std::string from = "\"animation\":[";
    const auto at = json.find(from);
    // The first closing bracket after the marker ends the replaced span, so the list written by
    // skeletonJson must hold no nested array. The bracket itself is kept by the final substr.
    const auto end = json.find("]", at);
    return json.substr(0, at + from.size()) + list + json.substr(end);
}

// Members are destroyed in reverse order: the cache goes first, then the texture, and the stage
// with its factory last. Keep the cache declared after what it was built from.
struct CacheStage {
    ArmatureStage stage;
    RefPtr<orvel::middleware::Texture2D> texture = makeTexture(64, 64);
    RefPtr<ArmatureCache> cache;

    explicit CacheStage(const std::vector<SlotSpec>& slots,
                        const std::vector<std::pair<std::string, int>>& animations) {
        // The names "key" and "atlas" given to the factory here must match those passed to the
        // cache below, and both parses come before the cache is created.
        stage.factory->parseDragonBonesData(skeletonWithAnimations(slots, animations).c_str(), "key");
        stage.factory->parseTextureAtlasData(atlasJson({{"r", 0, 0, 16, 16}}, 64, 64).c_str(), texture.get(), "atlas");
        cache = RefPtr<ArmatureCache>::adopt(new ArmatureCache("a", "key", "atlas"));
    }
};

TEST_F(DBIntegrationTest, AnimationsBakeUntilCompleteOrTheTimeLimit) {
    const struct {
        int durationFrames;  // at 24 per second
        size_t frames;
        bool complete;
    } cases[] = {
        {12, 30, true},           // half a second: 30 steps of 1/60 s
        {1, 3, true},             // 1/24 s needs a third step
        {24 * 180, 7200, false},  // three minutes: cut once the baked time passes 120 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.durationFrames);
        CacheStage s({{"s", "r"}}, {{"anim", c.durationFrames}});
        // The record is requested before baking and the same pointer is read afterwards, so
        // updateToFrame has to fill this very object.
        ArmatureCache::AnimationRecord* record = s.cache->buildAnimationRecord("anim");
        ASSERT_NE(record, nullptr);
        // Without a frame number the call bakes as far as it can, to the animation's end or the
        // time limit.
        s.cache->updateToFrame("anim");
        EXPECT_EQ(record->getFrameCount(), c.frames);
        EXPECT_EQ(record->isComplete, c.complete);
        // The expected time is added up step by step because totalTime is compared exactly.
        // Multiplying 7200 by FrameTime could round differently from 7200 float additions.
        float total = 0.0f;
        for (size_t i = 0; i < c.frames; ++i) total += ArmatureCache::FrameTime;
        EXPECT_EQ(record->totalTime, total);
        s.cache->updateToFrame("anim");
        EXPECT_EQ(record->getFrameCount(), c.frames) << "nothing more is baked";
    }
}

TEST_F(DBIntegrationTest, AnotherAnimationFirstFinishesTheOneBeingBaked) {
    CacheStage s({{"s", "r"}}, {{"A", 12}, {"B", 24}});
    // An unknown name yields null rather than an empty record.
    EXPECT_EQ(s.cache->buildAnimationRecord("missing"), nullptr);
    auto* a = s.cache->buildAnimationRecord("A");
    auto* b = s.cache->buildAnimationRecord("B");
    // The frame argument is a zero-based index, so asking for 9 leaves ten frames, 0 to 9.
    s.cache->updateToFrame("A", 9);
    EXPECT_EQ(a->getFrameCount(), 10u);
    // One armature serves both animations, so A is first baked from 10 frames to its full 30 (12 /
    // 24 s at 60 steps per second). Only then are B's frames 0 to 5 made.
    s.cache->updateToFrame("B", 5);
    EXPECT_EQ(a->getFrameCount(), 30u);
    EXPECT_TRUE(a->isComplete);
    EXPECT_EQ(b->getFrameCount(), 6u);
    s.cache->updateToFrame("B", 3);
    EXPECT_EQ(b->getFrameCount(), 6u) << "frames already baked are not baked again";
    // The reset empties the record in place, so the pointer taken earlier remains usable and shows
    // no frames and an incomplete state.
    s.cache->resetAnimationRecord("A");
    EXPECT_EQ(a->getFrameCount(), 0u);
    EXPECT_FALSE(a->isComplete);
}

TEST_F(DBIntegrationTest, BakedFramesSplitSegmentsByBlendAndColourRunsByColour) {
    // Two frames at 24 per second last 1/12 s, or five steps of 1/60 s, which leaves room to bake
    // frames 0 and 1 separately and change a slot in between.
    CacheStage s({{"s1", "r", "normal"}, {"s2", "r", "normal"}, {"s3", "r", "add"}}, {{"A", 2}});
    auto* record = s.cache->buildAnimationRecord("A");
    ASSERT_NE(record, nullptr);
    // The third slot gets its own colour before the first frame is baked.
    auto slots = s.cache->getArmatureDisplay()->getArmature()->getSlots();
    // Only frame 0 is baked here, while the three slots still share one colour. The slot list
    // fetched above is used after this to recolour slots[1].
    s.cache->updateToFrame("A", 0);
    ASSERT_EQ(record->getFrameCount(), 1u);
    const ArmatureCache::FrameRecord* frame = record->getFrameRecord(0);
    ASSERT_EQ(frame->getSegmentCount(), 2u);
    EXPECT_EQ(frame->segments[0]->blendMode, 0);
    // Two quads of six indices make 12, and two quads of four vertices with five floats each make
    // the 40 below.
    EXPECT_EQ(frame->segments[0]->indexCount, 12);
    EXPECT_EQ(frame->segments[0]->vertexFloatCount, 40);
    EXPECT_EQ(frame->segments[1]->blendMode, 1);
    EXPECT_EQ(frame->segments[1]->indexCount, 6);
    EXPECT_EQ(frame->segments[0]->getTexture(), s.texture.get());
    EXPECT_EQ(frame->getBoneCount(), 1u);
    ASSERT_EQ(frame->getColorCount(), 1u) << "three slots of one colour make one run";
    // The offset marks where a run ends, not where it starts: 3 quads * 4 vertices * 5 floats =
    // 60.
    EXPECT_EQ(frame->colors[0]->vertexFloatOffset, 60u);
    // The buffer position counts bytes, so it is halved to get the number of 16-bit indices.
    std::vector<uint16_t> indices(frame->ib.getCurPos() / 2);
    std::memcpy(indices.data(), frame->ib.getBuffer(), indices.size() * 2);
    const std::vector<uint16_t> expected = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6, 0, 1, 2, 1, 3, 2};
    EXPECT_EQ(indices, expected) << "each segment counts from its own first vertex";

    // The multiplier is written straight into the slot, so the dirty flag has to be set by hand
    // for the next bake to pick it up. Red becomes 0.5 * 255 = 127.5, cut to 127.
    static_cast<OVSlot*>(slots[1])->_colorTransform.redMultiplier = 0.5f;
    static_cast<OVSlot*>(slots[1])->_colorDirty = true;
    s.cache->updateToFrame("A", 1);
    ASSERT_EQ(record->getFrameCount(), 2u);
    const ArmatureCache::FrameRecord* second = record->getFrameRecord(1);
    // The first and third slots still have equal colours, but the changed slot lies between them.
    // Runs join neighbours only, which gives three runs ending at 20, 40 and 60 floats.
    ASSERT_EQ(second->getColorCount(), 3u);
    EXPECT_EQ(second->colors[0]->vertexFloatOffset, 20u);
    EXPECT_EQ(second->colors[1]->color.r, 127.0f);
    EXPECT_EQ(second->colors[1]->vertexFloatOffset, 40u);
    EXPECT_EQ(second->colors[2]->vertexFloatOffset, 60u);
}

}  // namespace
}  // namespace dbint_test
