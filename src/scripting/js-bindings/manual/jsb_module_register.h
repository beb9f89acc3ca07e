// Module registration: the hooks that keep the class-type registry and the autorelease
// pool in step with the script engine, and every module's register callback in its
// fixed order. Called at every launch, before the engine starts. Main thread only.
#pragma once

#include <functional>

// Adds the hooks and the module register callbacks to the script engine; always true.
bool jsb_register_script_modules();

namespace jsb_module_register_testing {
// Sees each module register callback as the engine runs it, by its function name, just
// before the callback itself. Set in code by tests and test builds only; applies to
// registrations made while it is set; an empty function removes it.
void setObserver(std::function<void(const char* callbackName)> observer);
}  // namespace jsb_module_register_testing
