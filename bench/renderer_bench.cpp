// The renderer's own costs, each beside a reference measured in the same run. Needs a
// display (Xvfb): programs are compiled by Mesa.
//  - A view of 1,000 models drawn through the base renderer (draw items, stage lists,
//    define key, program lookup, property lookup up the pass chain, render state),
//    with GL replaced by a counting stub, beside the device calls the same draws need
//    made directly (target: within 2x).
//  - A new program variant built by the program library (define text, macro
//    substitution, loop unrolling, compile and link) beside Mesa compiling and linking
//    the same generated sources alone.
#include "BenchSupport.h"

#include "base/NameHash.h"
#include "math/MathUtil.h"
#include "renderer/core/BaseRenderer.h"
#include "renderer/core/BuiltinNames.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/Model.h"
#include "renderer/core/Pass.h"
#include "renderer/core/ProgramLib.h"
#include "renderer/core/Scene.h"
#include "renderer/core/Technique.h"
#include "renderer/core/TechniqueParameter.h"
#include "renderer/core/View.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/Program.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::renderer;

namespace {

// Sets up a hidden GL context and one shared scene, then times two pairs of benchmarks and prints
// the ratio within each pair. The drawing pair works on the same DrawScene: one side goes through
// renderView, the other issues device calls using the program that the scene's first real frame
// built. The building pair uses the lit shaders and a shared counter that makes each build's text
// new. A fifth benchmark times the text generation with no GL calls. The context has to exist
// before the scene, and the scene before the benchmarks run, because they reach it through a
// global pointer.
constexpr int kModels = 1000;
// Bound to LIGHTS in the lit shader, where it sizes both uniform arrays and sets the loop's range:
// with 4, the lights are 0 to 3.
constexpr int kLights = 4;

const char* const kVert = R"(
precision highp float;
attribute vec2 a_position;
uniform mat4 ov_matViewProj;
uniform mat4 ov_matWorld;
void main () { gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0); }
)";

// The two uniforms come from different places: each variant sets its own u_color, while u_tint is
// set on the shared pass alone.
const char* const kFrag = R"(
precision mediump float;
uniform vec4 u_color;
uniform vec4 u_tint;
void main () { gl_FragColor = u_color * u_tint; }
)";

// A fragment shader with the work a lit material does: a loop per light.
const char* const kLitFrag = R"(
precision mediump float;
uniform lowp vec4 ov_lightColor[LIGHTS];
uniform lowp vec4 ov_lightDirection[LIGHTS];
uniform vec4 u_color;
varying vec3 v_normal;
void main () {
  vec3 sum = vec3(0.0);
  #pragma for i in range(0, LIGHTS)
  sum += ov_lightColor[{i}].rgb * max(dot(normalize(v_normal), -ov_lightDirection[{i}].xyz), 0.0);
  #pragma endFor
#if USE_TINT
  gl_FragColor = vec4(sum, 1.0) * u_color * 0.5;
#else
  gl_FragColor = vec4(sum, 1.0) * u_color;
#endif
}
)";

const char* const kLitVert = R"(
precision highp float;
attribute vec2 a_position;
uniform mat4 ov_matViewProj;
uniform mat4 ov_matWorld;
uniform mat4 ov_matWorldIT;
varying vec3 v_normal;
void main () {
  v_normal = (ov_matWorldIT * vec4(0.0, 0.0, 1.0, 0.0)).xyz;
  gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0);
}
)";

// Gives up at the first step that fails. The context must be current before glewInit, which looks
// up entry points through it.
bool createContext() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "renderer bench", nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    // Two sets of entry points are needed: the Mesa benchmark calls GL through GLEW, the library
    // benchmark calls Finish through gl::fn.
    return glewInit() == GLEW_OK && gl::load();
}

// 1,000 models of one quad each, each with its own variant (and colour) over one
// effect, and their world matrices.
struct DrawScene {
    DeviceGraphics* device = DeviceGraphics::getInstance();
    BaseRenderer* renderer = new BaseRenderer();
    VertexBuffer* vb = new VertexBuffer();
    IndexBuffer* ib = new IndexBuffer();
    Effect* effect = nullptr;
    // Entry i belongs to models[i] and to the four floats starting at colors[i * 4].
    std::vector<EffectVariant*> variants;
    // Sized once and not resized afterwards: the scene is given pointers to the elements, which a
    // reallocation would leave dangling.
    std::vector<Model> models = std::vector<Model>(kModels);
    // Kept after setup because the raw benchmark uploads the same colours from here.
    std::vector<float> colors = std::vector<float>(static_cast<size_t>(kModels) * 4);
    Scene scene;
    View view;
    Program* program = nullptr;

    DrawScene() {
        std::vector<ProgramLib::Template> templates(1);
        templates[0].name = "sprite";
        templates[0].vert = kVert;
        templates[0].frag = kFrag;
        renderer->init(device, templates);

        const float quad[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        // Each vertex takes 12 bytes: two position floats, then four bytes left at 255 for the
        // colour. Vertex 2 starts at byte 24 and receives quad[4] and quad[5], the corner (1, 1).
        std::vector<uint8_t> vertices(4 * 12, 255);
        for (int v = 0; v < 4; ++v) std::memcpy(&vertices[static_cast<size_t>(v) * 12], &quad[v * 2], 8);
        // Two triangles sharing the diagonal from corner 0 to corner 2; six 16-bit indices make
        // the 12 bytes passed below.
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        vb->init(device, VertexFormat::posColor(), GL_STATIC_DRAW, vertices.data(), 48, 4);
        ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices, 12, 6);

        const float white[4] = {1, 1, 1, 1};
        Pass::Properties properties;
        properties.emplace(hashName("u_color"),
                           Technique::Parameter("u_color", Technique::Parameter::Type::FLOAT4, white, 1));
        properties.emplace(hashName("u_tint"),
                           Technique::Parameter("u_tint", Technique::Parameter::Type::FLOAT4, white, 1));
        // The pass's program name must match the template's name. The shaders of this template
        // don't test USE_TINT; it gives the define handling something to process.
        auto* pass = new Pass("sprite", properties, DefineMap{{"USE_TINT", Value(true)}});
        // The same stage name has to appear in view.stages and in registerStage for the models to
        // reach the draw callback.
        pass->setStage("s");
        // Blend and cull settings are repeated by hand in the raw benchmark, so a change here
        // needs the same change there.
        pass->setBlend(true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_SRC_ALPHA,
                       GL_ONE_MINUS_SRC_ALPHA, 0xFFFFFFFFu);
        pass->setCullMode(0);
        Vector<Pass*> passes;
        passes.pushBack(pass);
        pass->release();
        auto* technique = new Technique("t", passes);
        Vector<Technique*> techniques;
        techniques.pushBack(technique);
        technique->release();
        effect = new Effect();
        effect->init(techniques);

        for (int i = 0; i < kModels; ++i) {
            auto* variant = new EffectVariant(effect);
            float* c = &colors[static_cast<size_t>(i) * 4];
            // The periods 7, 5 and 3 make the colour repeat only after 105 models, and neighbours
            // always differ. Model 8 gets 1/7, 3/5 and 2/3.
            c[0] = static_cast<float>(i % 7) / 7.0f;
            c[1] = static_cast<float>(i % 5) / 5.0f;
            c[2] = static_cast<float>(i % 3) / 3.0f;
            c[3] = 1.0f;
            variant->setProperty("u_color", Technique::Parameter("u_color", Technique::Parameter::Type::FLOAT4, c, 1));
            variants.push_back(variant);
            Mat4 world;
            // Lays the models out in rows of 40 by integer division: model 85 lands at x 5, y 2,
            // and the 1,000 models fill 25 rows.
            Mat4::createTranslation(static_cast<float>(i % 40), static_cast<float>(i / 40), 0, &world);
            models[static_cast<size_t>(i)].setWorldMatrix(world);
            models[static_cast<size_t>(i)].setEffect(variant);
            InputAssembler ia;
            ia.init(vb, ib, GL_TRIANGLES);
            models[static_cast<size_t>(i)].setInputAssembler(ia);
            scene.addModel(&models[static_cast<size_t>(i)]);
        }
        view.stages = {"s"};
        view.clearFlags = 0;
        view.rect.setRect(0, 0, 64, 64);
        // The callback captures this, so the scene must stay at its address; main allocates it
        // once on the heap and does not move it.
        renderer->registerStage("s", [this](const View&, std::vector<BaseRenderer::StageItem>& items) {
            for (BaseRenderer::StageItem& item : items) renderer->draw(item);
        });
        // One real frame builds and links the program; the benchmarks then run on the stub.
        renderer->renderView(view, scene);
        // Rebuilds the key and define stack from the first variant's pass plus the renderer's own
        // defines. One program serves all the models, since the variants share one effect and
        // differ only in u_color.
        uint32_t key = 0;
        DefineStack stack;
        variants[0]->getPasses()[0]->extractDefines(key, stack);
        stack.push_back(&renderer->getDefines());
        program = renderer->getProgramLib()->getProgram(hashName("sprite"), key, stack);
    }
};

// Set by main before the benchmarks run; both view benchmarks dereference it without a check.
DrawScene* drawScene = nullptr;

void BM_BaseRenderer_View(benchmark::State& state) {
    DrawScene& s = *drawScene;
    gl::testing::startRecording(gl::testing::Mode::COUNT, false);
    for (auto _ : state) s.renderer->renderView(s.view, s.scene);
    // The count covers all iterations, so it is divided by iterations and by models: 50,000 calls
    // over 10 iterations would give 5. It is read before recording stops.
    state.counters["gl_calls_per_model"] = static_cast<double>(gl::testing::callCount()) / state.iterations() / kModels;
    gl::testing::stopRecording();
    // The flags multiply the models by the iterations, divide by the elapsed time and invert,
    // giving seconds per model. 100 iterations in 0.05 s are 100,000 models, or 0.5 microseconds
    // each.
    state.counters["per_model"] =
        benchmark::Counter(kModels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The device calls the base renderer makes for the same view, made directly.
void BM_RawDeviceCalls_View(benchmark::State& state) {
    DrawScene& s = *drawScene;
    DeviceGraphics* device = s.device;
    const float white[4] = {1, 1, 1, 1};
    // Names are hashed outside the loop, so hashing stays out of the raw time.
    const uint32_t color = hashName("u_color");
    const uint32_t tint = hashName("u_tint");
    gl::testing::startRecording(gl::testing::Mode::COUNT, false);
    for (auto _ : state) {
        // These three calls belong to the view and run once per iteration; the calls in the inner
        // loop run once per model.
        device->setFrameBuffer(nullptr);
        device->setViewport(0, 0, 64, 64);
        device->clear(0, white, 1, 0);
        for (int i = 0; i < kModels; ++i) {
            device->setUniformMat4(builtin::kMatWorld, s.models[static_cast<size_t>(i)].getWorldMatrix());
            device->setVertexBuffer(0, s.vb, 0);
            device->setIndexBuffer(s.ib);
            device->setPrimitiveType(GL_TRIANGLES);
            device->setProgram(s.program);
            device->setUniformfv(color, 4, &s.colors[static_cast<size_t>(i) * 4], 1);
            device->setUniformfv(tint, 4, white, 1);
            device->setCullMode(0);
            device->enableBlend();
            device->setBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            device->setBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            device->setBlendColor(0xFFFFFFFFu);
            // GL_ALWAYS passes every fragment and GL_KEEP leaves the stencil values alone, so
            // these calls change no pixels but still count towards the cost.
            device->enableStencilTest();
            device->setStencilFuncFront(GL_ALWAYS, 0, 0xFF);
            device->setStencilOpFront(GL_KEEP, GL_KEEP, GL_KEEP, 0xFF);
            device->setStencilFuncBack(GL_ALWAYS, 0, 0xFF);
            device->setStencilOpBack(GL_KEEP, GL_KEEP, GL_KEEP, 0xFF);
            device->draw(0, 6);
        }
    }
    state.counters["gl_calls_per_model"] = static_cast<double>(gl::testing::callCount()) / state.iterations() / kModels;
    gl::testing::stopRecording();
    state.counters["per_model"] =
        benchmark::Counter(kModels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Program builds: every iteration asks for a combination never seen before.
std::vector<ProgramLib::Template> litTemplates() {
    std::vector<ProgramLib::Template> templates(1);
    templates[0].name = "lit";
    templates[0].vert = kLitVert;
    templates[0].frag = kLitFrag;
    return templates;
}

// Shared by both build benchmarks and not reset, so a function that is entered again still
// continues with unused numbers.
uint32_t buildCounter = 0;

void BM_ProgramLib_NewVariant(benchmark::State& state) {
    std::vector<ProgramLib::Template> templates = litTemplates();
    ProgramLib lib(DeviceGraphics::getInstance(), templates);
    DefineMap defines{{"LIGHTS", Value(kLights)}, {"USE_TINT", Value(true)}, {"SERIAL", Value(0)}};
    // The stack holds a pointer to the map, so the SERIAL written in each iteration is seen
    // without rebuilding the stack.
    DefineStack stack{&defines};
    for (auto _ : state) {
        // The same number goes into the define and the key. The key must change too, or the lookup
        // could return the program of an earlier iteration.
        defines["SERIAL"] = Value(static_cast<int>(++buildCounter));
        Program* program = lib.getProgram(hashName("lit"), buildCounter, stack);
        if (!program || !program->isLinked()) bench::fail(state, "the variant did not link");
        // Waits for GL to complete, so work the driver has put off is charged to the iteration
        // that caused it. The Mesa benchmark ends its iterations the same way.
        gl::fn.Finish();
    }
}

// Mesa alone on the sources the library generates.
void BM_MesaCompileLink_SameSources(benchmark::State& state) {
    std::vector<ProgramLib::Template> templates = litTemplates();
    ProgramLib lib(DeviceGraphics::getInstance(), templates);
    DefineMap defines{{"LIGHTS", Value(kLights)}, {"USE_TINT", Value(true)}, {"SERIAL", Value(0)}};
    DefineStack stack{&defines};
    // Built once before the timed loop, only to obtain the generated text. Key 0 cannot meet
    // another program, because this library is local and asked just once.
    Program* sample = lib.getProgram(hashName("lit"), 0, stack);
    const std::string vert = sample->getVertexSource();
    const std::string frag = sample->getFragmentSource();
    // Kept until the end, as the library keeps its programs.
    std::vector<GLuint> programs;
    for (auto _ : state) {
        // A distinct text per iteration, so no driver-side cache can answer.
        std::string tag = "#define SERIAL_" + std::to_string(++buildCounter) + " 1\n";
        std::string v = tag + vert;
        std::string f = tag + frag;
        // With a null length array GL reads up to the terminator and copies the text, so v and f
        // need to live only through glShaderSource.
        const char* vs = v.c_str();
        const char* fs = f.c_str();
        GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
        glShaderSource(vertex, 1, &vs, nullptr);
        glCompileShader(vertex);
        GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(fragment, 1, &fs, nullptr);
        glCompileShader(fragment);
        GLuint program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        // Checking the link is enough: a program with a shader that failed to compile does not
        // link either.
        if (!linked) bench::fail(state, "Mesa did not link the sources");
        // An attached shader is only marked for deletion here; it goes when its program is deleted
        // after the loop.
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        programs.push_back(program);
        glFinish();
    }
    // Runs after the timed loop, so the clean-up is not measured.
    for (GLuint program : programs) glDeleteProgram(program);
}

// The text work alone: define lines, macro substitution and unrolling.
void BM_ProgramLib_TextOnly(benchmark::State& state) {
    DefineMap defines{{"LIGHTS", Value(kLights)}, {"USE_TINT", Value(true)}, {"SERIAL", Value(0)}};
    DefineStack stack{&defines};
    for (auto _ : state) {
        std::string text = ProgramLib::generateDefines(stack) + "\n";
        std::string frag = ProgramLib::replaceMacroNums(kLitFrag, stack);
        // Keeps the compiler from dropping the strings, which nothing else reads.
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(frag);
    }
}

}  // namespace

BENCHMARK(BM_BaseRenderer_View)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawDeviceCalls_View)->Unit(benchmark::kMicrosecond)->UseRealTime();
// A fixed 40 iterations on both build benchmarks makes the two sides build and keep the same
// number of programs.
BENCHMARK(BM_ProgramLib_NewVariant)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_MesaCompileLink_SameSources)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_ProgramLib_TextOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The cache variable is set before any context is created, and the scene is built only once a
// context exists. Without one the program reports the problem and exits with 1.
int main(int argc, char** argv) {
    // Every build must reach the compiler: Mesa's on-disk cache would answer repeats
    // of an earlier run's sources.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    if (!createContext()) {
        fprintf(stderr, "renderer_bench: no GL context (run under Xvfb: scripts/with-xvfb.sh)\n");
        return 1;
    }
    drawScene = new DrawScene();
    bench::RatioReporter reporter;
    bench::initialize(argc, argv, 5);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double drawRatio = reporter.ratio("BM_BaseRenderer_View", "BM_RawDeviceCalls_View");
    // CPU time weighs other work on a shared machine less.
    double drawCpu = reporter.cpuTime("BM_RawDeviceCalls_View");
    // Falls back to -1 when there is no raw CPU time, which avoids a division by zero.
    double drawCpuRatio = drawCpu > 0 ? reporter.cpuTime("BM_BaseRenderer_View") / drawCpu : -1;
    double buildRatio = reporter.ratio("BM_ProgramLib_NewVariant", "BM_MesaCompileLink_SameSources");
    // A ratio that is not positive prints nothing. The time covers a whole view, so 500,000 ns
    // would print as 500 ns per model.
    if (drawRatio > 0) {
        printf(
            "\nmodels through the base renderer: %.0f ns per model, %.2fx the raw device calls in real time, "
            "%.2fx in CPU time (target 2x)\n",
            reporter.nanoseconds("BM_BaseRenderer_View") / kModels, drawRatio, drawCpuRatio);
    }
    if (buildRatio > 0) {
        printf("new program variant: %.2f ms, %.2fx Mesa's compile and link of the same sources\n",
               reporter.nanoseconds("BM_ProgramLib_NewVariant") / 1e6, buildRatio);
    }
    benchmark::Shutdown();
    return bench::finish();
}
