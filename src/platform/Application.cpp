// The application object and its frame loop: launch and relaunch of the script side,
// one frame per interval, sleeping in between. Main thread only, except the shared
// scheduler pointer, which any thread may copy.
#include "platform/Application.h"

#include "base/AutoreleasePool.h"
#include "base/Log.h"
#include "base/Scheduler.h"
#include "os/OS.h"
#include "os/TerminationSignals.h"
#include "platform/GLView.h"
#include "platform/RuntimeSeams.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace orvel {

namespace {

Application* s_application = nullptr;

constexpr uint32_t kRestartSleepMs = 16;
// The last stretch before a frame is polled, not slept: a sleep may wake a little late,
// and a late wake delays the frame.
constexpr int64_t kPollMarginNs = 500000;
constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr size_t kCanvasSizeScriptSize = 200;
constexpr char kCanvasSizeScript[] = "window.innerWidth = %d; window.innerHeight = %d;";
constexpr char kSystemVersion[] = "unknown Windows version";
constexpr char kLogEndingOnSignal[] = "%s: the game ends as when its window is closed";

struct LanguageCode {
    const char* iso639;
    Application::LanguageType type;
};
constexpr LanguageCode kLanguages[] = {
    {"en", Application::LanguageType::ENGLISH},   {"zh", Application::LanguageType::CHINESE},
    {"fr", Application::LanguageType::FRENCH},    {"it", Application::LanguageType::ITALIAN},
    {"de", Application::LanguageType::GERMAN},    {"es", Application::LanguageType::SPANISH},
    {"nl", Application::LanguageType::DUTCH},     {"ru", Application::LanguageType::RUSSIAN},
    {"ko", Application::LanguageType::KOREAN},    {"ja", Application::LanguageType::JAPANESE},
    {"hu", Application::LanguageType::HUNGARIAN}, {"pt", Application::LanguageType::PORTUGUESE},
    {"ar", Application::LanguageType::ARABIC},    {"no", Application::LanguageType::NORWEGIAN},
    {"nb", Application::LanguageType::NORWEGIAN}, {"nn", Application::LanguageType::NORWEGIAN},
    {"pl", Application::LanguageType::POLISH},    {"tr", Application::LanguageType::TURKISH},
    {"uk", Application::LanguageType::UKRAINIAN}, {"ro", Application::LanguageType::ROMANIAN},
    {"bg", Application::LanguageType::BULGARIAN},
};

// Language id of an ISO 639 language name; English for every other.
Application::LanguageType languageTypeForCode(const std::string& iso639) {
    for (const LanguageCode& language : kLanguages) {
        if (iso639 == language.iso639) return language.type;
    }
    return Application::LanguageType::ENGLISH;
}

// Frame interval in counter ticks; a rate of zero or less draws a frame every turn.
int64_t frameInterval(int fps) {
    if (fps <= 0) return 0;
    return static_cast<int64_t>(static_cast<double>(os::kCounterFrequency) * (1.0 / static_cast<double>(fps)));
}

// Whole milliseconds less one are slept as they are; the rest of the wait is slept to
// within the poll margin of the frame instead of being polled away. A termination signal
// ends the sleep: the loop then closes without waiting out a slow frame rate.
void waitForFrame(int64_t remaining) {
    const int64_t frequency = os::kCounterFrequency;
    int64_t ms = remaining * 1000 / frequency - 1;
    if (ms > 1) {
        os::sleepUnlessTerminating(ms * 1000000);
        return;
    }
    int64_t ns = remaining * (kNanosecondsPerSecond / frequency);
    if (ns > kPollMarginNs) os::sleepUnlessTerminating(ns - kPollMarginNs);
}

}  // namespace

Application* Application::getInstance() { return s_application; }

std::shared_ptr<Scheduler> Application::getScheduler() { return getSharedScheduler(); }

Application::Application(const std::string& title, int width, int height) {
    s_application = this;
    // Each application replaces the scheduler; the old one lives on in workers holding it.
    setSharedScheduler(std::make_shared<Scheduler>());

    int colorFormat = 0, depthStencilFormat = 0, samples = 0;
    getGLContextAttrs(colorFormat, depthStencilFormat, samples);
    _view = new GLView(this, title, width, height, colorFormat, depthStencilFormat, samples);

    seams::initEventDispatcher();
    seams::createScriptEngine();
}

Application::~Application() {
    seams::endAudioEngine();
    seams::destroyEventDispatcher();
    seams::destroyScriptEngine();
    delete _view;
    _view = nullptr;
    if (s_application == this) s_application = nullptr;
}

void Application::getGLContextAttrs(int& colorFormat, int& depthStencilFormat, int& samples) {
    colorFormat = GLView::kColorRGBA8888;
    depthStencilFormat = GLView::kDepth24Stencil8;
    samples = 0;
}

bool Application::launch() {
    std::shared_ptr<Scheduler> scheduler = getScheduler();
    scheduler->removeAllFunctionsToBePerformedInMainThread();
    scheduler->unscheduleAll();
    seams::cleanupScriptEngine();
    PoolManager::getInstance()->getCurrentPool()->clear();
    seams::initEventDispatcher();
    seams::resetGLState();
    seams::addRegisterCallback(&Application::applyCanvasSize);
    // Started before the game's scripts run: a restart they ask for (at main.js's top
    // level, or from a handler called inside it) clears this, and the loop relaunches
    // once they are done.
    _started = true;
    if (onLaunchFinished()) return true;
    _started = false;
    return false;
}

int Application::run() {
    if (!_view || !_view->getWindow()) return 1;

    // The timer period bounds how late the short sleeps below may wake.
    os::TimerCaps caps = os::timerCaps();
    uint32_t period = std::min(std::max(caps.periodMin, 1u), caps.periodMax);
    bool periodSet = os::timerBeginPeriod(period);

    int64_t lastTime = os::counterNow();
    const int64_t frequency = os::kCounterFrequency;

    for (;;) {
        closeOnTerminationSignal();
        if (_view->windowShouldClose()) break;
        const int64_t interval = frameInterval(_fps);

        if (!_started && !launch()) break;

        _view->pollEvents();
        if (!_started) {
            // A handler asked for a restart while input was polled: relaunch next turn.
            os::sleepUnlessTerminating(static_cast<int64_t>(kRestartSleepMs) * 1000000);
            continue;
        }

        int64_t now = os::counterNow();
        int64_t elapsed = now - lastTime;
        if (elapsed >= interval) {
            lastTime = now;
            float dt = static_cast<float>(elapsed) / static_cast<float>(frequency);
            getScheduler()->update(dt);
            seams::dispatchTickEvent(dt);
            _view->swapBuffers();
            ++_frameNumber;
            PoolManager::getInstance()->getCurrentPool()->clear();
            // Finalizers of script objects collected this frame run here, not only in
            // forced collections.
            seams::pumpMessageLoop();
        } else {
            waitForFrame(interval - elapsed);
        }
    }

    // The exit begins: a signal once it is stuck ends it at once.
    os::exitBegins();
    if (periodSet) os::timerEndPeriod(period);
    return 0;
}

void Application::close() {
    if (_view) _view->setWindowShouldClose(true);
}

void Application::closeOnTerminationSignal() {
    const int signo = os::terminationSignal();
    if (signo == 0 || _closedOnSignal) return;
    _closedOnSignal = true;
    log(kLogEndingOnSignal, os::signalName(signo));
    close();
}

void Application::updateViewSize(int width, int height) {
    _viewSize.width = static_cast<float>(width);
    _viewSize.height = static_cast<float>(height);
}

int Application::getMainFBO() const { return _view ? _view->getMainFBO() : -1; }

Application::LanguageType Application::getCurrentLanguage() const { return languageTypeForCode(os::localeLanguage()); }

std::string Application::getCurrentLanguageCode() const { return os::uiLanguage(); }

std::string Application::getSystemVersion() const { return kSystemVersion; }

bool Application::openURL(const std::string& url) { return os::openURL(url); }

void Application::copyTextToClipboard(const std::string&) {
    // The game's clipboard requests are ignored on this platform.
}

bool Application::applyCanvasSize(se::Object*) {
    Application* app = getInstance();
    if (!app || !app->_view) return true;
    const ViewSize& size = app->getViewSize();
    uint8_t ratio = static_cast<uint8_t>(static_cast<int>(app->_view->getPixelRatio()));
    // A ratio below 1 would truncate to 0; divide by 1 instead of by zero.
    float r = ratio == 0 ? 1.0f : static_cast<float>(ratio);

    char script[kCanvasSizeScriptSize] = {};
    snprintf(script, sizeof(script), kCanvasSizeScript, static_cast<int>(size.width / r),
             static_cast<int>(size.height / r));
    seams::evalString(script);

    seams::setViewport(0, 0, static_cast<int>(size.width), static_cast<int>(size.height));
    if (app->_view->getWindow()) glDepthMask(GL_TRUE);
    return true;
}

namespace testing {
void setSharedScheduler(std::shared_ptr<Scheduler> scheduler) { orvel::setSharedScheduler(std::move(scheduler)); }
}  // namespace testing

}  // namespace orvel
