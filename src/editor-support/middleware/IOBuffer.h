// IOBuffer: the growable byte buffer the middleware objects write vertices,
// indices and debug data into. Writes never grow it: each checks its end against
// the capacity once and, when the bytes do not fit, writes nothing and sets the
// out-of-range flag. Room is made by checkSpace, which grows the storage in
// 1024-byte steps, or, past a maximum size, runs the full callback and starts
// again at position 0. Runs of writes go through a Writer (one check per record,
// position kept in locals) or a checked block from room(). Main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

namespace orvel {
namespace middleware {

namespace iobuffer_detail {
// Stores at any byte position, typed so the compiler knows they cannot change the
// buffer's own fields (which are of other types) and keeps those in registers.
// Packed, so that the alignment of 1 is the type's own (the sanitizer checks that).
template <typename T>
struct __attribute__((packed)) Unaligned {
    T value;
};
using UnalignedFloat = Unaligned<float>;
using UnalignedUint32 = Unaligned<uint32_t>;
using UnalignedUint16 = Unaligned<uint16_t>;
}  // namespace iobuffer_detail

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

    void writeFloat32(float value) { appendAs<iobuffer_detail::UnalignedFloat>(value); }
    void writeUint32(uint32_t value) { appendAs<iobuffer_detail::UnalignedUint32>(value); }
    void writeUint16(uint16_t value) { appendAs<iobuffer_detail::UnalignedUint16>(value); }
    void writeBytes(const void* source, uint32_t length) { append(source, length); }
    // Stores a value at a byte position; the write position does not move.
    void writeUint32(uint32_t position, uint32_t value) {
        if (!fits(position, sizeof(value))) {
            _outRange = true;
            return;
        }
        reinterpret_cast<iobuffer_detail::UnalignedUint32*>(_buffer + position)->value = value;
    }
    // The storage of length bytes at the write position, checked once: null, and the
    // out-of-range flag raised, when they do not fit. The position does not move:
    // move() over the bytes filled, which may be fewer. Never null when it fits,
    // so that null always means refused (a buffer without storage has room for 0).
    uint8_t* room(uint32_t length) {
        if (!fits(_curPos, length)) {
            _outRange = true;
            return nullptr;
        }
        return _buffer ? _buffer + _curPos : _scratch;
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
    uint32_t getCapacity() const { return static_cast<uint32_t>(_bufferSize); }
    uint32_t getCurPos() const { return static_cast<uint32_t>(_curPos); }
    uint32_t getReadPos() const { return static_cast<uint32_t>(_readPos); }
    bool isOutRange() const { return _outRange; }
    uint32_t getMaxSize() const { return _maxSize; }
    void setMaxSize(uint32_t maxSize) { _maxSize = maxSize; }
    void setFullCallback(Callback callback) { _fullCallback = std::move(callback); }
    void setResizeCallback(Callback callback) { _resizeCallback = std::move(callback); }

    // A run of appends with the position and flag held in the writer, so the
    // compiler keeps them in registers: each write checks its end once and, when
    // it does not fit, writes nothing and raises the flag, as the buffer's own
    // writes do. They reach the buffer at commit() or when the writer goes. Open
    // it after checkSpace; nothing else may write, move, grow or rewind the buffer
    // while it is open.
    class Writer {
    public:
        explicit Writer(IOBuffer& buffer)
            : _owner(buffer), _data(buffer._buffer), _pos(buffer._curPos), _capacity(buffer._bufferSize) {}
        ~Writer() { commit(); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        // Appends one record (a vertex, a triangle's indices) given as its plain
        // fields, packed in order, with one check for all of them; false when it
        // was refused. Fields given one by one are stored straight from registers,
        // where a struct built first would go through the stack.
        template <typename... Fields>
        bool write(const Fields&... fields) {
            static_assert(sizeof...(Fields) > 0, "a record has fields");
            static_assert((std::is_trivially_copyable<Fields>::value && ...), "fields are stored as their bytes");
            constexpr uint64_t length = (sizeof(Fields) + ...);
            if (_pos + length > _capacity) {
                _outRange = true;
                return false;
            }
            uint8_t* at = _data + _pos;
            ((std::memcpy(at, &fields, sizeof(Fields)), at += sizeof(Fields)), ...);
            _pos += length;
            return true;
        }
        bool writeFloat32(float value) { return write(value); }
        bool writeUint32(uint32_t value) { return write(value); }
        bool writeUint16(uint16_t value) { return write(value); }

        uint32_t getCurPos() const { return static_cast<uint32_t>(_pos); }
        bool isOutRange() const { return _outRange || _owner._outRange; }
        // Hands the position and flag to the buffer; the writer may go on after.
        void commit() {
            _owner._curPos = _pos;
            _owner._outRange |= _outRange;
        }

    private:
        IOBuffer& _owner;
        uint8_t* _data;
        uint64_t _pos;
        uint64_t _capacity;
        bool _outRange = false;
    };

protected:
    bool fits(uint64_t position, uint64_t length) const { return position + length <= _bufferSize; }
    // Branch-free: a value that does not fit goes to a scratch word instead and
    // only raises the flag, so the position and flag can stay in registers.
    template <typename Stored, typename T>
    void appendAs(T value) {
        const bool fit = fits(_curPos, sizeof(T));
        uint8_t* target = fit ? _buffer + _curPos : _scratch;
        reinterpret_cast<Stored*>(target)->value = value;
        _curPos += fit ? sizeof(T) : 0;
        _outRange |= !fit;
    }
    void append(const void* source, uint32_t length) {
        if (length == 0) return;
        if (!fits(_curPos, length)) {
            _outRange = true;
            return;
        }
        std::memcpy(_buffer + _curPos, source, length);
        _curPos += length;
    }

    // Sizes and positions are 32-bit values kept in 64-bit fields: no 32-bit store
    // into the storage can be taken for a change of them.
    uint8_t* _buffer = nullptr;  // the storage (owned through _owned, or a subclass's)
    uint64_t _bufferSize = 0;
    uint64_t _curPos = 0;
    uint64_t _readPos = 0;
    bool _outRange = false;
    uint32_t _maxSize = 0;
    Callback _fullCallback;
    Callback _resizeCallback;

private:
    alignas(8) uint8_t _scratch[8] = {};  // where refused small writes go
    std::unique_ptr<uint8_t[]> _owned;
};

}  // namespace middleware
}  // namespace orvel
