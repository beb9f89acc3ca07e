// The factory base: data registration, armature building and display replacement.
#include "editor-support/dragonbones/BaseFactory.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/Constraint.h"
#include "editor-support/dragonbones/ConstraintData.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/Slot.h"
#include "editor-support/dragonbones/TextureAtlasData.h"
#include "editor-support/dragonbones/UserData.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace dragonBones {

namespace {
// Keeps skeleton and atlas data under names, builds armatures from them and swaps displays, skins
// and animations on living ones. A build resolves names into a package, then creates bones, slots
// and constraints from it, recursing for displays that are armatures themselves. Data may be
// shared between factories and read by armatures through raw pointers, so removal takes it out of
// the maps first, checks that no factory still holds it, disposes the armatures that read it and
// only then returns it. Data that a factory lets go of waits in shared lists until no armature
// reads it.
constexpr const char* kNoArmature = "No armature data \"%s\" (data \"%s\").";
constexpr const char* kSameName = "The factory already has data named \"%s\"; the new data is discarded.";
constexpr const char* kBinaryNeedsSize = "Binary skeleton data needs its size; use the sized parse call.";
constexpr const char* kNullArgument = "%s: %s is null.";
constexpr const char* kRecursiveArmature =
    "Armature \"%s\" shows itself as a child armature; the display is left empty.";
constexpr const char* kDisplayIndexTooLarge = "replaceDisplay: display index %d is too large.";
constexpr const char* kBorrowerDisposed =
    "Armature \"%s\" uses animations, skins or displays of the removed data \"%s\"; it is disposed with them.";
constexpr const char* kAtlasReaderDisposed =
    "Armature \"%s\" shows regions of the removed atlas data \"%s\"; it is disposed with them.";
// Bounds the walk up a chain of parent slots (a script can nest displays by hand).
constexpr int kMaxArmatureDepth = 64;

// What goes back to the pool with a skeleton data and an armature may keep a pointer
// to: its armature data, skins, displays, display lists, vertex records, actions,
// animations and their frame cache tables, each mapped to the data's name.
using DataRecords = std::unordered_map<const void*, const std::string*>;

// Keys are the addresses a reader could hold, including those of containers embedded in a record,
// such as a slot's display vector or a mesh's vertices. The values point at the caller's name
// string, which must outlive the map.
void collectRecords(const DragonBonesData* data, const std::string* name, DataRecords* records) {
    for (const auto& armatureEntry : data->armatures) {
        const ArmatureData* armatureData = armatureEntry.second;
        if (!armatureData) continue;
        (*records)[armatureData] = name;
        for (const ActionData* action : armatureData->defaultActions) (*records)[action] = name;
        for (const ActionData* action : armatureData->actions) (*records)[action] = name;
        for (const auto& skinEntry : armatureData->skins) {
            const SkinData* skin = skinEntry.second;
            if (!skin) continue;
            (*records)[skin] = name;
            for (const auto& slotEntry : skin->displays) {
                (*records)[&slotEntry.second] = name;
                for (const DisplayData* display : slotEntry.second) {
                    if (!display || display->parent != skin) continue;  // another skin's, which owns it
                    (*records)[display] = name;
                    if (display->type == DisplayType::Mesh) {
                        (*records)[&static_cast<const MeshDisplayData*>(display)->vertices] = name;
                    } else if (display->type == DisplayType::Path) {
                        (*records)[&static_cast<const PathDisplayData*>(display)->vertices] = name;
                    } else if (display->type == DisplayType::BoundingBox) {
                        (*records)[static_cast<const BoundingBoxDisplayData*>(display)->boundingBox] = name;
                    } else if (display->type == DisplayType::Armature) {
                        for (const ActionData* action : static_cast<const ArmatureDisplayData*>(display)->actions)
                            (*records)[action] = name;
                    }
                }
            }
        }
        for (const auto& animationEntry : armatureData->animations) {
            AnimationData* animation = animationEntry.second;
            if (!animation) continue;
            (*records)[animation] = name;
            for (const auto& indices : animation->boneCachedFrameIndices) (*records)[&indices.second] = name;
            for (const auto& indices : animation->slotCachedFrameIndices) (*records)[&indices.second] = name;
        }
    }
    // Null actions or bounding boxes may have been entered as keys above; removing that one key
    // here saves a test at each insertion.
    records->erase(nullptr);
}

// The name of the removed data one of the armature's own parts (not its child
// armatures') still points into, or null.
const std::string* recordUsed(const Armature* armature, const DataRecords& records) {
    const auto find = [&records](const void* address) -> const std::string* {
        if (!address) return nullptr;
        auto it = records.find(address);
        return it != records.end() ? it->second : nullptr;
    };
    const std::string* used = nullptr;
    // Keeps the first hit, so in the chained tests below a later miss cannot overwrite the name
    // already found.
    const auto check = [&](const void* address) {
        if (!used) used = find(address);
        return used != nullptr;
    };
    if (Animation* animation = armature->getAnimation()) {
        for (const auto& entry : animation->getAnimations()) {
            if (check(entry.second)) return used;
        }
        for (const AnimationState* state : animation->getStates()) {
            if (check(state->getAnimationData())) return used;
        }
    }
    for (const EventObject* action : armature->_actions) {
        if (check(action->actionData)) return used;
    }
    for (const Bone* bone : armature->getBones()) {
        if (check(bone->_cachedFrameIndices)) return used;
    }
    for (const Slot* slot : armature->getSlots()) {
        if (check(slot->getRawDisplayDatas()) || check(slot->getDisplayData()) || check(slot->getBoundingBoxData()) ||
            check(slot->_cachedFrameIndices)) {
            return used;
        }
        // Looked through besides the raw list because replaceDisplay can put a single display from
        // other data into a slot whose raw list still belongs to its own data.
        for (const DisplayData* display : slot->_displayDatas) {
            if (check(display)) return used;
        }
        if (const DeformVertices* deform = slot->getDeformVertices()) {
            if (check(deform->verticesData)) return used;
        }
    }
    return nullptr;
}

// Armatures built and not disposed.
std::vector<Armature*> armaturesInUse() {
    std::vector<Armature*> armatures;
    const std::size_t armatureType = Armature::getTypeIndex();
    for (BaseObject* object : BaseObject::getAllObjects()) {
        // The type index is compared before the static cast, since this walk meets pooled objects
        // of many classes. An armature without armature data has not been initialised, and the
        // callers read that pointer without a test.
        if (object->isInPool() || object->getClassTypeIndex() != armatureType) continue;
        auto* armature = static_cast<Armature*>(object);
        if (armature->getArmatureData() && !armature->_disposed) armatures.push_back(armature);
    }
    return armatures;
}

// How an armature reads records about to go back to the pool: not at all, as the
// armature of their data, or borrowing them (named, for its line).
struct Use {
    bool reads;
    const std::string* borrowed;
};

// Disposes every armature in use that reads the records (uses(armature) says how),
// with a line for each borrower. Deepest first: a child armature leaves its parent's
// slot before the parent goes, so returning the parent (at once, without an instance)
// cannot return it too.
template <class Uses>
void disposeReaders(const Uses& uses, const char* borrowerLine) {
    struct Leaving {
        int depth;
        Armature* armature;
        const std::string* borrowed;
    };
    // Readers are gathered completely before the first disposal, because disposing changes the
    // objects being walked and the parent links that depth is counted from.
    std::vector<Leaving> armatures;
    for (Armature* armature : armaturesInUse()) {
        const Use use = uses(armature);
        if (!use.reads) continue;
        // Counts the armatures above this one: a root has 0, a child in its slot 1, a grandchild
        // 2. Sorted by falling depth they leave as 2, 1, 0.
        int depth = 0;
        for (Slot* slot = armature->getParent(); slot && slot->getArmature() && depth < kMaxArmatureDepth;
             slot = slot->getArmature()->getParent()) {
            ++depth;
        }
        armatures.push_back({depth, armature, use.borrowed});
    }
    std::stable_sort(armatures.begin(), armatures.end(),
                     [](const Leaving& a, const Leaving& b) { return a.depth > b.depth; });
    for (const Leaving& entry : armatures) {
        if (entry.borrowed) {
            logMessage(LogLevel::Warning, borrowerLine, entry.armature->getName().c_str(), entry.borrowed->c_str());
        }
        entry.armature->dispose();
    }
}

// The region a display record shows, if it shows one.
TextureData* regionOf(const DisplayData* display) {
    if (!display) return nullptr;
    if (display->type == DisplayType::Image) return static_cast<const ImageDisplayData*>(display)->texture;
    if (display->type == DisplayType::Mesh) return static_cast<const MeshDisplayData*>(display)->texture;
    return nullptr;
}

// Regions of atlases about to go back to the pool, with the name of their atlas.
using Regions = std::unordered_map<const TextureData*, const std::string*>;

void collectRegions(const TextureAtlasData* atlas, const std::string* name, Regions* regions) {
    for (const auto& texture : atlas->textures) {
        // A region listed here but belonging to another atlas does not go back with this one, so
        // its readers are left alone.
        if (texture.second && texture.second->parent == atlas) (*regions)[texture.second] = name;
    }
}

// The atlas name of a region the armature's own slots show, or may show when their
// display changes (read from their display records), or null.
const std::string* regionShown(const Armature* armature, const Regions& regions) {
    const auto find = [&regions](const TextureData* texture) -> const std::string* {
        auto it = texture ? regions.find(texture) : regions.end();
        return it != regions.end() ? it->second : nullptr;
    };
    for (const Slot* slot : armature->getSlots()) {
        // Three places are searched because they can differ: the region shown now, the slot's
        // current display records, and the raw list. A slot showing one image may switch to
        // another whose region is in the leaving atlas.
        if (const std::string* name = find(slot->getTextureData())) return name;
        for (const DisplayData* display : slot->_displayDatas) {
            if (const std::string* name = find(regionOf(display))) return name;
        }
        if (const std::vector<DisplayData*>* raws = slot->getRawDisplayDatas()) {
            for (const DisplayData* display : *raws) {
                if (const std::string* name = find(regionOf(display))) return name;
            }
        }
    }
    return nullptr;
}

// Data is returned only when no factory holds it any more.
std::vector<BaseFactory*>& factories() {
    static auto* list = new std::vector<BaseFactory*>();  // never destroyed, like the pools
    return *list;
}
}  // namespace

// Registration lets _isHeld see this factory's maps, so data it shares with another factory
// survives removal there.
BaseFactory::BaseFactory(DataParser* dataParser) : _dataParser(dataParser) { factories().push_back(this); }

BaseFactory::~BaseFactory() {
    std::vector<BaseFactory*>& list = factories();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<BaseFactory*>& BaseFactory::_allFactories() { return factories(); }

// Compares pointers, not names, so data registered twice under different names is still held after
// one of them is removed. A caller that wants to dispose data must take its own entry out of the
// map first, or the data counts as held by that very entry.
bool BaseFactory::_isHeld(const DragonBonesData* data) {
    for (const BaseFactory* factory : factories()) {
        for (const auto& entry : factory->_dragonBonesDataMap) {
            if (entry.second == data) return true;
        }
    }
    return false;
}

bool BaseFactory::_isHeld(const TextureAtlasData* atlas) {
    for (const BaseFactory* factory : factories()) {
        for (const auto& entry : factory->_textureAtlasDataMap) {
            if (std::find(entry.second.begin(), entry.second.end(), atlas) != entry.second.end()) return true;
        }
    }
    return false;
}

// Called with an object that leaves use, so that the shared lists do not keep a pointer to it. The
// object is only compared, and an object that is in neither list changes nothing.
void BaseFactory::_forgetLetGo(const BaseObject* object) {
    NamedData& data = _letGoData();
    NamedAtlases& atlases = _letGoAtlases();
    data.erase(std::remove_if(data.begin(), data.end(), [&](const auto& entry) { return entry.second == object; }),
               data.end());
    atlases.erase(
        std::remove_if(atlases.begin(), atlases.end(), [&](const auto& entry) { return entry.second == object; }),
        atlases.end());
}

void BaseFactory::returnObjectsInUse() {
    // Nothing is destroyed meanwhile, so the list taken below stays valid.
    const bool deleteWhenPoolFull = BaseObject::getDeleteWhenPoolFull();
    BaseObject::setDeleteWhenPoolFull(false);
    const std::vector<BaseObject*> live = BaseObject::getAllObjects();
    const std::size_t armatureType = Armature::getTypeIndex();
    // Sets the order of return: root armatures first, then child armatures together with skeleton
    // and atlas data, then what is left. Armatures are thus cleared while the records they point
    // to are whole, and data gets to return its own records before the last pass looks for
    // leftovers.
    const auto rank = [armatureType](BaseObject* object) {
        if (object->getClassTypeIndex() == armatureType) return static_cast<Armature*>(object)->getParent() ? 1 : 0;
        if (dynamic_cast<DragonBonesData*>(object) || dynamic_cast<TextureAtlasData*>(object)) return 1;
        return 2;
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (BaseObject* object : live) {
            // An object returned as part of another earlier in the loop is already in the pool;
            // the test keeps it from being returned twice.
            if (!object->isInPool() && rank(object) == pass) object->returnToPool();
        }
    }
    BaseObject::setDeleteWhenPoolFull(deleteWhenPoolFull);
}

WorldClock* BaseFactory::getClock() const { return _dragonBones ? _dragonBones->getClock() : nullptr; }

void BaseFactory::_bufferOrReturn(BaseObject* object) const {
    // Several paths can reach the same object, so one already in the pool is ignored. With an
    // instance the return is left to its buffer, without one it happens here.
    if (!object || object->isInPool()) return;
    if (_dragonBones) {
        _dragonBones->bufferObject(object);
    } else {
        object->returnToPool();
    }
}

void BaseFactory::_disposeDragonBonesData(const NamedData& list) const {
    std::unordered_set<const DragonBonesData*> leaving;
    DataRecords records;
    // Filters out nulls, pooled data, data a factory still holds and repeats. For data listed
    // under two names, the insertion succeeds once, and the first name is the one used in the
    // warnings.
    for (const auto& entry : list) {
        if (!entry.second || entry.second->isInPool() || _isHeld(entry.second) || !leaving.insert(entry.second).second)
            continue;
        collectRecords(entry.second, &entry.first, &records);
    }
    if (leaving.empty()) return;
    // Armatures built from the data, and armatures that took animations, skins or
    // displays from it: each would read its records after they went back to the pool.
    disposeReaders(
        [&](const Armature* armature) {
            // An armature built from the leaving data is expected to go with it, so it carries no
            // name and gets no warning. Only a borrower from other data is named in the log.
            if (leaving.count(armature->getArmatureData()->parent)) return Use{true, nullptr};
            const std::string* borrowed = recordUsed(armature, records);
            return Use{borrowed != nullptr, borrowed};
        },
        kBorrowerDisposed);
    // Queued after its armatures, so they are cleared while it is still whole.
    for (const auto& entry : list) {
        // The erase succeeds once per data, so a repeated entry is returned a single time, and an
        // entry filtered out above is not returned at all.
        if (leaving.erase(entry.second)) _bufferOrReturn(entry.second);
    }
}

void BaseFactory::_disposeTextureAtlasData(const NamedAtlases& list) const {
    std::unordered_set<const TextureAtlasData*> leaving;
    Regions regions;  // the ones that go with their atlas
    for (const auto& entry : list) {
        const TextureAtlasData* atlas = entry.second;
        // Same filter as for skeleton data: an atlas that is null, pooled, still held or already
        // seen is passed over, and its regions stay out of the map.
        if (!atlas || atlas->isInPool() || _isHeld(atlas) || !leaving.insert(atlas).second) continue;
        collectRegions(atlas, &entry.first, &regions);
    }
    if (leaving.empty()) return;
    // A slot reads its region every frame, and again from its display records when
    // its display changes.
    disposeReaders(
        [&](const Armature* armature) {
            const std::string* name = regionShown(armature, regions);
            return Use{name != nullptr, name};
        },
        kAtlasReaderDisposed);
    // Skeleton records keep the region they were last built with: the next build
    // looks it up again.
    const std::size_t imageType = ImageDisplayData::getTypeIndex();
    const std::size_t meshType = MeshDisplayData::getTypeIndex();
    for (BaseObject* object : BaseObject::getAllObjects()) {
        if (object->isInPool()) continue;
        if (object->getClassTypeIndex() == imageType) {
            auto* image = static_cast<ImageDisplayData*>(object);
            if (regions.count(image->texture)) image->texture = nullptr;
        } else if (object->getClassTypeIndex() == meshType) {
            auto* mesh = static_cast<MeshDisplayData*>(object);
            if (regions.count(mesh->texture)) mesh->texture = nullptr;
        }
    }
    for (const auto& entry : list) {
        if (leaving.erase(entry.second)) _bufferOrReturn(entry.second);
    }
}

DragonBonesData* BaseFactory::parseDragonBonesData(const char* rawData, const std::string& name, float scale) {
    if (!rawData) {
        logMessage(LogLevel::Error, kNullArgument, "parseDragonBonesData", "the data");
        return nullptr;
    }
    // Binary data cannot be measured with strlen, which stops at the first zero byte, so it is
    // refused before the length is taken. The comparison ends at a terminator, so text shorter
    // than four characters is not read past its end.
    if (std::strncmp(rawData, "DBDT", 4) == 0) {
        logMessage(LogLevel::Error, "%s", kBinaryNeedsSize);
        return nullptr;
    }
    return parseDragonBonesData(rawData, std::strlen(rawData), name, scale);
}

DragonBonesData* BaseFactory::parseDragonBonesData(const char* rawData, std::size_t size, const std::string& name,
                                                   float scale) {
    // The content decides first: binary data goes to the binary parser even when a custom parser
    // was given to the constructor. That custom parser replaces only the JSON one.
    DataParser* parser = DataParser::isBinary(rawData, size) ? static_cast<DataParser*>(&_binaryParser)
                                                             : (_dataParser ? _dataParser : &_jsonParser);
    DragonBonesData* data = parser->parseDragonBonesData(rawData, size, scale);
    if (!data) return nullptr;
    const std::string key = name.empty() ? data->name : name;
    auto known = _dragonBonesDataMap.find(key);
    // Checked here and not left to addDragonBonesData, which would only log and leave the new data
    // without an owner. Nothing has been built from it yet, so it can go straight back to the
    // pool. Parsing "hero" twice therefore returns the first data both times, and a caller must
    // not assume the result comes from the text it passed.
    if (known != _dragonBonesDataMap.end() && known->second != data) {
        logMessage(LogLevel::Warning, kSameName, key.c_str());
        data->returnToPool();
        return known->second;
    }
    addDragonBonesData(data, key);
    return data;
}

TextureAtlasData* BaseFactory::parseTextureAtlasData(const char* rawData, void* textureAtlas, const std::string& name,
                                                     float scale) {
    if (!rawData) {
        logMessage(LogLevel::Error, kNullArgument, "parseTextureAtlasData", "the data");
        return nullptr;
    }
    // The create hook is called twice: with nulls to get an empty atlas record, and after a
    // successful parse with that record and the texture. A failed parse returns the record before
    // it is registered, so no map can hold a half-filled atlas.
    TextureAtlasData* atlas = createTextureAtlasData(nullptr, nullptr);
    if (!atlas) return nullptr;
    if (!_jsonParser.parseTextureAtlasData(rawData, std::strlen(rawData), *atlas, scale)) {
        atlas->returnToPool();
        return nullptr;
    }
    createTextureAtlasData(atlas, textureAtlas);
    addTextureAtlasData(atlas, name);
    return atlas;
}

DragonBonesData* BaseFactory::getDragonBonesData(const std::string& name) const {
    auto it = _dragonBonesDataMap.find(name);
    return it != _dragonBonesDataMap.end() ? it->second : nullptr;
}

void BaseFactory::addDragonBonesData(DragonBonesData* data, const std::string& name) {
    if (!data) {
        logMessage(LogLevel::Error, kNullArgument, "addDragonBonesData", "the data");
        return;
    }
    const std::string key = name.empty() ? data->name : name;
    // A name already in use is not overwritten. When a different data is passed, the call logs and
    // leaves it unregistered, so it still belongs to the caller; passing the registered data again
    // is silent.
    auto it = _dragonBonesDataMap.find(key);
    if (it != _dragonBonesDataMap.end()) {
        if (it->second != data) logMessage(LogLevel::Warning, kSameName, key.c_str());
        return;
    }
    _dragonBonesDataMap[key] = data;
}

void BaseFactory::removeDragonBonesData(const std::string& name, bool disposeData) {
    auto it = _dragonBonesDataMap.find(name);
    if (it == _dragonBonesDataMap.end()) return;
    // The pair is copied because the erase destroys the map's key and value. The erase has to come
    // before the disposal, which would otherwise find the data held by this factory and leave it
    // alone.
    const NamedData removed{{it->first, it->second}};
    _dragonBonesDataMap.erase(it);
    if (disposeData) _disposeDragonBonesData(removed);
}

std::vector<TextureAtlasData*>* BaseFactory::getTextureAtlasData(const std::string& name) {
    auto it = _textureAtlasDataMap.find(name);
    // Points at the list inside the map: it changes with later additions under the name and is
    // invalid once the name is removed or the factory cleared.
    return it != _textureAtlasDataMap.end() ? &it->second : nullptr;
}

void BaseFactory::addTextureAtlasData(TextureAtlasData* data, const std::string& name) {
    if (!data) {
        logMessage(LogLevel::Error, kNullArgument, "addTextureAtlasData", "the data");
        return;
    }
    const std::string key = name.empty() ? data->name : name;
    // Unlike skeleton data, one name may carry several atlases, for a skeleton whose regions are
    // spread over more than one texture. They are searched in the order added, and adding the same
    // atlas again has no effect.
    std::vector<TextureAtlasData*>& list = _textureAtlasDataMap[key];
    if (std::find(list.begin(), list.end(), data) == list.end()) list.push_back(data);
}

void BaseFactory::removeTextureAtlasData(const std::string& name, bool disposeData) {
    auto it = _textureAtlasDataMap.find(name);
    if (it == _textureAtlasDataMap.end()) return;
    NamedAtlases removed;
    // One name can release several atlases, so each gets its own entry with a copy of the name.
    // They are disposed as one group, which lets an armature showing regions from two of them be
    // handled once.
    for (TextureAtlasData* data : it->second) removed.emplace_back(it->first, data);
    _textureAtlasDataMap.erase(it);
    if (disposeData) _disposeTextureAtlasData(removed);
}

ArmatureData* BaseFactory::getArmatureData(const std::string& name, const std::string& dragonBonesName) const {
    BuildArmaturePackage package;
    // Uses the same lookup as a build, so an empty data name searches all registered data, and
    // with autoSearch a missing armature can come from other data than the one named.
    if (!_fillBuildArmaturePackage(package, dragonBonesName, name, "", "")) return nullptr;
    return package.armature;
}

void BaseFactory::clear(bool disposeData) {
    // Out of the maps first: what another factory holds too stays.
    std::map<std::string, DragonBonesData*> data;
    std::map<std::string, std::vector<TextureAtlasData*>> atlases;
    data.swap(_dragonBonesDataMap);
    atlases.swap(_textureAtlasDataMap);
    if (!disposeData) return;
    // Passed as one list, so an armature that reads several of these data is disposed once, before
    // any of them is returned.
    _disposeDragonBonesData(NamedData(data.begin(), data.end()));
    NamedAtlases removed;
    for (const auto& entry : atlases) {
        for (TextureAtlasData* atlas : entry.second) removed.emplace_back(entry.first, atlas);
    }
    _disposeTextureAtlasData(removed);
}

// Shared by all factories, so data stays known after the factory that loaded it has gone.
BaseFactory::NamedData& BaseFactory::_letGoData() {
    static auto* list = new NamedData();  // never destroyed, like the pools
    return *list;
}

BaseFactory::NamedAtlases& BaseFactory::_letGoAtlases() {
    static auto* list = new NamedAtlases();
    return *list;
}

void BaseFactory::_letGoOfData() {
    NamedData& data = _letGoData();
    NamedAtlases& atlases = _letGoAtlases();
    // Entries are copied to the shared lists before the maps are cleared, because they hold the
    // only remaining pointers. The final check is forced: the lists have just grown, and data
    // without readers can go at once even if no armature was returned since the last check.
    for (const auto& entry : _dragonBonesDataMap) data.emplace_back(entry);
    for (const auto& entry : _textureAtlasDataMap) {
        for (TextureAtlasData* atlas : entry.second) atlases.emplace_back(entry.first, atlas);
    }
    _dragonBonesDataMap.clear();
    _textureAtlasDataMap.clear();
    _returnLetGoData(true);
}

void BaseFactory::_returnLetGoData() const { _returnLetGoData(false); }

void BaseFactory::_returnLetGoData(bool always) const {
    // Holds the count of returned armatures at the last check. Listed data becomes free when an
    // armature that read it goes, so an unchanged count lets routine calls skip the costly scan
    // below.
    static unsigned long long checkedAt = 0;
    NamedData& data = _letGoData();
    NamedAtlases& atlases = _letGoAtlases();
    if (data.empty() && atlases.empty()) return;
    if (!always && checkedAt == Armature::returnedCount()) return;
    // Stored before the disposals, so that a call coming back in from one of them sees the work as
    // done unless more armatures have been returned meanwhile.
    checkedAt = Armature::returnedCount();
    // What a factory holds again is that factory's to return (what went back to the pool
    // left the lists then).
    const auto held = [](const auto& entry) { return !entry.second || _isHeld(entry.second); };
    data.erase(std::remove_if(data.begin(), data.end(), held), data.end());
    atlases.erase(std::remove_if(atlases.begin(), atlases.end(), held), atlases.end());
    const std::vector<Armature*> armatures = armaturesInUse();
    NamedData unread;
    NamedData stillRead;
    // Records are collected separately for each data, so one that is still read does not hold back
    // the others. Being the armature's own data or lending it a single record both count as
    // reading.
    for (const auto& entry : data) {
        DataRecords records;
        collectRecords(entry.second, &entry.first, &records);
        const bool read = std::any_of(armatures.begin(), armatures.end(), [&](const Armature* armature) {
            return armature->getArmatureData()->parent == entry.second || recordUsed(armature, records);
        });
        (read ? stillRead : unread).emplace_back(entry);
    }
    NamedAtlases unshown;
    NamedAtlases stillShown;
    for (const auto& entry : atlases) {
        Regions regions;
        collectRegions(entry.second, &entry.first, &regions);
        const bool shown = std::any_of(armatures.begin(), armatures.end(), [&](const Armature* armature) {
            return regionShown(armature, regions) != nullptr;
        });
        (shown ? stillShown : unshown).emplace_back(entry);
    }
    // Kept before disposing: a disposal returns objects, which may come back here.
    data.swap(stillRead);
    atlases.swap(stillShown);
    // These entries were just found to have no readers, so what remains is to return them and, for
    // atlases, to clear their regions from the display records. The data kept for later is already
    // back in the shared lists.
    _disposeDragonBonesData(unread);
    _disposeTextureAtlasData(unshown);
}

TextureData* BaseFactory::_getTextureData(const std::string& textureAtlasName, const std::string& textureName) const {
    // The named atlases come first and the first one with the region wins. The wider search needs
    // consent from both sides: autoSearch on the factory and on the atlas looked into. A region
    // with the same name elsewhere is thus used only when the named atlases lack it.
    auto it = _textureAtlasDataMap.find(textureAtlasName);
    if (it != _textureAtlasDataMap.end()) {
        for (TextureAtlasData* atlas : it->second) {
            if (TextureData* texture = atlas->getTexture(textureName)) return texture;
        }
    }
    if (autoSearch) {
        for (const auto& entry : _textureAtlasDataMap) {
            for (TextureAtlasData* atlas : entry.second) {
                if (!atlas->autoSearch) continue;
                if (TextureData* texture = atlas->getTexture(textureName)) return texture;
            }
        }
    }
    return nullptr;
}

bool BaseFactory::_fillBuildArmaturePackage(BuildArmaturePackage& package, const std::string& dragonBonesName,
                                            const std::string& armatureName, const std::string& skinName,
                                            const std::string& textureAtlasName) const {
    DragonBonesData* data = nullptr;
    ArmatureData* armatureData = nullptr;
    std::string dataName = dragonBonesName;
    if (!dataName.empty()) {
        data = getDragonBonesData(dataName);
        if (data) armatureData = data->getArmature(armatureName);
    }
    // Reached when no data was named, or when the named one is unknown or lacks the armature.
    // Without a name, each data is tried in key order whatever its autoSearch flag; with a name,
    // the factory and the candidate must both allow it. Asking for "sword" in "hero" can so end
    // with dataName "weapons", and that resolved name is the one used for regions and child
    // armatures.
    if (!armatureData && (dataName.empty() || autoSearch)) {
        for (const auto& entry : _dragonBonesDataMap) {
            if (!dragonBonesName.empty() && !entry.second->autoSearch) continue;
            armatureData = entry.second->getArmature(armatureName);
            if (armatureData) {
                dataName = entry.first;
                data = entry.second;
                break;
            }
        }
    }
    if (!armatureData) return false;
    package.dataName = dataName;
    package.textureAtlasName = textureAtlasName;
    package.data = data;
    package.armature = armatureData;
    package.skin = skinName.empty() ? nullptr : armatureData->getSkin(skinName);
    // An unknown skin name falls back silently to the default skin. The result may still be null,
    // which _buildSlots allows for.
    if (!package.skin) package.skin = armatureData->defaultSkin;
    return true;
}

Armature* BaseFactory::buildArmature(const std::string& armatureName, const std::string& dragonBonesName,
                                     const std::string& skinName, const std::string& textureAtlasName) const {
    BuildArmaturePackage package;
    if (!_fillBuildArmaturePackage(package, dragonBonesName, armatureName, skinName, textureAtlasName)) {
        logMessage(LogLevel::Warning, kNoArmature, armatureName.c_str(), dragonBonesName.c_str());
        return nullptr;
    }
    // _building holds the chain of armatures under construction, not a history. If A shows B and B
    // shows A, the inner call for A finds it in [A, B] and returns null, which ends the recursion.
    // Two slots showing the same child are fine, because its entry is popped after the first
    // build.
    if (std::find(_building.begin(), _building.end(), package.armature) != _building.end()) {
        logMessage(LogLevel::Error, kRecursiveArmature, armatureName.c_str());
        return nullptr;
    }
    Armature* armature = createArmature(package);
    if (!armature) return nullptr;
    // Must be pushed before the slots are built, since _getSlotDisplay calls buildArmature again
    // for child armatures, and popped on the way out, or the next build of the same armature would
    // be refused as recursive.
    _building.push_back(package.armature);
    _buildBones(package, armature);
    _buildSlots(package, armature);
    _buildConstraints(package, armature);
    _building.pop_back();
    armature->invalidUpdate("", true);
    armature->advanceTime(0.0f);  // the setup pose
    return armature;
}

void BaseFactory::_buildBones(const BuildArmaturePackage& package, Armature* armature) const {
    // Follows the order made by sortBones, so a bone's parent and constraint targets are created
    // before the bone itself. The record's type chooses between Surface and Bone, and it is also
    // what permits the cast to SurfaceData.
    for (const BoneData* boneData : package.armature->sortedBones) {
        if (boneData->type == BoneType::Surface) {
            Surface* surface = BaseObject::borrowObject<Surface>();
            surface->init(static_cast<const SurfaceData*>(boneData), armature);
        } else {
            Bone* bone = BaseObject::borrowObject<Bone>();
            bone->init(boneData, armature);
        }
    }
}

void BaseFactory::_buildConstraints(const BuildArmaturePackage& package, Armature* armature) const {
    for (const ConstraintData* constraintData : package.armature->sortedConstraints) {
        // Only IK constraints are instantiated; records of another type are passed over without a
        // message.
        if (constraintData->type != ConstraintType::IK) continue;
        IKConstraint* constraint = BaseObject::borrowObject<IKConstraint>();
        constraint->init(constraintData, armature);
    }
}

void BaseFactory::_buildSlots(const BuildArmaturePackage& package, Armature* armature) const {
    const SkinData* currentSkin = package.skin;
    const SkinData* defaultSkin = package.armature->defaultSkin;
    for (const SlotData* slotData : package.armature->sortedSlots) {
        // The chosen skin's displays for this slot, else the default skin's.
        const std::vector<DisplayData*>* displays = currentSkin ? currentSkin->getDisplays(slotData->name) : nullptr;
        // The fallback is per slot, not per display: a skin that lists one display for a slot
        // hides the whole default list for it, while a skin without the slot takes the default
        // list complete.
        if (!displays && defaultSkin) displays = defaultSkin->getDisplays(slotData->name);
        Slot* slot = createSlot(package, slotData, armature);
        if (!slot) continue;
        std::vector<Slot::DisplayPair> displayList;
        if (displays) {
            // A null display still adds an empty pair, which keeps this list parallel to the raw
            // one, so displayIndex means the same entry in both.
            for (DisplayData* displayData : *displays) {
                displayList.push_back(_getSlotDisplay(&package, displayData, displayData, slot));
            }
        }
        // The order counts: the records, then the display objects made from them, then the index
        // that selects one. The index would otherwise be applied to an empty list. A slot without
        // displays receives null and an empty list.
        slot->setRawDisplayDatas(displays);
        slot->_setDisplayList(displayList);
        slot->_setDisplayIndex(slotData->displayIndex, true);
    }
}

std::pair<void*, DisplayType> BaseFactory::_getSlotDisplay(const BuildArmaturePackage* package,
                                                           DisplayData* displayData, DisplayData* rawDisplayData,
                                                           Slot* slot) const {
    (void)rawDisplayData;
    if (!displayData) return {nullptr, DisplayType::None};
    // The replace methods pass no package. The regions already stored in the records are then used
    // as they are, and a child armature is searched by name in all registered data.
    const std::string dataName = package ? package->dataName : std::string();
    switch (displayData->type) {
        case DisplayType::Image: {
            ImageDisplayData* image = static_cast<ImageDisplayData*>(displayData);
            // An atlas named for the build overrides the stored region, but only if it has the
            // path; otherwise the earlier region stays. Without such a name, the lookup runs just
            // once, while the record has no region. The result is written to the display record,
            // so later builds from the same data start with it.
            if (package && !package->textureAtlasName.empty()) {
                if (TextureData* texture = _getTextureData(package->textureAtlasName, image->path))
                    image->texture = texture;
            } else if (!image->texture && package) {
                image->texture = _getTextureData(dataName, image->path);
            }
            return {slot->getRawDisplay(), DisplayType::Image};
        }
        case DisplayType::Mesh: {
            MeshDisplayData* mesh = static_cast<MeshDisplayData*>(displayData);
            // Follows the same rules as the image case, with the mesh's own path and the slot's
            // mesh display.
            if (package && !package->textureAtlasName.empty()) {
                if (TextureData* texture = _getTextureData(package->textureAtlasName, mesh->path))
                    mesh->texture = texture;
            } else if (!mesh->texture && package) {
                mesh->texture = _getTextureData(dataName, mesh->path);
            }
            return {slot->getMeshDisplay(), DisplayType::Mesh};
        }
        case DisplayType::Armature: {
            ArmatureDisplayData* armatureDisplay = static_cast<ArmatureDisplayData*>(displayData);
            // Recurses with the resolved data name and the same atlas override, and with an empty
            // skin name, so a child wears its default skin. When the child cannot be built, the
            // pair keeps its Armature type with a null object, which readers of the list have to
            // test.
            Armature* child =
                buildArmature(armatureDisplay->path, dataName, "", package ? package->textureAtlasName : std::string());
            if (!child) return {nullptr, DisplayType::Armature};
            child->inheritAnimation = armatureDisplay->inheritAnimation;
            if (!child->inheritAnimation) {
                // Not driven by its parent: start it now, by its display's actions, else its own.
                const std::vector<ActionData*>* actions = &armatureDisplay->actions;
                if (actions->empty()) actions = &child->getArmatureData()->defaultActions;
                if (!actions->empty()) {
                    for (const ActionData* action : *actions) {
                        EventObject* event = BaseObject::borrowObject<EventObject>();
                        // The events are buffered at the armature that owns the slot, not at the
                        // child, and carry the slot so that the child they are meant for can be
                        // found. With no actions on the display or on the child's data, the child
                        // just starts playing.
                        EventObject::actionDataToInstance(action, event, slot->getArmature());
                        event->slot = slot;
                        slot->getArmature()->_bufferAction(event, false);
                    }
                } else {
                    child->getAnimation()->play();
                }
            }
            armatureDisplay->armature = child->getArmatureData();
            // Stored as a plain pointer; the Armature type beside it is what lets replaceAnimation
            // cast it back.
            return {child, DisplayType::Armature};
        }
        default: return {nullptr, displayData->type};
    }
}

void BaseFactory::replaceDisplay(Slot* slot, DisplayData* displayData, int displayIndex) const {
    if (!slot) {
        logMessage(LogLevel::Error, kNullArgument, "replaceDisplay", "the slot");
        return;
    }
    // A negative index means the display now shown, and if the slot shows none, the first one:
    // with a current index of -1 the replacement goes to 0.
    if (displayIndex < 0) displayIndex = slot->getDisplayIndex();
    if (displayIndex < 0) displayIndex = 0;
    // The list below is grown up to the index, so this limit keeps a wild value from allocating a
    // huge one.
    if (displayIndex > Slot::kMaxDisplayIndex) {
        logMessage(LogLevel::Error, kDisplayIndexTooLarge, displayIndex);
        return;
    }
    // The slot's record is replaced before the display object, so that the two agree when
    // setDisplayList takes effect.
    slot->replaceDisplayData(displayData, displayIndex);
    std::vector<Slot::DisplayPair> displayList = slot->getDisplayList();
    if (displayList.size() <= std::size_t(displayIndex)) {
        // Entries added in between are empty: index 3 on a list of one gives four entries, with 1
        // and 2 showing nothing.
        displayList.resize(std::size_t(displayIndex) + 1, {nullptr, DisplayType::None});
    }
    if (displayData) {
        const std::vector<DisplayData*>* raws = slot->getRawDisplayDatas();
        DisplayData* raw =
            raws && std::size_t(displayIndex) < raws->size() ? (*raws)[std::size_t(displayIndex)] : nullptr;
        displayList[std::size_t(displayIndex)] = _getSlotDisplay(nullptr, displayData, raw, slot);
    } else {
        displayList[std::size_t(displayIndex)] = {nullptr, DisplayType::None};
    }
    slot->setDisplayList(displayList);
}

bool BaseFactory::replaceSlotDisplay(const std::string& dragonBonesName, const std::string& armatureName,
                                     const std::string& slotName, const std::string& displayName, Slot* slot,
                                     int displayIndex) const {
    if (!slot) {
        logMessage(LogLevel::Error, kNullArgument, "replaceSlotDisplay", "the slot");
        return false;
    }
    // Only the default skin of the found armature is searched. If the armature, its skin or the
    // display is missing, the result is false and the slot stays as it was.
    ArmatureData* armatureData = getArmatureData(armatureName, dragonBonesName);
    if (!armatureData || !armatureData->defaultSkin) return false;
    DisplayData* displayData = armatureData->defaultSkin->getDisplay(slotName, displayName);
    if (!displayData) return false;
    replaceDisplay(slot, displayData, displayIndex);
    return true;
}

bool BaseFactory::replaceSkin(Armature* armature, SkinData* skin, bool isOverride,
                              const std::vector<std::string>& exclude) const {
    if (!armature || !skin) {
        logMessage(LogLevel::Error, kNullArgument, "replaceSkin", !armature ? "the armature" : "the skin");
        return false;
    }
    bool success = false;
    // The fallback comes from the armature the skin belongs to, not from the one being dressed, so
    // a skin that covers a few slots brings the rest of its own set along.
    const SkinData* defaultSkin = skin->parent ? skin->parent->defaultSkin : nullptr;
    for (Slot* slot : armature->getSlots()) {
        if (std::find(exclude.begin(), exclude.end(), slot->getName()) != exclude.end()) continue;
        const std::vector<DisplayData*>* displays = skin->getDisplays(slot->getName());
        if (!displays) {
            if (defaultSkin && skin != defaultSkin) displays = defaultSkin->getDisplays(slot->getName());
            if (!displays) {
                // Neither skin knows this slot. With isOverride it is emptied, without it the slot
                // keeps what it shows; in both cases it does not count towards success.
                if (isOverride) {
                    slot->setRawDisplayDatas(nullptr);
                    slot->setDisplayList({});
                }
                continue;
            }
        }
        std::vector<Slot::DisplayPair> displayList;
        for (DisplayData* displayData : *displays)
            displayList.push_back(_getSlotDisplay(nullptr, displayData, nullptr, slot));
        success = true;
        // The slot now points straight into the skin's lists. The armature has become a reader of
        // that skin's data, and removing the data with disposal disposes this armature too. The
        // raw list goes first, as in _buildSlots.
        slot->setRawDisplayDatas(displays);
        slot->setDisplayList(displayList);
    }
    return success;
}

bool BaseFactory::replaceAnimation(Armature* armature, ArmatureData* armatureData, bool isOverride) const {
    if (!armature || !armatureData) {
        logMessage(LogLevel::Error, kNullArgument, "replaceAnimation", !armature ? "the armature" : "the data");
        return false;
    }
    const SkinData* skin = armatureData->defaultSkin;
    // The default skin is needed to match child armatures below, so without one the call fails
    // before the animations are touched.
    if (!skin || !armature->getAnimation()) return false;
    if (isOverride) {
        armature->getAnimation()->setAnimations(armatureData->animations);
    } else {
        // Merges into a copy, with the new data winning on equal names: idle and walk, given walk
        // and run, become idle, the new walk and run. With isOverride, idle would be gone.
        std::map<std::string, AnimationData*> animations = armature->getAnimation()->getAnimations();
        for (const auto& entry : armatureData->animations) animations[entry.first] = entry.second;
        armature->getAnimation()->setAnimations(animations);
    }
    // Child armatures follow their parent. A child shown in a slot is matched with the new data by
    // slot name and position in the display list, and the record found there names the armature
    // whose animations it receives.
    for (Slot* slot : armature->getSlots()) {
        const std::vector<DisplayData*>* displays = skin->getDisplays(slot->getName());
        std::size_t index = 0;
        for (const Slot::DisplayPair& pair : slot->getDisplayList()) {
            if (pair.second == DisplayType::Armature && pair.first && displays && index < displays->size()) {
                const DisplayData* displayData = (*displays)[index];
                // The data name is reached through the display's skin and that skin's armature; if
                // a link is missing, the child keeps its animations.
                if (displayData && displayData->type == DisplayType::Armature && displayData->parent &&
                    displayData->parent->parent && displayData->parent->parent->parent) {
                    ArmatureData* childData =
                        getArmatureData(displayData->path, displayData->parent->parent->parent->name);
                    if (childData) replaceAnimation(static_cast<Armature*>(pair.first), childData, isOverride);
                }
            }
            // Advances for skipped pairs as well, or the displays after an image would be compared
            // with the wrong record.
            ++index;
        }
    }
    return true;
}

}  // namespace dragonBones
