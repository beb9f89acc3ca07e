// libFuzzer target for the DragonBones readers: any bytes through the .dbbin
// reader (DBDT tag) or the skeleton JSON reader, and the atlas reader. Data that is
// accepted is built into armatures (child armatures too) and played the way games
// play them: plain plays, cross-fades and fades interrupted by others, additive
// layers with bone masks, listeners that start the next animation (or dispose the
// armature) when one completes, skins, displays and animations swapped while
// animations run, seeks, stops, reversed and scaled time, flips, frame caches and
// hit tests. Which of these happen, in what order, is drawn from a hash of the
// input, so an input always plays the same way. Whatever the layout checks let
// through is read by the runtime under the sanitizers. Single thread.
#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationConfig.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/BaseFactory.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/IEventDispatcher.h"
#include "editor-support/dragonbones/Slot.h"
#include "editor-support/dragonbones/TextureAtlasData.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace dragonBones;

namespace {

// The name the data is registered under, and built from.
const char* const kDataName = "fuzz";
constexpr float kStep = 1.0f / 60.0f;
constexpr std::size_t kMaxArmatures = 4;
constexpr int kMovesPerArmature = 14;
constexpr int kMaxStepsPerMove = 3;

// Decisions drawn from the input's hash (FNV-1a, then xorshift).
class Choices {
public:
    Choices(const uint8_t* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) _state = (_state ^ bytes[i]) * 0x100000001b3ull;
        if (_state == 0) _state = 1;
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
    bool oneIn(uint32_t n) { return below(n) == 0; }
    float unit() { return static_cast<float>(next() % 1001) / 1000.0f; }
    template <typename T>
    const T* pick(const std::vector<T>& list) {
        return list.empty() ? nullptr : &list[below(static_cast<uint32_t>(list.size()))];
    }

private:
    uint64_t next() {
        _state ^= _state << 13;
        _state ^= _state >> 7;
        _state ^= _state << 17;
        return _state;
    }
    uint64_t _state = 0xcbf29ce484222325ull;
};

class Game;

// Listens to every event type; completions go to the game, as a script's listener would.
class FuzzProxy : public IArmatureProxy {
public:
    Armature* armature = nullptr;
    Game* game = nullptr;
    bool hasDBEventListener(const std::string&) const override { return true; }
    void dispatchDBEvent(const std::string& type, EventObject* event) override;
    void addDBEventListener(const std::string&, const std::function<void(EventObject*)>&) override {}
    void removeDBEventListener(const std::string&, const std::function<void(EventObject*)>&) override {}
    void dbInit(Armature* value) override { armature = value; }
    void dbClear() override { armature = nullptr; }
    void dbUpdate() override {}
    void dbRender() override {}
    void dispose(bool) override {}
    Armature* getArmature() const override { return armature; }
    Animation* getAnimation() const override { return armature ? armature->getAnimation() : nullptr; }
};

// Reads what an engine slot reads when it draws: the mesh record and its floats.
class FuzzSlot : public Slot {
    DRAGONBONES_POOLED(FuzzSlot)

public:
    volatile float sink = 0.0f;
    void initDisplay(void*, bool) override {}
    void disposeDisplay(void*, bool) override {}
    void onUpdateDisplay() override {}
    void addDisplay() override {}
    void replaceDisplay(void*, bool) override {}
    void removeDisplay() override {}
    void updateZOrder() override {}
    void updateFrame() override { readMesh(); }
    void updateMesh() override {
        readMesh();
        for (float value : _deformVertices->vertices) sink = sink + value;
    }
    void updateTransform() override {}
    void identityTransform() override {}
    void updateVisible() override {}
    void updateBlendMode() override {}
    void _updateColor() override {}

protected:
    FuzzSlot() { onClear(); }

private:
    void readMesh() {
        if (!_deformVertices || !_deformVertices->verticesData) return;
        const VerticesData* vertices = _deformVertices->verticesData;
        const std::vector<int16_t>& I = vertices->data->intArray;
        const std::vector<float>& F = vertices->data->floatArray;
        const unsigned o = vertices->offset;
        const int n = I.at(o);
        const unsigned f = offset16(I.at(o + 2));
        if (_displayData && _displayData->type == DisplayType::Mesh) {
            const int t = I.at(o + 1);
            for (int i = 0; i < 4 * n; ++i) sink = sink + F.at(f + unsigned(i));
            for (int i = 0; i < 3 * t; ++i) {
                if (I.at(o + 4 + unsigned(i)) >= n) __builtin_trap();
            }
        }
        if (const WeightData* weight = vertices->weight) {
            unsigned k = weight->offset + 2 + unsigned(weight->bones.size());
            unsigned v = offset16(I.at(weight->offset + 1));
            for (int i = 0; i < n; ++i) {
                const int count = I.at(k++);
                for (int j = 0; j < count; ++j) {
                    if (unsigned(I.at(k++)) >= _deformVertices->bones.size()) __builtin_trap();
                    sink = sink + F.at(v) + F.at(v + 1) + F.at(v + 2);
                    v += 3;
                }
            }
        }
    }
};

class FuzzAtlas : public TextureAtlasData {
    DRAGONBONES_POOLED(FuzzAtlas)

public:
    class Texture : public TextureData {
        DRAGONBONES_POOLED(Texture)

    protected:
        Texture() { onClear(); }
    };
    TextureData* createTexture() const override { return BaseObject::borrowObject<Texture>(); }

protected:
    FuzzAtlas() { onClear(); }
};

class FuzzFactory : public BaseFactory {
public:
    explicit FuzzFactory(DragonBones* instance) { _dragonBones = instance; }
    ~FuzzFactory() override { clear(true); }
    std::vector<std::unique_ptr<FuzzProxy>> proxies;
    Game* game = nullptr;

protected:
    TextureAtlasData* createTextureAtlasData(TextureAtlasData* data, void*) const override {
        return data ? data : BaseObject::borrowObject<FuzzAtlas>();
    }
    Armature* createArmature(const BuildArmaturePackage& package) const override {
        auto* self = const_cast<FuzzFactory*>(this);
        self->proxies.emplace_back(new FuzzProxy());
        self->proxies.back()->game = game;
        Armature* armature = BaseObject::borrowObject<Armature>();
        armature->init(package.armature, self->proxies.back().get(), nullptr, _dragonBones);
        return armature;
    }
    Slot* createSlot(const BuildArmaturePackage&, const SlotData* slotData, Armature* armature) const override {
        FuzzSlot* slot = BaseObject::borrowObject<FuzzSlot>();
        slot->init(slotData, armature, slot, slot);
        return slot;
    }
};

// One armature at a time, played as a game plays it.
class Game {
public:
    Game(FuzzFactory& factory, DragonBones& instance, DragonBonesData& data, Choices& choose)
        : _factory(factory), _instance(instance), _data(data), _choose(choose) {
        factory.game = this;
    }
    // Armatures still on their way back to the pool hear no more of this game.
    ~Game() {
        _factory.game = nullptr;
        for (auto& proxy : _factory.proxies) proxy->game = nullptr;
    }

    void playAll() {
        std::size_t built = 0;
        for (const std::string& name : _data.armatureNames) {
            if (built++ == kMaxArmatures) break;
            Armature* armature = _factory.buildArmature(name, kDataName);
            if (!armature) continue;
            _instance.getClock()->add(armature);
            armature->setFlipY(_choose.oneIn(2));
            armature->setCacheFrameRate(_choose.oneIn(3) ? 30 : 0);
            session(armature);
            // Disposed by a listener, it is already on its way back to the pool.
            if (armature->getArmatureData() && !armature->isInPool()) armature->dispose();
            advance(1);
        }
    }

    // A completion reached a listener: a game starts what comes next, or lets the armature go.
    void onEvent(Armature* armature, const std::string& type) {
        if (!armature || !armature->getArmatureData()) return;
        Animation* animation = armature->getAnimation();
        const std::string* next = _choose.pick(animation->getAnimationNames());
        if (type == EventObject::COMPLETE) {
            if (_choose.oneIn(6)) {
                armature->dispose();
            } else if (next) {
                animation->play(*next, static_cast<int>(_choose.below(3)));
            }
        } else if (type == EventObject::LOOP_COMPLETE && next && _choose.oneIn(3)) {
            animation->fadeIn(*next, 0.1f * static_cast<float>(_choose.below(4)));
        } else if (type == EventObject::FRAME_EVENT && next && _choose.oneIn(4)) {
            animation->fadeIn(*next, 0.05f, 1, 1, "reaction", AnimationFadeOutMode::SameGroup);
        }
    }

private:
    void advance(int steps) {
        for (int i = 0; i < steps; ++i) _instance.advanceTime(kStep);
    }

    bool alive(Armature* armature) const { return armature->getArmatureData() && !armature->isInPool(); }

    void session(Armature* armature) {
        const std::vector<std::string> names = armature->getAnimation()->getAnimationNames();
        if (names.empty()) {
            advance(2);
            return;
        }
        // The common start: play, a cross-fade, and a fade cut short by another. A
        // listener may let the armature go at any step; a game then stops using it.
        armature->getAnimation()->play(names[0], 0);
        advance(3);
        if (!alive(armature)) return;
        armature->getAnimation()->fadeIn(names[1 % names.size()], 0.2f);
        advance(2);
        if (!alive(armature)) return;
        armature->getAnimation()->fadeIn(names[2 % names.size()], 0.2f, 1);
        advance(2);
        for (int move = 0; move < kMovesPerArmature && alive(armature); ++move) {
            this->move(armature, names);
            if (!alive(armature)) break;
            advance(1 + static_cast<int>(_choose.below(kMaxStepsPerMove)));
        }
    }

    void move(Armature* armature, const std::vector<std::string>& names) {
        Animation* animation = armature->getAnimation();
        const std::string& name = *_choose.pick(names);
        AnimationState* state = animation->getLastAnimationState();
        switch (_choose.below(10)) {
            case 0: animation->play(name, static_cast<int>(_choose.below(4)) - 1); break;
            case 1:
                animation->fadeIn(name, _choose.unit() * 0.5f, static_cast<int>(_choose.below(3)),
                                  static_cast<int>(_choose.below(3)), _choose.oneIn(2) ? "" : "upper",
                                  static_cast<AnimationFadeOutMode>(_choose.below(6)));
                break;
            case 2: layer(armature, name); break;
            case 3: swapSkin(armature); break;
            case 4:
                if (state && !state->isInPool()) controlState(armature, state);
                break;
            case 5:
                switch (_choose.below(4)) {
                    case 0: animation->gotoAndPlayByTime(name, _choose.unit() * 2.0f, 1); break;
                    case 1: animation->gotoAndPlayByFrame(name, _choose.below(40)); break;
                    case 2: animation->gotoAndStopByProgress(name, _choose.unit() * 1.2f - 0.1f); break;
                    default: animation->gotoAndStopByTime(name, _choose.unit()); break;
                }
                break;
            case 6: {
                const auto& slots = armature->getSlots();
                if (Slot* const* slot = _choose.pick(slots)) {
                    const int count = static_cast<int>((*slot)->getDisplayList().size());
                    (*slot)->setDisplayIndex(static_cast<int>(_choose.below(static_cast<uint32_t>(count) + 2)) - 1);
                }
                break;
            }
            case 7:
                armature->setFlipX(!armature->getFlipX());
                animation->timeScale = _choose.oneIn(2) ? 1.0f : _choose.unit() * 3.0f - 0.5f;
                armature->invalidUpdate("", _choose.oneIn(2));
                armature->containsPoint(_choose.unit() * 200.0f - 100.0f, _choose.unit() * 200.0f - 100.0f);
                armature->intersectsSegment(-100.0f, _choose.unit() * 100.0f, 100.0f, -_choose.unit() * 100.0f);
                break;
            case 8:
                if (_choose.oneIn(2)) {
                    animation->stop(_choose.oneIn(2) ? name : std::string());
                } else {
                    animation->play();
                }
                break;
            default:
                // Another armature's animations on this one, as a game shares motions.
                if (const std::string* other = _choose.pick(_data.armatureNames)) {
                    _factory.replaceAnimation(armature, _data.getArmature(*other), _choose.oneIn(2));
                }
                break;
        }
    }

    // A layer above the base one, blended additively or by weight, on part of the bones.
    void layer(Armature* armature, const std::string& name) {
        Animation* animation = armature->getAnimation();
        AnimationConfig* config = animation->getAnimationConfig();
        config->animation = name;
        config->layer = 1 + static_cast<int>(_choose.below(2));
        config->group = "upper";
        config->additiveBlending = _choose.oneIn(2);
        config->weight = _choose.unit();
        config->fadeInTime = _choose.unit() * 0.3f;
        config->playTimes = static_cast<int>(_choose.below(3));
        config->fadeOutMode = AnimationFadeOutMode::SameGroup;
        if (const auto* bone = _choose.pick(armature->getBones())) {
            config->addBoneMask(armature, (*bone)->getName(), _choose.oneIn(2));
        }
        animation->playConfig(config);
    }

    // A skin of this data (or none to fall back on) swapped in while the animation runs.
    void swapSkin(Armature* armature) {
        std::vector<SkinData*> skins;
        for (const std::string& name : _data.armatureNames) {
            const ArmatureData* armatureData = _data.getArmature(name);
            if (!armatureData) continue;
            for (const auto& entry : armatureData->skins) skins.push_back(entry.second);
        }
        SkinData* const* skin = _choose.pick(skins);
        if (!skin) return;
        std::vector<std::string> exclude;
        if (const auto* slot = _choose.pick(armature->getSlots())) {
            if (_choose.oneIn(2)) exclude.push_back((*slot)->getName());
        }
        _factory.replaceSkin(armature, *skin, _choose.oneIn(2), exclude);
    }

    void controlState(Armature* armature, AnimationState* state) {
        switch (_choose.below(6)) {
            case 0: state->fadeOut(_choose.unit() * 0.3f, _choose.oneIn(2)); break;
            case 1: state->timeScale = _choose.oneIn(2) ? -1.0f : _choose.unit() * 4.0f; break;
            case 2: state->setCurrentTime(state->getTotalTime() * _choose.unit()); break;
            case 3: state->weight = _choose.unit(); break;
            case 4:
                if (const auto* bone = _choose.pick(armature->getBones())) {
                    if (_choose.oneIn(2)) {
                        state->addBoneMask((*bone)->getName(), _choose.oneIn(2));
                    } else {
                        state->removeBoneMask((*bone)->getName(), _choose.oneIn(2));
                    }
                }
                break;
            default:
                if (_choose.oneIn(2)) {
                    state->stop();
                } else {
                    state->play();
                }
                break;
        }
    }

    FuzzFactory& _factory;
    DragonBones& _instance;
    DragonBonesData& _data;
    Choices& _choose;
};

void FuzzProxy::dispatchDBEvent(const std::string& type, EventObject*) {
    if (game) game->onEvent(armature, type);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogHandler([](LogLevel, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const char* raw = reinterpret_cast<const char*>(bytes);
    Choices choose(bytes, size);
    DragonBones instance(nullptr);
    {
        FuzzFactory factory(&instance);
        DragonBonesData* data = factory.parseDragonBonesData(raw, size, kDataName, 1.0f);
        if (data) {
            Game game(factory, instance, *data, choose);
            game.playAll();
            instance.advanceTime(kStep);  // events of the last steps reach the listeners
        }
        if (!DataParser::isBinary(raw, size)) {
            std::string text(raw, size);  // the atlas reader takes NUL-terminated text
            factory.parseTextureAtlasData(text.c_str(), nullptr, "atlas");
        }
        instance.advanceTime(kStep);
        instance.advanceTime(kStep);
    }
    instance.advanceTime(kStep);
    BaseObject::clearPool();
    return 0;
}
