// The game delegate: the fixed window, the script key and the start-up scripts, and
// the launch that starts the script engine. Main thread only.
#pragma once

#include "platform/Application.h"

class AppDelegate : public orvel::Application {
public:
    static constexpr int kWindowWidth = 512;
    static constexpr int kWindowHeight = 768;

    AppDelegate(int width, int height);
    // Stops the HTTP client's threads and writes what local storage still keeps,
    // before the runtime below them is torn down.
    ~AppDelegate() override;

    bool onLaunchFinished() override;
    void onEnterBackground() override;
    void onEnterForeground() override;
};
