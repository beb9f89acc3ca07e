// TypedArrayPool: the pool re-arms itself around every engine clean-up, since the
// engine runs each hook list once. Main thread only.
#include "editor-support/middleware/TypedArrayPool.h"

#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <algorithm>
#include <utility>

namespace orvel {
namespace middleware {

namespace {
// Lends typed arrays from lists keyed by element type, then byte length. getObj moves a handle out
// of its list, so a lent array is not held here until pushObj brings it back. The two hooks arm
// each other in turn, turning _allowPush off at clean-up and on after init.
TypedArrayPool* gPool = nullptr;

// Adds in 64 bits so a size near 2^32 cannot wrap: 0 stays 0, 1 gives 1024, and sizes above
// 4294966272 give that, the largest multiple that fits.
uint32_t roundUp(uint32_t size) {
    const uint64_t fit =
        (uint64_t(size) + TypedArrayPool::kSizeStep - 1) / TypedArrayPool::kSizeStep * TypedArrayPool::kSizeStep;
    return fit > UINT32_MAX ? UINT32_MAX / TypedArrayPool::kSizeStep * TypedArrayPool::kSizeStep
                            : static_cast<uint32_t>(fit);
}
}  // namespace

TypedArrayPool* TypedArrayPool::getInstance() {
    if (!gPool) gPool = new TypedArrayPool();
    return gPool;
}

TypedArrayPool::TypedArrayPool() { armAfterCleanup(); }

TypedArrayPool::~TypedArrayPool() { clearPool(); }

void TypedArrayPool::armAfterCleanup() {
    // The hook keeps a bare this, so the pool must outlive the engine's hook list.
    se::ScriptEngine::getInstance()->addAfterCleanupHook([this] {
        _allowPush = false;
        clearPool();
        armAfterInit();
    });
}

void TypedArrayPool::armAfterInit() {
    se::ScriptEngine::getInstance()->addAfterInitHook([this] {
        _allowPush = true;
        armAfterCleanup();
    });
}

TypedArrayPool::ObjPool& TypedArrayPool::getObjPool(ArrayType type, uint32_t size) {
    return _pool[static_cast<int>(type)][size];
}

se::ObjectHandle TypedArrayPool::getObj(ArrayType type, uint32_t size) {
    const uint32_t fit = roundUp(size);
    ObjPool& list = getObjPool(type, fit);
    if (!list.empty()) {
        se::ObjectHandle array = std::move(list.back());
        list.pop_back();
        return array;
    }
    return se::ObjectHandle::adopt(se::Object::createTypedArray(type, nullptr, fit));
}

void TypedArrayPool::pushObj(ArrayType type, uint32_t size, se::ObjectHandle array) {
    if (!array) return;
    if (!_allowPush) return;  // the handle lets the array go
    // The size is not rounded here: an array pushed under 1500 is never found by getObj, which
    // looks under 2048.
    ObjPool& list = getObjPool(type, size);
    const bool kept =
        std::any_of(list.begin(), list.end(), [&array](const se::ObjectHandle& h) { return h.get() == array.get(); });
    // Listed twice, one array would be lent to two users at once.
    if (kept) return;
    if (list.size() < kMaxPerKey) list.push_back(std::move(array));
}

void TypedArrayPool::clearPool() { _pool.clear(); }

size_t TypedArrayPool::countKept(ArrayType type, uint32_t size) const {
    // Uses find, since getObjPool would add an empty list for a missing key.
    auto byType = _pool.find(static_cast<int>(type));
    if (byType == _pool.end()) return 0;
    auto bySize = byType->second.find(size);
    return bySize == byType->second.end() ? 0 : bySize->second.size();
}

}  // namespace middleware
}  // namespace orvel
