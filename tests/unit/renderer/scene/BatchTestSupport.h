// Helpers of the batcher and assembler tests: a render flow over a scene (no
// forward renderer, so models stay in the scene's list to be read), node trees
// in node memory, effect variants with a batching hash, and quad meshes in the
// position+colour format held as native views. Main thread, GL context current.
#pragma once

#include "../RendererTestSupport.h"
#include "GLTestSupport.h"
#include "NodeMemoryFixture.h"

#include "renderer/core/Scene.h"
#include "renderer/scene/Assembler.h"
#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/RenderData.h"
#include "renderer/scene/RenderFlow.h"

#include <memory>
#include <string>
#include <vector>

namespace batchtest {

using namespace orvel;
using namespace orvel::renderer;
using nodetest::Bytes;
using nodetest::makeBytes;
using nodetest::viewOf;
using renderer_test::PosColor;

// An effect variant of one pass (stencil and blend states as given) with a hash.
inline RefPtr<EffectVariant> makeVariant(double hash, int32_t blendSrc = -1) {
    renderer_test::PassSpec spec{"flat", "transparent", {}, {}, nullptr};
    if (blendSrc >= 0)
        spec.states = [blendSrc](Pass& pass) { pass.setBlend(true, 0x8006, blendSrc, 0x303, 0x8006, 1, 0x303, 0); };
    Effect* effect = renderer_test::makeEffect({spec});
    auto variant = RefPtr<EffectVariant>::adopt(new EffectVariant(effect));
    effect->release();
    variant->updateHash(hash);
    return variant;
}

// Vertex and index bytes held natively for a render data list.
struct MeshBytes {
    Bytes vertices;
    Bytes indices;
};

// count quads side by side from x = left, each w wide and h high, white.
inline MeshBytes quads(int count, float left = 0, float w = 10, float h = 10, uint8_t alpha = 255) {
    MeshBytes m{makeBytes(size_t(count) * 4 * sizeof(PosColor)), makeBytes(size_t(count) * 6 * 2)};
    auto* v = reinterpret_cast<PosColor*>(m.vertices->data());
    auto* idx = reinterpret_cast<uint16_t*>(m.indices->data());
    for (int q = 0; q < count; ++q) {
        const float x0 = left + q * w;
        v[q * 4 + 0] = {x0, 0, 255, 255, 255, alpha};
        v[q * 4 + 1] = {x0 + w, 0, 255, 255, 255, alpha};
        v[q * 4 + 2] = {x0, h, 255, 255, 255, alpha};
        v[q * 4 + 3] = {x0 + w, h, 255, 255, 255, alpha};
        const uint16_t base = static_cast<uint16_t>(q * 4);
        const uint16_t order[6] = {0, 1, 2, 1, 3, 2};
        for (int k = 0; k < 6; ++k) idx[q * 6 + k] = static_cast<uint16_t>(base + order[k]);
    }
    return m;
}

inline const PosColor* vertexAt(const MeshBytes& m, size_t i) {
    return reinterpret_cast<const PosColor*>(m.vertices->data()) + i;
}

// An assembler of type T over one mesh with one record of effect.
template <typename T>
RefPtr<T> assemblerOver(const MeshBytes& mesh, EffectVariant* effect, Bytes* dirty = nullptr) {
    auto a = RefPtr<T>::adopt(new T());
    auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
    list->updateMeshViews(0, viewOf(mesh.vertices), viewOf(mesh.indices));
    a->setRenderDataList(list.get());
    a->setVertexFormat(VertexFormat::posColor());
    a->updateEffect(0, effect);
    if (dirty) {
        *dirty = makeBytes(4);
        a->setDirtyView(viewOf(*dirty));
    }
    return a;
}

// A flow over its own scene, with a tree of nodes in node memory.
class BatchTest : public testsupport::GLTest {
protected:
    void SetUp() override {
        testsupport::GLTest::SetUp();
        flow = std::make_unique<RenderFlow>(DeviceGraphics::getInstance(), &scene, nullptr);
        tree = std::make_unique<nodetest::TreeScene>(1, 64);
    }
    void TearDown() override {
        tree.reset();
        flow.reset();
        scene.removeModels();
    }

    ModelBatcher* batcher() { return flow->getBatcher()->getModelBatcher(); }

    // A rendered node with an assembler at position (x, y).
    uint32_t addNode(int32_t parent, AssemblerBase* assembler, float x = 0, float y = 0, int32_t cullingMask = 1,
                     const std::string& id = "") {
        nodetest::Transform t;
        t.position[0] = x;
        t.position[1] = y;
        const uint32_t n = tree->add(parent, t, 255, false, id);
        nodetest::Unit& unit = tree->unitOf(n);
        const uint32_t slot = tree->nodes[n].slot;
        unit.dirty(slot) |= NodeFlag::RENDER | NodeFlag::LOCAL_TRANSFORM;
        *unit.at<int32_t>(UnitNode::CULLING_MASK, slot) = cullingMask;
        if (assembler) tree->nodes[n].proxy->setAssembler(assembler);
        return n;
    }
    NodeProxy* proxy(uint32_t n) { return tree->nodes[n].proxy.get(); }
    uint32_t& dirty(uint32_t n) { return tree->unitOf(n).dirty(tree->nodes[n].slot); }
    void moveNode(uint32_t n, float x, float y) {
        float* trs = tree->unitOf(n).trs(tree->nodes[n].slot);
        trs[0] = x;
        trs[1] = y;
        dirty(n) |= NodeFlag::LOCAL_TRANSFORM | NodeFlag::WORLD_TRANSFORM;
    }
    void frame(uint32_t root = 0) { flow->render(proxy(root), 0.016f); }

    const std::vector<Model*>& models() { return scene.getModels(); }
    // Index counts of the frame's models, in order.
    std::vector<int32_t> modelCounts() {
        std::vector<int32_t> out;
        for (Model* m : models()) out.push_back(m->getInputAssembler().getCount());
        return out;
    }

    Scene scene;
    std::unique_ptr<RenderFlow> flow;
    std::unique_ptr<nodetest::TreeScene> tree;
};

}  // namespace batchtest
