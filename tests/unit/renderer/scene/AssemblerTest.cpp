// Assemblers through the render flow and the batcher: the stencil manager's
// stages, opacity and premultiplied fades, the sprite assemblers' vertices and
// their refusals, masks nested and inverted, a tiled map's children between its
// ranges, mesh uploads and custom assemblers' pools.
#include "BatchTestSupport.h"
#include "ExpectedLogLines.h"

#include "renderer/core/Model.h"
#include "renderer/scene/AssemblerSprite.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/MaskAssembler.h"
#include "renderer/scene/MeshAssembler.h"
#include "renderer/scene/MeshBuffer.h"
#include "renderer/scene/Particle3DAssembler.h"
#include "renderer/scene/StencilManager.h"
#include "renderer/scene/TiledMapAssembler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace batchtest;

namespace {

// These are OpenGL's own numbers for the stencil functions and operations, so the expected rows
// below can be compared directly with the raw values a pass or a model returns.
constexpr int32_t kNever = 0x200, kEqual = 0x202, kKeep = 0x1E00, kReplace = 0x1E01, kZero = 0;

// Function, reference, read mask, fail, depth-fail, pass, write mask.
using StencilFace = std::array<int32_t, 7>;

// Reads seven consecutive state slots from the face's function slot onwards, so Pass must keep
// them in StencilFace's order. Inserting or reordering a stencil state there would shift these
// comparisons.
StencilFace face(const Pass* pass, bool back) {
    const uint32_t first = back ? Pass::STENCIL_FUNC_BACK : Pass::STENCIL_FUNC_FRONT;
    StencilFace out;
    for (uint32_t i = 0; i < 7; ++i) out[i] = pass->getState(first + i);
    return out;
}

// The stencil state the stages gave an effect's pass; both faces must agree.
StencilFace stencilOf(EffectVariant* effect) {
    const Pass* pass = effect->getPasses().at(0);
    // A mismatch is reported without stopping the test. The front face is then returned for the
    // caller to compare.
    EXPECT_EQ(face(pass, false), face(pass, true));
    EXPECT_EQ(pass->getState(Pass::STENCIL_TEST), 1);
    return face(pass, false);
}

// The stencil state a model was emitted with, the same on both faces.
StencilFace stencilOf(const Model* model) {
    const StencilState s = model->getStencil();
    EXPECT_TRUE(s.isSet());
    // The fields are listed by hand in StencilFace's order, so a model's state and a pass's state
    // can be held against the same expected row.
    return {s.func(), s.ref, s.readMask, s.failOp(), s.zFailOp(), s.zPassOp(), s.writeMask};
}

// Each open mask owns one stencil bit, counted from the outermost: 1, 2, 4. Clear and shape draws
// use their own bit for reference, read mask and write mask. Content tests the bits of all open
// masks together, so three deep it compares with 1 + 2 + 4 = 7 while the write mask stays at the
// innermost bit, 4.
TEST(StencilManager, EachStageWritesTheLevelsOfTheOpenMasks) {
    StencilManager* stencil = StencilManager::getInstance();
    struct Case {
        const char* name;
        std::vector<bool> masks;  // inverted flags, outermost first
        int32_t stage;
        StencilFace expected;
    };
    // An inverted mask swaps the two fail operations: its clear sets the bit with replace and its
    // shape zeroes it. With the never function each fragment fails, so the fail operation is what
    // writes the level and the two keeps after it play no part.
    const Case cases[] = {
        {"normal, clear", {false}, StencilManager::CLEAR, {kNever, 1, 1, kZero, kKeep, kKeep, 1}},
        {"normal, shape", {false}, StencilManager::ENTER_LEVEL, {kNever, 1, 1, kReplace, kKeep, kKeep, 1}},
        {"normal, content", {false}, StencilManager::ENABLED, {kEqual, 1, 1, kKeep, kKeep, kKeep, 1}},
        {"inverted, clear", {true}, StencilManager::CLEAR, {kNever, 1, 1, kReplace, kKeep, kKeep, 1}},
        {"inverted, shape", {true}, StencilManager::ENTER_LEVEL, {kNever, 1, 1, kZero, kKeep, kKeep, 1}},
        {"nested, inner clear", {false, true}, StencilManager::CLEAR, {kNever, 2, 2, kReplace, kKeep, kKeep, 2}},
        {"nested, content", {false, false}, StencilManager::ENABLED, {kEqual, 3, 3, kKeep, kKeep, kKeep, 2}},
        {"three deep, content", {false, true, false}, StencilManager::ENABLED, {kEqual, 7, 7, kKeep, kKeep, kKeep, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager is a singleton, so masks left by the previous case would shift this case's
        // bits.
        stencil->reset();
        for (bool inverted : c.masks) stencil->pushMask(inverted);
        // One stage is entered straight after the pushes, without the ones that come before it in
        // a real frame. The expected state must therefore follow from the mask stack and the stage
        // alone.
        if (c.stage == StencilManager::CLEAR) stencil->clear();
        if (c.stage == StencilManager::ENTER_LEVEL) stencil->enterLevel();
        if (c.stage == StencilManager::ENABLED) stencil->enableMask();
        // A new variant per case, so the state read back cannot be left over from an earlier
        // stage.
        auto effect = makeVariant(1);
        EXPECT_EQ(stencil->handleEffect(effect.get()), effect.get());
        EXPECT_EQ(stencilOf(effect.get()), c.expected);
        // The same stage is checked along its second path: getState gives a value that a model
        // carries, without going through an effect's pass.
        Model model;
        model.setStencil(stencil->getState());
        EXPECT_EQ(stencilOf(&model), c.expected);
    }
    // Leaves the shared manager empty for the tests that run after this one.
    stencil->reset();
}

TEST(StencilManager, WithoutMasksTheTestIsSwitchedOffAndImbalanceIsLogged) {
    StencilManager* stencil = StencilManager::getInstance();
    stencil->reset();
    auto effect = makeVariant(1);
    // Switched on first, so that the 0 expected below can come from nowhere but handleEffect.
    effect->getPasses().at(0)->setStencilTest(1);
    stencil->handleEffect(effect.get());
    EXPECT_EQ(effect->getPasses().at(0)->getState(Pass::STENCIL_TEST), 0);

    // Eight levels are accepted silently and the ninth is logged. It is still counted, which is
    // why the mask count below is 9 and not 8.
    loglines::Captured log = loglines::capture([&] {
        for (int i = 0; i < 8; ++i) stencil->pushMask(false);
    });
    EXPECT_EQ(log.out, "");
    log = loglines::capture([&] { stencil->pushMask(false); });
    EXPECT_NE(log.out.find("StencilManager:pushMask _maxLevel:8 is out of range"), std::string::npos) << log.out;
    EXPECT_EQ(stencil->getMaskCount(), 9u);
    stencil->reset();
    // Leaving a mask when none is open logs the empty stack and ends in the disabled stage.
    log = loglines::capture([&] { stencil->exitMask(); });
    EXPECT_NE(log.out.find("StencilManager:exitMask _maskStack:0 size is 0"), std::string::npos) << log.out;
    EXPECT_EQ(stencil->getStage(), StencilManager::DISABLED);
}

class AssemblerTest : public BatchTest {};

// Writes the four colour bytes and leaves positions alone. The count is not checked, so the mesh
// must hold at least that many vertices.
void setColors(const MeshBytes& mesh, size_t count, std::array<uint8_t, 4> rgba) {
    auto* v = reinterpret_cast<PosColor*>(mesh.vertices->data());
    for (size_t i = 0; i < count; ++i) {
        v[i].r = rgba[0];
        v[i].g = rgba[1];
        v[i].b = rgba[2];
        v[i].a = rgba[3];
    }
}

std::array<uint8_t, 4> colorOf(const MeshBytes& mesh, size_t i) {
    const PosColor* v = vertexAt(mesh, i);
    return {v->r, v->g, v->b, v->a};
}

// Opacity 128 scales alpha to 128 in both cases. With premultiplied blending the colour is scaled
// too: 200 * 128 / 255 gives 100, 100 gives 50 and 50 gives 25. Straight alpha leaves red, green
// and blue as they were.
TEST_F(AssemblerTest, OpacityReachesTheColoursAndAPremultipliedFadeDoesNotCompound) {
    struct Case {
        const char* name;
        // The source blend factor decides between the two: 1 is OpenGL's GL_ONE and 0x302 its
        // GL_SRC_ALPHA.
        int32_t blendSrc;
        std::array<uint8_t, 4> at128;
    };
    const Case cases[] = {
        {"premultiplied", 1, {100, 50, 25, 128}},
        {"straight alpha", 0x302, {200, 100, 50, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree = std::make_unique<nodetest::TreeScene>(1, 64);
        const MeshBytes mesh = quads(1);
        setColors(mesh, 4, {200, 100, 50, 255});
        Bytes dirtyBytes;
        // The test's own reference to the variant ends with this statement, so the frames below
        // rely on the assembler holding one.
        auto a = assemblerOver<Assembler>(mesh, makeVariant(1, c.blendSrc).get(), &dirtyBytes);
        const uint32_t root = addNode(-1, nullptr);
        const uint32_t n = addNode(root, a.get());
        // Written straight into the node's slot with no dirty flag. The assembler's UPDATE_OPACITY
        // flag in the loop is what makes the frame apply it.
        tree->unitOf(n).opacity(tree->nodes[n].slot) = 128;
        // Three frames, each asking for the opacity again.
        for (int f = 0; f < 3; ++f) {
            a->enableDirty(AssemblerFlag::UPDATE_OPACITY);
            frame(root);
            // Scaling the already scaled colour would take red from 200 to 100, then 50, then 25.
            // It must read 100 after each frame.
            EXPECT_EQ(colorOf(mesh, 3), c.at128) << "frame " << f;
            EXPECT_FALSE(a->isDirty(AssemblerFlag::UPDATE_OPACITY));
        }
        tree->unitOf(n).opacity(tree->nodes[n].slot) = 255;
        // This time the change is announced through the node's flag instead of the assembler's.
        dirty(n) |= NodeFlag::OPACITY;
        frame(root);
        // Dividing the faded bytes back up could not give this exactly, as 100 * 255 / 128 is
        // about 199. The full colour has to come from unscaled values that were kept.
        EXPECT_EQ(colorOf(mesh, 0), (std::array<uint8_t, 4>{200, 100, 50, 255}));
        // A colour the script writes anew is the one scaled from then on.
        setColors(mesh, 4, {100, 100, 100, 255});
        // 51 is a fifth of 255, so a premultiplied 100 becomes 20 while a straight one stays at
        // 100.
        tree->unitOf(n).opacity(tree->nodes[n].slot) = 51;
        dirty(n) |= NodeFlag::OPACITY;
        frame(root);
        const uint8_t scaled = c.blendSrc == 1 ? 20 : 100;
        EXPECT_EQ(colorOf(mesh, 2), (std::array<uint8_t, 4>{scaled, scaled, scaled, 51}));
    }
}

TEST_F(AssemblerTest, RecordRangesLandWhereTheBufferSaysWithTheirIndicesMoved) {
    // Vertices 4.. of a 3-quad mesh, its indices from 6: source index 5 names
    // vertex 1 of the range.
    const MeshBytes mesh = quads(3);
    auto a = assemblerOver<Assembler>(mesh, makeVariant(1).get());
    // The arguments are the range, the first element and the count: four vertices from vertex 4,
    // then six indices from index 6.
    a->updateVerticesRange(0, 4, 4);
    a->updateIndicesRange(0, 6, 6);
    auto filler = assemblerOver<Assembler>(quads(25), makeVariant(1).get());
    const uint32_t root = addNode(-1, nullptr);
    // The filler goes in first and takes 100 vertices and 150 indices of the same buffer, so the
    // range under test cannot start at zero.
    addNode(root, filler.get());
    addNode(root, a.get());
    frame(root);
    MeshBuffer* buffer = batcher()->getBuffer(VertexFormat::posColor());
    const uint16_t* indices = buffer->getIndices() + 150;
    const uint16_t* source = reinterpret_cast<const uint16_t*>(mesh.indices->data()) + 6;
    // Subtracting 4 makes an index relative to the range and adding 100 moves it behind the
    // filler, so source index 5 must be stored as 101.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(indices[k], source[k] - 4 + 100) << k;
    const auto* copied = reinterpret_cast<const PosColor*>(buffer->getVertexBytes()) + 100;
    EXPECT_FLOAT_EQ(copied[0].x, vertexAt(mesh, 4)->x);
}

// Sprite vertex data: vertices of 12 bytes, six quad indices or a 4x4 grid's.
MeshBytes spriteMesh(size_t vertices) {
    // 54 is nine cells of six indices, at two bytes each. The other size, 12 bytes, is the six
    // indices of one quad.
    MeshBytes m{makeBytes(vertices * sizeof(PosColor)), makeBytes(vertices == 16 ? 54 * 2 : 12)};
    auto* idx = reinterpret_cast<uint16_t*>(m.indices->data());
    if (vertices == 16) {
        size_t k = 0;
        for (uint16_t r = 0; r < 3; ++r) {
            for (uint16_t c = 0; c < 3; ++c) {
                // The cell's bottom-left vertex in a grid four vertices wide. Row 1, column 2
                // gives 6, and the cell's triangles are 6, 7, 10 and 7, 11, 10.
                const uint16_t bl = static_cast<uint16_t>(r * 4 + c);
                for (uint16_t i :
                     {bl, uint16_t(bl + 1), uint16_t(bl + 4), uint16_t(bl + 1), uint16_t(bl + 5), uint16_t(bl + 4)})
                    idx[k++] = i;
            }
        }
    } else {
        const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
        std::memcpy(idx, quad, sizeof(quad));
    }
    // Positions are left for the sprite assembler to write. The known colour lets a test see that
    // writing them does not spill into the bytes behind.
    setColors(m, vertices, {255, 255, 255, 255});
    return m;
}

// The sprite reads these bytes through a view and not from a copy: a test below changes them in
// place and the sprite picks up the new value.
Bytes floats(std::vector<float> values) {
    Bytes b = makeBytes(values.size() * 4);
    std::memcpy(b->data(), values.data(), b->size());
    return b;
}

// Simple sprites take left, bottom, right and top. Sliced ones take four x, y pairs, one per grid
// line, and the vertex at row r and column c gets the x of pair c and the y of pair r. Vertex 6 is
// row 1, column 2, so it takes x 8 from the third pair and y 3 from the second.
TEST_F(AssemblerTest, SpritesWriteTheirCornersAndGridInWorldSpace) {
    struct Case {
        const char* name;
        bool sliced;
        std::vector<float> local;
        float nodeX;
        // The vertex number is stored as a float beside its position and cast back when it is used
        // as an index.
        std::vector<std::array<float, 3>> expected;  // vertex, x, y
    };
    const Case cases[] = {
        {"simple", false, {0, 0, 10, 20}, 0, {{0, 0, 0}, {1, 10, 0}, {2, 0, 20}, {3, 10, 20}}},
        {"simple moved", false, {0, 0, 10, 20}, 5, {{0, 5, 0}, {3, 15, 20}}},
        {"sliced", true, {0, 0, 2, 3, 8, 7, 10, 10}, 0, {{5, 2, 3}, {15, 10, 10}, {0, 0, 0}, {6, 8, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree = std::make_unique<nodetest::TreeScene>(1, 64);
        const MeshBytes mesh = spriteMesh(c.sliced ? 16 : 4);
        RefPtr<AssemblerSprite> sprite;
        if (c.sliced) {
            sprite = assemblerOver<SlicedSprite2D>(mesh, makeVariant(1).get()).get();
        } else {
            sprite = assemblerOver<SimpleSprite2D>(mesh, makeVariant(1).get()).get();
        }
        Bytes local = floats(c.local);
        sprite->setLocalDataView(viewOf(local));
        const uint32_t root = addNode(-1, nullptr);
        addNode(root, sprite.get(), c.nodeX, 0);
        frame(root);
        for (const auto& e : c.expected) {
            EXPECT_FLOAT_EQ(vertexAt(mesh, size_t(e[0]))->x, e[1]) << "vertex " << e[0];
            EXPECT_FLOAT_EQ(vertexAt(mesh, size_t(e[0]))->y, e[2]) << "vertex " << e[0];
        }
        // One model per sprite: 54 indices for the nine cells, 6 for the quad.
        EXPECT_EQ(modelCounts(), (std::vector<int32_t>{c.sliced ? 54 : 6}));
        EXPECT_EQ(colorOf(mesh, 0)[3], 255) << "the colour after the position is kept";
    }
}

TEST_F(AssemblerTest, SpriteVerticesAreRecomputedOnlyWhenTheSpriteOrItsNodeChanged) {
    const MeshBytes mesh = spriteMesh(4);
    Bytes dirtyBytes;
    auto sprite = assemblerOver<SimpleSprite2D>(mesh, makeVariant(1).get(), &dirtyBytes);
    Bytes local = floats({0, 0, 10, 20});
    sprite->setLocalDataView(viewOf(local));
    const uint32_t root = addNode(-1, nullptr);
    const uint32_t n = addNode(root, sprite.get());
    frame(root);
    frame(root);
    // A quiet frame copies what is stored.
    reinterpret_cast<PosColor*>(mesh.vertices->data())[1].x = 99;
    frame(root);
    // This pointer is read again after later frames, so the buffer must stay where it is while the
    // test runs. One quad a frame gives it no reason to grow.
    const auto* copied =
        reinterpret_cast<const PosColor*>(batcher()->getBuffer(VertexFormat::posColor())->getVertexBytes());
    EXPECT_FLOAT_EQ(copied[1].x, 99);
    // Moving the node recomputes without UPDATE_VERTICES.
    moveNode(n, 3, 0);
    frame(root);
    // The local right edge 10 plus the node's 3, which also replaces the 99 planted above.
    EXPECT_FLOAT_EQ(copied[1].x, 13);
    // UPDATE_VERTICES alone recomputes too, and is cleared.
    reinterpret_cast<float*>(local->data())[2] = 20;
    // The bytes were changed behind the sprite's back, so this flag has to announce it. The new
    // right edge 20 plus the node's 3 gives 23.
    sprite->enableDirty(AssemblerFlag::UPDATE_VERTICES);
    frame(root);
    EXPECT_FLOAT_EQ(copied[1].x, 23);
    EXPECT_FALSE(sprite->isDirty(AssemblerFlag::UPDATE_VERTICES));
}

TEST_F(AssemblerTest, SpritesWithShortDataDrawNothing) {
    struct Case {
        const char* name;
        bool sliced;
        size_t vertices;
        size_t localFloats;
    };
    // A simple sprite needs 4 vertices and 4 floats, a sliced one 16 and 8. Each case is exactly
    // one short in one of the two, which pins both limits.
    const Case cases[] = {
        {"simple, 3 local floats", false, 4, 3},
        {"simple, 3 vertices", false, 3, 4},
        {"sliced, 7 local floats", true, 16, 7},
        {"sliced, 15 vertices", true, 15, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree = std::make_unique<nodetest::TreeScene>(1, 64);
        MeshBytes mesh = spriteMesh(c.sliced ? 16 : 4);
        // Cut after building, so the indices stay complete and the vertex data is the one thing
        // short. In the cases about local floats this leaves the size unchanged.
        mesh.vertices->resize(c.vertices * sizeof(PosColor));
        RefPtr<AssemblerSprite> sprite;
        if (c.sliced) {
            sprite = assemblerOver<SlicedSprite2D>(mesh, makeVariant(1).get()).get();
        } else {
            sprite = assemblerOver<SimpleSprite2D>(mesh, makeVariant(1).get()).get();
        }
        Bytes local = floats(std::vector<float>(c.localFloats, 1.0f));
        sprite->setLocalDataView(viewOf(local));
        const uint32_t root = addNode(-1, nullptr);
        addNode(root, sprite.get());
        const loglines::Captured log = loglines::capture([&] { frame(root); });
        EXPECT_TRUE(modelCounts().empty());
        EXPECT_NE(log.out.find("too short for the sprite; nothing is drawn"), std::string::npos) << log.out;
    }
}

// The frame's models as the effects that drew them, named.
std::vector<std::string> modelNames(const std::vector<Model*>& models,
                                    const std::vector<std::pair<EffectVariant*, std::string>>& names) {
    std::vector<std::string> out;
    for (Model* m : models) {
        // An effect missing from the list stays a question mark, so an unexpected draw shows up in
        // the comparison instead of being dropped.
        std::string name = "?";
        for (const auto& n : names) {
            if (n.first == m->getEffect()) name = n.second;
        }
        out.push_back(name);
    }
    return out;
}

TEST_F(AssemblerTest, NestedAndInvertedMasksClipTheirSubtrees) {
    // outer (normal) > inner (inverted) > content; then a sibling after the masks.
    const MeshBytes mesh = spriteMesh(4);
    Bytes local = floats({0, 0, 10, 10});
    auto clearOuter = makeVariant(11), shapeOuter = makeVariant(12), clearInner = makeVariant(13),
         shapeInner = makeVariant(14), content = makeVariant(15), after = makeVariant(16);
    // Gives this effect a stencil state of its own, to show further down that drawing with the
    // test off does not overwrite it.
    after->getPasses().at(0)->setStencilTest(1);
    auto sub = [&](EffectVariant* effect) { return assemblerOver<Assembler>(quads(1), effect); };
    auto outer = assemblerOver<MaskAssembler>(mesh, shapeOuter.get());
    outer->setLocalDataView(viewOf(local));
    // The outer mask draws its own quad as its shape, with shapeOuter. The inner one gets its
    // shape from a separate assembler instead.
    outer->setImageStencil(true);
    auto outerClear = sub(clearOuter.get());
    outer->setClearSubHandle(outerClear.get());
    // Variant 99 is left out of the names below, so a draw of the inner mask's own quad would
    // appear as a question mark.
    auto inner = assemblerOver<MaskAssembler>(mesh, makeVariant(99).get());
    inner->setMaskInverted(true);
    auto innerClear = sub(clearInner.get()), innerShape = sub(shapeInner.get());
    inner->setClearSubHandle(innerClear.get());
    inner->setRenderSubHandle(innerShape.get());
    auto contentA = sub(content.get()), afterA = sub(after.get());

    const uint32_t root = addNode(-1, nullptr);
    const uint32_t o = addNode(root, outer.get());
    const uint32_t i = addNode(o, inner.get());
    addNode(i, contentA.get());
    addNode(root, afterA.get());
    // Both masks need the visit after their children, which is where a level can be closed again.
    // The sibling drawn afterwards has to find no mask open.
    dirty(o) |= NodeFlag::POST_RENDER;
    dirty(i) |= NodeFlag::POST_RENDER;
    // The second frame must repeat the first exactly, so nothing may stay behind in the shared
    // manager or the effects.
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        frame(root);
        EXPECT_EQ(
            modelNames(models(), {{clearOuter.get(), "clear outer"},
                                  {shapeOuter.get(), "shape outer"},
                                  {clearInner.get(), "clear inner"},
                                  {shapeInner.get(), "shape inner"},
                                  {content.get(), "content"},
                                  {after.get(), "after"}}),
            (std::vector<std::string>{"clear outer", "shape outer", "clear inner", "shape inner", "content", "after"}));
        // Fatal on a mismatch, because the lines below index the models by position.
        ASSERT_EQ(models().size(), 6u);
        EXPECT_EQ(stencilOf(models()[0]), (StencilFace{kNever, 1, 1, kZero, kKeep, kKeep, 1}));
        EXPECT_EQ(stencilOf(models()[1]), (StencilFace{kNever, 1, 1, kReplace, kKeep, kKeep, 1}));
        EXPECT_EQ(stencilOf(models()[2]), (StencilFace{kNever, 2, 2, kReplace, kKeep, kKeep, 2}));
        EXPECT_EQ(stencilOf(models()[3]), (StencilFace{kNever, 2, 2, kZero, kKeep, kKeep, 2}));
        // Content passes where both bits are set: bit 1 by the outer shape, and bit 2 by the inner
        // clear wherever the inner shape has not zeroed it.
        EXPECT_EQ(stencilOf(models()[4]), (StencilFace{kEqual, 3, 3, kKeep, kKeep, kKeep, 2}));
        EXPECT_EQ(models()[5]->getStencil().mode, StencilState::OFF);
        // The effects keep their own states: others may draw with them elsewhere.
        for (EffectVariant* e : {clearOuter.get(), shapeOuter.get(), clearInner.get(), shapeInner.get(), content.get()})
            EXPECT_EQ(e->getPasses().at(0)->getOwnState(Pass::STENCIL_FUNC_FRONT), Pass::kUnset);
        EXPECT_EQ(after->getPasses().at(0)->getOwnState(Pass::STENCIL_TEST), 1);
        EXPECT_EQ(StencilManager::getInstance()->getMaskCount(), 0u);
    }
}

TEST_F(AssemblerTest, ATiledMapDrawsItsChildrenBetweenItsRanges) {
    const MeshBytes layer = quads(2);
    auto tileEffect = makeVariant(1), childEffect = makeVariant(2);
    auto map = assemblerOver<TiledMapAssembler>(layer, tileEffect.get());
    // Both ranges point at mesh 0 and take one quad each: vertices 0 to 3 with indices 0 to 5,
    // then vertices 4 to 7 with indices 6 to 11.
    map->updateMeshIndex(0, 0);
    map->updateVerticesRange(0, 0, 4);
    map->updateIndicesRange(0, 0, 6);
    map->updateEffect(1, tileEffect.get());
    map->updateMeshIndex(1, 0);
    map->updateVerticesRange(1, 4, 4);
    map->updateIndicesRange(1, 6, 6);
    auto first = assemblerOver<Assembler>(quads(1), childEffect.get());
    auto second = assemblerOver<Assembler>(quads(2), childEffect.get());
    // The key is the range a list of children is drawn before, and a key equal to the number of
    // ranges means after the last. With two ranges, 0 comes first and 2 last. A name that matches
    // no child adds nothing.
    map->updateNodes(0, {"first"});
    map->updateNodes(2, {"second", "missing"});

    const uint32_t root = addNode(-1, nullptr);
    const uint32_t m = addNode(root, map.get(), 100, 0);
    const uint32_t c1 = addNode(m, first.get(), 0, 0, 1, "first");
    addNode(m, second.get(), 7, 0, 1, "second");
    // Visiting is switched off for one child and left alone for the other. Both must be drawn
    // once, through the map's lists.
    proxy(c1)->enableVisit(false);
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        frame(root);
        // first (6), both ranges (12), second (12); the ordinary traversal adds none.
        EXPECT_EQ(modelCounts(), (std::vector<int32_t>{6, 12, 12}));
        const auto* copied =
            reinterpret_cast<const PosColor*>(batcher()->getBuffer(VertexFormat::posColor())->getVertexBytes());
        EXPECT_FLOAT_EQ(copied[0].x, 100) << "a child is placed under the map's node";
        // Vertex 12 follows the first child's 4 and the ranges' 8, so it is the second child's
        // first: the map's 100 plus its own 7.
        EXPECT_FLOAT_EQ(copied[12].x, 107);
    }
    map->clearNodes(0);
    frame(root);
    // With its list gone the first child is drawn by neither the map nor the traversal. The list
    // under key 2 is untouched.
    EXPECT_EQ(modelCounts(), (std::vector<int32_t>{12, 12}));
}

TEST_F(AssemblerTest, AMeshUploadsIntoItsOwnBuffersAndDrawsItsNewestCount) {
    auto mesh = RefPtr<MeshAssembler>::adopt(new MeshAssembler());
    auto effect = makeVariant(1);
    mesh->updateEffect(0, effect.get());
    const uint32_t root = addNode(-1, nullptr);
    addNode(root, mesh.get(), 4, 0);

    const MeshBytes two = quads(2);
    ASSERT_TRUE(mesh->updateIADataViews(0, VertexFormat::posColor(), viewOf(two.vertices), viewOf(two.indices)));
    InputAssembler* ia = mesh->getIA(0);
    ASSERT_NE(ia, nullptr);
    // Kept as plain pointers to compare after the next upload, which must refill these buffers
    // instead of replacing them.
    VertexBuffer* vb = ia->getVertexBuffer();
    IndexBuffer* ib = ia->getIndexBuffer();
    frame(root);
    EXPECT_EQ(modelCounts(), (std::vector<int32_t>{12}));
    ASSERT_EQ(models().size(), 1u);
    // Element 12 is the x translation of a column-major matrix. Mesh vertices stay in local space
    // and the model's matrix places them.
    EXPECT_FLOAT_EQ(models()[0]->getWorldMatrix().m[12], 4) << "the model carries the node's matrix";

    const MeshBytes one = quads(1);
    ASSERT_TRUE(mesh->updateIADataViews(0, VertexFormat::posColor(), viewOf(one.vertices), viewOf(one.indices)));
    EXPECT_EQ(ia->getVertexBuffer(), vb);
    EXPECT_EQ(ia->getIndexBuffer(), ib);
    frame(root);
    // The buffers once held 12 indices. Drawing 6 shows that the count follows the newest upload.
    EXPECT_EQ(modelCounts(), (std::vector<int32_t>{6}));

    // An index past the vertices is refused; the range keeps drawing what it had.
    MeshBytes bad = quads(1);
    // One quad has vertices 0 to 3, so 4 is the smallest index that is out of range.
    reinterpret_cast<uint16_t*>(bad.indices->data())[2] = 4;
    loglines::Captured log = loglines::capture([&] {
        EXPECT_FALSE(mesh->updateIADataViews(0, VertexFormat::posColor(), viewOf(bad.vertices), viewOf(bad.indices)));
    });
    EXPECT_NE(log.out.find("Mesh range 0: an index points past its vertices"), std::string::npos) << log.out;
    frame(root);
    EXPECT_EQ(modelCounts(), (std::vector<int32_t>{6}));
}

TEST_F(AssemblerTest, CustomAssemblersKeepTheirPoolAndRefuseIndicesPastIt) {
    auto custom = RefPtr<CustomAssembler>::adopt(new CustomAssembler());
    auto effect = makeVariant(1);
    custom->updateEffect(0, effect.get());
    custom->updateEffect(1, effect.get());
    // Index 1 was accepted with one effect present, as it appends the next one. Index 5 would
    // leave a gap, so it is logged and the count stays at 2.
    loglines::Captured log = loglines::capture([&] { custom->updateEffect(5, effect.get()); });
    EXPECT_NE(log.out.find("CustomAssembler:updateEffect index:5 out of range"), std::string::npos) << log.out;
    EXPECT_EQ(custom->getEffectCount(), 2u);

    // The arguments are the index, the first element and the count. Each new index is the current
    // size, so the pool grows by one each time.
    custom->updateIARange(0, 0, 6);
    custom->updateIARange(1, 6, 6);
    custom->updateIARange(2, 12, 6);
    EXPECT_EQ(custom->getIACount(), 3u);
    log = loglines::capture([&] { EXPECT_EQ(custom->adjustIA(7), nullptr); });
    EXPECT_NE(log.out.find("CustomAssembler:updateIA index:7 is out of range"), std::string::npos) << log.out;
    // Reset brings the number in use to zero but keeps the three pooled entries for reuse. Index 0
    // then gives null although an entry for it still exists.
    custom->reset();
    EXPECT_EQ(custom->getIACount(), 0u);
    EXPECT_EQ(custom->getIAPoolSize(), 3u);
    EXPECT_EQ(custom->getIA(0), nullptr);
}

TEST_F(AssemblerTest, ParticlesAndTrailsGoToTheirFormatsBuffersUntransformed) {
    const MeshBytes particles = quads(1);
    // One trail quad in the position+uv+colour format (20 bytes a vertex).
    const uint32_t trailBytes = VertexFormat::posUvColor()->getBytes();
    MeshBytes trails{makeBytes(4 * trailBytes), makeBytes(12)};
    for (uint32_t v = 0; v < 4; ++v) {
        // The corners come out as (50, 0), (60, 0), (50, 10) and (60, 10), in the order the
        // indices below expect.
        const float xy[2] = {50.0f + 10.0f * float(v % 2), 10.0f * float(v / 2)};
        // Copies the two position floats and steps by the format's full vertex size. The uv and
        // colour bytes are left as they are, since the checks look at positions.
        std::memcpy(trails.vertices->data() + v * trailBytes, xy, sizeof(xy));
    }
    const uint16_t order[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(trails.indices->data(), order, sizeof(order));

    auto p = assemblerOver<Particle3DAssembler>(particles, makeVariant(1).get());
    // Particles are mesh 0 of the render data and trails mesh 1, so the trail's effect goes to
    // index 1 as well.
    p->getRenderDataList()->updateMeshViews(1, viewOf(trails.vertices), viewOf(trails.indices));
    p->updateEffect(1, makeVariant(2).get());
    p->setTrailVertexFormat(VertexFormat::posUvColor());
    const uint32_t root = addNode(-1, nullptr);
    addNode(root, p.get(), 30, 0);
    frame(root);
    // Different effects and different vertex buffers keep the two from joining into one model of
    // 12.
    EXPECT_EQ(modelCounts(), (std::vector<int32_t>{6, 6}));
    const auto* copied =
        reinterpret_cast<const PosColor*>(batcher()->getBuffer(VertexFormat::posColor())->getVertexBytes());
    // Applying the node's 30 would have given 40.
    EXPECT_FLOAT_EQ(copied[1].x, 10) << "particle positions are not moved by the node";
    MeshBuffer* trailBuffer = batcher()->getBuffer(VertexFormat::posUvColor());
    // The buffer has advanced by exactly the trail's four vertices, 80 bytes at 20 each, so the
    // particles have not gone into it.
    EXPECT_EQ(trailBuffer->getByteOffset(), 4 * trailBytes);
    EXPECT_EQ(trailBuffer->getVertexOffset(), 4u);
    float x = 0;
    std::memcpy(&x, trailBuffer->getVertexBytes() + trailBytes, sizeof(x));
    // The second trail vertex keeps its own x of 60, where the node's offset would have made it
    // 90.
    EXPECT_FLOAT_EQ(x, 60);
}

}  // namespace
