// Register callback of the hand-written engine bindings and sys.localStorage: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_orvel_manual.h"

bool register_all_engine_manual(se::Object* /*global*/) { return true; }
