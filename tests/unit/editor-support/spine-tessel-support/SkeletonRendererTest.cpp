// The skeleton render pass through the real middleware mesh buffers and a custom
// assembler: drawn positions against bone and region transforms worked out here
// from the rig's numbers, the batch split at texture and blend changes with each
// batch's blend factors, slot ranges, clipping, two-colour tint, world-space
// batching, a mesh buffer that moves to its next GPU pair mid-skeleton, and the
// bounding box. Main thread only, under Xvfb.
#include "SpineStage.h"

#include "editor-support/spine-tessel-support/SkeletonRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace spine_stage;

namespace {

// Hands back a renderer bound to the stage's node and effect, ready for the next frame. `adopt`
// takes over the reference that `new` created, so the object goes when the caller's RefPtr does.
// The check is EXPECT rather than ASSERT because a gtest ASSERT can only return from a void
// function; a failed init is reported and the test carries on.
RefPtr<spine::SkeletonRenderer> makeRenderer(SpineStage& stage, const std::string& uuid) {
    auto renderer = RefPtr<spine::SkeletonRenderer>::adopt(new spine::SkeletonRenderer());
    EXPECT_TRUE(renderer->initWithUUID(uuid));
    renderer->bindNodeProxy(stage.node.get());
    renderer->setEffect(stage.effect.get());
    return renderer;
}

// Reads one state of the variant's first pass. A null variant or one without passes gives -1,
// which no case expects, so the comparison fails with a message instead of crashing the test.
int32_t blendState(const EffectVariant* variant, uint32_t slot) {
    return variant && variant->getPasses().size() > 0 ? variant->getPasses()[0]->getState(slot) : -1;
}

// Everything committed this frame, summed over the batches.
int32_t totalIndices(const CustomAssembler& assembler) {
    int32_t total = 0;
    for (uint32_t i = 0; i < assembler.getIACount(); ++i) total += assembler.getIA(i)->getCount();
    return total;
}

}  // namespace

// Each case expects the same thing, the rig's positions carried through the node's transform,
// whichever side applies it: the model matrix at draw time, or the pass itself while it writes the
// vertices. One helper can therefore check both modes.
TEST_F(SpineIntegration, SkeletonRendererDrawsBonesRegionsAndMeshesWhereTheRigPutsThem) {
    struct Case {
        const char* name;
        bool batch;
        float nodeX, nodeY, nodeDegrees;
    } cases[] = {
        {"model matrix at draw time", false, 0, 0, 0},
        {"model matrix at draw time, node moved and turned", false, 100, -40, 30},
        {"world space written by the pass", true, 100, -40, 30},
    };
    SpineStage stage;
    RigData rig("rig-positions");
    for (const Case& c : cases) {
        stage.place(c.nodeX, c.nodeY, c.nodeDegrees);
        // Created inside the loop so that it is released before the next case begins. The cases
        // share one node and assembler, and a renderer left over from an earlier case would add to
        // what is counted here.
        auto renderer = makeRenderer(stage, "rig-positions");
        renderer->setBatchEnabled(c.batch);
        SpineStage::frame(1.0f / 60);
        // The two modes exclude each other: vertices already written in world space must not go
        // through the model matrix again, or the node's move and turn would count twice.
        EXPECT_EQ(stage.assembler->getUseModel(), !c.batch) << c.name;
        const double r = c.nodeDegrees * M_PI / 180.0;
        // Four rotation terms, then the translation. For the 30 degree cases that is about 0.866,
        // -0.5, 0.5, 0.866, 100, -40; the first case gives the identity.
        const Pose node{std::cos(r), -std::sin(r), std::sin(r), std::cos(r), c.nodeX, c.nodeY};
        const auto expected = expectedBatches(0, node);
        ASSERT_EQ(stage.assembler->getIACount(), expected.size()) << c.name;
        for (size_t k = 0; k < expected.size(); ++k) {
            expectPositions(stage.drawn(k), expected[k], std::string(c.name) + ", batch " + std::to_string(k));
        }
    }
}

// Body, arm and glow all use page a, so only the blend change separates glow from the two before
// it. Cap and tint share both page and blend and merge into one batch. At six indices a slot this
// gives 12, 6 and 12. Premultiplied alpha changes only the source factor; the destinations are the
// same in both cases.
TEST_F(SpineIntegration, SkeletonRendererSplitsBatchesAtTextureAndBlendChanges) {
    struct Case {
        const char* name;
        bool premultiplied;
        // (source, destination) of each batch: body+arm normal, glow additive, cap+tint on page b.
        int32_t factors[3][2];
    } cases[] = {
        {"straight alpha", false, {{770, 771}, {770, 1}, {770, 771}}},
        {"premultiplied alpha", true, {{1, 771}, {1, 1}, {1, 771}}},
    };
    SpineStage stage;
    RigData rig("rig-batches");
    const std::string pages[3] = {"a.png", "a.png", "b.png"};
    const int32_t counts[3] = {12, 6, 12};
    for (const Case& c : cases) {
        auto renderer = makeRenderer(stage, "rig-batches");
        renderer->setOpacityModifyRGB(c.premultiplied);
        SpineStage::frame(1.0f / 60);
        ASSERT_EQ(stage.assembler->getIACount(), 3u) << c.name;
        // The first batch's start is taken as found; from there each batch must begin where the
        // previous one ended. With the counts above, the second starts 12 indices after the first
        // and the third 18 after it. A gap or overlap would draw stray triangles or repeat some.
        int32_t next = stage.assembler->getIA(0)->getStart();
        for (uint32_t k = 0; k < 3; ++k) {
            const auto* ia = stage.assembler->getIA(k);
            EXPECT_EQ(ia->getStart(), next) << c.name << " batch " << k;
            EXPECT_EQ(ia->getCount(), counts[k]) << c.name << " batch " << k;
            next = ia->getStart() + ia->getCount();
            const EffectVariant* variant = stage.assembler->getEffect(k);
            ASSERT_NE(variant, nullptr);
            EXPECT_EQ(blendState(variant, Pass::BLEND_SRC), c.factors[k][0]) << c.name << " batch " << k;
            EXPECT_EQ(blendState(variant, Pass::BLEND_DST), c.factors[k][1]) << c.name << " batch " << k;
            // The alpha channel's source factor has to follow the colour's, so it is checked
            // against the same table entry.
            EXPECT_EQ(blendState(variant, Pass::BLEND_SRC_ALPHA), c.factors[k][0]) << c.name << " batch " << k;
            const auto* texture = variant->getProperty("texture");
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->getTexture(), SpineStage::page(pages[k])->getNativeTexture()) << c.name;
        }
    }
}

// The pair -1, -1 means the whole skeleton, but -1 as start with a real end draws nothing. Both
// ends are included: 2..4 is arm, glow and cap, 18 indices in three batches. With an open end,
// 3..-1 is glow, then cap and tint together, 18 indices in two. For 5..1 the end slot lies before
// the start in draw order, and the 6 indices fit tint alone, drawn through to the last slot.
TEST_F(SpineIntegration, SkeletonRendererDrawsTheSlotRangeInDrawOrder) {
    // Slot data indices: clip 0, body 1, arm 2, glow 3, cap 4, tint 5.
    struct Case {
        int32_t start, end;
        int32_t indices;
        uint32_t batches;
    } cases[] = {
        {-1, -1, 30, 3}, {2, 4, 18, 3}, {-1, 4, 0, 0}, {3, -1, 18, 2}, {1, 1, 6, 1}, {5, 1, 6, 1},
    };
    SpineStage stage;
    RigData rig("rig-range");
    for (const Case& c : cases) {
        auto renderer = makeRenderer(stage, "rig-range");
        renderer->setSlotsRange(c.start, c.end);
        SpineStage::frame(1.0f / 60);
        EXPECT_EQ(totalIndices(*stage.assembler), c.indices) << c.start << ".." << c.end;
        EXPECT_EQ(stage.assembler->getIACount(), c.batches) << c.start << ".." << c.end;
    }
}

// Cutting can turn a quad into a varying number of triangles, so the body is checked by total area
// and bounds rather than vertex by vertex. The arm, which is not cut, is compared exactly.
TEST_F(SpineIntegration, SkeletonRendererClipsUpToTheClippingEndSlot) {
    SpineStage stage;
    RigData rig("rig-clip");
    auto renderer = makeRenderer(stage, "rig-clip");
    ASSERT_TRUE(renderer->setAttachment("clipSlot", "clip"));
    SpineStage::frame(1.0f / 60);
    ASSERT_EQ(stage.assembler->getIACount(), 3u);
    // The polygon keeps x <= 0: the body (x in -10..10, y in 10..50) loses its right half;
    // the clip ends at the body's slot, so the arm is whole.
    std::vector<DrawnVertex> first = stage.drawn(0);
    const auto whole = expectedBatches(0, kRoot);
    const size_t armVertices = 6;
    // Guards the iterator arithmetic below: the arm is the last slot of this batch, so its six
    // vertices are taken off the end and whatever is left in front belongs to the clipped body.
    ASSERT_GT(first.size(), armVertices);
    const std::vector<DrawnVertex> body(first.begin(), first.end() - armVertices);
    double area = 0;
    // Sums half the absolute cross product of two edges of each triangle, so winding does not
    // matter. Overlapping or missing pieces would move the sum away from 400, half of the 20 by 40
    // body. Writing the bound as t + 2 < size avoids unsigned wrap-around when there are fewer
    // than two vertices.
    for (size_t t = 0; t + 2 < body.size(); t += 3) {
        area += std::fabs((body[t + 1].x - body[t].x) * (body[t + 2].y - body[t].y) -
                          (body[t + 2].x - body[t].x) * (body[t + 1].y - body[t].y)) /
                2;
    }
    EXPECT_NEAR(area, 10.0 * 40.0, kTolerance);
    for (const DrawnVertex& v : body) {
        EXPECT_LE(v.x, kTolerance);
        EXPECT_GE(v.x, -10 - kTolerance);
        // Texture coordinates follow the cut: u runs 0..40/64 along y (the region is turned with its bone).
        EXPECT_GE(v.u, -1e-6f);
        EXPECT_LE(v.u, 40.0f / 64 + 1e-6f);
    }
    const std::vector<DrawnVertex> arm(first.end() - armVertices, first.end());
    expectPositions(arm, std::vector<std::pair<double, double>>(whole[0].end() - 6, whole[0].end()), "arm");

    // Cleared again, the body is whole.
    renderer->setAttachment("clipSlot", std::string());
    SpineStage::frame(1.0f / 60);
    expectPositions(stage.drawn(0), whole[0], "unclipped");
}

// Products are cut down, not rounded: at opacity 127 the tint's alpha is 128 * 127 / 255 = 63.7,
// stored as 63. Premultiplying scales light and dark colours by alpha, so 255, 128, 64 become 128,
// 64, 32 and the dark 32, 64, 96 become 16, 32, 48. The dark colour's own alpha is 255 when
// premultiplied and 0 otherwise, even for the body, which has no dark colour.
TEST_F(SpineIntegration, SkeletonRendererWritesLightAndDarkColours) {
    // tintSlot: colour ff804080, dark 204060, its region white; bodySlot: white, no dark colour.
    struct Case {
        const char* name;
        bool tint, premultiplied;
        uint8_t opacity;
        uint8_t tintLight[4], tintDark[4], bodyLight[4], bodyDark[4];
    } cases[] = {
        {"one colour", false, false, 255, {255, 128, 64, 128}, {0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}},
        {"two colours", true, false, 255, {255, 128, 64, 128}, {32, 64, 96, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}},
        {"two colours premultiplied",
         true,
         true,
         255,
         {128, 64, 32, 128},
         {16, 32, 48, 255},
         {255, 255, 255, 255},
         {0, 0, 0, 255}},
        {"half node opacity",
         true,
         false,
         127,
         {255, 128, 64, 63},
         {32, 64, 96, 0},
         {255, 255, 255, 127},
         {0, 0, 0, 0}},
    };
    SpineStage stage;
    RigData rig("rig-colour");
    for (const Case& c : cases) {
        stage.place(0, 0, 0, c.opacity);
        auto renderer = makeRenderer(stage, "rig-colour");
        renderer->setUseTint(c.tint);
        renderer->setOpacityModifyRGB(c.premultiplied);
        SpineStage::frame(1.0f / 60);
        ASSERT_EQ(stage.assembler->getIACount(), 3u) << c.name;
        // The flag has to agree with setUseTint above, since two-colour vertices carry an extra
        // colour and are laid out differently.
        const std::vector<DrawnVertex> pageB = stage.drawn(2, c.tint);
        const std::vector<DrawnVertex> pageA = stage.drawn(0, c.tint);
        ASSERT_EQ(pageB.size(), 12u);
        ASSERT_EQ(pageA.size(), 12u);
        for (int ch = 0; ch < 4; ++ch) {
            // Cap fills the first six vertices of this batch, so index 6 is the first vertex of
            // tint. Index 0 of the page a batch belongs to the body.
            EXPECT_EQ(pageB[6].rgba[ch], c.tintLight[ch]) << c.name << " channel " << ch;
            EXPECT_EQ(pageA[0].rgba[ch], c.bodyLight[ch]) << c.name << " channel " << ch;
            if (c.tint) {
                EXPECT_EQ(pageB[6].dark[ch], c.tintDark[ch]) << c.name << " channel " << ch;
                EXPECT_EQ(pageA[0].dark[ch], c.bodyDark[ch]) << c.name << " channel " << ch;
            }
        }
        // Texture coordinates of page b come from the texture's size (64), not the atlas text's (32).
        float minU = 1;
        // Only tint's vertices are searched. Its left edge is at pixel 12, so 12 / 64 = 0.1875 is
        // expected; dividing by the atlas text's width would give 0.375.
        for (size_t i = 6; i < 12; ++i) minU = std::min(minU, pageB[i].u);
        EXPECT_FLOAT_EQ(minU, 12.0f / 64) << c.name;
    }
}

namespace {

// Fills the format-5 mesh buffer up to a vertex count before the skeletons render.
class Filler : public orvel::middleware::IMiddleware {
public:
    // The count is in vertices; render turns it into bytes at 20 per vertex of this format.
    explicit Filler(uint32_t vertices) : _vertices(vertices) {}
    void update(float) override {}
    void render(float) override {
        // Reserves the space and moves the write position without storing anything. The contents
        // do not matter because no index is added that refers to them.
        MeshBuffer* buffer = MiddlewareManager::getInstance()->getMeshBuffer(5);
        buffer->getVB().checkSpace(_vertices * 20, true);
        buffer->getVB().move(_vertices * 20);
    }
    // The cases below count on this pass running ahead of the renderer's; a fill that came later
    // would leave the skeleton at the start of the buffer.
    uint32_t getRenderOrder() const override { return 0; }

private:
    uint32_t _vertices;
};

}  // namespace

// A 16-bit index reaches vertices 0 to 65535, and each of the five slots adds four. From 65533 the
// body would end at 65537, so the first batch already opens the new pair. From 65529 the body ends
// at 65533 and fits but the arm does not, which splits their shared batch and makes four. From
// 65500 all twenty vertices end at 65520, so nothing moves.
TEST_F(SpineIntegration, SkeletonRendererStartsANewBatchWhenTheMeshBufferMovesOn) {
    struct Case {
        const char* name;
        uint32_t fill;
        // Batches and the one that opens the next GPU pair.
        uint32_t batches;
        // A value equal to the batch count means that no batch opens a new pair, and selects the
        // other branch of the checks.
        uint32_t firstInNewPair;
        uint32_t firstIndexVertex;
    } cases[] = {
        {"the first slot does not fit", 65533, 3, 0, 0},
        {"the second slot does not fit", 65529, 4, 1, 0},
        {"everything fits, indices rebased near the top", 65500, 3, 3, 65500},
    };
    SpineStage stage;
    RigData rig("rig-switch");
    for (const Case& c : cases) {
        Filler filler(c.fill);
        MiddlewareManager::getInstance()->addMiddleware(&filler);
        auto renderer = makeRenderer(stage, "rig-switch");
        SpineStage::frame(1.0f / 60);
        // The filler lives on the stack and is registered by address, so it must be taken out
        // before the iteration ends. Doing it ahead of the ASSERT matters too, since a failure
        // there leaves the function at once.
        MiddlewareManager::getInstance()->removeMiddleware(&filler);
        ASSERT_EQ(stage.assembler->getIACount(), c.batches) << c.name;
        MeshBuffer* buffer = MiddlewareManager::getInstance()->getMeshBuffer(5);
        const uint16_t* indices = reinterpret_cast<const uint16_t*>(buffer->getIB().getBuffer());
        // After a move the CPU-side index buffer holds the new pair's data from its beginning, so
        // entry 0 belongs to the batch that opened it and counts vertices from 0 again. Without a
        // move, the first index must be shifted past the filler's 65500 vertices.
        if (c.firstInNewPair < c.batches) {
            EXPECT_EQ(stage.assembler->getIA(c.firstInNewPair)->getStart(), 0) << c.name;
            EXPECT_EQ(indices[0], c.firstIndexVertex) << c.name;
            EXPECT_EQ(buffer->getBufferPos(), 1u) << c.name;
        } else {
            EXPECT_EQ(indices[stage.assembler->getIA(0)->getStart()], c.firstIndexVertex) << c.name;
            EXPECT_EQ(buffer->getBufferPos(), 0u) << c.name;
        }
        int32_t total = 0;
        for (uint32_t k = 0; k < c.batches; ++k) total += stage.assembler->getIA(k)->getCount();
        // However the batches were split, the five slots still add up to 30 indices: none is lost
        // or written twice at the move.
        EXPECT_EQ(total, 30) << c.name;
    }
}

TEST_F(SpineIntegration, SkeletonRendererDrawsNothingWithoutWhatItNeeds) {
    SpineStage stage;
    RigData rig("rig-nothing");
    struct Case {
        const char* name;
        void (*prepare)(spine::SkeletonRenderer*, SpineStage&);
    } cases[] = {
        {"transparent skeleton", [](spine::SkeletonRenderer* r, SpineStage&) { r->getSkeleton()->getColor().a = 0; }},
        {"node opacity 0", [](spine::SkeletonRenderer*, SpineStage& s) { s.place(0, 0, 0, 0); }},
        {"no effect", [](spine::SkeletonRenderer* r, SpineStage&) { r->setEffect(nullptr); }},
    };
    for (const Case& c : cases) {
        // Puts back the default opacity, because the opacity case leaves the shared node at 0 and
        // the next case would then draw nothing for the wrong reason.
        stage.place(0, 0, 0);
        auto renderer = makeRenderer(stage, "rig-nothing");
        c.prepare(renderer.get(), stage);
        SpineStage::frame(1.0f / 60);
        EXPECT_EQ(totalIndices(*stage.assembler), 0) << c.name;
    }
    // Outside the render pass nothing is written either.
    auto renderer = makeRenderer(stage, "rig-nothing");
    renderer->render(0);
    EXPECT_EQ(stage.assembler->getIACount(), 0u);
}

// The expected box is the extent of the same positions the drawing tests use, taken at the root
// pose. No frame is run first, so the renderer must be able to answer straight after init.
TEST_F(SpineIntegration, SkeletonRendererBoundingBoxCoversRegionsAndMeshesInSkeletonSpace) {
    SpineStage stage;
    RigData rig("rig-box");
    auto renderer = makeRenderer(stage, "rig-box");
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const auto& batch : expectedBatches(0, kRoot)) {
        for (const auto& p : batch) {
            minX = std::min(minX, p.first);
            maxX = std::max(maxX, p.first);
            minY = std::min(minY, p.second);
            maxY = std::max(maxY, p.second);
        }
    }
    stage.place(500, 500, 45);  // the node's transform is not part of it
    const orvel::Rect box = renderer->getBoundingBox();
    EXPECT_NEAR(box.origin.x, minX, kTolerance);
    EXPECT_NEAR(box.origin.y, minY, kTolerance);
    EXPECT_NEAR(box.size.width, maxX - minX, kTolerance);
    EXPECT_NEAR(box.size.height, maxY - minY, kTolerance);

    // With these slots emptied no region or mesh is left. The result must be a zero rectangle at
    // the origin, not the extreme starting values of a minimum and maximum search.
    for (const char* slot : {"bodySlot", "armSlot", "glowSlot", "capSlot", "tintSlot"}) {
        renderer->setAttachment(slot, std::string());
    }
    const orvel::Rect empty = renderer->getBoundingBox();
    EXPECT_EQ(empty.size.width, 0);
    EXPECT_EQ(empty.origin.x, 0);
    spine::SkeletonRenderer bare;
    EXPECT_EQ(bare.getBoundingBox().size.width, 0);
}

TEST_F(SpineIntegration, SkeletonRendererRefusesUnknownDataWithALogLine) {
    SpineStage stage;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    spine::SkeletonRenderer renderer;
    EXPECT_FALSE(renderer.initWithUUID("no-such-uuid"));
    EXPECT_FALSE(renderer.initWithJsonFile("/nonexistent/rig.json", "/nonexistent/rig.atlas"));
    // Both captures end here, before the checks, so that a failing check can print the collected
    // text to the real output.
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Spine: no skeleton data for uuid no-such-uuid"), std::string::npos) << out;
    EXPECT_NE(out.find("Spine: cannot read atlas"), std::string::npos) << out;
    EXPECT_EQ(renderer.getSkeleton(), nullptr);
    // Every pass-through is harmless without a skeleton.
    renderer.setSkin("red");
    // True here does not mean that anything was attached: a renderer without a skeleton also
    // answers true. Callers cannot use the result to tell whether the data loaded.
    EXPECT_TRUE(renderer.setAttachment("a", "b"));
    EXPECT_EQ(renderer.findBone("root"), nullptr);
    // Node and effect are both supplied, so the missing skeleton is the only reason left for the
    // frame to produce no batch.
    renderer.bindNodeProxy(stage.node.get());
    renderer.setEffect(stage.effect.get());
    SpineStage::frame(1.0f / 60);
    EXPECT_EQ(stage.assembler->getIACount(), 0u);
}
