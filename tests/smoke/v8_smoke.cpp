// Starts V8 through the project's own build and link step and runs a script.
#include <libplatform/libplatform.h>
#include <v8.h>

#include <cstdio>
#include <cstring>
#include <memory>

// Sets up the platform, V8, an isolate and a context in that order, evaluates one expression and
// tears down in reverse, returning 0 only if the result's text matches exactly.
int main() {
    std::unique_ptr<v8::Platform> platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(platform.get());
    if (!v8::V8::Initialize()) return 1;
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
    v8::Isolate* isolate = v8::Isolate::New(params);
    int rc = 1;
    {
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope handleScope(isolate);
        v8::Local<v8::Context> context = v8::Context::New(isolate);
        v8::Context::Scope contextScope(context);
        v8::Local<v8::String> source =
            v8::String::NewFromUtf8Literal(isolate, "[1, 2, 3].map(x => x * 2).join(',') + ' ' + (6 * 7)");
        // ToLocalChecked aborts the process on an empty handle, so a script that fails to compile
        // or throws never reaches the return code.
        v8::Local<v8::Script> script = v8::Script::Compile(context, source).ToLocalChecked();
        v8::Local<v8::Value> result = script->Run(context).ToLocalChecked();
        v8::String::Utf8Value text(isolate, result);
        printf("V8 %s: %s\n", v8::V8::GetVersion(), *text);
        rc = strcmp(*text, "2,4,6 42") == 0 ? 0 : 1;
    }
    // The block above has closed its handle, context and isolate scopes, which must not outlive
    // the isolate.
    isolate->Dispose();
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    // The isolate uses this raw pointer without owning it, so it is freed only after Dispose.
    delete params.array_buffer_allocator;
    return rc;
}
