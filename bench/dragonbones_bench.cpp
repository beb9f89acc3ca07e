// The DragonBones runtime: the cost of advancing 1, 10 and 100 playing armatures by
// one frame (microseconds per armature per frame, beside the bare world-matrix
// arithmetic for the same bones), and the time to read a skeleton from JSON and from
// .dbbin beside rapidjson's bare parse of the same JSON. Main thread only.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/BaseFactory.h"
#include "editor-support/dragonbones/BinaryDataParser.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/IEventDispatcher.h"
#include "editor-support/dragonbones/JSONDataParser.h"
#include "editor-support/dragonbones/Slot.h"
#include "editor-support/dragonbones/TextureAtlasData.h"
#include "editor-support/dragonbones/WorldClock.h"

using namespace dragonBones;

namespace {

// One step of a 60 Hz game loop, in seconds. It is both the timed step in advance and the last
// step taken when a Factory is destroyed.
constexpr float kFrame = 1.0f / 60.0f;
// About 16,667 us. The closing table divides this by the cost of one armature, so 50 us per
// armature reads as 333 armatures per frame.
constexpr double kFrameBudgetMicroseconds = 1e6 / 60.0;
const int kCounts[] = {1, 10, 100};

// A file that cannot be opened gives an empty string and no error, so callers notice a wrong path
// only when the parser gets no bytes. Binary mode keeps the .dbbin bytes and the JSON length
// exact.
std::string readFile(const std::string& name) {
    std::ifstream in(std::string(ORVEL_DRAGONBONES_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The engine's side, doing nothing: what is timed is the runtime alone.
class Proxy : public IArmatureProxy {
public:
    // Set by dbInit and cleared by dbClear, so a non-null value marks an armature that has not
    // been cleared yet. The Factory destructor relies on this to decide what still has to go back
    // to the pool.
    Armature* armature = nullptr;
    bool hasDBEventListener(const std::string&) const override { return false; }
    void dispatchDBEvent(const std::string&, EventObject*) override {}
    void addDBEventListener(const std::string&, const std::function<void(EventObject*)>&) override {}
    void removeDBEventListener(const std::string&, const std::function<void(EventObject*)>&) override {}
    void dbInit(Armature* value) override { armature = value; }
    void dbClear() override { armature = nullptr; }
    void dbUpdate() override {}
    void dbRender() override {}
    void dispose(bool) override {}
    Armature* getArmature() const override { return armature; }
    Animation* getAnimation() const override { return armature ? armature->getAnimation() : nullptr; }
};

// A slot whose display hooks are all empty. The runtime still does its own slot work and calls the
// hooks, but no mesh, colour or draw order is passed on to a renderer.
class BenchSlot : public Slot {
    DRAGONBONES_POOLED(BenchSlot)

public:
    void initDisplay(void*, bool) override {}
    void disposeDisplay(void*, bool) override {}
    void onUpdateDisplay() override {}
    void addDisplay() override {}
    void replaceDisplay(void*, bool) override {}
    void removeDisplay() override {}
    void updateZOrder() override {}
    void updateFrame() override {}
    void updateMesh() override {}
    void updateTransform() override {}
    void identityTransform() override {}
    void updateVisible() override {}
    void updateBlendMode() override {}
    void _updateColor() override {}

protected:
    // Virtual calls made in a constructor do not reach a further derived class, so this runs the
    // onClear that BenchSlot itself sees and gives the fields their reset values before first use.
    BenchSlot() { onClear(); }
};

class Atlas : public TextureAtlasData {
    DRAGONBONES_POOLED(Atlas)

public:
    // No benchmark here parses a texture atlas, so the null texture is never asked to hold a
    // region.
    TextureData* createTexture() const override { return nullptr; }

protected:
    Atlas() { onClear(); }
};

// Owns a private runtime instance and the proxies of the armatures it builds. A fresh Factory
// therefore starts with an empty clock, and one benchmark run cannot leave armatures behind for
// the next.
class Factory : public BaseFactory {
public:
    // The base class keeps a raw pointer to a member of this object, so a Factory has to stay at
    // one address for its whole life.
    Factory() : _instance(nullptr) { _dragonBones = &_instance; }
    ~Factory() override {
        // Armatures go back first, while the proxies they point to and the skeleton data they were
        // built from both still exist. A proxy that was already cleared is skipped, so no armature
        // is returned twice.
        for (auto& proxy : _proxies) {
            if (proxy->armature) proxy->armature->returnToPool();
        }
        clear(true);
        // Steps the runtime once more after the armatures and data are released. This has to
        // happen in the destructor body, because _instance is destroyed as soon as the body ends.
        _instance.advanceTime(kFrame);
        // The base destructor runs after _instance is gone, so the pointer is dropped here rather
        // than left dangling.
        _dragonBones = nullptr;
    }
    DragonBones& instance() { return _instance; }

protected:
    TextureAtlasData* createTextureAtlasData(TextureAtlasData* data, void*) const override {
        // Atlas data handed in by the caller is reused, and a new object is borrowed from the pool
        // only when there is none.
        return data ? data : BaseObject::borrowObject<Atlas>();
    }
    Armature* createArmature(const BuildArmaturePackage& package) const override {
        // The armature keeps the raw proxy pointer passed to init. Holding each Proxy through a
        // unique_ptr keeps that address fixed when the vector grows; storing proxies by value
        // would move them.
        _proxies.emplace_back(new Proxy());
        Armature* armature = BaseObject::borrowObject<Armature>();
        armature->init(package.armature, _proxies.back().get(), nullptr, _dragonBones);
        return armature;
    }
    Slot* createSlot(const BuildArmaturePackage&, const SlotData* slotData, Armature* armature) const override {
        BenchSlot* slot = BaseObject::borrowObject<BenchSlot>();
        // The slot passes itself as both display pointers. They are non-null and distinct per
        // slot, and the empty hooks above never dereference them.
        slot->init(slotData, armature, slot, slot);
        return slot;
    }

private:
    DragonBones _instance;
    // Mutable because createArmature is a const override yet has to record the proxy it makes.
    // Being declared last, the vector is destroyed before _instance.
    mutable std::vector<std::unique_ptr<Proxy>> _proxies;
};

struct Skeleton {
    const char* label;
    const char* json;
    // Null when there is no binary form of the skeleton; main then registers no Parse/dbbin
    // benchmark for it.
    const char* dbbin;
    const char* armature;
    const char* animation;
};

const Skeleton kSkeletons[] = {
    {"mecha_1406", "mecha_1406_ske.json", "mecha_1406_ske.dbbin", "mecha_1406", "walk"},
    {"body", "body_ske.json", nullptr, "body", "idle"},
};

// Builds one armature in a throwaway Factory just to count its bones, which sizes the matrix
// floor. The result is 0 when the armature cannot be built.
int bonesOf(const Skeleton& skeleton) {
    Factory factory;
    const std::string bytes = readFile(skeleton.json);
    factory.parseDragonBonesData(bytes.data(), bytes.size(), "", 1.0f);
    Armature* armature = factory.buildArmature(skeleton.armature);
    // The count is copied out before the Factory is destroyed at the end of the function, since
    // that returns the armature to the pool.
    const int count = armature ? int(armature->getBones().size()) : 0;
    return count;
}

// One frame of `count` armatures playing their animation.
void advance(benchmark::State& state, const Skeleton& skeleton, int count) {
    // Loading and building happen before the timed loop, and each call of this function gets its
    // own Factory, so exactly count armatures are on the clock.
    Factory factory;
    const std::string bytes = readFile(skeleton.json);
    if (!factory.parseDragonBonesData(bytes.data(), bytes.size(), "", 1.0f)) {
        return bench::skip(state, "data not loaded");
    }
    for (int i = 0; i < count; ++i) {
        Armature* armature = factory.buildArmature(skeleton.armature);
        // Only armatures on the factory's clock are moved by the advanceTime call in the timed
        // loop. Without this line the loop would time an empty clock.
        factory.getClock()->add(armature);
        armature->getAnimation()->play(skeleton.animation);
        // Different phases, so the armatures do not share one pose.
        armature->advanceTime(0.013f * float(i));
    }
    // One iteration is one frame for all armatures together, so its time grows with count.
    for (auto _ : state) factory.instance().advanceTime(kFrame);
    // The flags turn the count into seconds per armature per iteration. With 100 armatures and 2
    // ms per frame, the rate is 50,000 per second and its inverse is 0.00002 s, or 20 us.
    state.counters["us_per_armature"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

// The floor: building every bone's local matrix and concatenating it with its
// parent's, for the same number of bones, with nothing else.
void matrices(benchmark::State& state, int bones) {
    std::vector<Transform> locals(static_cast<std::size_t>(bones));
    std::vector<Matrix> world(static_cast<std::size_t>(bones));
    for (int i = 0; i < bones; ++i) {
        locals[std::size_t(i)].x = float(i);
        locals[std::size_t(i)].rotation = 0.01f * float(i);
        locals[std::size_t(i)].scaleX = 1.0f + 0.001f * float(i);
    }
    float phase = 0.0f;
    for (auto _ : state) {
        // The phase keeps growing, so each pass computes new rotations instead of repeating the
        // same numbers.
        phase += 0.001f;
        for (int i = 0; i < bones; ++i) {
            // Works on a copy, so the stored local transform stays as set up and the phase is not
            // added twice.
            Transform t = locals[std::size_t(i)];
            t.rotation += phase;
            t.toMatrix(world[std::size_t(i)]);
            // Each bone takes the previous one as its parent, whose world matrix is already final
            // in this pass, so the index order matters. Three bones cost three toMatrix calls and
            // two concats. For several armatures the bones form one long chain, with nearly the
            // same number of operations.
            if (i > 0) world[std::size_t(i)].concat(world[std::size_t(i - 1)]);
        }
        benchmark::DoNotOptimize(world.data());
    }
}

void parseJson(benchmark::State& state, const std::string& bytes) {
    // The parser is built once outside the loop. Each iteration covers parsing plus the return of
    // the data to the pool, from which later iterations can borrow objects again.
    JSONDataParser parser;
    for (auto _ : state) {
        DragonBonesData* data = parser.parseDragonBonesData(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(data);
        if (data) data->returnToPool();
    }
    // parseRapidjson reports the same byte count per iteration, so the two throughput figures can
    // be compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// Has the same loop as parseJson, including the return to the pool, so the dbbin/json ratio
// compares equal work.
void parseBinary(benchmark::State& state, const std::string& bytes) {
    BinaryDataParser parser;
    for (auto _ : state) {
        DragonBonesData* data = parser.parseDragonBonesData(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(data);
        if (data) data->returnToPool();
    }
}

void parseRapidjson(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        // The document is created and destroyed in each iteration, so the time includes allocating
        // and freeing the tree.
        rapidjson::Document document;
        document.Parse(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(document.IsObject());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// This string is both the registered name and the key used to look up the time afterwards, for
// example Advance/body/10. Building it in one place keeps the two in step.
std::string advanceName(const Skeleton& s, int count) {
    return std::string("Advance/") + s.label + "/" + std::to_string(count);
}
std::string floorName(const Skeleton& s, int count) {
    return std::string("MatrixFloor/") + s.label + "/" + std::to_string(count);
}

}  // namespace

int main(int argc, char** argv) {
    setLogHandler([](LogLevel, const std::string&) {});
    // A global runtime setting, fixed before the first armature is built by bonesOf.
    DragonBones::yDown = false;
    std::vector<std::string> files;
    for (const Skeleton& skeleton : kSkeletons) {
        const int bones = bonesOf(skeleton);
        for (int count : kCounts) {
            // The lambdas run long after this loop has ended, so they capture the skeleton, counts
            // and file bytes by value.
            benchmark::RegisterBenchmark(advanceName(skeleton, count).c_str(), [skeleton, count](benchmark::State& s) {
                advance(s, skeleton, count);
            })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(floorName(skeleton, count).c_str(), [bones, count](benchmark::State& s) {
                // The floor handles the bones of all armatures in one pass, which is why its time
                // is later divided by count just like the runtime's.
                matrices(s, bones * count);
            })->Unit(benchmark::kMicrosecond);
        }
        const std::string json = readFile(skeleton.json);
        benchmark::RegisterBenchmark((std::string("Parse/json/") + skeleton.label).c_str(), [json](
                                                                                                benchmark::State& s) {
            parseJson(s, json);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("Parse/rapidjson/") + skeleton.label).c_str(),
                                     [json](benchmark::State& s) { parseRapidjson(s, json); })
            ->Unit(benchmark::kMicrosecond);
        if (skeleton.dbbin) {
            const std::string binary = readFile(skeleton.dbbin);
            benchmark::RegisterBenchmark((std::string("Parse/dbbin/") + skeleton.label).c_str(),
                                         [binary](benchmark::State& s) { parseBinary(s, binary); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    bench::initialize(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-12s %10s %16s %14s %16s %20s\n", "skeleton", "armatures", "us/armature/frame", "floor us/arm.",
                "runtime/floor", "armatures per frame");
    for (const Skeleton& skeleton : kSkeletons) {
        for (int count : kCounts) {
            // Both times are for one frame of all armatures, so dividing by count gives the cost
            // of one.
            const double ours = reporter.time(advanceName(skeleton, count)) / count;
            const double floor = reporter.time(floorName(skeleton, count)) / count;
            // Skips a row that has no time, as when a filter left its benchmark out, and keeps the
            // budget division below away from zero.
            if (ours <= 0) continue;
            // With 40 us per armature and a floor of 2 us, this prints a ratio of 20.0 and 417
            // armatures per frame. A ratio of -1 means there was no floor time.
            std::printf("%-12s %10d %16.2f %14.3f %16.1f %20.0f\n", skeleton.label, count, ours, floor,
                        floor > 0 ? ours / floor : -1.0, kFrameBudgetMicroseconds / ours);
        }
    }
    std::printf("\n%-12s %12s %12s %12s %14s %14s\n", "skeleton", "json us", "dbbin us", "rapidjson us",
                "json/rapidjson", "dbbin/json");
    for (const Skeleton& skeleton : kSkeletons) {
        const std::string label = skeleton.label;
        const double json = reporter.time("Parse/json/" + label);
        // A skeleton without a .dbbin file has no such run. The tests for positive times below
        // then print -1 in place of a ratio.
        const double binary = reporter.time("Parse/dbbin/" + label);
        const double bare = reporter.time("Parse/rapidjson/" + label);
        std::printf("%-12s %12.1f %12.1f %12.1f %14.2f %14.2f\n", skeleton.label, json, binary, bare,
                    bare > 0 ? json / bare : -1.0, binary > 0 && json > 0 ? binary / json : -1.0);
    }
    return bench::finish();
}
