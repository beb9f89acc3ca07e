// spine::Vector: the growable sequence of the Spine runtime layer (bones,
// slots, vertices, indices, names). A value type; copying copies the elements.
// Storage comes from the runtime's extension. One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace spine {

// Keeps _size constructed elements at the front of a block with room for _capacity, building them
// with placement new and destroying them by hand. Slots past _size hold no live object and must be
// constructed, not assigned. grow() is where the block is enlarged, and doing so invalidates
// pointers and references to elements. Running out of memory throws nothing here: ensureCapacity
// and setSize return false, and add leaves the size as it was.
template <typename T>
class Vector {
public:
    Vector() = default;
    Vector(const Vector& other) { copyFrom(other); }
    // Takes over the block and empties the source, so that its destructor does not release the
    // same memory.
    Vector(Vector&& other) noexcept : _size(other._size), _capacity(other._capacity), _items(other._items) {
        other._size = other._capacity = 0;
        other._items = nullptr;
    }
    ~Vector() {
        clear();
        SpineExtension::free(_items, __FILE__, __LINE__);
    }
    // Without the self check, clear() would destroy the elements about to be copied. The old block
    // is reused if large enough; if growing fails, the vector ends up empty.
    Vector& operator=(const Vector& other) {
        if (this != &other) {
            clear();
            copyFrom(other);
        }
        return *this;
    }
    Vector& operator=(Vector&& other) noexcept {
        if (this != &other) {
            clear();
            SpineExtension::free(_items, __FILE__, __LINE__);
            _size = other._size;
            _capacity = other._capacity;
            _items = other._items;
            other._size = other._capacity = 0;
            other._items = nullptr;
        }
        return *this;
    }

    size_t size() const { return _size; }
    size_t getCapacity() const { return _capacity; }
    bool isEmpty() const { return _size == 0; }

    T& operator[](size_t index) {
        // Checked only in builds with assertions on; elsewhere the caller must keep the index in
        // range.
        assert(index < _size);
        return _items[index];
    }
    const T& operator[](size_t index) const {
        assert(index < _size);
        return _items[index];
    }

    void add(const T& item) {
        if (_size == _capacity) {
            T copy(item);  // item may live in the storage about to move
            if (!grow(_size + 1)) return;
            new (_items + _size) T(std::move(copy));
        } else {
            new (_items + _size) T(item);
        }
        ++_size;
    }
    void add(T&& item) {
        if (_size == _capacity) {
            T moved(std::move(item));
            if (!grow(_size + 1)) return;
            new (_items + _size) T(std::move(moved));
        } else {
            new (_items + _size) T(std::move(item));
        }
        ++_size;
    }
    void addAll(const Vector& other) {
        ensureCapacity(_size + other._size);
        for (size_t i = 0; i < other._size; ++i) add(other._items[i]);
    }
    // Destroys the elements but keeps the block, so refilling up to the same size allocates
    // nothing.
    void clear() {
        if (!std::is_trivially_destructible<T>::value) {
            for (size_t i = 0; i < _size; ++i) _items[i].~T();
        }
        _size = 0;
    }
    // False when the memory could not be had.
    bool ensureCapacity(size_t capacity) { return capacity <= _capacity || grow(capacity); }
    // Grows with copies of defaultValue, or drops the tail. False when out of memory.
    bool setSize(size_t newSize, const T& defaultValue) {
        if (newSize > _size) {
            // Copied first because defaultValue may refer to an element in the block that growing
            // replaces.
            T fill(defaultValue);
            if (!ensureCapacity(newSize)) return false;
            for (size_t i = _size; i < newSize; ++i) new (_items + i) T(fill);
        } else if (!std::is_trivially_destructible<T>::value) {
            for (size_t i = newSize; i < _size; ++i) _items[i].~T();
        }
        _size = newSize;
        return true;
    }
    // Keeps the order by shifting the tail: removing index 1 of four moves 2 to 1 and 3 to 2, then
    // destroys the leftover last slot.
    void removeAt(size_t index) {
        assert(index < _size);
        for (size_t i = index; i + 1 < _size; ++i) _items[i] = std::move(_items[i + 1]);
        --_size;
        _items[_size].~T();
    }
    bool contains(const T& item) const { return indexOf(item) >= 0; }
    // -1 when absent.
    int indexOf(const T& item) const {
        for (size_t i = 0; i < _size; ++i) {
            if (_items[i] == item) return int(i);
        }
        return -1;
    }

    T* buffer() { return _items; }
    const T* buffer() const { return _items; }

private:
    // Expects an empty vector, since it constructs from slot 0 without destroying what is there.
    void copyFrom(const Vector& other) {
        if (other._size == 0 || !ensureCapacity(other._size)) return;
        for (size_t i = 0; i < other._size; ++i) new (_items + i) T(other._items[i]);
        _size = other._size;
    }

    // Grows by half, from at least 8: 8, 12, 18. A larger request wins, so needing 30 at capacity
    // 8 gives exactly 30.
    bool grow(size_t needed) {
        size_t capacity = _capacity < 8 ? 8 : _capacity + _capacity / 2;
        if (capacity < needed) capacity = needed;
        T* items;
        // Trivially copyable elements can be moved as plain bytes; others need their move
        // constructor run. The new pointer stays in a local until it is known to be non-null, so
        // on failure _items and _capacity are unchanged.
        if (std::is_trivially_copyable<T>::value) {
            items = SpineExtension::realloc<T>(_items, capacity, __FILE__, __LINE__);
            if (!items) return false;
        } else {
            items = SpineExtension::alloc<T>(capacity, __FILE__, __LINE__);
            if (!items) return false;
            for (size_t i = 0; i < _size; ++i) {
                new (items + i) T(std::move(_items[i]));
                // A moved-from object still needs its destructor, which freeing the block does not
                // run.
                _items[i].~T();
            }
            SpineExtension::free(_items, __FILE__, __LINE__);
        }
        _items = items;
        _capacity = capacity;
        return true;
    }

    size_t _size = 0;
    size_t _capacity = 0;
    T* _items = nullptr;
};

}  // namespace spine
