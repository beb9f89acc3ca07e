// Program entry: stands in for the Windows GUI entry point. It reads no arguments; the
// delegate's lifetime is the program's (its destruction shuts the runtime down).
#include "app/AppDelegate.h"
#include "app/RuntimeSeamTable.h"
#include "os/OS.h"

int main(int, char**) {
    orvel::os::limitMallocArenas();
    orvel::os::preferHugePagesForHeap();
    orvel::installRuntimeSeams();
    AppDelegate app(AppDelegate::kWindowWidth, AppDelegate::kWindowHeight);
    app.run();
    return 0;
}
