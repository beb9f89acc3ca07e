// OVFactory: the engine's DragonBones factory: supplies the engine's atlas,
// armature display and slot classes to the runtime, loads skeleton and atlas
// files, and drives the one runtime instance as a middleware object (update:
// events of the last advance, then the clock; render: every armature through
// its display). Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include "editor-support/dragonbones/BaseFactory.h"
#include "editor-support/middleware/IMiddleware.h"

namespace dragonBones {

class OVArmatureDisplay;

class OVFactory : public BaseFactory, public orvel::middleware::IMiddleware {
public:
    static OVFactory* getFactory();
    // Returns every armature of the runtime instance to the pool, then deletes the
    // instance and the singleton, returning its data (what another factory holds too
    // stays). Refused (false, with a line) during the factory's update, where event
    // listeners run.
    static bool destroyFactory();
    static bool isInit() { return _factory != nullptr; }
    // Null while no factory has made the runtime instance.
    static WorldClock* getClock();

    OVFactory();
    // Returns what it holds to the pool, except what the displays it built still read:
    // a factory script made goes when script lets go of it, and its displays play on.
    ~OVFactory() override;

    virtual DragonBonesData* loadDragonBonesData(const std::string& filePath, const std::string& name = "",
                                                 float scale = 1.0f);
    virtual TextureAtlasData* loadTextureAtlasData(const std::string& filePath, const std::string& name = "",
                                                   float scale = 1.0f);
    virtual OVArmatureDisplay* buildArmatureDisplay(const std::string& armatureName,
                                                    const std::string& dragonBonesName = "",
                                                    const std::string& skinName = "",
                                                    const std::string& textureAtlasName = "") const;
    virtual OVArmatureDisplay* getSoundEventManager() const;

    // A ".dbbin" path is read as a binary file; anything else is the JSON text itself.
    DragonBonesData* parseDragonBonesDataByPath(const std::string& filePathOrJson, const std::string& name = "",
                                                float scale = 1.0f);
    void removeDragonBonesDataByUUID(const std::string& uuid, bool disposeData = true);
    TextureAtlasData* getTextureAtlasDataByIndex(const std::string& name, int32_t textureIndex) const;
    void removeTextureAtlasDataByIndex(const std::string& name, int32_t textureIndex);

    DragonBones* getDragonBones() const { return _dragonBones; }
    void add(Armature* armature);
    void remove(Armature* armature);
    void setTimeScale(float timeScale);
    float getTimeScale() const;

    void update(float dt) override;
    void render(float dt) override;
    uint32_t getRenderOrder() const override { return 0; }
    // The factory that made the runtime instance is driven by the middleware manager,
    // and by every manager made after a destroyInstance, until this.
    void stopSchedule();

protected:
    TextureAtlasData* createTextureAtlasData(TextureAtlasData* textureAtlasData, void* textureAtlas) const override;
    Armature* createArmature(const BuildArmaturePackage& dataPackage) const override;
    Slot* createSlot(const BuildArmaturePackage& dataPackage, const SlotData* slotData,
                     Armature* armature) const override;
    void _disposeDragonBonesData(const NamedData& list) const override;
    void _disposeTextureAtlasData(const NamedAtlases& list) const override;

private:
    DragonBonesData* parseBinaryFile(const std::string& filePath, const std::string& name, float scale);

    std::string _prevPath;
    static DragonBones* _dragonBonesInstance;
    static OVFactory* _factory;
    static bool _advancing;  // inside update: the instance is advancing
};

}  // namespace dragonBones
