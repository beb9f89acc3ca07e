// Cost of script calls to a Spine bone through its generated binding (getWorldX,
// setX and the overloaded updateWorldTransform without arguments, 1e6 each per run)
// against a bare V8 accessor calling the same getter on the same bone, measured in
// one run; prints the ratios. Target: within 2x for the first two. Main thread only.
#include "BenchSupport.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/SkeletonData.h"
#include "editor-support/spine/SkeletonJson.h"
#include "editor-support/spine/spine.h"
#include "scripting/js-bindings/auto/jsb_orvel_spine_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Times script loops that all work on one native bone. The skeleton has to exist before the engine
// starts, because the register callbacks hand its bone to script twice: as the global "bone"
// through the generated binding, and as "bareBone", a hand-made object with a single accessor.
// Each benchmark passes a loop body to runLoop, which compiles it and calls it with kCallsPerRun.
// Teardown runs the other way, engine first and skeleton last.
constexpr int kCallsPerRun = 1000000;
// Compares whole loops, so the loop's own cost is in both times: 30 ms against 20 ms is a ratio of
// 1.5 and meets the target.
constexpr double kTargetRatio = 2.0;

// Two bones, enough for a parent and a child with a world transform.
const char* const kSkeletonJson =
    R"({"skeleton":{"spine":"3.8.99"},"bones":[{"name":"root"},{"name":"hip","parent":"root","x":3}],)"
    R"("slots":[],"skins":[{"name":"default","attachments":{}}],"animations":{}})";

// The skeleton points into this data, so the data is declared first and released last.
std::unique_ptr<spine::SkeletonData> gData;
std::unique_ptr<spine::Skeleton> gSkeleton;

// Index 1 is "hip", the child, whose world x is 3 after the first updateWorldTransform. Valid only
// once main has made gSkeleton.
spine::Bone* benchBone() { return gSkeleton->getBones()[1]; }

// The bare reference: the receiver's native pointer from its internal field, one call.
void bareWorldX(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Object> self = info.This();
    // The cast must name the same type that registerBare stored, since the field holds an untyped
    // pointer.
    auto* bone = static_cast<spine::Bone*>(self->GetAlignedPointerFromInternalField(0));
    info.GetReturnValue().Set(static_cast<double>(bone->getWorldX()));
}

bool registerBare(se::Object* global) {
    v8::Isolate* isolate = se::ScriptEngine::getInstance()->getIsolate();
    // Frees the local handles on return; the instance lives on because the global object refers to
    // it.
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate);
    // Must be set before NewInstance, or the instance would have no field 0 to hold the bone.
    tmpl->SetInternalFieldCount(1);
    tmpl->SetAccessor(v8::String::NewFromUtf8Literal(isolate, "worldX"), bareWorldX);
    v8::Local<v8::Object> instance = tmpl->NewInstance(context).ToLocalChecked();
    // V8 needs an aligned pointer here, which a heap-allocated bone is. The script object does not
    // own the bone.
    instance->SetAlignedPointerInInternalField(0, benchBone());
    return global->getJsHandle()
        ->Set(context, v8::String::NewFromUtf8Literal(isolate, "bareBone"), instance)
        .FromMaybe(false);
}

bool registerBone(se::Object* global) {
    se::Value bone;
    // The property is set only when the conversion succeeded.
    return native_ptr_to_rooted_seval<spine::Bone>(benchBone(), &bone) && global->setProperty("bone", bone);
}

// Wraps body in a script function whose loop makes all the calls, so an iteration crosses from C++
// into script just once. The body may use i, the sum s and the globals; s is returned so that the
// values read are used.
void runLoop(benchmark::State& state, const char* body) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::Value run;
    std::string code =
        std::string("(function(n) { var s = 0; for (var i = 0; i < n; ++i) { ") + body + " } return s; })";
    if (!engine->evalString(code.c_str(), -1, &run, "bench.js") || !run.isObject()) {
        return bench::skip(state, "setup failed");
    }
    se::ValueArray args{se::Value(static_cast<int32_t>(kCallsPerRun))};
    se::Value result;
    for (auto _ : state) {
        run.toObject()->call(args, nullptr, &result);
        benchmark::DoNotOptimize(result.toNumber());
    }
    // Items are script calls, so the reported rate is calls per second.
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

void BM_BoundGetWorldX(benchmark::State& state) { runLoop(state, "s += bone.getWorldX();"); }
// Leaves the bone's local x at 999999 for the benchmarks that follow. Its world position changes
// only with the next updateWorldTransform.
void BM_BoundSetX(benchmark::State& state) { runLoop(state, "bone.setX(i);"); }
void BM_BoundUpdateWorldTransform(benchmark::State& state) { runLoop(state, "bone.updateWorldTransform();"); }
void BM_BareWorldX(benchmark::State& state) { runLoop(state, "s += bareBone.worldX;"); }

BENCHMARK(BM_BoundGetWorldX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundSetX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundUpdateWorldTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWorldX)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The cast picks the Atlas constructor, as a plain nullptr would be ambiguous. No atlas is
    // needed because the skeleton has no attachments.
    spine::SkeletonJson reader(static_cast<spine::Atlas*>(nullptr));
    gData.reset(reader.readSkeletonData(kSkeletonJson));
    if (!gData) {
        fprintf(stderr, "bench skeleton did not load\n");
        return 1;
    }
    gSkeleton.reset(new spine::Skeleton(gData.get()));
    // Gives the bones their world positions before any getter is timed.
    gSkeleton->updateWorldTransform();

    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addBeforeInitHook([] { JSBClassType::init(); });
    engine->addAfterCleanupHook([] { JSBClassType::destroy(); });
    // Comes before registerBone, which needs the Bone class registered to wrap the pointer.
    engine->addRegisterCallback(register_all_spine);
    engine->addRegisterCallback(registerBone);
    engine->addRegisterCallback(registerBare);
    if (!engine->start()) {
        fprintf(stderr, "script engine did not start\n");
        return 1;
    }
    bench::initialize(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* const bound[] = {"BM_BoundGetWorldX", "BM_BoundSetX"};
    for (const char* name : bound) {
        double ratio = reporter.ratio(name, "BM_BareWorldX");
        if (ratio >= 0) {
            printf("%s / bare accessor time ratio: %.2f (target <= %.1f): %s\n", name, ratio, kTargetRatio,
                   ratio <= kTargetRatio ? "met" : "NOT met");
        }
    }
    // The world transform's own arithmetic is in this one: a figure, not a target.
    double ratio = reporter.ratio("BM_BoundUpdateWorldTransform", "BM_BareWorldX");
    if (ratio >= 0) printf("BM_BoundUpdateWorldTransform / bare accessor time ratio: %.2f\n", ratio);
    benchmark::Shutdown();
    // Script objects still point at the bone, so the engine goes before the skeleton.
    engine->cleanup();
    se::ScriptEngine::destroyInstance();
    gSkeleton.reset();
    gData.reset();
    return bench::finish();
}
