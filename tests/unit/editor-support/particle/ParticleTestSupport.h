// A stage for particle emitters without script: one root node in node memory of
// its own (moved and turned as the render flow would leave it), its custom
// assembler and an effect, frames of the middleware manager's render pass, and
// the quads an emitter committed, read back from the shared mesh buffer and
// placed in the world the way the batcher would place them. Main thread only,
// with the test GL context current.
#pragma once

#include "GLTestSupport.h"
#include "NodeStage.h"

#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/particle/ParticleSimulator.h"
#include "math/Mat4.h"
#include "math/Quaternion.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/InputAssembler.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace particle_test {

using orvel::Mat4;
using orvel::ParticleSimulator;
using orvel::Quaternion;
using orvel::RefPtr;
using orvel::SharedBufferView;
using orvel::Vec3;
using orvel::middleware::MeshBuffer;
using orvel::middleware::MiddlewareManager;
using orvel::renderer::CustomAssembler;
using orvel::renderer::EffectVariant;
using orvel::renderer::NodeMemPool;
using orvel::renderer::NodeProxy;
using orvel::renderer::UnitCommon;
using orvel::renderer::UnitNode;

// One drawn particle: four corners (world), their texture coordinates, its colour bytes.
struct Quad {
    double x[4];
    double y[4];
    float u[4];
    float v[4];
    uint8_t rgba[4];
};

constexpr float kFullUVs[8] = {0, 1, 1, 1, 0, 0, 1, 0};

class ParticleStage : public NodeStage {
public:
    ParticleStage() : NodeStage([](SharedBufferView* arrays) { arrays[UnitNode::OPACITY].bytes()[0] = 255; }) {
        place(0, 0, 0);
    }

    ~ParticleStage() { MiddlewareManager::destroyInstance(); }

    // The node at (x, y), turned by degrees about z, as the render flow leaves its
    // transform and world matrix.
    void place(float x, float y, float degrees) {
        const double half = degrees * M_PI / 360.0;
        const Quaternion rotation(0.0f, 0.0f, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half)));
        const float trs[UnitNode::kTrsFloats] = {x, y, 0, rotation.x, rotation.y, rotation.z, rotation.w, 1, 1, 1};
        UnitNode* unit = this->unit();
        std::memcpy(unit->trs(0), trs, sizeof(trs));
        Mat4 world;
        Mat4::createTranslation(Vec3(x, y, 0), &world);
        world.rotate(rotation);
        std::memcpy(unit->localMat(0), world.m, sizeof(world.m));
        std::memcpy(unit->worldMat(0), world.m, sizeof(world.m));
    }

    // An emitter bound to the node with the effect and full texture coordinates.
    RefPtr<ParticleSimulator> makeEmitter() {
        auto emitter = RefPtr<ParticleSimulator>::adopt(new ParticleSimulator());
        emitter->bindNodeProxy(node.get());
        emitter->setEffect(effect.get());
        emitter->updateUVs(std::vector<float>(std::begin(kFullUVs), std::end(kFullUVs)));
        return emitter;
    }

    // One render pass of the middleware manager (the registered emitters step).
    static void frame(float dt) { MiddlewareManager::getInstance()->render(dt); }

    // The quads committed to the node's assembler in the last frame, in world space.
    std::vector<Quad> quads() const {
        std::vector<Quad> result;
        if (assembler->getIACount() == 0) return result;
        orvel::renderer::InputAssembler* ia = assembler->getIA(0);
        MeshBuffer* buffer = MiddlewareManager::getInstance()->getMeshBuffer(ParticleSimulator::kVertexFormat);
        const uint8_t* vb = buffer->getVB().getBuffer();
        const uint8_t* ib = buffer->getIB().getBuffer();
        const Mat4* model = nullptr;
        if (assembler->getUseModel()) {
            model = assembler->getCustomWorldMatrix() ? assembler->getCustomWorldMatrix() : &node->getWorldMatrix();
        }
        for (int32_t q = 0; q < ia->getCount() / 6; ++q) {
            uint16_t first = 0;
            std::memcpy(&first, ib + (size_t(ia->getStart()) + size_t(q) * 6) * 2, 2);
            Quad quad;
            for (int k = 0; k < 4; ++k) {
                float v[4];
                const uint8_t* at = vb + (size_t(first) + k) * ParticleSimulator::kVertexBytes;
                std::memcpy(v, at, sizeof(v));
                std::memcpy(quad.rgba, at + 16, 4);
                double x = v[0];
                double y = v[1];
                if (model) {
                    const float* m = model->m;
                    const double wx = m[0] * x + m[4] * y + m[12];
                    const double wy = m[1] * x + m[5] * y + m[13];
                    x = wx;
                    y = wy;
                }
                quad.x[k] = x;
                quad.y[k] = y;
                quad.u[k] = v[2];
                quad.v[k] = v[3];
            }
            result.push_back(quad);
        }
        return result;
    }
};

// Fixture of the emitter tests: a GL context (the mesh buffers are GPU buffers).
class ParticleSimulatorTest : public orvel::testsupport::GLTest {};
class ParticleSimulatorReference : public orvel::testsupport::GLTest {};

}  // namespace particle_test
