// Test doubles of the DragonBones engine side.
#include "DragonBonesTestSupport.h"

#include "TempDir.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <algorithm>

namespace dbtest {

using namespace dragonBones;

// Builds a runtime instance whose armatures, slots and atlases are test doubles, and collects
// their events in one list. The factory gives each armature it creates its own proxy, and those
// proxies and the event manager append to the factory's list. The advance counter that stamps each
// record is static, so all factories share it and the last one to advance sets it.
int TestProxy::advanceCount = 0;

std::string dataPath(const std::string& file) {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/dragonbones/" + file;
}

std::string readData(const std::string& file) { return testutil::readFile(dataPath(file)); }

std::string checkerPath() {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/../tools/dragonbones_check.py";
}

LogCapture::LogCapture() {
    setLogHandler([this](LogLevel, const std::string& text) { _lines.push_back(text); });
}

// The handler holds a pointer to this object, so it must be gone before the lines are destroyed.
LogCapture::~LogCapture() { setLogHandler(nullptr); }

bool LogCapture::contains(const std::string& text) const {
    for (const std::string& line : _lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void TestProxy::dispatchDBEvent(const std::string& type, EventObject* value) {
    if (!listened.count(type)) return;
    if (log) {
        log->push_back({type, value->name, value->armature ? value->armature->getName() : std::string(), advanceCount,
                        value->time});
    }
    // Runs after logging, so a callback finds its own event already at the end of the log.
    if (onEvent) onEvent(value);
}

TestFactory::TestFactory() : _instance(new DragonBones(&eventManager)) {
    _dragonBones = _instance.get();
    eventManager.log = &events;
}

TestFactory::~TestFactory() {
    // Armatures still alive go back to the pool before their proxies go.
    for (auto& proxy : _proxies) {
        // dbClear nulls the pointer, so armatures already released are skipped.
        if (proxy->armature) proxy->armature->returnToPool();
    }
    clear(false);
    // The instance is destroyed with this class's members, before the base destructor runs, which
    // must not see a dangling pointer.
    _dragonBones = nullptr;
}

void TestFactory::advance(float seconds) {
    // Counted before the instance runs, so events delivered during the first call carry 1.
    TestProxy::advanceCount = ++_advances;
    _instance->advanceTime(seconds);
}

TestProxy* TestFactory::proxyOf(Armature* armature) const {
    return armature ? static_cast<TestProxy*>(armature->getProxy()) : nullptr;
}

DragonBonesData* TestFactory::parseFile(const std::string& file, const std::string& name) {
    const std::string bytes = readData(file);
    return parseDragonBonesData(bytes.data(), bytes.size(), name, 1.0f);
}

TextureAtlasData* TestFactory::createTextureAtlasData(TextureAtlasData* textureAtlasData, void*) const {
    if (!textureAtlasData) return BaseObject::borrowObject<TestTextureAtlasData>();
    return textureAtlasData;
}

Armature* TestFactory::createArmature(const BuildArmaturePackage& dataPackage) const {
    Armature* armature = BaseObject::borrowObject<Armature>();
    // Held by pointer, so a proxy's address survives growth of the vector.
    _proxies.emplace_back(new TestProxy());
    TestProxy* proxy = _proxies.back().get();
    proxy->log = const_cast<std::vector<DeliveredEvent>*>(&events);
    // A copy: later changes to the defaults don't reach armatures already built.
    proxy->listened = defaultListened;
    armature->init(dataPackage.armature, proxy, proxy, _dragonBones);
    return armature;
}

Slot* TestFactory::createSlot(const BuildArmaturePackage&, const SlotData* slotData, Armature* armature) const {
    TestSlot* slot = BaseObject::borrowObject<TestSlot>();
    slot->init(slotData, armature, slot, slot);
    return slot;
}

}  // namespace dbtest
