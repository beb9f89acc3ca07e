// Register callback of the platform bindings (loadFont on jsb). Main thread only.
#pragma once

#include <string>

namespace se {
class Object;
}

bool register_platform_bindings(se::Object* global);

// The font path of a CSS-style source text: what stands in single quotes
// inside url(...), blanks trimmed; empty when there is none.
std::string jsb_font_path_from_source(const std::string& source);
