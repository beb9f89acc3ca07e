// The global script functions (module loading, the jsb utilities, platform queries,
// restart and close, performance.now, the __gl object) and how the script engine reads
// scripts: the file-operation delegate, which prefers the enciphered ".jsc" form of every
// script (XXTEA, gzip inside), the script key, and running a script file. Main thread only.
#pragma once

#include <string>

namespace se {
class Object;
class State;
class Value;
}  // namespace se

namespace orvel {
class ThreadPool;
}

// Replaces the key of enciphered scripts; later reads use it. Never logged.
void jsb_set_xxtea_key(const std::string& key);

// Fills the process-wide delegate once and hands it to the script engine whenever the
// engine has none (every launch calls this; a second call changes nothing).
void jsb_init_file_operation_delegate();

// Runs a script file ("x.jsc" first, then "x.js") through the engine inside a handle
// scope; ret, when not null, receives the completion value. False on any failure,
// which the engine has logged.
bool jsb_run_script(const std::string& path, se::Value* ret = nullptr);

// Register callback, first module of every engine start: require, requireModule, the jsb
// object and its functions, __gl, the platform globals, performance, __restartVM, close;
// adds its own clean-up hooks. Always true.
bool jsb_register_global_variables(se::Object* global);

// parent[name] with one added reference when it is an object; otherwise a new plain
// object set as parent[name], with its creation reference. Always true.
bool jsb_get_or_create_object(const std::string& name, se::Object* parent, se::Object** out);

// The running engine's `jsb` and `__gl` objects (borrowed); null before registration
// and after clean-up. The WebGL binding installs its functions on the second.
se::Object* jsb_get_jsb_object();
se::Object* jsb_get_gl_object();

// The pool of 3 workers that decodes images for script; exists from registration to the
// engine's clean-up, else null.
orvel::ThreadPool* jsb_get_image_loading_pool();

// Sends (type, text) to jsb.onTextInput (looked up once per engine generation, then
// cached); nothing when there is no such function or no running engine.
void jsb_send_text_input(const std::string& type, const std::string& text);

// Bodies of jsb.loadImage and jsb.saveImageData (image loading and saving for script).
bool js_loadImage(se::State& s);
bool js_saveImageData(se::State& s);

// The module source rewrite of requireModule: every nested requireModule(...) call also
// passes the module's folder (currentScriptDir). Exposed for tests.
std::string jsb_rewrite_nested_requires(const std::string& source);
// A string as a JSON string literal (quotes included), safe to paste into script source.
std::string jsb_json_quote(const std::string& text);
