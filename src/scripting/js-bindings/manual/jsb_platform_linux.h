// Register callback of the platform bindings (loadFont on jsb). Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_platform_bindings(se::Object* global);
