// Test doubles for the engine side of the DragonBones runtime (slot, armature
// proxy, atlas, factory), data file access and log capture. Main thread only.
#pragma once

#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/BaseFactory.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/IEventDispatcher.h"
#include "editor-support/dragonbones/Slot.h"
#include "editor-support/dragonbones/TextureAtlasData.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dbtest {

// tests/data/dragonbones (ORVEL_TEST_DATA names tests/data).
std::string dataPath(const std::string& file);
std::string readData(const std::string& file);
// The checker script beside the other test tools.
std::string checkerPath();

// Records every runtime log line while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<std::string>& lines() const { return _lines; }
    bool contains(const std::string& text) const;

private:
    std::vector<std::string> _lines;
};

// Sets the process-wide y direction for the test's duration.
class YDown {
public:
    explicit YDown(bool value) : _saved(dragonBones::DragonBones::yDown) { dragonBones::DragonBones::yDown = value; }
    ~YDown() { dragonBones::DragonBones::yDown = _saved; }

private:
    bool _saved;
};

struct DeliveredEvent {
    std::string type;
    std::string name;
    std::string armature;
    int advance;  // the runtime instance's advance count when delivered
    float time;
};

// Armature proxy that records delivered events for the types it listens to.
class TestProxy : public dragonBones::IArmatureProxy {
public:
    static int advanceCount;  // set by the tests before each instance advance

    std::set<std::string> listened;
    std::vector<DeliveredEvent>* log = nullptr;  // shared by the proxies of one test
    dragonBones::Armature* armature = nullptr;
    int clears = 0;
    std::function<void(dragonBones::EventObject*)> onEvent;

    bool hasDBEventListener(const std::string& type) const override { return listened.count(type) > 0; }
    void dispatchDBEvent(const std::string& type, dragonBones::EventObject* value) override;
    void addDBEventListener(const std::string& type, const std::function<void(dragonBones::EventObject*)>&) override {
        listened.insert(type);
    }
    void removeDBEventListener(const std::string& type,
                               const std::function<void(dragonBones::EventObject*)>&) override {
        listened.erase(type);
    }
    void dbInit(dragonBones::Armature* value) override { armature = value; }
    void dbClear() override {
        armature = nullptr;
        ++clears;
    }
    void dbUpdate() override {}
    void dbRender() override {}
    void dispose(bool) override {
        if (armature) armature->dispose();
    }
    dragonBones::Armature* getArmature() const override { return armature; }
    dragonBones::Animation* getAnimation() const override { return armature ? armature->getAnimation() : nullptr; }
};

// The engine slot's hooks, counted.
class TestSlot : public dragonBones::Slot {
    DRAGONBONES_POOLED(TestSlot)

public:
    int frameUpdates = 0;
    int meshUpdates = 0;
    int colorUpdates = 0;

    void initDisplay(void*, bool) override {}
    void disposeDisplay(void*, bool) override {}
    void onUpdateDisplay() override {}
    void addDisplay() override {}
    void replaceDisplay(void*, bool) override {}
    void removeDisplay() override {}
    void updateZOrder() override {}
    void updateFrame() override { ++frameUpdates; }
    void updateMesh() override { ++meshUpdates; }
    void updateTransform() override {}
    void identityTransform() override {}
    void updateVisible() override { _visible = _parent ? _parent->getVisible() : true; }
    void updateBlendMode() override {}
    void _updateColor() override { ++colorUpdates; }

protected:
    TestSlot() { onClear(); }
    void onClear() override {
        Slot::onClear();
        frameUpdates = meshUpdates = colorUpdates = 0;
    }
};

class TestTextureData : public dragonBones::TextureData {
    DRAGONBONES_POOLED(TestTextureData)

protected:
    TestTextureData() { onClear(); }
};

class TestTextureAtlasData : public dragonBones::TextureAtlasData {
    DRAGONBONES_POOLED(TestTextureAtlasData)

public:
    dragonBones::TextureData* createTexture() const override {
        return dragonBones::BaseObject::borrowObject<TestTextureData>();
    }

protected:
    TestTextureAtlasData() { onClear(); }
};

// A factory with its own runtime instance; proxies live as long as the factory.
class TestFactory : public dragonBones::BaseFactory {
public:
    std::vector<DeliveredEvent> events;
    TestProxy eventManager;
    std::set<std::string> defaultListened;  // given to every new armature's proxy

    TestFactory();
    ~TestFactory() override;
    dragonBones::DragonBones& instance() { return *_instance; }
    // Advances the runtime instance (events of the previous advance are delivered first).
    void advance(float seconds);
    TestProxy* proxyOf(dragonBones::Armature* armature) const;
    dragonBones::DragonBonesData* parseFile(const std::string& file, const std::string& name = "");

protected:
    dragonBones::TextureAtlasData* createTextureAtlasData(dragonBones::TextureAtlasData* textureAtlasData,
                                                          void* textureAtlas) const override;
    dragonBones::Armature* createArmature(const dragonBones::BuildArmaturePackage& dataPackage) const override;
    dragonBones::Slot* createSlot(const dragonBones::BuildArmaturePackage& dataPackage,
                                  const dragonBones::SlotData* slotData,
                                  dragonBones::Armature* armature) const override;

private:
    std::unique_ptr<dragonBones::DragonBones> _instance;
    mutable std::vector<std::unique_ptr<TestProxy>> _proxies;
    int _advances = 0;
};

}  // namespace dbtest
