// The render flow's two matrix passes over node memory, serial and split with the
// worker, beside the same matrix work done with GLM in a plain loop over plain
// arrays in the same run; the teardown of a flat layer of 1k/10k/100k siblings, at
// once and one sibling at a time from either end; and middleware IO buffer writes
// beside raw stores of the same bytes. Prints ns per node (per vertex for the
// buffers) and the ratios at the end: targets are the local and world passes within
// 1.2x of the GLM loop serially, the split faster than serial from 10k nodes,
// teardowns that grow linearly (CPU time per sibling at 100k within 2x of that at
// 1k, and the heap bytes per sibling at once), and IO buffer writes as the middleware
// writers do them (a check per vertex or per block) within 1.5x of raw stores; a
// check per value is reported beside them. A missed target is reported, not failed.
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "editor-support/middleware/IOBuffer.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/ParallelTask.h"
#include "renderer/scene/RenderFlags.h"
#include "renderer/scene/RenderFlow.h"

namespace {

using orvel::RefPtr;
using orvel::SharedBufferView;
using orvel::renderer::NodeMemPool;
using orvel::renderer::NodeProxy;
using orvel::renderer::RenderFlow;
using orvel::renderer::UnitCommon;
using orvel::renderer::UnitNode;
namespace NodeFlag = orvel::renderer::NodeFlag;

constexpr int kUnits = 8;  // enough units for the local pass to split
const int64_t kSizes[] = {1000, 10000, 100000};

using Bytes = std::shared_ptr<std::vector<uint8_t>>;
SharedBufferView viewOf(const Bytes& b) { return SharedBufferView(b->data(), b->size(), b); }

// A tree of n nodes in node memory over eight units: a root, sqrt(n) containers
// and leaves under them, as a game screen is laid out; or, flat, a root and n - 1
// children of it.
struct Scene {
    NodeMemPool pool;
    RenderFlow flow{nullptr, nullptr, nullptr};
    std::vector<Bytes> arrays[kUnits];
    std::vector<RefPtr<NodeProxy>> proxies;
    std::vector<int> parents;
    uint32_t slots;

    explicit Scene(int64_t n, bool flat = false) : slots(static_cast<uint32_t>(n / kUnits + 1)) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int unit = 0; unit < kUnits; ++unit) {
            Bytes header = std::make_shared<std::vector<uint8_t>>(8, 0);
            (*header)[2] = 1;
            Bytes signs = std::make_shared<std::vector<uint8_t>>(size_t(slots) * 4, 0);
            for (uint32_t s = 0; s < slots; ++s) (*signs)[s * 4 + 2] = 1;
            pool.updateCommonData(unit, viewOf(header), viewOf(signs));
            SharedBufferView views[UnitNode::ARRAY_COUNT];
            for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) {
                arrays[unit].push_back(std::make_shared<std::vector<uint8_t>>(slots * UnitNode::kElementBytes[i], 0));
                views[i] = viewOf(arrays[unit].back());
            }
            arrays[unit].push_back(header);
            arrays[unit].push_back(signs);
            pool.updateNodeData(unit, views);
            for (uint32_t s = 0; s < slots; ++s) {
                float* trs = reinterpret_cast<float*>(arrays[unit][UnitNode::TRS]->data()) + s * 10;
                const float half = u(rng);
                trs[0] = u(rng) * 100;
                trs[1] = u(rng) * 100;
                trs[5] = std::sin(half);
                trs[6] = std::cos(half);
                trs[7] = 1.0f + u(rng) * 0.5f;
                trs[8] = 1.0f + u(rng) * 0.5f;
                trs[9] = 1.0f;
                arrays[unit][UnitNode::OPACITY]->at(s) = 200;
            }
        }
        const int containers = static_cast<int>(std::sqrt(double(n)));
        for (int64_t i = 0; i < n; ++i) {
            const int parent = i == 0 ? -1 : (flat || i <= containers ? 0 : 1 + int(i % containers));
            addNode(static_cast<uint32_t>(i), parent);
        }
    }

    void addNode(uint32_t i, int parent) {
        const uint32_t unit = unitOf(i), slot = slotOf(i);
        proxies.push_back(RefPtr<NodeProxy>::adopt(new NodeProxy(unit, slot, "", "")));
        // The proxy starts without a parent; script then names one and relinks.
        int32_t* element = reinterpret_cast<int32_t*>(arrays[unit][UnitNode::PARENT]->data()) + slot * 2;
        element[0] = parent < 0 ? -1 : int32_t(unitOf(uint32_t(parent)));
        element[1] = parent < 0 ? -1 : int32_t(slotOf(uint32_t(parent)));
        proxies.back()->notifyUpdateParent();
        parents.push_back(parent);
    }

    // Script fills a unit's slots before it takes the next unit.
    uint32_t unitOf(uint32_t node) const { return node / slots; }
    uint32_t slotOf(uint32_t node) const { return node % slots; }
    float* world(uint32_t node) const {
        return reinterpret_cast<float*>(arrays[unitOf(node)][UnitNode::WORLD_MAT]->data()) + slotOf(node) * 16;
    }

    // Every live node's local matrix to rebuild.
    void markLocalDirty() {
        for (int unit = 0; unit < kUnits; ++unit) {
            uint32_t* dirty = reinterpret_cast<uint32_t*>(arrays[unit][UnitNode::DIRTY]->data());
            for (uint32_t s = 0; s < slots; ++s) dirty[s] |= NodeFlag::LOCAL_TRANSFORM;
        }
    }
};

// The same data as plain arrays, for the GLM loops.
struct Plain {
    std::vector<float> trs;
    std::vector<glm::mat4> local, world;
    std::vector<uint8_t> opacity, realOpacity;
    std::vector<int> parents;

    explicit Plain(const Scene& scene, int64_t n) : local(size_t(n)), world(size_t(n)), parents(scene.parents) {
        for (int64_t i = 0; i < n; ++i) {
            const float* t =
                reinterpret_cast<const float*>(scene.arrays[scene.unitOf(uint32_t(i))][UnitNode::TRS]->data()) +
                scene.slotOf(uint32_t(i)) * 10;
            trs.insert(trs.end(), t, t + 10);
        }
        opacity.assign(size_t(n), 200);
        realOpacity.assign(size_t(n), 255);
    }
};

void finish(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

void BM_LocalPass(benchmark::State& state, bool split) {
    Scene scene(state.range(0));
    scene.flow.setParallelPasses(split);
    for (auto _ : state) {
        scene.markLocalDirty();
        scene.flow.calculateLocalMatrices();
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_LocalGlm(benchmark::State& state) {
    Scene scene(state.range(0));
    Plain plain(scene, state.range(0));
    const size_t n = plain.local.size();
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            const float* t = &plain.trs[i * 10];
            plain.local[i] = glm::translate(glm::mat4(1.0f), glm::vec3(t[0], t[1], 0.0f)) *
                             glm::mat4_cast(glm::quat(t[6], t[3], t[4], t[5])) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(t[7], t[8], 1.0f));
        }
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_WorldPass(benchmark::State& state, bool split) {
    Scene scene(state.range(0));
    scene.flow.setParallelPasses(split);
    scene.markLocalDirty();
    scene.flow.calculateLocalMatrices();
    // The root's change flag stays raised: every other node is recomputed each time.
    scene.flow.calculateWorldMatrices();
    float* leafWorld = scene.world(uint32_t(state.range(0) - 1));
    leafWorld[12] = NAN;
    scene.flow.calculateWorldMatrices();
    if (std::isnan(leafWorld[12])) {
        return bench::skip(state, "the world pass did not recompute the leaves");
    }
    for (auto _ : state) {
        scene.flow.calculateWorldMatrices();
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_WorldGlm(benchmark::State& state) {
    Scene scene(state.range(0));
    Plain plain(scene, state.range(0));
    const size_t n = plain.world.size();
    for (size_t i = 0; i < n; ++i) {
        const float* t = &plain.trs[i * 10];
        plain.local[i] = glm::translate(glm::mat4(1.0f), glm::vec3(t[0], t[1], 0.0f)) *
                         glm::mat4_cast(glm::quat(t[6], t[3], t[4], t[5])) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(t[7], t[8], 1.0f));
    }
    for (auto _ : state) {
        // Parents come before their children in node order.
        for (size_t i = 0; i < n; ++i) {
            const int p = plain.parents[i];
            if (p < 0) {
                plain.world[i] = plain.local[i];
                plain.realOpacity[i] = plain.opacity[i];
            } else {
                plain.world[i] = plain.world[size_t(p)] * plain.local[i];
                plain.realOpacity[i] = uint8_t(double(float(plain.opacity[i] * plain.realOpacity[size_t(p)])) / 255.0);
            }
        }
        benchmark::ClobberMemory();
    }
    finish(state);
}

size_t heapInUse() { return mallinfo2().uordblks; }

// A flat layer torn down at once, as a restart or a scene change drops every script
// reference: the root goes first (its children become roots), then each sibling in
// order. Timed: the drops only. Heap bytes per sibling: held by the built scene
// beyond its node memory, and left once it is gone.
void BM_Teardown(benchmark::State& state) {
    const int64_t n = state.range(0);
    double held = 0;
    double left = 0;
    // One teardown first, untimed: the heap has then grown to the scene's size, so what
    // is timed is the teardown and not first touches of fresh memory.
    std::make_unique<Scene>(n, true)->proxies.clear();
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = heapInUse();
        auto scene = std::make_unique<Scene>(n, true);
        size_t nodeMemory = 0;
        for (const auto& unit : scene->arrays) {
            for (const Bytes& bytes : unit) nodeMemory += bytes->capacity();
        }
        held = double(heapInUse() - before - nodeMemory) / double(n);
        state.ResumeTiming();
        scene->proxies.clear();
        state.PauseTiming();
        scene.reset();
        left = (double(heapInUse()) - double(before)) / double(n);
        state.ResumeTiming();
    }
    state.counters["heldB"] = held;
    state.counters["leftB"] = left;
    finish(state);
}

// A flat layer whose siblings are destroyed one at a time while their parent lives,
// as a scene change that destroys each of its nodes does, from the first sibling or
// from the last; then the root, and every reference dropped. Timed: all of it.
void BM_TeardownOneByOne(benchmark::State& state, bool fromBack) {
    const int64_t n = state.range(0);
    std::make_unique<Scene>(n, true)->proxies.clear();
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>(n, true);
        std::vector<RefPtr<NodeProxy>>& proxies = scene->proxies;
        state.ResumeTiming();
        for (int64_t k = 1; k < n; ++k) proxies[size_t(fromBack ? n - k : k)]->destroyImmediately();
        proxies[0]->destroyImmediately();
        proxies.clear();
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    finish(state);
}

void BM_ParallelRoundTrip(benchmark::State& state) {
    orvel::renderer::ParallelTask task;
    task.init(1);
    task.pushTask(0, [](int32_t) {});
    for (auto _ : state) {
        task.beginAllTasks();
        task.waitAllTasks();
    }
}

constexpr int64_t kVertices = 1000000;
constexpr uint32_t kVertexBytes = 20;
constexpr int64_t kQuadVertices = 4;  // the smallest block a middleware writer fills at once

// One checked write per value: five checks per vertex.
void BM_IOBufferWrites(benchmark::State& state) {
    orvel::middleware::IOBuffer buffer(1024);
    buffer.checkSpace(uint32_t(kVertices * kVertexBytes), false);
    for (auto _ : state) {
        buffer.reset();
        for (int64_t v = 0; v < kVertices; ++v) {
            const float f = float(v);
            buffer.writeFloat32(f);
            buffer.writeFloat32(-f);
            buffer.writeFloat32(0.25f);
            buffer.writeFloat32(0.75f);
            buffer.writeUint32(uint32_t(v));
        }
        benchmark::DoNotOptimize(buffer.getBuffer());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

// One checked write per vertex through a writer, as the index and record loops do.
void BM_IOBufferRecordWrites(benchmark::State& state) {
    orvel::middleware::IOBuffer buffer(1024);
    buffer.checkSpace(uint32_t(kVertices * kVertexBytes), false);
    for (auto _ : state) {
        buffer.reset();
        {
            orvel::middleware::IOBuffer::Writer out(buffer);
            for (int64_t v = 0; v < kVertices; ++v) {
                const float f = float(v);
                out.write(f, -f, 0.25f, 0.75f, uint32_t(v));
            }
        }
        benchmark::DoNotOptimize(buffer.getBuffer());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

// One checked block per quad, filled with plain stores, as the particle, Spine and
// label writers fill theirs (their blocks are a quad or larger).
void BM_IOBufferQuadBlocks(benchmark::State& state) {
    orvel::middleware::IOBuffer buffer(1024);
    buffer.checkSpace(uint32_t(kVertices * kVertexBytes), false);
    for (auto _ : state) {
        buffer.reset();
        for (int64_t v = 0; v < kVertices; v += kQuadVertices) {
            uint8_t* p = buffer.room(uint32_t(kQuadVertices * kVertexBytes));
            if (!p) break;
            for (int64_t k = 0; k < kQuadVertices; ++k) {
                const float f[4] = {float(v + k), -float(v + k), 0.25f, 0.75f};
                const uint32_t colour = uint32_t(v + k);
                std::memcpy(p + k * kVertexBytes, f, sizeof(f));
                std::memcpy(p + k * kVertexBytes + 16, &colour, 4);
            }
            buffer.move(uint32_t(kQuadVertices * kVertexBytes));
        }
        benchmark::DoNotOptimize(buffer.getBuffer());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_RawStores(benchmark::State& state) {
    std::vector<uint8_t> storage(size_t(kVertices) * 20);
    for (auto _ : state) {
        uint8_t* p = storage.data();
        for (int64_t v = 0; v < kVertices; ++v) {
            const float f[4] = {float(v), -float(v), 0.25f, 0.75f};
            const uint32_t colour = uint32_t(v);
            std::memcpy(p, f, sizeof(f));
            std::memcpy(p + 16, &colour, 4);
            p += 20;
        }
        benchmark::DoNotOptimize(storage.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void registerAll() {
    for (int64_t n : kSizes) {
        const std::string size = std::to_string(n);
        benchmark::RegisterBenchmark(("LocalPass/serial/" + size).c_str(), BM_LocalPass, false)->Arg(n);
        benchmark::RegisterBenchmark(("LocalPass/split/" + size).c_str(), BM_LocalPass, true)->Arg(n);
        benchmark::RegisterBenchmark(("LocalGlm/" + size).c_str(), BM_LocalGlm)->Arg(n);
        benchmark::RegisterBenchmark(("WorldPass/serial/" + size).c_str(), BM_WorldPass, false)->Arg(n);
        benchmark::RegisterBenchmark(("WorldPass/split/" + size).c_str(), BM_WorldPass, true)->Arg(n);
        benchmark::RegisterBenchmark(("WorldGlm/" + size).c_str(), BM_WorldGlm)->Arg(n);
        // A few drops of the largest layer are enough; setting each up costs more.
        benchmark::RegisterBenchmark(("Teardown/" + size).c_str(), BM_Teardown)
            ->Arg(n)
            ->Iterations(std::max<int64_t>(3, 300000 / n))
            ->Unit(benchmark::kMillisecond);
        for (bool fromBack : {false, true}) {
            const std::string name = std::string("TeardownOneByOne/") + (fromBack ? "back/" : "front/") + size;
            benchmark::RegisterBenchmark(name.c_str(), BM_TeardownOneByOne, fromBack)
                ->Arg(n)
                ->Iterations(std::max<int64_t>(3, 300000 / n))
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("ParallelRoundTrip", BM_ParallelRoundTrip);
    benchmark::RegisterBenchmark("IOBufferWrites", BM_IOBufferWrites)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("IOBufferRecordWrites", BM_IOBufferRecordWrites)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("IOBufferQuadBlocks", BM_IOBufferQuadBlocks)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RawStores", BM_RawStores)->Unit(benchmark::kMillisecond);
}

}  // namespace

// The ratio reporter, also keeping the teardown's heap counters (of the last run kept).
class Reporter : public bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            auto held = run.counters.find("heldB");
            if (held != run.counters.end()) heldBytes[run.run_name.function_name] = held->second.value;
        }
    }
    // Heap bytes per sibling held by a built flat layer; negative when not run.
    double held(const std::string& name) const {
        auto it = heldBytes.find(name);
        return it == heldBytes.end() ? -1 : it->second;
    }

private:
    std::map<std::string, double> heldBytes;
};

int main(int argc, char** argv) {
    // Freed memory stays with the process, as in a game's long-lived heap: otherwise each
    // teardown hands the scene's pages back and the next touches them again, and those
    // page faults (costly on a virtual machine) would be measured instead of the work.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    bench::initialize(argc, argv, 5);
    registerAll();
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nns per node (%u hardware threads)\n", std::thread::hardware_concurrency());
    std::printf("%-8s %12s %12s %12s %12s %12s %12s\n", "nodes", "local", "local split", "GLM local", "world",
                "world split", "GLM world");
    auto perNode = [&](const std::string& name, int64_t n) {
        double ns = reporter.nanoseconds(name);
        return ns < 0 ? -1.0 : ns / double(n);
    };
    for (int64_t n : kSizes) {
        const std::string s = std::to_string(n);
        std::printf("%-8lld %12.2f %12.2f %12.2f %12.2f %12.2f %12.2f\n", static_cast<long long>(n),
                    perNode("LocalPass/serial/" + s, n), perNode("LocalPass/split/" + s, n),
                    perNode("LocalGlm/" + s, n), perNode("WorldPass/serial/" + s, n),
                    perNode("WorldPass/split/" + s, n), perNode("WorldGlm/" + s, n));
    }
    std::printf("\nteardown of a flat layer (ns per node)\n%-8s %12s %16s %12s %12s\n", "siblings", "at once",
                "heap B per node", "one by one", "from back");
    for (int64_t n : kSizes) {
        const std::string s = std::to_string(n);
        std::printf("%-8lld %12.1f %16.1f %12.1f %12.1f\n", static_cast<long long>(n), perNode("Teardown/" + s, n),
                    reporter.held("Teardown/" + s), perNode("TeardownOneByOne/front/" + s, n),
                    perNode("TeardownOneByOne/back/" + s, n));
    }
    std::printf("\nratios (target)\n");
    auto line = [&](const std::string& what, double ratio, double target, bool below) {
        const bool met = ratio >= 0 && (below ? ratio <= target : ratio < target);
        std::printf("  %-44s %6.2f  (%s %.2f) %s\n", what.c_str(), ratio, below ? "<=" : "<", target,
                    ratio < 0 ? "not run" : (met ? "met" : "MISSED"));
    };
    for (int64_t n : kSizes) {
        const std::string s = std::to_string(n);
        line("local pass serial / GLM loop, " + s, reporter.ratio("LocalPass/serial/" + s, "LocalGlm/" + s), 1.2, true);
        line("world pass serial / GLM loop, " + s, reporter.ratio("WorldPass/serial/" + s, "WorldGlm/" + s), 1.2, true);
        if (n >= 10000) {
            line("local pass split / serial, " + s, reporter.ratio("LocalPass/split/" + s, "LocalPass/serial/" + s),
                 1.0, false);
            line("world pass split / serial, " + s, reporter.ratio("WorldPass/split/" + s, "WorldPass/serial/" + s),
                 1.0, false);
        }
    }
    // Linear growth: the cost per sibling stays the same from 1k to 100k (CPU time,
    // which other work on the machine sways less; both are in milliseconds).
    auto growth = [&](const std::string& name) {
        const double smallCpu = reporter.cpuTime(name + std::to_string(kSizes[0])) / double(kSizes[0]);
        const double largeCpu = reporter.cpuTime(name + std::to_string(kSizes[2])) / double(kSizes[2]);
        return smallCpu > 0 && largeCpu >= 0 ? largeCpu / smallCpu : -1;
    };
    const std::string small = "Teardown/" + std::to_string(kSizes[0]);
    const std::string large = "Teardown/" + std::to_string(kSizes[2]);
    line("teardown CPU per sibling, 100k / 1k", growth("Teardown/"), 2.0, true);
    line("one by one from the front, 100k / 1k", growth("TeardownOneByOne/front/"), 2.0, true);
    line("one by one from the back, 100k / 1k", growth("TeardownOneByOne/back/"), 2.0, true);
    const double smallHeld = reporter.held(small);
    const double largeHeld = reporter.held(large);
    line("teardown heap per sibling, 100k / 1k", smallHeld > 0 && largeHeld >= 0 ? largeHeld / smallHeld : -1, 2.0,
         true);
    // The target is for the writes the middleware code does: a check per vertex
    // record or per block. A check per value is reported beside them.
    line("IO buffer vertex writes / raw stores", reporter.ratio("IOBufferRecordWrites", "RawStores"), 1.5, true);
    line("IO buffer quad blocks / raw stores", reporter.ratio("IOBufferQuadBlocks", "RawStores"), 1.5, true);
    std::printf("  %-44s %6.2f\n", "IO buffer per-value writes / raw stores",
                reporter.ratio("IOBufferWrites", "RawStores"));
    std::printf("  parallel hand-off (begin + wait): %.0f ns\n", reporter.nanoseconds("ParallelRoundTrip"));
    return bench::finish();
}
