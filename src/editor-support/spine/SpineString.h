// spine::String: the text type of the Spine runtime layer: an owned byte
// buffer with its length, always terminated, and no buffer at all until a
// text is set. Memory comes from the runtime's extension. One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"

#include <cstddef>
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
    ~String() { SpineExtension::free(_buffer, __FILE__, __LINE__); }

    String& operator=(const String& other) {
        if (this != &other) assign(other._buffer, other._length, other._buffer != nullptr);
        return *this;
    }
    String& operator=(String&& other) noexcept {
        if (this != &other) {
            SpineExtension::free(_buffer, __FILE__, __LINE__);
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
    bool operator==(const char* chars) const {
        size_t n = chars ? strlen(chars) : 0;
        return n == _length && (n == 0 || memcmp(_buffer, chars, n) == 0);
    }
    bool operator!=(const char* chars) const { return !(*this == chars); }

    String& append(const char* chars, size_t length) {
        if (!chars) return *this;
        char* joined = SpineExtension::alloc<char>(_length + length + 1, __FILE__, __LINE__);
        if (!joined) return *this;
        if (_length) memcpy(joined, _buffer, _length);
        if (length) memcpy(joined + _length, chars, length);
        joined[_length + length] = '\0';
        SpineExtension::free(_buffer, __FILE__, __LINE__);
        _buffer = joined;
        _length += length;
        return *this;
    }
    String& append(const char* chars) { return append(chars, chars ? strlen(chars) : 0); }
    String& append(const String& other) { return append(other._buffer ? other._buffer : "", other._length); }

    bool startsWith(const char* prefix) const {
        size_t n = strlen(prefix);
        return _buffer && n <= _length && memcmp(_buffer, prefix, n) == 0;
    }

private:
    void assign(const char* chars, size_t length, bool hasText) {
        char* copy = nullptr;
        if (hasText) {
            copy = SpineExtension::alloc<char>(length + 1, __FILE__, __LINE__);
            if (!copy) length = 0;  // out of memory: no text rather than a crash
            if (copy) {
                if (length > 0) memcpy(copy, chars, length);
                copy[length] = '\0';
            }
        } else {
            length = 0;
        }
        // After the copy: chars may point into this string's own buffer.
        SpineExtension::free(_buffer, __FILE__, __LINE__);
        _buffer = copy;
        _length = length;
    }

    size_t _length = 0;
    char* _buffer = nullptr;
};

}  // namespace spine
