/*
 * Keeps a stack of pools that hold raw object pointers and give each added entry one release when
 * the pool is cleared. Constructing a pool pushes it on the manager's stack and makes it current;
 * destroying it clears it and then pops the top. Pools must therefore be destroyed in the reverse
 * order of their creation.
 */
#include "base/AutoreleasePool.h"

#include "base/Ref.h"

namespace orvel {

namespace {
constexpr size_t kPoolReserve = 150;
constexpr size_t kStackReserve = 10;
PoolManager* s_poolManager = nullptr;
}  // namespace

AutoreleasePool::AutoreleasePool() : AutoreleasePool(std::string()) {}

AutoreleasePool::AutoreleasePool(const std::string& name) : _name(name) {
    _managedObjects.reserve(kPoolReserve);
    PoolManager::getInstance()->push(this);
}

AutoreleasePool::~AutoreleasePool() {
    clear();
    PoolManager::getInstance()->pop();
}

void AutoreleasePool::addObject(Ref* object) { _managedObjects.push_back(object); }

void AutoreleasePool::clear() {
    // A release can run a destructor that adds objects to this pool. Swapping the list out first
    // keeps the loop's iterators valid.
    std::vector<Ref*> releasing;
    releasing.swap(_managedObjects);
    for (Ref* object : releasing) object->release();
}

bool AutoreleasePool::contains(Ref* object) const {
    for (Ref* o : _managedObjects) {
        if (o == object) return true;
    }
    return false;
}

PoolManager* PoolManager::getInstance() {
    if (!s_poolManager) {
        // s_poolManager must be set before the first pool is built, because that pool's
        // constructor calls getInstance again to push itself.
        s_poolManager = new PoolManager();
        // The first pool pushes itself and stays current for the life of the process.
        new AutoreleasePool("autorelease pool");
    }
    return s_poolManager;
}

void PoolManager::destroyInstance() {
    // The pointer is cleared only after the delete, because the dying pools still reach this
    // manager through getInstance to pop themselves.
    delete s_poolManager;
    s_poolManager = nullptr;
}

PoolManager::PoolManager() { _releasePoolStack.reserve(kStackReserve); }

PoolManager::~PoolManager() {
    // Each pool clears itself and pops itself off the stack.
    while (!_releasePoolStack.empty()) delete _releasePoolStack.back();
}

AutoreleasePool* PoolManager::getCurrentPool() const { return _releasePoolStack.back(); }

bool PoolManager::isObjectInPools(Ref* object) const {
    for (const AutoreleasePool* pool : _releasePoolStack) {
        if (pool->contains(object)) return true;
    }
    return false;
}

void PoolManager::push(AutoreleasePool* pool) { _releasePoolStack.push_back(pool); }

void PoolManager::pop() {
    if (!_releasePoolStack.empty()) _releasePoolStack.pop_back();
}

}  // namespace orvel
