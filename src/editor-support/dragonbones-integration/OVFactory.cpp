// The engine factory: loading, pooled creation of the engine classes and the
// per-frame drive of the runtime instance. Main thread only.
#include "editor-support/dragonbones-integration/OVFactory.h"

#include "base/Data.h"
#include "base/Log.h"
#include "base/MainThread.h"
#include "editor-support/dragonbones-integration/OVArmatureCacheDisplay.h"
#include "editor-support/dragonbones-integration/OVArmatureDisplay.h"
#include "editor-support/dragonbones-integration/OVSlot.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/WorldClock.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "platform/FileUtils.h"

namespace dragonBones {

DragonBones* OVFactory::_dragonBonesInstance = nullptr;
OVFactory* OVFactory::_factory = nullptr;
bool OVFactory::_advancing = false;

namespace {
const char* const kJsonMarker = ".json";
const char* const kBinaryMarker = ".dbbin";
const char* const kUnreadableFile = "DragonBones: cannot read \"%s\"";
const char* const kDestroyWhileAdvancing =
    "DragonBones: destroyFactory during the factory's update (an event listener) is refused";
}  // namespace

OVFactory* OVFactory::getFactory() {
    if (!_factory) _factory = new OVFactory();
    return _factory;
}

bool OVFactory::destroyFactory() {
    if (_advancing) {
        // An event listener of this advance: the instance is still in use below it.
        orvel::log("%s", kDestroyWhileAdvancing);
        return false;
    }
    if (_dragonBonesInstance) {
        // Armatures of the instance (cache armatures too) would keep its address.
        _dragonBonesInstance->returnArmatures();
        // Shared caches without their armature would never play again.
        ArmatureCacheMgr::removeCachesOfDisposedArmatures();
        // The event manager display goes with the instance that was made with it
        // (it would otherwise keep its script callback for the rest of the process).
        auto* eventManager = dynamic_cast<OVArmatureDisplay*>(_dragonBonesInstance->getEventManager());
        delete _dragonBonesInstance;
        _dragonBonesInstance = nullptr;
        if (eventManager) eventManager->release();
        // Factories script made share the instance: none keeps its address, and the one
        // that drove it stops. The next instance is theirs too.
        for (BaseFactory* factory : _allFactories()) {
            if (auto* engineFactory = dynamic_cast<OVFactory*>(factory)) {
                engineFactory->stopSchedule();
                engineFactory->_dragonBones = nullptr;
            }
        }
    }
    if (_factory) {
        // Its data goes back to the pool: no armature reads it any more.
        _factory->clear(true);
        delete _factory;
        _factory = nullptr;
    }
    return true;
}

WorldClock* OVFactory::getClock() { return _dragonBonesInstance ? _dragonBonesInstance->getClock() : nullptr; }

OVFactory::OVFactory() : BaseFactory(nullptr) {
    if (!_dragonBonesInstance) {
        OVArmatureDisplay* eventManager = OVArmatureDisplay::create();
        eventManager->retain();
        _dragonBonesInstance = new DragonBones(eventManager);
        // Every manager drives it, also one made after MiddlewareManager.destroyInstance:
        // nothing else could register it again.
        orvel::middleware::MiddlewareManager::addResident(this);
        // Factories that outlived the last instance build on this one.
        for (BaseFactory* factory : _allFactories()) {
            if (auto* engineFactory = dynamic_cast<OVFactory*>(factory))
                engineFactory->_dragonBones = _dragonBonesInstance;
        }
    }
    _dragonBones = _dragonBonesInstance;
}

OVFactory::~OVFactory() {
    // The middleware manager would call it at the next frame (nothing when it was not registered).
    stopSchedule();
    // Script let go of it: what it holds goes back to the pool, except what displays
    // it built still read (and what another factory holds).
    _letGoOfData();
}

TextureAtlasData* OVFactory::createTextureAtlasData(TextureAtlasData* textureAtlasData, void* textureAtlas) const {
    if (!textureAtlasData) return BaseObject::borrowObject<OVTextureAtlasData>();
    const auto slash = _prevPath.rfind('/');
    if (slash != std::string::npos) {
        textureAtlasData->imagePath = _prevPath.substr(0, slash + 1) + textureAtlasData->imagePath;
    }
    if (textureAtlas) {
        static_cast<OVTextureAtlasData*>(textureAtlasData)
            ->setRenderTexture(static_cast<orvel::middleware::Texture2D*>(textureAtlas));
    }
    return textureAtlasData;
}

Armature* OVFactory::createArmature(const BuildArmaturePackage& dataPackage) const {
    Armature* armature = BaseObject::borrowObject<Armature>();
    OVArmatureDisplay* display = OVArmatureDisplay::create();
    display->keepForArmature();
    armature->init(dataPackage.armature, display, display, _dragonBones);
    return armature;
}

Slot* OVFactory::createSlot(const BuildArmaturePackage&, const SlotData* slotData, Armature* armature) const {
    OVSlot* slot = BaseObject::borrowObject<OVSlot>();
    slot->init(slotData, armature, slot, slot);
    return slot;
}

void OVFactory::_disposeDragonBonesData(const NamedData& list) const {
    BaseFactory::_disposeDragonBonesData(list);
    // A shared cache whose armature went with the data would never play again.
    ArmatureCacheMgr::removeCachesOfDisposedArmatures();
}

void OVFactory::_disposeTextureAtlasData(const NamedAtlases& list) const {
    BaseFactory::_disposeTextureAtlasData(list);
    ArmatureCacheMgr::removeCachesOfDisposedArmatures();
}

DragonBonesData* OVFactory::parseBinaryFile(const std::string& filePath, const std::string& name, float scale) {
    const std::string fullPath = orvel::FileUtils::getInstance()->fullPathForFilename(filePath);
    orvel::Data data;
    if (orvel::FileUtils::getInstance()->getContents(fullPath, &data) != orvel::FileUtils::Status::OK ||
        data.isNull()) {
        orvel::log(kUnreadableFile, filePath.c_str());
        return nullptr;
    }
    // The runtime copies what it keeps; the bytes go with data.
    return parseDragonBonesData(reinterpret_cast<const char*>(data.getBytes()), static_cast<size_t>(data.getSize()),
                                name, scale);
}

DragonBonesData* OVFactory::loadDragonBonesData(const std::string& filePath, const std::string& name, float scale) {
    if (!name.empty()) {
        if (DragonBonesData* existing = getDragonBonesData(name)) return existing;
    }
    auto* files = orvel::FileUtils::getInstance();
    const std::string fullPath = files->fullPathForFilename(filePath);
    if (!files->isFileExist(filePath)) return nullptr;
    if (fullPath.find(kJsonMarker) != std::string::npos) {
        const std::string text = files->getStringFromFile(filePath);
        if (text.empty()) return nullptr;
        return parseDragonBonesData(text.c_str(), name, scale);
    }
    return parseBinaryFile(filePath, name, scale);
}

TextureAtlasData* OVFactory::loadTextureAtlasData(const std::string& filePath, const std::string& name, float scale) {
    auto* files = orvel::FileUtils::getInstance();
    _prevPath = files->fullPathForFilename(filePath);
    const std::string text = files->getStringFromFile(_prevPath);
    if (text.empty()) return nullptr;
    return BaseFactory::parseTextureAtlasData(text.c_str(), nullptr, name, scale);
}

DragonBonesData* OVFactory::parseDragonBonesDataByPath(const std::string& filePathOrJson, const std::string& name,
                                                       float scale) {
    if (!name.empty()) {
        if (DragonBonesData* existing = getDragonBonesData(name)) return existing;
    }
    if (filePathOrJson.find(kBinaryMarker) != std::string::npos) {
        if (!orvel::FileUtils::getInstance()->isFileExist(filePathOrJson)) return nullptr;
        return parseBinaryFile(filePathOrJson, name, scale);
    }
    return parseDragonBonesData(filePathOrJson.c_str(), name, scale);
}

OVArmatureDisplay* OVFactory::buildArmatureDisplay(const std::string& armatureName, const std::string& dragonBonesName,
                                                   const std::string& skinName,
                                                   const std::string& textureAtlasName) const {
    Armature* armature = buildArmature(armatureName, dragonBonesName, skinName, textureAtlasName);
    if (!armature) return nullptr;
    return static_cast<OVArmatureDisplay*>(armature->getDisplay());
}

OVArmatureDisplay* OVFactory::getSoundEventManager() const {
    if (!_dragonBones) return nullptr;
    return dynamic_cast<OVArmatureDisplay*>(_dragonBones->getEventManager());
}

void OVFactory::removeDragonBonesDataByUUID(const std::string& uuid, bool disposeData) {
    NamedData removed;
    for (auto it = _dragonBonesDataMap.begin(); it != _dragonBonesDataMap.end();) {
        if (it->first.find(uuid) != std::string::npos) {
            removed.emplace_back(it->first, it->second);
            it = _dragonBonesDataMap.erase(it);
        } else {
            ++it;
        }
    }
    if (disposeData) _disposeDragonBonesData(removed);
}

TextureAtlasData* OVFactory::getTextureAtlasDataByIndex(const std::string& name, int32_t textureIndex) const {
    auto it = _textureAtlasDataMap.find(name);
    if (it == _textureAtlasDataMap.end()) return nullptr;
    for (TextureAtlasData* data : it->second) {
        auto* atlas = static_cast<OVTextureAtlasData*>(data);
        if (atlas && atlas->getRenderTexture() && atlas->getRenderTexture()->getRealTextureIndex() == textureIndex) {
            return atlas;
        }
    }
    return nullptr;
}

void OVFactory::removeTextureAtlasDataByIndex(const std::string& name, int32_t textureIndex) {
    auto it = _textureAtlasDataMap.find(name);
    if (it == _textureAtlasDataMap.end()) return;
    auto& list = it->second;
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        auto* atlas = static_cast<OVTextureAtlasData*>(*entry);
        if (atlas && atlas->getRenderTexture() && atlas->getRenderTexture()->getRealTextureIndex() == textureIndex) {
            list.erase(entry);
            break;
        }
    }
    if (list.empty()) _textureAtlasDataMap.erase(it);
}

void OVFactory::add(Armature* armature) {
    if (WorldClock* clock = getClock()) clock->add(armature);
}

void OVFactory::remove(Armature* armature) {
    if (WorldClock* clock = getClock()) clock->remove(armature);
}

void OVFactory::setTimeScale(float timeScale) {
    if (WorldClock* clock = getClock()) clock->timeScale = timeScale;
}

float OVFactory::getTimeScale() const {
    WorldClock* clock = getClock();
    return clock ? clock->timeScale : 1.0f;
}

void OVFactory::update(float dt) {
    ORVEL_ASSERT_MAIN_THREAD("OVFactory::update");
    if (!_dragonBones) return;
    const bool outer = !_advancing;
    _advancing = true;
    _dragonBones->advanceTime(dt);
    if (outer) {
        _advancing = false;
        // Armatures disposed before this advance have gone back to their pool now.
        _returnLetGoData();
    }
}

void OVFactory::render(float) {
    ORVEL_ASSERT_MAIN_THREAD("OVFactory::render");
    if (_dragonBones) _dragonBones->render();
}

void OVFactory::stopSchedule() { orvel::middleware::MiddlewareManager::removeResident(this); }

}  // namespace dragonBones
