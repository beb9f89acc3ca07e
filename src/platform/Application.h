// The one application object: owns the window, holds the shared scheduler and the frame
// rate, runs the timed frame loop and answers the platform queries scripts make.
// Main thread only, except getScheduler (any thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace se {
class Object;
}

namespace orvel {

class GLView;
class Scheduler;

class Application {
public:
    enum class LanguageType {
        ENGLISH = 0,
        CHINESE,
        FRENCH,
        ITALIAN,
        GERMAN,
        SPANISH,
        DUTCH,
        RUSSIAN,
        KOREAN,
        JAPANESE,
        HUNGARIAN,
        PORTUGUESE,
        ARABIC,
        NORWEGIAN,
        POLISH,
        TURKISH,
        UKRAINIAN,
        ROMANIAN,
        BULGARIAN,
    };

    enum class Platform { WINDOWS = 0 };

    struct ViewSize {
        float width = 0.0f;
        float height = 0.0f;
    };

    static constexpr int kDefaultFramesPerSecond = 60;

    // main thread only
    Application(const std::string& title, int width, int height);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Null before construction and after destruction.
    static Application* getInstance();

    virtual bool onLaunchFinished() { return true; }
    virtual void onEnterBackground() {}
    virtual void onEnterForeground() {}
    // Colour format, depth-stencil format and samples of the GL context (codes in GLView).
    virtual void getGLContextAttrs(int& colorFormat, int& depthStencilFormat, int& samples);

    // The frame loop; returns when the window should close, also on a termination
    // signal. The result is the program's exit status: 0 after a loop that ran, 1 at
    // once when there is no window (GLView said why), so a launcher sees the failure.
    int run();

    // any thread: the one scheduler, shared so a worker holding it keeps it alive.
    static std::shared_ptr<Scheduler> getScheduler();

    void setPreferredFramesPerSecond(int fps) { _fps = fps; }
    // The next turn of the loop relaunches the whole script side.
    void restartVM() { _started = false; }
    // The loop ends after the current turn.
    void close();

    // Frames swapped to the window so far: what is drawn before the next swap belongs to
    // frame getFrameNumber().
    uint64_t getFrameNumber() const { return _frameNumber; }

    void updateViewSize(int width, int height);
    const ViewSize& getViewSize() const { return _viewSize; }
    int getMainFBO() const;
    GLView* getView() const { return _view; }

    LanguageType getCurrentLanguage() const;
    std::string getCurrentLanguageCode() const;
    Platform getPlatform() const { return Platform::WINDOWS; }
    std::string getSystemVersion() const;
    bool openURL(const std::string& url);
    void copyTextToClipboard(const std::string& text);

    // Register callback, first of every launch: tells script the window's size in CSS pixels.
    static bool applyCanvasSize(se::Object* global);

private:
    bool launch();
    // A termination signal (os/TerminationSignals.h) closes the window's loop as a close
    // does, with one line naming the signal.
    void closeOnTerminationSignal();

    GLView* _view = nullptr;
    int _fps = kDefaultFramesPerSecond;
    bool _started = false;
    ViewSize _viewSize;
    uint64_t _frameNumber = 0;
    bool _closedOnSignal = false;
};

namespace testing {
// Installs the shared scheduler without an application, for tests of its users.
void setSharedScheduler(std::shared_ptr<Scheduler> scheduler);
}  // namespace testing

}  // namespace orvel
