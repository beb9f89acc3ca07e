// IOBuffer: the growable byte buffer the middleware objects write vertices,
// indices and debug data into. Writes never grow it: each checks its end against
// the capacity once and, when the bytes do not fit, writes nothing and sets the
// out-of-range flag. Room is made by checkSpace, which grows the storage in
// 1024-byte steps, or, past a maximum size, runs the full callback and starts
// again at position 0. Main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace orvel {
namespace middleware {

class IOBuffer {
public:
    using Callback = std::function<void()>;

    static constexpr uint32_t kGrowStep = 1024;

    // Empty: no storage, no maximum.
    IOBuffer() = default;
    explicit IOBuffer(uint32_t size);
    virtual ~IOBuffer();
    IOBuffer(const IOBuffer&) = delete;
    IOBuffer& operator=(const IOBuffer&) = delete;

    // Makes room for size more bytes at the write position; true only when the
    // full callback ran (the write position is then 0).
    bool checkSpace(uint32_t size, bool needCopy);
    // Grows the storage to newSize bytes (never shrinks). The bytes written so far
    // are always kept; needCopy keeps the whole old capacity.
    virtual void resize(uint32_t newSize, bool needCopy);

    void writeFloat32(float value) { append(&value, sizeof(value)); }
    void writeUint32(uint32_t value) { append(&value, sizeof(value)); }
    void writeUint16(uint16_t value) { append(&value, sizeof(value)); }
    void writeBytes(const void* source, uint32_t length) { append(source, length); }
    // Stores a value at a byte position; the write position does not move.
    void writeUint32(uint32_t position, uint32_t value) {
        if (!fits(position, sizeof(value))) {
            _outRange = true;
            return;
        }
        std::memcpy(_buffer + position, &value, sizeof(value));
    }
    // Advances the write position over bytes written straight into the storage.
    void move(uint32_t length) {
        if (!fits(_curPos, length)) {
            _outRange = true;
            return;
        }
        _curPos += length;
    }
    void reset() {
        _curPos = 0;
        _readPos = 0;
    }

    uint8_t* getBuffer() const { return _buffer; }
    uint32_t getCapacity() const { return _bufferSize; }
    uint32_t getCurPos() const { return _curPos; }
    uint32_t getReadPos() const { return _readPos; }
    bool isOutRange() const { return _outRange; }
    uint32_t getMaxSize() const { return _maxSize; }
    void setMaxSize(uint32_t maxSize) { _maxSize = maxSize; }
    void setFullCallback(Callback callback) { _fullCallback = std::move(callback); }
    void setResizeCallback(Callback callback) { _resizeCallback = std::move(callback); }

protected:
    bool fits(uint32_t position, uint64_t length) const { return uint64_t(position) + length <= _bufferSize; }
    void append(const void* source, uint32_t length) {
        if (length == 0) return;
        if (!fits(_curPos, length)) {
            _outRange = true;
            return;
        }
        std::memcpy(_buffer + _curPos, source, length);
        _curPos += length;
    }

    uint8_t* _buffer = nullptr;  // the storage (owned through _owned, or a subclass's)
    uint32_t _bufferSize = 0;
    uint32_t _curPos = 0;
    uint32_t _readPos = 0;
    bool _outRange = false;
    uint32_t _maxSize = 0;
    Callback _fullCallback;
    Callback _resizeCallback;

private:
    std::unique_ptr<uint8_t[]> _owned;
};

}  // namespace middleware
}  // namespace orvel
