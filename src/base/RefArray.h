// C-style pointer arrays (count, capacity, items) growing by doubling: RefArray
// retains what it stores, CArray stores plain pointers. Main thread only.
#pragma once

#include <cstdint>

namespace orvel {

class Ref;

// Slots from 0 to count - 1 are in use, and each non-null one stands for one reference held by the
// array.
struct RefArray {
    int32_t count;
    int32_t capacity;
    // A heap block that growing or shrinking may move, so keep no pointer into it across such
    // calls.
    Ref** items;
};

RefArray* refarray_new(int32_t capacity);
void refarray_free(RefArray*& arr);
void refarray_double_capacity(RefArray* arr);
void refarray_ensure_extra_capacity(RefArray* arr, int32_t extra);
void refarray_shrink(RefArray* arr);
int32_t refarray_index_of(RefArray* arr, Ref* object);
bool refarray_contains(RefArray* arr, Ref* object);
// Gives no sign when a full array drops the object; compare count before and after to tell.
void refarray_append(RefArray* arr, Ref* object);
void refarray_append_with_resize(RefArray* arr, Ref* object);
void refarray_append_array(RefArray* arr, RefArray* other);
void refarray_append_array_with_resize(RefArray* arr, RefArray* other);
void refarray_insert_at(RefArray* arr, Ref* object, int32_t index);
void refarray_swap(RefArray* arr, int32_t index1, int32_t index2);
void refarray_remove_all(RefArray* arr);
void refarray_remove_at(RefArray* arr, int32_t index, bool releaseObject = true);
// Moves the last item into index, so a forward loop must look at the same index again after it.
void refarray_fast_remove_at(RefArray* arr, int32_t index);
void refarray_fast_remove(RefArray* arr, Ref* object);
void refarray_remove(RefArray* arr, Ref* object, bool releaseObject = true);
void refarray_remove_array(RefArray* arr, RefArray* other);
void refarray_full_remove_array(RefArray* arr, RefArray* other);

// Has the same member names as RefArray, which lets the growth templates serve both. It does not
// keep the pointed-to objects alive, so their owner must do so for as long as the pointers are
// used.
struct CArray {
    int32_t count;
    int32_t capacity;
    void** items;
};

CArray* carray_new(int32_t capacity);
void carray_free(CArray*& arr);
void carray_double_capacity(CArray* arr);
void carray_ensure_extra_capacity(CArray* arr, int32_t extra);
int32_t carray_index_of(CArray* arr, void* value);
bool carray_contains(CArray* arr, void* value);
void carray_insert_at(CArray* arr, void* value, int32_t index);
void carray_append(CArray* arr, void* value);
void carray_append_with_resize(CArray* arr, void* value);
void carray_append_array(CArray* arr, CArray* other);
void carray_append_array_with_resize(CArray* arr, CArray* other);
void carray_remove_all(CArray* arr);
void carray_remove_at(CArray* arr, int32_t index);
void carray_fast_remove_at(CArray* arr, int32_t index);
void carray_remove(CArray* arr, void* value);
void carray_remove_array(CArray* arr, CArray* other);
void carray_full_remove_array(CArray* arr, CArray* other);

}  // namespace orvel
