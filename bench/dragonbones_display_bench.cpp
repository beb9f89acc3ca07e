// CPU per frame of 200 DragonBones armatures (the demo "mecha_1406" walking):
// real-time displays stepped by the runtime beside cache-mode displays replaying
// one shared baked cache, each frame being the middleware manager's update and
// render passes. Target: cache mode at least 5x cheaper.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "BenchSupport.h"
#include "NodeStage.h"
#include "base/AutoreleasePool.h"
#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "editor-support/dragonbones-integration/OVArmatureCacheDisplay.h"
#include "editor-support/dragonbones-integration/OVArmatureDisplay.h"
#include "editor-support/dragonbones-integration/OVFactory.h"
#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/middleware/Texture2D.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"

using orvel::RefPtr;
using orvel::SharedBufferView;
using orvel::middleware::MiddlewareManager;
using orvel::renderer::NodeMemPool;
using orvel::renderer::NodeProxy;
using orvel::renderer::UnitCommon;
using orvel::renderer::UnitNode;

namespace {

constexpr int kArmatures = 200;
constexpr float kFrameTime = 1.0f / 60.0f;
constexpr double kTargetRatio = 5.0;

// GL functions can be loaded only once a context is current, so the hidden window comes first,
// then GLEW, then the engine's own table. Any failing step returns false and main stops there.
bool createContext() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "dragonbones bench", nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    return glewInit() == GLEW_OK && orvel::gl::load();
}

// An unreadable file gives an empty string, with no error raised here.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One node in node memory of its own with its custom assembler; every armature draws through it.
class Stage : public NodeStage {
public:
    // The first opacity byte is set to 255, the largest value a byte can hold.
    Stage() : NodeStage([](SharedBufferView* arrays) { arrays[UnitNode::OPACITY].bytes()[0] = 255; }) {
        // adopt takes over the reference that comes with new, so the RefPtr is the texture's one
        // owner here.
        texture = RefPtr<orvel::middleware::Texture2D>::adopt(new orvel::middleware::Texture2D());
        // Only the size is set; no pixels are uploaded, as the benchmarks measure CPU work and not
        // the picture.
        texture->setPixelsWide(512);
        texture->setPixelsHigh(512);
        auto* factory = dragonBones::OVFactory::getFactory();
        const std::string dir = ORVEL_DRAGONBONES_DATA;
        // The names "mecha" and "atlas" are the keys under which both benchmarks ask for this
        // data, so they have to match the strings used there.
        factory->parseDragonBonesDataByPath(dir + "/mecha_1406_ske.dbbin", "mecha");
        factory->parseTextureAtlasData(readText(dir + "/mecha_1406_tex.json").c_str(), texture.get(), "atlas");
    }

    RefPtr<orvel::middleware::Texture2D> texture;
};

// Set once in main, after the GL context exists and before any benchmark runs. Both benchmarks
// read its node and effect without a null check.
Stage* stage = nullptr;

// Update has to come before render, which draws the state just computed. Clearing the autorelease
// pool stands in for the end of an engine frame; otherwise autoreleased objects would pile up over
// the iterations.
void frame() {
    MiddlewareManager::getInstance()->update(kFrameTime);
    MiddlewareManager::getInstance()->render(kFrameTime);
    orvel::PoolManager::getInstance()->getCurrentPool()->clear();
}

// Each of the 200 displays has its own armature, and each armature is stepped by the runtime in
// every frame. Building and disposal stay outside the timed loop.
void BM_RealTime(benchmark::State& state) {
    auto* factory = dragonBones::OVFactory::getFactory();
    std::vector<dragonBones::OVArmatureDisplay*> displays;
    for (int i = 0; i < kArmatures; ++i) {
        auto* display = factory->buildArmatureDisplay("mecha_1406", "mecha", "", "atlas");
        display->bindNodeProxy(stage->node.get());
        display->setEffect(stage->effect.get());
        // Puts the armature on the factory's clock so that frames advance it. The remove call
        // below undoes this before the display is disposed of.
        factory->add(display->getArmature());
        display->getAnimation()->play("walk");
        displays.push_back(display);
    }
    for (auto _ : state) frame();
    for (auto* display : displays) {
        factory->remove(display->getArmature());
        display->dispose();
    }
    frame();  // the runtime takes the disposed armatures back
}

void BM_CacheMode(benchmark::State& state) {
    // The RefPtrs keep the displays alive through the last frame call, after dispose, and release
    // them when the function returns.
    std::vector<RefPtr<dragonBones::OVArmatureCacheDisplay>> displays;
    for (int i = 0; i < kArmatures; ++i) {
        auto display = RefPtr<dragonBones::OVArmatureCacheDisplay>::adopt(
            new dragonBones::OVArmatureCacheDisplay("mecha_1406", "mecha", "atlas", true));
        display->bindNodeProxy(stage->node.get());
        display->setEffect(stage->effect.get());
        // A play count of 0 loops the animation without end, so the displays are still moving
        // however many iterations are run.
        display->playAnimation("walk", 0);
        displays.push_back(display);
    }
    // At 1/60 s per frame, 120 frames cover two seconds of animation.
    for (int i = 0; i < 120; ++i) frame();  // the shared cache is baked before measuring
    for (auto _ : state) frame();
    for (auto& display : displays) display->dispose();
    frame();
}

}  // namespace

int main(int argc, char** argv) {
    if (!createContext()) {
        fprintf(stderr, "dragonbones_display_bench: no GL context (run under Xvfb: scripts/with-xvfb.sh)\n");
        return 1;
    }
    // Needs the GL context, and has to exist before the benchmarks run because they use it at
    // once.
    stage = new Stage();
    benchmark::RegisterBenchmark("BM_RealTime", BM_RealTime)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_CacheMode", BM_CacheMode)->Unit(benchmark::kMicrosecond);
    bench::RatioReporter reporter;
    bench::initialize(argc, argv, 5);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Real time over cache mode, so a larger number favours the cache: 5,000 us against 800 us
    // gives 6.25x. Nothing is printed unless the ratio is positive.
    const double ratio = reporter.ratio("BM_RealTime", "BM_CacheMode");
    if (ratio > 0) {
        printf(
            "\n%d armatures per frame: real time %.0f us, cache mode %.0f us, cache mode %.2fx cheaper (target %.0fx)\n",
            kArmatures, reporter.nanoseconds("BM_RealTime") / 1000.0, reporter.nanoseconds("BM_CacheMode") / 1000.0,
            ratio, kTargetRatio);
    }
    benchmark::Shutdown();
    return 0;
}
