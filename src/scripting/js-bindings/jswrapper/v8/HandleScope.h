// se::HandleScope: the script engine's handle scope for native code that works
// with script objects outside a bound call (event delivery, callbacks from the
// scheduler, module loading). Bound bodies already run inside one. Does nothing
// while no engine runs. Stack only; main thread only.
#pragma once

namespace se {

class HandleScope {
public:
    HandleScope();
    ~HandleScope();
    HandleScope(const HandleScope&) = delete;
    HandleScope& operator=(const HandleScope&) = delete;
    static void* operator new(decltype(sizeof(0))) = delete;

private:
    // Storage of a v8::HandleScope (three pointers), kept here so this header
    // stays free of V8; the .cpp checks the size.
    alignas(void*) unsigned char _storage[3 * sizeof(void*)];
    bool _open = false;
};

}  // namespace se
