// SkeletonCacheAnimation: the cache-mode skeleton object. It owns no runtime state:
// each frame it picks which recorded frame of a SkeletonCache to show, asks the
// cache for frames not recorded yet, and copies that frame into the middleware
// mesh buffer with the node's colour. Many objects can share one cache through
// SkeletonCacheMgr. Main thread only.
#pragma once

#include "base/Color4B.h"
#include "base/Color4F.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "editor-support/middleware/IMiddleware.h"
#include "editor-support/spine-tessel-support/SkeletonCache.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace orvel {
namespace renderer {
class EffectVariant;
class NodeProxy;
}  // namespace renderer
}  // namespace orvel

namespace spine {

class CacheModeAttachUtil;

class SkeletonCacheAnimation : public orvel::middleware::IMiddleware, public orvel::Ref {
public:
    using CacheFrameEvent = std::function<void(std::string)>;

    struct CacheAnimationQueueItem {
        std::string animationName;
        bool loop = false;
        float delay = 0;
    };

    // shared: the manager's cache of uuid; else a private one. Without data for the
    // uuid the object logs, stays without a cache and draws nothing.
    SkeletonCacheAnimation(const std::string& uuid, bool shared);
    ~SkeletonCacheAnimation() override;

    void update(float dt) override;
    void render(float dt) override;
    uint32_t getRenderOrder() const override;
    orvel::Ref* getMiddlewareRef() override { return this; }

    void setAnimation(const std::string& name, bool loop);
    void addAnimation(const std::string& name, bool loop, float delay = 0);
    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    void paused(bool value) { _paused = value; }
    void setBatchEnabled(bool enabled) { _batch = enabled; }
    void setUseTint(bool enabled) { _useTint = enabled; }
    void setColor(const orvel::Color4B& color);
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }
    void bindNodeProxy(orvel::renderer::NodeProxy* node);
    void setEffect(orvel::renderer::EffectVariant* effect);
    void setAttachUtil(CacheModeAttachUtil* attachUtil);
    void setStartListener(const CacheFrameEvent& listener) { _startListener = listener; }
    void setEndListener(const CacheFrameEvent& listener) { _endListener = listener; }
    void setCompleteListener(const CacheFrameEvent& listener) { _completeListener = listener; }
    void beginSchedule();
    void stopSchedule();
    void onEnable() { beginSchedule(); }
    void onDisable() { stopSchedule(); }

    void setSkin(const std::string& skinName);
    void setSkin(const char* skinName);
    bool setAttachment(const std::string& slotName, const std::string& attachmentName);
    bool setAttachment(const std::string& slotName, const char* attachmentName);
    void updateAllAnimationCache();
    void updateAnimationCache(const std::string& animationName);
    Animation* findAnimation(const std::string& name) const;
    Bone* findBone(const std::string& boneName) const;
    Slot* findSlot(const std::string& slotName) const;
    Attachment* getAttachment(const std::string& slotName, const std::string& attachmentName) const;
    Skeleton* getSkeleton() const;
    void setBonesToSetupPose();
    void setSlotsToSetupPose();
    void setToSetupPose();

    SkeletonCache* getSkeletonCache() const { return _skeletonCache.get(); }
    int32_t getCurrentFrameIndex() const { return _curFrameIndex; }
    bool isAnimationComplete() const { return _isAniComplete; }

private:
    float _timeScale = 1;
    bool _paused = false;
    bool _batch = false;
    orvel::Color4F _nodeColor{1, 1, 1, 1};
    bool _premultipliedAlpha = false;
    orvel::RefPtr<orvel::renderer::NodeProxy> _nodeProxy;
    orvel::RefPtr<orvel::renderer::EffectVariant> _effect;
    CacheFrameEvent _startListener;
    CacheFrameEvent _endListener;
    CacheFrameEvent _completeListener;
    orvel::RefPtr<SkeletonCache> _skeletonCache;
    SkeletonCache::AnimationData* _animationData = nullptr;
    int32_t _curFrameIndex = -1;
    float _accTime = 0;
    int32_t _playCount = 0;
    int32_t _playTimes = 0;
    bool _isAniComplete = true;
    std::string _animationName;
    bool _useTint = false;
    std::deque<std::unique_ptr<CacheAnimationQueueItem>> _animationQueue;
    std::unique_ptr<CacheAnimationQueueItem> _headAnimation;
    orvel::RefPtr<CacheModeAttachUtil> _attachUtil;
};

}  // namespace spine
