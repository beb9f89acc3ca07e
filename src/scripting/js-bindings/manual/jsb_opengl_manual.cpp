// Register callback of the WebGL-style function set on __gl: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"

bool jsb_register_webgl_binding(se::Object* /*global*/) { return true; }
