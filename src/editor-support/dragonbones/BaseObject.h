// dragonBones::BaseObject: base of every pooled runtime object. Objects are made
// with borrowObject<T>() and given back with returnToPool(); a per-class pool keeps
// returned objects for reuse, and a list of every live object lets the engine
// clean up at shutdown. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

namespace dragonBones {

class BaseObject {
public:
    // reason: 0 when the object goes back into its pool, 1 when it is destroyed.
    using RecycleOrDestroyCallback = std::function<void(BaseObject*, int)>;
    static constexpr int kRecycled = 0;
    static constexpr int kDestroyed = 1;
    static constexpr unsigned kDefaultMaxCount = 3000;

    // Type index 0 means "every class" in the calls below.
    static void setMaxCount(std::size_t classTypeIndex, unsigned maxCount);
    static void clearPool(std::size_t classTypeIndex = 0);
    static void setObjectRecycleOrDestroyCallback(const RecycleOrDestroyCallback& callback);
    // With the switch off, an object returned to a full pool is kept anyway.
    static void setDeleteWhenPoolFull(bool value);
    static bool getDeleteWhenPoolFull();
    // Every object constructed and not yet destroyed, pooled or not.
    static const std::vector<BaseObject*>& getAllObjects();
    // Forgets the list (the objects are not destroyed).
    static void clearAllObjects();

    template <class T>
    static T* borrowObject() {
        BaseObject* pooled = takeFromPool(T::getTypeIndex());
        if (pooled) return static_cast<T*>(pooled);
        return new T();
    }

    // Sequential per-class indices, starting at 1.
    template <class T>
    static std::size_t typeIndexOf() {
        static const std::size_t index = nextTypeIndex();
        return index;
    }

    const unsigned hashCode;

    virtual ~BaseObject();
    virtual std::size_t getClassTypeIndex() const = 0;
    // Clears the object and keeps it for reuse (or destroys it when its pool is full).
    void returnToPool();
    bool isInPool() const { return _isInPool; }

protected:
    BaseObject();
    // Releases what the object owns and resets every field to its initial value.
    virtual void onClear() = 0;

private:
    static std::size_t nextTypeIndex();
    static BaseObject* takeFromPool(std::size_t classTypeIndex);

    bool _isInPool = false;
    std::size_t _liveIndex = 0;  // position in the live list, for O(1) removal
    bool _isListed = false;
};

}  // namespace dragonBones

// Declares the class type index members of a pooled class.
#define DRAGONBONES_CLASS_TYPE(CLASS)                                                             \
public:                                                                                           \
    static std::size_t getTypeIndex() { return ::dragonBones::BaseObject::typeIndexOf<CLASS>(); } \
    std::size_t getClassTypeIndex() const override { return CLASS::getTypeIndex(); }              \
                                                                                                  \
private:

// Pooled classes are made only through borrowObject.
#define DRAGONBONES_POOLED(CLASS)           \
    friend class ::dragonBones::BaseObject; \
    DRAGONBONES_CLASS_TYPE(CLASS)
