// Deferred release: objects handed to the current pool are released once per
// clear, which the run loop does after every presented frame. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace orvel {

class Ref;

class AutoreleasePool {
public:
    AutoreleasePool();
    explicit AutoreleasePool(const std::string& name);
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

    void addObject(Ref* object);  // no retain
    // Releases every object once, oldest first; objects added meanwhile wait for the next clear.
    void clear();
    bool contains(Ref* object) const;

private:
    std::vector<Ref*> _managedObjects;
    std::string _name;
};

class PoolManager {
public:
    static PoolManager* getInstance();
    static void destroyInstance();

    AutoreleasePool* getCurrentPool() const;
    bool isObjectInPools(Ref* object) const;

private:
    friend class AutoreleasePool;
    PoolManager();
    ~PoolManager();
    void push(AutoreleasePool* pool);
    void pop();

    std::vector<AutoreleasePool*> _releasePoolStack;
};

}  // namespace orvel
