// Spine runtime benchmarks: loading a large skeleton from JSON and from the binary
// form beside rapidjson's bare parse of the same JSON; and AnimationState update and
// apply plus world transforms for 1, 10 and 100 skeletons of 60 bones with a mix in
// progress, beside world transforms alone. Main thread only.
#include "BenchSupport.h"

#include "editor-support/spine/spine.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace spine;

namespace {

// Measures Spine loading and per-frame posing on data that main reads once into globals. The load
// benchmarks parse the two large buffers afresh in every iteration, while the animation benchmarks
// build their puppets from the one shared SkeletonData in g_rig60. The loading benchmarks register
// themselves statically, the animation ones in main, once per skeleton count. After the run, main
// asks the reporter for times by benchmark name and prints the ratios, so the names used there
// must match the registered ones.
constexpr int kBones = 60;
constexpr float kFrame = 1.0f / 60;
constexpr double kFrameBudgetNs = 1e9 / 60;
constexpr float kEndlessMix = 1e6f;  // the mix stays in progress for the whole run

// Binary mode keeps the bytes of the .skel file unchanged. A file that cannot be opened gives an
// empty string, which main tests for.
std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Attachments without an atlas (the benchmark measures the runtime, not region lookups).
class NoAtlasLoader : public AttachmentLoader {
public:
    // Only the name is used: the path, which would pick an atlas region, is ignored, so the
    // attachment carries no region.
    RegionAttachment* newRegionAttachment(Skin&, const String& name, const String&) override {
        return new RegionAttachment(name);
    }
    MeshAttachment* newMeshAttachment(Skin&, const String& name, const String&) override {
        return new MeshAttachment(name);
    }
    BoundingBoxAttachment* newBoundingBoxAttachment(Skin&, const String& name) override {
        return new BoundingBoxAttachment(name);
    }
    PathAttachment* newPathAttachment(Skin&, const String& name) override { return new PathAttachment(name); }
    PointAttachment* newPointAttachment(Skin&, const String& name) override { return new PointAttachment(name); }
    ClippingAttachment* newClippingAttachment(Skin&, const String& name) override {
        return new ClippingAttachment(name);
    }
};

// Has no fields of its own, so one instance serves every reader.
NoAtlasLoader g_loader;
std::string g_largeJson, g_largeSkel;
// Skeletons and AnimationStateData point into this object, so it has to outlive every puppet.
std::unique_ptr<SkeletonData> g_rig60;

void BM_RapidjsonParse(benchmark::State& state) {
    for (auto _ : state) {
        // Built inside the loop, so that allocating and freeing the DOM is timed, as the load
        // benchmarks time the freeing of their SkeletonData.
        rapidjson::Document doc;
        doc.Parse(g_largeJson.data(), g_largeJson.size());
        benchmark::DoNotOptimize(doc.IsObject());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_largeJson.size()));
}

void BM_LoadJson(benchmark::State& state) {
    for (auto _ : state) {
        SkeletonJson reader(&g_loader);
        std::unique_ptr<SkeletonData> data(reader.readSkeletonData(g_largeJson.data(), g_largeJson.size()));
        if (!data) bench::fail(state, "JSON refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_largeJson.size()));
}

void BM_LoadBinary(benchmark::State& state) {
    for (auto _ : state) {
        SkeletonBinary reader(&g_loader);
        // The reader takes an int length, so the binary file has to stay below 2 GB.
        std::unique_ptr<SkeletonData> data(reader.readSkeletonData(
            reinterpret_cast<const unsigned char*>(g_largeSkel.data()), int(g_largeSkel.size())));
        if (!data) bench::fail(state, "binary refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_largeSkel.size()));
}

// Members are destroyed in reverse order, the animation state before the skeleton it poses.
struct Puppet {
    std::unique_ptr<Skeleton> skeleton;
    std::unique_ptr<AnimationState> state;
};

// Returns puppets that are each in the middle of a change from anim0 to anim1. Their states keep a
// pointer to stateData, so the caller must declare it before the vector that receives them.
std::vector<Puppet> makePuppets(int count, AnimationStateData& stateData) {
    std::vector<Puppet> puppets;
    for (int i = 0; i < count; ++i) {
        Puppet p{std::unique_ptr<Skeleton>(new Skeleton(g_rig60.get())),
                 std::unique_ptr<AnimationState>(new AnimationState(&stateData))};
        p.state->setAnimation(0, "anim0", true);
        // Spreads the start times over 0 to 6 frames, so neighbours do not sample the same moment:
        // puppet 6 starts 6 frames in, puppet 7 at 0 again.
        p.state->update(kFrame * float(i % 7));
        // Spine does not mix from an entry that was never applied, so without this call the next
        // setAnimation would simply replace anim0.
        p.state->apply(*p.skeleton);
        p.state->setAnimation(0, "anim1", true);  // mixing from anim0 from here on
        puppets.push_back(std::move(p));
    }
    return puppets;
}

void BM_AnimateMixing(benchmark::State& state, int count) {
    AnimationStateData stateData(g_rig60.get());
    // Must come before makePuppets: a track entry takes its mix duration when setAnimation creates
    // it.
    stateData.setDefaultMix(kEndlessMix);
    std::vector<Puppet> puppets = makePuppets(count, stateData);
    for (auto _ : state) {
        for (Puppet& p : puppets) {
            p.state->update(kFrame);
            p.state->apply(*p.skeleton);
            p.skeleton->updateWorldTransform();
        }
    }
    // Had the mix run out, the later iterations would have timed a single animation. Looking at
    // the first puppet is enough, as all of them advance by the same steps.
    if (puppets[0].state->getCurrent(0)->getMixingFrom() == nullptr) bench::fail(state, "the mix ended");
}

void BM_WorldTransformsOnly(benchmark::State& state, int count) {
    AnimationStateData stateData(g_rig60.get());
    std::vector<Puppet> puppets = makePuppets(count, stateData);
    for (auto _ : state) {
        // Nothing advances the animation here, so each pass recomputes the same pose that
        // makePuppets left.
        for (Puppet& p : puppets) p.skeleton->updateWorldTransform();
    }
}

BENCHMARK(BM_RapidjsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMillisecond);
// Used both to register and to report, which keeps the benchmark names in step.
constexpr int kSkeletonCounts[] = {1, 10, 100};

}  // namespace

int main(int argc, char** argv) {
    g_largeJson = slurp(ORVEL_SPINE_BENCH_DATA "/large.json");
    g_largeSkel = slurp(ORVEL_SPINE_BENCH_DATA "/large.skel");
    std::string rig = slurp(ORVEL_SPINE_BENCH_DATA "/rig60.json");
    SkeletonJson reader(&g_loader);
    g_rig60.reset(reader.readSkeletonData(rig.c_str()));
    // The bone count matters because the report divides by kBones; a rig of another size would
    // give a wrong time per bone.
    if (g_largeJson.empty() || g_largeSkel.empty() || !g_rig60 || g_rig60->getBones().size() != kBones) {
        fprintf(stderr, "spine_bench: benchmark skeletons missing under %s\n", ORVEL_SPINE_BENCH_DATA);
        return 1;
    }
    // Named per count: the ratio reporter keys its times by benchmark name.
    for (int n : kSkeletonCounts) {
        benchmark::RegisterBenchmark(("BM_AnimateMixing_" + std::to_string(n)).c_str(), BM_AnimateMixing, n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_WorldTransformsOnly_" + std::to_string(n)).c_str(), BM_WorldTransformsOnly, n)
            ->Unit(benchmark::kMicrosecond);
    }
    bench::initialize(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\nLoading %.1f MB of JSON (%.1f MB binary), against rapidjson's bare parse of the same text:\n",
           g_largeJson.size() / 1e6, g_largeSkel.size() / 1e6);
    printf("  JSON load   / rapidjson parse: %.2f\n", reporter.ratio("BM_LoadJson", "BM_RapidjsonParse"));
    printf("  binary load / rapidjson parse: %.2f\n", reporter.ratio("BM_LoadBinary", "BM_RapidjsonParse"));
    printf("  binary load / JSON load:       %.2f\n", reporter.ratio("BM_LoadBinary", "BM_LoadJson"));
    printf("\nAnimationState update + apply + world transforms, %d bones, a mix in progress:\n", kBones);
    for (int n : kSkeletonCounts) {
        std::string animate = "BM_AnimateMixing_" + std::to_string(n);
        std::string world = "BM_WorldTransformsOnly_" + std::to_string(n);
        double ns = reporter.nanoseconds(animate);
        // A negative time means that this benchmark did not run, for example because a filter left
        // it out.
        if (ns < 0) continue;
        // For 10 skeletons taking 600000 ns a frame this gives 600000 / 600 = 1000 ns per bone and
        // 60000 ns per skeleton, so 16666667 / 60000, printed as 278, fit a frame.
        printf(
            "  %3d skeletons: %.1f ns per bone per frame; %.2f x world transforms alone; %.0f skeletons fit a "
            "60 Hz frame\n",
            n, ns / (n * kBones), reporter.ratio(animate, world), kFrameBudgetNs / (ns / n));
    }
    return bench::finish();
}
