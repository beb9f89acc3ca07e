// Node proxies over node memory: their per-node updates against GLM, the tree
// rules, the two traversals, and what a proxy without node memory does (answers
// neutral values, writes nothing) whichever way it lost its memory.
#include <gtest/gtest.h>

#include "NodeMemoryFixture.h"
#include "renderer/scene/AssemblerBase.h"
#include "renderer/scene/RenderFlow.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace nodetest;
using orvel::Mat4;
using orvel::Quaternion;
using orvel::Vec3;
using orvel::renderer::AssemblerBase;
using orvel::renderer::ModelBatcher;
using orvel::renderer::RenderFlow;
using orvel::renderer::Scene;
namespace AssemblerFlag = orvel::renderer::AssemblerFlag;

namespace {

// Records the traversal's calls by node name.
struct CallLog {
    // Both kinds of call go into one list, so a test can check how handle and postHandle
    // interleave and not just how often each ran.
    std::vector<std::string> calls;
};

// Keeps a bare pointer to the log, so the log must outlive the assembler. The tests declare the
// log before the scene, which makes it the last to be destroyed.
class RecordingAssembler : public AssemblerBase {
public:
    explicit RecordingAssembler(CallLog* log, bool sprite = false) : _log(log), _sprite(sprite) {}
    void handle(NodeProxy* node, ModelBatcher*, Scene*) override { _log->calls.push_back("handle " + node->getName()); }
    void postHandle(NodeProxy* node, ModelBatcher*, Scene*) override {
        _log->calls.push_back("post " + node->getName());
    }
    bool isSpriteAssembler() const override { return _sprite; }

private:
    CallLog* _log;
    bool _sprite;
};

// The same string goes in as both id and name, so a test can look a child up either way.
RefPtr<NodeProxy> makeProxy(uint32_t unit, uint32_t slot, const std::string& name) {
    return RefPtr<NodeProxy>::adopt(new NodeProxy(unit, slot, name, name));
}

// A pool with one unit, proxies made on demand and linked as script links them.
struct Scene1 {
    // The member order matters: destruction runs backwards, so the proxies are released while the
    // unit and the pool still exist.
    NodeMemPool pool;
    Unit unit{0, 16};
    std::vector<RefPtr<NodeProxy>> proxies;

    Scene1() { unit.registerWith(&pool); }
    // Writes the parent's unit and slot into node memory first and then notifies the proxy, which
    // reads them from there. The parent must have been made before, since the link is resolved at
    // that moment. The returned pointer stays good as long as the scene, because the proxies list
    // holds a reference.
    NodeProxy* node(uint32_t slot, int32_t parentSlot, const std::string& name = "") {
        RefPtr<NodeProxy> p = makeProxy(0, slot, name.empty() ? "n" + std::to_string(slot) : name);
        // A root is written as -1 in both fields; otherwise the parent lies in unit 0, the one
        // unit of this scene.
        unit.parent(slot)[0] = parentSlot < 0 ? -1 : 0;
        unit.parent(slot)[1] = parentSlot;
        p->notifyUpdateParent();
        proxies.push_back(p);
        return p.get();
    }
};

// The angle is in radians and turns about the z axis. A quaternion stores the half angle, so an
// angle of 0.5 gives z = sin(0.25) and w = cos(0.25).
Transform trs(float x, float y, float z, float angleZ, float sx, float sy, float sz) {
    Transform t;
    t.position[0] = x;
    t.position[1] = y;
    t.position[2] = z;
    t.rotation[2] = std::sin(angleZ / 2);
    t.rotation[3] = std::cos(angleZ / 2);
    t.scale[0] = sx;
    t.scale[1] = sy;
    t.scale[2] = sz;
    return t;
}

}  // namespace

TEST(NodeProxy, LocalMatrixIsTRSThenSkew) {
    struct Case {
        const char* what;
        Transform transform;
        bool is3D;
        float skewX, skewY;
    };
    Transform tilted;  // a 3D rotation about a slanted axis
    tilted.position[0] = 3;
    tilted.position[1] = -4;
    tilted.position[2] = 5;
    // The axis has length 1 (0.2304 + 0.36 + 0.4096), which the quaternion built from it needs to
    // be of unit length too. The half angle of 0.7 makes a turn of 1.4 radians.
    const float axis[3] = {0.48f, 0.6f, 0.64f};
    const float half = 0.7f;
    for (int i = 0; i < 3; ++i) tilted.rotation[i] = axis[i] * std::sin(half);
    tilted.rotation[3] = std::cos(half);
    tilted.scale[0] = 2;
    tilted.scale[1] = 0.5f;
    tilted.scale[2] = 3;
    const Case cases[] = {
        {"translation only", trs(10, -20, 0, 0, 1, 1, 1), false, 0, 0},
        {"rotation and scale", trs(5, 6, 0, 0.9f, 2, 3, 1), false, 0, 0},
        {"2D ignores position z and scale z", trs(1, 2, 5, 0.3f, 1, 1, 2), false, 0, 0},
        {"3D uses them", trs(1, 2, 5, 0.3f, 1, 1, 2), true, 0, 0},
        {"3D slanted rotation", tilted, true, 0, 0},
        {"skew x 30 degrees", trs(0, 0, 0, 0, 1, 1, 1), false, 30, 0},
        {"skew on a rotated, scaled node", trs(7, 8, 0, -0.6f, 1.5f, 0.5f, 1), false, 12, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene1 s;
        NodeProxy* p = s.node(0, -1);
        writeTransform(s.unit, 0, c.transform);
        s.unit.is3D(0) = c.is3D ? 1 : 0;
        s.unit.skew(0)[0] = c.skewX;
        s.unit.skew(0)[1] = c.skewY;
        p->updateLocalMatrix();
        // The reference matrix is composed by GLM from the same transform, and the is3D argument
        // decides whether z takes part. The skew angles are in degrees.
        EXPECT_LT(matrixError(glmLocal(s.unit.trs(0), c.is3D, c.skewX, c.skewY), s.unit.localMat(0)), 1e-6f);
        // The local update must leave its own bit clear and the world bit set, which tells the
        // world update that there is work to do.
        EXPECT_EQ(s.unit.dirty(0) & (NodeFlag::LOCAL_TRANSFORM | NodeFlag::WORLD_TRANSFORM), NodeFlag::WORLD_TRANSFORM);
        const Mat4 copy = p->getLocalMatrix();
        // The getter has to return exactly what the slot holds, so the bytes are compared without
        // any tolerance.
        EXPECT_EQ(std::memcmp(copy.m, s.unit.localMat(0), sizeof(copy.m)), 0);
    }
}

TEST(NodeProxy, SkewedNodesRebuildEveryTimeOthersOnlyWhenDirty) {
    struct Case {
        float skewX;
        bool rebuilt;
    };
    // The threshold is 1e-6 degrees, not 0.
    const Case cases[] = {{30.0f, true}, {2e-6f, true}, {1e-6f, false}, {0.0f, false}};
    // The comparison is strict: a skew of exactly 1e-6 still counts as none, while 2e-6 forces a
    // rebuild.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skewX);
        Scene1 s;
        NodeProxy* p = s.node(0, -1);
        s.unit.skew(0)[0] = c.skewX;
        // With no dirty bit set, the skew is the one thing left that can cause a rebuild.
        s.unit.dirty(0) = 0;
        s.unit.localMat(0)[0] = 42.0f;  // a stale matrix
        p->updateLocalMatrix();
        // A rebuild overwrites element 0, so a 42 that is still there means the update was
        // skipped.
        EXPECT_EQ(s.unit.localMat(0)[0] != 42.0f, c.rebuilt);
    }
}

TEST(NodeProxy, WorldUpdatesAndOpacityFollowTheParent) {
    struct Case {
        const char* what;
        uint8_t parentOpacity, childOpacity, expected;
    };
    const Case cases[] = {
        {"128 under 255", 255, 128, 128},
        {"128 under 128 truncates 64.25", 128, 128, 64},
        {"255 under 1", 1, 255, 1},
        {"0 under 255", 255, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene1 s;
        NodeProxy* root = s.node(0, -1);
        NodeProxy* child = s.node(1, 0);
        writeTransform(s.unit, 0, trs(100, 50, 0, 0.5f, 2, 2, 1));
        writeTransform(s.unit, 1, trs(10, 0, 0, 0.25f, 1, 3, 1));
        root->setOpacity(c.parentOpacity);
        child->setOpacity(c.childOpacity);
        s.unit.dirty(0) |= NodeFlag::OPACITY;
        s.unit.dirty(1) |= NodeFlag::OPACITY;
        // The order is needed twice over. The root goes first because the child's opacity and
        // world matrix build on the root's results, and within a node the local matrix must be
        // ready before the world matrix is made from it.
        for (NodeProxy* p : {root, child}) {
            p->updateRealOpacity();
            p->updateLocalMatrix();
            p->updateWorldMatrix();
        }
        EXPECT_EQ(child->getRealOpacity(), c.expected);
        // The parent's matrix stands on the left, so the child's offset is scaled and turned by
        // the parent. The child's x becomes 100 + 2 * 10 * cos(0.5), about 117.55, and its y 50 +
        // 2 * 10 * sin(0.5), about 59.59.
        const glm::mat4 world = glmLocal(s.unit.trs(0), false) * glmLocal(s.unit.trs(1), false);
        EXPECT_LT(matrixError(world, child->getWorldMatrix().m), 1e-6f);
        // Besides the values, the updates must leave a mark in the child's dirty word that its
        // world transform and opacity have changed.
        EXPECT_TRUE(s.unit.dirty(1) & NodeFlag::WORLD_TRANSFORM_CHANGED);
        EXPECT_TRUE(s.unit.dirty(1) & NodeFlag::OPACITY_CHANGED);

        // The world getters compose position, rotation and scale, not the matrices.
        s.unit.worldMat(1)[12] = -1.0f;
        // The matrix now holds a wrong x of -1, so a getter that read it would fail the check
        // below.
        Vec3 position;
        child->getWorldPosition(&position);
        EXPECT_NEAR(position.x, world[3][0], 1e-3f);
        EXPECT_NEAR(position.y, world[3][1], 1e-3f);
        Quaternion rotation;
        child->getWorldRotation(&rotation);
        // Both nodes turn about z, so their angles add up: 0.5 + 0.25 = 0.75, halved for the
        // quaternion.
        EXPECT_NEAR(rotation.z, std::sin(0.75f / 2), 1e-6f);
        EXPECT_NEAR(rotation.w, std::cos(0.75f / 2), 1e-6f);
    }
}

TEST(NodeProxy, ChildrenSortStablyByZOrder) {
    Scene1 s;
    NodeProxy* root = s.node(0, -1);
    s.node(1, 0, "a");
    s.node(2, 0, "b");
    s.node(3, 0, "c");
    const int32_t keys[] = {2, 1, 1};
    // Setting a z order does not move the child yet; it raises the flag on the parent. That is why
    // index i still names the i-th child made while this loop runs.
    for (int i = 0; i < 3; ++i) root->getChildren()[i]->setLocalZOrder(keys[i]);
    EXPECT_TRUE(s.unit.dirty(0) & NodeFlag::REORDER_CHILDREN);
    // Sorts the children and clears the flag. The keys are a = 2, b = 1, c = 1, so b and c tie and
    // keep the order they were added in, and a goes last.
    root->reorderChildren();
    std::vector<std::string> order;
    for (const auto& c : root->getChildren()) order.push_back(c->getName());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_FALSE(s.unit.dirty(0) & NodeFlag::REORDER_CHILDREN);
}

TEST(NodeProxy, AddChildRefusesNullsSecondParentsAndCycles) {
    Scene1 s;
    NodeProxy* root = s.node(0, -1);
    NodeProxy* mid = s.node(1, 0);
    NodeProxy* leaf = s.node(2, 1);
    NodeProxy* other = s.node(3, -1);
    mid->addChild(root);    // an ancestor
    leaf->addChild(leaf);   // itself
    other->addChild(leaf);  // has a parent
    other->addChild(nullptr);
    EXPECT_EQ(root->getParent(), nullptr);
    EXPECT_EQ(leaf->getParent(), mid);
    EXPECT_TRUE(other->getChildren().empty());
    EXPECT_EQ(root->getChildByName("n1"), mid);
    // The lookups cover direct children and do not go deeper: n2 exists, but it sits under n1.
    EXPECT_EQ(root->getChildByID("n2"), nullptr);

    // Linking under a descendant through node memory is refused the same way:
    // the node stays without a parent.
    s.unit.parent(0)[0] = 0;
    s.unit.parent(0)[1] = 2;
    // Slot 2 is the leaf, a grandchild of root, so accepting this link would close a cycle. The
    // check on mid shows that the refusal leaves the tree below root as it was.
    root->notifyUpdateParent();
    EXPECT_EQ(root->getParent(), nullptr);
    EXPECT_EQ(mid->getParent(), root);
}

TEST(NodeProxy, RenderTraversalStampsEveryNodeAndSkipsHiddenSubtrees) {
    CallLog log;
    Scene1 s;
    NodeProxy* root = s.node(0, -1, "root");
    NodeProxy* hidden = s.node(1, 0, "hidden");
    NodeProxy* hiddenChild = s.node(2, 1, "hiddenChild");
    NodeProxy* shown = s.node(3, 0, "shown");
    NodeProxy* unvisited = s.node(4, 0, "unvisited");
    NodeProxy* leaf = s.node(5, 3, "leaf");
    for (NodeProxy* p : {root, hidden, hiddenChild, shown, unvisited, leaf}) {
        // The temporary RefPtr is gone at the end of this statement, so the proxy must hold a
        // reference of its own for the traversal to find the assembler.
        p->setAssembler(RefPtr<AssemblerBase>::adopt(new RecordingAssembler(&log)).get());
        s.unit.dirty(p->getIndex()) |= NodeFlag::RENDER | NodeFlag::POST_RENDER;
    }
    // Two ways of being left out are tested: this node has its real opacity brought to 0 before
    // the traversal, and unvisited below has its visit switched off.
    hidden->setOpacity(0);
    hidden->updateRealOpacity();
    unvisited->disableVisit();
    // The counter is static and keeps its value between tests. A direct call of render does not
    // start it again, so the expected numbers need this reset.
    NodeProxy::renderOrderCounter = 0;
    NodeProxy::render(root, nullptr, nullptr);

    // Stamped in traversal order, also the skipped ones; their children are not reached.
    EXPECT_EQ(root->getRenderOrder(), 0);
    EXPECT_EQ(hidden->getRenderOrder(), 1);
    EXPECT_EQ(shown->getRenderOrder(), 2);
    // The numbers are given depth first: leaf, below shown, gets 3 before its parent's next
    // sibling gets 4.
    EXPECT_EQ(leaf->getRenderOrder(), 3);
    EXPECT_EQ(unvisited->getRenderOrder(), 4);
    // The 0 here is the value a proxy starts with, not a stamp; the traversal never came to this
    // node.
    EXPECT_EQ(hiddenChild->getRenderOrder(), 0);
    // postHandle runs after the node's whole subtree, so the post calls come in the reverse order
    // of the handle calls. The two skipped nodes appear in neither.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"handle root", "handle shown", "handle leaf", "post leaf",
                                                   "post shown", "post root"}));
}

TEST(NodeProxy, RenderFlagChangesRaiseTheAssemblersOpacityUpdate) {
    CallLog log;
    Scene1 s;
    NodeProxy* root = s.node(0, -1, "root");
    RefPtr<AssemblerBase> assembler = RefPtr<AssemblerBase>::adopt(new RecordingAssembler(&log, true));
    // The assembler keeps its dirty bits in this external word, which lets the test clear them
    // between frames.
    Bytes dirtyWord = makeBytes(4);
    assembler->setDirtyView(viewOf(dirtyWord));
    root->setAssembler(assembler.get());
    // The proxy notes in its dirty word that the assembler is a sprite assembler, and
    // clearAssembler at the end has to take the bit away again.
    EXPECT_TRUE(s.unit.dirty(0) & NodeFlag::SPRITE_ASSEMBLER);

    struct Frame {
        bool render;
        bool opacityRaised;
        size_t handles;
    };
    // The flag is compared with the one seen in the previous traversal (0 at first).
    const Frame frames[] = {{false, false, 0}, {true, true, 1}, {true, false, 2}, {false, true, 2}};
    // Traced through: the flag is 0 and was 0, so nothing is raised; 0 to 1 raises the update; 1
    // to 1 does not; 1 to 0 raises it again, although the node is not handled in that frame. The
    // handle count is a running total, which is why it stays at 2.
    for (const Frame& f : frames) {
        // Clearing the word makes sure that a raised bit comes from this frame and not from an
        // earlier one.
        std::memset(dirtyWord->data(), 0, 4);
        if (f.render) {
            s.unit.dirty(0) |= NodeFlag::RENDER;
        } else {
            s.unit.dirty(0) &= ~NodeFlag::RENDER;
        }
        NodeProxy::render(root, nullptr, nullptr);
        EXPECT_EQ(assembler->isDirty(AssemblerFlag::UPDATE_OPACITY), f.opacityRaised);
        EXPECT_EQ(log.calls.size(), f.handles);
    }
    root->clearAssembler();
    EXPECT_FALSE(s.unit.dirty(0) & NodeFlag::SPRITE_ASSEMBLER);
}

TEST(NodeProxy, VisitTraversalBringsEachNodeUpToDateFirst) {
    Scene1 s;
    NodeProxy* root = s.node(0, -1);
    NodeProxy* child = s.node(1, 0);
    NodeProxy* grandchild = s.node(2, 1);
    writeTransform(s.unit, 0, trs(5, 5, 0, 0.1f, 1, 1, 1));
    writeTransform(s.unit, 1, trs(1, 2, 0, 0.2f, 2, 2, 1));
    writeTransform(s.unit, 2, trs(3, 0, 0, 0.3f, 1, 1, 1));
    // The skew has to enter the matrix as well, so the expected product below passes 15 degrees
    // for the last node.
    s.unit.skew(2)[0] = 15;
    child->setOpacity(128);
    grandchild->setOpacity(128);
    // From here the root's traverse handle is the visiting traversal, which updates opacity and
    // matrices on its way down. No update function is called by hand in this test.
    root->switchTraverseToVisit();
    for (uint32_t i = 0; i < 3; ++i) s.unit.dirty(i) |= NodeFlag::OPACITY;
    NodeProxy::renderOrderCounter = 0;
    root->getTraverseHandle()(root, nullptr, nullptr);
    const glm::mat4 expected =
        glmLocal(s.unit.trs(0), false) * glmLocal(s.unit.trs(1), false) * glmLocal(s.unit.trs(2), false, 15, 0);
    // Each node's matrix depends on its parent's, so a wrong order of updates would show up here.
    // The tolerance is wider than in the two-node test because three matrices are multiplied.
    EXPECT_LT(matrixError(expected, grandchild->getWorldMatrix().m), 1e-5f);
    // 128 under 128 gives 128 * 128 / 255 = 64.25, cut to 64.
    EXPECT_EQ(grandchild->getRealOpacity(), 64);
    EXPECT_EQ(grandchild->getRenderOrder(), 2);
}

TEST(NodeProxy, ProxiesWithoutNodeMemoryAnswerNeutralAndWriteNothing) {
    enum How { NO_POOL, NO_UNIT, SLOT_BEYOND, DESTROYED, UNIT_REMOVED, ARRAYS_SHRUNK, SLOT_RETAKEN };
    struct Case {
        const char* what;
        How how;
    };
    const Case cases[] = {
        {"made while no node pool exists", NO_POOL},
        {"made for a unit the pool does not hold", NO_UNIT},
        {"made for a slot beyond the unit's arrays", SLOT_BEYOND},
        {"after destroyImmediately", DESTROYED},
        {"after its unit was removed", UNIT_REMOVED},
        {"after its unit's arrays were replaced by shorter ones", ARRAYS_SHRUNK},
        {"after a second proxy took its slot", SLOT_RETAKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both proxies are declared outside the inner block that owns the pool. They are therefore
        // released after the pool is gone, and their destruction must cope with that in each case.
        RefPtr<NodeProxy> p;
        RefPtr<NodeProxy> child;
        Unit unit(0, 4);
        {
            auto pool = std::make_unique<NodeMemPool>();
            if (c.how != NO_UNIT) unit.registerWith(pool.get());
            // The pool has to go before the proxies are made; they then find no instance to take
            // memory from.
            if (c.how == NO_POOL) pool.reset();
            // The unit has slots 0 to 3, so 4 is the first one outside.
            p = makeProxy(0, c.how == SLOT_BEYOND ? 4 : 1, "p");
            child = makeProxy(0, 2, "child");
            unit.parent(2)[0] = 0;
            unit.parent(2)[1] = 1;
            // Links the child under slot 1, the slot of p, so that the cases below also show what
            // becomes of a child whose parent loses its memory.
            child->notifyUpdateParent();
            RefPtr<NodeProxy> retaken;
            switch (c.how) {
                case DESTROYED: p->destroyImmediately(); break;
                case UNIT_REMOVED: pool->removeNodeData(0); break;
                case ARRAYS_SHRUNK: {
                    // One slot is left, so both slot 1 of p and slot 2 of the child fall outside.
                    Unit shorter(0, 1);
                    shorter.registerWith(pool.get());
                    break;
                }
                // The newest proxy on a slot owns it. The second one is held in a variable outside
                // the switch, so it still has the slot during the checks.
                case SLOT_RETAKEN: retaken = makeProxy(0, 1, "retaken"); break;
                default: break;
            }
            EXPECT_FALSE(p->isValid());
            // These are copies of the bytes, taken after the memory was lost, because destroying a
            // proxy may itself write to its slot. From here on, no call on p may change them.
            const std::vector<uint8_t> before[3] = {*unit.arrays[UnitNode::DIRTY], *unit.arrays[UnitNode::OPACITY],
                                                    *unit.arrays[UnitNode::LOCAL_MAT]};
            p->setOpacity(7);
            p->setLocalZOrder(9);
            p->updateLocalMatrix();
            p->updateWorldMatrix();
            p->updateWorldMatrix(Mat4::IDENTITY);
            p->updateRealOpacity();
            p->notifyUpdateParent();
            p->setAssembler(nullptr);
            p->reorderChildren();
            // Both traversals must also accept a root that has no memory.
            NodeProxy::render(p.get(), nullptr, nullptr);
            NodeProxy::visit(p.get(), nullptr, nullptr);
            EXPECT_EQ(*unit.arrays[UnitNode::DIRTY], before[0]);
            EXPECT_EQ(*unit.arrays[UnitNode::OPACITY], before[1]);
            EXPECT_EQ(*unit.arrays[UnitNode::LOCAL_MAT], before[2]);

            EXPECT_EQ(std::memcmp(p->getLocalMatrix().m, Mat4::IDENTITY.m, sizeof(Mat4::IDENTITY.m)), 0);
            EXPECT_EQ(std::memcmp(p->getWorldMatrix().m, Mat4::IDENTITY.m, sizeof(Mat4::IDENTITY.m)), 0);
            // The vector is filled with 9 so that a getter which returned without writing would be
            // noticed.
            Vec3 v(9, 9, 9);
            p->getPosition(&v);
            EXPECT_TRUE(v.x == 0 && v.y == 0 && v.z == 0);
            v.set(9, 9, 9);
            p->getWorldPosition(&v);
            EXPECT_TRUE(v.x == 0 && v.y == 0 && v.z == 0);
            // A proxy that never had memory keeps level 0, while one that had it and lost it
            // reports -1.
            EXPECT_EQ(p->getLevel(), c.how == NO_POOL || c.how == NO_UNIT || c.how == SLOT_BEYOND ? 0 : -1);
            EXPECT_EQ(p->getParent(), nullptr);
            // Removing the unit or shrinking it to one slot takes the child's memory too, so this
            // check applies where the child still has its own.
            if (child->isValid()) {
                // A child left under an invalid proxy is computed as a root.
                EXPECT_EQ(child->getLevel(), 0);
            }
        }
    }
}

TEST(NodeProxy, ParentsAreFoundThroughTheSlotTableNotTheNodeArray) {
    Scene1 s;
    NodeProxy* root = s.node(0, -1);
    // The node array holds the proxy's full 64-bit address.
    EXPECT_EQ(s.unit.nodeAddress(0), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(root)));
    // Script may write anything there; linking still finds the proxy of the slot.
    const uint64_t garbage = 0xdeadbeefcafef00dull;
    // If linking took the parent's address from this array, it would now follow a meaningless
    // pointer.
    std::memcpy(s.unit.at<uint8_t>(UnitNode::NODE, 0), &garbage, 8);

    struct Case {
        const char* what;
        int32_t parentUnit, parentSlot;
        bool linked;
    };
    const Case cases[] = {
        {"the root's slot", 0, 0, true},
        {"no parent", 0, -1, false},
        {"a negative unit", -5, 0, false},
        {"a unit beyond the table", 99, 0, false},
        {"a slot beyond the unit", 0, 1000000, false},
        {"a negative slot other than -1", 0, -2, false},
        {"a slot without a proxy", 0, 7, false},
        {"the root's slot again", 0, 0, true},
    };
    NodeProxy* child = s.node(1, -1);
    // The same child goes through all the rows. The second row undoes the link of the first, the
    // bad values after it must leave the child a root, and the last row shows that it can still be
    // linked afterwards. Slot 7 lies inside the unit's 16 slots but has no proxy, unlike slot
    // 1000000, which lies outside.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.unit.parent(1)[0] = c.parentUnit;
        s.unit.parent(1)[1] = c.parentSlot;
        child->notifyUpdateParent();
        EXPECT_EQ(child->getParent(), c.linked ? root : nullptr);
        EXPECT_EQ(child->getLevel(), c.linked ? 1 : 0);
    }
}

TEST(NodeProxy, ReplacedArraysCarryTheirProxiesAlong) {
    NodeMemPool pool;
    RenderFlow flow(nullptr, nullptr, nullptr);
    // Held by pointer so that the old arrays can be freed in the middle of the test, while the
    // proxies live on.
    auto unit = std::make_unique<Unit>(0, 4);
    unit->registerWith(&pool);
    RefPtr<NodeProxy> root = makeProxy(0, 0, "root");
    root->notifyUpdateParent();
    RefPtr<NodeProxy> child = makeProxy(0, 3, "child");
    unit->parent(3)[0] = 0;
    unit->parent(3)[1] = 0;
    child->notifyUpdateParent();
    std::weak_ptr<std::vector<uint8_t>> oldWorld = unit->arrays[UnitNode::WORLD_MAT];

    // Script grows the unit to 8 slots, copying its data into new arrays.
    auto grown = std::make_unique<Unit>(0, 8);
    // The arrays are laid out by slot, so copying the old bytes to the front keeps each node at
    // its index: the child stays at slot 3.
    for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) {
        std::memcpy(grown->arrays[i]->data(), unit->arrays[i]->data(), unit->arrays[i]->size());
    }
    grown->registerWith(&pool);
    // The old unit goes after the new one is registered. If the pool or a proxy still held an old
    // array, the check below would fail.
    unit.reset();
    EXPECT_TRUE(oldWorld.expired());

    // The values are written to the new arrays alone, so correct results after the frame mean that
    // the proxies now work on those.
    writeTransform(*grown, 0, trs(10, 20, 0, 0, 1, 1, 1));
    writeTransform(*grown, 3, trs(1, 2, 0, 0, 1, 1, 1));
    grown->setLive(0, true);
    grown->setLive(3, true);
    child->setOpacity(100);
    flow.render(root.get(), 0.0f);
    EXPECT_TRUE(child->isValid());
    EXPECT_EQ(child->getParent(), root.get());
    // The root's offset plus the child's: 10 + 1 = 11 for x, 20 + 2 = 22 for y.
    EXPECT_EQ(grown->worldMat(3)[12], 11.0f);
    EXPECT_EQ(grown->worldMat(3)[13], 22.0f);
    EXPECT_EQ(child->getRealOpacity(), 100);
    // The new node array must hold the proxy's address too.
    EXPECT_EQ(grown->nodeAddress(3), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(child.get())));

    // Shrinking below the child's slot detaches it; the root goes on alone.
    Unit shrunk(0, 2);
    // With two slots left, the root at 0 stays inside and the child at 3 does not.
    shrunk.registerWith(&pool);
    grown.reset();
    EXPECT_FALSE(child->isValid());
    EXPECT_TRUE(root->getChildren().empty());
    flow.render(root.get(), 0.0f);
    // The child's entry must be gone from level 1 as well, otherwise the frame would go on using
    // memory that has been freed.
    EXPECT_EQ(flow.getLevels()[1].size(), 0u);
}

TEST(NodeProxy, DeepChainsAreWalkedAndFreedWithoutRecursion) {
    // Deep enough that one nested call per node could exhaust the stack, in the traversals as well
    // as in the destruction.
    constexpr uint32_t kDepth = 100000;
    NodeMemPool pool;
    RenderFlow flow(nullptr, nullptr, nullptr);
    Unit unit(0, kDepth);
    unit.registerWith(&pool);
    RefPtr<NodeProxy> root;
    {
        RefPtr<NodeProxy> previous;
        for (uint32_t i = 0; i < kDepth; ++i) {
            RefPtr<NodeProxy> p = makeProxy(0, i, "");
            unit.parent(i)[0] = i == 0 ? -1 : 0;
            unit.parent(i)[1] = i == 0 ? -1 : int32_t(i - 1);
            // The link must be made before p goes out of scope: afterwards the parent's reference
            // is what keeps this proxy alive. The slots go upwards so that the parent in slot i -
            // 1 already exists.
            p->notifyUpdateParent();
            if (i == 0) root = p;
            writeTransform(unit, i, trs(1, 0, 0, 0, 1, 1, 1));
            unit.setLive(i, true);
        }
    }
    flow.render(root.get(), 0.0f);
    // Each node adds 1 to x, so the last one stands at 100000, a whole number that a float holds
    // exactly.
    EXPECT_EQ(unit.worldMat(kDepth - 1)[12], float(kDepth));
    root->switchTraverseToVisit();
    flow.render(root.get(), 0.0f);
    // This is the second frame and the counter shows the nodes of one, so flow.render starts it
    // afresh, unlike a direct call of the traversal.
    EXPECT_EQ(NodeProxy::renderOrderCounter, int32_t(kDepth));
    // The test holds no other reference, so each proxy is freed when its parent goes. The last
    // level must then be empty, which shows that freed nodes also leave the flow's lists.
    root.reset();  // frees the whole chain
    EXPECT_TRUE(flow.getLevels()[kDepth - 1].empty());
}

TEST(NodeProxy, SiblingsRemovedOneAtATimeLeaveTheRestInOrder) {
    // A root with 30 children, taken out one at a time in several orders and ways,
    // as a scene change destroys them: by destruction, by unlinking, and by a move
    // under another root. Between removals, sometimes a frame, sometimes none.
    constexpr uint32_t kChildren = 30;
    // Slot 0 is the root, slots 1 to 30 are its children and slot 31 is the second root that
    // receives the moved ones.
    constexpr uint32_t kOther = kChildren + 1;
    enum Way { DESTROY, UNLINK, MOVE };
    struct Case {
        const char* what;
        std::vector<uint32_t> removed;  // slots, in the order they go
    };
    std::vector<Case> cases = {{"from the front", {}}, {"from the back", {}}, {"every other", {}}};
    // From the front, slots 1 to 20 go; from the back, 30 down to 11; every other one means 2, 4
    // and so on up to 30. Each list leaves some children behind, whose order can be checked.
    for (uint32_t i = 1; i <= 20; ++i) cases[0].removed.push_back(i);
    for (uint32_t i = kChildren; i > 10; --i) cases[1].removed.push_back(i);
    for (uint32_t i = 2; i <= kChildren; i += 2) cases[2].removed.push_back(i);
    for (const Case& c : cases) {
        // With 1 a frame follows each removal, with 4 the removals pile up between frames, and
        // with 100 no frame comes between them, as a list holds at most 20.
        for (int framesEvery : {1, 4, 100}) {
            SCOPED_TRACE(std::string(c.what) + ", a frame every " + std::to_string(framesEvery) + " removals");
            NodeMemPool pool;
            RenderFlow flow(nullptr, nullptr, nullptr);
            Unit unit(0, kOther + 1);
            unit.registerWith(&pool);
            std::vector<RefPtr<NodeProxy>> proxies;
            // Links and unlinks alike: a negative parent slot writes -1 to both fields. The memory
            // must be written before the proxy is notified, because the notification reads it.
            auto link = [&](uint32_t slot, int32_t parentSlot) {
                unit.parent(slot)[0] = parentSlot < 0 ? -1 : 0;
                unit.parent(slot)[1] = parentSlot;
                unit.dirty(slot) |= NodeFlag::WORLD_TRANSFORM;  // as script marks a new parent
                proxies[slot]->notifyUpdateParent();
            };
            for (uint32_t slot = 0; slot <= kOther; ++slot) {
                proxies.push_back(makeProxy(0, slot, "n" + std::to_string(slot)));
                // Each place gives its own x, so a wrong parent shows in the result: slot 3 stands
                // at 30 under the first root and at 1030 under the second.
                writeTransform(unit, slot, trs(slot == kOther ? 1000.0f : float(slot) * 10, 0, 0, 0, 1, 1, 1));
                unit.setLive(slot, true);
                link(slot, slot == 0 || slot == kOther ? -1 : 0);
            }
            std::vector<uint32_t> expected;  // the root's children, in order
            for (uint32_t slot = 1; slot <= kChildren; ++slot) expected.push_back(slot);
            // DESTROY is just a filler for slots not taken out yet. The checks below ask whether
            // an entry is MOVE and make no other distinction.
            std::vector<Way> ways(kOther + 1, DESTROY);

            // Compares the root's children with the expected list and, if asked for a frame,
            // renders one and checks stamps, levels and positions. Without a frame it stops after
            // the list, so that pending changes stay pending.
            auto check = [&](bool frame) {
                std::vector<uint32_t> children;
                for (NodeProxy* child : proxies[0]->getChildren()) children.push_back(child->getIndex());
                // A failing ASSERT inside a lambda leaves the lambda, not the test.
                ASSERT_EQ(children, expected);
                if (!frame) return;
                flow.render(proxies[0].get(), 0.0f);
                // The traversal reaches exactly the children left, in their order.
                for (size_t k = 0; k < expected.size(); ++k) {
                    // The root takes stamp 0, so the child at index k gets k + 1.
                    EXPECT_EQ(proxies[expected[k]]->getRenderOrder(), int32_t(k + 1)) << expected[k];
                }
                EXPECT_EQ(NodeProxy::renderOrderCounter, int32_t(expected.size() + 1));
                // Every linked node's level entry reads its parent as it is now.
                EXPECT_EQ(flow.getLevels()[1].size(), expected.size() + std::count(ways.begin(), ways.end(), MOVE));
                for (uint32_t slot : expected) EXPECT_EQ(unit.worldMat(slot)[12], float(slot) * 10) << slot;
                for (uint32_t slot = 1; slot <= kChildren; ++slot) {
                    // What remains are the nodes that were unlinked or moved. The traversal from
                    // the first root does not reach them, yet their world matrices must still be
                    // up to date.
                    if (!proxies[slot]->isValid() || proxies[slot]->getParent() == proxies[0].get()) continue;
                    const float x = ways[slot] == MOVE ? 1000.0f + float(slot) * 10 : float(slot) * 10;
                    EXPECT_EQ(unit.worldMat(slot)[12], x) << slot;
                }
            };

            check(true);
            uint32_t steps = 0;
            for (uint32_t slot : c.removed) {
                // The three ways take turns. From the front, slot 1 is destroyed, 2 unlinked, 3
                // moved, 4 destroyed and so on.
                const Way way = Way(steps % 3);
                ways[slot] = way;
                if (way == DESTROY) proxies[slot]->destroyImmediately();
                if (way == UNLINK) link(slot, -1);
                if (way == MOVE) link(slot, int32_t(kOther));
                expected.erase(std::find(expected.begin(), expected.end(), slot));
                // The name must be gone at once, even when no frame has run since the removal.
                EXPECT_EQ(proxies[0]->getChildByName("n" + std::to_string(slot)), nullptr);
                ++steps;
                check(steps % framesEvery == 0);
            }
            check(true);

            // A child taken out comes back last; a moved one leaves its other parent.
            const uint32_t back = c.removed[1];
            // The second and third removals are steps 1 and 2, hence an unlinked and a moved node;
            // from the front these are slots 2 and 3.
            ASSERT_EQ(ways[back], UNLINK);
            const uint32_t moved = c.removed[2];
            ASSERT_EQ(ways[moved], MOVE);
            link(back, 0);
            link(moved, 0);
            // Any value but MOVE will do: the node is no longer under the second root and must not
            // be counted there.
            ways[moved] = UNLINK;
            expected.push_back(back);
            expected.push_back(moved);
            check(true);
            std::vector<uint32_t> movedLeft;  // what the other root holds, in the order it came
            for (uint32_t slot : c.removed) {
                // From the front, slots 3, 6, 9, 12, 15 and 18 were moved and 3 has gone back, so
                // 6 to 18 must remain, in the order they came.
                if (ways[slot] == MOVE) movedLeft.push_back(slot);
            }
            std::vector<uint32_t> otherChildren;
            for (NodeProxy* child : proxies[kOther]->getChildren()) otherChildren.push_back(child->getIndex());
            EXPECT_EQ(otherChildren, movedLeft);

            // Reordering sorts what is left; removals after it find their children.
            for (uint32_t slot : expected) proxies[slot]->setLocalZOrder(int32_t(kChildren - slot));
            // The expected list is sorted by the same key as the children, 30 minus the slot, so
            // high slots come first. From the front this gives 30 down to 21, then 3 and 2.
            std::stable_sort(expected.begin(), expected.end(),
                             [](uint32_t a, uint32_t b) { return kChildren - a < kChildren - b; });
            proxies[0]->reorderChildren();
            check(true);
            const uint32_t first = expected.front();
            const uint32_t last = expected.back();
            // Sorting gave the children new places. Taking out the first and the last one shows
            // whether a removal still finds its own child and not whichever stood there before.
            proxies[first]->destroyImmediately();
            link(last, -1);
            ways[first] = DESTROY;
            ways[last] = UNLINK;
            expected.erase(expected.begin());
            expected.pop_back();
            check(true);
        }
    }
}
