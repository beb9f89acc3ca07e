// Register callback of the global WebSocket class: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_websocket.h"

bool register_all_websocket(se::Object* /*global*/) { return true; }
