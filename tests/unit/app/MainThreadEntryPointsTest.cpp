// The main-thread-only subsystems stop a call from another thread at their entry points
// in debug builds: audio, the middleware manager, the render flow and both skeletal
// integrations. (Release builds compile the check out; MainThreadDeathTest in base tests
// the check itself.)
#include "audio/AudioEngine.h"
#include "editor-support/dragonbones-integration/OVFactory.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/spine-tessel-support/SkeletonRenderer.h"
#include "renderer/scene/RenderFlow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

TEST(MainThreadDeathTest, EntryPointsStopAnotherThreadInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "a release build: the entry points' checks are compiled out";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        // Runs on the main thread (in the dying process), returns the call made from a worker.
        std::function<std::function<void()>()> prepare;
    } cases[] = {
        {"AudioEngine::getPlayingAudioCount", [] { return [] { orvel::AudioEngine::getPlayingAudioCount(); }; }},
        {"MiddlewareManager::getInstance", [] { return [] { orvel::middleware::MiddlewareManager::getInstance(); }; }},
        {"RenderFlow::render",
         [] {
             auto* flow = new orvel::renderer::RenderFlow(nullptr, nullptr, nullptr);
             return std::function<void()>([flow] { flow->render(nullptr, 0.0f); });
         }},
        {"SkeletonRenderer::render",
         [] {
             auto* renderer = new spine::SkeletonRenderer();
             return std::function<void()>([renderer] { renderer->render(0.0f); });
         }},
        {"OVFactory::update",
         [] {
             auto* factory = dragonBones::OVFactory::getFactory();
             return std::function<void()>([factory] { factory->update(0.0f); });
         }},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                std::function<void()> call = c.prepare();
                std::thread(call).join();
            },
            std::string("E/base: ") + c.what + " called off the main thread")
            << c.what;
    }
}
