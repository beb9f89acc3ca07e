// Register callback of the hand-written downloader functions: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_orvel_network_manual.h"

bool register_all_network_manual(se::Object* /*global*/) { return true; }
