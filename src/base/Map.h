// A hash map from keys to Ref pointers that owns one reference to each value.
// Main thread only.
#pragma once

#include <cstddef>
#include <unordered_map>

namespace orvel {

template <class K, class V>
class Map {
public:
    using iterator = typename std::unordered_map<K, V>::iterator;
    using const_iterator = typename std::unordered_map<K, V>::const_iterator;

    Map() = default;
    Map(const Map& other) : _data(other._data) {
        for (auto& entry : _data) entry.second->retain();
    }
    Map& operator=(const Map& other) {
        if (this != &other) {
            clear();
            _data = other._data;
            for (auto& entry : _data) entry.second->retain();
        }
        return *this;
    }
    ~Map() { clear(); }

    // Retains first, so re-inserting the stored object under its own key keeps it alive.
    void insert(const K& key, V object) {
        object->retain();
        erase(key);
        _data.emplace(key, object);
    }
    size_t erase(const K& key) {
        auto it = _data.find(key);
        if (it == _data.end()) return 0;
        it->second->release();
        _data.erase(it);
        return 1;
    }
    void clear() {
        for (auto& entry : _data) entry.second->release();
        _data.clear();
    }
    V at(const K& key) const {
        auto it = _data.find(key);
        return it == _data.end() ? nullptr : it->second;
    }
    size_t size() const { return _data.size(); }
    bool empty() const { return _data.empty(); }
    iterator begin() { return _data.begin(); }
    iterator end() { return _data.end(); }
    const_iterator begin() const { return _data.begin(); }
    const_iterator end() const { return _data.end(); }
    iterator find(const K& key) { return _data.find(key); }
    const_iterator find(const K& key) const { return _data.find(key); }

private:
    std::unordered_map<K, V> _data;
};

}  // namespace orvel
