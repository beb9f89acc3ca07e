// The engine's text helpers: printf-style formatting, strict conversions between
// UTF-8, UTF-16 (char16_t) and UTF-32, UTF-8 character counting and repair, and
// tests on UTF-16 units. Any thread: no shared state.
#pragma once

#include "base/Log.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orvel {
namespace StringUtils {

// Output longer than 102399 bytes is cut; empty when formatting fails.
std::string format(const char* fmt, ...) ORVEL_PRINTF_FORMAT(1, 2);

// Strict conversions. False leaves out as it was; an empty input gives an empty out.
bool UTF8ToUTF16(const std::string& in, std::u16string& out);
bool UTF8ToUTF32(const std::string& in, std::u32string& out);
bool UTF16ToUTF8(const std::u16string& in, std::string& out);
bool UTF16ToUTF32(const std::u16string& in, std::u32string& out);
bool UTF32ToUTF8(const std::u32string& in, std::string& out);
bool UTF32ToUTF16(const std::u32string& in, std::u16string& out);

// Appends the legal sequences of in to out, dropping ill-formed bytes one at a time.
void fixUTF8(const std::string& in, std::string& out);

// Characters up to the terminating NUL; 0 when the text is not valid UTF-8.
size_t countUTF8Characters(const char* text);
size_t countUTF8Characters(const std::string& text);  // up to its first NUL

// The text for a log line, each NUL byte written as \0: a path holding one would be
// cut there by the system and name another file, so paths with NUL are refused.
std::string showNulBytes(const std::string& text);

// Index of the last unit that differs from c, or -1.
std::ptrdiff_t lastIndexNotChar16(const std::vector<char16_t>& str, char16_t c);
bool isCJKCharacter(char16_t ch);
bool isSpaceCharacter(char16_t ch);
// Erases the run of white-space units at the end.
void trimTrailingSpaces(std::vector<char16_t>& str);

// A text held as one std::string per UTF-8 character.
class UTF8CharVector {
public:
    UTF8CharVector() = default;
    explicit UTF8CharVector(const std::string& text);

    // Cuts text into characters; text that is not valid UTF-8 leaves the vector empty.
    void replace(const std::string& text);
    size_t length() const { return _chars.size(); }
    // Inserts before the character at index; false when index > length(), or when
    // a non-empty text is not valid UTF-8 (nothing is inserted then).
    bool insert(size_t index, const std::string& text);
    bool insert(size_t index, const UTF8CharVector& chars);

    const std::vector<std::string>& getChars() const { return _chars; }
    // The characters joined back into one text.
    std::string getString() const;

private:
    std::vector<std::string> _chars;
};

}  // namespace StringUtils
}  // namespace orvel
