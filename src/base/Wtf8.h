// Script text in native code: WTF-8, UTF-8 that also carries a lone surrogate (half of a
// UTF-16 pair without its other half, which script strings may hold and UTF-8 cannot)
// as the three bytes its code point would take, ED A0 80 to ED BF BF. A string without
// lone surrogates is the same bytes in both. Readers of bytes follow the way script
// engines decode UTF-8: each maximal ill-formed part of a sequence is one U+FFFD.
// Any thread: no shared state.
#pragma once

#include <cstddef>
#include <string>

namespace orvel {
namespace wtf8 {

// True when the bytes hold the three-byte form of a surrogate code point: text that
// UTF-8 cannot carry.
bool hasSurrogate(const char* bytes, size_t length);
inline bool hasSurrogate(const std::string& text) { return hasSurrogate(text.data(), text.size()); }

// The UTF-16 units of WTF-8 bytes: a surrogate form gives its unit, bytes that are no
// character give U+FFFD.
std::u16string toUtf16(const char* bytes, size_t length);
inline std::u16string toUtf16(const std::string& text) { return toUtf16(text.data(), text.size()); }

// The WTF-8 of UTF-16 units, lone surrogates kept.
std::string fromUtf16(const char16_t* units, size_t count);
inline std::string fromUtf16(const std::u16string& text) { return fromUtf16(text.data(), text.size()); }

// Appends a code point (a surrogate's too) in its WTF-8 form; one past U+10FFFF gives U+FFFD.
void appendCodePoint(std::string* out, char32_t codePoint);

// Script text as UTF-8 for what only takes UTF-8 (a frame on the wire, a file name):
// each lone surrogate becomes U+FFFD, as script's own conversion to UTF-8 does. The
// length stays: both forms take three bytes.
std::string toUtf8(std::string text);

// Script text for a log line: each lone surrogate written as script writes it, \uXXXX
// (upper-case hex), the rest as it is.
std::string escapeSurrogates(const std::string& text);

// Bytes read as UTF-8 (a surrogate form is ill-formed there), made well-formed with
// U+FFFD where script would read one.
std::string wellFormedUtf8(const char* bytes, size_t length);

}  // namespace wtf8
}  // namespace orvel
