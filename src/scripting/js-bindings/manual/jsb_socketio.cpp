// Register callback of the global SocketIO class: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_socketio.h"

bool register_all_socketio(se::Object* /*global*/) { return true; }
