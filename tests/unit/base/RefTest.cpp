/*
 * Checks reference counting and the containers built on it. A new object starts with one
 * reference, owned by the test; Vector, Map and RefArray add their own and must give them back,
 * while an autorelease pool takes over a reference and releases it when cleared. Destructors write
 * names into a list, so the tests can check both that an object died and in which order. CArray,
 * at the end, stores plain pointers and counts nothing.
 */
#include "base/AutoreleasePool.h"
#include "base/Map.h"
#include "base/Ref.h"
#include "base/RefArray.h"
#include "base/Vector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records its destruction; may autorelease another object while dying.
struct Tracked : orvel::Ref {
    explicit Tracked(std::vector<std::string>* log, std::string name, Tracked* autoreleaseOnDeath = nullptr)
        : log(log), name(std::move(name)), onDeath(autoreleaseOnDeath) {}
    ~Tracked() override {
        log->push_back(name);
        // Runs in the middle of a release, possibly while a pool is being cleared, so the other
        // object joins the current pool at that moment.
        if (onDeath) onDeath->autorelease();
    }
    // Borrowed from the test: the list must outlive the object, whose destructor writes to it.
    std::vector<std::string>* log;
    std::string name;
    Tracked* onDeath;
};

// Asks anew each time, since the current pool changes as pools are created and destroyed.
orvel::AutoreleasePool* pool() { return orvel::PoolManager::getInstance()->getCurrentPool(); }

}  // namespace

TEST(Ref, CountsAndReleasesAtZero) {
    std::vector<std::string> dead;
    auto* a = new Tracked(&dead, "a");
    EXPECT_EQ(a->getReferenceCount(), 1u);
    a->retain();
    EXPECT_EQ(a->getReferenceCount(), 2u);
    a->release();
    EXPECT_TRUE(dead.empty());
    a->release();
    EXPECT_EQ(dead, std::vector<std::string>{"a"});
}

TEST(AutoreleasePool, ReleasesOncePerAddInOrder) {
    std::vector<std::string> dead;
    // Empties the shared pool first, so that the later clear concerns just the objects made here.
    pool()->clear();
    auto* a = new Tracked(&dead, "a");
    auto* b = new Tracked(&dead, "b");
    // Two references to match the two autorelease calls below; with one, the second release would
    // hit a dead object.
    b->retain();
    a->autorelease();
    b->autorelease();
    b->autorelease();  // added twice: released twice
    EXPECT_TRUE(orvel::PoolManager::getInstance()->isObjectInPools(a));
    pool()->clear();
    EXPECT_EQ(dead, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(orvel::PoolManager::getInstance()->isObjectInPools(a));
}

TEST(AutoreleasePool, ObjectAutoreleasedDuringClearWaitsForNextClear) {
    std::vector<std::string> dead;
    pool()->clear();
    auto* late = new Tracked(&dead, "late");
    auto* dying = new Tracked(&dead, "dying", late);
    dying->autorelease();
    pool()->clear();
    EXPECT_EQ(dead, std::vector<std::string>{"dying"});
    // late was added while the pool was being cleared, so it must sit in the pool and not be
    // released in the same pass.
    EXPECT_TRUE(pool()->contains(late));
    pool()->clear();
    EXPECT_EQ(dead, (std::vector<std::string>{"dying", "late"}));
}

TEST(AutoreleasePool, PushedPoolBecomesCurrentUntilDestroyed) {
    std::vector<std::string> dead;
    orvel::AutoreleasePool* outer = pool();
    {
        // Creating a pool makes it current; leaving the scope releases what it holds and brings
        // the outer pool back.
        orvel::AutoreleasePool inner("inner");
        EXPECT_EQ(pool(), &inner);
        (new Tracked(&dead, "x"))->autorelease();
    }
    EXPECT_EQ(dead, std::vector<std::string>{"x"});
    EXPECT_EQ(pool(), outer);
}

TEST(Vector, RetainsAndReleases) {
    std::vector<std::string> dead;
    auto* a = new Tracked(&dead, "a");
    auto* b = new Tracked(&dead, "b");
    {
        orvel::Vector<Tracked*> v;
        v.pushBack(a);
        v.pushBack(b);
        EXPECT_EQ(a->getReferenceCount(), 2u);
        orvel::Vector<Tracked*> copy = v;  // copies retain
        EXPECT_EQ(a->getReferenceCount(), 3u);
        // Erasing from v gives up one reference, and the copy keeps its own: 3 becomes 2, the
        // test's and the copy's.
        v.erase(0);
        EXPECT_EQ(a->getReferenceCount(), 2u);
        EXPECT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0], b);
    }
    EXPECT_EQ(a->getReferenceCount(), 1u);
    EXPECT_EQ(b->getReferenceCount(), 1u);
    a->release();
    b->release();
    EXPECT_EQ(dead.size(), 2u);
}

TEST(Map, InsertEraseClear) {
    std::vector<std::string> dead;
    auto* a = new Tracked(&dead, "a");
    auto* b = new Tracked(&dead, "b");
    {
        orvel::Map<std::string, Tracked*> m;
        m.insert("k", a);
        // Replacing an object by itself must leave the count at 2, neither adding a reference nor
        // losing the map's.
        m.insert("k", a);  // same object under the same key stays alive
        EXPECT_EQ(a->getReferenceCount(), 2u);
        EXPECT_TRUE(dead.empty());
        // Replacing the value releases a, back to the test's single reference, and retains b.
        m.insert("k", b);
        EXPECT_EQ(a->getReferenceCount(), 1u);
        EXPECT_EQ(m.erase("absent"), 0u);
        EXPECT_EQ(m.size(), 1u);
        m.insert("j", a);
        EXPECT_EQ(m.erase("j"), 1u);
        EXPECT_EQ(a->getReferenceCount(), 1u);
    }
    EXPECT_EQ(b->getReferenceCount(), 1u);
    a->release();
    b->release();
}

TEST(RefArray, GrowthShrinkAndRemoval) {
    std::vector<std::string> dead;
    // A requested capacity of 0 becomes 7, with the slots set to null.
    orvel::RefArray* arr = orvel::refarray_new(0);
    EXPECT_EQ(arr->capacity, 7);
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(arr->items[i], nullptr);

    std::vector<Tracked*> objs;
    for (int i = 0; i < 10; ++i) {
        objs.push_back(new Tracked(&dead, std::to_string(i)));
        orvel::refarray_append_with_resize(arr, objs.back());
    }
    EXPECT_EQ(arr->count, 10);
    // The array doubled once: 7 slots were too few for ten objects and 14 are enough.
    EXPECT_EQ(arr->capacity, 14);
    EXPECT_EQ(orvel::refarray_index_of(arr, objs[3]), 3);
    EXPECT_EQ(orvel::refarray_index_of(arr, nullptr), -1);

    // full_remove_array keeps the order of the rest
    orvel::RefArray* drop = orvel::refarray_new(0);
    orvel::refarray_append(drop, objs[1]);
    orvel::refarray_append(drop, objs[4]);
    // Removes from arr what drop lists, and arr gives up its references; drop keeps its own, hence
    // the count of 2 below.
    orvel::refarray_full_remove_array(arr, drop);
    ASSERT_EQ(arr->count, 8);
    std::vector<Tracked*> expected = {objs[0], objs[2], objs[3], objs[5], objs[6], objs[7], objs[8], objs[9]};
    for (int32_t i = 0; i < arr->count; ++i) EXPECT_EQ(arr->items[i], expected[static_cast<size_t>(i)]);
    EXPECT_EQ(objs[1]->getReferenceCount(), 2u);  // the caller's and drop's

    // Fast removal fills the gap with the last item instead of shifting the rest, so the order
    // changes.
    orvel::refarray_fast_remove_at(arr, 0);  // the last item takes slot 0
    EXPECT_EQ(arr->items[0], objs[9]);
    orvel::refarray_insert_at(arr, objs[1], 1);
    EXPECT_EQ(arr->items[1], objs[1]);
    orvel::refarray_remove(arr, objs[1], true);
    orvel::refarray_remove(arr, objs[1], true);  // absent: nothing happens

    orvel::refarray_remove_all(arr);
    EXPECT_EQ(arr->count, 0);
    // Shrinking an empty array stops at one slot, and a second call changes nothing.
    orvel::refarray_shrink(arr);
    EXPECT_EQ(arr->capacity, 1);
    orvel::refarray_shrink(arr);
    EXPECT_EQ(arr->capacity, 1);
    orvel::refarray_free(arr);
    // refarray_free also clears the caller's variable, so the repeated call further down gets
    // null.
    EXPECT_EQ(arr, nullptr);
    orvel::refarray_free(drop);
    orvel::refarray_free(arr);  // null is allowed

    // Whatever was appended, inserted and removed, each object must be back to its creation
    // reference; a higher count means a leaked one.
    for (Tracked* o : objs) EXPECT_EQ(o->getReferenceCount(), 1u) << o->name;
    for (Tracked* o : objs) o->release();
    EXPECT_EQ(dead.size(), 10u);
}

TEST(CArray, PlainPointers) {
    int values[12];
    orvel::CArray* arr = orvel::carray_new(0);
    EXPECT_EQ(arr->capacity, 7);
    for (int i = 0; i < 7; ++i) orvel::carray_append(arr, &values[i]);
    // Seven items would fill the initial seven slots exactly, so the array must already have grown
    // by the seventh append.
    EXPECT_GT(arr->capacity, arr->count);  // a free slot always remains
    orvel::carray_insert_at(arr, &values[10], 0);
    EXPECT_EQ(arr->items[0], &values[10]);
    EXPECT_EQ(orvel::carray_index_of(arr, &values[11]), -1);
    // Removing a pointer that is not in the array leaves the count alone: seven appended plus one
    // inserted is 8.
    orvel::carray_remove(arr, &values[11]);
    EXPECT_EQ(arr->count, 8);
    orvel::CArray* drop = orvel::carray_new(2);
    orvel::carray_append_with_resize(drop, &values[0]);
    orvel::carray_append_with_resize(drop, &values[5]);
    orvel::carray_full_remove_array(arr, drop);
    // The inserted pointer stays in front, and the rest close up in order once 0 and 5 are gone: 8
    // - 2 = 6.
    std::vector<void*> expected = {&values[10], &values[1], &values[2], &values[3], &values[4], &values[6]};
    ASSERT_EQ(arr->count, 6);
    for (int32_t i = 0; i < arr->count; ++i) EXPECT_EQ(arr->items[i], expected[static_cast<size_t>(i)]);
    orvel::carray_free(arr);
    orvel::carray_free(drop);
    EXPECT_EQ(arr, nullptr);
}
