// IOBuffer: growth and the full test. Main thread only.
#include "editor-support/middleware/IOBuffer.h"

#include "base/Log.h"

#include <new>

namespace orvel {
namespace middleware {

namespace {
// Allocates and grows the storage behind the header's write functions, which never grow it
// themselves. Callers reserve bytes with checkSpace, which runs the full callback past the maximum
// and calls the virtual resize when the capacity is short. A failed allocation is logged and
// leaves the old storage and size in place, so later writes that do not fit only raise the
// out-of-range flag.
constexpr char kTooLarge[] = "E/middleware: Buffer of %llu bytes refused: more than 4 GiB\n";
constexpr char kNoMemory[] = "E/middleware: Buffer of %u bytes could not be allocated\n";
}  // namespace

IOBuffer::IOBuffer(uint32_t size) {
    if (size == 0) return;
    _owned.reset(new (std::nothrow) uint8_t[size]);
    if (!_owned) {
        printDebugLog(kNoMemory, size);
        return;
    }
    _buffer = _owned.get();
    _bufferSize = size;
}

IOBuffer::~IOBuffer() = default;

bool IOBuffer::checkSpace(uint32_t size, bool needCopy) {
    // Summed in 64 bits, so a large position plus size cannot wrap round to a small need.
    const uint64_t need = uint64_t(_curPos) + size;
    bool full = false;
    if (_maxSize != 0 && need > _maxSize) {
        full = true;
        if (_fullCallback) _fullCallback();
        _curPos = 0;
    }
    if (_bufferSize < need) {
        // Rounds up to a whole step: a need of 1500 gives 2523 / 1024 * 1024 = 2048.
        const uint64_t newSize = (need + kGrowStep - 1) / kGrowStep * kGrowStep;
        if (newSize > UINT32_MAX) {
            printDebugLog(kTooLarge, static_cast<unsigned long long>(newSize));
            return full;
        }
        resize(static_cast<uint32_t>(newSize), needCopy);
        if (_resizeCallback) _resizeCallback();
    }
    return full;
}

void IOBuffer::resize(uint32_t newSize, bool needCopy) {
    if (_bufferSize >= newSize) return;
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[newSize]);
    if (!storage) {
        printDebugLog(kNoMemory, newSize);
        return;
    }
    // What was written this frame is never lost, whatever the caller asked.
    const uint32_t keep = needCopy ? _bufferSize : _curPos;
    if (keep > 0) std::memcpy(storage.get(), _buffer, keep);
    // Frees the previous owned storage, so the copy has to come first.
    _owned = std::move(storage);
    _buffer = _owned.get();
    _bufferSize = newSize;
    _outRange = false;
}

}  // namespace middleware
}  // namespace orvel
