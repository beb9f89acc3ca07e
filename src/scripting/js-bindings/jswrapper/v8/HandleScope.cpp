// The V8 handle scope behind se::HandleScope. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"

#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <v8.h>

#include <new>

namespace se {

static_assert(sizeof(v8::HandleScope) <= 3 * sizeof(void*), "v8::HandleScope is expected to be three pointers");
static_assert(alignof(v8::HandleScope) <= alignof(void*), "v8::HandleScope alignment");

HandleScope::HandleScope() {
    v8::Isolate* isolate = ScriptEngine::getInstance()->getIsolate();
    if (!isolate) return;
    // ::new: the class's own allocation functions are withheld on purpose.
    ::new (static_cast<void*>(_storage)) v8::HandleScope(isolate);
    _open = true;
}

HandleScope::~HandleScope() {
    if (_open) std::launder(reinterpret_cast<v8::HandleScope*>(_storage))->~HandleScope();
}

}  // namespace se
