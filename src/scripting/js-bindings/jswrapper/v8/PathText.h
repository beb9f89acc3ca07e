// Texts from script that name a file, a folder or a fetched URL. The system takes
// such a text up to its first NUL byte, so one holding a NUL would name another file
// or address: it is refused, with one line. Every reader of such texts asks here
// (seval_to_path and its list form, the label's font path), so the check and its
// line are one. No V8 types: layers that read script objects may include it.
#pragma once

#include <string>

namespace se {

// True when text may name a path or URL; false after the line
// "E/jswrapper: refused the path <text>: a path cannot hold a NUL byte", each NUL
// shown as \0.
bool acceptPathText(const std::string& text);

}  // namespace se
