// Register callback of the WebGL-style function set on __gl. Main thread only.
#pragma once

namespace se {
class Object;
}

// Installs the WebGL object classes on the global object and the function set on
// its __gl object (made by the global functions' registration, which runs first).
bool jsb_register_webgl_binding(se::Object* global);

namespace webgl_testing {
// For tests, benchmarks and test builds that start the engine without the module
// registration: makes the "WebGLRenderingContext" class and the __gl object when
// the global object has none, then registers the binding.
bool registerWithOwnContext(se::Object* global);
}  // namespace webgl_testing
