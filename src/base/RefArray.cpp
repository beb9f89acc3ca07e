/*
 * Implements two growable pointer arrays over one pair of growth templates. The RefArray functions
 * retain what they append or insert and release what they remove unless told not to, while the
 * CArray functions only move pointer values. Appends and inserts check the capacity themselves,
 * and the resize variants make room first. A failed growth leaves the array as it was, so that
 * check then drops the item instead of writing past the block. Ordered removal shifts the tail
 * down; fast removal fills the gap with the last item.
 */
#include "base/RefArray.h"

#include "base/Log.h"
#include "base/Ref.h"

#include <cstdlib>
#include <cstring>

namespace orvel {

namespace {

constexpr int32_t kDefaultCapacity = 7;

// Doubles the slot array; on failure the array keeps its old slots and capacity.
template <class Array, class Item>
bool growTo(Array* a, int32_t newCapacity) {
    // A request at or below the present capacity succeeds without touching the block, so this
    // never shrinks an array.
    if (newCapacity <= a->capacity) return true;
    // Kept in a separate pointer because a failed realloc returns null yet leaves the old block
    // allocated; storing null in items would lose it.
    void* grown = realloc(a->items, static_cast<size_t>(newCapacity) * sizeof(Item));
    if (!grown) {
        log("pointer array: out of memory growing to %d slots", newCapacity);
        return false;
    }
    a->items = static_cast<Item*>(grown);
    a->capacity = newCapacity;
    return true;
}

// Doubles until count + extra fits: with count 7, capacity 7 and extra 10 the need is 17, so cap
// goes 7, 14, 28. A failed growth is logged but not returned, so callers compare count with
// capacity again.
template <class Array, class Item>
void ensureExtra(Array* a, int32_t extra) {
    // Starts from at least 1, because doubling zero would never end the loop.
    int32_t cap = a->capacity > 0 ? a->capacity : 1;
    while (a->count + extra > cap) cap *= 2;
    growTo<Array, Item>(a, cap);
}

}  // namespace

RefArray* refarray_new(int32_t capacity) {
    if (capacity <= 0) capacity = kDefaultCapacity;
    RefArray* a = static_cast<RefArray*>(malloc(sizeof(RefArray)));
    if (!a) return nullptr;
    a->count = 0;
    a->capacity = capacity;
    a->items = static_cast<Ref**>(calloc(static_cast<size_t>(capacity), sizeof(Ref*)));
    // A half-made array is never returned: without its slots the struct is freed too, and the
    // caller sees null.
    if (!a->items) {
        free(a);
        return nullptr;
    }
    return a;
}

// Takes the pointer by reference to null the caller's variable. The objects are released before
// the slots that name them are freed.
void refarray_free(RefArray*& arr) {
    if (!arr) return;
    refarray_remove_all(arr);
    free(arr->items);
    free(arr);
    arr = nullptr;
}

void refarray_double_capacity(RefArray* arr) { growTo<RefArray, Ref*>(arr, arr->capacity * 2); }

void refarray_ensure_extra_capacity(RefArray* arr, int32_t extra) { ensureExtra<RefArray, Ref*>(arr, extra); }

// Cuts the capacity down to count but keeps at least one slot, so a later doubling still has
// something to double.
void refarray_shrink(RefArray* arr) {
    if (arr->count >= arr->capacity || (arr->count == 0 && arr->capacity == 1)) return;
    int32_t newCapacity = arr->count > 0 ? arr->count : 1;
    void* shrunk = realloc(arr->items, static_cast<size_t>(newCapacity) * sizeof(Ref*));
    if (!shrunk) return;
    arr->items = static_cast<Ref**>(shrunk);
    arr->capacity = newCapacity;
}

// Compares addresses and gives the first match, or -1 after a full linear scan.
int32_t refarray_index_of(RefArray* arr, Ref* object) {
    for (int32_t i = 0; i < arr->count; ++i) {
        if (arr->items[i] == object) return i;
    }
    return -1;
}

bool refarray_contains(RefArray* arr, Ref* object) { return refarray_index_of(arr, object) != -1; }

void refarray_append(RefArray* arr, Ref* object) {
    if (arr->count >= arr->capacity) return;  // the caller ensures room
    object->retain();
    arr->items[arr->count++] = object;
}

void refarray_append_with_resize(RefArray* arr, Ref* object) {
    refarray_ensure_extra_capacity(arr, 1);
    refarray_append(arr, object);
}

// Makes no room of its own: with capacity 4, count 3 and two items in other, the first is stored
// and the second is skipped unretained.
void refarray_append_array(RefArray* arr, RefArray* other) {
    for (int32_t i = 0; i < other->count; ++i) refarray_append(arr, other->items[i]);
}

void refarray_append_array_with_resize(RefArray* arr, RefArray* other) {
    refarray_ensure_extra_capacity(arr, other->count);
    refarray_append_array(arr, other);
}

void refarray_insert_at(RefArray* arr, Ref* object, int32_t index) {
    refarray_ensure_extra_capacity(arr, 1);
    // Checked after the growth, because that may have failed. An index equal to count is allowed
    // and appends.
    if (arr->count >= arr->capacity || index < 0 || index > arr->count) return;
    // The ranges overlap, hence memmove. With count 5 and index 2, slots 2 to 4 move to 3 to 5.
    memmove(arr->items + index + 1, arr->items + index, static_cast<size_t>(arr->count - index) * sizeof(Ref*));
    object->retain();
    arr->items[index] = object;
    ++arr->count;
}

// Both indices must be below count, as nothing checks them. The references stay in the array, so
// no count changes.
void refarray_swap(RefArray* arr, int32_t index1, int32_t index2) {
    Ref* t = arr->items[index1];
    arr->items[index1] = arr->items[index2];
    arr->items[index2] = t;
}

void refarray_remove_all(RefArray* arr) {
    while (arr->count > 0) {
        // The count drops before the release, so code run by a destructor no longer finds this
        // object in the array.
        Ref* object = arr->items[--arr->count];
        if (object) object->release();
    }
}

// With releaseObject false the array's reference is not dropped; it becomes the caller's to
// release.
void refarray_remove_at(RefArray* arr, int32_t index, bool releaseObject) {
    if (index < 0 || index >= arr->count) return;
    if (releaseObject && arr->items[index]) arr->items[index]->release();
    --arr->count;
    // The count is already lowered, so it gives the number of items behind the gap: 5 items and
    // index 1 leave 4 - 1 = 3 to move.
    memmove(arr->items + index, arr->items + index + 1, static_cast<size_t>(arr->count - index) * sizeof(Ref*));
}

void refarray_fast_remove_at(RefArray* arr, int32_t index) {
    if (index < 0 || index >= arr->count) return;
    if (arr->items[index]) arr->items[index]->release();
    int32_t last = --arr->count;
    // When index was the last slot this copies the slot onto itself, and the lowered count alone
    // removes it.
    arr->items[index] = arr->items[last];
}

void refarray_fast_remove(RefArray* arr, Ref* object) {
    int32_t index = refarray_index_of(arr, object);
    if (index != -1) refarray_fast_remove_at(arr, index);
}

void refarray_remove(RefArray* arr, Ref* object, bool releaseObject) {
    int32_t index = refarray_index_of(arr, object);
    if (index != -1) refarray_remove_at(arr, index, releaseObject);
}

// Removes one occurrence for each entry of other, so an object stored twice in arr and listed once
// in other stays once.
void refarray_remove_array(RefArray* arr, RefArray* other) {
    for (int32_t i = 0; i < other->count; ++i) refarray_remove(arr, other->items[i], true);
}

// Removes every occurrence in a single pass that keeps the order. With arr A, B, C, D and other B,
// D, B raises dropped to 1, C moves to slot 1, D raises it to 2, and count ends at 2.
void refarray_full_remove_array(RefArray* arr, RefArray* other) {
    int32_t dropped = 0;
    for (int32_t i = 0; i < arr->count; ++i) {
        if (refarray_contains(other, arr->items[i])) {
            if (arr->items[i]) arr->items[i]->release();
            ++dropped;
        } else {
            arr->items[i - dropped] = arr->items[i];
        }
    }
    arr->count -= dropped;
}

CArray* carray_new(int32_t capacity) {
    if (capacity <= 0) capacity = kDefaultCapacity;
    CArray* a = static_cast<CArray*>(malloc(sizeof(CArray)));
    if (!a) return nullptr;
    a->count = 0;
    a->capacity = capacity;
    // Unlike the RefArray slots these are not zeroed, so a slot at or beyond count must not be
    // read.
    a->items = static_cast<void**>(malloc(static_cast<size_t>(capacity) * sizeof(void*)));
    if (!a->items) {
        free(a);
        return nullptr;
    }
    return a;
}

// Frees the slots and the struct only; whatever the stored pointers refer to is left alone.
void carray_free(CArray*& arr) {
    if (!arr) return;
    arr->count = 0;
    free(arr->items);
    free(arr);
    arr = nullptr;
}

void carray_double_capacity(CArray* arr) { growTo<CArray, void*>(arr, arr->capacity * 2); }

void carray_ensure_extra_capacity(CArray* arr, int32_t extra) { ensureExtra<CArray, void*>(arr, extra); }

int32_t carray_index_of(CArray* arr, void* value) {
    for (int32_t i = 0; i < arr->count; ++i) {
        if (arr->items[i] == value) return i;
    }
    return -1;
}

bool carray_contains(CArray* arr, void* value) { return carray_index_of(arr, value) != -1; }

void carray_insert_at(CArray* arr, void* value, int32_t index) {
    // Grows when the insert would take the last free slot: count 6 and capacity 7 become capacity
    // 14, leaving room after the insert.
    if (arr->count + 1 == arr->capacity) carray_double_capacity(arr);
    if (arr->count >= arr->capacity || index < 0 || index > arr->count) return;
    memmove(arr->items + index + 1, arr->items + index, static_cast<size_t>(arr->count - index) * sizeof(void*));
    arr->items[index] = value;
    ++arr->count;
}

void carray_append(CArray* arr, void* value) {
    if (arr->count >= arr->capacity) return;
    arr->items[arr->count++] = value;
    // Keep a free slot, so a plain append never needs to grow first.
    if (arr->count >= arr->capacity) carray_double_capacity(arr);
}

void carray_append_with_resize(CArray* arr, void* value) {
    carray_ensure_extra_capacity(arr, 1);
    carray_append(arr, value);
}

void carray_append_array(CArray* arr, CArray* other) {
    for (int32_t i = 0; i < other->count; ++i) carray_append(arr, other->items[i]);
}

void carray_append_array_with_resize(CArray* arr, CArray* other) {
    carray_ensure_extra_capacity(arr, other->count);
    carray_append_array(arr, other);
}

// The stored pointers need no release, so resetting the count is enough; the capacity stays for
// reuse.
void carray_remove_all(CArray* arr) { arr->count = 0; }

void carray_remove_at(CArray* arr, int32_t index) {
    if (index < 0 || index >= arr->count) return;
    --arr->count;
    memmove(arr->items + index, arr->items + index + 1, static_cast<size_t>(arr->count - index) * sizeof(void*));
}

void carray_fast_remove_at(CArray* arr, int32_t index) {
    if (index < 0 || index >= arr->count) return;
    int32_t last = --arr->count;
    arr->items[index] = arr->items[last];
}

void carray_remove(CArray* arr, void* value) {
    int32_t index = carray_index_of(arr, value);
    if (index != -1) carray_remove_at(arr, index);
}

void carray_remove_array(CArray* arr, CArray* other) {
    for (int32_t i = 0; i < other->count; ++i) carray_remove(arr, other->items[i]);
}

// Drops all values found in other, duplicates included; dropped is how many slots each survivor
// moves down.
void carray_full_remove_array(CArray* arr, CArray* other) {
    int32_t dropped = 0;
    for (int32_t i = 0; i < arr->count; ++i) {
        if (carray_contains(other, arr->items[i])) {
            ++dropped;
        } else {
            arr->items[i - dropped] = arr->items[i];
        }
    }
    arr->count -= dropped;
}

}  // namespace orvel
