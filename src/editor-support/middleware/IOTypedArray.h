// IOTypedArray: an IOBuffer whose bytes are a script typed array, so what native
// code writes, script reads without a copy. Growing swaps in a larger array;
// script that kept the old one must ask the owner again. The buffer keeps the
// array's memory alive while it writes into it, also past an engine restart.
// Main thread only.
#pragma once

#include "base/SharedBufferView.h"
#include "editor-support/middleware/IOBuffer.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"

#include <cstdint>

namespace orvel {
namespace middleware {

class IOTypedArray : public IOBuffer {
public:
    using ArrayType = se::Object::TypedArrayType;

    // An array of type and size bytes, from the typed-array pool when usePool is set
    // (its size then rounded up to 1024), else a new one.
    IOTypedArray(ArrayType arrayType, uint32_t size, bool usePool = false);
    ~IOTypedArray() override;

    void resize(uint32_t newSize, bool needCopy) override;

    // The current typed array, which the owner hands to script.
    se::Object* getTypeArray() const { return _typeArray.get(); }

private:
    se::ObjectHandle takeArray(uint32_t size) const;
    void giveBack(se::ObjectHandle array, uint32_t size);
    // Makes array the storage; false when it holds no bytes.
    bool adopt(se::ObjectHandle array);

    ArrayType _arrayType;
    bool _usePool;
    se::ObjectHandle _typeArray;
    SharedBufferView _view;
};

}  // namespace middleware
}  // namespace orvel
