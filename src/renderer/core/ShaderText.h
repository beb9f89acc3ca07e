// The fixed text rewrites of shader templates: precision stripping, integer macro
// substitution and "#pragma for" unrolling. Each behaves exactly as the script
// regular expression it stands for (String.prototype.replace with the global flag
// on the UTF-8 text read as a script string), but is matched by hand: no regex
// engine, no recursion, no exceptions. Any thread (pure functions).
#pragma once

#include <cstddef>
#include <string>

namespace orvel {
namespace renderer {
namespace shadertext {

// Unrolled loops that would make more shader text than this are left as written.
constexpr size_t kMaxUnrolledBytes = 16u * 1024u * 1024u;

// /precision\s+(lowp|mediump|highp).*?;/g and then /(lowp|mediump|highp)\s/g,
// each match replaced by nothing (the program library's template stripping).
std::string stripPrecision(const std::string& source);

// /precision\s+(lowp|mediump|highp)\s+float\s*?;/g replaced by nothing, then
// /\s(lowp|mediump|highp)\s/g replaced by one blank (the template conversion's).
std::string stripPrecisionQualifiers(const std::string& source);

// Every occurrence of name, left to right, replaced by text. The name is matched
// literally (a pattern built from it would be escaped); an empty name changes nothing.
std::string replaceAll(const std::string& source, const std::string& name, const std::string& text);

// /#pragma for (\w+) in range\(\s*(\d+)\s*,\s*(\d+)\s*\)([\s\S]+?)#pragma endFor/g,
// each block replaced by its body repeated for begin <= i < end with "{var}" as i.
std::string unrollLoops(const std::string& source);

// JavaScript's \s and line terminators at pos of UTF-8 text: the byte length of the
// character there when it is one, else 0.
size_t whitespaceAt(const std::string& text, size_t pos);
size_t lineTerminatorAt(const std::string& text, size_t pos);

}  // namespace shadertext
}  // namespace renderer
}  // namespace orvel
