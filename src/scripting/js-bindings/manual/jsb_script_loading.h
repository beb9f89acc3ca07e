// How the script engine reads scripts: the file-operation delegate, which prefers
// the enciphered ".jsc" form of every script (XXTEA, gzip inside), the script key,
// running a script file, and module loading for requireModule. Main thread only.
#pragma once

#include <string>

namespace se {
class Value;
}  // namespace se

// Replaces the key of enciphered scripts; later reads use it. Never logged.
void jsb_set_xxtea_key(const std::string& key);

// Fills the process-wide delegate once and hands it to the script engine whenever the
// engine has none (every launch calls this; a second call changes nothing).
void jsb_init_file_operation_delegate();

// Runs a script file ("x.jsc" first, then "x.js") through the engine inside a handle
// scope; ret, when not null, receives the completion value. False on any failure,
// which the engine has logged.
bool jsb_run_script(const std::string& path, se::Value* ret = nullptr);

// requireModule(path, prevScriptFileDir): runs the module once and gives its exports,
// the same value for every later require of the same file until the cache is cleared.
bool jsb_require_module(const std::string& path, se::Value* ret, const std::string& prevScriptFileDir);
// Lets the cached exports go (before every engine clean-up, while they can be collected).
void jsb_clear_module_cache();

// The module source rewrite of requireModule: every nested requireModule(...) call also
// passes the module's folder (currentScriptDir). Exposed for tests.
std::string jsb_rewrite_nested_requires(const std::string& source);
// A string as a JSON string literal (quotes included), safe to paste into script source.
std::string jsb_json_quote(const std::string& text);
