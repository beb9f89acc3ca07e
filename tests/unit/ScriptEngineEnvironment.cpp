// Destroys the process's script engine after the last test (V8 itself goes at exit),
// so a sanitizer build sees everything released.
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <gtest/gtest.h>

namespace {

class ScriptEngineEnvironment : public testing::Environment {
public:
    void TearDown() override { se::ScriptEngine::destroyInstance(); }
};

[[maybe_unused]] testing::Environment* const gEnvironment =
    testing::AddGlobalTestEnvironment(new ScriptEngineEnvironment);

}  // namespace
