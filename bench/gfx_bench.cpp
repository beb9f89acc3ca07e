// Cost of the gfx bindings against calling the device directly, in one run:
// - a 1024 x 1024 RGBA texture upload through Texture2D.updateImage from script
//   against Texture2D::updateImage of the same bytes; the binding borrows the typed
//   array, so what it adds must stay well below one copy of the pixels (target: the
//   added time at most half a memcpy of them, measured in the same run);
// - a frame of 1,000 draws set up from script (buffers, program, a typed-array
//   uniform, draw) against the same calls made natively, with GL calls going to the
//   counting stub so only the binding and device work is timed (reported, no target).
// Needs a display (Xvfb).
#include "BenchSupport.h"
#include "base/NameHash.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/Program.h"
#include "renderer/device/Texture2D.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"
#include "scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_gfx_manual.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::renderer;

namespace {

// One texture is 1024 * 1024 * 4 = 4,194,304 bytes, which is also the size of the reference copy.
constexpr int kTextureSide = 1024;
constexpr int kDraws = 1000;
constexpr double kUploadTargetRatio = 0.5;

// This is a printf format: its six %d are filled in setUp with the texture side, and a literal
// percent sign would have to be doubled. The top-level variables become global properties, and
// setUp finds tex, vb, ib, program, pixels, upload and frame by these names.
const char* kSetup = R"(
var device = gfx.Device.getInstance();
var pixels = new Uint8Array(%d * %d * 4).fill(200);
var tex = new gfx.Texture2D();
tex.init(device, {width: %d, height: %d, glInternalFormat: 6408, glFormat: 6408, glType: 5121,
                  minFilter: 0, magFilter: 0, mipFilter: -1});
var imageOption = {image: pixels, width: %d, height: %d, level: 0};
function upload() { tex.updateImage(imageOption); }

var format = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2}]);
var vb = new gfx.VertexBuffer();
vb.init(device, format, 35044, new Float32Array([-1, -1, 1, -1, 0, 1]), 3);
var ib = new gfx.IndexBuffer();
ib.init(device, 5123, 35044, new Uint16Array([0, 1, 2]), 3);
var program = new gfx.Program();
program.init(device, 'attribute vec2 a_position; uniform vec4 u_color; varying vec4 v; void main() { v = u_color; gl_Position = vec4(a_position, 0.0, 1.0); }',
             'varying vec4 v; void main() { gl_FragColor = v; }');
program.link();
var color = new Float32Array([1, 0.5, 0.25, 1]);
function frame(n) {
    for (var i = 0; i < n; ++i) {
        device.setVertexBuffer(0, vb);
        device.setIndexBuffer(ib);
        device.setProgram(program);
        device.setUniform('u_color', color);
        device.setCullMode(0);
        device.draw(0, 3);
    }
}
)";

// Borrowed pointers only. The script globals own the objects, so the pointers hold until the
// engine is cleaned up.
struct Natives {
    DeviceGraphics* device = nullptr;
    Texture2D* texture = nullptr;
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
    Program* program = nullptr;
    // The script's own typed array: both uploads read the very same bytes.
    uint8_t* pixels = nullptr;
    size_t pixelBytes = 0;
    // Hashed once here, so the native loop passes a ready hash while the script loop passes the
    // uniform's name on each draw.
    uint32_t colorHash = hashName("u_color");
};

Natives gNatives;
// These two values hold script functions in globals that outlive main, so main has to release them
// before the engine is destroyed.
se::Value gUpload;
se::Value gFrame;

bool createContext() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "gfx bench", nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    return glewInit() == GLEW_OK && gl::load();
}

// The private data is an untyped pointer and the cast is unchecked, so T has to be the class
// behind that global. A global that is missing or not an object gives null.
template <typename T>
T* nativeOf(const char* global) {
    se::Value v;
    se::ScriptEngine::getInstance()->getGlobalObject()->getProperty(global, &v);
    return v.isObject() ? static_cast<T*>(v.toObject()->getPrivateData()) : nullptr;
}

// The script's own objects, driven natively for the reference runs.
bool setUp() {
    // The native benchmarks use the very objects the script created, so both sides work on the
    // same texture, buffers and program.
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addBeforeInitHook([] { JSBClassType::init(); });
    engine->addAfterCleanupHook([] { JSBClassType::destroy(); });
    engine->addRegisterCallback(register_all_gfx);
    engine->addRegisterCallback(register_all_gfx_manual);
    if (!engine->start()) return false;
    // snprintf cuts off anything beyond 4,095 characters, so the buffer has to grow if the script
    // does.
    char code[4096];
    snprintf(code, sizeof(code), kSetup, kTextureSide, kTextureSide, kTextureSide, kTextureSide, kTextureSide,
             kTextureSide);
    if (!engine->evalString(code, -1, nullptr, "gfx_bench.js")) return false;
    engine->getGlobalObject()->getProperty("upload", &gUpload);
    engine->getGlobalObject()->getProperty("frame", &gFrame);
    gNatives.device = DeviceGraphics::getInstance();
    gNatives.texture = nativeOf<Texture2D>("tex");
    gNatives.vertices = nativeOf<VertexBuffer>("vb");
    gNatives.indices = nativeOf<IndexBuffer>("ib");
    gNatives.program = nativeOf<Program>("program");
    se::Value pixels;
    engine->getGlobalObject()->getProperty("pixels", &pixels);
    // Gets the address of the typed array's own memory, not a copy. The global variable pixels
    // keeps the array alive while the benchmarks read from it.
    if (!pixels.isObject() || !pixels.toObject()->getTypedArrayData(&gNatives.pixels, &gNatives.pixelBytes)) {
        return false;
    }
    // The script functions and native objects are checked once here, which is why the benchmarks
    // use them without further tests.
    return gUpload.isObject() && gFrame.isObject() && gNatives.texture && gNatives.vertices && gNatives.indices &&
           gNatives.program;
}

void BM_TextureUploadScript(benchmark::State& state) {
    se::ValueArray none;
    for (auto _ : state) {
        gUpload.toObject()->call(none, nullptr);
        // Finish waits until the GL has completed the upload, so its cost falls in the iteration
        // that issued it. The native version does the same, which lets the difference between the
        // two show the binding's share.
        gl::fn.Finish();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gNatives.pixelBytes));
}

void BM_TextureUploadNative(benchmark::State& state) {
    Texture::ImageOption option;
    // The option points at the script's pixels, so no copy is made on this side before
    // updateImage.
    option.data = gNatives.pixels;
    option.length = static_cast<uint32_t>(gNatives.pixelBytes);
    option.width = kTextureSide;
    option.height = kTextureSide;
    for (auto _ : state) {
        gNatives.texture->updateImage(option);
        gl::fn.Finish();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gNatives.pixelBytes));
}

// The reference: one copy of the pixels, what a copying reader would add.
void BM_PixelCopy(benchmark::State& state) {
    // Allocated and zero-filled before timing, so the loop measures the copy alone and not the
    // first touch of the memory.
    std::vector<uint8_t> copy(gNatives.pixelBytes);
    for (auto _ : state) {
        memcpy(copy.data(), gNatives.pixels, gNatives.pixelBytes);
        // Makes the compiler assume the copied bytes may be read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gNatives.pixelBytes));
}

void BM_DrawsFromScript(benchmark::State& state) {
    se::ValueArray args{se::Value(static_cast<int32_t>(kDraws))};
    gl::testing::startRecording(gl::testing::Mode::COUNT, false);
    // One call into the script runs all 1,000 draws, so entering the engine once is a small part
    // of the time and the device bindings make up the rest.
    for (auto _ : state) gFrame.toObject()->call(args, nullptr);
    // Recording has to end before returning, or a texture upload run after this one would also go
    // to the stub.
    gl::testing::stopRecording();
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_DrawsNative(benchmark::State& state) {
    // The same four values as the script's color array, so both sides set an equal uniform.
    const float color[4] = {1, 0.5f, 0.25f, 1};
    DeviceGraphics* device = gNatives.device;
    gl::testing::startRecording(gl::testing::Mode::COUNT, false);
    for (auto _ : state) {
        // The six calls follow the script's frame function in the same order. A change to one loop
        // has to be made in the other, or the ratio no longer compares equal work.
        for (int i = 0; i < kDraws; ++i) {
            device->setVertexBuffer(0, gNatives.vertices);
            device->setIndexBuffer(gNatives.indices);
            device->setProgram(gNatives.program);
            device->setUniform(gNatives.colorHash, color, sizeof(color), Program::kElementFloat, 1);
            device->setCullMode(0);
            device->draw(0, 3);
        }
    }
    gl::testing::stopRecording();
    state.SetItemsProcessed(state.iterations() * kDraws);
}

BENCHMARK(BM_TextureUploadScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureUploadNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawsFromScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawsNative)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!createContext()) {
        fprintf(stderr, "gfx bench: no GL context (run under Xvfb)\n");
        return 1;
    }
    // Comes after createContext because the script creates a texture, buffers and a program, all
    // of which need a current GL context.
    if (!setUp()) {
        fprintf(stderr, "gfx bench: the script set-up failed\n");
        return 1;
    }
    bench::initialize(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double script = reporter.time("BM_TextureUploadScript");
    double native = reporter.time("BM_TextureUploadNative");
    double copy = reporter.time("BM_PixelCopy");
    double draws = reporter.ratio("BM_DrawsFromScript", "BM_DrawsNative");
    // Without all three times the comparison is left out, and the copy time is also the divisor.
    if (script > 0 && native > 0 && copy > 0) {
        // All three are registered in milliseconds, so the unit cancels out. With script 1.30,
        // native 1.20 and copy 0.25, the binding adds 0.10 / 0.25 = 0.4 of a copy, which meets the
        // 0.5 target. Noise can make the script run the faster one; the result is then negative
        // and counts as met.
        double added = (script - native) / copy;
        printf(
            "texture upload: script/native time ratio %.3f; time the binding adds / one pixel copy: %.3f "
            "(target <= %.1f): %s\n",
            script / native, added, kUploadTargetRatio, added <= kUploadTargetRatio ? "met" : "NOT met");
    }
    if (draws > 0) printf("script/native draw set-up time ratio: %.2f (reported)\n", draws);
    benchmark::Shutdown();
    // Drops the script functions while the engine still exists. As globals they would otherwise be
    // destroyed after main returns, when there is no engine left to release them to.
    gUpload.setUndefined();
    gFrame.setUndefined();
    se::ScriptEngine::getInstance()->cleanup();
    se::ScriptEngine::destroyInstance();
    return 0;
}
