// Test build of the game executable: the real delegate, window, loop and script engine,
// with every call into the runtime seams printed as "seam: <call> <detail>", every module
// register callback the engine runs as "probe: register <name>", and the native pause and
// resume events as "probe: custom event <name>". It installs sys.localStorage itself when
// the engine's own bindings have not. Scripts may also bind a gfx texture to a sampler
// with `__probeSetTexture(name, texture, unit)`: gfx alone has no such call (the
// renderer makes it natively); and `__probeSavePixels(path, x, y, width, height)` writes
// the bound frame buffer's RGBA rows (bottom row first, as GL reads them) to a file;
// `__probeSetCAFile(path)` sets the HTTP client's process-wide CA file, as a game's
// secure Socket.IO connection does (XMLHttpRequest itself has no such call); and
// `__probeBoundClasses()` lists every class of the class-type registry as
// [name, prototype] pairs; `__probeSeedParticles(seed)` reseeds the particle
// emitters' shared random engine, so a run replays; `__probeRunStreamsDry()` makes the
// next refill pass of a streamed sound wait until its source has played all it holds,
// as a late refill thread does; `__probeLiveTextures()` counts the GL textures alive,
// what a game's textures hold of native memory. Main thread only, but for that wait (a refill thread).
#include "app/AppDelegate.h"
#include "app/RuntimeSeamTable.h"
#include "audio/AudioPlayer.h"
#include "audio/OpenAL.h"
#include "base/Log.h"
#include "base/NameHash.h"
#include "editor-support/particle/ParticleSimulator.h"
#include "network/HttpClient.h"
#include "os/OS.h"
#include "os/TerminationSignals.h"
#include "platform/RuntimeSeams.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/Texture.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/EventDispatcher.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_localstorage.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

bool hasLocalStorage(se::Object* global) {
    se::Value sys;
    se::Value storage;
    return global->getProperty("sys", &sys) && sys.isObject() &&
           sys.toObject()->getProperty("localStorage", &storage) && storage.isObject();
}

// __probeSetTexture(name, texture, unit): the device's setTexture for the next draw.
bool probeSetTexture(se::State& s) {
    const se::ValueArray& args = s.args();
    orvel::renderer::Texture* texture = nullptr;
    int32_t unit = 0;
    if (args.size() != 3 || !args[0].isString() || !seval_to_native_ptr(args[1], &texture) ||
        !seval_to_int32(args[2], &unit)) {
        orvel::log("probe: __probeSetTexture(name, texture, unit) refused its arguments");
        return false;
    }
    orvel::renderer::DeviceGraphics::getInstance()->setTexture(orvel::hashName(args[0].toString()), texture, unit);
    return true;
}
constexpr se::bind::Site kSiteSetTexture{"probe_setTexture", "tests/probe/OrvelProbe", 0};

// __probeSavePixels(path, x, y, width, height): glReadPixels of the bound frame buffer.
bool probeSavePixels(se::State& s) {
    constexpr orvel::gl::GLenum GL_RGBA = 0x1908;
    constexpr orvel::gl::GLenum GL_UNSIGNED_BYTE = 0x1401;
    constexpr int32_t kMaxSide = 8192;
    const se::ValueArray& args = s.args();
    int32_t rect[4] = {};
    bool ok = args.size() == 5 && args[0].isString();
    for (size_t i = 0; ok && i < 4; ++i) ok = seval_to_int32(args[i + 1], &rect[i]);
    if (!ok || rect[2] <= 0 || rect[3] <= 0 || rect[2] > kMaxSide || rect[3] > kMaxSide) {
        orvel::log("probe: __probeSavePixels(path, x, y, width, height) refused its arguments");
        return false;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(rect[2]) * rect[3] * 4);
    orvel::gl::fn.ReadPixels(rect[0], rect[1], rect[2], rect[3], GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return orvel::os::writeFileAtomic(args[0].toString(), pixels.data(), pixels.size());
}
constexpr se::bind::Site kSiteSavePixels{"probe_savePixels", "tests/probe/OrvelProbe", 0};

// __probeBoundClasses(): [[name, prototype], ...] of every registered class, once each.
bool probeBoundClasses(se::State& s) {
    const JSBClassType::Map* entries = JSBClassType::entries();
    if (!entries) return false;
    std::vector<se::Class*> classes;
    for (const auto& entry : *entries) {
        if (entry.second && std::find(classes.begin(), classes.end(), entry.second) == classes.end())
            classes.push_back(entry.second);
    }
    std::sort(classes.begin(), classes.end(),
              [](const se::Class* a, const se::Class* b) { return a->getName() < b->getName(); });
    se::RootedObjectHolder list(se::Object::createArrayObject(0));
    uint32_t index = 0;
    for (se::Class* cls : classes) {
        if (!cls->getProto()) continue;
        se::RootedObjectHolder pair(se::Object::createArrayObject(2));
        pair.get()->setArrayElement(0, se::Value(cls->getName()));
        pair.get()->setArrayElement(1, se::Value(cls->getProto()));
        list.get()->setArrayElement(index++, se::Value(pair.get()));
    }
    s.rval().setObject(list.get());
    return true;
}
constexpr se::bind::Site kSiteBoundClasses{"probe_boundClasses", "tests/probe/OrvelProbe", 0};

// __probeSetCAFile(path): the CA bundle every later HTTP request verifies its peer against.
bool probeSetCAFile(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1 || !args[0].isString()) {
        orvel::log("probe: __probeSetCAFile(path) refused its arguments");
        return false;
    }
    orvel::network::HttpClient::getInstance()->setSSLVerification(args[0].toString());
    return true;
}
constexpr se::bind::Site kSiteSetCAFile{"probe_setCAFile", "tests/probe/OrvelProbe", 0};

// __probeSeedParticles(seed): the emitters' random engine restarts from seed.
bool probeSeedParticles(se::State& s) {
    const se::ValueArray& args = s.args();
    uint32_t seed = 0;
    if (args.size() != 1 || !seval_to_uint32(args[0], &seed)) {
        orvel::log("probe: __probeSeedParticles(seed) refused its arguments");
        return false;
    }
    orvel::ParticleSimulator::seedRandomEngineForTesting(seed);
    return true;
}
constexpr se::bind::Site kSiteSeedParticles{"probe_seedParticles", "tests/probe/OrvelProbe", 0};

// __probeRunStreamsDry(): the next refill pass of a streamed sound holds its thread until
// the source has stopped for want of sound.
bool probeRunStreamsDry(se::State&) {
    auto armed = std::make_shared<std::atomic<bool>>(true);
    orvel::testing::setStreamRefillHook([armed](unsigned int source) {
        if (!armed->exchange(false)) return;
        // A hang guard, far past any load's delay.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ALint state = 0;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            orvel::audio::al().getSourcei(source, AL_SOURCE_STATE, &state);
        } while (state != AL_STOPPED && std::chrono::steady_clock::now() < end);
    });
    return true;
}
constexpr se::bind::Site kSiteRunStreamsDry{"probe_runStreamsDry", "tests/probe/OrvelProbe", 0};

// __probeLiveTextures(): how many GL texture names are textures now. The driver hands out
// small names first, so the first few thousand hold every texture a test game makes.
bool probeLiveTextures(se::State& s) {
    constexpr orvel::gl::GLuint kHighestName = 4096;
    uint32_t live = 0;
    for (orvel::gl::GLuint name = 1; name <= kHighestName; ++name) {
        if (orvel::gl::fn.IsTexture(name)) ++live;
    }
    s.rval().setUint32(live);
    return true;
}
constexpr se::bind::Site kSiteLiveTextures{"probe_liveTextures", "tests/probe/OrvelProbe", 0};

bool registerProbeFunctions(se::Object* global) {
    global->defineFunction("__probeBoundClasses", se::bind::function<probeBoundClasses, &kSiteBoundClasses>);
    global->defineFunction("__probeSetCAFile", se::bind::function<probeSetCAFile, &kSiteSetCAFile>);
    global->defineFunction("__probeSetTexture", se::bind::function<probeSetTexture, &kSiteSetTexture>);
    global->defineFunction("__probeSavePixels", se::bind::function<probeSavePixels, &kSiteSavePixels>);
    global->defineFunction("__probeSeedParticles", se::bind::function<probeSeedParticles, &kSiteSeedParticles>);
    global->defineFunction("__probeRunStreamsDry", se::bind::function<probeRunStreamsDry, &kSiteRunStreamsDry>);
    global->defineFunction("__probeLiveTextures", se::bind::function<probeLiveTextures, &kSiteLiveTextures>);
    if (!hasLocalStorage(global)) return register_localstorage(global);
    return true;
}

void printCustomEvent(const orvel::CustomEvent& event) { orvel::log("probe: custom event %s", event.name.c_str()); }

}  // namespace

int main(int, char**) {
    orvel::os::catchTerminationSignals();  // as the game's own entry does
    orvel::installRuntimeSeams();
    orvel::seams::testing::setObserver([](const char* call, const std::string& detail) {
        if (detail.empty()) orvel::log("seam: %s", call);
        else orvel::log("seam: %s %s", call, detail.c_str());
        // Seen just before the engine starts: the probe's additions come with every launch.
        if (strcmp(call, "startScriptEngine") == 0)
            se::ScriptEngine::getInstance()->addRegisterCallback(registerProbeFunctions);
    });
    jsb_module_register_testing::setObserver([](const char* name) { orvel::log("probe: register %s", name); });
    int pause =
        orvel::EventDispatcher::addCustomEventListener(orvel::EventDispatcher::EVENT_ON_PAUSE, printCustomEvent);
    int resume =
        orvel::EventDispatcher::addCustomEventListener(orvel::EventDispatcher::EVENT_ON_RESUME, printCustomEvent);
    int status = 0;
    {
        AppDelegate app(AppDelegate::kWindowWidth, AppDelegate::kWindowHeight);
        status = app.run();
    }
    orvel::EventDispatcher::removeCustomEventListener(orvel::EventDispatcher::EVENT_ON_PAUSE, pause);
    orvel::EventDispatcher::removeCustomEventListener(orvel::EventDispatcher::EVENT_ON_RESUME, resume);
    jsb_module_register_testing::setObserver(nullptr);
    orvel::seams::testing::setObserver(nullptr);
    return status;
}
