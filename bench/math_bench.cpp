// Mat4 multiply, transformPoint, inverse and Quaternion slerp against GLM's
// equivalents in the same run; prints ns per operation and our/GLM ratios at the
// end and exits non-zero when one of ours is more than 10% slower.
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "math/Mat4.h"
#include "math/Quaternion.h"

namespace {

// Operations per benchmark iteration: arrays of inputs, so both sides are timed on
// the same streaming access and neither can be folded into a constant.
constexpr int kBatch = 256;
// The bound is strict and applies to the median per operation: 10.5 ns against GLM's 10 ns gives
// 1.05 and passes, 11.5 ns gives 1.15 and fails.
constexpr double kAllowedRatio = 1.10;

// Parallel arrays of kBatch entries: index i holds the same value in our type and in GLM's, so
// both sides of a pair do the same arithmetic. A new input has to be added to both.
struct Inputs {
    std::vector<orvel::Mat4> a, b;
    std::vector<glm::mat4> ga, gb;
    std::vector<orvel::Vec3> points;
    std::vector<glm::vec3> gpoints;
    std::vector<orvel::Quaternion> q1, q2;
    std::vector<glm::quat> gq1, gq2;
    std::vector<float> t;

    // The fixed seed repeats the inputs from run to run. Compilers may order the draws within one
    // argument list differently, but that cannot make the sides disagree, because the GLM values
    // are copied from ours and not drawn again.
    Inputs() {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int i = 0; i < kBatch; ++i) {
            orvel::Mat4 m;
            orvel::Mat4::createTranslation(u(rng) * 10, u(rng) * 10, u(rng) * 10, &m);
            // u lies in [-1, 1), so the axis has z in [1, 3) and can never have zero length.
            m.rotate(orvel::Vec3(u(rng), u(rng), u(rng) + 2.0f), u(rng) * 3);
            // Factors lie in [0.5, 2.5), so the scale never flattens an axis to zero.
            m.scale(1.5f + u(rng), 1.5f + u(rng), 1.5f + u(rng));
            m.m[3] = u(rng) * 0.1f;  // a general (projective) matrix for multiply and inverse
            a.push_back(m);
            orvel::Mat4 n;
            for (float& e : n.m) e = u(rng) * 3;
            b.push_back(n);
            // make_mat4 takes the 16 floats in memory order, column by column, so no element is
            // rearranged on the way.
            ga.push_back(glm::make_mat4(m.m));
            gb.push_back(glm::make_mat4(n.m));
            points.emplace_back(u(rng) * 100, u(rng) * 100, u(rng) * 100);
            gpoints.emplace_back(points.back().x, points.back().y, points.back().z);
            orvel::Quaternion p(orvel::Vec3(u(rng), u(rng), u(rng) + 2.0f), u(rng) * 3);
            // Here x is the component kept in [1, 3), which also keeps this axis away from zero
            // length.
            orvel::Quaternion q(orvel::Vec3(u(rng) + 2.0f, u(rng), u(rng)), u(rng) * 3);
            q1.push_back(p);
            q2.push_back(q);
            // GLM's constructor takes w first.
            gq1.emplace_back(p.w, p.x, p.y, p.z);
            gq2.emplace_back(q.w, q.x, q.y, q.z);
            // Maps [-1, 1) to an interpolation factor in [0, 1): a draw of -0.5 gives 0.25.
            t.push_back((u(rng) + 1.0f) * 0.5f);
        }
    }
};

// Built on the first call and shared read-only afterwards. Each benchmark calls this before its
// timed loop, so generating the inputs is not measured.
const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// One iteration handles the whole batch, so the items-per-second figure counts single operations
// and not batches.
void finish(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kBatch); }

// ---- Mat4 multiply
void Mat4Multiply_orvel(benchmark::State& state) {
    const Inputs& in = inputs();
    // Allocated outside the loop so that only the operations are timed.
    std::vector<orvel::Mat4> out(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) orvel::Mat4::multiply(in.a[i], in.b[i], &out[i]);
        // Exposing the pointer and then clobbering memory makes the compiler treat the results as
        // read; without the two calls it could drop the stores and the work behind them.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void Mat4Multiply_glm(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<glm::mat4> out(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) out[i] = in.ga[i] * in.gb[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

// ---- transformPoint: each point by its own matrix, w = 1, no division
void TransformPoint_orvel(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<orvel::Vec3> out(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // transformPoint overwrites its argument, so each iteration starts again from the
            // untouched input. The copy is part of our measured time.
            out[i] = in.points[i];
            in.a[i].transformPoint(&out[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void TransformPoint_glm(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<glm::vec3> out(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) out[i] = glm::vec3(in.ga[i] * glm::vec4(in.gpoints[i], 1.0f));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

// ---- inverse
void Mat4Inverse_orvel(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<orvel::Mat4> out(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // inverse works in place. Without a fresh copy, every second iteration would invert
            // the previous result back.
            out[i] = in.a[i];
            out[i].inverse();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void Mat4Inverse_glm(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<glm::mat4> out(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) out[i] = glm::inverse(in.ga[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

// ---- slerp (both take the shorter arc)
void QuaternionSlerp_orvel(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<orvel::Quaternion> out(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) orvel::Quaternion::slerp(in.q1[i], in.q2[i], in.t[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void QuaternionSlerp_glm(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<glm::quat> out(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) out[i] = glm::slerp(in.gq1[i], in.gq2[i], in.t[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The label is also the name prefix under which both sides are registered and later looked up.
struct Pair {
    const char* label;
    benchmark::internal::Function* ours;
    benchmark::internal::Function* glm;
};

const Pair kPairs[] = {
    {"Mat4::multiply", Mat4Multiply_orvel, Mat4Multiply_glm},
    {"Mat4::transformPoint", TransformPoint_orvel, TransformPoint_glm},
    {"Mat4::inverse", Mat4Inverse_orvel, Mat4Inverse_glm},
    {"Quaternion::slerp", QuaternionSlerp_orvel, QuaternionSlerp_glm},
};

}  // namespace

int main(int argc, char** argv) {
    for (const Pair& p : kPairs) {
        for (int side = 0; side < 2; ++side) {
            // These suffixes must match the ones used for the lookup after the run, or the pair
            // finds no times.
            std::string name = std::string(p.label) + (side == 0 ? "/orvel" : "/glm");
            benchmark::RegisterBenchmark(name.c_str(), side == 0 ? p.ours : p.glm)
                ->Repetitions(9)
                ->DisplayAggregatesOnly(true)
                ->MinTime(0.05);
        }
    }
    // Interleave the repetitions so both sides see the same machine load.
    std::vector<char*> args(argv, argv + argc);
    // args keeps a raw pointer into this string, so it has to live until Initialize has parsed the
    // flags.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool userChoice = false;
    // Matches the flag with any value, so an explicit false from the user also wins over the
    // default.
    for (int i = 1; i < argc; ++i) userChoice |= std::strstr(argv[i], "random_interleaving") != nullptr;
    if (!userChoice) args.push_back(&interleave[0]);
    int count = static_cast<int>(args.size());
    // Initialize removes the flags it knows and lowers count; whatever is left is unrecognised and
    // ends the program with 2, apart from the 1 for a slow result.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool slower = false;
    std::printf("\n%-22s %12s %12s %8s\n", "operation (median)", "orvel ns/op", "GLM ns/op", "ratio");
    for (const Pair& p : kPairs) {
        // Median real time per iteration, over kBatch operations.
        double ours = reporter.nanoseconds(std::string(p.label) + "/orvel") / kBatch;
        double ref = reporter.nanoseconds(std::string(p.label) + "/glm") / kBatch;
        // A negative time means there is no result, for example when a filter left that side out.
        // The pair then prints no row and does not affect the exit code.
        if (ours < 0 || ref < 0) continue;
        // With medians of 3072 and 2560 ns per iteration, the costs are 12 and 10 ns per operation
        // and the ratio is 1.2, over the limit.
        double ratio = ours / ref;
        bool over = ratio > kAllowedRatio;
        // Accumulates, so one slow pair decides the exit code while the remaining rows still
        // print.
        slower |= over;
        std::printf("%-22s %12.3f %12.3f %8.3f%s\n", p.label, ours, ref, ratio, over ? "  SLOWER than allowed" : "");
    }
    return slower ? 1 : 0;
}
