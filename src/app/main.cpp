// Program entry: stands in for the Windows GUI entry point. It reads no arguments; the
// delegate's lifetime is the program's (its destruction shuts the runtime down). A
// termination signal ends the frame loop as a closed window does, so the same shut-down
// runs; the process then ends by that signal. Without a window the status is 1.
#include "app/AppDelegate.h"
#include "app/RuntimeSeamTable.h"
#include "os/OS.h"
#include "os/TerminationSignals.h"

int main(int, char**) {
    // Before any thread starts, so no signal can find the process without its handler.
    orvel::os::catchTerminationSignals();
    orvel::os::limitMallocArenas();
    orvel::os::preferHugePagesForHeap();
    orvel::installRuntimeSeams();
    AppDelegate app(AppDelegate::kWindowWidth, AppDelegate::kWindowHeight);
    // 1 without a window: a launcher or `orvel && ...` sees that the game never ran.
    return app.run();
}
