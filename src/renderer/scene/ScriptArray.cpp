// ScriptArray: attaching a script array keeps its object and its bytes together.
// Main thread only.
#include "renderer/scene/ScriptArray.h"

#include "base/Log.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <utility>

namespace orvel {
namespace renderer {

namespace {
constexpr char kNotAnArray[] =
    "W/renderer: A script value that is not a typed array was given as shared memory; ignored\n";
}  // namespace

bool ScriptArray::set(se::Object* array) {
    if (array && array == _object.get()) return false;
    reset();
    if (!array) return true;
    SharedBufferView view;
    if (!array->getSharedBufferView(&view)) {
        printDebugLog("%s", kNotAnArray);
        return true;
    }
    _object.reset(array);
    _view = std::move(view);
    return true;
}

void ScriptArray::setView(SharedBufferView view) {
    _object.reset();
    _view = std::move(view);
}

void ScriptArray::reset() {
    _view.reset();
    _object.reset();
}

}  // namespace renderer
}  // namespace orvel
