// Node memory: the unit tables' id rules, the per-unit slot capacity that every
// array must allow, and that replaced or removed arrays are really let go.
#include <gtest/gtest.h>

#include "NodeMemoryFixture.h"
#include "renderer/scene/NodeMemPool.h"

#include <memory>
#include <string>
#include <vector>

using namespace nodetest;
using orvel::renderer::MemPool;
using orvel::renderer::UnitCommon;

namespace {

// Reads the ids in list order, so a unit that moved to another place shows as a difference and not
// just one that is missing.
std::vector<uint32_t> commonIDs(const MemPool& pool) {
    std::vector<uint32_t> ids;
    for (const UnitCommon* unit : pool.getCommonList()) ids.push_back(unit->unitID);
    return ids;
}

// An empty table entry is a null pointer and is reported as 999, an id no step uses. Without this
// mark, a hole left by a removal could not be told from a table that had shrunk.
std::vector<uint32_t> nodeIDs(const NodeMemPool& pool) {
    std::vector<uint32_t> ids;
    for (const UnitNode* unit : pool.getNodePool()) ids.push_back(unit ? unit->unitID : 999);
    return ids;
}

}  // namespace

TEST(NodeMemPool, UnitTablesFollowTheIdRules) {
    enum Op { UPDATE_COMMON, REMOVE_COMMON, UPDATE_NODE, REMOVE_NODE };
    struct Step {
        const char* what;
        Op op;
        uint32_t id;
        std::vector<uint32_t> commonList;  // unit ids in list order after the step
        std::vector<uint32_t> nodeTable;   // unit id per table entry, 999 for an empty one
    };
    const Step steps[] = {
        {"node id 0 on an empty pool creates unit 0", UPDATE_NODE, 0, {}, {0}},
        {"node id 2 on a table of size 1 does nothing", UPDATE_NODE, 2, {}, {0}},
        {"node id 1 then", UPDATE_NODE, 1, {}, {0, 1}},
        {"node id 2 creates both", UPDATE_NODE, 2, {}, {0, 1, 2}},
        {"common 0", UPDATE_COMMON, 0, {0}, {0, 1, 2}},
        {"common 1", UPDATE_COMMON, 1, {0, 1}, {0, 1, 2}},
        {"common 2", UPDATE_COMMON, 2, {0, 1, 2}, {0, 1, 2}},
        {"common 1 again keeps its place", UPDATE_COMMON, 1, {0, 1, 2}, {0, 1, 2}},
        {"remove common 1", REMOVE_COMMON, 1, {0, 2}, {0, 1, 2}},
        {"common 1 again goes to the end", UPDATE_COMMON, 1, {0, 2, 1}, {0, 1, 2}},
        {"remove common beyond the table", REMOVE_COMMON, 7, {0, 2, 1}, {0, 1, 2}},
        {"remove node 1 empties its entry, the table keeps its size", REMOVE_NODE, 1, {0, 2, 1}, {0, 999, 2}},
        {"remove node 1 again", REMOVE_NODE, 1, {0, 2, 1}, {0, 999, 2}},
        {"node 1 refills the empty entry", UPDATE_NODE, 1, {0, 2, 1}, {0, 1, 2}},
    };
    // One pool goes through all the steps, so each row's expectation builds on the rows above it.
    // Common 1 goes to the end of the list, for example, just because the row before removed it.
    // Inserting or moving a row changes what the later ones must expect.
    NodeMemPool pool;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Unit unit(step.id, 4);
        switch (step.op) {
            case UPDATE_COMMON: pool.updateCommonData(step.id, viewOf(unit.header), viewOf(unit.signs)); break;
            case REMOVE_COMMON: pool.removeCommonData(step.id); break;
            case UPDATE_NODE: {
                SharedBufferView views[UnitNode::ARRAY_COUNT];
                // The views are indexed by array id, and updateNodeData takes the whole set in one
                // call.
                for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) views[i] = viewOf(unit.arrays[i]);
                pool.updateNodeData(step.id, views);
                break;
            }
            case REMOVE_NODE: pool.removeNodeData(step.id); break;
        }
        EXPECT_EQ(commonIDs(pool), step.commonList);
        EXPECT_EQ(nodeIDs(pool), step.nodeTable);
        // A lookup by id must not depend on the place in the list. With the list at {0, 2, 1}, id
        // 1 has to give the unit at index 2, not the one at index 1.
        for (uint32_t id : step.commonList) EXPECT_EQ(pool.getCommonUnit(id)->unitID, id);
    }
}

TEST(NodeMemPool, ArraysReplacedOrRemovedAreLetGo) {
    NodeMemPool pool;
    Unit first(0, 4);
    first.registerWith(&pool);
    UnitCommon* common = pool.getCommonUnit(0);
    // Weak pointers watch the buffers without keeping them alive, so expired() turns true once the
    // last owner has let go.
    std::weak_ptr<std::vector<uint8_t>> oldSigns = first.signs;
    std::weak_ptr<std::vector<uint8_t>> oldTrs = first.arrays[UnitNode::TRS];

    // Replacing keeps the unit object and drops the old memory.
    Unit second(0, 4);
    second.registerWith(&pool);
    // The test's own shared pointers to the old buffers must go first. While they existed,
    // expired() would be false whatever the pool had done.
    first = Unit(0, 1);
    // The same address after an update means that a pointer to the unit taken earlier can still be
    // used.
    EXPECT_EQ(pool.getCommonUnit(0), common);
    EXPECT_TRUE(oldSigns.expired());
    EXPECT_TRUE(oldTrs.expired());
    // Equal addresses show that the unit looks straight into the buffer it was given and holds no
    // copy of it.
    EXPECT_EQ(pool.getCommonUnit(0)->getArray(UnitCommon::SIGNS).data(), second.signs->data());

    // Removing drops the rest.
    std::weak_ptr<std::vector<uint8_t>> header = second.header;
    std::weak_ptr<std::vector<uint8_t>> world = second.arrays[UnitNode::WORLD_MAT];
    // Overwriting the test's unit gives up its references, so after the two removals below nothing
    // may be left holding these buffers.
    second = Unit(0, 1);
    pool.removeCommonData(0);
    pool.removeNodeData(0);
    EXPECT_TRUE(header.expired());
    EXPECT_TRUE(world.expired());

    // An empty view leaves a slot empty: data null, length 0.
    Unit third(0, 4);
    third.registerWith(&pool);
    pool.getNodeUnit(0)->setArrayView(UnitNode::SKEW, SharedBufferView());
    EXPECT_EQ(pool.getNodeUnit(0)->getArray(UnitNode::SKEW).data(), nullptr);
    EXPECT_EQ(pool.getNodeUnit(0)->getArray(UnitNode::SKEW).length(), 0u);
}

TEST(NodeMemPool, CapacityIsWhatEveryArrayAllows) {
    struct Case {
        const char* what;
        size_t array;
        // A count of 0 passes a view of an empty buffer, while -1 passes no buffer at all. Both
        // must bring the capacity down to 0.
        int32_t slotsGiven;  // -1: array missing
        size_t byteOffset;   // where the view starts inside its buffer
        // The smallest slot count among the arrays: with trs at 5 slots and the others at 8 it is
        // 5. A misaligned array counts as 0 slots, so the whole unit has none.
        uint32_t capacity;
    };
    const Case cases[] = {
        {"all arrays hold 8 slots", UnitNode::DIRTY, 8, 0, 8},
        {"a shorter trs array", UnitNode::TRS, 5, 0, 5},
        {"a shorter world matrix array", UnitNode::WORLD_MAT, 3, 0, 3},
        {"a shorter opacity array", UnitNode::OPACITY, 6, 0, 6},
        {"a shorter node array", UnitNode::NODE, 2, 0, 2},
        {"an empty skew array", UnitNode::SKEW, 0, 0, 0},
        {"a missing parent array", UnitNode::PARENT, -1, 0, 0},
        {"a dirty array at an odd address", UnitNode::DIRTY, 8, 1, 0},
        {"a matrix array at an odd address", UnitNode::LOCAL_MAT, 8, 2, 0},
        {"a byte array may start anywhere", UnitNode::IS_3D, 7, 1, 7},
        {"the node array is written bytewise", UnitNode::NODE, 7, 4, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NodeMemPool pool;
        Unit unit(0, 8);
        if (c.slotsGiven >= 0) {
            // The buffer grows by the offset so that the slots behind it stay whole. The 7-slot
            // byte array viewed from byte 1 needs 8 bytes, otherwise the view would cover 6 slots.
            unit.arrays[c.array] = makeBytes(size_t(c.slotsGiven) * UnitNode::kElementBytes[c.array] + c.byteOffset);
        }
        SharedBufferView views[UnitNode::ARRAY_COUNT];
        for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) {
            if (i == c.array && c.slotsGiven < 0) continue;
            views[i] = viewOf(unit.arrays[i], i == c.array ? c.byteOffset : 0);
        }
        pool.updateNodeData(0, views);
        EXPECT_EQ(pool.getNodeUnit(0)->getCapacity(), c.capacity);
        // A proxy past the capacity stays invalid.
        RefPtr<NodeProxy> beyond = RefPtr<NodeProxy>::adopt(new NodeProxy(0, c.capacity, "", ""));
        // Slots count from 0, so the slot equal to the capacity is the first one outside. In the
        // rows with capacity 0, even slot 0 has no memory.
        EXPECT_FALSE(beyond->isValid());
    }
}

TEST(NodeMemPool, OnlyTheLivePoolIsTheInstance) {
    auto first = std::make_unique<NodeMemPool>();
    EXPECT_EQ(NodeMemPool::getInstance(), first.get());
    auto second = std::make_unique<NodeMemPool>();
    // The newest pool takes over as the instance while the older one still exists.
    EXPECT_EQ(NodeMemPool::getInstance(), second.get());
    // Destroying a pool that is no longer the instance leaves the instance alone.
    first.reset();
    EXPECT_EQ(NodeMemPool::getInstance(), second.get());
    second.reset();
    EXPECT_EQ(NodeMemPool::getInstance(), nullptr);
}
