// A response body's growth: doubling up to the filler's limit, malloc's blocks while it
// is small, a block of its own (moved, not copied, when it grows) once it is large.
#include "network/ResponseBody.h"

#include "os/OS.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvel {
namespace network {

namespace {
constexpr size_t kFirstCapacity = 16 * 1024;
// From this size on the body has a block of its own: growing it then costs no copy,
// and its pages come in as huge ones where the system offers them.
constexpr size_t kLargeFrom = 1024 * 1024;
}  // namespace

ResponseBody::~ResponseBody() { clear(); }

ResponseBody::ResponseBody(ResponseBody&& other) noexcept
    : _bytes(other._bytes), _size(other._size), _capacity(other._capacity), _large(other._large) {
    other._bytes = nullptr;
    other._size = 0;
    other._capacity = 0;
    other._large = false;
}

ResponseBody& ResponseBody::operator=(ResponseBody&& other) noexcept {
    if (this != &other) {
        clear();
        std::swap(_bytes, other._bytes);
        std::swap(_size, other._size);
        std::swap(_capacity, other._capacity);
        std::swap(_large, other._large);
    }
    return *this;
}

void ResponseBody::clear() {
    if (_large) {
        os::unmapLargeBlock(_bytes, _capacity);
    } else {
        std::free(_bytes);
    }
    _bytes = nullptr;
    _size = 0;
    _capacity = 0;
    _large = false;
}

bool ResponseBody::reserve(size_t capacity) {
    char* grown = nullptr;
    if (_large) {
        grown = static_cast<char*>(os::resizeLargeBlock(_bytes, _capacity, capacity));
    } else if (capacity >= kLargeFrom) {
        // The one copy of the body's life, of less than kLargeFrom bytes.
        grown = static_cast<char*>(os::mapLargeBlock(capacity));
        if (grown) {
            if (_size != 0) std::memcpy(grown, _bytes, _size);
            std::free(_bytes);
            _large = true;
        }
    } else {
        grown = static_cast<char*>(std::realloc(_bytes, capacity));
    }
    if (!grown) return false;
    _bytes = grown;
    _capacity = capacity;
    return true;
}

ResponseBody::Append ResponseBody::append(const char* bytes, size_t size, size_t limit) {
    if (size == 0) return Append::Ok;
    if (_size > limit || size > limit - _size) return Append::PastLimit;
    const size_t needed = _size + size;
    if (needed > _capacity) {
        // Doubling, but never reserving past the limit: a body at its cap holds no
        // more than the cap.
        size_t capacity = _capacity > limit / 2 ? limit : std::max(_capacity * 2, kFirstCapacity);
        capacity = std::min(std::max(capacity, needed), limit);
        if (!reserve(capacity)) return Append::NoMemory;
    }
    std::memcpy(_bytes + _size, bytes, size);
    _size = needed;
    return Append::Ok;
}

void ResponseBody::shrinkToFit() {
    if (_size == _capacity) return;
    if (_size == 0) {
        clear();
        return;
    }
    // Shrinking in place: a large block gives back its tail pages, malloc its tail.
    char* kept = _large ? static_cast<char*>(os::resizeLargeBlock(_bytes, _capacity, _size))
                        : static_cast<char*>(std::realloc(_bytes, _size));
    if (!kept) return;
    _bytes = kept;
    _capacity = _size;
}

}  // namespace network
}  // namespace orvel
