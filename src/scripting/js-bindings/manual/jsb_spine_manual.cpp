// Register callback of the hand-written spine functions: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_spine_manual.h"

bool register_all_spine_manual(se::Object* /*global*/) { return true; }
