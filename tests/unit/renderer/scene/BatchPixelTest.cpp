// A batched frame on Mesa against a picture that tests/tools/batch_reference.py
// paints with numpy from the scene's numbers: 10,000 sprites sharing an atlas, a
// nine-slice sprite, a normal mask holding an inverted one, a tiled map with
// children drawn between its layers, and a mesh that shrinks from two quads to
// one. Nearest sampling and integer positions, so every pixel must match; the
// frame's GL calls show one draw per model and one upload per buffer.
#include "AllocationCounter.h"
#include "BatchTestSupport.h"
#include "TempDir.h"

#include "renderer/core/Camera.h"
#include "renderer/core/ForwardRenderer.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/RenderBuffer.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/AssemblerSprite.h"
#include "renderer/scene/MaskAssembler.h"
#include "renderer/scene/MeshAssembler.h"
#include "renderer/scene/TiledMapAssembler.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace batchtest;
using orvel::testsupport::Image;

namespace {

constexpr int kSize = 128;
constexpr int kSprites = 10000;
constexpr int kSpriteColumns = 100;

// The 2x2 atlas: red, green, blue, yellow.
const std::array<std::array<uint8_t, 4>, 4> kAtlas = {
    {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}}};

const char* const kVert = R"(
attribute vec2 a_position;
attribute vec2 a_uv0;
attribute vec4 a_color;
uniform mat4 ov_matViewProj;
uniform mat4 ov_matWorld;
varying vec2 v_uv;
varying vec4 v_color;
void main () {
  v_uv = a_uv0;
  v_color = a_color;
  gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0);
}
)";

const char* const kFrag = R"(
uniform sampler2D u_tex;
varying vec2 v_uv;
varying vec4 v_color;
void main () { gl_FragColor = texture2D(u_tex, v_uv) * v_color; }
)";

struct UvVertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};
static_assert(sizeof(UvVertex) == 20, "position, uv and colour");

// Quads (x0, y0, x1, y1) sampling one atlas texel each, corners in the sprite
// order: bottom-left, bottom-right, top-left, top-right.
MeshBytes uvQuads(const std::vector<std::array<float, 4>>& rects, int texel) {
    MeshBytes m{makeBytes(rects.size() * 4 * sizeof(UvVertex)), makeBytes(rects.size() * 12)};
    auto* v = reinterpret_cast<UvVertex*>(m.vertices->data());
    auto* idx = reinterpret_cast<uint16_t*>(m.indices->data());
    const float u = (float(texel % 2) + 0.5f) / 2, w = (float(texel / 2) + 0.5f) / 2;
    for (size_t q = 0; q < rects.size(); ++q) {
        const auto& r = rects[q];
        v[q * 4 + 0] = {r[0], r[1], u, w, 255, 255, 255, 255};
        v[q * 4 + 1] = {r[2], r[1], u, w, 255, 255, 255, 255};
        v[q * 4 + 2] = {r[0], r[3], u, w, 255, 255, 255, 255};
        v[q * 4 + 3] = {r[2], r[3], u, w, 255, 255, 255, 255};
        const uint16_t order[6] = {0, 1, 2, 1, 3, 2};
        for (int k = 0; k < 6; ++k) idx[q * 6 + k] = static_cast<uint16_t>(q * 4 + order[k]);
    }
    return m;
}

// A 4x4 grid of vertices sampling one texel, with the nine cells' indices.
MeshBytes uvGrid(int texel) {
    MeshBytes m{makeBytes(16 * sizeof(UvVertex)), makeBytes(54 * 2)};
    auto* v = reinterpret_cast<UvVertex*>(m.vertices->data());
    const float u = (float(texel % 2) + 0.5f) / 2, w = (float(texel / 2) + 0.5f) / 2;
    for (int i = 0; i < 16; ++i) v[i] = {0, 0, u, w, 255, 255, 255, 255};
    auto* idx = reinterpret_cast<uint16_t*>(m.indices->data());
    size_t k = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int bl = r * 4 + c;
            for (int i : {bl, bl + 1, bl + 4, bl + 1, bl + 5, bl + 4}) idx[k++] = static_cast<uint16_t>(i);
        }
    }
    return m;
}

template <typename T>
RefPtr<T> uvAssembler(const MeshBytes& mesh, EffectVariant* effect) {
    auto a = assemblerOver<T>(mesh, effect);
    a->setVertexFormat(VertexFormat::posUvColor());
    return a;
}

Bytes floats(std::vector<float> values) {
    Bytes b = makeBytes(values.size() * 4);
    std::memcpy(b->data(), values.data(), b->size());
    return b;
}

// One painted rectangle of the expected picture, with the masks that clip it.
struct Draw {
    std::array<int, 4> rect;
    int texel;
    std::vector<std::array<int, 4>> inside;
    std::vector<std::array<int, 4>> outside;
};

std::string rectJson(const std::array<int, 4>& r) {
    std::ostringstream out;
    out << "[" << r[0] << "," << r[1] << "," << r[2] << "," << r[3] << "]";
    return out.str();
}

std::string sceneJson(const std::vector<Draw>& draws) {
    std::ostringstream out;
    out << "{\"width\":" << kSize << ",\"height\":" << kSize << ",\"clear\":[0,0,0,255],\"draws\":[";
    for (size_t i = 0; i < draws.size(); ++i) {
        const Draw& d = draws[i];
        const auto& c = kAtlas[d.texel];
        out << (i ? "," : "") << "{\"rect\":" << rectJson(d.rect) << ",\"color\":[" << int(c[0]) << "," << int(c[1])
            << "," << int(c[2]) << "," << int(c[3]) << "],\"inside\":[";
        for (size_t k = 0; k < d.inside.size(); ++k) out << (k ? "," : "") << rectJson(d.inside[k]);
        out << "],\"outside\":[";
        for (size_t k = 0; k < d.outside.size(); ++k) out << (k ? "," : "") << rectJson(d.outside[k]);
        out << "]}";
    }
    out << "]}";
    return out.str();
}

// A forward renderer drawing into a kSize target with depth and stencil, the
// atlas and one effect over it, and a camera of one world unit per pixel.
class BatchPixelTest : public BatchTest {
protected:
    void SetUp() override {
        BatchTest::SetUp();
        device = DeviceGraphics::getInstance();
        std::vector<ProgramLib::Template> templates{renderer_test::shaderTemplate("atlas", kVert, kFrag)};
        renderer = RefPtr<ForwardRenderer>::adopt(new ForwardRenderer());
        renderer->init(device, templates, nullptr, kSize, kSize);
        tree.reset();
        flow = std::make_unique<RenderFlow>(device, &scene, renderer.get());
        tree = std::make_unique<nodetest::TreeScene>(1, kSprites + 64);

        // Target: colour texture, depth and stencil.
        Texture::Options options;
        options.width = kSize;
        options.height = kSize;
        options.glFormat = GL_RGBA;
        options.minFilter = Texture::kFilterNearest;
        options.magFilter = Texture::kFilterNearest;
        color = RefPtr<Texture2D>::adopt(new Texture2D());
        color->init(device, options);
        depthStencil = RefPtr<RenderBuffer>::adopt(new RenderBuffer());
        depthStencil->init(device, GL_DEPTH24_STENCIL8, kSize, kSize);
        target = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
        target->init(device, kSize, kSize);
        target->setColorBuffer(color.get(), 0);
        // One depth-stencil buffer on both attachments (the device binds those two).
        target->setDepthBuffer(depthStencil.get());
        target->setStencilBuffer(depthStencil.get());

        // The atlas, sampled nearest.
        std::vector<uint8_t> atlasPixels;
        for (const auto& texel : kAtlas) atlasPixels.insert(atlasPixels.end(), texel.begin(), texel.end());
        Texture::Options atlasOptions;
        atlasOptions.width = 2;
        atlasOptions.height = 2;
        atlasOptions.glFormat = GL_RGBA;
        atlasOptions.minFilter = Texture::kFilterNearest;
        atlasOptions.magFilter = Texture::kFilterNearest;
        atlasOptions.mipFilter = Texture::kMipFilterNone;
        atlasOptions.images.push_back({atlasPixels.data(), static_cast<uint32_t>(atlasPixels.size())});
        atlas = RefPtr<Texture2D>::adopt(new Texture2D());
        atlas->init(device, atlasOptions);

        renderer_test::PassSpec spec{
            "atlas", "opaque", {}, {}, [](Pass& pass) { pass.setDepth(false, false, GL_LESS); }};
        spec.properties.emplace_back("u_tex", Technique::Parameter::Type::TEXTURE_2D, atlas.get());
        effect = renderer_test::makeEffect({spec});
    }

    void TearDown() override {
        if (camera) scene.removeCamera(camera.get());
        scene.removeModels();
        tree.reset();
        flow.reset();
        if (effect) effect->release();
        BatchTest::TearDown();
    }

    // A material over the atlas with its own batching hash.
    RefPtr<EffectVariant> variant(double hash) {
        auto v = RefPtr<EffectVariant>::adopt(new EffectVariant(effect));
        v->updateHash(hash);
        return v;
    }

    // The camera on a root node of its own, looking at the target from its middle.
    void addCamera() {
        eye = addNode(-1, nullptr, kSize / 2, kSize / 2);
        tree->unitOf(eye).trs(tree->nodes[eye].slot)[2] = 10;
        camera = RefPtr<Camera>::adopt(new Camera());
        camera->setType(1);
        camera->setOrthoHeight(kSize / 2);
        camera->setRect(0, 0, 1, 1);
        camera->setColor(0, 0, 0, 1);
        camera->setStencil(0);
        camera->setClearFlags(DeviceGraphics::kClearColor | DeviceGraphics::kClearDepth |
                              DeviceGraphics::kClearStencil);
        camera->setStages({"opaque"});
        camera->setFrameBuffer(target.get());
        camera->setCullingMask(1);
        camera->setNode(proxy(eye));
        scene.addCamera(camera.get());
    }

    Image readBack() {
        Image actual;
        device->setFrameBuffer(target.get());
        actual.width = kSize;
        actual.height = kSize;
        actual.pixels.resize(size_t(kSize) * kSize * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, actual.pixels.data());
        device->setFrameBuffer(nullptr);
        return actual;
    }

    // The picture tests/tools/batch_reference.py paints from draws.
    Image reference(const std::vector<Draw>& draws) {
        testutil::TempDir work;
        testutil::writeFile(work / "scene.json", sceneJson(draws));
        const char* data = std::getenv("ORVEL_TEST_DATA");
        const std::string tool = std::string(data ? data : "tests/data") + "/../tools/batch_reference.py";
        const std::string command =
            "/usr/bin/python3 '" + tool + "' '" + (work / "scene.json") + "' '" + (work / "expected.rgba") + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        Image expected;
        expected.width = kSize;
        expected.height = kSize;
        const std::string bytes = testutil::readFile(work / "expected.rgba");
        expected.pixels.assign(bytes.begin(), bytes.end());
        return expected;
    }

    DeviceGraphics* device = nullptr;
    RefPtr<ForwardRenderer> renderer;
    RefPtr<Texture2D> color;
    RefPtr<RenderBuffer> depthStencil;
    RefPtr<FrameBuffer> target;
    RefPtr<Texture2D> atlas;
    Effect* effect = nullptr;
    RefPtr<Camera> camera;
    uint32_t eye = 0;
};

TEST_F(BatchPixelTest, ABatchedSceneMatchesTheNumpyPicture) {
    // One variant for everything outside masks; masks and what they clip have
    // their own, as each component's material is its own.
    auto shared = variant(1), outerShape = variant(2), innerClear = variant(3), innerShape = variant(4),
         clipped = variant(5);

    std::vector<MeshBytes> meshes;
    std::vector<Bytes> locals;
    std::vector<RefPtr<AssemblerBase>> keep;
    std::vector<Draw> draws;

    const uint32_t root = addNode(-1, nullptr);
    // The sprites: 1x1 each on a 100x100 block.
    for (int i = 0; i < kSprites; ++i) {
        const int x = i % kSpriteColumns, y = i / kSpriteColumns, texel = (i * 7 + y) % 4;
        meshes.push_back(uvQuads({{0, 0, 0, 0}}, texel));
        auto sprite = uvAssembler<SimpleSprite2D>(meshes.back(), shared.get());
        locals.push_back(floats({0, 0, 1, 1}));
        sprite->setLocalDataView(viewOf(locals.back()));
        addNode(root, sprite.get(), float(x), float(y));
        keep.emplace_back(sprite.get());
        draws.push_back({{x, y, x + 1, y + 1}, texel, {}, {}});
    }
    // The nine-slice sprite: a 16x16 grid from (102, 2).
    meshes.push_back(uvGrid(1));
    auto sliced = uvAssembler<SlicedSprite2D>(meshes.back(), shared.get());
    locals.push_back(floats({0, 0, 3, 3, 13, 13, 16, 16}));
    sliced->setLocalDataView(viewOf(locals.back()));
    addNode(root, sliced.get(), 102, 2);
    keep.emplace_back(sliced.get());
    draws.push_back({{102, 2, 118, 18}, 1, {}, {}});

    // Masks: the outer one's own quad [104,124)x[30,50) is its shape; the inner,
    // inverted one clears [100,128)x[26,54) and cuts out [110,116)x[36,42).
    meshes.push_back(uvQuads({{0, 0, 0, 0}}, 0));
    auto outer = uvAssembler<MaskAssembler>(meshes.back(), outerShape.get());
    locals.push_back(floats({0, 0, 20, 20}));
    outer->setLocalDataView(viewOf(locals.back()));
    outer->setImageStencil(true);
    meshes.push_back(uvQuads({{0, 0, 0, 0}}, 0));
    auto inner = uvAssembler<MaskAssembler>(meshes.back(), innerShape.get());
    inner->setMaskInverted(true);
    meshes.push_back(uvQuads({{-4, -4, 24, 24}}, 0));
    auto innerClearGeometry = uvAssembler<Assembler>(meshes.back(), innerClear.get());
    meshes.push_back(uvQuads({{6, 6, 12, 12}}, 0));
    auto innerShapeGeometry = uvAssembler<Assembler>(meshes.back(), innerShape.get());
    inner->setClearSubHandle(innerClearGeometry.get());
    inner->setRenderSubHandle(innerShapeGeometry.get());
    meshes.push_back(uvQuads({{-4, -4, 24, 24}}, 2));
    auto content = uvAssembler<Assembler>(meshes.back(), clipped.get());
    const uint32_t outerNode = addNode(root, outer.get(), 104, 30);
    const uint32_t innerNode = addNode(outerNode, inner.get());
    addNode(innerNode, content.get());
    dirty(outerNode) |= NodeFlag::POST_RENDER;
    dirty(innerNode) |= NodeFlag::POST_RENDER;
    for (AssemblerBase* a : std::initializer_list<AssemblerBase*>{outer.get(), inner.get(), innerClearGeometry.get(),
                                                                  innerShapeGeometry.get(), content.get()})
        keep.emplace_back(a);
    draws.push_back({{100, 26, 128, 54}, 2, {{104, 30, 124, 50}}, {{110, 36, 116, 42}}});

    // The tiled map at (0, 104): red range [0,40), yellow range [10,30); a green
    // child before the first range (hidden by it), a blue one before the second,
    // a green one after the last.
    meshes.push_back(uvQuads({{0, 0, 40, 10}, {10, 0, 30, 10}}, 0));
    auto map = uvAssembler<TiledMapAssembler>(meshes.back(), shared.get());
    auto* yellow = reinterpret_cast<UvVertex*>(meshes.back().vertices->data()) + 4;
    for (int v = 0; v < 4; ++v) yellow[v].u = yellow[v].v = 0.75f;
    map->updateMeshIndex(0, 0);
    map->updateVerticesRange(0, 0, 4);
    map->updateIndicesRange(0, 0, 6);
    map->updateEffect(1, shared.get());
    map->updateMeshIndex(1, 0);
    map->updateVerticesRange(1, 4, 4);
    map->updateIndicesRange(1, 6, 6);
    map->updateNodes(0, {"c1"});
    map->updateNodes(1, {"c2"});
    map->updateNodes(2, {"c3"});
    const uint32_t mapNode = addNode(root, map.get(), 0, 104);
    const std::array<float, 4> childRects[3] = {{5, 2, 15, 8}, {20, 2, 40, 8}, {25, 4, 35, 6}};
    const int childTexels[3] = {1, 2, 1};
    for (int c = 0; c < 3; ++c) {
        meshes.push_back(uvQuads({childRects[c]}, childTexels[c]));
        auto child = uvAssembler<Assembler>(meshes.back(), shared.get());
        addNode(mapNode, child.get(), 0, 0, 1, "c" + std::to_string(c + 1));
        keep.emplace_back(child.get());
    }
    keep.emplace_back(map.get());
    draws.push_back({{5, 106, 15, 112}, 1, {}, {}});
    draws.push_back({{0, 104, 40, 114}, 0, {}, {}});
    draws.push_back({{20, 106, 40, 112}, 2, {}, {}});
    draws.push_back({{10, 104, 30, 114}, 3, {}, {}});
    draws.push_back({{25, 108, 35, 110}, 1, {}, {}});

    // The mesh at (60, 104): two quads, then one.
    auto mesh = RefPtr<MeshAssembler>::adopt(new MeshAssembler());
    mesh->updateEffect(0, shared.get());
    const MeshBytes twoQuads = uvQuads({{0, 0, 10, 10}, {12, 0, 22, 10}}, 3);
    const MeshBytes oneQuad = uvQuads({{0, 0, 10, 10}}, 3);
    ASSERT_TRUE(
        mesh->updateIADataViews(0, VertexFormat::posUvColor(), viewOf(twoQuads.vertices), viewOf(twoQuads.indices)));
    addNode(root, mesh.get(), 60, 104);
    keep.emplace_back(mesh.get());
    draws.push_back({{60, 104, 70, 114}, 3, {}, {}});

    // The camera: one world unit per pixel, the origin at the bottom-left.
    addCamera();

    // The first frame has the outer mask elsewhere: its level bits must not
    // outlive the frame.
    moveNode(outerNode, 100, 26);
    flow->render(proxy(root), 1.0f / 60);
    flow->render(proxy(eye), 1.0f / 60);  // the camera's node is a root of its own
    moveNode(outerNode, 104, 30);
    ASSERT_TRUE(
        mesh->updateIADataViews(0, VertexFormat::posUvColor(), viewOf(oneQuad.vertices), viewOf(oneQuad.indices)));
    Image actual;
    {
        testsupport::GLRecording recording;
        flow->render(proxy(root), 1.0f / 60);
        // Sprites and the sliced sprite; the outer shape; the inner clear and shape;
        // the clipped content; the map with its children; the mesh.
        EXPECT_EQ(batcher()->getModelCount(), 7);
        const auto drawCalls = recording.callsOf("DrawElements");
        ASSERT_EQ(drawCalls.size(), 7u);
        EXPECT_EQ(drawCalls[0].args.at(1), kSprites * 6 + 54);
        // The batcher's one pair: one vertex and one index upload.
        EXPECT_EQ(recording.count("BufferData") + recording.count("BufferSubData"), 2u);
        // Stencil functions of the masked draws: the outer shape, the inner clear and
        // shape, then the content clipped by both levels.
        std::vector<std::vector<double>> funcs;
        for (const auto& call : recording.callsOf("StencilFuncSeparate")) funcs.push_back(call.args);
        std::vector<std::vector<double>> expectedFuncs = {{GL_FRONT, GL_NEVER, 1, 1}, {GL_BACK, GL_NEVER, 1, 1},
                                                          {GL_FRONT, GL_NEVER, 2, 2}, {GL_BACK, GL_NEVER, 2, 2},
                                                          {GL_FRONT, GL_EQUAL, 3, 3}, {GL_BACK, GL_EQUAL, 3, 3}};
        EXPECT_EQ(funcs, expectedFuncs);
        actual = readBack();
    }

    const Image expected = reference(draws);
    EXPECT_EQ(testsupport::compareImages("batch-scene", expected, actual, 0), "");

    // Steady frames of the same scene, with sprites and a mask moving, allocate
    // nothing: models, buffers and GPU pairs are all reused.
    flow->render(proxy(root), 1.0f / 60);
    {
        testsupport::AllocationCounter allocations;
        for (int f = 0; f < 3; ++f) {
            for (uint32_t n = 1; n <= 50; ++n) moveNode(n * 97, float(f), float(n % 100));
            moveNode(outerNode, 104 - f, 30);
            flow->render(proxy(root), 1.0f / 60);
        }
        EXPECT_EQ(allocations.take(), 0u);
        EXPECT_EQ(batcher()->getModelCount(), 7);
    }
}

TEST_F(BatchPixelTest, MasksClipByTheirPlaceWhenMaterialsAreShared) {
    // As a game whose masks all use one white material and whose sprites share a
    // material per texture: every mask's clear and shape draw with `white`, the
    // content of sibling masks and the sprites before and after them with
    // `sprites`, the contents of nested masks each with its own, and a sprite
    // after the masks with `white` again.
    auto white = variant(1), sprites = variant(2), outerContent = variant(3), innerContent = variant(4);
    std::vector<MeshBytes> meshes;
    std::vector<Bytes> locals;
    std::vector<RefPtr<AssemblerBase>> keep;
    std::vector<Draw> draws;

    const uint32_t root = addNode(-1, nullptr);
    auto quad = [&](uint32_t parent, const std::array<int, 4>& r, int texel, EffectVariant* material) {
        meshes.push_back(uvQuads({{float(r[0]), float(r[1]), float(r[2]), float(r[3])}}, texel));
        auto a = uvAssembler<Assembler>(meshes.back(), material);
        keep.emplace_back(a.get());
        addNode(parent, a.get());
        return a;
    };
    // A mask of its own quad r, clearing its level over the whole target first.
    auto mask = [&](uint32_t parent, const std::array<int, 4>& r) {
        meshes.push_back(uvQuads({{0, 0, 0, 0}}, 0));
        auto m = uvAssembler<MaskAssembler>(meshes.back(), white.get());
        locals.push_back(floats({float(r[0]), float(r[1]), float(r[2]), float(r[3])}));
        m->setLocalDataView(viewOf(locals.back()));
        m->setImageStencil(true);
        // Script marks a new mask's vertices as changed, so its first frame places them.
        locals.push_back(makeBytes(4));
        m->setDirtyView(viewOf(locals.back()));
        m->enableDirty(AssemblerFlag::UPDATE_VERTICES);
        meshes.push_back(uvQuads({{0, 0, float(kSize), float(kSize)}}, 0));
        auto clear = uvAssembler<Assembler>(meshes.back(), white.get());
        m->setClearSubHandle(clear.get());
        keep.emplace_back(m.get());
        keep.emplace_back(clear.get());
        const uint32_t n = addNode(parent, m.get());
        dirty(n) |= NodeFlag::POST_RENDER;
        return n;
    };
    const std::array<int, 4> full = {0, 0, kSize, kSize};

    // Before the masks, a sprite of the material the masked content uses.
    quad(root, {0, 100, 40, 120}, 1, sprites.get());
    draws.push_back({{0, 100, 40, 120}, 1, {}, {}});
    // Two sibling masks, their content wider than each.
    const std::array<int, 4> left = {10, 10, 50, 50}, right = {70, 10, 90, 30};
    quad(mask(root, left), {0, 0, 75, 60}, 0, sprites.get());
    draws.push_back({{0, 0, 75, 60}, 0, {left}, {}});
    quad(mask(root, right), {30, 0, 128, 60}, 2, sprites.get());
    draws.push_back({{30, 0, 128, 60}, 2, {right}, {}});
    // A mask inside a mask, each holding content on a material of its own.
    const std::array<int, 4> outerRect = {10, 64, 70, 96}, innerRect = {40, 70, 100, 90};
    const uint32_t outer = mask(root, outerRect);
    quad(outer, full, 3, outerContent.get());
    draws.push_back({full, 3, {outerRect}, {}});
    quad(mask(outer, innerRect), full, 2, innerContent.get());
    draws.push_back({full, 2, {outerRect, innerRect}, {}});
    // After the masks: the shared sprite material, and the masks' white one.
    quad(root, {100, 100, 128, 128}, 1, sprites.get());
    draws.push_back({{100, 100, 128, 128}, 1, {}, {}});
    quad(root, {60, 110, 90, 120}, 0, white.get());
    draws.push_back({{60, 110, 90, 120}, 0, {}, {}});

    // The camera's node is a root of its own here: placed first, so that the tree's
    // very first frame is the one read back.
    addCamera();
    flow->render(proxy(eye), 1.0f / 60);
    flow->render(proxy(root), 1.0f / 60);
    EXPECT_EQ(testsupport::compareImages("shared-mask-materials", reference(draws), readBack(), 0), "");
}

}  // namespace
