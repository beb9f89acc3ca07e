// Cost of a script call to a bound native method with two number arguments
// (generated binding, full wrapper runtime) against a bare V8 FunctionTemplate
// callback doing the same work, measured in one run; prints their ratio.
// Target: the bound call costs at most 2.5 times the bare one.
#include "BenchSupport.h"
#include "ScriptCallBench.h"

#include "bench_bindings/jsb_bench_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kCallsPerRun = 1000;
constexpr double kTargetRatio = 2.5;

// The same work as the bound method: native receiver from the internal field,
// two numbers, one native call, a number back.
void bareAdd(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Object> self = info.This();
    auto* point = self->InternalFieldCount() > 0
                      ? static_cast<orvel_bench::Point*>(self->GetAlignedPointerFromInternalField(0))
                      : nullptr;
    if (!point || info.Length() != 2 || !info[0]->IsNumber() || !info[1]->IsNumber()) return;
    double a = info[0].As<v8::Number>()->Value();
    double b = info[1].As<v8::Number>()->Value();
    info.GetReturnValue().Set(point->add(a, b));
}

orvel_bench::Point gBarePoint;

bool registerBare(se::Object* global) {
    v8::Isolate* isolate = se::ScriptEngine::getInstance()->getIsolate();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate);
    tmpl->InstanceTemplate()->SetInternalFieldCount(1);
    tmpl->PrototypeTemplate()->Set(isolate, "add", v8::FunctionTemplate::New(isolate, bareAdd));
    v8::Local<v8::Object> instance = tmpl->GetFunction(context).ToLocalChecked()->NewInstance(context).ToLocalChecked();
    instance->SetAlignedPointerInInternalField(0, &gBarePoint);
    return global->getJsHandle()
        ->Set(context, v8::String::NewFromUtf8Literal(isolate, "barePoint"), instance)
        .FromMaybe(false);
}

// Calls run(receiver, kCallsPerRun) from native code once per iteration.
void runCalls(benchmark::State& state, const char* receiver) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::Value run;
    std::string code =
        "(function() { var o = " + std::string(receiver) +
        "; return function(n) { var s = 0; for (var i = 0; i < n; ++i) s += o.add(i, 1); return s; }; })()";
    if (!engine->evalString(code.c_str(), -1, &run, "bench.js") || !run.isObject()) {
        return bench::skip(state, "setup failed");
    }
    se::ValueArray args{se::Value(static_cast<int32_t>(kCallsPerRun))};
    se::Value result;
    for (auto _ : state) {
        run.toObject()->call(args, nullptr, &result);
        benchmark::DoNotOptimize(result.toNumber());
    }
    const double expected = static_cast<double>(kCallsPerRun) * (kCallsPerRun - 1) / 2 + kCallsPerRun;
    if (result.toNumber() != expected) bench::fail(state, "wrong result");
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

void BM_BoundMethodCall(benchmark::State& state) { runCalls(state, "new bench.Point()"); }

void BM_BareCallbackCall(benchmark::State& state) { runCalls(state, "barePoint"); }

BENCHMARK(BM_BoundMethodCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCallbackCall)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addRegisterCallback(register_all_bench);
    engine->addRegisterCallback(registerBare);
    if (!engine->start()) {
        fprintf(stderr, "script engine did not start\n");
        return 1;
    }
    bench::initialize(argc, argv, 7);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ratio = reporter.ratio("BM_BoundMethodCall", "BM_BareCallbackCall");
    if (ratio >= 0) {
        printf("bound/bare call time ratio: %.2f (target <= %.1f): %s\n", ratio, kTargetRatio,
               ratio <= kTargetRatio ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    engine->cleanup();
    se::ScriptEngine::destroyInstance();
    return bench::finish();
}
