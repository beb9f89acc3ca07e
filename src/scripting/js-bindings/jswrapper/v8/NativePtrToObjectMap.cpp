// Storage of the native-pointer-to-object map. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"

namespace se {

NativePtrToObjectMap::Map* NativePtrToObjectMap::_map = nullptr;

bool NativePtrToObjectMap::init() {
    if (!_map) _map = new Map();
    return _map != nullptr;
}

void NativePtrToObjectMap::destroy() {
    delete _map;
    _map = nullptr;
}

}  // namespace se
