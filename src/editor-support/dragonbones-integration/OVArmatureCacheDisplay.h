// Cache-mode armature display and the cache manager: a middleware object that
// plays one animation from the baked frames of an ArmatureCache (private, or
// shared per armature key through ArmatureCacheMgr), raising "start",
// "complete" and "loopComplete", and copies each frame into the shared mesh
// buffer with one draw per segment. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include "base/Color4B.h"
#include "base/Color4F.h"
#include "base/Map.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "editor-support/dragonbones-integration/ArmatureCache.h"
#include "editor-support/middleware/IMiddleware.h"

namespace orvel {
namespace renderer {
class EffectVariant;
class NodeProxy;
}  // namespace renderer
}  // namespace orvel

namespace dragonBones {

class Animation;
class Armature;
class AttachUtilBase;
class EventObject;

class OVArmatureCacheDisplay : public orvel::middleware::IMiddleware, public orvel::Ref {
public:
    using DBEventCallback = std::function<void(EventObject*)>;

    OVArmatureCacheDisplay(const std::string& armatureName, const std::string& armatureKey,
                           const std::string& atlasUUID, bool isShare);
    ~OVArmatureCacheDisplay() override;

    void update(float dt) override;
    void render(float dt) override;
    uint32_t getRenderOrder() const override;
    orvel::Ref* getMiddlewareRef() override { return this; }

    void playAnimation(const std::string& name, int32_t playTimes);
    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    void setBatchEnabled(bool enabled) { _batch = enabled; }
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    void setColor(const orvel::Color4B& color);
    void bindNodeProxy(orvel::renderer::NodeProxy* node);
    void setEffect(orvel::renderer::EffectVariant* effect);
    void setAttachUtil(AttachUtilBase* attachUtil);
    void setDBEventCallback(DBEventCallback callback) { _dbEventCallback = std::move(callback); }
    void addDBEventListener(const std::string& type) { _listenerIDMap[type] = true; }
    void removeDBEventListener(const std::string& type) { _listenerIDMap.erase(type); }
    void dispatchDBEvent(const std::string& type, EventObject* value);
    Armature* getArmature() const;
    Animation* getAnimation() const;
    void beginSchedule();
    void stopSchedule();
    void onEnable() { beginSchedule(); }
    void onDisable() { stopSchedule(); }
    void updateAllAnimationCache();
    void updateAnimationCache(const std::string& name);
    void dispose();

    ArmatureCache* getArmatureCache() const { return _armatureCache.get(); }
    int32_t getCurrentFrameIndex() const { return _curFrameIndex; }

private:
    float _timeScale = 1.0f;
    int32_t _curFrameIndex = -1;
    float _accTime = 0.0f;
    int32_t _playCount = 0;
    int32_t _playTimes = 0;
    bool _isAniComplete = true;
    std::string _animationName;
    ArmatureCache::AnimationRecord* _animationData = nullptr;
    std::map<std::string, bool> _listenerIDMap;
    orvel::Color4F _nodeColor{1.0f, 1.0f, 1.0f, 1.0f};
    bool _batch = false;
    bool _premultipliedAlpha = false;
    DBEventCallback _dbEventCallback;
    orvel::RefPtr<orvel::renderer::NodeProxy> _nodeProxy;
    orvel::RefPtr<orvel::renderer::EffectVariant> _effect;
    orvel::RefPtr<ArmatureCache> _armatureCache;
    EventObject* _eventObject = nullptr;
    orvel::RefPtr<AttachUtilBase> _attachUtil;
};

class ArmatureCacheMgr {
public:
    static ArmatureCacheMgr* getInstance();
    static void destroyInstance();
    ArmatureCache* buildArmatureCache(const std::string& armatureName, const std::string& armatureKey,
                                      const std::string& atlasUUID);
    // Removes every cache whose key contains armatureKey (the empty string: all).
    void removeArmatureCache(const std::string& armatureKey);
    // Removes every cache whose armature was disposed (its data removed, or the runtime
    // destroyed): such a cache never plays again, and its key is baked anew from the
    // data loaded next. Nothing without a manager.
    static void removeCachesOfDisposedArmatures();

private:
    orvel::Map<std::string, ArmatureCache*> _caches;
    static ArmatureCacheMgr* _instance;
};

}  // namespace dragonBones
