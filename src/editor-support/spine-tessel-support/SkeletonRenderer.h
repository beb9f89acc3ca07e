// SkeletonRenderer: a Spine skeleton drawn each frame into the shared middleware
// mesh buffers through its node's custom assembler, one index range and effect
// variant per run of slots sharing a texture and blend mode. The plain renderer
// never advances time; SkeletonAnimation does. Main thread only.
#pragma once

#include "base/Color4B.h"
#include "base/Color4F.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "editor-support/middleware/IMiddleware.h"
#include "math/Rect.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orvel {
namespace middleware {
class IOTypedArray;
}  // namespace middleware
namespace renderer {
class EffectVariant;
class NodeProxy;
}  // namespace renderer
}  // namespace orvel

namespace se {
class Object;
}  // namespace se

namespace spine {

class Atlas;
class Attachment;
class AttachmentLoader;
class Bone;
class RealTimeAttachUtil;
class Skeleton;
class SkeletonClipping;
class SkeletonData;
class SkeletonDataInfo;
class Slot;
class VertexEffectDelegate;
class OrvelTextureLoader;
class SkeletonDebugBuffer;

class SkeletonRenderer : public orvel::middleware::IMiddleware, public orvel::Ref {
public:
    // Size of the debug data typed array (the MAX_DEBUG_BUFFER_SIZE of the overflow lines).
    static constexpr uint32_t kMaxDebugBufferSize = 409600;

    static SkeletonRenderer* create();
    static SkeletonRenderer* createWithData(SkeletonData* data, bool ownsSkeletonData = false);
    static SkeletonRenderer* createWithSkeleton(Skeleton* skeleton, bool ownsSkeleton = false,
                                                bool ownsSkeletonData = false);
    static SkeletonRenderer* createWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile,
                                                float scale = 1);
    static SkeletonRenderer* createWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale = 1);

    // The texture loader of every atlas a renderer reads from a file.
    static OrvelTextureLoader* sharedTextureLoader();

    SkeletonRenderer();
    SkeletonRenderer(Skeleton* skeleton, bool ownsSkeleton = false, bool ownsSkeletonData = false,
                     bool ownsAtlas = false);
    SkeletonRenderer(SkeletonData* data, bool ownsSkeletonData = false);
    SkeletonRenderer(const std::string& skeletonFile, Atlas* atlas, float scale = 1);
    SkeletonRenderer(const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    ~SkeletonRenderer() override;

    void update(float dt) override {}
    void render(float dt) override;
    uint32_t getRenderOrder() const override;
    orvel::Ref* getMiddlewareRef() override { return this; }
    virtual orvel::Rect getBoundingBox() const;
    virtual void beginSchedule();
    virtual void stopSchedule();
    virtual void initialize();

    // Each init operation reports false (after a log line) when the files or the
    // data cannot be read; the renderer then stays without a skeleton.
    bool initWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    bool initWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale = 1);
    bool initWithBinaryFile(const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    bool initWithBinaryFile(const std::string& skeletonFile, Atlas* atlas, float scale = 1);
    bool initWithData(SkeletonData* data, bool ownsSkeletonData = false);
    bool initWithSkeleton(Skeleton* skeleton, bool ownsSkeleton = false, bool ownsSkeletonData = false,
                          bool ownsAtlas = false);
    // Shares the data the skeleton data manager lists under uuid.
    bool initWithUUID(const std::string& uuid);
    void setSkeletonData(SkeletonData* data, bool ownsSkeletonData);

    void onEnable() { beginSchedule(); }
    void onDisable() { stopSchedule(); }

    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();
    void updateWorldTransform();
    void setSkin(const std::string& skinName);
    void setSkin(const char* skinName);
    bool setAttachment(const std::string& slotName, const std::string& attachmentName);
    bool setAttachment(const std::string& slotName, const char* attachmentName);
    Bone* findBone(const std::string& boneName) const;
    Slot* findSlot(const std::string& slotName) const;
    Attachment* getAttachment(const std::string& slotName, const std::string& attachmentName) const;
    Skeleton* getSkeleton() const { return _skeleton; }

    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    void paused(bool value) { _paused = value; }
    bool isPaused() const { return _paused; }
    void setColor(const orvel::Color4B& color);
    const orvel::Color4F& getNodeColor() const { return _nodeColor; }
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }
    void setDebugSlotsEnabled(bool enabled) { _debugSlots = enabled; }
    void setDebugBonesEnabled(bool enabled) { _debugBones = enabled; }
    void setDebugMeshEnabled(bool enabled) { _debugMesh = enabled; }
    void setUseTint(bool enabled) { _useTint = enabled; }
    void setBatchEnabled(bool enabled) { _batch = enabled; }
    void setSlotsRange(int32_t startSlotIndex, int32_t endSlotIndex);
    void setVertexEffectDelegate(VertexEffectDelegate* delegate);
    void bindNodeProxy(orvel::renderer::NodeProxy* node);
    void setEffect(orvel::renderer::EffectVariant* effect);
    void setAttachUtil(RealTimeAttachUtil* attachUtil);
    // The debug data's typed array; null before the first render with a debug flag on.
    se::Object* getDebugData() const;
    orvel::middleware::IOTypedArray* getDebugBuffer() const;

protected:
    bool initWithFile(const std::string& skeletonFile, Atlas* atlas, bool ownsAtlas, bool binary, float scale);

    bool _ownsSkeletonData = false;
    bool _ownsSkeleton = false;
    bool _ownsAtlas = false;
    Atlas* _atlas = nullptr;
    AttachmentLoader* _attachmentLoader = nullptr;
    Skeleton* _skeleton = nullptr;
    orvel::RefPtr<VertexEffectDelegate> _effectDelegate;
    float _timeScale = 1;
    bool _paused = false;
    bool _batch = false;
    bool _debugMesh = false;
    bool _debugSlots = false;
    bool _debugBones = false;
    orvel::Color4F _nodeColor{1, 1, 1, 1};
    bool _premultipliedAlpha = false;
    SkeletonClipping* _clipper = nullptr;
    bool _useTint = false;
    std::string _uuid;
    int32_t _startSlotIndex = -1;
    int32_t _endSlotIndex = -1;
    std::unique_ptr<SkeletonDebugBuffer> _debugBuffer;
    orvel::RefPtr<orvel::renderer::NodeProxy> _nodeProxy;
    orvel::RefPtr<orvel::renderer::EffectVariant> _effect;
    orvel::RefPtr<RealTimeAttachUtil> _attachUtil;
    // The shared entry this renderer draws (from initWithUUID), given back at the end.
    SkeletonDataInfo* _dataInfo = nullptr;
};

}  // namespace spine
