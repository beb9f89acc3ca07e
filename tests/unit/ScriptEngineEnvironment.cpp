// Disposes of the process's script engine (and V8) after the last test, so a
// sanitizer build sees everything released.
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
