// Nanoseconds per WebGL call that does not draw (bench/webgl/call_mix.js: binds,
// uniforms, state), measured in one run three ways: (a) single __gl calls from a
// script loop, (b) the same calls replayed from one command stream through
// __gl._flushCommands (and, for reference, encoded by the script first), (c) C++
// making the same GL calls directly. Target: (b) within 1.5 times (c). (a) is also
// timed ending with finish(), the rule the browser comparison uses on both sides.
// bench/webgl_chromium_bench.py adds headless Chromium's figure for (a).
// Needs a display (run under Xvfb). Main thread only.
#include "BenchSupport.h"
#include "renderer/device/GLFunctions.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace gl = orvel::gl;

constexpr int kRounds = 1000;
constexpr int kCallsPerRound = 16;
constexpr double kTargetReplayRatio = 1.5;

// The names and locations the script's setup made, for the direct calls.
struct Resources {
    GLuint program, bufA, bufB, texA, texB;
    GLint lf, l2, l4, lt, lm;
    float matrix[16];
};
Resources gRes;

se::Value gRunMix, gRunMixFinished, gRunStream, gEncodeAndRun;

bool makeContext() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "orvel WebGL benchmark", nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    return glewInit() == GLEW_OK && gl::load();
}

bool eval(const std::string& code, se::Value* out = nullptr) {
    return se::ScriptEngine::getInstance()->evalString(code.c_str(), static_cast<int32_t>(code.size()), out,
                                                       "webgl_bench.js");
}

double number(const char* expression) {
    se::Value v;
    return eval(expression, &v) ? v.toNumber() : -1;
}

bool setup() {
    std::ifstream file(ORVEL_WEBGL_CALL_MIX);
    std::stringstream text;
    text << file.rdbuf();
    if (!file || !eval(text.str())) return false;
    const std::string rounds = std::to_string(kRounds);
    if (!eval("var R = setupMix(__gl); var stream = new Float32Array(" + rounds +
              " * MIX_FLOATS_PER_ROUND);"
              "var streamLength = encodeMix(R, " +
              rounds + ", stream); true")) {
        return false;
    }
    if (!eval("(function() { return runMix(__gl, R, " + rounds + "); })", &gRunMix)) return false;
    // The browser side ends each timed run with finish(), so this one does too.
    if (!eval("(function() { runMix(__gl, R, " + rounds + "); __gl.finish(); })", &gRunMixFinished)) return false;
    if (!eval("(function() { __gl._flushCommands(streamLength, stream, 0); })", &gRunStream)) return false;
    if (!eval("(function() { var n = encodeMix(R, " + rounds + ", stream); __gl._flushCommands(n, stream, 0); })",
              &gEncodeAndRun)) {
        return false;
    }
    gRes.program = static_cast<GLuint>(number("R.prog._id"));
    gRes.bufA = static_cast<GLuint>(number("R.bufA._id"));
    gRes.bufB = static_cast<GLuint>(number("R.bufB._id"));
    gRes.texA = static_cast<GLuint>(number("R.texA._id"));
    gRes.texB = static_cast<GLuint>(number("R.texB._id"));
    gRes.lf = static_cast<GLint>(number("R.lf"));
    gRes.l2 = static_cast<GLint>(number("R.l2"));
    gRes.l4 = static_cast<GLint>(number("R.l4"));
    gRes.lt = static_cast<GLint>(number("R.lt"));
    gRes.lm = static_cast<GLint>(number("R.lm"));
    for (int i = 0; i < 16; ++i)
        gRes.matrix[i] = static_cast<float>(number(("R.mat[" + std::to_string(i) + "]").c_str()));
    // The stream must hold exactly the mix, and GL must have taken all of it.
    return number("streamLength") == kRounds * number("MIX_FLOATS_PER_ROUND") &&
           number("MIX_CALLS_PER_ROUND") == kCallsPerRound && number("__gl.getError()") == 0;
}

void runScript(benchmark::State& state, const se::Value& fn) {
    se::ValueArray none;
    for (auto _ : state) fn.toObject()->call(none, nullptr);
    if (number("__gl.getError()") != 0) bench::fail(state, "GL error");
    state.SetItemsProcessed(state.iterations() * kRounds * kCallsPerRound);
}

void BM_SingleCalls(benchmark::State& state) { runScript(state, gRunMix); }
void BM_SingleCallsFinished(benchmark::State& state) { runScript(state, gRunMixFinished); }
void BM_ReplayedStream(benchmark::State& state) { runScript(state, gRunStream); }
void BM_EncodedAndReplayed(benchmark::State& state) { runScript(state, gEncodeAndRun); }

// The same GL calls with the same values, straight through the GL table.
void BM_DirectGL(benchmark::State& state) {
    const Resources& r = gRes;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            gl::fn.UseProgram(r.program);
            gl::fn.ActiveTexture(GL_TEXTURE0);
            gl::fn.BindTexture(GL_TEXTURE_2D, r.texA);
            gl::fn.BindBuffer(GL_ARRAY_BUFFER, r.bufA);
            gl::fn.Uniform1f(r.lf, static_cast<float>(i));
            gl::fn.Uniform2f(r.l2, 1, 2);
            gl::fn.Uniform4f(r.l4, 1, 2, 3, 4);
            gl::fn.Uniform1i(r.lt, 0);
            gl::fn.UniformMatrix4fv(r.lm, 1, GL_FALSE, r.matrix);
            gl::fn.Enable(GL_BLEND);
            gl::fn.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            gl::fn.BindBuffer(GL_ARRAY_BUFFER, r.bufB);
            gl::fn.BindTexture(GL_TEXTURE_2D, r.texB);
            gl::fn.Disable(GL_BLEND);
            gl::fn.Viewport(0, 0, 64, 64);
            gl::fn.DepthFunc(GL_LEQUAL);
        }
        benchmark::ClobberMemory();
    }
    if (gl::fn.GetError() != GL_NO_ERROR) bench::fail(state, "GL error");
    state.SetItemsProcessed(state.iterations() * kRounds * kCallsPerRound);
}

BENCHMARK(BM_SingleCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleCallsFinished)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayedStream)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodedAndReplayed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectGL)->Unit(benchmark::kMicrosecond);

// Nanoseconds per call, or a negative number when the benchmark did not run.
double nsPerCall(const bench::RatioReporter& reporter, const char* name) {
    double perIteration = reporter.nanoseconds(name);
    return perIteration < 0 ? -1 : perIteration / (kRounds * kCallsPerRound);
}

}  // namespace

int main(int argc, char** argv) {
    if (!makeContext()) {
        fprintf(stderr, "webgl_bench: no GL context (needs a display)\n");
        return 1;
    }
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addRegisterCallback(webgl_testing::registerWithOwnContext);
    if (!engine->start() || !setup()) {
        fprintf(stderr, "webgl_bench: setup failed\n");
        return 1;
    }
    bench::initialize(argc, argv, 7);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double single = nsPerCall(reporter, "BM_SingleCalls");
    double finished = nsPerCall(reporter, "BM_SingleCallsFinished");
    double replayed = nsPerCall(reporter, "BM_ReplayedStream");
    double encoded = nsPerCall(reporter, "BM_EncodedAndReplayed");
    double direct = nsPerCall(reporter, "BM_DirectGL");
    printf(
        "ns per call: (a) single __gl calls %.1f (finished: %.1f), (b) replayed stream %.1f (encoded by the script "
        "first: %.1f), (c) direct GL %.1f\n",
        single, finished, replayed, encoded, direct);
    if (replayed > 0 && direct > 0) {
        double ratio = replayed / direct;
        printf("replayed/direct: %.2f (target <= %.1f): %s\n", ratio, kTargetReplayRatio,
               ratio <= kTargetReplayRatio ? "met" : "NOT met");
        printf("single/direct: %.2f, encoded-and-replayed/direct: %.2f\n", single / direct, encoded / direct);
    }
    benchmark::Shutdown();
    gRunMix.setUndefined();
    gRunMixFinished.setUndefined();
    gRunStream.setUndefined();
    gEncodeAndRun.setUndefined();
    engine->cleanup();
    se::ScriptEngine::destroyInstance();
    return bench::finish();
}
