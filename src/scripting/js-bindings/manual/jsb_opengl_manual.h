// Register callback of the WebGL-style function set on __gl. Main thread only.
#pragma once

namespace se {
class Object;
}

bool jsb_register_webgl_binding(se::Object* global);
