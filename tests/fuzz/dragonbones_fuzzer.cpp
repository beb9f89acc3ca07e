// libFuzzer target for the DragonBones readers: any bytes through the .dbbin
// reader (DBDT tag) or the skeleton JSON reader, and the atlas reader. Data that is
// accepted is then built into armatures and every animation is played, faded and
// seeked, so whatever the layout checks let through is read by the runtime under
// the sanitizers. Single thread.
#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/BaseFactory.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/DragonBonesData.h"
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

constexpr float kStep = 1.0f / 60.0f;
constexpr int kStepsPerAnimation = 8;
constexpr int kAnimationsPerArmature = 3;
constexpr std::size_t kMaxArmatures = 4;

class FuzzProxy : public IArmatureProxy {
public:
    Armature* armature = nullptr;
    bool hasDBEventListener(const std::string&) const override { return true; }
    void dispatchDBEvent(const std::string&, EventObject*) override {}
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

protected:
    TextureAtlasData* createTextureAtlasData(TextureAtlasData* data, void*) const override {
        return data ? data : BaseObject::borrowObject<FuzzAtlas>();
    }
    Armature* createArmature(const BuildArmaturePackage& package) const override {
        auto* self = const_cast<FuzzFactory*>(this);
        self->proxies.emplace_back(new FuzzProxy());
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

void play(FuzzFactory& factory, DragonBones& instance, DragonBonesData* data) {
    std::size_t built = 0;
    for (const std::string& name : data->armatureNames) {
        if (built++ == kMaxArmatures) break;
        Armature* armature = factory.buildArmature(name, data->name);
        if (!armature) continue;
        instance.getClock()->add(armature);
        armature->setFlipY(built % 2 == 0);
        armature->setCacheFrameRate(built % 3 == 0 ? 30 : 0);
        Animation* animation = armature->getAnimation();
        int index = 0;
        for (const std::string& animationName : animation->getAnimationNames()) {
            if (index == kAnimationsPerArmature) break;
            AnimationState* state = (index++ % 2) ? animation->fadeIn(animationName, 0.05f, 0, index % 3, "g")
                                                  : animation->play(animationName, 2);
            for (int step = 0; step < kStepsPerAnimation; ++step) {
                if (step == 5 && state && !state->isInPool()) state->setCurrentTime(state->getTotalTime() * 0.7f);
                if (step == 6) animation->gotoAndStopByProgress(animationName, 0.5f);
                instance.advanceTime(kStep);
            }
        }
        armature->dispose();
        instance.advanceTime(kStep);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogHandler([](LogLevel, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const char* raw = reinterpret_cast<const char*>(bytes);
    DragonBones instance(nullptr);
    {
        FuzzFactory factory(&instance);
        DragonBonesData* data = factory.parseDragonBonesData(raw, size, "fuzz", 1.0f);
        if (data) play(factory, instance, data);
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
