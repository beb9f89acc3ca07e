// Helpers of the renderer tests: quads in the built-in position+colour format,
// effects of one technique built from pass descriptions, and models over them.
// Main thread only, with the test GL context current.
#pragma once

#include "NodeMemoryFixture.h"
#include "base/NameHash.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/Model.h"
#include "renderer/core/Pass.h"
#include "renderer/core/ProgramLib.h"
#include "renderer/core/Technique.h"
#include "renderer/core/TechniqueParameter.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"
#include "renderer/scene/NodeProxy.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace renderer_test {

using namespace orvel;
using namespace orvel::renderer;

constexpr uint32_t kGLStaticDraw = 0x88E4;
constexpr uint16_t kGLUnsignedShort = 0x1403;

// A vertex of VertexFormat::posColor: position and RGBA bytes (12 bytes).
struct PosColor {
    float x, y;
    uint8_t r, g, b, a;
};
static_assert(sizeof(PosColor) == 12, "posColor vertex");

// Buffers for axis-aligned quads (x0, y0)-(x1, y1), four vertices and six indices each.
struct QuadBuffers {
    VertexBuffer* vb = nullptr;
    IndexBuffer* ib = nullptr;

    explicit QuadBuffers(const std::vector<std::array<float, 4>>& quads) {
        std::vector<PosColor> vertices;
        std::vector<uint16_t> indices;
        for (const auto& q : quads) {
            auto first = static_cast<uint16_t>(vertices.size());
            vertices.push_back({q[0], q[1], 255, 255, 255, 255});
            vertices.push_back({q[2], q[1], 255, 255, 255, 255});
            vertices.push_back({q[2], q[3], 255, 255, 255, 255});
            vertices.push_back({q[0], q[3], 255, 255, 255, 255});
            for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(first + k));
        }
        DeviceGraphics* device = DeviceGraphics::getInstance();
        vb = new VertexBuffer();
        vb->init(device, VertexFormat::posColor(), kGLStaticDraw, vertices.data(),
                 static_cast<uint32_t>(vertices.size() * sizeof(PosColor)), static_cast<uint32_t>(vertices.size()));
        ib = new IndexBuffer();
        ib->init(device, kGLUnsignedShort, kGLStaticDraw, indices.data(), static_cast<uint32_t>(indices.size() * 2),
                 static_cast<uint32_t>(indices.size()));
    }
    ~QuadBuffers() {
        vb->release();
        ib->release();
    }
    QuadBuffers(const QuadBuffers&) = delete;
    QuadBuffers& operator=(const QuadBuffers&) = delete;

    // An input assembler over quad number index.
    InputAssembler quad(int index) const {
        InputAssembler ia;
        ia.init(vb, ib, 4);
        ia.setStart(index * 6);
        ia.setCount(6);
        return ia;
    }
};

// One pass: its program, stage, properties, defines and a state setter.
struct PassSpec {
    std::string program;
    std::string stage;
    std::vector<Technique::Parameter> properties;
    DefineMap defines;
    std::function<void(Pass&)> states;
};

// A new effect (one reference, the caller's) with one technique of these passes.
inline Effect* makeEffect(const std::vector<PassSpec>& specs) {
    Vector<Pass*> passes;
    for (const PassSpec& spec : specs) {
        Pass::Properties properties;
        for (const Technique::Parameter& p : spec.properties) properties.emplace(p.getHashName(), p);
        auto* pass = new Pass(spec.program, properties, spec.defines);
        pass->setStage(spec.stage);
        if (spec.states) spec.states(*pass);
        passes.pushBack(pass);
        pass->release();
    }
    auto* technique = new Technique("technique", passes);
    Vector<Technique*> techniques;
    techniques.pushBack(technique);
    technique->release();
    auto* effect = new Effect();
    effect->init(techniques);
    return effect;
}

inline Technique::Parameter color(const char* name, float r, float g, float b, float a) {
    const float v[4] = {r, g, b, a};
    return Technique::Parameter(name, Technique::Parameter::Type::FLOAT4, v, 1);
}

inline ProgramLib::Template shaderTemplate(const std::string& name, const std::string& vert, const std::string& frag) {
    ProgramLib::Template t;
    t.name = name;
    t.vert = vert;
    t.frag = frag;
    return t;
}

// Root node proxies on one unit of node memory, each placed by the transform
// script would write for it, with its local and world matrices brought up to date.
class PlacedNodes {
public:
    explicit PlacedNodes(uint32_t slots = 16) : _unit(0, slots) { _unit.registerWith(&_pool); }

    // A new proxy on the next slot; the caller holds its one reference.
    NodeProxy* place(const Vec3& position, const Quaternion& rotation, const Vec3& scale) {
        const uint32_t slot = _next++;
        nodetest::Transform t;
        const float p[3] = {position.x, position.y, position.z};
        const float r[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
        const float s[3] = {scale.x, scale.y, scale.z};
        std::memcpy(t.position, p, sizeof(p));
        std::memcpy(t.rotation, r, sizeof(r));
        std::memcpy(t.scale, s, sizeof(s));
        _unit.setLive(slot, true);
        _unit.is3D(slot) = 1;
        nodetest::writeTransform(_unit, slot, t);
        auto* node = new NodeProxy(0, slot, "", "");
        node->updateLocalMatrix();
        node->updateWorldMatrix();
        return node;
    }

private:
    NodeMemPool _pool;
    nodetest::Unit _unit;
    uint32_t _next = 0;
};

}  // namespace renderer_test
