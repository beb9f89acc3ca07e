// TypedArrayPool: the process-wide pool of script typed arrays that pooled
// typed-array buffers take their storage from, keyed by element type and byte
// length (rounded up to 1024), at most 50 kept per key. It lets go of every
// array when the script engine is cleaned up and takes none back until the
// engine runs again. Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"

#include <cstdint>
#include <map>
#include <vector>

namespace orvel {
namespace middleware {

class TypedArrayPool {
public:
    using ArrayType = se::Object::TypedArrayType;
    using ObjPool = std::vector<se::ObjectHandle>;

    static constexpr uint32_t kSizeStep = 1024;
    static constexpr size_t kMaxPerKey = 50;

    // Created on first use; never destroyed.
    static TypedArrayPool* getInstance();

    TypedArrayPool();
    ~TypedArrayPool();
    TypedArrayPool(const TypedArrayPool&) = delete;
    TypedArrayPool& operator=(const TypedArrayPool&) = delete;

    // A free array of the rounded size (the last one given back), or a new one;
    // empty when the engine cannot make it.
    se::ObjectHandle getObj(ArrayType type, uint32_t size);
    // Gives an array back: kept (once) while fewer than 50 are kept for the key
    // and the engine runs, else let go.
    void pushObj(ArrayType type, uint32_t size, se::ObjectHandle array);
    ObjPool& getObjPool(ArrayType type, uint32_t size);
    void clearPool();

    bool isPushAllowed() const { return _allowPush; }
    size_t countKept(ArrayType type, uint32_t size) const;

private:
    void armAfterCleanup();
    void armAfterInit();

    std::map<int, std::map<uint32_t, ObjPool>> _pool;
    bool _allowPush = true;
};

}  // namespace middleware
}  // namespace orvel
