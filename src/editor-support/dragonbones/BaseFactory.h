// BaseFactory: parses and keeps skeleton and atlas data by name and builds
// armatures from them; the engine's factory supplies the atlas, armature and slot
// classes through three hooks. Main thread only.
#pragma once

#include "editor-support/dragonbones/BinaryDataParser.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/JSONDataParser.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dragonBones {

class Armature;
class ArmatureData;
class BaseObject;
class DataParser;
class DisplayData;
class DragonBones;
class DragonBonesData;
class SkinData;
class Slot;
class SlotData;
class TextureAtlasData;
class TextureData;
class WorldClock;

// What buildArmature found for one armature: its data and skin, and the names to
// look textures up under.
class BuildArmaturePackage {
public:
    std::string dataName;
    std::string textureAtlasName;
    DragonBonesData* data = nullptr;
    ArmatureData* armature = nullptr;
    SkinData* skin = nullptr;
};

class BaseFactory {
public:
    // Search every data for armatures (and skins) a name does not find.
    bool autoSearch = false;

    explicit BaseFactory(DataParser* dataParser = nullptr);
    virtual ~BaseFactory();
    BaseFactory(const BaseFactory&) = delete;
    BaseFactory& operator=(const BaseFactory&) = delete;

    // JSON text, NUL-terminated. Binary data needs the sized form below.
    virtual DragonBonesData* parseDragonBonesData(const char* rawData, const std::string& name = "",
                                                  float scale = 1.0f);
    // JSON text or .dbbin bytes (told apart by the DBDT tag); the runtime copies what it keeps.
    virtual DragonBonesData* parseDragonBonesData(const char* rawData, std::size_t size, const std::string& name,
                                                  float scale);
    // Atlas JSON text (NUL-terminated) and the engine's texture for it.
    virtual TextureAtlasData* parseTextureAtlasData(const char* rawData, void* textureAtlas,
                                                    const std::string& name = "", float scale = 1.0f);
    virtual DragonBonesData* getDragonBonesData(const std::string& name) const;
    virtual void addDragonBonesData(DragonBonesData* data, const std::string& name = "");
    // With disposeData the data goes back to the pool and the armatures built from it
    // are disposed (they stop, and go back to the pool with it). Data that another name
    // or another factory still holds stays: it goes when the last of them lets it go.
    virtual void removeDragonBonesData(const std::string& name, bool disposeData = true);
    virtual std::vector<TextureAtlasData*>* getTextureAtlasData(const std::string& name);
    virtual void addTextureAtlasData(TextureAtlasData* data, const std::string& name = "");
    // With disposeData the atlas goes back to the pool (unless another name or factory
    // holds it), and the armatures showing its regions are disposed first.
    virtual void removeTextureAtlasData(const std::string& name, bool disposeData = true);
    virtual ArmatureData* getArmatureData(const std::string& name, const std::string& dragonBonesName = "") const;
    // Forgets every data (returning it to the pool when disposeData, as removeDragonBonesData does).
    virtual void clear(bool disposeData = true);
    virtual Armature* buildArmature(const std::string& armatureName, const std::string& dragonBonesName = "",
                                    const std::string& skinName = "", const std::string& textureAtlasName = "") const;
    virtual void replaceDisplay(Slot* slot, DisplayData* displayData, int displayIndex = -1) const;
    virtual bool replaceSlotDisplay(const std::string& dragonBonesName, const std::string& armatureName,
                                    const std::string& slotName, const std::string& displayName, Slot* slot,
                                    int displayIndex = -1) const;
    virtual bool replaceSkin(Armature* armature, SkinData* skin, bool isOverride = false,
                             const std::vector<std::string>& exclude = {}) const;
    virtual bool replaceAnimation(Armature* armature, ArmatureData* armatureData, bool isOverride = true) const;
    bool changeSkin(Armature* armature, SkinData* skin, const std::vector<std::string>& exclude = {}) const {
        return replaceSkin(armature, skin, false, exclude);
    }

    // Returns every object in use to its pool, each owner before what it owns (an
    // owner returns its parts itself; a part reached first would go back twice): top
    // armatures, then child armatures, skeleton and atlas data, then the rest. For the
    // engine's clean-up, once the runtime instance has returned its armatures.
    static void returnObjectsInUse();
    // Data or an atlas going back to its pool leaves the list of what factories let go
    // of (called as it is cleared): the list never keeps the address of a returned one.
    static void _forgetLetGo(const BaseObject* object);

    const std::map<std::string, DragonBonesData*>& getAllDragonBonesData() const { return _dragonBonesDataMap; }
    const std::map<std::string, std::vector<TextureAtlasData*>>& getAllTextureAtlasData() const {
        return _textureAtlasDataMap;
    }
    WorldClock* getClock() const;
    DragonBones* getDragonBones() const { return _dragonBones; }

protected:
    // Engine hooks. createTextureAtlasData(null, null) makes a new atlas record;
    // called again with the parsed record and the engine texture, it finishes it.
    virtual TextureAtlasData* createTextureAtlasData(TextureAtlasData* textureAtlasData, void* textureAtlas) const = 0;
    // Borrows an armature and initialises it with the package's data and a proxy.
    virtual Armature* createArmature(const BuildArmaturePackage& dataPackage) const = 0;
    // Borrows a slot and initialises it (Slot::init) for the armature.
    virtual Slot* createSlot(const BuildArmaturePackage& dataPackage, const SlotData* slotData,
                             Armature* armature) const = 0;

    virtual TextureData* _getTextureData(const std::string& textureAtlasName, const std::string& textureName) const;
    virtual bool _fillBuildArmaturePackage(BuildArmaturePackage& dataPackage, const std::string& dragonBonesName,
                                           const std::string& armatureName, const std::string& skinName,
                                           const std::string& textureAtlasName) const;
    virtual void _buildBones(const BuildArmaturePackage& dataPackage, Armature* armature) const;
    virtual void _buildSlots(const BuildArmaturePackage& dataPackage, Armature* armature) const;
    virtual void _buildConstraints(const BuildArmaturePackage& dataPackage, Armature* armature) const;
    virtual std::pair<void*, DisplayType> _getSlotDisplay(const BuildArmaturePackage* dataPackage,
                                                          DisplayData* displayData, DisplayData* rawDisplayData,
                                                          Slot* slot) const;

    std::map<std::string, DragonBonesData*> _dragonBonesDataMap;
    std::map<std::string, std::vector<TextureAtlasData*>> _textureAtlasDataMap;
    DragonBones* _dragonBones = nullptr;
    DataParser* _dataParser = nullptr;

    // Skeleton and atlas data by the name it was registered under.
    using NamedData = std::vector<std::pair<std::string, DragonBonesData*>>;
    using NamedAtlases = std::vector<std::pair<std::string, TextureAtlasData*>>;
    // Gives skeleton data that left the maps back to the pool (at the instance's next
    // advance, at once without one), unless a factory still holds it. Every armature
    // built from it, or holding animations, skins or displays of it, is disposed
    // first: it keeps pointers into the data, which the pool hands to the next parse.
    virtual void _disposeDragonBonesData(const NamedData& list) const;
    // The same for atlas data: the armatures showing its regions are disposed, and
    // skeleton records that kept one of its regions forget it.
    virtual void _disposeTextureAtlasData(const NamedAtlases& list) const;
    // Forgets every data as clear(false) does, and returns what no armature reads as
    // clear(true) does: for a factory that goes while displays it built play on. What
    // they read goes back once the last of them has gone (_returnLetGoData).
    void _letGoOfData();
    // Returns the data let go of above that no armature reads any more and no factory
    // holds again. Cheap when no armature went back to its pool since the last call;
    // called after each advance of the instance.
    void _returnLetGoData() const;
    // Every factory alive, in the order they were made.
    static const std::vector<BaseFactory*>& _allFactories();

private:
    void _returnLetGoData(bool always) const;
    static NamedData& _letGoData();
    static NamedAtlases& _letGoAtlases();
    static bool _isHeld(const DragonBonesData* data);
    static bool _isHeld(const TextureAtlasData* atlas);
    void _bufferOrReturn(BaseObject* object) const;

    JSONDataParser _jsonParser;
    BinaryDataParser _binaryParser;
    mutable std::vector<const ArmatureData*> _building;  // armatures being built (child armature recursion)
};

}  // namespace dragonBones
