// orvel::SharedBufferView: bytes that native code shares with another layer
// (a script ArrayBuffer or typed array), for native layers that must not see
// the script engine. The keep-alive, made by the layer that owns the memory,
// keeps the bytes valid while any copy of the view lives, also across a
// script-engine restart. Copy and drop views on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace orvel {

class SharedBufferView {
public:
    SharedBufferView() = default;
    SharedBufferView(uint8_t* bytes, size_t length, std::shared_ptr<const void> keepAlive)
        : _bytes(bytes), _length(bytes ? length : 0), _keepAlive(std::move(keepAlive)) {}

    uint8_t* bytes() const { return _bytes; }
    size_t length() const { return _length; }
    bool empty() const { return _length == 0; }

    // The bytes read as a record of T when the view holds at least sizeof(T)
    // bytes, else null. Records shared this way are plain structures.
    template <typename T>
    T* as() const {
        return _length >= sizeof(T) ? reinterpret_cast<T*>(_bytes) : nullptr;
    }

    void reset() { *this = SharedBufferView(); }

private:
    uint8_t* _bytes = nullptr;
    size_t _length = 0;
    std::shared_ptr<const void> _keepAlive;
};

}  // namespace orvel
