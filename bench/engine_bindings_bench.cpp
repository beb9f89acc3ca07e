// What the script path adds to canvas text: a script loop of fillText on
// jsb.CanvasRenderingContext2D whose buffer callback receives a Uint8Array copy
// of the 512 x 128 canvas, against the same drawing called natively with a
// callback that copies the buffer once. Both run in one process, repeated and
// interleaved; the ratio of their medians is printed.
#include "BenchSupport.h"
#include "platform/CanvasRenderingContext2D.h"
#include "scripting/js-bindings/auto/jsb_orvel_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_orvel_manual.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// With four bytes per pixel, one canvas buffer is 512 * 128 * 4 = 262,144 bytes, and 20 draws
// deliver 5,242,880. Both benchmarks check their byte count against that product.
constexpr int kWidth = 512;
constexpr int kHeight = 128;
constexpr int kDrawsPerRun = 20;
const char* const kFont = "24px DejaVu Sans";
const char* const kLabel = "Score: 12345 Lv. 99!";

// The evaluated script returns a function that closes over the context and the byte counter.
// Canvas creation and font set-up therefore happen once, before the timed loop.
void BM_ScriptFillTextWithCallback(benchmark::State& state) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    const std::string code =
        "(function() {"
        "  var ctx = new jsb.CanvasRenderingContext2D(" +
        std::to_string(kWidth) + ", " + std::to_string(kHeight) +
        ");"
        "  ctx.font = '" +
        kFont +
        "'; ctx.fillStyle = '#ffffff';"
        "  var bytes = 0;"
        "  ctx._setCanvasBufferUpdatedCallback(function(d) { bytes += d.length; });"
        "  return function(n) { bytes = 0; for (var i = 0; i < n; ++i) ctx.fillText('" +
        kLabel +
        "', 4, 40); return bytes; };"
        "})()";
    se::Value run;
    if (!engine->evalString(code.c_str(), -1, &run, "bench.js") || !run.isObject()) {
        return bench::skip(state, "setup failed");
    }
    se::ValueArray args{se::Value(static_cast<int32_t>(kDrawsPerRun))};
    se::Value result;
    for (auto _ : state) {
        // One call into the script covers 20 draws, which spreads the cost of entering the engine
        // over all of them.
        run.toObject()->call(args, nullptr, &result);
        benchmark::DoNotOptimize(result.toNumber());
    }
    // The script resets its counter on each call, so the last result alone must equal the full
    // product. A callback that was skipped or got a short buffer fails the benchmark.
    if (result.toNumber() != double(kDrawsPerRun) * kWidth * kHeight * 4) bench::fail(state, "wrong byte count");
    state.SetItemsProcessed(state.iterations() * kDrawsPerRun);
}

void BM_NativeFillTextWithCallback(benchmark::State& state) {
    orvel::CanvasRenderingContext2D ctx(kWidth, kHeight);
    ctx.set_font(kFont);
    ctx.set_fillStyle("#ffffff");
    // Lives outside the callback, so after the first draw assign reuses its storage and each later
    // draw pays for the copy but not for an allocation.
    std::vector<unsigned char> copy;
    size_t bytes = 0;
    // The callback refers to copy and bytes by reference, so it is valid only while this
    // function's locals live.
    ctx.setCanvasBufferUpdatedCallback([&](const orvel::Data& d) {
        copy.assign(d.getBytes(), d.getBytes() + d.getSize());
        bytes += copy.size();
    });
    for (auto _ : state) {
        // Reset in each iteration, so the check after the loop sees the bytes of the last
        // iteration only, as in the script version.
        bytes = 0;
        for (int i = 0; i < kDrawsPerRun; ++i) ctx.fillText(kLabel, 4, 40);
        benchmark::DoNotOptimize(copy.data());
    }
    if (bytes != size_t(kDrawsPerRun) * kWidth * kHeight * 4) bench::fail(state, "wrong byte count");
    state.SetItemsProcessed(state.iterations() * kDrawsPerRun);
}

BENCHMARK(BM_ScriptFillTextWithCallback)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeFillTextWithCallback)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // The hooks and register callbacks have to be in place before start, which is when the engine
    // sets up its classes and bindings.
    engine->addBeforeInitHook([] { JSBClassType::init(); });
    engine->addAfterCleanupHook([] { JSBClassType::destroy(); });
    engine->addRegisterCallback(register_all_engine);
    engine->addRegisterCallback(register_all_engine_manual);
    if (!engine->start()) {
        std::fprintf(stderr, "script engine did not start\n");
        return 1;
    }
    bench::initialize(argc, argv, 7);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double script = reporter.time("BM_ScriptFillTextWithCallback");
    const double native = reporter.time("BM_NativeFillTextWithCallback");
    // Both times are needed for a ratio, so running with a filter that drops one benchmark prints
    // none.
    if (script > 0 && native > 0)
        std::printf("script/native fillText with callback time ratio: %.2f\n", script / native);
    benchmark::Shutdown();
    // The script values used by the benchmark are locals and already gone, so no handle outlives
    // the engine when it is cleaned up and then destroyed.
    engine->cleanup();
    se::ScriptEngine::destroyInstance();
    return bench::finish();
}
