// Particle step cost: one emitter's render step over 1k, 10k and 16k live
// particles in gravity and radius mode, in ns per particle, beside the floor of
// the same work: a loop that only does the step's sin/cos calls and stores the
// quad's 4 vertices and 6 indices. Main thread, with a hidden GL window (the
// mesh buffers are GPU buffers); run under Xvfb.
#include "BenchSupport.h"
#include "NodeStage.h"

#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/particle/ParticleSimulator.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using orvel::ParticleSimulator;
using orvel::RefPtr;
using orvel::SharedBufferView;
using orvel::middleware::MiddlewareManager;
using orvel::renderer::NodeMemPool;
using orvel::renderer::NodeProxy;
using orvel::renderer::UnitCommon;
using orvel::renderer::UnitNode;

namespace {

constexpr float kStep = 1.0f / 60.0f;
// Long enough that no particle dies during a run (every step draws all of
// them), short enough that every particle's turn changes in every step: the
// spin below then moves each by at least 360 / kLongLife degrees per second,
// well above a float's resolution, so no step can skip the turn's sin/cos that
// the floor loop pays for.
constexpr float kLongLife = 1e4f;
constexpr float kEndSpin = 720;
constexpr int kGravity = 0;
constexpr int kRadius = 1;
constexpr float kFullUVs[8] = {0, 1, 1, 1, 0, 0, 1, 0};

bool createContext() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "particle bench", nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    return glewInit() == GLEW_OK && orvel::gl::load();
}

// One root node in node memory of its own, with its custom assembler.
class Stage : public NodeStage {
public:
    Stage()
        : NodeStage([](SharedBufferView* arrays) {
              const float trs[UnitNode::kTrsFloats] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
              std::memcpy(arrays[UnitNode::TRS].bytes(), trs, sizeof(trs));
          }) {}
};

Stage* stage = nullptr;

// An emitter with n live particles that move, turn, change size and colour in
// every step.
RefPtr<ParticleSimulator> makeEmitter(int mode, int n) {
    auto e = RefPtr<ParticleSimulator>::adopt(new ParticleSimulator());
    e->bindNodeProxy(stage->node.get());
    e->setEffect(stage->effect.get());
    e->updateUVs(std::vector<float>(std::begin(kFullUVs), std::end(kFullUVs)));
    e->emitterMode = mode;
    e->life = kLongLife;
    e->startSize = 10;
    e->startSizeVar = 5;
    e->endSize = 2;
    e->startSpinVar = 180;
    e->endSpin = kEndSpin;
    e->endSpinVar = 180;
    e->angleVar = 180;
    e->speed = 100;
    e->speedVar = 50;
    e->radialAccel = 10;
    e->tangentialAccel = 5;
    e->setGravity(0, -100, 0);
    e->startRadius = 50;
    e->startRadiusVar = 20;
    e->rotatePerS = 90;
    e->rotatePerSVar = 30;
    e->setPosVar(20, 20, 0);
    for (int i = 0; i < n; ++i) e->emitParticle(orvel::Vec3(100, 100, 0));
    return e;
}

void BM_ParticleStep(benchmark::State& state, int mode, int n) {
    RefPtr<ParticleSimulator> emitter = makeEmitter(mode, n);
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    orvel::middleware::MeshBuffer* buffer = manager->getMeshBuffer(ParticleSimulator::kVertexFormat);
    // The step as the manager's render pass runs it, without the pass's upload.
    manager->renderPassRunning = true;
    for (auto _ : state) {
        buffer->getVB().reset();
        buffer->getIB().reset();
        emitter->render(kStep);
        benchmark::DoNotOptimize(buffer->getVB().getBuffer());
    }
    manager->renderPassRunning = false;
    if (emitter->getParticleCount() != static_cast<uint32_t>(n)) bench::fail(state, "particles died");
    state.SetItemsProcessed(state.iterations() * n);
}

// The floor: per particle the step's sin/cos (the quad's turn in double, and in
// radius mode the polar angle's) and the stores of 4 vertices and 6 indices.
struct Floor {
    float x, y, size, rotation, polarAngle, radius;
};

struct Vertex {
    float x, y, u, v;
    uint32_t color;
};

void BM_Floor(benchmark::State& state, int mode, int n) {
    std::vector<Floor> particles(n);
    for (int i = 0; i < n; ++i) {
        particles[i] = {float(i % 100), float(i / 100), 10.0f + float(i % 7), float(i % 360), 0.01f * float(i), 50.0f};
    }
    std::vector<Vertex> vertices(size_t(n) * 4);
    std::vector<uint16_t> indices(size_t(n) * 6);
    for (auto _ : state) {
        Vertex* v = vertices.data();
        uint16_t* ix = indices.data();
        for (int i = 0; i < n; ++i) {
            Floor& p = particles[i];
            float x = p.x;
            float y = p.y;
            if (mode == kRadius) {
                x = -std::cos(p.polarAngle) * p.radius;
                y = -std::sin(p.polarAngle) * p.radius;
            }
            const double phi = -p.rotation * 0.0174532924f;
            const double c = std::cos(phi);
            const double s = std::sin(phi);
            const float h = p.size / 2;
            const float cx[4] = {-h, h, -h, h};
            const float cy[4] = {-h, -h, h, h};
            for (int k = 0; k < 4; ++k) {
                v[k] = {static_cast<float>(cx[k] * c - cy[k] * s + x), static_cast<float>(cx[k] * s + cy[k] * c + y),
                        kFullUVs[2 * k], kFullUVs[2 * k + 1], 0xffffffffu};
            }
            const auto b = static_cast<uint16_t>(4 * i);
            const uint16_t tri[6] = {
                b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3), uint16_t(b + 2)};
            std::memcpy(ix, tri, sizeof(tri));
            v += 4;
            ix += 6;
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

constexpr int kSizes[] = {1000, 10000, 16000};

struct Mode {
    const char* name;
    int mode;
};
constexpr Mode kModes[] = {{"gravity", kGravity}, {"radius", kRadius}};

// One name per mode and size: the ratio reporter keeps one time per name.
std::string nameOf(const char* what, const Mode& m, int n) {
    return std::string(what) + "/" + m.name + "/" + std::to_string(n);
}

}  // namespace

int main(int argc, char** argv) {
    if (!createContext()) {
        fprintf(stderr, "particle_bench: no GL context (run under Xvfb: scripts/with-xvfb.sh)\n");
        return 1;
    }
    stage = new Stage();
    for (const Mode& m : kModes) {
        for (int n : kSizes) {
            benchmark::RegisterBenchmark(nameOf("BM_ParticleStep", m, n).c_str(), BM_ParticleStep, m.mode, n);
            benchmark::RegisterBenchmark(nameOf("BM_Floor", m, n).c_str(), BM_Floor, m.mode, n);
        }
    }
    bench::RatioReporter reporter;
    bench::initialize(argc, argv, 5);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n");
    for (const Mode& m : kModes) {
        for (int n : kSizes) {
            const std::string step = nameOf("BM_ParticleStep", m, n);
            const std::string floor = nameOf("BM_Floor", m, n);
            const double ratio = reporter.ratio(step, floor);
            if (ratio < 0) continue;
            // CPU time beside real time: on a shared machine it counts less of the
            // time other work holds the core.
            const double floorCpu = reporter.cpuTime(floor);
            const double cpuRatio = floorCpu > 0 ? reporter.cpuTime(step) / floorCpu : -1;
            printf(
                "%s, %d particles: %.1f ns per particle per step, %.1f ns for the floor loop, %.2fx (target 1.5x); "
                "CPU time %.2fx\n",
                m.name, n, reporter.nanoseconds(step) / n, reporter.nanoseconds(floor) / n, ratio, cpuRatio);
        }
    }
    benchmark::Shutdown();
    return bench::finish();
}
