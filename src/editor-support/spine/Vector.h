// spine::Vector: the growable sequence of the Spine runtime layer (bones,
// slots, vertices, indices, names). A value type; copying copies the elements.
// One thread at a time.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

namespace spine {

template <typename T>
class Vector {
public:
    Vector() = default;

    size_t size() const { return _items.size(); }
    size_t getCapacity() const { return _items.capacity(); }
    bool isEmpty() const { return _items.empty(); }

    T& operator[](size_t index) {
        assert(index < _items.size());
        return _items[index];
    }
    const T& operator[](size_t index) const {
        assert(index < _items.size());
        return _items[index];
    }

    void add(const T& item) { _items.push_back(item); }
    void add(T&& item) { _items.push_back(static_cast<T&&>(item)); }
    void clear() { _items.clear(); }
    void ensureCapacity(size_t capacity) { _items.reserve(capacity); }
    // Grows with copies of defaultValue, or drops the tail.
    void setSize(size_t newSize, const T& defaultValue) { _items.resize(newSize, defaultValue); }
    void removeAt(size_t index) {
        assert(index < _items.size());
        _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(index));
    }

    T* buffer() { return _items.data(); }
    const T* buffer() const { return _items.data(); }

private:
    std::vector<T> _items;
};

}  // namespace spine
