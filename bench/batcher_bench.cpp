// The model batcher's cost per sprite: a frame of N simple sprites (1k, 10k, 50k)
// committed, copied into the mesh buffers and uploaded to a counting GL table (no
// driver work), static (stored world positions copied) and moving (positions
// recomputed each frame), with effect runs of 1, 10 and all sprites sharing an
// effect; beside a memcpy of the same vertex and index bytes in the same run.
// Prints ns per sprite and the ratio to the memcpy floor (target: within 4x).
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/VertexFormat.h"
#include "renderer/scene/AssemblerSprite.h"
#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderData.h"
#include "renderer/scene/RenderFlags.h"
#include "renderer/scene/RenderFlow.h"

namespace {

using namespace orvel;
using namespace orvel::renderer;

const int64_t kSizes[] = {1000, 10000, 50000};
// Effect runs: 1 sprite, 10 sprites, all sprites per effect.
const int64_t kRuns[] = {1, 10, 0};
constexpr uint32_t kVertexBytes = 20;  // position, uv, colour
constexpr uint32_t kQuadIndices = 6;

using Bytes = std::shared_ptr<std::vector<uint8_t>>;
Bytes bytes(size_t n) { return std::make_shared<std::vector<uint8_t>>(n, 0); }
SharedBufferView viewOf(const Bytes& b) { return SharedBufferView(b->data(), b->size(), b); }

bool createContext() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "batcher bench", nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    return glewInit() == GLEW_OK && gl::load();
}

// One node in node memory that every sprite hangs on; moving sets its
// world-changed bit for the whole frame.
struct OneNode {
    NodeMemPool pool;
    std::vector<Bytes> arrays;
    RefPtr<NodeProxy> proxy;

    OneNode() {
        Bytes header = bytes(8);
        (*header)[2] = 1;
        Bytes signs = bytes(4);
        (*signs)[2] = 1;
        pool.updateCommonData(0, viewOf(header), viewOf(signs));
        SharedBufferView views[UnitNode::ARRAY_COUNT];
        for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) {
            arrays.push_back(bytes(UnitNode::kElementBytes[i]));
            views[i] = viewOf(arrays.back());
        }
        arrays.push_back(header);
        arrays.push_back(signs);
        pool.updateNodeData(0, views);
        auto* trs = reinterpret_cast<float*>(arrays[UnitNode::TRS]->data());
        trs[0] = 3;
        trs[6] = 1;
        trs[7] = trs[8] = trs[9] = 1;
        arrays[UnitNode::OPACITY]->at(0) = 255;
        auto* parent = reinterpret_cast<int32_t*>(arrays[UnitNode::PARENT]->data());
        parent[0] = parent[1] = -1;
        proxy = RefPtr<NodeProxy>::adopt(new NodeProxy(0, 0, "", ""));
        proxy->updateLocalMatrix();
        proxy->updateWorldMatrix();
    }
    void setMoving(bool moving) {
        auto* dirty = reinterpret_cast<uint32_t*>(arrays[UnitNode::DIRTY]->data());
        if (moving) {
            *dirty |= NodeFlag::WORLD_TRANSFORM_CHANGED;
        } else {
            *dirty &= ~NodeFlag::WORLD_TRANSFORM_CHANGED;
        }
    }
};

struct Sprites {
    std::vector<Bytes> vertices, indices, locals;
    std::vector<RefPtr<SimpleSprite2D>> sprites;
    std::vector<RefPtr<EffectVariant>> variants;
    Effect* effect = new Effect();

    Sprites(int64_t n, int64_t run) {
        const int64_t effects = run == 0 ? 1 : (n + run - 1) / run;
        for (int64_t e = 0; e < effects; ++e) {
            variants.push_back(RefPtr<EffectVariant>::adopt(new EffectVariant(effect)));
            variants.back()->updateHash(double(e + 1));
        }
        for (int64_t i = 0; i < n; ++i) {
            vertices.push_back(bytes(4 * kVertexBytes));
            indices.push_back(bytes(kQuadIndices * 2));
            const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
            std::memcpy(indices.back()->data(), quad, sizeof(quad));
            locals.push_back(bytes(16));
            const float local[4] = {float(i % 100), float(i / 100), float(i % 100) + 1, float(i / 100) + 1};
            std::memcpy(locals.back()->data(), local, sizeof(local));
            auto sprite = RefPtr<SimpleSprite2D>::adopt(new SimpleSprite2D());
            auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
            list->updateMeshViews(0, viewOf(vertices.back()), viewOf(indices.back()));
            sprite->setRenderDataList(list.get());
            sprite->setVertexFormat(VertexFormat::posUvColor());
            sprite->setLocalDataView(viewOf(locals.back()));
            sprite->updateEffect(0, variants[size_t(run == 0 ? 0 : i / run)].get());
            sprites.push_back(sprite);
        }
    }
    ~Sprites() {
        sprites.clear();
        variants.clear();
        effect->release();
    }
};

OneNode* gNode = nullptr;

void BM_Batcher(benchmark::State& state) {
    const int64_t n = state.range(0), run = state.range(1);
    const bool moving = state.range(2) != 0;
    RenderFlow flow(DeviceGraphics::getInstance(), nullptr, nullptr);
    ModelBatcher* batcher = flow.getBatcher()->getModelBatcher();
    Sprites s(n, run);
    gNode->setMoving(true);
    auto frame = [&] {
        batcher->startBatch();
        for (auto& sprite : s.sprites) batcher->commit(gNode->proxy.get(), sprite.get(), 1);
        batcher->terminateBatch();
    };
    // GPU pairs made with the real driver; the second frame makes what the batcher
    // keeps for frames of this size (the early-fetch hints start from the second).
    frame();
    frame();
    gNode->setMoving(moving);
    gl::testing::startRecording(gl::testing::Mode::COUNT, false);
    for (auto _ : state) frame();
    state.counters["uploads_per_frame"] = double(gl::testing::callCount()) / double(state.iterations());
    gl::testing::stopRecording();
    state.counters["per_sprite"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor of the sprites' layout: the same sprites built the same way, and per
// sprite only a read of every cache line a commit reads (assembler object, render
// data list and render data slots, vertex, index and local arrays) and the copy of
// its vertex and index bytes into one batch, without any batching work. Beside
// the memcpy it tells the layout's cost from the batcher's own.
void BM_Gather(benchmark::State& state) {
    const int64_t n = state.range(0);
    Sprites s(n, 0);
    struct Span {
        const uint8_t* begin;
        size_t bytes;
    };
    std::vector<Span> spans;
    std::vector<const uint8_t*> vertices, indices;
    for (int64_t i = 0; i < n; ++i) {
        RenderDataList* list = s.sprites[size_t(i)]->getRenderDataList();
        RenderData* data = list->getRenderData(0);
        spans.push_back({reinterpret_cast<const uint8_t*>(s.sprites[size_t(i)].get()), sizeof(SimpleSprite2D)});
        spans.push_back({static_cast<const uint8_t*>(list->hotBegin()), sizeof(void*) * 2});
        spans.push_back({static_cast<const uint8_t*>(data->hotBegin()), data->hotBytes()});
        spans.push_back({s.locals[size_t(i)]->data(), s.locals[size_t(i)]->size()});
        vertices.push_back(data->getVData());
        indices.push_back(data->getIData());
    }
    constexpr size_t kSpansPerSprite = 4;
    constexpr size_t kLine = 64;
    std::vector<uint8_t> dstV(size_t(n) * 4 * kVertexBytes), dstI(size_t(n) * kQuadIndices * 2);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t i = 0; i < size_t(n); ++i) {
            for (size_t k = 0; k < kSpansPerSprite; ++k) {
                const Span& span = spans[i * kSpansPerSprite + k];
                for (size_t at = 0; at < span.bytes; at += kLine) sum += span.begin[at];
                sum += span.begin[span.bytes - 1];
            }
            std::memcpy(dstV.data() + i * 4 * kVertexBytes, vertices[i], 4 * kVertexBytes);
            std::memcpy(dstI.data() + i * kQuadIndices * 2, indices[i], kQuadIndices * 2);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(dstV.data());
        benchmark::DoNotOptimize(dstI.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_sprite"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: the same vertex and index bytes copied once each.
void BM_Memcpy(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<uint8_t> srcV(size_t(n) * 4 * kVertexBytes, 1), dstV(srcV.size());
    std::vector<uint8_t> srcI(size_t(n) * kQuadIndices * 2, 1), dstI(srcI.size());
    for (auto _ : state) {
        std::memcpy(dstV.data(), srcV.data(), srcV.size());
        std::memcpy(dstI.data(), srcI.data(), srcI.size());
        benchmark::DoNotOptimize(dstV.data());
        benchmark::DoNotOptimize(dstI.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_sprite"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::string name(const char* base, int64_t n, int64_t run, int moving) {
    return std::string(base) + "/" + std::to_string(n) + "/" + (run ? std::to_string(run) : "all") + "/" +
           (moving ? "moving" : "static");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!createContext()) {
        std::fprintf(stderr, "batcher_bench needs a display (run it under Xvfb)\n");
        return 1;
    }
    OneNode node;
    gNode = &node;
    for (int64_t n : kSizes) {
        benchmark::RegisterBenchmark(("Memcpy/" + std::to_string(n)).c_str(), BM_Memcpy)->Arg(n);
        benchmark::RegisterBenchmark(("Gather/" + std::to_string(n)).c_str(), BM_Gather)->Arg(n);
        for (int64_t run : kRuns) {
            for (int moving : {0, 1}) {
                benchmark::RegisterBenchmark(name("Batcher", n, run, moving).c_str(), BM_Batcher)
                    ->Args({n, run, moving});
            }
        }
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // CPU time: other work on a shared machine stretches wall time of both sides unevenly.
    std::printf(
        "\nCPU ns per sprite, and the ratio to the memcpy floor of the same bytes (target: within 4x) and to the\n"
        "gather floor (every line a commit reads, read once, and the same copy):\n");
    for (int64_t n : kSizes) {
        const double floor = reporter.cpuTime("Memcpy/" + std::to_string(n)) / double(n);
        const double gather = reporter.cpuTime("Gather/" + std::to_string(n)) / double(n);
        std::printf("  %-32s %8.2f ns/sprite  %6.2fx memcpy\n", ("Gather/" + std::to_string(n)).c_str(), gather,
                    gather / floor);
        for (int64_t run : kRuns) {
            for (int moving : {0, 1}) {
                const std::string key = name("Batcher", n, run, moving);
                const double ns = reporter.cpuTime(key) / double(n);
                std::printf("  %-32s %8.2f ns/sprite  %6.2fx memcpy (%.2f ns)  %5.2fx gather\n", key.c_str(), ns,
                            ns / floor, floor, ns / gather);
            }
        }
    }
    gNode = nullptr;
    return 0;
}
