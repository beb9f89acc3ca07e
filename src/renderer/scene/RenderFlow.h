// RenderFlow: the per-frame entry of native rendering. One render call runs the
// middleware update, brings every node's local matrix, world matrix and real
// opacity up to date in two passes over node memory (each split with one worker
// thread when the scene is large), opens the batch, runs the middleware render,
// walks the node proxies, closes the batch and draws the scene. Main thread
// only; the worker runs only between the start and the end of a split pass.
#pragma once

#include "renderer/scene/FrameStages.h"
#include "renderer/scene/ParallelTask.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvel {
namespace renderer {

class Camera;
class DeviceGraphics;
class ForwardRenderer;
class Scene;
class NodeProxy;

// One registered node of a tree level: where the world pass reads and writes.
// The parent's fields are null for a root. Every pointer stays valid while the
// entry exists: a proxy's entry, and its children's, are rebuilt or dropped
// whenever its node memory moves or goes, and the proxy's own fields die with it.
struct LevelInfo {
    uint32_t* dirty = nullptr;
    const uint32_t* parentDirty = nullptr;
    const float* parentWorldMat = nullptr;
    const uint8_t* parentRealOpacity = nullptr;
    const float* localMat = nullptr;
    float* worldMat = nullptr;
    const uint8_t* opacity = nullptr;
    uint8_t* realOpacity = nullptr;
    NodeProxy* proxy = nullptr;  // the entry's owner; entries are matched by it
};

class RenderFlow {
public:
    // The split thresholds: local pass from this many units, world pass from this
    // many entries in one level.
    static constexpr size_t kParallelUnits = 5;
    static constexpr size_t kParallelLevelEntries = 500;
    static constexpr size_t kInitialLevels = 3;
    static constexpr size_t kInitialLevelCapacity = 100;

    // What the worker does when it is started.
    enum ParallelStage : int32_t { NONE = 1, LOCAL_MAT = 2, WORLD_MAT = 4 };

    // Which passes were split in the last frame (for tools and tests).
    struct FrameStats {
        bool localSplit = false;
        uint32_t worldLevelsSplit = 0;
    };

    RenderFlow(DeviceGraphics* device, Scene* scene, ForwardRenderer* forward);
    ~RenderFlow();
    RenderFlow(const RenderFlow&) = delete;
    RenderFlow& operator=(const RenderFlow&) = delete;

    // The process-wide flow: the last one constructed and not yet destroyed.
    static RenderFlow* getInstance() { return _instance; }
    // The middleware passes every flow runs (installed by the middleware layer).
    static void setMiddlewarePasses(const MiddlewarePasses& passes) { _middleware = passes; }

    // One frame from root; nothing for a null root. Without a camera every camera
    // of the scene is drawn.
    void render(NodeProxy* root, float dt, Camera* camera = nullptr);
    // The visit traversal of one node with this flow's batcher and scene.
    void visit(NodeProxy* node);

    void insertNodeLevel(uint32_t level, const LevelInfo& info);
    // Removes proxy's entry from the level in constant time: the level's last entry
    // takes its place (the order inside a level means nothing). Nothing when absent.
    void removeNodeLevel(uint32_t level, const NodeProxy* proxy);
    const std::vector<std::vector<LevelInfo>>& getLevels() const { return _levels; }

    // The frame's two passes: the local pass over all units, then the world pass
    // level by level, each split with the worker when large enough.
    void calculateLocalMatrices();
    void calculateWorldMatrices();
    // One pass over a part of its range: threadIndex -1 does the whole range,
    // 0 (the worker) the first half, 1 (the main thread) the rest.
    void calculateLocalMatrix(int32_t threadIndex);
    void calculateWorldMatrix(int32_t threadIndex);

    // With false every pass runs serially on the main thread (benchmarks and
    // tests compare the two); true by default.
    void setParallelPasses(bool enabled) { _parallelPasses = enabled; }

    // The flow's model batcher is made with it; tests may put another in its place.
    void setBatcher(std::unique_ptr<FrameBatcher> batcher) { _batcher = std::move(batcher); }
    FrameBatcher* getBatcher() const { return _batcher.get(); }
    Scene* getScene() const { return _scene; }
    DeviceGraphics* getDevice() const { return _device; }
    const FrameStats& getFrameStats() const { return _stats; }

private:
    friend class NodeProxy;

    std::unique_ptr<FrameBatcher> _batcher;
    Scene* _scene = nullptr;
    DeviceGraphics* _device = nullptr;
    ForwardRenderer* _forward = nullptr;
    uint32_t _currentLevel = 0;
    std::vector<std::vector<LevelInfo>> _levels;
    int32_t _parallelStage = NONE;
    std::unique_ptr<ParallelTask> _parallelTask;
    FrameStats _stats;
    bool _parallelPasses = true;

    static RenderFlow* _instance;
    static MiddlewarePasses _middleware;
};

}  // namespace renderer
}  // namespace orvel
