// Register callback of the hand-written gfx members: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_gfx_manual.h"

bool register_all_gfx_manual(se::Object* /*global*/) { return true; }
