// A pool of objects reused frame after frame: add hands out the next item (growing
// to twice the size when all are in use), reset makes every item free again without
// freeing anything. Main thread only.
#pragma once

#include "base/Log.h"
#include "base/Ref.h"
#include "base/RefPtr.h"

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvel {
namespace renderer {

namespace detail {
inline constexpr char kPoolIndexMissing[] = "W/renderer (66): Failed to get data %zu, index not found.\n";
}  // namespace detail

template <class T>
class RecyclePool {
public:
    using Factory = std::function<T*()>;

    RecyclePool(Factory factory, size_t size) : _factory(std::move(factory)) { grow(size); }
    ~RecyclePool() {
        for (T* item : _data) destroy(item);
    }
    RecyclePool(const RecyclePool&) = delete;
    RecyclePool& operator=(const RecyclePool&) = delete;

    T* add() {
        if (_count == _data.size()) grow(_data.empty() ? 1 : _data.size());
        return _data[_count++];
    }

    // The item at index while it is in use, else null after a warning.
    T* getData(size_t index) const {
        if (index < _count) return _data[index];
        printDebugLog(detail::kPoolIndexMissing, index);
        return nullptr;
    }

    void reset() { _count = 0; }
    size_t getLength() const { return _count; }
    size_t getCapacity() const { return _data.size(); }

private:
    void grow(size_t extra) {
        _data.reserve(_data.size() + extra);
        for (size_t i = 0; i < extra; ++i) _data.push_back(_factory());
    }

    static void destroy(T* item) {
        if constexpr (std::is_base_of_v<Ref, T>) {
            RefPtr<T>::adopt(item).reset();  // the reference the factory made
        } else {
            delete item;
        }
    }

    size_t _count = 0;
    Factory _factory;
    std::vector<T*> _data;
};

}  // namespace renderer
}  // namespace orvel
