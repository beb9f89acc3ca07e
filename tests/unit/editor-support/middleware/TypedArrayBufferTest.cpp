// Typed-array buffers and their pool on the real script engine: sizes and keys,
// reuse order, the limit per key, the pool around an engine clean-up, and bytes
// written natively that script reads, kept alive while the buffer writes.
#include <gtest/gtest.h>

#include "ScriptTestHarness.h"
#include "editor-support/middleware/IOTypedArray.h"
#include "editor-support/middleware/TypedArrayPool.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <string>
#include <vector>

using orvel::middleware::IOTypedArray;
using orvel::middleware::TypedArrayPool;
using script_test::ScriptTest;
using Type = se::Object::TypedArrayType;

namespace {

// Both outputs start empty, so a call that fills in nothing gives 0, which matches none of the
// sizes the tests expect.
size_t byteLength(const se::ObjectHandle& array) {
    uint8_t* data = nullptr;
    size_t length = 0;
    array->getTypedArrayData(&data, &length);
    return length;
}

}  // namespace

class TypedArrayBufferTest : public ScriptTest {
protected:
    void restartEngine() {
        script_test::capture([&] { engine->cleanup(); });
        engine->addRegisterCallback(register_all_test);
        script_test::capture([&] { ASSERT_TRUE(engine->start()); });
    }
};

TEST_F(TypedArrayBufferTest, PoolRoundsSizesAndHandsBackTheLastReturned) {
    TypedArrayPool* pool = TypedArrayPool::getInstance();
    // The pool is one shared instance, so it is emptied first: the reuse order and the counts
    // below must come from this test's own pushes.
    pool->clearPool();
    struct Case {
        uint32_t asked;
        size_t got;
    };
    // Sizes go up to the next multiple of 1024: 1025 becomes 2048, while 409600 is 400 * 1024 and
    // stays.
    const Case cases[] = {{1, 1024}, {1024, 1024}, {1025, 2048}, {409600, 409600}};
    for (const Case& c : cases) {
        se::ObjectHandle array = pool->getObj(Type::FLOAT32, c.asked);
        ASSERT_TRUE(array);
        EXPECT_EQ(byteLength(array), c.got) << c.asked;
    }

    se::ObjectHandle a = pool->getObj(Type::INT16, 4096);
    se::ObjectHandle b = pool->getObj(Type::INT16, 4096);
    se::Object* first = a.get();
    se::Object* second = b.get();
    pool->pushObj(Type::INT16, 4096, std::move(a));
    pool->pushObj(Type::INT16, 4096, std::move(b));
    // 4000 rounds up to 4096 and so finds the same key. The returned handle is dropped without a
    // push, which leaves the first array for the next request.
    EXPECT_EQ(pool->getObj(Type::INT16, 4000).get(), second);
    EXPECT_EQ(pool->getObj(Type::INT16, 4096).get(), first);

    // The same array twice is kept once; past 50 per key they are let go.
    se::ObjectHandle same = pool->getObj(Type::UINT8, 1024);
    pool->pushObj(Type::UINT8, 1024, se::ObjectHandle(same.get()));
    pool->pushObj(Type::UINT8, 1024, std::move(same));
    EXPECT_EQ(pool->countKept(Type::UINT8, 1024), 1u);
    // Made directly, since getObj would take the kept array out again. Together with that one, 52
    // arrays are offered for the key and 50 stay.
    std::vector<se::ObjectHandle> many;
    for (int i = 0; i < 51; ++i)
        many.push_back(se::ObjectHandle::adopt(se::Object::createTypedArray(Type::UINT8, nullptr, 1024)));
    for (auto& array : many) pool->pushObj(Type::UINT8, 1024, std::move(array));
    EXPECT_EQ(pool->countKept(Type::UINT8, 1024), 50u);
}

TEST_F(TypedArrayBufferTest, PoolEmptiesAtEveryCleanupAndRefillsAfterStart) {
    TypedArrayPool* pool = TypedArrayPool::getInstance();
    pool->pushObj(Type::FLOAT32, 2048, pool->getObj(Type::FLOAT32, 2048));
    EXPECT_EQ(pool->countKept(Type::FLOAT32, 2048), 1u);

    // Clean-up without a start, so that the closed pool can be seen: nothing kept, and pushes
    // refused until the engine runs again.
    script_test::capture([&] { engine->cleanup(); });
    EXPECT_EQ(pool->countKept(Type::FLOAT32, 2048), 0u);
    EXPECT_FALSE(pool->isPushAllowed());

    engine->addRegisterCallback(register_all_test);
    script_test::capture([&] { ASSERT_TRUE(engine->start()); });
    EXPECT_TRUE(pool->isPushAllowed());
    pool->pushObj(Type::FLOAT32, 2048, pool->getObj(Type::FLOAT32, 2048));
    EXPECT_EQ(pool->countKept(Type::FLOAT32, 2048), 1u);

    // One array is kept at this point, so a count of 0 afterwards shows that a second clean-up
    // empties the pool too.
    restartEngine();
    EXPECT_EQ(pool->countKept(Type::FLOAT32, 2048), 0u);
    EXPECT_TRUE(pool->isPushAllowed());
}

TEST_F(TypedArrayBufferTest, ScriptReadsWhatTheBufferWrote) {
    struct Case {
        const char* what;
        bool usePool;
        uint32_t size;
        uint32_t capacity;
    };
    const Case cases[] = {
        {"a debug buffer without the pool", false, 409600, 409600},
        {"a pooled buffer rounds up", true, 1000, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IOTypedArray buffer(Type::FLOAT32, c.size, c.usePool);
        EXPECT_EQ(buffer.getCapacity(), c.capacity);
        se::Object* array = buffer.getTypeArray();
        buffer.resize(c.capacity, true);
        EXPECT_EQ(buffer.getTypeArray(), array);

        buffer.writeFloat32(1.5f);
        buffer.writeFloat32(-2.0f);
        engine->getGlobalObject()->setProperty("debugData", se::Value(buffer.getTypeArray()));
        EXPECT_EQ(evalText("debugData[0] + ',' + debugData[1] + ',' + debugData.length"),
                  "1.5,-2," + std::to_string(c.capacity / 4));

        // Growing swaps the array; the bytes written so far come along.
        EXPECT_FALSE(buffer.checkSpace(c.capacity, false));
        EXPECT_NE(buffer.getTypeArray(), array);
        // The two floats take 8 bytes, so room for a full capacity more needs capacity + 8: 1024
        // grows to 2048 and 409600 to 410624.
        EXPECT_EQ(buffer.getCapacity(), (c.capacity + 8 + 1023) / 1024 * 1024);
        // The script global still refers to the old array, so the new one has to be set before
        // script reads it.
        engine->getGlobalObject()->setProperty("debugData", se::Value(buffer.getTypeArray()));
        EXPECT_EQ(evalText("debugData[0] + ',' + debugData[1]"), "1.5,-2");
    }
}

TEST_F(TypedArrayBufferTest, TheBufferKeepsItsArrayAliveWhileWriting) {
    // 65536 bytes hold exactly the 16384 values of 4 bytes that each loop writes. The unique_ptr
    // lets the test choose when the buffer goes.
    auto buffer = std::make_unique<IOTypedArray>(Type::UINT32, 65536);
    engine->getGlobalObject()->setProperty("debugData", se::Value(buffer->getTypeArray()));
    eval("debugData = null;");
    collect();
    // Script holds nothing any more, the engine even goes down: the writes still
    // land in live memory (an ASan build checks that they do).
    for (uint32_t i = 0; i < 16384; ++i) buffer->writeUint32(i);
    script_test::capture([&] { engine->cleanup(); });
    // Back to the start: without this the second loop would begin at the full end and run out of
    // range.
    buffer->reset();
    for (uint32_t i = 0; i < 16384; ++i) buffer->writeUint32(i);
    EXPECT_FALSE(buffer->isOutRange());
    // The buffer goes while the engine is down, so letting go of its array must work without a
    // running engine.
    buffer.reset();
    engine->addRegisterCallback(register_all_test);
    script_test::capture([&] { ASSERT_TRUE(engine->start()); });
}
