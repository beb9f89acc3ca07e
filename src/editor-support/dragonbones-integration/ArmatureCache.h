// ArmatureCache: bakes the animations of one private armature into frames of
// 60 per second (vertices in root-armature space, indices per segment, draw
// segments, colour runs and bone matrices), on demand and one animation at a
// time, never past 120 s of animation. The armature and its child armatures run on
// a clock of the cache's own, in the order the world clock runs them in real time.
// Cache-mode displays replay the frames. Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "base/Color4F.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "editor-support/middleware/IOBuffer.h"
#include "math/Mat4.h"

namespace orvel {
namespace middleware {
class Texture2D;
}
}  // namespace orvel

namespace dragonBones {

class Armature;
class OVArmatureDisplay;
class WorldClock;

class ArmatureCache : public orvel::Ref {
public:
    static const float FrameTime;     // 1/60 s
    static const float MaxCacheTime;  // 120 s

    struct SegmentRecord {
        ~SegmentRecord();
        void setTexture(orvel::middleware::Texture2D* texture);
        orvel::middleware::Texture2D* getTexture() const { return _texture.get(); }
        int32_t blendMode = 0;
        int32_t indexCount = 0;
        int32_t vertexFloatCount = 0;

    private:
        orvel::RefPtr<orvel::middleware::Texture2D> _texture;
    };

    struct ColorRecord {
        orvel::Color4F color;
        uint32_t vertexFloatOffset = 0;  // end of the run, in floats
    };

    struct BoneRecord {
        orvel::Mat4 globalTransformMatrix;
    };

    struct FrameRecord {
        std::size_t getBoneCount() const { return bones.size(); }
        std::size_t getColorCount() const { return colors.size(); }
        std::size_t getSegmentCount() const { return segments.size(); }
        BoneRecord* buildBoneRecord(std::size_t index);
        ColorRecord* buildColorRecord(std::size_t index);
        SegmentRecord* buildSegmentRecord(std::size_t index);

        std::vector<std::unique_ptr<BoneRecord>> bones;
        std::vector<std::unique_ptr<ColorRecord>> colors;
        std::vector<std::unique_ptr<SegmentRecord>> segments;
        orvel::middleware::IOBuffer ib;
        orvel::middleware::IOBuffer vb;
    };

    struct AnimationRecord {
        bool needsBaking(int32_t toFrameIndex) const;
        void reset();
        std::size_t getFrameCount() const { return frames.size(); }
        FrameRecord* getFrameRecord(std::size_t index) const {
            return index < frames.size() ? frames[index].get() : nullptr;
        }
        FrameRecord* buildFrameRecord(std::size_t index);

        std::string name;
        bool isComplete = false;
        float totalTime = 0.0f;
        float duration = 0.0f;  // of one pass, in clock seconds; 0 while unknown
        std::vector<std::unique_ptr<FrameRecord>> frames;
    };

    ArmatureCache(const std::string& armatureName, const std::string& armatureKey, const std::string& atlasUUID);
    ~ArmatureCache() override;

    AnimationRecord* buildAnimationRecord(const std::string& name);
    AnimationRecord* getAnimationRecord(const std::string& name) const;
    // Bakes the named animation up to frame toFrameIndex (-1: until it completes).
    void updateToFrame(const std::string& name, int32_t toFrameIndex = -1);
    void resetAllAnimationRecords();
    void resetAnimationRecord(const std::string& name);
    OVArmatureDisplay* getArmatureDisplay() const { return _armatureDisplay.get(); }

private:
    void renderAnimationFrame(AnimationRecord* record);
    void traverseArmature(Armature* armature, float parentOpacity);
    void closeSegment();

    FrameRecord* _frame = nullptr;
    orvel::Color4F _preColor{-1.0f, -1.0f, -1.0f, -1.0f};
    orvel::RefPtr<OVArmatureDisplay> _armatureDisplay;
    std::unique_ptr<WorldClock> _clock;  // advances the armature and its child armatures
    int32_t _preBlendMode = -1;
    int32_t _preTextureIndex = -1;
    int32_t _curTextureIndex = -1;
    int32_t _preISegWritePos = -1;
    int32_t _curISegLen = 0;
    int32_t _curVSegLen = 0;
    int32_t _materialLen = 0;
    std::string _curAnimationName;
    std::map<std::string, std::unique_ptr<AnimationRecord>> _animationCaches;
};

}  // namespace dragonBones
