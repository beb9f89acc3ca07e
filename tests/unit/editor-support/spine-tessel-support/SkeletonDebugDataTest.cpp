// The debug data a skeleton renderer hands script: slot quads and mesh triangles in
// draw order and the bone lines, as typed records in a float typed array of the
// running script engine, ended by 0; emptied and zeroed when the renderer stops.
// Main thread only, under Xvfb.
#include "ScriptTestHarness.h"
#include "SpineStage.h"

#include "editor-support/middleware/IOTypedArray.h"

#include <gtest/gtest.h>

#include <vector>

using namespace spine_stage;

namespace {

class SpineDebugData : public script_test::ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the GL tests need a display (run under Xvfb)";
    }
};

std::vector<float> floatsOf(const spine::SkeletonRenderer& renderer, size_t count) {
    const auto* data = reinterpret_cast<const float*>(renderer.getDebugBuffer()->getBuffer());
    return std::vector<float>(data, data + count);
}

}  // namespace

TEST_F(SpineDebugData, RecordsSlotsMeshesAndBonesInDrawOrder) {
    SpineStage stage;
    RigData rig("rig-debug");
    auto renderer = RefPtr<spine::SkeletonRenderer>::adopt(new spine::SkeletonRenderer());
    ASSERT_TRUE(renderer->initWithUUID("rig-debug"));
    renderer->bindNodeProxy(stage.node.get());
    renderer->setEffect(stage.effect.get());
    EXPECT_EQ(renderer->getDebugData(), nullptr);
    renderer->setDebugSlotsEnabled(true);
    renderer->setDebugMeshEnabled(true);
    renderer->setDebugBonesEnabled(true);
    // Node opacity 0: nothing is drawn, the debug records are still written.
    stage.place(0, 0, 0, 0);
    SpineStage::frame(1.0f / 60);
    ASSERT_NE(renderer->getDebugData(), nullptr);

    // body, arm, glow (regions), cap (mesh, 6 indices), tint (region), then 3 bones, then 0.
    const std::vector<std::pair<float, int>> records = {{1, 8}, {1, 8}, {1, 8}, {2, 12}, {1, 8}, {3, 12}};
    size_t total = 0;
    for (const auto& r : records) total += 2 + static_cast<size_t>(r.second);
    const std::vector<float> data = floatsOf(*renderer, total + 1);
    size_t at = 0;
    for (const auto& r : records) {
        EXPECT_EQ(data[at], r.first) << "record at " << at;
        EXPECT_EQ(data[at + 1], r.second) << "record at " << at;
        at += 2 + static_cast<size_t>(r.second);
    }
    EXPECT_EQ(data[total], 0.0f);

    // The body's quad: its four corners in skeleton space.
    const auto body = regionTriangles(kRoot.child(0, 20, 90), 10, 0, 0, 40, 20);
    const size_t corner[4] = {0, 1, 2, 4};  // triangle vertex of each corner
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(data[2 + 2 * i], body[corner[i]].first, 1e-3) << i;
        EXPECT_NEAR(data[3 + 2 * i], body[corner[i]].second, 1e-3) << i;
    }
    // Bones: world position and tip (length along the bone's x axis).
    const size_t bones = total - 12;
    const float expectedBones[12] = {0, 0, 0, 0, 0, 20, 0, 60, 0, 50, 20 * 0.70710678f, 50 + 20 * 0.70710678f};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(data[bones + i], expectedBones[i], 1e-3) << i;

    // With every flag off the frame still ends the data with the marker.
    renderer->setDebugSlotsEnabled(false);
    renderer->setDebugMeshEnabled(false);
    renderer->setDebugBonesEnabled(false);
    const uint32_t before = renderer->getDebugBuffer()->getCurPos();
    SpineStage::frame(1.0f / 60);
    EXPECT_EQ(renderer->getDebugBuffer()->getCurPos(), before + sizeof(float));

    // Stopping empties the data and zeroes it; the same array stays.
    se::Object* array = renderer->getDebugData();
    renderer->stopSchedule();
    EXPECT_EQ(renderer->getDebugData(), array);
    EXPECT_EQ(renderer->getDebugBuffer()->getCurPos(), 0u);
    EXPECT_EQ(floatsOf(*renderer, 4), std::vector<float>(4, 0.0f));
}
