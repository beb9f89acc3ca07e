// Register callback of the platform bindings (loadFont on jsb): installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_platform_linux.h"

bool register_platform_bindings(se::Object* /*global*/) { return true; }
