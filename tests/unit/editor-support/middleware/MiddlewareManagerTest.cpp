// The middleware manager's passes: registering and unregistering from inside a
// pass, the render-order re-sort, the module ids, and the two passes inside the
// render flow's frame; and the IO buffer's write checks.
#include <gtest/gtest.h>

#include "NodeMemoryFixture.h"
#include "editor-support/middleware/IOBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "renderer/scene/RenderFlow.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using orvel::middleware::IMiddleware;
using orvel::middleware::IOBuffer;
using orvel::middleware::MiddlewareManager;

namespace {

std::vector<std::string> gCalls;

// Records its passes by name and runs an action from inside one of them.
class Probe : public IMiddleware {
public:
    Probe(std::string name, uint32_t order = 0) : name(std::move(name)), order(order) {}
    void update(float) override {
        gCalls.push_back("update " + name);
        if (onUpdate) onUpdate();
    }
    void render(float) override {
        gCalls.push_back("render " + name);
        if (onRender) onRender();
    }
    uint32_t getRenderOrder() const override { return order; }

    std::string name;
    uint32_t order;
    std::function<void()> onUpdate;
    std::function<void()> onRender;
};

std::vector<std::string> registered(MiddlewareManager& manager) {
    std::vector<std::string> names;
    for (IMiddleware* object : manager.getUpdateList()) names.push_back(static_cast<Probe*>(object)->name);
    return names;
}

}  // namespace

TEST(MiddlewareManager, ObjectsComeAndGoFromInsideAPass) {
    struct Case {
        const char* what;
        // Sets up a, b and c (a and b registered) with actions for one update and one render pass.
        std::function<void(MiddlewareManager&, Probe&, Probe&, Probe&)> arrange;
        std::vector<std::string> calls;       // both passes of the first frame
        std::vector<std::string> registered;  // after it
    };
    const Case cases[] = {
        {"removing itself in update: updated, gone before render",
         [](MiddlewareManager& m, Probe& a, Probe&, Probe&) { a.onUpdate = [&m, &a] { m.removeMiddleware(&a); }; },
         {"update a", "update b", "render b"},
         {"b"}},
        {"removed by an earlier object: skipped in this pass, gone at its end",
         [](MiddlewareManager& m, Probe& a, Probe& b, Probe&) { a.onUpdate = [&m, &b] { m.removeMiddleware(&b); }; },
         {"update a", "render a"},
         {"a"}},
        {"removed and added again while registered: stays registered and is still updated",
         [](MiddlewareManager& m, Probe& a, Probe& b, Probe&) {
             a.onUpdate = [&m, &b] {
                 m.removeMiddleware(&b);
                 m.addMiddleware(&b);
             };
         },
         {"update a", "update b", "render a", "render b"},
         {"a", "b"}},
        {"removed without being registered, then added: registered once",
         [](MiddlewareManager& m, Probe& a, Probe&, Probe& c) {
             a.onUpdate = [&m, &c] {
                 m.removeMiddleware(&c);
                 m.addMiddleware(&c);
                 m.addMiddleware(&c);
             };
         },
         {"update a", "update b", "render a", "render b", "render c"},
         {"a", "b", "c"}},
        {"added during render: drawn from the next frame, at the end",
         [](MiddlewareManager& m, Probe& a, Probe&, Probe& c) { a.onRender = [&m, &c] { m.addMiddleware(&c); }; },
         {"update a", "update b", "render a", "render b"},
         {"a", "b", "c"}},
        {"removing what is not registered outside a pass does nothing",
         [](MiddlewareManager& m, Probe&, Probe&, Probe& c) { m.removeMiddleware(&c); },
         {"update a", "update b", "render a", "render b"},
         {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MiddlewareManager manager;
        Probe a("a"), b("b"), third("c");
        manager.addMiddleware(&a);
        manager.addMiddleware(&b);
        manager.addMiddleware(&a);
        c.arrange(manager, a, b, third);
        gCalls.clear();
        manager.update(0.1f);
        manager.render(0.1f);
        EXPECT_EQ(gCalls, c.calls);
        EXPECT_EQ(registered(manager), c.registered);
    }
}

TEST(MiddlewareManager, AnOutOfOrderFrameSortsTheNextOne) {
    struct Case {
        std::vector<uint32_t> orders;
        std::vector<std::string> nextFrame;
    };
    const Case cases[] = {
        {{3, 1, 2}, {"o1", "o2", "o3"}},
        {{2, 2, 1}, {"o1", "o2", "o2"}},
        {{1, 2, 2}, {"o1", "o2", "o2"}},
        // Unsigned: the largest order is not -1.
        {{0xFFFFFFFFu, 0, 5}, {"o0", "o5", "o4294967295"}},
    };
    for (const Case& c : cases) {
        MiddlewareManager manager;
        std::vector<std::unique_ptr<Probe>> probes;
        std::vector<std::string> firstFrame;
        for (uint32_t order : c.orders) {
            probes.push_back(std::make_unique<Probe>("o" + std::to_string(order), order));
            manager.addMiddleware(probes.back().get());
            firstFrame.push_back("render " + probes.back()->name);
        }
        gCalls.clear();
        manager.render(0.0f);
        EXPECT_EQ(gCalls, firstFrame);
        EXPECT_EQ(registered(manager), c.nextFrame);
    }
}

TEST(MiddlewareManager, ModuleIdsCountToTheWrap) {
    // Whatever came before, the ids run up to 255, wrap to 0 and start again at 1.
    uint8_t id = MiddlewareManager::generateModuleID();
    int calls = 1;
    while (id != 0 && calls <= 256) {
        const uint8_t next = MiddlewareManager::generateModuleID();
        EXPECT_EQ(next, static_cast<uint8_t>(id + 1));
        id = next;
        ++calls;
    }
    EXPECT_EQ(id, 0);
    EXPECT_EQ(MiddlewareManager::generateModuleID(), 1);
}

TEST(MiddlewareManager, DestroyingTheInstanceDuringAPassWaitsForItsEnd) {
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    Probe a("a"), b("b");
    manager->addMiddleware(&a);
    manager->addMiddleware(&b);
    a.onUpdate = [] { MiddlewareManager::destroyInstance(); };
    gCalls.clear();
    manager->update(0.0f);
    // The pass ended over the old manager; the next getInstance is a new, empty one.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"update a", "update b"}));
    EXPECT_TRUE(MiddlewareManager::getInstance()->getUpdateList().empty());
    MiddlewareManager::destroyInstance();
}

// A resident (an object nothing could register again) is registered with every manager
// made after a destroyInstance, once, until it leaves; leaving makes no manager.
TEST(MiddlewareManager, AResidentIsRegisteredWithEveryNextManager) {
    Probe resident("r"), other("o");
    MiddlewareManager::getInstance()->addMiddleware(&other);
    MiddlewareManager::addResident(&resident);
    MiddlewareManager::addResident(&resident);
    EXPECT_EQ(registered(*MiddlewareManager::getInstance()), (std::vector<std::string>{"o", "r"}));
    MiddlewareManager::destroyInstance();
    EXPECT_EQ(registered(*MiddlewareManager::getInstance()), std::vector<std::string>{"r"});
    gCalls.clear();
    MiddlewareManager::getInstance()->update(0.0f);
    EXPECT_EQ(gCalls, std::vector<std::string>{"update r"});

    MiddlewareManager::destroyInstance();
    MiddlewareManager::removeResident(&resident);
    EXPECT_TRUE(MiddlewareManager::getInstance()->getUpdateList().empty());
    MiddlewareManager::addResident(&resident);
    MiddlewareManager::removeResident(&resident);
    EXPECT_TRUE(MiddlewareManager::getInstance()->getUpdateList().empty());
    MiddlewareManager::destroyInstance();
}

TEST(MiddlewareManager, TheRenderFlowRunsBothPassesAroundTheMatrices) {
    using namespace nodetest;
    TreeScene scene(1, 2);
    orvel::renderer::RenderFlow flow(nullptr, nullptr, nullptr);
    MiddlewareManager::installRenderFlowPasses();
    Transform moved;
    moved.position[0] = 42.0f;
    scene.add(-1, moved, 255, false);
    const float* world = scene.world(0);
    Probe probe("p");
    std::vector<float> seen;
    probe.onUpdate = [&] { seen.push_back(world[12]); };
    probe.onRender = [&] { seen.push_back(world[12]); };
    MiddlewareManager::getInstance()->addMiddleware(&probe);
    flow.render(scene.nodes[0].proxy.get(), 0.0f);
    // Update before this frame's matrices, render after them.
    EXPECT_EQ(seen, (std::vector<float>{0.0f, 42.0f}));
    MiddlewareManager::destroyInstance();
    orvel::renderer::RenderFlow::setMiddlewarePasses({});
}

TEST(IOBuffer, WritesStayInsideTheCapacity) {
    IOBuffer buffer(16);
    // checkSpace of nothing on an empty buffer changes nothing.
    EXPECT_FALSE(buffer.checkSpace(0, false));
    EXPECT_EQ(buffer.getCapacity(), 16u);

    buffer.move(12);
    buffer.writeFloat32(1.5f);  // ends exactly at the capacity
    EXPECT_FALSE(buffer.isOutRange());
    EXPECT_EQ(buffer.getCurPos(), 16u);
    buffer.reset();
    buffer.move(13);
    buffer.writeUint32(7);  // 3 bytes left
    EXPECT_TRUE(buffer.isOutRange());
    EXPECT_EQ(buffer.getCurPos(), 13u);
    buffer.writeUint16(0xBEEF);  // still fits; the flag stays
    EXPECT_EQ(buffer.getCurPos(), 15u);
    EXPECT_TRUE(buffer.isOutRange());

    struct Case {
        const char* what;
        std::function<void(IOBuffer&)> write;
    };
    const Case refused[] = {
        {"bytes past the end", [](IOBuffer& b) { b.writeBytes("abcdef", 6); }},
        {"a positioned word past the end", [](IOBuffer& b) { b.writeUint32(14, 1); }},
        {"a positioned word far past the end", [](IOBuffer& b) { b.writeUint32(0xFFFFFFFEu, 1); }},
        {"a move past the end", [](IOBuffer& b) { b.move(0xFFFFFFFFu); }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> before(buffer.getBuffer(), buffer.getBuffer() + 16);
        c.write(buffer);
        EXPECT_EQ(buffer.getCurPos(), 15u);
        EXPECT_EQ(std::vector<uint8_t>(buffer.getBuffer(), buffer.getBuffer() + 16), before);
    }
}

TEST(IOBuffer, GrowthKeepsWhatWasWritten) {
    struct Case {
        const char* what;
        uint32_t written;
        uint32_t request;
        bool needCopy;
        uint32_t capacity;
        uint32_t keptBytes;  // from the start, equal to what was written there
    };
    const Case cases[] = {
        {"1025 bytes of a 1024-byte buffer grow it to 2048, copied", 0, 1025, true, 2048, 1024},
        {"fits: no growth", 1000, 24, false, 1024, 1000},
        {"without needCopy the bytes written so far are still kept", 1000, 100, false, 2048, 1000},
        {"a large request rounds up to 1024", 10, 5000, false, 5120, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IOBuffer buffer(1024);
        for (uint32_t i = 0; i < 1024; ++i) buffer.getBuffer()[i] = static_cast<uint8_t>(i * 7);
        buffer.move(c.written);
        buffer.writeBytes("", 0);
        EXPECT_FALSE(buffer.checkSpace(c.request, c.needCopy));
        EXPECT_EQ(buffer.getCapacity(), c.capacity);
        for (uint32_t i = 0; i < c.keptBytes; ++i) ASSERT_EQ(buffer.getBuffer()[i], static_cast<uint8_t>(i * 7)) << i;
    }

    // Past the maximum: the full callback runs and writing starts again at 0; the
    // request still grows the buffer so that it fits there.
    IOBuffer limited(1024);
    limited.setMaxSize(1024);
    int fulls = 0;
    limited.setFullCallback([&] { ++fulls; });
    limited.move(1000);
    EXPECT_TRUE(limited.checkSpace(100, false));
    EXPECT_EQ(fulls, 1);
    EXPECT_EQ(limited.getCurPos(), 0u);
    EXPECT_EQ(limited.getCapacity(), 2048u);
}

// A run of records through a writer, and a block taken with room(): each record or
// block is checked once, and one that does not fit writes nothing and raises the
// flag, as a single write does.
TEST(IOBuffer, RecordsAndBlocksAreCheckedWhole) {
    constexpr uint32_t kRecord = 20;  // a format-5 vertex
    struct Case {
        const char* what;
        uint32_t capacity;
        uint32_t start;  // write position before the record
        uint32_t grow;   // checkSpace request before writing; 0 for none
        bool fits;
        uint32_t capacityAfter;  // after the checkSpace
    };
    const Case cases[] = {
        {"ends exactly at the capacity", 1024, 1004, 0, true, 1024},
        {"one byte short", 1024, 1005, 0, false, 1024},
        {"well inside", 1024, 0, 0, true, 1024},
        {"a buffer without storage", 0, 0, 0, false, 0},
        {"after checkSpace grew the buffer", 1024, 1010, kRecord, true, 2048},
        {"after checkSpace grew an empty buffer", 0, 0, kRecord, true, 1024},
    };
    const uint8_t kOld = 0x5A;
    for (const Case& c : cases) {
        for (bool block : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (block ? ", block" : ", writer"));
            IOBuffer buffer(c.capacity);
            std::fill(buffer.getBuffer(), buffer.getBuffer() + c.capacity, kOld);
            buffer.move(c.start);
            if (c.grow != 0) {
                EXPECT_FALSE(buffer.checkSpace(c.grow, false));
            }
            ASSERT_EQ(buffer.getCapacity(), c.capacityAfter);
            for (uint32_t i = 0; i < c.start; ++i) ASSERT_EQ(buffer.getBuffer()[i], kOld) << i;
            // The bytes a refused record must leave alone: everything there is.
            const std::vector<uint8_t> before(buffer.getBuffer(), buffer.getBuffer() + buffer.getCapacity());

            bool written = false;
            if (block) {
                uint8_t* at = buffer.room(kRecord);
                written = at != nullptr;
                if (at) {
                    EXPECT_EQ(at, buffer.getBuffer() + c.start);
                    const float xyuv[4] = {1.5f, -2.0f, 0.25f, 0.75f};
                    const uint32_t colour = 0xFF8040C0u;
                    std::memcpy(at, xyuv, sizeof(xyuv));
                    std::memcpy(at + sizeof(xyuv), &colour, sizeof(colour));
                    EXPECT_EQ(buffer.getCurPos(), c.start);  // room() does not move
                    buffer.move(kRecord);
                }
            } else {
                IOBuffer::Writer out(buffer);
                written = out.write(1.5f, -2.0f, 0.25f, 0.75f, 0xFF8040C0u);
                EXPECT_EQ(out.isOutRange(), !c.fits);
            }
            EXPECT_EQ(written, c.fits);
            EXPECT_EQ(buffer.isOutRange(), !c.fits);
            if (c.fits) {
                EXPECT_EQ(buffer.getCurPos(), c.start + kRecord);
                float xyuv[4];
                uint32_t colour = 0;
                std::memcpy(xyuv, buffer.getBuffer() + c.start, sizeof(xyuv));
                std::memcpy(&colour, buffer.getBuffer() + c.start + sizeof(xyuv), sizeof(colour));
                EXPECT_EQ(xyuv[0], 1.5f);
                EXPECT_EQ(xyuv[1], -2.0f);
                EXPECT_EQ(xyuv[2], 0.25f);
                EXPECT_EQ(xyuv[3], 0.75f);
                EXPECT_EQ(colour, 0xFF8040C0u);
                for (uint32_t i = 0; i < c.start; ++i) ASSERT_EQ(buffer.getBuffer()[i], kOld) << i;
            } else {
                EXPECT_EQ(buffer.getCurPos(), c.start);
                EXPECT_EQ(std::vector<uint8_t>(buffer.getBuffer(), buffer.getBuffer() + buffer.getCapacity()), before);
            }
        }
    }
}

// A writer's refusal stays raised while later records that fit still go in, and
// the buffer sees position and flag at commit, whether or not the writer goes on.
TEST(IOBuffer, AWriterCommitsItsRun) {
    IOBuffer buffer(16);
    {
        IOBuffer::Writer out(buffer);
        EXPECT_TRUE(out.write(uint32_t(1), uint32_t(2), uint32_t(3)));  // 12 bytes
        EXPECT_EQ(buffer.getCurPos(), 0u);                              // not yet committed
        out.commit();
        EXPECT_EQ(buffer.getCurPos(), 12u);
        EXPECT_FALSE(out.write(uint32_t(4), uint16_t(5)));  // 6 bytes: 2 too many
        EXPECT_TRUE(out.writeUint16(6));
        EXPECT_TRUE(out.writeUint16(7));  // ends exactly at the capacity
        EXPECT_FALSE(out.writeUint16(8));
        EXPECT_EQ(out.getCurPos(), 16u);
        EXPECT_FALSE(buffer.isOutRange());  // not yet committed
    }
    EXPECT_EQ(buffer.getCurPos(), 16u);
    EXPECT_TRUE(buffer.isOutRange());
    const uint16_t tail[2] = {6, 7};
    EXPECT_EQ(std::memcmp(buffer.getBuffer() + 12, tail, sizeof(tail)), 0);

    // A block far past the end is refused without wrapping round.
    buffer.reset();
    EXPECT_EQ(buffer.room(0xFFFFFFFFu), nullptr);
    EXPECT_NE(buffer.room(16), nullptr);
    EXPECT_EQ(buffer.room(17), nullptr);
    // Null only ever means refused: no bytes fit even where there is no storage.
    IOBuffer empty(0);
    EXPECT_NE(empty.room(0), nullptr);
    EXPECT_FALSE(empty.isOutRange());
}
