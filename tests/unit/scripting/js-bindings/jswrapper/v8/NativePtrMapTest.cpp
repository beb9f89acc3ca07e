// se::NativePtrToObjectMap::lookup against find: after any sequence of changes through
// the map's own functions, the cached answer is the map's answer, for keys that share
// cache slots too. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr size_t kKeys = 1024;  // four times the cache's slots: many keys share a slot
constexpr size_t kKeyStride = 16;
constexpr int kSteps = 20000;

enum class Op { Emplace, Lookup, EraseKey, EraseIterator, Clear, Count };

}  // namespace

TEST(NativePtrToObjectMap, LookupAnswersWhatFindAnswersAfterEveryChange) {
    const bool ownMap = se::NativePtrToObjectMap::instance() == nullptr;
    ASSERT_TRUE(se::NativePtrToObjectMap::init());
    // Only addresses and stand-in object pointers: nothing is dereferenced.
    alignas(16) static unsigned char keys[kKeys * kKeyStride];
    alignas(16) static unsigned char objects[kKeys * 2 * kKeyStride];
    auto key = [](size_t i) { return static_cast<void*>(&keys[i * kKeyStride]); };
    auto object = [](size_t i) { return reinterpret_cast<se::Object*>(&objects[i * kKeyStride]); };

    const unsigned seed = std::random_device()();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> anyKey(0, kKeys - 1);
    // Clearing is rare, so the map fills up between clears.
    std::discrete_distribution<int> anyOp({40, 40, 10, 10, 0.05});

    for (int step = 0; step < kSteps; ++step) {
        const size_t i = anyKey(rng);
        switch (static_cast<Op>(anyOp(rng))) {
            case Op::Emplace:
                // A mapped key keeps its first object: the second one must not show.
                se::NativePtrToObjectMap::emplace(key(i), object(i + (step % 2) * kKeys));
                break;
            case Op::Lookup: se::NativePtrToObjectMap::lookup(key(i)); break;
            case Op::EraseKey: se::NativePtrToObjectMap::erase(key(i)); break;
            case Op::EraseIterator: {
                auto found = se::NativePtrToObjectMap::find(key(i));
                if (found != se::NativePtrToObjectMap::end()) se::NativePtrToObjectMap::erase(found);
                break;
            }
            case Op::Clear: se::NativePtrToObjectMap::clear(); break;
            case Op::Count: break;
        }
        // Checked in an order of its own, so a lookup may fill a slot another key then misses.
        const size_t j = anyKey(rng);
        for (size_t probe : {i, j}) {
            auto found = se::NativePtrToObjectMap::find(key(probe));
            se::Object* expected = found == se::NativePtrToObjectMap::end() ? nullptr : found->second;
            ASSERT_EQ(se::NativePtrToObjectMap::lookup(key(probe)), expected) << "step " << step << " key " << probe;
        }
    }
    EXPECT_EQ(se::NativePtrToObjectMap::lookup(nullptr), nullptr);

    for (size_t i = 0; i < kKeys; ++i) se::NativePtrToObjectMap::erase(key(i));
    if (ownMap) {
        se::NativePtrToObjectMap::destroy();
        // Without a map nothing is found, also what was cached before.
        EXPECT_EQ(se::NativePtrToObjectMap::lookup(key(0)), nullptr);
    }
}
