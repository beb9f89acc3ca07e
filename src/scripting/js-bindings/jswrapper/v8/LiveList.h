// se::LiveList: the live objects of one kind (script objects, object handles, stored
// callbacks), linked through the objects themselves, so the engine's clean-up can
// reach every one and listing allocates nothing. Main thread only.
#pragma once

#include <cstdint>

namespace se {

template <typename T>
class LiveList {
public:
    // The links a listed kind carries, as a public base of T. A copy starts unlisted:
    // a place in the list belongs to the object, not to its value.
    class Links {
    public:
        Links() = default;
        Links(const Links&) {}
        Links& operator=(const Links&) { return *this; }

    private:
        friend class LiveList;
        T* _prevLive = nullptr;
        T* _nextLive = nullptr;
    };

    T* first() const { return _first; }
    static T* next(const T* item) { return links(item)._nextLive; }
    int32_t size() const { return _count; }

    void link(T* item) {
        Links& l = links(item);
        l._prevLive = nullptr;
        l._nextLive = _first;
        if (_first) links(_first)._prevLive = item;
        _first = item;
        ++_count;
    }

    // Nothing for an item that is not listed.
    void unlink(T* item) {
        Links& l = links(item);
        // Listed items are the first one and those with a previous one.
        if (!l._prevLive && _first != item) return;
        if (l._prevLive) {
            links(l._prevLive)._nextLive = l._nextLive;
        } else {
            _first = l._nextLive;
        }
        if (l._nextLive) links(l._nextLive)._prevLive = l._prevLive;
        l._prevLive = l._nextLive = nullptr;
        --_count;
    }

private:
    static Links& links(T* item) { return *item; }
    static const Links& links(const T* item) { return *item; }

    T* _first = nullptr;
    int32_t _count = 0;
};

}  // namespace se
