// The bytes of a response body held in memory. It grows geometrically while a transfer
// fills it, and never past the limit the filler gives; once it is large, it lives in a
// block of its own whose growth moves pages instead of copying what is held. Owned by
// one thread at a time: the transfer's worker fills it, then it is handed on (moved,
// never copied) to the main thread's readers.
#pragma once

#include <cstddef>

namespace orvel {
namespace network {

class ResponseBody {
public:
    ResponseBody() = default;
    ~ResponseBody();
    ResponseBody(ResponseBody&& other) noexcept;
    ResponseBody& operator=(ResponseBody&& other) noexcept;
    ResponseBody(const ResponseBody&) = delete;
    ResponseBody& operator=(const ResponseBody&) = delete;

    enum class Append { Ok, PastLimit, NoMemory };
    // Appends size bytes unless the body would then hold more than limit bytes (or
    // memory runs out): nothing is appended then, and what is held stays as it was.
    Append append(const char* bytes, size_t size, size_t limit);
    // Gives back the room grown ahead of the bytes, once the body is complete.
    void shrinkToFit();
    // Frees everything.
    void clear();

    const char* data() const { return _bytes; }
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    // Bytes reserved, held ones included.
    size_t capacity() const { return _capacity; }

private:
    bool reserve(size_t capacity);

    char* _bytes = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;
    bool _large = false;  // a block of its own (os::mapLargeBlock), else malloc's
};

}  // namespace network
}  // namespace orvel
