// Test build of the game executable: the real delegate, window and loop, with every
// call into the runtime seams printed as "seam: <call> <detail>" so end-to-end tests can
// follow input and frames before the script handlers exist. Main thread only.
#include "app/AppDelegate.h"
#include "base/Log.h"
#include "platform/RuntimeSeams.h"

#include <string>

int main(int, char**) {
    orvel::seams::testing::setObserver([](const char* call, const std::string& detail) {
        if (detail.empty())
            orvel::log("seam: %s", call);
        else
            orvel::log("seam: %s %s", call, detail.c_str());
    });
    {
        AppDelegate app(AppDelegate::kWindowWidth, AppDelegate::kWindowHeight);
        app.run();
    }
    orvel::seams::testing::setObserver(nullptr);
    return 0;
}
