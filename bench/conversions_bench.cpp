// Cost of handing native objects to script, measured in one run beside two
// references: returning an object script already knows (native_ptr_to_seval
// of a mapped pointer, 1 million times) against a plain hash-map lookup, and
// wrapping 1 million new native objects against bare V8 object creation from
// the same kind of template. Prints both ratios. Main thread only.
#include "BenchSupport.h"
#include "base/Ref.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kConversionsPerRun = 1000000;
// New objects are wrapped in batches; between batches (untimed) a full
// collection finalizes them, so memory stays bounded.
constexpr int kBatch = 100000;
constexpr size_t kReferenceMapEntries = 1000;

class BenchNode : public orvel::Ref {
public:
    int32_t value = 0;
};

void finalizeNode(void* nativeObject) { static_cast<BenchNode*>(nativeObject)->release(); }

bool registerNode(se::Object* global) {
    se::Class* cls = se::Class::create("BenchNode", global, nullptr, nullptr);
    if (!cls) return false;
    cls->defineFinalizeFunction(finalizeNode);
    if (!cls->install()) return false;
    JSBClassType::registerClass<BenchNode>(cls);
    return true;
}

// A full collection and the finalizers it queues, without the engine's log lines.
void collectQuietly() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->getIsolate()->LowMemoryNotification();
    engine->pumpMessageLoop();
}

void BM_ReturnKnownObject(benchmark::State& state) {
    auto* node = new BenchNode();
    se::Value keep;  // script knows the object from here on
    if (!native_ptr_to_seval(node, &keep)) return bench::skip(state, "wrapping failed");
    for (auto _ : state) {
        for (int i = 0; i < kConversionsPerRun; ++i) {
            se::Value ret;  // a fresh result slot, as a binding's rval
            native_ptr_to_seval(node, &ret);
            benchmark::DoNotOptimize(ret);
        }
    }
    if (node->getReferenceCount() != 2) bench::fail(state, "retained more than once");
    state.SetItemsProcessed(state.iterations() * kConversionsPerRun);
    node->release();  // the script object's reference goes with it
}

void BM_HashMapLookup(benchmark::State& state) {
    std::unordered_map<void*, se::Object*> map;
    std::mt19937_64 rng(1);
    std::vector<std::unique_ptr<int>> keys;
    for (size_t i = 0; i < kReferenceMapEntries; ++i) {
        keys.emplace_back(new int(0));
        map.emplace(keys.back().get(), nullptr);
    }
    void* key = keys[kReferenceMapEntries / 2].get();
    for (auto _ : state) {
        for (int i = 0; i < kConversionsPerRun; ++i) {
            benchmark::DoNotOptimize(key);
            auto it = map.find(key);
            benchmark::DoNotOptimize(it);
        }
    }
    state.SetItemsProcessed(state.iterations() * kConversionsPerRun);
}

void BM_WrapNewObjects(benchmark::State& state) {
    std::vector<BenchNode*> nodes(kBatch);
    for (auto _ : state) {
        for (int done = 0; done < kConversionsPerRun; done += kBatch) {
            state.PauseTiming();
            for (BenchNode*& node : nodes) node = new BenchNode();
            state.ResumeTiming();
            for (BenchNode* node : nodes) {
                se::Value ret;
                native_ptr_to_seval(node, &ret);
                benchmark::DoNotOptimize(ret);
            }
            state.PauseTiming();
            // The script objects own the nodes now; collected, they release them.
            for (BenchNode* node : nodes) node->release();
            collectQuietly();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kConversionsPerRun);
}

void BM_BareV8ObjectCreation(benchmark::State& state) {
    v8::Isolate* isolate = se::ScriptEngine::getInstance()->getIsolate();
    v8::HandleScope outer(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // As se::Class builds its instances: a function template with one internal field.
    v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate);
    tmpl->InstanceTemplate()->SetInternalFieldCount(1);
    v8::Local<v8::ObjectTemplate> instanceTemplate = tmpl->InstanceTemplate();
    std::vector<BenchNode*> nodes(kBatch);
    for (auto _ : state) {
        for (int done = 0; done < kConversionsPerRun; done += kBatch) {
            state.PauseTiming();
            for (BenchNode*& node : nodes) node = new BenchNode();
            state.ResumeTiming();
            for (BenchNode* node : nodes) {
                v8::HandleScope scope(isolate);
                v8::Local<v8::Object> obj;
                if (!instanceTemplate->NewInstance(context).ToLocal(&obj)) continue;
                obj->SetAlignedPointerInInternalField(0, node);
                benchmark::DoNotOptimize(obj);
            }
            state.PauseTiming();
            for (BenchNode* node : nodes) node->release();
            collectQuietly();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kConversionsPerRun);
}

BENCHMARK(BM_ReturnKnownObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashMapLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapNewObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareV8ObjectCreation)->Unit(benchmark::kMillisecond);

void printRatio(const bench::RatioReporter& reporter, const char* label, const char* ours, const char* reference) {
    double a = reporter.time(ours);
    double b = reporter.time(reference);
    if (a < 0 || b <= 0) return;
    printf("%s: %.2f ms vs %.2f ms per million, ratio %.2f\n", label, a, b, a / b);
}

}  // namespace

int main(int argc, char** argv) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addBeforeInitHook([] { JSBClassType::init(); });
    engine->addAfterCleanupHook([] { JSBClassType::destroy(); });
    engine->addRegisterCallback(registerNode);
    if (!engine->start()) {
        fprintf(stderr, "script engine did not start\n");
        return 1;
    }
    bench::initialize(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter, "known object / hash-map lookup", "BM_ReturnKnownObject", "BM_HashMapLookup");
    printRatio(reporter, "new wrapped object / bare V8 object", "BM_WrapNewObjects", "BM_BareV8ObjectCreation");
    benchmark::Shutdown();
    engine->cleanup();
    se::ScriptEngine::destroyInstance();
    return bench::finish();
}
