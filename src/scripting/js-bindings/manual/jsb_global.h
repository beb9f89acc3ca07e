// The global script functions: module loading (require, requireModule), the jsb
// utilities, platform queries, restart and close, performance.now and the __gl
// object. Script loading lives in jsb_script_loading, image loading in
// jsb_image_loading. Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"

#include <string>

namespace se {
class Object;
}  // namespace se

// Register callback, first module of every engine start: require, requireModule, the jsb
// object and its functions, __gl, the platform globals, performance, __restartVM, close;
// adds its own clean-up hooks. Always true.
bool jsb_register_global_variables(se::Object* global);

// parent[name] when it is an object; otherwise a new plain object set as parent[name].
se::ObjectHandle jsb_get_or_create_object(const std::string& name, se::Object* parent);

// The running engine's `jsb` and `__gl` objects (borrowed); null before registration
// and after clean-up. The WebGL binding installs its functions on the second.
se::Object* jsb_get_jsb_object();
se::Object* jsb_get_gl_object();

// Sends (type, text) to jsb.onTextInput (looked up once per engine generation, then
// cached); nothing when there is no such function or no running engine.
void jsb_send_text_input(const std::string& type, const std::string& text);
