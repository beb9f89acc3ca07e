// Script cost per frame of driving 10,000 moving sprites (children of one root) through
// node memory and the render flow, beside the same frame driven from native code in the
// same run, and beside the script's typed-array writes alone. Target: the script frame
// costs at most the native frame plus the writes (ratio of script minus writes to native
// near 1). A missed target is reported, not failed. Main thread only; no window (no
// batcher).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderFlags.h"
#include "renderer/scene/RenderFlow.h"
#include "scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"

namespace {

using orvel::RefPtr;
using orvel::SharedBufferView;
using orvel::renderer::NodeMemPool;
using orvel::renderer::NodeProxy;
using orvel::renderer::RenderFlow;
using orvel::renderer::UnitNode;
namespace NodeFlag = orvel::renderer::NodeFlag;

constexpr uint32_t kSprites = 10000;
constexpr uint32_t kSlots = kSprites + 1;  // the root, then the sprites
constexpr float kStep = 0.5f;
constexpr float kFrameTime = 0.016f;
constexpr double kTarget = 1.2;

using Bytes = std::shared_ptr<std::vector<uint8_t>>;
SharedBufferView viewOf(const Bytes& b) { return SharedBufferView(b->data(), b->size(), b); }

// The same node memory as the script's, made and moved by native code.
struct NativeScene {
    NodeMemPool pool;
    RenderFlow flow{nullptr, nullptr, nullptr};
    std::vector<Bytes> arrays;
    std::vector<RefPtr<NodeProxy>> proxies;

    NativeScene() {
        Bytes header = std::make_shared<std::vector<uint8_t>>(8, 0);
        (*header)[2] = 1;
        Bytes signs = std::make_shared<std::vector<uint8_t>>(size_t(kSlots) * 4, 0);
        for (uint32_t s = 0; s < kSlots; ++s) (*signs)[s * 4 + 2] = 1;
        pool.updateCommonData(0, viewOf(header), viewOf(signs));
        SharedBufferView views[UnitNode::ARRAY_COUNT];
        for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) {
            arrays.push_back(std::make_shared<std::vector<uint8_t>>(kSlots * UnitNode::kElementBytes[i], 0));
            views[i] = viewOf(arrays.back());
        }
        pool.updateNodeData(0, views);
        arrays.push_back(header);
        arrays.push_back(signs);
        for (uint32_t s = 0; s < kSlots; ++s) {
            float* trs = floats(UnitNode::TRS) + s * 10;
            trs[6] = trs[7] = trs[8] = trs[9] = 1.0f;
            arrays[UnitNode::OPACITY]->at(s) = 255;
            reinterpret_cast<uint32_t*>(arrays[UnitNode::DIRTY]->data())[s] =
                NodeFlag::LOCAL_TRANSFORM | NodeFlag::WORLD_TRANSFORM | NodeFlag::RENDER;
            proxies.push_back(RefPtr<NodeProxy>::adopt(new NodeProxy(0, s, "", "")));
            // A new proxy starts without a parent: the link is written after it is made.
            int32_t* parent = reinterpret_cast<int32_t*>(arrays[UnitNode::PARENT]->data()) + s * 2;
            parent[0] = parent[1] = s == 0 ? -1 : 0;
            proxies.back()->notifyUpdateParent();
        }
    }

    float* floats(size_t array) { return reinterpret_cast<float*>(arrays[array]->data()); }

    // After a rendered frame the first and the last sprite's world x is its local x.
    bool moved() {
        const float* world = floats(UnitNode::WORLD_MAT);
        const float* trs = floats(UnitNode::TRS);
        return proxies[1]->getParent() == proxies[0].get() && world[16 + 12] == trs[10] &&
               world[kSprites * 16 + 12] == trs[kSprites * 10];
    }

    void frame() {
        float* trs = floats(UnitNode::TRS);
        auto* dirty = reinterpret_cast<uint32_t*>(arrays[UnitNode::DIRTY]->data());
        for (uint32_t s = 1; s < kSlots; ++s) {
            trs[s * 10] += kStep;
            dirty[s] |= NodeFlag::LOCAL_TRANSFORM;
        }
        flow.render(proxies[0].get(), kFrameTime);
    }
};

// The script's scene; frame(true) moves and renders, frame(false) only moves. The
// frame answers whether the first and the last sprite's world x is its local x.
const char kScript[] = R"(
(function () {
  var N = %u, slots = N + 1;
  var a = {header: new Uint16Array(4), signs: new Uint16Array(slots * 2), dirty: new Uint32Array(slots),
           trs: new Float32Array(slots * 10), local: new Float32Array(slots * 16), world: new Float32Array(slots * 16),
           parent: new Int32Array(slots * 2), zOrder: new Int32Array(slots), mask: new Int32Array(slots),
           opacity: new Uint8Array(slots), is3D: new Uint8Array(slots), node: new Uint32Array(slots * 2),
           skew: new Float32Array(slots * 2)};
  a.header[1] = 1;
  var pool = new renderer.NodeMemPool();
  pool.updateCommonData(0, a.header, a.signs);
  pool.updateNodeData(0, a.dirty, a.trs, a.local, a.world, a.parent, a.zOrder, a.mask, a.opacity, a.is3D, a.node,
                      a.skew);
  // The flow first: proxies join the levels of the flow that exists when they are linked.
  var flow = new renderer.RenderFlow(null, null, null), proxies = [];
  for (var s = 0; s < slots; s++) {
    a.signs[s * 2 + 1] = 1;
    a.trs[s * 10 + 6] = a.trs[s * 10 + 7] = a.trs[s * 10 + 8] = a.trs[s * 10 + 9] = 1;
    a.opacity[s] = 255;
    a.dirty[s] = 0x4 | 0x8 | 0x80;
    proxies.push(new renderer.NodeProxy(0, s, '', ''));
    // A new proxy starts without a parent: the link is written after it is made.
    a.parent[s * 2] = a.parent[s * 2 + 1] = s === 0 ? -1 : 0;
    proxies[s].notifyUpdateParent();
  }
  // The frame holds the pool, the flow and every proxy, as a game's scene does: a
  // collected pool takes its node memory with it, and a collected proxy leaves the flow.
  var scene = {pool: pool, flow: flow, proxies: proxies}, trs = a.trs, dirty = a.dirty, world = a.world;
  return function (render) {
    for (var s = 1; s < slots; s++) { trs[s * 10] += %g; dirty[s] |= 0x4; }
    if (render) scene.flow.render(scene.proxies[0], %g);
    return world[16 + 12] === trs[10] && world[N * 16 + 12] === trs[N * 10];
  };
})()
)";

// The newest node memory pool is the one the render flows read, so each benchmark
// makes its own scene when it starts.
bool makeScriptScene(se::Value* frame) {
    char code[sizeof(kScript) + 64];
    std::snprintf(code, sizeof(code), kScript, kSprites, static_cast<double>(kStep), static_cast<double>(kFrameTime));
    return se::ScriptEngine::getInstance()->evalString(code, -1, frame, "renderer_bench.js") && frame->isObject();
}

void BM_NativeFrame(benchmark::State& state) {
    NativeScene scene;
    for (auto _ : state) scene.frame();
    if (!scene.moved()) bench::fail(state, "the flow did not move the sprites");
}

void runScript(benchmark::State& state, bool render) {
    se::HandleScope scope;
    se::Value frame;
    if (!makeScriptScene(&frame)) return bench::skip(state, "script scene failed");
    se::ValueArray args{se::Value(render)};
    se::Value result;
    for (auto _ : state) frame.toObject()->call(args, nullptr, &result);
    if (render && !result.toBoolean()) bench::fail(state, "the flow did not move the sprites");
}

void BM_ScriptFrame(benchmark::State& state) { runScript(state, true); }
void BM_ScriptWritesOnly(benchmark::State& state) { runScript(state, false); }

BENCHMARK(BM_NativeFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptWritesOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addBeforeInitHook([] { JSBClassType::init(); });
    engine->addAfterCleanupHook([] { JSBClassType::destroy(); });
    engine->addRegisterCallback(register_all_gfx);
    engine->addRegisterCallback(register_all_renderer);
    if (!engine->start()) {
        std::fprintf(stderr, "script engine did not start\n");
        return 1;
    }
    {
        bench::initialize(argc, argv, 5);
        bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        const double native = reporter.nanoseconds("BM_NativeFrame");
        const double script = reporter.nanoseconds("BM_ScriptFrame");
        const double writes = reporter.nanoseconds("BM_ScriptWritesOnly");
        if (native > 0 && script > 0 && writes > 0) {
            const double beyond = (script - writes) / native;
            std::printf("\n%u sprites: native frame %.1f us, script frame %.1f us, script writes %.1f us\n", kSprites,
                        native / 1e3, script / 1e3, writes / 1e3);
            std::printf("script frame / native frame: %.2f\n", script / native);
            std::printf("(script frame - script writes) / native frame: %.2f (target <= %.1f): %s\n", beyond, kTarget,
                        beyond <= kTarget ? "met" : "MISSED");
        }
    }
    engine->cleanup();
    se::ScriptEngine::destroyInstance();
    return bench::finish();
}
