// Register callback of the hand-written dragonBones members: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_dragonbones_manual.h"

bool register_all_dragonbones_manual(se::Object* /*global*/) { return true; }
