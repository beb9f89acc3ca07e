// SkeletonCache: records the frames of a skeleton's animations at 60 frames per
// second, on demand and one animation at a time, so cache-mode objects replay them
// by copying. Each frame holds the bone matrices, the vertices (24 bytes each, in
// skeleton space), the indices and the runs of equal colours and of equal texture
// and blend mode. Main thread only.
#pragma once

#include "base/Color4F.h"
#include "base/RefPtr.h"
#include "editor-support/middleware/IOBuffer.h"
#include "editor-support/middleware/Texture2D.h"
#include "editor-support/spine-tessel-support/SkeletonAnimation.h"
#include "math/Mat4.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace spine {

class SkeletonCache : public SkeletonAnimation {
public:
    // The float nearest to 1/60 s, and the most time recorded per animation.
    static const float FrameTime;
    static const float MaxCacheTime;
    static constexpr int kFloatsPerVertex = 6;
    static constexpr uint32_t kVertexBytes = 24;
    // A segment never holds more vertices than 16-bit indices reach.
    static constexpr int32_t kMaxSegmentVertices = 65535;

    struct ColorRecord {
        orvel::Color4F color;      // 0..255
        orvel::Color4F darkColor;  // 0..255, alpha 0
        int32_t endFloatOffset = 0;
    };

    struct SegmentRecord {
        int32_t indexCount = 0;
        int32_t vertexFloatCount = 0;
        int32_t blendMode = 0;
        orvel::RefPtr<orvel::middleware::Texture2D> texture;
    };

    struct FrameRecord {
        std::vector<orvel::Mat4> bones;
        std::vector<ColorRecord> colors;
        std::vector<SegmentRecord> segments;
        orvel::middleware::IOBuffer ib;
        orvel::middleware::IOBuffer vb;
    };

    struct AnimationData {
        std::string animationName;
        bool isComplete = false;
        float totalTime = 0;
        float duration = 0;  // of one pass, in seconds of the player's clock; 0 while unknown
        std::vector<std::unique_ptr<FrameRecord>> frames;

        // -1: to the end.
        bool needsMoreFrames(int32_t toFrameIndex) const;
        FrameRecord* getFrame(int32_t index) const {
            return index >= 0 && size_t(index) < frames.size() ? frames[size_t(index)].get() : nullptr;
        }
        int32_t getFrameCount() const { return static_cast<int32_t>(frames.size()); }
        void reset();
    };

    SkeletonCache();
    ~SkeletonCache() override;

    void update(float dt) override;
    void render(float dt) override {}
    void beginSchedule() override {}
    void stopSchedule() override {}
    void onAnimationStateEvent(TrackEntry* entry, int type, Event* event) override;

    // Null (and nothing made) when the skeleton data has no such animation.
    AnimationData* buildAnimationData(const std::string& animationName);
    AnimationData* getAnimationData(const std::string& animationName) const;
    void updateToFrame(const std::string& animationName, int32_t toFrameIndex = -1);
    void renderAnimationFrame(AnimationData* animationData);
    void clearAllAnimationFrames();
    void clearAnimationFrames(const std::string& animationName);

private:
    std::string _curAnimationName;
    std::map<std::string, std::unique_ptr<AnimationData>> _animationCaches;
};

// The caches cache-mode objects share, by uuid.
class SkeletonCacheMgr {
public:
    static SkeletonCacheMgr* getInstance();
    static void destroyInstance();

    ~SkeletonCacheMgr();

    // The shared cache of uuid, made on first request; null when the uuid has no data.
    SkeletonCache* buildSkeletonCache(const std::string& uuid);
    void removeSkeletonCache(const std::string& uuid);

private:
    std::map<std::string, orvel::RefPtr<SkeletonCache>> _caches;
};

}  // namespace spine
