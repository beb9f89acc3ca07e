// Node memory without a script engine, laid out as the script side lays it out:
// per unit the header and signs and the eleven per-node arrays, each a byte
// buffer of its own handed to the pools as a shared view. A GLM reference of the
// node tree computes world matrices and real opacities independently of the
// engine's passes.
#pragma once

#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderFlags.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace nodetest {

using orvel::RefPtr;
using orvel::SharedBufferView;
using orvel::renderer::NodeMemPool;
using orvel::renderer::NodeProxy;
using orvel::renderer::UnitNode;
namespace NodeFlag = orvel::renderer::NodeFlag;

using Bytes = std::shared_ptr<std::vector<uint8_t>>;

inline Bytes makeBytes(size_t n) { return std::make_shared<std::vector<uint8_t>>(n, 0); }
inline SharedBufferView viewOf(const Bytes& bytes, size_t offset = 0) {
    return SharedBufferView(bytes->data() + offset, bytes->size() - offset, bytes);
}

// Seed of the randomised scenes; ORVEL_TEST_SEED replays a run.
inline uint32_t testSeed() {
    const char* env = std::getenv("ORVEL_TEST_SEED");
    const uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 20261214u;
    std::printf("[ seed ] ORVEL_TEST_SEED=%u\n", seed);
    return seed;
}

// One unit's memory as script allocates it.
struct Unit {
    uint32_t id = 0;
    uint32_t slots = 0;
    Bytes header;
    Bytes signs;
    Bytes arrays[UnitNode::ARRAY_COUNT];

    Unit(uint32_t unitID, uint32_t slotCount) : id(unitID), slots(slotCount) {
        header = makeBytes(8);
        setInUse(true);
        signs = makeBytes(size_t(slots) * 4);
        for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) {
            arrays[i] = makeBytes(size_t(slots) * UnitNode::kElementBytes[i]);
        }
        for (uint32_t s = 0; s < slots; ++s) {
            parent(s)[0] = -1;
            parent(s)[1] = -1;
            float* t = trs(s);
            t[6] = 1.0f;  // identity rotation
            t[7] = t[8] = t[9] = 1.0f;
            opacity(s) = 255;
        }
    }

    void setInUse(bool inUse) {
        const uint16_t word = inUse ? 1 : 0;
        std::memcpy(header->data() + 2, &word, 2);
    }
    void setLive(uint32_t slot, bool live) {
        const uint16_t word = live ? 1 : 0;
        std::memcpy(signs->data() + size_t(slot) * 4 + 2, &word, 2);
    }

    template <typename T>
    T* at(size_t array, uint32_t slot) {
        return reinterpret_cast<T*>(arrays[array]->data() + size_t(slot) * UnitNode::kElementBytes[array]);
    }
    uint32_t& dirty(uint32_t s) { return *at<uint32_t>(UnitNode::DIRTY, s); }
    float* trs(uint32_t s) { return at<float>(UnitNode::TRS, s); }
    float* localMat(uint32_t s) { return at<float>(UnitNode::LOCAL_MAT, s); }
    float* worldMat(uint32_t s) { return at<float>(UnitNode::WORLD_MAT, s); }
    int32_t* parent(uint32_t s) { return at<int32_t>(UnitNode::PARENT, s); }
    int32_t& zOrder(uint32_t s) { return *at<int32_t>(UnitNode::Z_ORDER, s); }
    uint8_t& opacity(uint32_t s) { return *at<uint8_t>(UnitNode::OPACITY, s); }
    uint8_t& is3D(uint32_t s) { return *at<uint8_t>(UnitNode::IS_3D, s); }
    float* skew(uint32_t s) { return at<float>(UnitNode::SKEW, s); }
    uint64_t nodeAddress(uint32_t s) {
        uint64_t v;
        std::memcpy(&v, at<uint8_t>(UnitNode::NODE, s), 8);
        return v;
    }

    void registerWith(NodeMemPool* pool) {
        pool->updateCommonData(id, viewOf(header), viewOf(signs));
        SharedBufferView views[UnitNode::ARRAY_COUNT];
        for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) views[i] = viewOf(arrays[i]);
        pool->updateNodeData(id, views);
    }
};

// A node's transform as script writes it.
struct Transform {
    float position[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1};  // x, y, z, w
    float scale[3] = {1, 1, 1};
};

inline void writeTransform(Unit& unit, uint32_t slot, const Transform& t) {
    float* trs = unit.trs(slot);
    std::memcpy(trs, t.position, sizeof(t.position));
    std::memcpy(trs + 3, t.rotation, sizeof(t.rotation));
    std::memcpy(trs + 7, t.scale, sizeof(t.scale));
    unit.dirty(slot) |= NodeFlag::LOCAL_TRANSFORM;
}

// T·R·S·K with GLM; K is the skew matrix with columns (1, ty) and (tx, 1).
inline glm::mat4 glmLocal(const float* trs, bool is3D, float skewX = 0.0f, float skewY = 0.0f) {
    const glm::vec3 position(trs[0], trs[1], is3D ? trs[2] : 0.0f);
    const glm::quat rotation(trs[6], trs[3], trs[4], trs[5]);  // w first
    const glm::vec3 scale(trs[7], trs[8], is3D ? trs[9] : 1.0f);
    glm::mat4 m = glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation) * glm::scale(glm::mat4(1.0f), scale);
    if (skewX != 0.0f || skewY != 0.0f) {
        glm::mat4 k(1.0f);
        k[1][0] = std::tan(glm::radians(skewX));
        k[0][1] = std::tan(glm::radians(skewY));
        m = m * k;
    }
    return m;
}

inline glm::mat4 toGlm(const float* m) { return glm::make_mat4(m); }

// Largest difference between two matrices, relative to the larger magnitude (at least 1).
inline float matrixError(const glm::mat4& expected, const float* actual) {
    float worst = 0.0f;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            const float e = expected[c][r];
            const float a = actual[c * 4 + r];
            const float scale = std::fmax(1.0f, std::fabs(e));
            worst = std::fmax(worst, std::fabs(e - a) / scale);
        }
    }
    return worst;
}

}  // namespace nodetest
