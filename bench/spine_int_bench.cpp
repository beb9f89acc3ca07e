// Spine render costs: the real-time render pass of one skeleton in ns per vertex
// beside a memcpy of the same vertex and index bytes, and one frame (update and
// render passes) of 200 skeletons in real time beside 200 cache-mode copies sharing
// one recorded cache (target: cache mode at least 5x cheaper). Main thread, with a
// hidden GL window (the mesh buffers are GPU buffers); run under Xvfb.
#include "BenchSupport.h"
#include "NodeStage.h"

#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/middleware/Texture2D.h"
#include "editor-support/spine-tessel-support/SkeletonAnimation.h"
#include "editor-support/spine-tessel-support/SkeletonCacheAnimation.h"
#include "editor-support/spine-tessel-support/SkeletonDataMgr.h"
#include "editor-support/spine-tessel-support/SpineRuntimeHooks.h"
#include "editor-support/spine/spine.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using orvel::RefPtr;
using orvel::SharedBufferView;
using orvel::middleware::MiddlewareManager;
using orvel::renderer::NodeMemPool;
using orvel::renderer::NodeProxy;
using orvel::renderer::UnitCommon;
using orvel::renderer::UnitNode;

namespace {

// Times Spine's middleware rendering on a rig generated in code. main needs a current GL context
// before it creates the Stage, which makes a GPU texture and stores the rig under kUuid, the key
// by which the live and cached animations find it. BM_RenderPass and BM_Memcpy fill the same mesh
// buffer, so their ratio shows what rendering costs beyond moving bytes. BM_Frame200 instead runs
// the shared MiddlewareManager over all its objects, once for each kind of animation.
constexpr float kStep = 1.0f / 60.0f;
constexpr int kChainBones = 40;
constexpr int kSkeletons = 200;
constexpr char kUuid[] = "bench-rig";
constexpr double kCacheTarget = 5.0;

bool createContext() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "spine bench", nullptr, nullptr);
    if (!window) return false;
    // The context must be current before glewInit, which looks up the GL functions through it.
    glfwMakeContextCurrent(window);
    return glewInit() == GLEW_OK && orvel::gl::load();
}

// A chain of bones, each with a region on one page, and a looping animation that
// bends the whole chain.
std::string makeRig() {
    // b0 is the root and has no parent, so it is written here and the loop adds bones from i = 1
    // on. For i = 1 it appends a bone "b1" with parent "b0" and x 10.
    std::string bones = R"({"name": "b0"})";
    std::string slots, attachments, rotations;
    for (int i = 0; i < kChainBones; ++i) {
        const std::string b = "b" + std::to_string(i);
        if (i > 0)
            bones +=
                R"(, {"name": ")" + b + R"(", "parent": "b)" + std::to_string(i - 1) + R"(", "x": 10, "length": 10})";
        // The std::string around the separator makes + join text; two bare literals cannot be
        // added. The first element gets no comma, since JSON allows none before it.
        slots += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) + R"(", "bone": ")" + b +
                 R"(", "attachment": "quad"})";
        // Every slot has its own attachment, but all are called "quad" and so share the one atlas
        // region. With x 5 and width 12 it spans -1 to 11 along a bone of length 10, so neighbours
        // overlap slightly.
        attachments += std::string(i ? ", " : "") + R"("s)" + std::to_string(i) +
                       R"(": {"quad": {"x": 5, "width": 12, "height": 6}})";
        // Angles add up along the chain: at 0.5 s each of the 40 bones turns 8 degrees, so the
        // last one is turned 320. First and last keys are equal, so the loop has no jump.
        rotations += std::string(i ? ", " : "") + R"(")" + b +
                     R"(": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.5, "angle": 8}, {"time": 1, "angle": 0}]})";
    }
    return R"({"skeleton": {"spine": "3.8.99"}, "bones": [)" + bones + R"(], "slots": [)" + slots +
           R"(], "skins": [{"name": "default", "attachments": {)" + attachments +
           R"(}}], "animations": {"bend": {"bones": {)" + rotations + "}}}}";
}

constexpr char kAtlas[] =
    "\npage.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "quad\n  rotate: false\n  xy: 0, 0\n  size: 12, 6\n  orig: 12, 6\n  offset: 0, 0\n"
    "  index: -1\n";

orvel::middleware::Texture2D* g_page = nullptr;
// Ignores the page name: any page the atlas asks for is g_page, which must therefore be ready
// before the atlas is built.
orvel::middleware::Texture2D* lookUp(const char*) { return g_page; }

// One node in node memory of its own, its assembler and effect, and the rig's data.
class Stage : public NodeStage {
public:
    // The order matters: the texture, then the lookup that returns it, then the atlas that asks
    // for it, then the loader and the JSON reader that resolve attachments through that atlas.
    Stage() : NodeStage([](SharedBufferView* arrays) { arrays[UnitNode::OPACITY].bytes()[0] = 255; }) {
        g_page = new orvel::middleware::Texture2D();
        auto* gpu = new orvel::renderer::Texture2D();
        gpu->init(orvel::renderer::DeviceGraphics::getInstance(), orvel::renderer::Texture::Options());
        g_page->setNativeTexture(gpu);
        // Gives up the constructor's reference and leaves the texture to g_page.
        gpu->release();
        // Matches the 64 x 64 page size given in kAtlas.
        g_page->setPixelsWide(64);
        g_page->setPixelsHigh(64);
        spine::spAtlasPage_setCustomTextureLoader(lookUp);
        // Static because the atlas keeps a pointer to it beyond this constructor.
        static spine::OrvelTextureLoader textureLoader;
        // sizeof counts the terminating zero, which is not part of the atlas text.
        auto* atlas = new spine::Atlas(kAtlas, static_cast<int>(sizeof(kAtlas) - 1), "", &textureLoader);
        auto* loader = new spine::OrvelAtlasAttachmentLoader(atlas);
        spine::SkeletonJson json(loader);
        const std::string rig = makeRig();
        spine::SkeletonData* data = json.readSkeletonData(rig.c_str());
        if (!data) fprintf(stderr, "spine_int_bench: the rig did not load\n");
        spine::SkeletonDataMgr::getInstance()->setSkeletonData(kUuid, data, atlas, loader, {});
    }

    // adopt takes over the reference that new created, so the object goes away with its last
    // RefPtr. The rig is loaded first, since setAnimation looks "bend" up in it.
    RefPtr<spine::SkeletonAnimation> makeLive() const {
        auto live = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
        live->initWithUUID(kUuid);
        live->bindNodeProxy(node.get());
        live->setEffect(effect.get());
        live->setAnimation(0, "bend", true);
        return live;
    }

    // Takes the same node, effect and animation as makeLive, so the two frame benchmarks differ
    // only in how the pose is obtained.
    RefPtr<spine::SkeletonCacheAnimation> makeCached() const {
        auto cached = RefPtr<spine::SkeletonCacheAnimation>::adopt(new spine::SkeletonCacheAnimation(kUuid, true));
        cached->bindNodeProxy(node.get());
        cached->setEffect(effect.get());
        cached->setAnimation("bend", true);
        return cached;
    }
};

// A pointer, because a static object would be constructed before main has a GL context.
Stage* stage = nullptr;
// One quad per bone, with 4 corners and two triangles: 160 vertices and 240 indices.
constexpr int64_t kVertices = kChainBones * 4;
constexpr int64_t kIndices = kChainBones * 6;

// The render pass of one posed skeleton, without the manager's upload.
void BM_RenderPass(benchmark::State& state) {
    RefPtr<spine::SkeletonAnimation> live = stage->makeLive();
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    orvel::middleware::MeshBuffer* buffer = manager->getMeshBuffer(5);
    // Set by hand because render is called directly here and not from the manager's own pass;
    // cleared again after the loop.
    manager->renderPassRunning = true;
    // Bends the chain before timing: 0.3 s into the animation each bone is at 8 x 0.3 / 0.5 = 4.8
    // degrees.
    live->update(0.3f);
    for (auto _ : state) {
        // Rewinds both buffers so that each pass writes the same range; otherwise the geometry
        // would pile up over the iterations.
        buffer->getVB().reset();
        buffer->getIB().reset();
        live->render(kStep);
        benchmark::DoNotOptimize(buffer->getVB().getBuffer());
    }
    manager->renderPassRunning = false;
    state.SetItemsProcessed(state.iterations() * kVertices);
}

// The floor: the same vertex and index bytes copied into the same buffers.
void BM_Memcpy(benchmark::State& state) {
    // 160 x 20 = 3200 vertex bytes and 240 x 2 = 480 index bytes.
    const size_t vertexBytes = kVertices * 20, indexBytes = kIndices * 2;
    // Filling the sources also touches their memory, so the first copy does not pay for mapping
    // it.
    std::vector<uint8_t> vertices(vertexBytes, 1), indices(indexBytes, 2);
    orvel::middleware::MeshBuffer* buffer = MiddlewareManager::getInstance()->getMeshBuffer(5);
    // memcpy checks no bounds, so the room has to be there before the loop.
    buffer->getVB().checkSpace(static_cast<uint32_t>(vertexBytes), true);
    buffer->getIB().checkSpace(static_cast<uint32_t>(indexBytes), true);
    for (auto _ : state) {
        std::memcpy(buffer->getVB().getBuffer(), vertices.data(), vertexBytes);
        std::memcpy(buffer->getIB().getBuffer(), indices.data(), indexBytes);
        benchmark::DoNotOptimize(buffer->getVB().getBuffer());
        // Makes the compiler assume that the copied bytes are read, so it cannot drop the copies.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

// A whole frame of the manager's passes over 200 objects.
template <bool Cached>
void BM_Frame200(benchmark::State& state) {
    // Only the vector chosen by Cached is filled. It keeps the objects alive while the manager
    // runs and releases them on return, so they do not add to the next benchmark's frames.
    std::vector<RefPtr<spine::SkeletonAnimation>> live;
    std::vector<RefPtr<spine::SkeletonCacheAnimation>> cached;
    for (int i = 0; i < kSkeletons; ++i) {
        if (Cached) {
            cached.push_back(stage->makeCached());
        } else {
            live.push_back(stage->makeLive());
        }
    }
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    // The recording is a one-time cost shared by every copy: made before timing.
    for (int i = 0; i < 70; ++i) {
        manager->update(kStep);
        manager->render(kStep);
    }
    for (auto _ : state) {
        manager->update(kStep);
        manager->render(kStep);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!createContext()) {
        fprintf(stderr, "spine_int_bench: no GL context (run under Xvfb: scripts/with-xvfb.sh)\n");
        return 1;
    }
    stage = new Stage();
    benchmark::RegisterBenchmark("BM_RenderPass", BM_RenderPass);
    benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy);
    benchmark::RegisterBenchmark("BM_Frame200RealTime", BM_Frame200<false>)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Frame200CacheMode", BM_Frame200<true>)->Unit(benchmark::kMicrosecond);
    bench::RatioReporter reporter;
    bench::initialize(argc, argv, 5);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n");
    // Both benchmarks handle 160 vertices per iteration, so the ratio of their iteration times is
    // also the ratio per vertex.
    const double pass = reporter.ratio("BM_RenderPass", "BM_Memcpy");
    if (pass >= 0) {
        printf("render pass: %.2f ns per vertex, memcpy of the same bytes %.2f ns per vertex, %.1fx\n",
               reporter.nanoseconds("BM_RenderPass") / kVertices, reporter.nanoseconds("BM_Memcpy") / kVertices, pass);
    }
    const double realTime = reporter.cpuTime("BM_Frame200RealTime");
    const double cacheMode = reporter.cpuTime("BM_Frame200CacheMode");
    // Demanding times above zero skips the report when either benchmark has none, and keeps the
    // division valid.
    if (realTime > 0 && cacheMode > 0) {
        // 4000 us against 800 us gives 5.0, which just meets the target because the test includes
        // equality.
        const double ratio = realTime / cacheMode;
        printf(
            "200 skeletons per frame (CPU): real time %.1f us, cache mode %.1f us, cache mode %.1fx cheaper (target %.0fx: %s)\n",
            realTime, cacheMode, ratio, kCacheTarget, ratio >= kCacheTarget ? "met" : "not met");
    }
    benchmark::Shutdown();
    return 0;
}
