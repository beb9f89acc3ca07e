// OVArmatureDisplay: the proxy and display object of one armature: draws the
// armature's slots (and child armatures') into the shared mesh buffer of
// format 5 and the node's custom assembler, forwards the event types script
// listens to, and writes bone lines for debugging. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include "base/Color4B.h"
#include "base/Color4F.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "editor-support/dragonbones/IEventDispatcher.h"
#include "math/Vec2.h"

namespace orvel {
namespace middleware {
class IOTypedArray;
class Texture2D;
}  // namespace middleware
namespace renderer {
class CustomAssembler;
class EffectVariant;
class NodeProxy;
}  // namespace renderer
}  // namespace orvel
namespace se {
class Object;
}

namespace dragonBones {

class Armature;
class OVSlot;
class RealTimeAttachUtil;

class OVArmatureDisplay : public orvel::Ref, public virtual IArmatureProxy {
public:
    using DBEventCallback = std::function<void(EventObject*)>;
    // Floats of the debug buffer: 409600 bytes (MAX_DEBUG_BUFFER_SIZE).
    static constexpr uint32_t kDebugBufferBytes = 409600;
    static constexpr float kMinDebugBoneLength = 5.0f;

    // A new display in the autorelease pool.
    static OVArmatureDisplay* create();
    OVArmatureDisplay();
    ~OVArmatureDisplay() override;

    // The reference that the armature the factory builds with this display keeps; dbClear
    // gives it back.
    void keepForArmature();
    // That reference, while nothing outside the display and its armature plays or shows
    // the armature.
    uint32_t getReferencesOfOwnParts() const override;

    bool hasDBEventListener(const std::string& type) const override;
    void dispatchDBEvent(const std::string& type, EventObject* value) override;
    void addDBEventListener(const std::string& type, const std::function<void(EventObject*)>& listener) override;
    void removeDBEventListener(const std::string& type, const std::function<void(EventObject*)>& listener) override;
    void dbInit(Armature* armature) override;
    void dbClear() override;
    void dbUpdate() override {}
    void dbRender() override;
    void dispose(bool disposeProxy = true) override;
    Armature* getArmature() const override { return _armature; }
    Animation* getAnimation() const override;
    unsigned getRenderOrder() const override;

    void bindNodeProxy(orvel::renderer::NodeProxy* node);
    void setEffect(orvel::renderer::EffectVariant* effect);
    void setAttachUtil(RealTimeAttachUtil* attachUtil);
    void setColor(const orvel::Color4B& color);
    void setDBEventCallback(const DBEventCallback& callback) { _dbEventCallback = callback; }
    void setBatchEnabled(bool enabled) { _batch = enabled; }
    // The blend factors depend on it but the batch hash does not hold it: a change
    // makes the next render set every batch's blend again.
    void setOpacityModifyRGB(bool value) {
        if (value != _premultipliedAlpha) _refreshBatches = true;
        _premultipliedAlpha = value;
    }
    void setDebugBonesEnabled(bool value) { _debugDraw = value; }
    orvel::Vec2 convertToRootSpace(const orvel::Vec2& point) const;
    OVArmatureDisplay* getRootDisplay();
    se::Object* getDebugData() const;
    orvel::renderer::NodeProxy* getNodeProxy() const { return _nodeProxy.get(); }

    void traverseArmature(Armature* armature, float parentOpacity = 1.0f);

private:
    void flush(OVSlot* slot, orvel::middleware::Texture2D* texture);
    void writeDebugData();

    bool _debugDraw = false;
    Armature* _armature = nullptr;
    bool _keptByArmature = false;  // from keepForArmature to dbClear
    std::map<std::string, bool> _listenerIDMap;
    std::unique_ptr<orvel::middleware::IOTypedArray> _debugBuffer;
    orvel::Color4F _nodeColor{1.0f, 1.0f, 1.0f, 1.0f};
    int32_t _curBlendMode = -1;
    int32_t _preTextureIndex = -1;
    int32_t _curTextureIndex = -1;
    int32_t _preISegWritePos = -1;
    int32_t _curISegLen = 0;
    int32_t _materialLen = 0;
    bool _batch = false;
    bool _premultipliedAlpha = false;
    bool _refreshBatches = false;
    DBEventCallback _dbEventCallback;
    orvel::RefPtr<orvel::renderer::NodeProxy> _nodeProxy;
    orvel::RefPtr<orvel::renderer::EffectVariant> _effect;
    orvel::renderer::CustomAssembler* _assembler = nullptr;
    orvel::RefPtr<RealTimeAttachUtil> _attachUtil;
};

}  // namespace dragonBones
