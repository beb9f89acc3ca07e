// A stage for armature displays without script: a node in node memory of its
// own with a custom assembler and an effect, the engine factory set up and torn
// down around each test, small armature/atlas JSON builders, and read-back of
// the batches a display committed. Main thread only, with the test GL context
// current (the mesh buffers are GPU buffers).
#pragma once

#include "GLTestSupport.h"
#include "ScriptTestHarness.h"

#include "base/AutoreleasePool.h"
#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "editor-support/dragonbones-integration/OVArmatureDisplay.h"
#include "editor-support/dragonbones-integration/OVFactory.h"
#include "editor-support/dragonbones-integration/OVSlot.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/middleware/Texture2D.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/InputAssembler.h"
#include "renderer/core/Pass.h"
#include "renderer/core/Technique.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderFlags.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace dbint_test {

using dragonBones::OVArmatureDisplay;
using dragonBones::OVFactory;
using dragonBones::OVSlot;
using orvel::RefPtr;
using orvel::middleware::MeshBuffer;
using orvel::middleware::MiddlewareManager;
using orvel::renderer::CustomAssembler;
using orvel::renderer::EffectVariant;
using orvel::renderer::NodeMemPool;
using orvel::renderer::NodeProxy;
using orvel::renderer::UnitCommon;
using orvel::renderer::UnitNode;

struct SlotSpec {
    std::string name;
    std::string region;  // texture region shown
    std::string blendMode = "normal";
};

struct RegionSpec {
    std::string name;
    int x, y, width, height;
};

// Skeleton JSON of one armature "a" with a root bone and the given slots, and an
// animation "idle" of the given frames (24 per second) with optional frame events.
inline std::string skeletonJson(const std::vector<SlotSpec>& slots, int durationFrames = 0,
                                const std::string& extraAnimation = "") {
    std::string slotList, skinList;
    for (const auto& slot : slots) {
        if (!slotList.empty()) slotList += ",";
        slotList += "{\"name\":\"" + slot.name + "\",\"parent\":\"root\",\"blendMode\":\"" + slot.blendMode + "\"}";
        if (!skinList.empty()) skinList += ",";
        skinList += "{\"name\":\"" + slot.name + "\",\"display\":[{\"name\":\"" + slot.region + "\"}]}";
    }
    return "{\"frameRate\":24,\"name\":\"t\",\"version\":\"5.5\",\"compatibleVersion\":\"5.5\",\"armature\":[{"
           "\"type\":\"Armature\",\"frameRate\":24,\"name\":\"a\",\"bone\":[{\"name\":\"root\"}],\"slot\":[" +
           slotList + "],\"skin\":[{\"slot\":[" + skinList +
           "]}],\"animation\":[{\"duration\":" + std::to_string(durationFrames) + ",\"playTimes\":0,\"name\":\"idle\"" +
           extraAnimation + "}]}]}";
}

inline std::string atlasJson(const std::vector<RegionSpec>& regions, int width = 256, int height = 128) {
    std::string list;
    for (const auto& r : regions) {
        if (!list.empty()) list += ",";
        list += "{\"name\":\"" + r.name + "\",\"x\":" + std::to_string(r.x) + ",\"y\":" + std::to_string(r.y) +
                ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + "}";
    }
    return "{\"name\":\"t\",\"imagePath\":\"t.png\",\"width\":" + std::to_string(width) +
           ",\"height\":" + std::to_string(height) + ",\"SubTexture\":[" + list + "]}";
}

// A file of tests/data/dragonbones (ORVEL_TEST_DATA names tests/data), and its bytes.
inline std::string dataFile(const std::string& name) {
    const char* root = std::getenv("ORVEL_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/dragonbones/" + name;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline RefPtr<orvel::middleware::Texture2D> makeTexture(int width, int height, int index = 1) {
    auto texture = RefPtr<orvel::middleware::Texture2D>::adopt(new orvel::middleware::Texture2D());
    texture->setPixelsWide(width);
    texture->setPixelsHigh(height);
    texture->setRealTextureIndex(index);
    return texture;
}

class ArmatureStage {
    NodeMemPool _pool;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> _bytes;

public:
    static constexpr uint32_t kSlots = 8;  // slot 0: the armature's node; the rest for attached nodes

    ArmatureStage() {
        auto view = [this](size_t n) {
            _bytes.push_back(std::make_shared<std::vector<uint8_t>>(n, 0));
            return orvel::SharedBufferView(_bytes.back()->data(), n, _bytes.back());
        };
        orvel::SharedBufferView header = view(8);
        orvel::SharedBufferView signs = view(UnitCommon::kSignBytes * kSlots);
        const uint16_t one = 1;
        std::memcpy(header.bytes() + 2, &one, 2);
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            std::memcpy(signs.bytes() + slot * UnitCommon::kSignBytes + 2, &one, 2);
        _pool.updateCommonData(0, header, signs);
        orvel::SharedBufferView arrays[UnitNode::ARRAY_COUNT];
        for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) arrays[i] = view(UnitNode::kElementBytes[i] * kSlots);
        for (uint32_t slot = 0; slot < kSlots; ++slot) {
            const int32_t noParent[2] = {-1, -1};
            std::memcpy(arrays[UnitNode::PARENT].bytes() + slot * sizeof(noParent), noParent, sizeof(noParent));
            arrays[UnitNode::OPACITY].bytes()[slot] = 255;
        }
        _pool.updateNodeData(0, arrays);
        node = RefPtr<NodeProxy>::adopt(new NodeProxy(0, 0, "", ""));
        assembler = RefPtr<CustomAssembler>::adopt(new CustomAssembler());
        node->setAssembler(assembler.get());
        // One pass, so the batches' blend states can be read back.
        orvel::Vector<orvel::renderer::Pass*> passes;
        auto* pass = new orvel::renderer::Pass("p", orvel::renderer::Pass::Properties{}, orvel::renderer::DefineMap{});
        passes.pushBack(pass);
        pass->release();
        auto* technique = new orvel::renderer::Technique("t", passes);
        orvel::Vector<orvel::renderer::Technique*> techniques;
        techniques.pushBack(technique);
        technique->release();
        auto baseEffect = RefPtr<orvel::renderer::Effect>::adopt(new orvel::renderer::Effect());
        baseEffect->init(techniques);
        effect = RefPtr<EffectVariant>::adopt(new EffectVariant(baseEffect.get()));
        factory = OVFactory::getFactory();
        const orvel::Mat4 identity;
        std::memcpy(_pool.getNodeUnit(0)->worldMat(0), identity.m, sizeof(identity.m));
    }

    ~ArmatureStage() {
        if (OVFactory::isInit()) OVFactory::getFactory()->stopSchedule();
        MiddlewareManager::getInstance()->clearRemoveList();
        // Every live runtime object goes back before the instance goes, as at a restart.
        dragonBones::BaseObject::clearPool();
        OVFactory::destroyFactory();
        orvel::PoolManager::getInstance()->getCurrentPool()->clear();
        MiddlewareManager::destroyInstance();
    }

    // A node on slot of the stage's node memory, named name (identity world matrix).
    RefPtr<NodeProxy> makeNode(uint32_t slot, const std::string& name) {
        const orvel::Mat4 identity;
        std::memcpy(_pool.getNodeUnit(0)->worldMat(slot), identity.m, sizeof(identity.m));
        auto proxy = RefPtr<NodeProxy>::adopt(new NodeProxy(0, slot, name, name));
        return proxy;
    }

    void setOpacity(uint8_t opacity) {
        UnitNode* unit = _pool.getNodeUnit(0);
        unit->opacity(0)[0] = opacity;
        *unit->dirty(0) |= orvel::renderer::NodeFlag::OPACITY;
        node->updateRealOpacity();
    }

    // A display of armature "a" bound to the stage's node, on the world clock.
    OVArmatureDisplay* build(const std::string& name = "a", const std::string& dragonBonesName = "") {
        OVArmatureDisplay* display = factory->buildArmatureDisplay(name, dragonBonesName);
        if (!display) return nullptr;
        display->bindNodeProxy(node.get());
        display->setEffect(effect.get());
        factory->add(display->getArmature());
        return display;
    }

    // Update and render passes of one frame.
    static void frame(float dt) {
        MiddlewareManager::getInstance()->update(dt);
        MiddlewareManager::getInstance()->render(dt);
    }

    struct Batch {
        int32_t start;
        int32_t count;
        uint16_t src;
        uint16_t dst;
    };
    std::vector<Batch> batches() const {
        std::vector<Batch> result;
        for (uint32_t i = 0; i < assembler->getIACount(); ++i) {
            auto* ia = assembler->getIA(i);
            Batch batch{ia->getStart(), ia->getCount(), 0, 0};
            EffectVariant* variant = assembler->getEffect(i);
            if (variant && !variant->getPasses().empty()) {
                batch.src = static_cast<uint16_t>(variant->getPasses()[0]->getState(orvel::renderer::Pass::BLEND_SRC));
                batch.dst = static_cast<uint16_t>(variant->getPasses()[0]->getState(orvel::renderer::Pass::BLEND_DST));
            }
            result.push_back(batch);
        }
        return result;
    }

    // Vertex records written into the shared buffer of format 5 this frame.
    static std::vector<dragonBones::OVVertex> vertices() {
        MeshBuffer* buffer = MiddlewareManager::getInstance()->getMeshBuffer(MeshBuffer::kFormatPosUvColor);
        std::vector<dragonBones::OVVertex> result(buffer->getVB().getCurPos() / sizeof(dragonBones::OVVertex));
        if (!result.empty()) std::memcpy(result.data(), buffer->getVB().getBuffer(), result.size() * sizeof(result[0]));
        return result;
    }
    static std::vector<uint16_t> indices() {
        MeshBuffer* buffer = MiddlewareManager::getInstance()->getMeshBuffer(MeshBuffer::kFormatPosUvColor);
        std::vector<uint16_t> result(buffer->getIB().getCurPos() / 2);
        if (!result.empty()) std::memcpy(result.data(), buffer->getIB().getBuffer(), result.size() * 2);
        return result;
    }

    RefPtr<NodeProxy> node;
    RefPtr<CustomAssembler> assembler;
    RefPtr<EffectVariant> effect;
    OVFactory* factory = nullptr;
};

// GL for the mesh buffers, the script engine for the debug typed arrays.
class DBIntegrationTest : public script_test::ScriptTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the GL tests need a display (run under Xvfb)";
        script_test::ScriptTest::SetUp();
    }
};

}  // namespace dbint_test
