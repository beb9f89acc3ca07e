// Register callback of the global XMLHttpRequest class: installs nothing until that subsystem is built.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_xmlhttprequest.h"

bool register_all_xmlhttprequest(se::Object* /*global*/) { return true; }
