// The per-class object pools, the live-object list and the recycle hook.
#include "editor-support/dragonbones/BaseObject.h"

#include "editor-support/dragonbones/DragonBonesCommon.h"

#include <algorithm>
#include <typeinfo>

namespace dragonBones {

namespace {

constexpr const char* kAlreadyInPool = "The object is already in the pool (%s).";

// A single instance is shared by all the static functions below. A type index missing from
// `maxCounts` falls back to `defaultMaxCount`, and `live` holds pooled and borrowed objects alike.
struct PoolState {
    unsigned hashCode = 0;
    std::size_t typeCount = 0;
    unsigned defaultMaxCount = BaseObject::kDefaultMaxCount;
    bool deleteWhenPoolFull = true;
    std::map<std::size_t, unsigned> maxCounts;
    std::map<std::size_t, std::vector<BaseObject*>> pools;
    std::vector<BaseObject*> live;
    BaseObject::RecycleOrDestroyCallback callback;
};

// Never destroyed: pooled objects may outlive static destruction order.
PoolState& state() {
    static PoolState* s = new PoolState();
    return *s;
}

unsigned maxCountOf(std::size_t classTypeIndex) {
    PoolState& s = state();
    auto it = s.maxCounts.find(classTypeIndex);
    return it != s.maxCounts.end() ? it->second : s.defaultMaxCount;
}

// The callback runs before the delete, so it still receives a complete object.
void destroy(BaseObject* object) {
    if (state().callback) state().callback(object, BaseObject::kDestroyed);
    delete object;
}

// Each object leaves the vector before it is destroyed, so the pool never holds a dangling pointer
// while the callback runs.
void shrink(std::vector<BaseObject*>& pool, unsigned maxCount) {
    while (pool.size() > maxCount) {
        BaseObject* object = pool.back();
        pool.pop_back();
        destroy(object);
    }
}

}  // namespace

BaseObject::BaseObject() : hashCode(state().hashCode++) {
    PoolState& s = state();
    _liveIndex = s.live.size();
    _isListed = true;
    s.live.push_back(this);
}

BaseObject::~BaseObject() {
    PoolState& s = state();
    // Removal swaps the last entry into the freed place and updates its index. With A, B, C, D
    // listed, destroying B moves D to index 1 and leaves A, D, C. An object that is itself last
    // just overwrites its own entry before the pop.
    if (_isListed && _liveIndex < s.live.size() && s.live[_liveIndex] == this) {
        BaseObject* last = s.live.back();
        s.live[_liveIndex] = last;
        last->_liveIndex = _liveIndex;
        s.live.pop_back();
    }
}

// Pre-increment makes the first index 1, which keeps 0 free to mean every class.
std::size_t BaseObject::nextTypeIndex() { return ++state().typeCount; }

BaseObject* BaseObject::takeFromPool(std::size_t classTypeIndex) {
    PoolState& s = state();
    auto it = s.pools.find(classTypeIndex);
    if (it == s.pools.end() || it->second.empty()) return nullptr;
    // The most recently returned object goes out first. It was already cleared by `returnToPool`,
    // so nothing is reset here.
    BaseObject* object = it->second.back();
    it->second.pop_back();
    object->_isInPool = false;
    return object;
}

void BaseObject::returnToPool() {
    // A second push of the same pointer would let two later borrowers share one object.
    if (_isInPool) {
        logMessage(LogLevel::Warning, kAlreadyInPool, typeid(*this).name());
        return;
    }
    onClear();
    PoolState& s = state();
    const std::size_t classTypeIndex = getClassTypeIndex();
    std::vector<BaseObject*>& pool = s.pools[classTypeIndex];
    // With a limit of 3000, a pool of 2999 still accepts the object and a pool of 3000 destroys
    // it, unless the switch is off.
    if (pool.size() < maxCountOf(classTypeIndex) || !s.deleteWhenPoolFull) {
        _isInPool = true;
        pool.push_back(this);
        if (s.callback) s.callback(this, kRecycled);
    } else {
        destroy(this);
    }
}

void BaseObject::setMaxCount(std::size_t classTypeIndex, unsigned maxCount) {
    PoolState& s = state();
    if (classTypeIndex != 0) {
        s.maxCounts[classTypeIndex] = maxCount;
        auto it = s.pools.find(classTypeIndex);
        if (it != s.pools.end()) shrink(it->second, maxCount);
        return;
    }
    s.defaultMaxCount = maxCount;
    // Explicit per-class limits are overwritten too, since `maxCountOf` would otherwise keep
    // preferring the old ones over the new default.
    for (auto& entry : s.maxCounts) entry.second = maxCount;
    for (auto& entry : s.pools) shrink(entry.second, maxCount);
}

// Only idle objects are destroyed. Borrowed ones and the configured limits stay as they are.
void BaseObject::clearPool(std::size_t classTypeIndex) {
    PoolState& s = state();
    if (classTypeIndex != 0) {
        auto it = s.pools.find(classTypeIndex);
        if (it != s.pools.end()) shrink(it->second, 0);
        return;
    }
    for (auto& entry : s.pools) shrink(entry.second, 0);
}

void BaseObject::setObjectRecycleOrDestroyCallback(const RecycleOrDestroyCallback& callback) {
    state().callback = callback;
}

void BaseObject::setDeleteWhenPoolFull(bool value) { state().deleteWhenPoolFull = value; }
bool BaseObject::getDeleteWhenPoolFull() { return state().deleteWhenPoolFull; }

const std::vector<BaseObject*>& BaseObject::getAllObjects() { return state().live; }

void BaseObject::clearAllObjects() {
    PoolState& s = state();
    // Unmarking each object first makes its later destructor skip the list, where its stored index
    // no longer means anything.
    for (BaseObject* object : s.live) object->_isListed = false;
    s.live.clear();
}

}  // namespace dragonBones
