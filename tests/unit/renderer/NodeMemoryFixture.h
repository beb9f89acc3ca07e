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

// A tree of proxies over several units, filled the way script fills it, with a
// GLM reference of every node's world matrix and real opacity.
struct TreeScene {
    struct Node {
        uint32_t unit = 0;
        uint32_t slot = 0;
        int32_t parent = -1;  // index into nodes
        RefPtr<NodeProxy> proxy;
    };

    NodeMemPool pool;
    std::vector<std::unique_ptr<Unit>> units;
    std::vector<Node> nodes;

    TreeScene(uint32_t unitCount, uint32_t slotsPerUnit) {
        for (uint32_t u = 0; u < unitCount; ++u) {
            units.push_back(std::make_unique<Unit>(u, slotsPerUnit));
            units.back()->registerWith(&pool);
        }
    }

    Unit& unitOf(uint32_t node) { return *units[nodes[node].unit]; }

    // A node on the next free slot (units taken in turn) under parent (-1: a root).
    uint32_t add(int32_t parent, const Transform& t, uint8_t opacity, bool is3D) {
        const uint32_t index = static_cast<uint32_t>(nodes.size());
        Node node;
        node.unit = index % units.size();
        node.slot = index / static_cast<uint32_t>(units.size());
        nodes.push_back(node);
        Unit& unit = unitOf(index);
        unit.setLive(node.slot, true);
        writeTransform(unit, node.slot, t);
        unit.is3D(node.slot) = is3D ? 1 : 0;
        unit.opacity(node.slot) = opacity;
        unit.dirty(node.slot) |= NodeFlag::OPACITY;
        nodes[index].proxy = RefPtr<NodeProxy>::adopt(new NodeProxy(node.unit, node.slot, "", ""));
        reparent(index, parent);
        return index;
    }

    // As script moves a node: the parent element, the node's world matrix and
    // opacity marked for recomputing, then notifyUpdateParent.
    void reparent(uint32_t index, int32_t parent) {
        Node& node = nodes[index];
        node.parent = parent;
        unitOf(index).dirty(node.slot) |= NodeFlag::WORLD_TRANSFORM | NodeFlag::OPACITY;
        int32_t* element = unitOf(index).parent(node.slot);
        element[0] = parent < 0 ? -1 : static_cast<int32_t>(nodes[parent].unit);
        element[1] = parent < 0 ? -1 : static_cast<int32_t>(nodes[parent].slot);
        node.proxy->notifyUpdateParent();
    }

    const float* world(uint32_t index) { return unitOf(index).worldMat(nodes[index].slot); }

    // World matrices and real opacities computed with GLM from the transforms alone.
    void reference(std::vector<glm::mat4>* worlds, std::vector<int>* opacities) {
        worlds->assign(nodes.size(), glm::mat4(1.0f));
        opacities->assign(nodes.size(), -1);
        std::vector<uint32_t> chain;
        for (uint32_t i = 0; i < nodes.size(); ++i) {
            chain.clear();
            for (int32_t n = static_cast<int32_t>(i); n >= 0 && (*opacities)[n] < 0; n = nodes[n].parent) chain.push_back(n);
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const uint32_t n = *it;
                Unit& unit = unitOf(n);
                const uint32_t slot = nodes[n].slot;
                const glm::mat4 local = glmLocal(unit.trs(slot), unit.is3D(slot) != 0);
                const int32_t p = nodes[n].parent;
                (*worlds)[n] = p < 0 ? local : (*worlds)[p] * local;
                const int own = unit.opacity(slot);
                (*opacities)[n] = p < 0 ? own : static_cast<int>(std::floor(own * (*opacities)[p] / 255.0));
            }
        }
    }
};

// A random 2D or 3D transform.
inline Transform randomTransform(std::mt19937& rng, bool is3D) {
    std::uniform_real_distribution<float> pos(-100.0f, 100.0f);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    std::uniform_real_distribution<float> scale(0.5f, 2.0f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Transform t;
    for (float& p : t.position) p = pos(rng);
    float axis[3] = {0.0f, 0.0f, 1.0f};
    if (is3D) {
        float len = 0.0f;
        do {
            for (float& a : axis) a = unit(rng);
            len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        } while (len < 0.1f);
        for (float& a : axis) a /= len;
    }
    const float half = angle(rng) / 2;
    for (int i = 0; i < 3; ++i) t.rotation[i] = axis[i] * std::sin(half);
    t.rotation[3] = std::cos(half);
    for (float& s : t.scale) s = scale(rng);
    return t;
}

}  // namespace nodetest
