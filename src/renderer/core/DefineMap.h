// Shader define values by name, in ascending byte order of the names, and the
// stack of them a draw combines (lowest priority first). Main thread only.
#pragma once

#include "base/Value.h"

#include <map>
#include <string>
#include <vector>

namespace orvel {
namespace renderer {

using DefineMap = std::map<std::string, Value>;
using DefineStack = std::vector<const DefineMap*>;

}  // namespace renderer
}  // namespace orvel
