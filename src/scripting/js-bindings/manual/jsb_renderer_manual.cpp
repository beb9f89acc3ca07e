// Register callback of the hand-written renderer members: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_renderer_manual.h"

bool register_all_renderer_manual(se::Object* /*global*/) { return true; }
