// The render flow over node memory: world matrices and real opacities of a large
// tree against GLM, the split of both passes at their thresholds (and the same
// bytes as a serial run), the frame's order of stages, and the task runner.
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "NodeMemoryFixture.h"
#include "renderer/core/Camera.h"
#include "renderer/core/ForwardRenderer.h"
#include "renderer/core/Scene.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/scene/AssemblerBase.h"
#include "renderer/scene/ParallelTask.h"
#include "renderer/scene/RenderFlow.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

using namespace nodetest;
using orvel::renderer::AssemblerBase;
using orvel::renderer::Camera;
using orvel::renderer::FrameBatcher;
using orvel::renderer::DeviceGraphics;
using orvel::renderer::ForwardRenderer;
using orvel::renderer::LevelInfo;
using orvel::renderer::MiddlewarePasses;
using orvel::renderer::ModelBatcher;
using orvel::renderer::ParallelTask;
using orvel::renderer::RenderFlow;
using orvel::renderer::Scene;

namespace {

// A scene of three levels under one root, as wide as a game screen gets.
struct BigTree : TreeScene {
    static constexpr uint32_t kContainers = 40;
    static constexpr uint32_t kGroups = 600;

    BigTree(uint32_t nodeCount, uint32_t unitCount, std::mt19937& rng)
        : TreeScene(unitCount, nodeCount / unitCount + 1) {
        std::uniform_int_distribution<int> opacity(1, 255);
        std::bernoulli_distribution threeD(0.1);
        add(-1, randomTransform(rng, false), 255, false);
        for (uint32_t i = 0; i < kContainers; ++i) add(0, randomTransform(rng, false), 255, false);
        std::uniform_int_distribution<int32_t> container(1, kContainers);
        for (uint32_t i = 0; i < kGroups; ++i) {
            add(container(rng), randomTransform(rng, false), static_cast<uint8_t>(opacity(rng)), false);
        }
        std::uniform_int_distribution<int32_t> group(1 + kContainers, kContainers + kGroups);
        while (nodes.size() < nodeCount) {
            const bool is3D = threeD(rng);
            add(group(rng), randomTransform(rng, is3D), static_cast<uint8_t>(opacity(rng)), is3D);
        }
    }

    // Every node's world matrix and real opacity against the GLM reference.
    void expectMatchesReference() {
        std::vector<glm::mat4> worlds;
        std::vector<int> opacities;
        reference(&worlds, &opacities);
        size_t badMatrices = 0;
        size_t badOpacities = 0;
        for (uint32_t i = 0; i < nodes.size(); ++i) {
            if (matrixError(worlds[i], world(i)) > 1e-4f) ++badMatrices;
            if (nodes[i].proxy->getRealOpacity() != opacities[i]) ++badOpacities;
        }
        EXPECT_EQ(badMatrices, 0u);
        EXPECT_EQ(badOpacities, 0u);
    }
};

std::vector<std::vector<uint8_t>> snapshot(TreeScene& scene) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& unit : scene.units) {
        for (auto& array : unit->arrays) out.push_back(*array);
    }
    for (auto& node : scene.nodes) out.push_back({node.proxy->getRealOpacity()});
    return out;
}

void restore(TreeScene& scene, const std::vector<std::vector<uint8_t>>& saved) {
    size_t k = 0;
    for (auto& unit : scene.units) {
        for (auto& array : unit->arrays) *array = saved[k++];
    }
}

std::vector<std::string> gStageLog;
// The forward renderer's frame counter, which counts the frames drawn through every camera.
const ForwardRenderer* gForward = nullptr;
std::string framesDrawn() { return std::to_string(int(gForward->getTime()[2])); }

class RecordingBatcher : public FrameBatcher {
public:
    void startBatch() override { gStageLog.push_back("startBatch"); }
    void terminateBatch() override { gStageLog.push_back("terminateBatch after " + framesDrawn() + " frames"); }
    ModelBatcher* getModelBatcher() override { return reinterpret_cast<ModelBatcher*>(this); }
};

class RenderFlowFrameTest : public orvel::testsupport::GLTest {};

class StageAssembler : public AssemblerBase {
public:
    void handle(NodeProxy* node, ModelBatcher* batcher, Scene*) override {
        gStageLog.push_back(batcher ? "handle with batcher" : "handle");
    }
};

}  // namespace

TEST(RenderFlow, WorldMatricesAndOpacitiesOfABigTreeMatchGlm) {
    std::mt19937 rng(testSeed());
    BigTree tree(20000, 6, rng);
    RenderFlow flow(nullptr, nullptr, nullptr);
    // Linked before the flow existed: the flow took the tree in; relinking the root is harmless.
    tree.nodes[0].proxy->updateLevel();
    flow.render(tree.nodes[0].proxy.get(), 0.016f);
    tree.expectMatchesReference();
    EXPECT_TRUE(flow.getFrameStats().localSplit);
    EXPECT_EQ(flow.getFrameStats().worldLevelsSplit, 2u);

    // Next frame: some nodes move, one group changes its opacity, one leaf moves to
    // another group and a group moves under another container.
    std::uniform_int_distribution<uint32_t> anyNode(1, uint32_t(tree.nodes.size()) - 1);
    for (int i = 0; i < 500; ++i) {
        const uint32_t n = anyNode(rng);
        writeTransform(tree.unitOf(n), tree.nodes[n].slot,
                       randomTransform(rng, tree.unitOf(n).is3D(tree.nodes[n].slot)));
    }
    const uint32_t group = 1 + BigTree::kContainers + 7;
    tree.nodes[group].proxy->setOpacity(31);
    const uint32_t leaf = uint32_t(tree.nodes.size()) - 1;
    tree.reparent(leaf, 1 + BigTree::kContainers + 3);
    tree.reparent(group, 2);
    flow.render(tree.nodes[0].proxy.get(), 0.016f);
    tree.expectMatchesReference();
}

// A game may link its nodes while no flow exists (built before the renderer, or
// kept across a flow that was replaced): the flow that comes next computes them.
TEST(RenderFlow, TreesLinkedWithoutAFlowJoinTheNextOne) {
    enum class Before { Nothing, AGoneFlow, AnOlderFlowThatGoesLater };
    const std::pair<const char*, Before> cases[] = {
        {"built before any flow", Before::Nothing},
        {"kept from a flow that went", Before::AGoneFlow},
        {"an older flow goes while a newer one is current", Before::AnOlderFlowThatGoesLater}};
    std::mt19937 rng(testSeed());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto older = c.second == Before::Nothing ? nullptr : std::make_unique<RenderFlow>(nullptr, nullptr, nullptr);
        BigTree tree(2000, 3, rng);
        if (older) older->render(tree.nodes[0].proxy.get(), 0.016f);
        if (c.second == Before::AGoneFlow) older.reset();
        // Nodes move while no flow (or only the old one) is there.
        std::uniform_int_distribution<uint32_t> anyNode(0, uint32_t(tree.nodes.size()) - 1);
        for (int i = 0; i < 200; ++i) {
            const uint32_t n = anyNode(rng);
            writeTransform(tree.unitOf(n), tree.nodes[n].slot, randomTransform(rng, false));
        }
        RenderFlow flow(nullptr, nullptr, nullptr);
        older.reset();
        flow.render(tree.nodes[0].proxy.get(), 0.016f);
        tree.expectMatchesReference();
    }
}

TEST(RenderFlow, PassesSplitAtTheirThresholdsAndMatchASerialRun) {
    struct Case {
        uint32_t units;
        uint32_t levelEntries;  // children of the root, all on level 1
        bool localSplit;
        uint32_t worldLevelsSplit;
    };
    const Case cases[] = {
        {4, 100, false, 0}, {5, 100, true, 0}, {4, 499, false, 0}, {4, 500, false, 1}, {5, 501, true, 1},
    };
    std::mt19937 rng(testSeed());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units, " + std::to_string(c.levelEntries) + " entries");
        TreeScene scene(c.units, c.levelEntries / c.units + 2);
        RenderFlow flow(nullptr, nullptr, nullptr);
        scene.add(-1, randomTransform(rng, false), 200, false);
        for (uint32_t i = 0; i < c.levelEntries; ++i) scene.add(0, randomTransform(rng, i % 3 == 0), 128, i % 3 == 0);
        ASSERT_EQ(flow.getLevels()[1].size(), c.levelEntries);

        const auto before = snapshot(scene);
        flow.render(scene.nodes[0].proxy.get(), 0.0f);
        EXPECT_EQ(flow.getFrameStats().localSplit, c.localSplit);
        EXPECT_EQ(flow.getFrameStats().worldLevelsSplit, c.worldLevelsSplit);
        const auto split = snapshot(scene);

        restore(scene, before);
        flow.setParallelPasses(false);
        flow.render(scene.nodes[0].proxy.get(), 0.0f);
        EXPECT_FALSE(flow.getFrameStats().localSplit);
        EXPECT_EQ(flow.getFrameStats().worldLevelsSplit, 0u);
        EXPECT_TRUE(snapshot(scene) == split);
    }
}

TEST(RenderFlow, TheWorkerTakesTheFirstHalfAndTheMainThreadTheRest) {
    // Local pass: 5 units, the worker does units 0-1, the main thread 2-4.
    TreeScene scene(5, 2);
    RenderFlow flow(nullptr, nullptr, nullptr);
    std::mt19937 rng(1);
    for (int i = 0; i < 5; ++i) scene.add(-1, randomTransform(rng, false), 255, false);
    auto localDone = [&](uint32_t n) { return (scene.unitOf(n).dirty(0) & NodeFlag::LOCAL_TRANSFORM) == 0; };
    flow.calculateLocalMatrix(0);
    EXPECT_EQ((std::vector<bool>{localDone(0), localDone(1), localDone(2), localDone(3), localDone(4)}),
              (std::vector<bool>{true, true, false, false, false}));
    flow.calculateLocalMatrix(1);
    EXPECT_TRUE(localDone(2) && localDone(3) && localDone(4));

    // World pass: 501 roots on level 0, split 250 / 251.
    TreeScene roots(1, 501);
    RenderFlow flow2(nullptr, nullptr, nullptr);
    for (int i = 0; i < 501; ++i) roots.add(-1, randomTransform(rng, false), 255, false);
    flow2.calculateLocalMatrix(-1);
    flow2.calculateWorldMatrix(0);
    auto worldDone = [&](uint32_t n) { return (roots.units[0]->dirty(n) & NodeFlag::WORLD_TRANSFORM) == 0; };
    EXPECT_TRUE(worldDone(0) && worldDone(249));
    EXPECT_FALSE(worldDone(250) || worldDone(500));
    flow2.calculateWorldMatrix(1);
    EXPECT_TRUE(worldDone(250) && worldDone(500));
}

TEST(RenderFlow, DirtyBitsFollowTheFrameRules) {
    TreeScene scene(2, 4);
    RenderFlow flow(nullptr, nullptr, nullptr);
    std::mt19937 rng(2);
    const uint32_t root = scene.add(-1, randomTransform(rng, false), 255, false);     // unit 0
    const uint32_t child = scene.add(root, randomTransform(rng, false), 255, false);  // unit 1
    flow.render(scene.nodes[root].proxy.get(), 0.0f);
    uint32_t& rootDirty = scene.unitOf(root).dirty(scene.nodes[root].slot);
    uint32_t& childDirty = scene.unitOf(child).dirty(scene.nodes[child].slot);
    EXPECT_EQ(rootDirty & (NodeFlag::WORLD_TRANSFORM_CHANGED | NodeFlag::OPACITY_CHANGED),
              NodeFlag::WORLD_TRANSFORM_CHANGED | NodeFlag::OPACITY_CHANGED);

    // A root gets world = local; its child is recomputed although only the root moved.
    writeTransform(scene.unitOf(root), scene.nodes[root].slot, randomTransform(rng, false));
    childDirty &= NodeFlag::FRAME_EVENTS_CLEARED;
    flow.render(scene.nodes[root].proxy.get(), 0.0f);
    EXPECT_EQ(std::memcmp(scene.world(root), scene.unitOf(root).localMat(scene.nodes[root].slot), 64), 0);
    EXPECT_TRUE(childDirty & NodeFlag::WORLD_TRANSFORM_CHANGED);
    EXPECT_FALSE(childDirty & NodeFlag::OPACITY_CHANGED);
    std::vector<glm::mat4> worlds;
    std::vector<int> opacities;
    scene.reference(&worlds, &opacities);
    EXPECT_LT(matrixError(worlds[child], scene.world(child)), 1e-5f);

    // A unit whose header word 1 is 0 is skipped: last frame's events stay.
    scene.units[1]->setInUse(false);
    writeTransform(scene.unitOf(child), scene.nodes[child].slot, randomTransform(rng, false));
    const uint32_t kept = childDirty;
    flow.calculateLocalMatrix(-1);
    EXPECT_EQ(childDirty, kept);
    EXPECT_TRUE(childDirty & NodeFlag::WORLD_TRANSFORM_CHANGED);
}

// An entry that leaves its level takes the level's last entry into its place and
// moves no other, so tearing down a layer costs the same per node at any width.
// Through moves, removals and a teardown, every linked proxy keeps exactly one entry,
// on the level of its depth, and the world pass (which reads a level in any order)
// stays right.
TEST(RenderFlow, ALeavingEntryTakesTheLastOneIntoItsPlace) {
    std::mt19937 rng(testSeed());
    TreeScene scene(3, 20);
    auto flow = std::make_unique<RenderFlow>(nullptr, nullptr, nullptr);
    scene.add(-1, randomTransform(rng, false), 255, false);
    for (int i = 0; i < 8; ++i) scene.add(0, randomTransform(rng, false), 200, false);
    auto owners = [&](size_t level) {
        std::vector<const NodeProxy*> out;
        if (level < flow->getLevels().size()) {
            for (const LevelInfo& info : flow->getLevels()[level]) out.push_back(info.proxy);
        }
        return out;
    };
    // Each linked proxy once, on its level.
    auto expectOneEntryEach = [&](const char* when) {
        size_t entries = 0;
        for (size_t level = 0; level < flow->getLevels().size(); ++level) entries += owners(level).size();
        size_t linked = 0;
        for (const TreeScene::Node& node : scene.nodes) {
            const NodeProxy* p = node.proxy.get();
            if (!p || !p->isValid()) continue;
            ++linked;
            const std::vector<const NodeProxy*> level = owners(size_t(p->getLevel()));
            EXPECT_EQ(std::count(level.begin(), level.end(), p), 1) << when;
        }
        EXPECT_EQ(entries, linked) << when;
    };

    // The third child becomes a root: only the last child moves, into its place.
    const std::vector<const NodeProxy*> before = owners(1);
    ASSERT_EQ(before.size(), 8u);
    const size_t hole = size_t(std::find(before.begin(), before.end(), scene.nodes[3].proxy.get()) - before.begin());
    ASSERT_LT(hole, before.size());
    scene.reparent(3, -1);
    std::vector<const NodeProxy*> expected = before;
    expected[hole] = before.back();
    expected.pop_back();
    EXPECT_EQ(owners(1), expected);
    // The last one leaving moves nothing.
    for (const TreeScene::Node& node : scene.nodes) {
        if (node.proxy.get() == expected.back()) node.proxy->destroyImmediately();
    }
    expected.pop_back();
    EXPECT_EQ(owners(1), expected);
    expectOneEntryEach("after a move and a destroy");

    // Random moves under earlier nodes (no cycles), with frames between.
    for (int i = 0; i < 6; ++i) scene.add(int32_t(i % 3), randomTransform(rng, false), 150, false);
    std::uniform_int_distribution<uint32_t> anyNode(1, uint32_t(scene.nodes.size()) - 1);
    for (int step = 0; step < 60; ++step) {
        const uint32_t n = anyNode(rng);
        if (!scene.nodes[n].proxy->isValid()) continue;
        const int32_t parent = int32_t(std::uniform_int_distribution<uint32_t>(0, n)(rng)) - 1;
        if (parent >= 0 && !scene.nodes[uint32_t(parent)].proxy->isValid()) continue;
        scene.reparent(n, parent);
        if (step % 10 == 0) {
            flow->render(scene.nodes[0].proxy.get(), 0.0f);
            expectOneEntryEach("while moving");
        }
    }
    for (const TreeScene::Node& node : scene.nodes) {
        if (node.proxy->isValid()) node.proxy->setOpacity(static_cast<uint8_t>(100 + node.slot));
    }
    flow->render(scene.nodes[0].proxy.get(), 0.0f);
    expectOneEntryEach("after the moves");
    std::vector<glm::mat4> worlds;
    std::vector<int> opacities;
    scene.reference(&worlds, &opacities);
    for (uint32_t i = 0; i < scene.nodes.size(); ++i) {
        if (!scene.nodes[i].proxy->isValid()) continue;
        EXPECT_LT(matrixError(worlds[i], scene.world(i)), 1e-4f) << "node " << i;
        EXPECT_EQ(scene.nodes[i].proxy->getRealOpacity(), opacities[i]) << "node " << i;
    }

    // Every script reference dropped: nothing is left in any level.
    scene.nodes.clear();
    for (size_t level = 0; level < flow->getLevels().size(); ++level) EXPECT_TRUE(owners(level).empty()) << level;
}

TEST_F(RenderFlowFrameTest, AFrameRunsItsStagesInOrderAndDrawsLast) {
    DeviceGraphics* device = DeviceGraphics::getInstance();
    std::vector<orvel::renderer::ProgramLib::Template> templates;
    RefPtr<ForwardRenderer> forward = RefPtr<ForwardRenderer>::adopt(new ForwardRenderer());
    ASSERT_TRUE(forward->init(device, templates, nullptr, 64, 64));
    gForward = forward.get();
    Scene drawn;
    Camera* cameras[2] = {new Camera(), new Camera()};
    for (Camera* camera : cameras) {
        drawn.addCamera(camera);
        camera->release();
    }
    TreeScene scene(1, 4);
    RenderFlow flow(device, &drawn, forward.get());
    flow.setBatcher(std::make_unique<RecordingBatcher>());
    MiddlewarePasses passes;
    passes.update = [](float) { gStageLog.push_back("middleware update"); };
    passes.render = [](float) { gStageLog.push_back("middleware render"); };
    RenderFlow::setMiddlewarePasses(passes);
    std::mt19937 rng(3);
    scene.add(-1, randomTransform(rng, false), 255, false);
    scene.add(0, randomTransform(rng, false), 255, false);
    NodeProxy* root = scene.nodes[0].proxy.get();
    root->setAssembler(RefPtr<AssemblerBase>::adopt(new StageAssembler()).get());
    scene.units[0]->dirty(0) |= NodeFlag::RENDER;

    struct Case {
        NodeProxy* root;
        Camera* camera;
        std::vector<std::string> stages;
    };
    // Without a camera the frame is drawn through both cameras (one more frame, two
    // views); with one, through that camera only (one view, no frame counted).
    const Case cases[] = {
        {root,
         nullptr,
         {"middleware update", "startBatch", "middleware render", "handle with batcher",
          "terminateBatch after 0 frames", "drawn: 1 frames, 2 views"}},
        {root,
         cameras[1],
         {"middleware update", "startBatch", "middleware render", "handle with batcher",
          "terminateBatch after 1 frames", "drawn: 1 frames, 1 views"}},
        {nullptr, nullptr, {"drawn: 1 frames, 1 views"}},
    };
    for (const Case& c : cases) {
        gStageLog.clear();
        flow.render(c.root, 0.5f, c.camera);
        gStageLog.push_back("drawn: " + framesDrawn() + " frames, " +
                            std::to_string(forward->getViewsPool().getLength()) + " views");
        EXPECT_EQ(gStageLog, c.stages);
    }
    EXPECT_EQ(forward->getTime()[1], 0.5f) << "the frame's dt reaches the renderer";
    // Render orders count from 0 in every frame.
    for (int frame = 0; frame < 2; ++frame) {
        flow.render(root, 0.0f);
        EXPECT_EQ(scene.nodes[0].proxy->getRenderOrder(), 0);
        EXPECT_EQ(scene.nodes[1].proxy->getRenderOrder(), 1);
    }
    RenderFlow::setMiddlewarePasses(MiddlewarePasses());
}

TEST(RenderFlow, AThousandFramesOfABigTree) {
    std::mt19937 rng(testSeed());
    RenderFlow flow(nullptr, nullptr, nullptr);
    BigTree tree(20000, 6, rng);
    std::uniform_int_distribution<uint32_t> anyNode(1, uint32_t(tree.nodes.size()) - 1);
    std::uniform_int_distribution<int> opacity(0, 255);
    for (int frame = 0; frame < 1000; ++frame) {
        // Script's share of a frame: a few nodes move, one fades.
        for (int i = 0; i < 50; ++i) {
            const uint32_t n = anyNode(rng);
            Unit& unit = tree.unitOf(n);
            writeTransform(unit, tree.nodes[n].slot, randomTransform(rng, unit.is3D(tree.nodes[n].slot) != 0));
        }
        tree.nodes[anyNode(rng)].proxy->setOpacity(static_cast<uint8_t>(opacity(rng)));
        flow.render(tree.nodes[0].proxy.get(), 0.016f);
    }
    tree.expectMatchesReference();
}

TEST(RenderFlow, FlowsComeAndGoWhileProxiesLive) {
    std::mt19937 rng(4);
    TreeScene scene(1, 8);
    auto first = std::make_unique<RenderFlow>(nullptr, nullptr, nullptr);
    scene.add(-1, randomTransform(rng, false), 255, false);
    scene.add(0, randomTransform(rng, false), 255, false);
    auto second = std::make_unique<RenderFlow>(nullptr, nullptr, nullptr);
    EXPECT_EQ(RenderFlow::getInstance(), second.get());
    // The old flow goes: the proxies it held entries of are told, the instance stays.
    first.reset();
    EXPECT_EQ(RenderFlow::getInstance(), second.get());
    scene.nodes[1].proxy->destroyImmediately();
    scene.reparent(0, -1);
    EXPECT_EQ(second->getLevels()[0].size(), 1u);
    // Proxies outlive the last flow.
    second.reset();
    EXPECT_EQ(RenderFlow::getInstance(), nullptr);
    scene.nodes.clear();
}

TEST(ParallelTask, EveryRequestedRunIsPerformedOnce) {
    struct Case {
        int32_t workers;
        int rounds;
    };
    const Case cases[] = {{1, 2000}, {3, 500}};
    for (const Case& c : cases) {
        ParallelTask task;
        task.init(c.workers);
        std::vector<int> runs(static_cast<size_t>(c.workers), 0);  // each worker writes its own
        for (int32_t w = 0; w < c.workers; ++w) task.pushTask(w, [&runs](int32_t index) { ++runs[size_t(index)]; });
        task.pushTask(c.workers, [](int32_t) { FAIL() << "no such worker"; });
        // The first run may be requested before the workers' threads have started.
        for (int r = 0; r < c.rounds; ++r) {
            task.beginAllTasks();
            task.waitAllTasks();
        }
        EXPECT_EQ(runs, std::vector<int>(static_cast<size_t>(c.workers), c.rounds));
        task.stopAllTasks();
        EXPECT_EQ(task.getThreadNum(), 0);
        task.waitAllTasks();  // nothing to wait for
    }
}
