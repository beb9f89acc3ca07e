// A std::vector of Ref pointers that owns one reference to each element.
// Main thread only.
#pragma once

#include <cstddef>
#include <vector>

namespace orvel {

template <class T>
class Vector {
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    Vector() = default;
    Vector(const Vector& other) : _data(other._data) { retainAll(); }
    Vector(Vector&& other) noexcept : _data(std::move(other._data)) {}
    Vector& operator=(const Vector& other) {
        if (this != &other) {
            clear();
            _data = other._data;
            retainAll();
        }
        return *this;
    }
    Vector& operator=(Vector&& other) noexcept {
        if (this != &other) {
            clear();
            _data = std::move(other._data);
        }
        return *this;
    }
    ~Vector() { clear(); }

    void pushBack(T object) {
        object->retain();
        _data.push_back(object);
    }
    // Releases every element, first to last, then empties the vector.
    void clear() {
        for (T object : _data) object->release();
        _data.clear();
    }
    // Retains every element: used after another vector's elements were copied in.
    void retainAll() {
        for (T object : _data) object->retain();
    }
    iterator erase(size_t index) {
        _data[index]->release();
        return _data.erase(_data.begin() + static_cast<std::ptrdiff_t>(index));
    }

    size_t size() const { return _data.size(); }
    bool empty() const { return _data.empty(); }
    T at(size_t index) const { return _data.at(index); }
    T operator[](size_t index) const { return _data[index]; }
    iterator begin() { return _data.begin(); }
    iterator end() { return _data.end(); }
    const_iterator begin() const { return _data.begin(); }
    const_iterator end() const { return _data.end(); }
    const std::vector<T>& data() const { return _data; }

private:
    std::vector<T> _data;
};

}  // namespace orvel
