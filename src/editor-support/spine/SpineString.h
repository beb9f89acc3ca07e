// spine::String: the text type of the Spine runtime layer: an owned byte
// buffer with its length, always terminated, and no buffer at all until a
// text is set. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace spine {

class String {
public:
    String() = default;
    // Copies up to the terminator; null leaves the string without a buffer.
    String(const char* chars) { assign(chars, chars ? strlen(chars) : 0, chars != nullptr); }
    // Copies length bytes (which may hold NUL characters).
    String(const char* chars, size_t length) { assign(chars, length, chars != nullptr); }
    String(const String& other) { assign(other._buffer, other._length, other._buffer != nullptr); }
    String(String&& other) noexcept : _length(other._length), _buffer(other._buffer) {
        other._length = 0;
        other._buffer = nullptr;
    }
    ~String() { free(_buffer); }

    String& operator=(const String& other) {
        if (this != &other) assign(other._buffer, other._length, other._buffer != nullptr);
        return *this;
    }
    String& operator=(String&& other) noexcept {
        if (this != &other) {
            free(_buffer);
            _length = other._length;
            _buffer = other._buffer;
            other._length = 0;
            other._buffer = nullptr;
        }
        return *this;
    }
    String& operator=(const char* chars) {
        assign(chars, chars ? strlen(chars) : 0, chars != nullptr);
        return *this;
    }

    // Null when no text was ever set.
    const char* buffer() const { return _buffer; }
    size_t length() const { return _length; }
    bool isEmpty() const { return _length == 0; }

    bool operator==(const String& other) const {
        if (_length != other._length) return false;
        if (_length == 0) return true;
        return memcmp(_buffer, other._buffer, _length) == 0;
    }
    bool operator!=(const String& other) const { return !(*this == other); }

private:
    void assign(const char* chars, size_t length, bool hasText) {
        char* copy = nullptr;
        if (hasText) {
            copy = static_cast<char*>(malloc(length + 1));
            if (!copy) length = 0;  // out of memory: an empty text rather than a crash
            if (copy) {
                if (length > 0) memcpy(copy, chars, length);
                copy[length] = '\0';
            }
        } else {
            length = 0;
        }
        // After the copy: chars may point into this string's own buffer.
        free(_buffer);
        _buffer = copy;
        _length = length;
    }

    size_t _length = 0;
    char* _buffer = nullptr;
};

}  // namespace spine
