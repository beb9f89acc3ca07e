// The model batcher through the render flow: which geometry shares a model,
// custom ranges that merge, the order of common and custom input, the mesh
// buffers' GPU pairs, growth and refusals, and a frame that allocates nothing once
// it has run before.
#include "AllocationCounter.h"
#include "BatchTestSupport.h"
#include "ExpectedLogLines.h"

#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/MeshBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace batchtest;

namespace {

// Tests hang assemblers on child nodes of a bare root, run a frame and read the models left in the
// scene. A quad has 6 indices, so the index counts show where batches were joined or cut: two
// quads give {12} when they share a model and {6, 6} when they don't.
class ModelBatcherTest : public BatchTest {};

// One assembler of a sequence: effect hash, culling mask, use-model.
struct Piece {
    // Two pieces with equal hashes still get separate variant objects, so the "same key" case
    // passes only if batching compares the hash and not the variant's address.
    double hash;
    int32_t cullingMask;
    bool useModel;
};

TEST_F(ModelBatcherTest, CutsAModelWhereTheBatchingKeyChanges) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::vector<int32_t> counts;
    };
    const Case cases[] = {
        {"same key", {{1, 1, false}, {1, 1, false}}, {12}},
        {"other effect hash", {{1, 1, false}, {2, 1, false}}, {6, 6}},
        {"other culling mask", {{1, 1, false}, {1, 2, false}}, {6, 6}},
        {"use-model after a sprite", {{1, 1, false}, {1, 1, true}}, {6, 6}},
        // The open batch carries the use-model matrix: the next one must not join it.
        {"plain after use-model", {{1, 1, false}, {1, 1, true}, {1, 1, false}}, {6, 6, 6}},
        {"two use-model", {{1, 1, true}, {1, 1, true}}, {6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the tree is new for each case; the flow, its batcher and the scene carry on. The
        // counts therefore also depend on the previous case's models being gone from the scene.
        tree = std::make_unique<nodetest::TreeScene>(1, 64);
        const MeshBytes mesh = quads(1);
        // Holds a reference to each assembler until the frame has been drawn and checked, because
        // the local one ends with its loop pass.
        std::vector<RefPtr<Assembler>> keep;
        const uint32_t root = addNode(-1, nullptr);
        for (const Piece& p : c.pieces) {
            // The variant is a temporary that drops its reference at the end of this statement, so
            // the assembler must hold its own for the frame.
            auto a = assemblerOver<Assembler>(mesh, makeVariant(p.hash).get());
            a->setUseModel(p.useModel);
            addNode(static_cast<int32_t>(root), a.get(), 5, 0, p.cullingMask);
            keep.push_back(a);
        }
        frame(root);
        EXPECT_EQ(modelCounts(), c.counts);
        // Model i stands for piece i: wherever a case expects several models, each piece has its
        // own, and the merged case has just model 0, whose pieces are both plain.
        for (size_t i = 0; i < models().size(); ++i) {
            // World-space geometry is drawn with identity; use-model with the node's matrix.
            const bool useModel = c.pieces[i].useModel;
            EXPECT_FLOAT_EQ(models()[i]->getWorldMatrix().m[12], useModel ? 5.0f : 0.0f) << "model " << i;
        }
    }
}

TEST_F(ModelBatcherTest, WorldSpaceCopiesMoveByTheNodeAndUseModelCopiesStayLocal) {
    const MeshBytes mesh = quads(1);
    auto plain = assemblerOver<Assembler>(mesh, makeVariant(1).get());
    // The different hash keeps the two in separate models, while the shared vertex format puts
    // their vertices one after the other in the same mesh buffer.
    auto local = assemblerOver<Assembler>(mesh, makeVariant(2).get());
    local->setUseModel(true);
    const uint32_t root = addNode(-1, nullptr);
    addNode(root, plain.get(), 10, 0);
    addNode(root, local.get(), 10, 0);
    frame(root);
    MeshBuffer* buffer = batcher()->getBuffer(VertexFormat::posColor());
    ASSERT_NE(buffer, nullptr);
    const auto* copied = reinterpret_cast<const PosColor*>(buffer->getVertexBytes());
    // Vertices 0 to 3 belong to the plain assembler and 4 to 7 to the use-model one. Source x
    // values of 0, 10, 0, 10 become 10, 20, 10, 20 in the first group and stay as they are in the
    // second.
    for (int v = 0; v < 4; ++v) {
        EXPECT_FLOAT_EQ(copied[v].x, vertexAt(mesh, v)->x + 10) << v;
        EXPECT_FLOAT_EQ(copied[v].y, vertexAt(mesh, v)->y) << v;
        EXPECT_EQ(copied[v].a, 255) << "the colour after the position is kept";
        EXPECT_FLOAT_EQ(copied[4 + v].x, vertexAt(mesh, v)->x) << v;
    }
    // The second assembler's indices point at its own vertices.
    EXPECT_EQ(buffer->getIndices()[6], 4);
}

// Custom ranges over one pair of buffers.
class RangeAssembler : public CustomAssembler {
public:
    // Sets up record 0 alone; start and count are in indices, not in quads or vertices.
    RangeAssembler(VertexBuffer* vb, IndexBuffer* ib, EffectVariant* effect, int32_t start, int32_t count) {
        updateIABuffer(0, vb, ib);
        updateIARange(0, start, count);
        updateEffect(0, effect);
    }
};

TEST_F(ModelBatcherTest, CustomRangesThatContinueEachOtherBecomeOneModel) {
    renderer_test::QuadBuffers buffers({{0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1}, {3, 0, 4, 1}});
    struct Case {
        const char* name;
        int32_t secondStart, secondCount;
        std::vector<int32_t> counts;
    };
    // The first range covers indices 0 to 5. A second one starting at 6 continues it, giving 6 +
    // 12 = 18 in one model; one starting at 12 leaves 6 to 11 undrawn, so the ranges must stay
    // apart.
    const Case cases[] = {{"continuing", 6, 12, {18}}, {"gap", 12, 6, {6, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree = std::make_unique<nodetest::TreeScene>(1, 64);
        auto effect = makeVariant(7);
        auto first = RefPtr<RangeAssembler>::adopt(new RangeAssembler(buffers.vb, buffers.ib, effect.get(), 0, 6));
        auto second = RefPtr<RangeAssembler>::adopt(
            new RangeAssembler(buffers.vb, buffers.ib, effect.get(), c.secondStart, c.secondCount));
        const uint32_t root = addNode(-1, nullptr);
        addNode(root, first.get());
        addNode(root, second.get());
        frame(root);
        EXPECT_EQ(modelCounts(), c.counts);
    }
}

TEST_F(ModelBatcherTest, SwitchingInputKindsEmitsTheOpenBatchFirst) {
    renderer_test::QuadBuffers buffers({{0, 0, 1, 1}, {1, 0, 2, 1}});
    // All three nodes use this one variant, so the cuts can come only from the change of input
    // kind.
    auto effect = makeVariant(7);
    auto custom = RefPtr<RangeAssembler>::adopt(new RangeAssembler(buffers.vb, buffers.ib, effect.get(), 0, 12));
    const MeshBytes mesh = quads(1);
    auto common = assemblerOver<Assembler>(mesh, effect.get());
    const uint32_t root = addNode(-1, nullptr);
    addNode(root, custom.get());
    addNode(root, common.get());
    // The same assembler sits on a second node. Its two draws must not be joined across the common
    // one, or the order of drawing would change.
    addNode(root, custom.get());
    frame(root);
    ASSERT_EQ(modelCounts(), (std::vector<int32_t>{12, 6, 12}));
    EXPECT_EQ(models()[0]->getInputAssembler().getVertexBuffer(), buffers.vb);
    EXPECT_NE(models()[1]->getInputAssembler().getVertexBuffer(), buffers.vb);
    EXPECT_EQ(models()[2]->getInputAssembler().getVertexBuffer(), buffers.vb);
}

TEST_F(ModelBatcherTest, RecordsWithoutEffectOrOutsideTheirMeshAreSkipped) {
    const MeshBytes mesh = quads(2);
    auto effect = makeVariant(1);
    auto a = assemblerOver<Assembler>(mesh, effect.get());
    // Record 1: no effect. Record 2: vertices past the mesh. Record 3: an index
    // outside its vertex range. Record 4: a good half of the mesh.
    for (uint32_t i = 1; i <= 4; ++i) a->updateMeshIndex(i, 0);
    a->updateEffect(2, effect.get());
    // The mesh has 8 vertices, and 6 + 4 = 10 reaches past them.
    a->updateVerticesRange(2, 6, 4);
    a->updateEffect(3, effect.get());
    a->updateVerticesRange(3, 0, 4);
    // Indices 6 to 11 are the second quad's and hold values 4 to 7, while the record's vertices
    // are only 0 to 3.
    a->updateIndicesRange(3, 6, 6);
    a->updateEffect(4, effect.get());
    a->updateVerticesRange(4, 4, 4);
    // The same indices fit here, since the vertex range 4 to 7 covers their values.
    a->updateIndicesRange(4, 6, 6);
    const uint32_t root = addNode(-1, nullptr);
    addNode(root, a.get());
    const loglines::Captured log = loglines::capture([&] { frame(root); });
    // Record 0 (the whole mesh) and record 4.
    EXPECT_EQ(modelCounts(), (std::vector<int32_t>{18}));
    EXPECT_NE(log.out.find("Assembler record 2 reaches past its render data"), std::string::npos) << log.out;
    MeshBuffer* buffer = batcher()->getBuffer(VertexFormat::posColor());
    // Record 4's source indices 4..7 land after record 0's 8 vertices.
    EXPECT_EQ(buffer->getIndices()[12], 8);
    // 8 vertices of record 0 plus 4 of record 4: the skipped records took no room in the buffer.
    EXPECT_EQ(buffer->getVertexOffset(), 12u);
}

TEST_F(ModelBatcherTest, ASteadyFrameAllocatesNothing) {
    const MeshBytes mesh = quads(1);
    auto effect = makeVariant(1);
    std::vector<RefPtr<Assembler>> keep;
    const uint32_t root = addNode(-1, nullptr);
    for (int i = 0; i < 40; ++i) {
        // Every third sprite, from the first on, has hash 2, so the frame cuts often: 14 single
        // sprites alternate with 13 pairs, which makes 27 models.
        auto a = assemblerOver<Assembler>(mesh, i % 3 ? effect.get() : makeVariant(2).get());
        addNode(root, a.get(), float(i), 0);
        keep.push_back(a);
    }
    // These frames come before counting starts, so that arrays, models and GPU buffers reach the
    // size that the later frames reuse.
    frame(root);
    frame(root);
    const size_t modelsBefore = models().size();
    // The hook sees this binary's allocations.
    orvel::testsupport::AllocationCounter allocations;
    // The volatile pointer keeps the compiler from removing the new and delete pair. Without this
    // probe, a counter that isn't hooked in would report 0 and the test would pass for nothing.
    int* volatile probe = new int(1);
    delete probe;
    ASSERT_EQ(allocations.take(), 1u);
    for (int i = 0; i < 5; ++i) {
        // Moving nodes 1 to 5, the first children of the root, makes each counted frame recompute
        // transforms and vertices instead of repeating an unchanged one.
        moveNode(1 + i, float(i * 3), 1);
        frame(root);
    }
    EXPECT_EQ(allocations.take(), 0u);
    EXPECT_EQ(models().size(), modelsBefore);
}

// A frame large enough that the batcher fetches early from where last frame's
// commits read: after every assembler and array of that frame is gone and new
// ones stand in their place, the batch is the one a fresh batcher makes.
TEST_F(ModelBatcherTest, ALargeFrameAfterItsAssemblersWereReplacedBatchesAsAFreshOne) {
    const uint32_t node = addNode(-1, nullptr, 5, 7);
    // The runs below commit straight to the batcher, so this frame is what works out the node's
    // world matrix for them.
    frame(node);
    auto effect = makeVariant(1);
    struct Sprites {
        // Declared before the assemblers, so destroyed after them: the bytes outlive the
        // assemblers that view them.
        std::vector<MeshBytes> meshes;
        std::vector<RefPtr<Assembler>> assemblers;
    };
    // The count must pass the hint threshold and also fill exactly two GPU pairs. A pair takes
    // 65535 / 4 = 16383 whole quads, so the count has to lie between 16384 and 32766; keep this in
    // mind when changing the constant.
    const int count = int(ModelBatcher::kHintFromCommits) + 500;
    auto build = [&](float left) {
        auto s = std::make_unique<Sprites>();
        for (int i = 0; i < count; ++i) {
            s->meshes.push_back(quads(1, left + float(i % 97), 2, 3));
            s->assemblers.push_back(assemblerOver<Assembler>(s->meshes.back(), effect.get()));
        }
        return s;
    };
    struct Batch {
        std::vector<uint8_t> vertices;
        std::vector<uint16_t> indices;
        int32_t models = 0;
    };
    // Copies the result out because the next run writes over the buffer. Offsets restart at 0 with
    // each GPU pair, so the bytes and indices compared are those of the last pair; the model count
    // covers the whole batch.
    auto run = [&](ModelBatcher* b, const Sprites& s) {
        b->startBatch();
        for (const auto& a : s.assemblers) b->commit(proxy(node), a.get(), 1);
        b->terminateBatch();
        MeshBuffer* buffer = b->getCurrentBuffer();
        Batch out;
        out.vertices.assign(buffer->getVertexBytes(), buffer->getVertexBytes() + buffer->getByteOffset());
        out.indices.assign(buffer->getIndices(), buffer->getIndices() + buffer->getIndexOffset());
        out.models = b->getModelCount();
        return out;
    };
    auto same = [](const Batch& a, const Batch& b) {
        return a.vertices == b.vertices && a.indices == b.indices && a.models == b.models;
    };

    auto first = build(0);
    run(batcher(), *first);
    run(batcher(), *first);
    // Everything the batcher read in the last run must be freed before the second set is built.
    // That set starts at x = 50 instead of 0, so data left from the first would show up in the
    // vertex bytes.
    first.reset();
    auto second = build(50);
    Scene freshScene;
    RenderFlow freshFlow(DeviceGraphics::getInstance(), &freshScene, nullptr);
    const Batch expected = run(freshFlow.getBatcher()->getModelBatcher(), *second);
    ASSERT_EQ(expected.models, 2) << "two GPU pairs";
    EXPECT_TRUE(same(run(batcher(), *second), expected)) << "hints into memory that has gone";
    EXPECT_TRUE(same(run(batcher(), *second), expected)) << "hints of the same assemblers";
}

class BatchMeshBufferTest : public BatchTest {};

TEST_F(BatchMeshBufferTest, PairsHoldAtMost65535VerticesAndEachIsUploadedOnce) {
    ModelBatcher* b = batcher();
    auto effect = makeVariant(1);
    // Two frames of the same requests: the second finds both pairs made.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        b->startBatch();
        // Sets by hand the input kind and effect that a commit would otherwise bring, so there is
        // an open batch to emit when the pair changes.
        b->changeCommitState(ModelBatcher::COMMON);
        b->setCurrentEffect(effect.get());
        MeshBuffer* buffer = b->getBuffer(VertexFormat::posColor());
        testsupport::GLRecording recording;
        ASSERT_TRUE(buffer->request(65000, 6));
        ASSERT_TRUE(buffer->request(535, 6));  // exactly 65535: still the first pair
        EXPECT_EQ(buffer->getPairIndex(), 0u);
        EXPECT_EQ(recording.count("BufferData") + recording.count("BufferSubData"), 0u);
        // One vertex more than 65000 + 535 = 65535 no longer fits, so the buffer moves to the
        // second pair and its offsets start again.
        ASSERT_TRUE(buffer->request(1, 3));
        EXPECT_EQ(buffer->getPairIndex(), 1u);
        EXPECT_EQ(buffer->getOffsetInfo().byteOffset, 0u);
        EXPECT_EQ(buffer->getOffsetInfo().vertexOffset, 0u);
        EXPECT_EQ(buffer->getOffsetInfo().indexOffset, 0u);
        EXPECT_EQ(b->getModelCount(), 1) << "the first pair's batch was emitted";
        b->terminateBatch();
        EXPECT_EQ(b->getModelCount(), 2);
        EXPECT_EQ(buffer->getPairCount(), 2u);
        // One vertex and one index upload for each of the two pairs.
        if (pass == 1) {
            EXPECT_EQ(recording.count("BufferData") + recording.count("BufferSubData"), 4u);
        }
    }
}

TEST_F(BatchMeshBufferTest, RequestsBeyondSixteenBitIndicesAreRefused) {
    ModelBatcher* b = batcher();
    b->startBatch();
    MeshBuffer* buffer = b->getBuffer(VertexFormat::posColor());
    // The first value is one past the limit; the last would wrap around if multiplied by a vertex
    // size in 32 bits.
    for (uint32_t vertices : {65536u, 70000u, 0xFFFFFFFFu}) {
        const loglines::Captured log = loglines::capture([&] { EXPECT_FALSE(buffer->request(vertices, 6)); });
        EXPECT_NE(log.out.find("cannot be drawn with 16-bit indices"), std::string::npos) << vertices;
        EXPECT_EQ(buffer->getVertexOffset(), 0u);
    }
    // The largest allowed request still fits, which shows that the refusals used up no space.
    EXPECT_TRUE(buffer->request(65535, 6));
    b->terminateBatch();
}

TEST_F(BatchMeshBufferTest, ArraysGrowByDoublingAndKeepWhatWasWritten) {
    ModelBatcher* b = batcher();
    b->startBatch();
    MeshBuffer* buffer = b->getBuffer(VertexFormat::posColor());
    EXPECT_EQ(buffer->getIDataCount(), 24576u);
    const uint32_t words = buffer->getVDataCount();
    ASSERT_TRUE(buffer->request(2, 4));
    buffer->getIndices()[3] = 4321;
    buffer->getVertexBytes()[5] = 77;
    // Indices now need 4 + 30000 = 30004 places, more than 24576, and one doubling to 49152 is
    // enough.
    ASSERT_TRUE(buffer->request(20000, 30000));
    EXPECT_EQ(buffer->getIDataCount(), 49152u);
    EXPECT_EQ(buffer->getVDataCount(), words * 2);
    // The pointers are fetched again because growth may have moved the arrays.
    EXPECT_EQ(buffer->getIndices()[3], 4321);
    EXPECT_EQ(buffer->getVertexBytes()[5], 77);
    b->terminateBatch();
}

}  // namespace
