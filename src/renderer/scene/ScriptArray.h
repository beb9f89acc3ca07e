// ScriptArray: a script typed array that native code keeps and works on in place.
// It holds the script object (rooted, one reference) and the array's bytes as a
// shared view, which keeps the memory valid for as long as the ScriptArray holds
// it, even when script drops the array or the engine restarts. Main thread only.
#pragma once

#include "base/SharedBufferView.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"

#include <cstddef>
#include <cstdint>

namespace se {
class Object;
}

namespace orvel {
namespace renderer {

class ScriptArray {
public:
    ScriptArray() = default;
    ScriptArray(ScriptArray&&) = default;
    ScriptArray& operator=(ScriptArray&&) = default;

    // Attaches a typed array (or an ArrayBuffer): nothing when it is the one held
    // (returns false); else the old one is let go and the new one rooted, retained
    // and its bytes taken. Null empties the slot. An object that holds no bytes
    // shared with native code leaves the slot empty after a log line.
    bool set(se::Object* array);
    // Native bytes without a script object (tests, benchmarks, native owners).
    void setView(SharedBufferView view);
    void reset();

    se::Object* object() const { return _object.get(); }
    uint8_t* data() const { return _view.bytes(); }
    size_t length() const { return _view.length(); }
    bool empty() const { return _view.empty(); }

private:
    se::ObjectHandle _object;
    SharedBufferView _view;
};

}  // namespace renderer
}  // namespace orvel
