// How the script engine reads scripts: the file-operation delegate, which prefers the
// enciphered ".jsc" form of every script (XXTEA, gzip inside), the script key, and
// running a script file. Main thread only.
#pragma once

#include <string>

namespace se {
class Value;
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
