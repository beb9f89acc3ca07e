// orvel::RefPtr: each holder owns exactly one reference, whatever it is
// copied, moved, reset or assigned to (itself included).
#include "base/Ref.h"
#include "base/RefPtr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Reports its destruction through a counter owned by the test, which can still be read once the
// object is gone.
struct Counted : orvel::Ref {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

}  // namespace

TEST(RefPtr, EachHolderOwnsOneReference) {
    using Ptr = orvel::RefPtr<Counted>;
    struct Case {
        const char* what;
        // Local pointers in these functions are gone before the count is read, so what remains is
        // our reference plus those in the holders.
        std::function<void(Counted*, std::vector<Ptr>*)> act;  // may fill holders
        uint32_t count;  // references afterwards, ours (the creation one) included
    };
    const Case cases[] = {
        {"retained by the pointer constructor", [](Counted* c, std::vector<Ptr>* h) { h->emplace_back(c); }, 2},
        {"copied",
         [](Counted* c, std::vector<Ptr>* h) {
             // The local pointer makes a third holder for a while; its end leaves two copies and
             // ours, 3.
             Ptr a(c);
             h->push_back(a);
             h->push_back(a);
         },
         3},
        {"moved",
         [](Counted* c, std::vector<Ptr>* h) {
             Ptr a(c);
             h->push_back(std::move(a));
         },
         2},
        {"reset to itself",
         [](Counted* c, std::vector<Ptr>* h) {
             Ptr a(c);
             // Taking the same object again must cost nothing: a retain without its release would
             // leave 3 here.
             a.reset(a.get());
             a = a;
             h->push_back(std::move(a));
         },
         2},
        {"assigned over",
         [](Counted* c, std::vector<Ptr>* h) {
             Ptr a(c);
             // Assigning null gives the reference back, and copying the empty pointer takes none.
             a = nullptr;
             h->emplace_back(a);
         },
         1},
        {"adopting our reference",
         [](Counted* c, std::vector<Ptr>* h) {
             // adopt takes over a reference without adding one, so it is given this one and our
             // own stays ours.
             c->retain();
             h->push_back(Ptr::adopt(c));
         },
         2},
    };
    for (const Case& c : cases) {
        int deaths = 0;
        auto* object = new Counted(&deaths);
        {
            std::vector<Ptr> holders;
            c.act(object, &holders);
            EXPECT_EQ(object->getReferenceCount(), c.count) << c.what;
        }
        // The holders are gone, so just the creation reference is left and the release below must
        // destroy the object.
        EXPECT_EQ(object->getReferenceCount(), 1u) << c.what;
        object->release();
        EXPECT_EQ(deaths, 1) << c.what;
    }
}

TEST(RefPtr, ResetReleasesTheOldObjectAfterTakingTheNew) {
    int deaths = 0;
    auto* first = new Counted(&deaths);
    auto* second = new Counted(&deaths);
    orvel::RefPtr<Counted> p = orvel::RefPtr<Counted>::adopt(first);
    p.reset(second);
    EXPECT_EQ(deaths, 1);  // first had only the holder's reference
    EXPECT_EQ(second->getReferenceCount(), 2u);
    // Drops the creation reference, leaving p as the sole owner, so the empty reset below destroys
    // second.
    second->release();
    EXPECT_TRUE(p);
    p.reset();
    EXPECT_FALSE(p);
    EXPECT_EQ(deaths, 2);
}
