// Storage of the record of script-constructed non-counted natives. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"

namespace se {

NonRefNativePtrMap::Map* NonRefNativePtrMap::_map = nullptr;

bool NonRefNativePtrMap::init() {
    if (!_map) _map = new Map();
    return _map != nullptr;
}

void NonRefNativePtrMap::destroy() {
    delete _map;
    _map = nullptr;
}

}  // namespace se
