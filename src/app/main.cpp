// Program entry: stands in for the Windows GUI entry point. It reads no arguments; the
// delegate's lifetime is the program's (its destruction shuts the runtime down).
#include "app/AppDelegate.h"
#include "app/RuntimeSeamTable.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

int main(int, char**) {
    orvel::installRuntimeSeams();
    // V8 starts while the window and its GL context are made.
    se::ScriptEngine::prepareInBackground();
    AppDelegate app(AppDelegate::kWindowWidth, AppDelegate::kWindowHeight);
    app.run();
    return 0;
}
