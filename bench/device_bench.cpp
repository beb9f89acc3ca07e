// Draw submission cost of the graphics device: a frame of 1,000 sprite-like draws that
// share program, texture, buffers and blend state, through DeviceGraphics and through a
// naive device that sets every piece of state on every draw. Both go through the same
// GL table, so GL calls per draw are counted the same way. Needs a display (Xvfb).
#include "base/NameHash.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/Program.h"
#include "renderer/device/Texture2D.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"

#include "TestShaders.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

using namespace orvel;
using namespace orvel::renderer;

namespace {

// At four vertices a sprite this makes 4000 vertices, which 16-bit indices can address.
constexpr int kSprites = 1000;
constexpr int kTarget = 256;
constexpr int kSpriteSize = 8;

// The uniform names are looked up again elsewhere: Scene hashes u_texture and u_matrix, and
// NaiveDevice asks GL for both by name. A rename here must be made there too, and the varyings
// must match what the shared vertex shader writes.
const char* kFragment = R"(
uniform sampler2D u_texture;
varying vec2 v_uv;
varying vec4 v_color;
void main() {
    gl_FragColor = texture2D(u_texture, v_uv) * v_color;
}
)";

// Column-major, since it is uploaded without transposing. It maps target pixels to clip space: x =
// 0 gives -1 and x = 256 gives 256 * 2/256 - 1 = 1.
const float kMatrix[16] = {2.0f / kTarget, 0, 0, 0, 0, 2.0f / kTarget, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};

// The member order must match the attribute list in buildScene: two floats of position, two of
// texture coordinate, then four colour bytes, 20 bytes in all.
struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};

// Both devices draw from these same objects, so a difference in the results comes from how state
// is submitted and not from what is drawn.
struct Scene {
    DeviceGraphics* device = nullptr;
    Program* program = nullptr;
    VertexFormat* format = nullptr;
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
    Texture2D* texture = nullptr;
    Texture2D* target = nullptr;
    FrameBuffer* frameBuffer = nullptr;
    // Hashed once here, so the timed loop passes ready hashes and pays for no string work.
    uint32_t matrixHash = hashName("u_matrix");
    uint32_t textureHash = hashName("u_texture");
};

// Set by main before any benchmark runs; the benchmark bodies read it without a check.
Scene* scene = nullptr;

// The order matters: GLEW and the function table can only be loaded once a context is current. The
// window stays hidden and its size has no effect on the results, because drawing goes to the
// scene's own frame buffer.
bool createContext() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "device bench", nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    return glewInit() == GLEW_OK && gl::load();
}

// Needs a current context and a loaded GL table. It ends by setting the frame buffer and viewport
// on the device; neither frame function sets them again, so both rely on this state staying in
// place.
Scene* buildScene() {
    Scene* s = new Scene();
    s->device = DeviceGraphics::getInstance();
    s->program = new Program();
    s->program->init(s->device, orvel::testsupport::kSpriteVertexShader, kFragment);
    s->program->link();
    s->format =
        new VertexFormat({{"a_position", GL_FLOAT, 2}, {"a_uv0", GL_FLOAT, 2}, {"a_color", GL_UNSIGNED_BYTE, 4, true}});

    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    for (int i = 0; i < kSprites; ++i) {
        // Scatters the sprites while keeping them inside the target: the remainder is at most 247,
        // and 247 + 8 = 255. Sprite 7 lands at x = 259 % 248 = 11 and y = 413 % 248 = 165.
        float x = static_cast<float>((i * 37) % (kTarget - kSpriteSize));
        float y = static_cast<float>((i * 59) % (kTarget - kSpriteSize));
        // The last sprite starts at vertex 3996, so the modulo does not take effect at this count.
        // From 16385 sprites on it would wrap, and later sprites would reuse the first ones'
        // vertices.
        uint16_t first = static_cast<uint16_t>(vertices.size() % 65536);
        vertices.push_back({x, y, 0, 0, 255, 255, 255, 255});
        vertices.push_back({x + kSpriteSize, y, 1, 0, 255, 255, 255, 255});
        vertices.push_back({x + kSpriteSize, y + kSpriteSize, 1, 1, 255, 255, 255, 255});
        vertices.push_back({x, y + kSpriteSize, 0, 1, 255, 255, 255, 255});
        // Two triangles sharing the diagonal from corner 0 to corner 2. Six indices a sprite is
        // what the frame functions count on when they start sprite i at index i * 6.
        for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(first + k));
    }
    s->vertices = new VertexBuffer();
    s->vertices->init(s->device, s->format, GL_STATIC_DRAW, vertices.data(),
                      static_cast<uint32_t>(vertices.size() * sizeof(Vertex)), static_cast<uint32_t>(vertices.size()));
    s->indices = new IndexBuffer();
    s->indices->init(s->device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices.data(),
                     static_cast<uint32_t>(indices.size() * 2), static_cast<uint32_t>(indices.size()));

    // Alpha is 200 as well, so the sprites are translucent and blending has a visible effect. The
    // options only point at this vector, which must stay alive through the texture's init.
    std::vector<uint8_t> pixels(16 * 16 * 4, 200);
    Texture::Options options;
    options.width = 16;
    options.height = 16;
    options.glFormat = GL_RGBA;
    options.images.push_back({pixels.data(), static_cast<uint32_t>(pixels.size())});
    s->texture = new Texture2D();
    s->texture->init(s->device, options);

    // No images are supplied, as this texture is only rendered into.
    Texture::Options targetOptions;
    targetOptions.width = kTarget;
    targetOptions.height = kTarget;
    targetOptions.glFormat = GL_RGBA;
    s->target = new Texture2D();
    s->target->init(s->device, targetOptions);
    s->frameBuffer = new FrameBuffer();
    s->frameBuffer->init(s->device, kTarget, kTarget);
    s->frameBuffer->setColorBuffers({s->target});
    s->device->setFrameBuffer(s->frameBuffer);
    s->device->setViewport(0, 0, kTarget, kTarget);
    return s;
}

// Sets every piece of state a sprite needs on every draw, with no comparison at all.
class NaiveDevice {
public:
    // Resolves locations once, outside the timed loop, so drawSprite measures state calls and not
    // name lookups. The program must already be linked. Attributes the format lacks, or that have
    // no location, are left out. The stored element pointers come from the scene's format, which
    // must outlive this object.
    explicit NaiveDevice(Scene* s) : _s(s) {
        GLuint program = s->program->getHandle();
        _matrixLocation = gl::fn.GetUniformLocation(program, "u_matrix");
        _textureLocation = gl::fn.GetUniformLocation(program, "u_texture");
        for (const Program::Attribute& attribute : s->program->getAttributes()) {
            const VertexFormat::Element* element = s->format->getElement(attribute.hash);
            if (element && attribute.location >= 0) _attributes.push_back({attribute.location, element});
        }
    }

    // Takes the first index, not a byte offset. Each call makes 20 GL calls plus two per matched
    // attribute, so three attributes give 26.
    void drawSprite(size_t base) {
        gl::fn.UseProgram(_s->program->getHandle());
        gl::fn.Enable(GL_BLEND);
        gl::fn.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl::fn.BlendEquation(GL_FUNC_ADD);
        gl::fn.BlendColor(1, 1, 1, 1);
        gl::fn.Disable(GL_DEPTH_TEST);
        gl::fn.DepthMask(GL_FALSE);
        gl::fn.DepthFunc(GL_LESS);
        gl::fn.Disable(GL_STENCIL_TEST);
        gl::fn.StencilFunc(GL_ALWAYS, 0, 0xFF);
        gl::fn.StencilMask(0xFF);
        gl::fn.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        gl::fn.Disable(GL_CULL_FACE);
        // Must come before the attribute pointers, since glVertexAttribPointer records the buffer
        // bound at that moment.
        gl::fn.BindBuffer(GL_ARRAY_BUFFER, _s->vertices->getHandle());
        for (const Attribute& a : _attributes) {
            gl::fn.EnableVertexAttribArray(static_cast<GLuint>(a.location));
            gl::fn.VertexAttribPointer(static_cast<GLuint>(a.location), static_cast<GLint>(a.element->num),
                                       a.element->type, a.element->normalize ? GL_TRUE : GL_FALSE,
                                       static_cast<GLsizei>(a.element->stride),
                                       reinterpret_cast<const void*>(static_cast<uintptr_t>(a.element->offset)));
        }
        gl::fn.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, _s->indices->getHandle());
        // The unit is selected before the bind, and the sampler is then set to the same unit, 0.
        gl::fn.ActiveTexture(GL_TEXTURE0);
        gl::fn.BindTexture(GL_TEXTURE_2D, _s->texture->getHandle());
        gl::fn.Uniform1i(_textureLocation, 0);
        gl::fn.UniformMatrix4fv(_matrixLocation, 1, GL_FALSE, kMatrix);
        // With an index buffer bound, the pointer argument is a byte offset. Indices are two bytes
        // wide, so sprite 3 has base 18 and starts at byte 36.
        gl::fn.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(base * 2)));
    }

private:
    struct Attribute {
        GLint location;
        const VertexFormat::Element* element;
    };
    Scene* _s;
    GLint _matrixLocation = -1;
    GLint _textureLocation = -1;
    std::vector<Attribute> _attributes;
};

// Only the first index changes between sprites; every other call repeats the same values. The
// setters are still called per sprite, so the cost of handling repeated state is part of the
// measurement.
void deviceFrame(Scene* s) {
    DeviceGraphics* device = s->device;
    for (int i = 0; i < kSprites; ++i) {
        device->setProgram(s->program);
        device->setVertexBuffer(0, s->vertices, 0);
        device->setIndexBuffer(s->indices);
        device->setTexture(s->textureHash, s->texture, 0);
        device->setUniformMat4(s->matrixHash, kMatrix);
        device->enableBlend();
        device->setBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        device->setCullMode(0);
        device->draw(static_cast<size_t>(i) * 6, 6);
    }
}

void naiveFrame(NaiveDevice& naive) {
    for (int i = 0; i < kSprites; ++i) naive.drawSprite(static_cast<size_t>(i) * 6);
}

// GL calls of one frame, per draw, through the counting table (forwarding to GL).
template <class Frame>
double callsPerDraw(Frame frame) {
    // Calls are counted and still reach GL, so this frame really draws.
    gl::testing::startRecording(gl::testing::Mode::COUNT, true);
    frame();
    size_t calls = gl::testing::callCount();
    gl::testing::stopRecording();
    // Runs after recording has stopped, so it is not counted, and it drains this frame's work
    // before timing begins.
    gl::fn.Finish();
    return static_cast<double>(calls) / kSprites;
}

enum class Timing {
    SUBMIT,       // the frame's GL calls; the glFinish that ends it is not timed
    WITH_FINISH,  // the whole frame, rasterising included
    NO_DRIVER,    // only the device's own work: GL calls go to a counting stub
};

// Runs one warm-up frame, one counted frame and then the timed loop. The benchmark library may
// call a benchmark several times with different iteration counts, and each call repeats the
// untimed frames.
template <class Frame>
void runFrames(benchmark::State& state, Frame frame, Timing timing) {
    // Warm up: the first frame commits state that the steady state no longer changes.
    frame();
    gl::fn.Finish();
    double calls = callsPerDraw(frame);
    // Must follow callsPerDraw, which stops recording when it ends; started earlier, the stub
    // would be gone before the loop.
    if (timing == Timing::NO_DRIVER) gl::testing::startRecording(gl::testing::Mode::COUNT, false);
    for (auto _ : state) {
        frame();
        if (timing == Timing::WITH_FINISH) {
            gl::fn.Finish();
        } else if (timing == Timing::SUBMIT) {
            // Finishing each frame off the clock keeps queued work from piling up and stalling a
            // later submission.
            state.PauseTiming();
            gl::fn.Finish();
            state.ResumeTiming();
        }
    }
    // Ends the stubbing so that the next benchmark reaches the driver again.
    if (timing == Timing::NO_DRIVER) gl::testing::stopRecording();
    state.SetItemsProcessed(state.iterations() * kSprites);
    state.counters["gl_calls_per_draw"] = calls;
    // The inverted rate is elapsed time divided by iterations times 1000, so a 500 microsecond
    // frame reads as 500 ns per draw.
    state.counters["time_per_draw"] =
        benchmark::Counter(kSprites, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DeviceGraphics_Submit(benchmark::State& state) {
    runFrames(
        state, [] { deviceFrame(scene); }, Timing::SUBMIT);
}
// The naive device is built before runFrames, so its location queries are neither timed nor
// counted.
void BM_NaiveDevice_Submit(benchmark::State& state) {
    NaiveDevice naive(scene);
    runFrames(
        state, [&] { naiveFrame(naive); }, Timing::SUBMIT);
}
void BM_DeviceGraphics_FrameWithFinish(benchmark::State& state) {
    runFrames(
        state, [] { deviceFrame(scene); }, Timing::WITH_FINISH);
}
void BM_NaiveDevice_FrameWithFinish(benchmark::State& state) {
    NaiveDevice naive(scene);
    runFrames(
        state, [&] { naiveFrame(naive); }, Timing::WITH_FINISH);
}
void BM_DeviceGraphics_NoDriver(benchmark::State& state) {
    runFrames(
        state, [] { deviceFrame(scene); }, Timing::NO_DRIVER);
}
void BM_NaiveDevice_NoDriver(benchmark::State& state) {
    NaiveDevice naive(scene);
    runFrames(
        state, [&] { naiveFrame(naive); }, Timing::NO_DRIVER);
}

}  // namespace

// Both devices leave GL in the same sprite state, so neither run disturbs the other.
// Real time, since glFinish waits for the rasteriser threads.
BENCHMARK(BM_DeviceGraphics_Submit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NaiveDevice_Submit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DeviceGraphics_FrameWithFinish)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NaiveDevice_FrameWithFinish)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The device's own cost per draw, and the naive one's, with GL replaced by a counter.
BENCHMARK(BM_DeviceGraphics_NoDriver)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NaiveDevice_NoDriver)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    if (!createContext()) {
        fprintf(stderr, "device_bench: no GL context (run under Xvfb: scripts/with-xvfb.sh)\n");
        return 1;
    }
    // Needs the context made above, and must precede the run because the benchmarks dereference
    // the scene.
    scene = buildScene();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over ends the program before
    // a benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
