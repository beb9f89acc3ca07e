// Texts from script that name a file, a folder or a fetched URL. The system takes
// such a text up to its first NUL byte, so one holding a NUL would name another file
// or address: it is refused, with one line. Every reader of such texts asks here
// (seval_to_path and its list form, the label's font path), so the check and its
// line are one. No V8 types: layers that read script objects may include it.
#pragma once

#include <cstdint>
#include <string>

namespace se {

// True when text may name a path or URL; false after the line
// "E/jswrapper: refused the path <text>: a path cannot hold a NUL byte", each NUL
// shown as \0.
bool acceptPathText(const std::string& text);

// How many texts acceptPathText has refused so far: a caller that reads it before and
// after some work knows whether a refusal (and its line) happened in between.
uint64_t refusedPathCount();

}  // namespace se
