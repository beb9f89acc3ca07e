// IOTypedArray: storage taken from and given back to the pool, or made and let go
// here. Main thread only.
#include "editor-support/middleware/IOTypedArray.h"

#include "editor-support/middleware/TypedArrayPool.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace orvel {
namespace middleware {

IOTypedArray::IOTypedArray(ArrayType arrayType, uint32_t size, bool usePool)
    : _arrayType(arrayType), _usePool(usePool) {
    adopt(takeArray(size));
}

IOTypedArray::~IOTypedArray() {
    giveBack(std::move(_typeArray), getCapacity());
    _buffer = nullptr;
    _bufferSize = 0;
}

se::ObjectHandle IOTypedArray::takeArray(uint32_t size) const {
    if (_usePool) return TypedArrayPool::getInstance()->getObj(_arrayType, size);
    return se::ObjectHandle::adopt(se::Object::createTypedArray(_arrayType, nullptr, size));
}

void IOTypedArray::giveBack(se::ObjectHandle array, uint32_t size) {
    if (_usePool && array) TypedArrayPool::getInstance()->pushObj(_arrayType, size, std::move(array));
    // Otherwise the handle lets the array go.
}

bool IOTypedArray::adopt(se::ObjectHandle array) {
    SharedBufferView view;
    if (!array || !array->getSharedBufferView(&view) || view.length() > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    _typeArray = std::move(array);
    _view = std::move(view);
    _buffer = _view.bytes();
    _bufferSize = _view.length();
    return true;
}

void IOTypedArray::resize(uint32_t newSize, bool needCopy) {
    if (_bufferSize >= newSize) return;
    se::ObjectHandle oldArray = std::move(_typeArray);
    SharedBufferView oldView = std::move(_view);
    const uint32_t oldSize = getCapacity();
    if (!adopt(takeArray(newSize))) {
        // Nothing larger could be made: keep writing into the old array.
        _typeArray = std::move(oldArray);
        _view = std::move(oldView);
        return;
    }
    // What was written this frame is never lost, whatever the caller asked.
    const uint32_t keep = needCopy ? oldSize : std::min(getCurPos(), oldSize);
    if (keep > 0) std::memcpy(_buffer, oldView.bytes(), keep);
    giveBack(std::move(oldArray), oldSize);
    _outRange = false;
}

}  // namespace middleware
}  // namespace orvel
