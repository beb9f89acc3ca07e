// A stage for Spine skeleton objects without script: one node in node memory of its
// own with a custom assembler and a one-pass effect, atlas pages bound to GPU
// textures through the texture lookup hook, a small hand-made rig, frames of the
// middleware manager's passes, and the triangles a skeleton committed, read back
// from the shared mesh buffer. Main thread only, with the test GL context current.
#pragma once

#include "GLTestSupport.h"
#include "NodeStage.h"

#include <gtest/gtest.h>

#include "base/NameHash.h"
#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/middleware/Texture2D.h"
#include "editor-support/spine-tessel-support/SkeletonAnimation.h"
#include "editor-support/spine-tessel-support/SkeletonDataMgr.h"
#include "editor-support/spine-tessel-support/SpineRuntimeHooks.h"
#include "editor-support/spine/spine.h"
#include "math/Mat4.h"
#include "math/Quaternion.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/InputAssembler.h"
#include "renderer/core/Pass.h"
#include "renderer/core/Technique.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace spine_stage {

using orvel::Mat4;
using orvel::Quaternion;
using orvel::RefPtr;
using orvel::SharedBufferView;
using orvel::Vec3;
using orvel::middleware::MeshBuffer;
using orvel::middleware::MiddlewareManager;
using orvel::renderer::CustomAssembler;
using orvel::renderer::Effect;
using orvel::renderer::EffectVariant;
using orvel::renderer::NodeMemPool;
using orvel::renderer::NodeProxy;
using orvel::renderer::Pass;
using orvel::renderer::UnitCommon;
using orvel::renderer::UnitNode;

// Two pages: "a.png" holds body, arm and glow; "b.png" holds cap and tint.
constexpr char kAtlas[] = R"(
a.png
size: 64,64
format: RGBA8888
filter: Linear,Linear
repeat: none
body
  rotate: false
  xy: 0, 0
  size: 40, 20
  orig: 40, 20
  offset: 0, 0
  index: -1
arm
  rotate: false
  xy: 0, 24
  size: 20, 8
  orig: 20, 8
  offset: 0, 0
  index: -1
glow
  rotate: false
  xy: 24, 24
  size: 10, 10
  orig: 10, 10
  offset: 0, 0
  index: -1

b.png
size: 32,32
format: RGBA8888
filter: Nearest,Nearest
repeat: x
cap
  rotate: false
  xy: 0, 0
  size: 10, 10
  orig: 10, 10
  offset: 0, 0
  index: -1
tint
  rotate: false
  xy: 12, 0
  size: 8, 8
  orig: 8, 8
  offset: 0, 0
  index: -1
)";

// Slots in draw order: clip (empty until set), body, arm (page a, normal), glow (page a, additive), cap
// (page b mesh), tint (page b, two colours). walk turns the arm, run turns the body,
// jump lifts the body.
constexpr char kRig[] = R"({
"skeleton": {"spine": "3.8.99", "width": 100, "height": 100},
"bones": [
  {"name": "root"},
  {"name": "body", "parent": "root", "y": 20, "rotation": 90, "length": 40},
  {"name": "arm", "parent": "body", "x": 30, "rotation": -45, "length": 20}
],
"slots": [
  {"name": "clipSlot", "bone": "root"},
  {"name": "bodySlot", "bone": "body", "attachment": "body"},
  {"name": "armSlot", "bone": "arm", "attachment": "arm"},
  {"name": "glowSlot", "bone": "arm", "attachment": "glow", "blend": "additive"},
  {"name": "capSlot", "bone": "body", "attachment": "cap"},
  {"name": "tintSlot", "bone": "body", "color": "ff804080", "dark": "204060", "attachment": "tint"}
],
"skins": [{"name": "default", "attachments": {
  "clipSlot": {"clip": {"type": "clipping", "end": "bodySlot", "vertexCount": 4,
               "vertices": [-100, -100, 0, -100, 0, 100, -100, 100]}},
  "bodySlot": {"body": {"x": 10, "width": 40, "height": 20}},
  "armSlot": {"arm": {"x": 5, "y": 1, "rotation": 10, "width": 20, "height": 8}},
  "glowSlot": {"glow": {"width": 10, "height": 10}},
  "capSlot": {"cap": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 2, 3, 0],
              "vertices": [0, -5, 10, -5, 10, 5, 0, 5], "hull": 4, "width": 10, "height": 10}},
  "tintSlot": {"tint": {"x": -4, "width": 8, "height": 8}}
}}],
"animations": {
  "walk": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.5, "angle": 40}, {"time": 1, "angle": 0}]}}},
  "run": {"bones": {"body": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.5, "angle": -30}, {"time": 1, "angle": 0}]}}},
  "jump": {"bones": {"body": {"translate": [{"time": 0, "x": 0, "y": 0}, {"time": 0.5, "x": 0, "y": 30}]}}}
}
})";

// One triangle vertex as drawn: position (world when the assembler leaves the model
// matrix off), texture coordinates, colour and dark colour bytes.
struct DrawnVertex {
    double x, y;
    float u, v;
    uint8_t rgba[4];
    uint8_t dark[4];
};

class SpineStage : public NodeStage {
    static std::map<std::string, orvel::middleware::Texture2D*>& pages() {
        static std::map<std::string, orvel::middleware::Texture2D*> byName;
        return byName;
    }
    static orvel::middleware::Texture2D* lookUp(const char* path) {
        auto it = pages().find(path);
        return it == pages().end() ? nullptr : it->second;
    }

public:
    SpineStage()
        : NodeStage([](SharedBufferView* arrays) { arrays[UnitNode::OPACITY].bytes()[0] = 255; }, makeEffect()) {
        place(0, 0, 0);

        for (const char* name : {"a.png", "b.png"}) {
            auto* page = new orvel::middleware::Texture2D();
            auto* gpu = new orvel::renderer::Texture2D();
            orvel::renderer::Texture::Options options;
            gpu->init(orvel::renderer::DeviceGraphics::getInstance(), options);
            page->setNativeTexture(gpu);
            gpu->release();
            page->setPixelsWide(64);
            page->setPixelsHigh(64);
            pages()[name] = page;
        }
        spine::spAtlasPage_setCustomTextureLoader(lookUp);
    }

    ~SpineStage() {
        MiddlewareManager::destroyInstance();
        for (auto& entry : pages()) entry.second->release();
        pages().clear();
        spine::spAtlasPage_setCustomTextureLoader(nullptr);
    }

    static EffectVariant* makeEffect() {
        using orvel::renderer::Technique;
        orvel::Vector<Pass*> passes;
        Pass::Properties properties;
        properties.emplace(orvel::hashName("texture"),
                           Technique::Parameter("texture", Technique::Parameter::Type::TEXTURE_2D));
        auto* pass = new Pass("sprite", properties, orvel::renderer::DefineMap{});
        passes.pushBack(pass);
        pass->release();
        auto* technique = new Technique("t", passes);
        orvel::Vector<Technique*> techniques;
        techniques.pushBack(technique);
        technique->release();
        auto* base = new Effect();
        base->init(techniques);
        auto* variant = new EffectVariant(base);
        base->release();
        return variant;
    }

    static orvel::middleware::Texture2D* page(const std::string& name) { return lookUp(name.c_str()); }

    // The node at (x, y), turned by degrees about z, with the given opacity.
    void place(float x, float y, float degrees, uint8_t opacity = 255) {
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
        node->setOpacity(opacity);
        node->updateRealOpacity();
    }

    // Atlas and data of the rig (or of another skeleton over the same atlas), listed in
    // the data manager under uuid.
    static void loadRig(const std::string& uuid, float scale = 1, const char* skeleton = kRig) {
        auto* atlas = new spine::Atlas(kAtlas, static_cast<int>(sizeof(kAtlas) - 1), "", textureLoader());
        auto* loader = new spine::OrvelAtlasAttachmentLoader(atlas);
        spine::SkeletonJson json(loader);
        json.setScale(scale);
        spine::SkeletonData* data = json.readSkeletonData(skeleton);
        spine::SkeletonDataMgr::getInstance()->setSkeletonData(uuid, data, atlas, loader, {});
    }

    static spine::OrvelTextureLoader* textureLoader() {
        static spine::OrvelTextureLoader loader;
        return &loader;
    }

    // One frame of the middleware manager: update, then render.
    static void frame(float dt) {
        MiddlewareManager* manager = MiddlewareManager::getInstance();
        manager->update(dt);
        manager->render(dt);
    }

    // The vertices of batch k's triangles, in index order.
    std::vector<DrawnVertex> drawn(size_t batch, bool tint = false) const {
        std::vector<DrawnVertex> result;
        orvel::renderer::InputAssembler* ia = assembler->getIA(batch);
        if (!ia) return result;
        MeshBuffer* buffer = MiddlewareManager::getInstance()->getMeshBuffer(tint ? 6 : 5);
        const uint32_t stride = tint ? 24 : 20;
        const uint8_t* vb = buffer->getVB().getBuffer();
        const uint8_t* ib = buffer->getIB().getBuffer();
        const Mat4* model = assembler->getUseModel() ? &node->getWorldMatrix() : nullptr;
        for (int32_t n = 0; n < ia->getCount(); ++n) {
            uint16_t index = 0;
            std::memcpy(&index, ib + (size_t(ia->getStart()) + size_t(n)) * 2, 2);
            const uint8_t* at = vb + size_t(index) * stride;
            float f[4];
            std::memcpy(f, at, sizeof(f));
            DrawnVertex vertex{f[0], f[1], f[2], f[3], {0, 0, 0, 0}, {0, 0, 0, 0}};
            std::memcpy(vertex.rgba, at + 16, 4);
            if (tint) std::memcpy(vertex.dark, at + 20, 4);
            if (model) {
                const float* m = model->m;
                vertex.x = m[0] * f[0] + m[4] * f[1] + m[12];
                vertex.y = m[1] * f[0] + m[5] * f[1] + m[13];
            }
            result.push_back(vertex);
        }
        return result;
    }
};

// Geometry of the rig worked out from its numbers, in double precision.
constexpr double kTolerance = 1e-3;

// A bone's world transform in double precision.
struct Pose {
    double a, b, c, d, x, y;
    // A child at (x, y) turned by degrees (no scale or shear).
    Pose child(double lx, double ly, double degrees) const {
        const double r = degrees * M_PI / 180.0;
        const double la = std::cos(r), lb = -std::sin(r), lc = std::sin(r), ld = std::cos(r);
        return {a * la + b * lc, a * lb + b * ld,     c * la + d * lc,
                c * lb + d * ld, a * lx + b * ly + x, c * lx + d * ly + y};
    }
    void apply(double lx, double ly, double* wx, double* wy) const {
        *wx = a * lx + b * ly + x;
        *wy = c * lx + d * ly + y;
    }
};

constexpr Pose kRoot{1, 0, 0, 1, 0, 0};

// The four corners of a region in the runtime's order (bottom-right, bottom-left,
// upper-left, upper-right) in bone space, and the six triangle vertices the quad indices make of them.
inline std::vector<std::pair<double, double>> regionTriangles(const Pose& bone, double x, double y, double degrees,
                                                              double width, double height) {
    const double r = degrees * M_PI / 180.0;
    const double corners[4][2] = {
        {width / 2, -height / 2}, {-width / 2, -height / 2}, {-width / 2, height / 2}, {width / 2, height / 2}};
    std::vector<std::pair<double, double>> world(4);
    for (int i = 0; i < 4; ++i) {
        const double lx = corners[i][0] * std::cos(r) - corners[i][1] * std::sin(r) + x;
        const double ly = corners[i][0] * std::sin(r) + corners[i][1] * std::cos(r) + y;
        bone.apply(lx, ly, &world[i].first, &world[i].second);
    }
    return {world[0], world[1], world[2], world[2], world[3], world[0]};
}

inline std::vector<std::pair<double, double>> meshTriangles(const Pose& bone) {
    const double local[4][2] = {{0, -5}, {10, -5}, {10, 5}, {0, 5}};
    std::vector<std::pair<double, double>> world(4);
    for (int i = 0; i < 4; ++i) bone.apply(local[i][0], local[i][1], &world[i].first, &world[i].second);
    return {world[0], world[1], world[2], world[2], world[3], world[0]};
}

// The rig's whole drawing in the setup pose, arm turned by armExtra degrees.
inline std::vector<std::vector<std::pair<double, double>>> expectedBatches(double armExtra, const Pose& node) {
    const Pose body = node.child(0, 0, 0).child(0, 20, 90);
    const Pose arm = body.child(30, 0, -45 + armExtra);
    auto join = [](std::vector<std::pair<double, double>> a, const std::vector<std::pair<double, double>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    return {join(regionTriangles(body, 10, 0, 0, 40, 20), regionTriangles(arm, 5, 1, 10, 20, 8)),
            regionTriangles(arm, 0, 0, 0, 10, 10), join(meshTriangles(body), regionTriangles(body, -4, 0, 0, 8, 8))};
}

inline void expectPositions(const std::vector<DrawnVertex>& drawn,
                            const std::vector<std::pair<double, double>>& expected, const std::string& what) {
    ASSERT_EQ(drawn.size(), expected.size()) << what;
    for (size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_NEAR(drawn[i].x, expected[i].first, kTolerance) << what << " vertex " << i;
        EXPECT_NEAR(drawn[i].y, expected[i].second, kTolerance) << what << " vertex " << i;
    }
}

// The rig listed under a uuid for the life of the object.
class RigData {
public:
    explicit RigData(const char* uuid, const char* skeleton = kRig) : _uuid(uuid) {
        SpineStage::loadRig(uuid, 1, skeleton);
    }
    ~RigData() { spine::SkeletonDataMgr::getInstance()->releaseByUUID(_uuid); }

private:
    std::string _uuid;
};

class SpineIntegration : public orvel::testsupport::GLTest {};

}  // namespace spine_stage
