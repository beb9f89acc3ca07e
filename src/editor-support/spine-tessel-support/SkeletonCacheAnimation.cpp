// SkeletonCacheAnimation: the frame clock, the queue of added animations and the
// replay of recorded frames into the shared mesh buffer. Main thread only.
#include "editor-support/spine-tessel-support/SkeletonCacheAnimation.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "editor-support/middleware/CacheClock.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/middleware/SkeletalBatch.h"
#include "editor-support/middleware/SlotBlend.h"
#include "editor-support/spine-tessel-support/AttachUtil.h"
#include "editor-support/spine/spine.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeProxy.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace spine {

using orvel::middleware::IOBuffer;
using orvel::middleware::MeshBuffer;
using orvel::middleware::MiddlewareManager;
using orvel::middleware::SlotBlend;
using orvel::middleware::slotBlendFactors;

namespace {
// Plays recorded frames in place of a live skeleton. update turns scaled time into a frame index
// and has the SkeletonCache record as far as that index, then render copies the chosen frame into
// the shared mesh buffer, adjusting positions, colours and indices for this node. setAnimation
// restarts the clock, and queued animations wait until the current one has finished and their
// delay has passed. With a shared cache, recordings belong to all players of the uuid, so a skin
// or attachment change made through one of them shows in the others.
constexpr char kLogNoCache[] = "Spine: no skeleton data for uuid %s, the cache-mode skeleton draws nothing";
// Added to a whole-number batch key, so the two alpha modes never get the same hash: key 12 gives
// 12 or 12.5.
constexpr double kPremultipliedHashPart = 0.5;
constexpr double kStartTolerance = 0.00001;
constexpr float kColorTolerance = 0.0001f;

// Drops the fraction and keeps the low eight bits, with no clamping to 255: 127.9 gives 127 and
// 300 gives 44. The wide bounds keep the integer conversion defined for huge values, and a NaN
// ends up as 0.
uint8_t toByte(float value) {
    const float bounded = std::max(-1.0e9f, std::min(value, 1.0e9f));
    return static_cast<uint8_t>(static_cast<int64_t>(bounded));
}

using KeepAlive = orvel::RefPtr<orvel::Ref>;
}  // namespace

// A shared cache comes from the manager by uuid, while a private one is unknown to the manager, so
// changes to it stay with this object. If loading fails the object still registers with the
// middleware, and its calls do nothing or return null or false.
SkeletonCacheAnimation::SkeletonCacheAnimation(const std::string& uuid, bool shared) {
    if (shared) {
        _skeletonCache.reset(SkeletonCacheMgr::getInstance()->buildSkeletonCache(uuid));
    } else {
        auto cache = orvel::RefPtr<SkeletonCache>::adopt(new SkeletonCache());
        if (cache->initWithUUID(uuid)) _skeletonCache = std::move(cache);
    }
    if (!_skeletonCache) orvel::log(kLogNoCache, uuid.c_str());
    beginSchedule();
}

SkeletonCacheAnimation::~SkeletonCacheAnimation() {
    _skeletonCache.reset();
    _animationQueue.clear();
    _headAnimation.reset();
    _attachUtil.reset();
    _nodeProxy.reset();
    _effect.reset();
    // Pairs with beginSchedule in the constructor, so the middleware manager is not left with a
    // pointer to a destroyed object.
    stopSchedule();
}

void SkeletonCacheAnimation::beginSchedule() { MiddlewareManager::getInstance()->addMiddleware(this); }
void SkeletonCacheAnimation::stopSchedule() { MiddlewareManager::getInstance()->removeMiddleware(this); }

uint32_t SkeletonCacheAnimation::getRenderOrder() const {
    return _nodeProxy ? static_cast<uint32_t>(_nodeProxy->getRenderOrder()) : 0;
}

void SkeletonCacheAnimation::setColor(const orvel::Color4B& color) {
    // Scales bytes to 0..1. The alpha set here does not last: render replaces it with the node's
    // real opacity.
    _nodeColor = orvel::Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

void SkeletonCacheAnimation::bindNodeProxy(orvel::renderer::NodeProxy* node) { _nodeProxy.reset(node); }
void SkeletonCacheAnimation::setEffect(orvel::renderer::EffectVariant* effect) { _effect.reset(effect); }
void SkeletonCacheAnimation::setAttachUtil(CacheModeAttachUtil* attachUtil) { _attachUtil.reset(attachUtil); }

// A _playTimes of 0 means endless. A name the skeleton lacks leaves _animationData null, and then
// update and render have nothing to play. The start listener is not called here but from the next
// update, and the queue is left as it is.
void SkeletonCacheAnimation::setAnimation(const std::string& name, bool loop) {
    _playTimes = loop ? 0 : 1;
    _animationName = name;
    _animationData = _skeletonCache ? _skeletonCache->buildAnimationData(name) : nullptr;
    _accTime = 0;
    _isAniComplete = false;
    _playCount = 0;
    _curFrameIndex = 0;
}

// The name is not looked up until the item's turn comes. A looping animation never counts as
// finished, so items queued behind it wait until another setAnimation replaces it.
void SkeletonCacheAnimation::addAnimation(const std::string& name, bool loop, float delay) {
    auto item = std::make_unique<CacheAnimationQueueItem>();
    item->animationName = name;
    item->loop = loop;
    item->delay = delay;
    _animationQueue.push_back(std::move(item));
}

void SkeletonCacheAnimation::update(float dt) {
    ORVEL_ASSERT_MAIN_THREAD("SkeletonCacheAnimation::update");
    if (_paused || !_skeletonCache) return;
    // A listener may release the last outside reference to this object; this one keeps it alive
    // until update returns.
    KeepAlive keep(this);
    const float step = _timeScale * SkeletonAnimation::globalTimeScale() * dt;
    if (_isAniComplete) {
        if (_animationQueue.empty() && !_headAnimation) {
            // The frames may have been cleared after playback ended, for example by a skin change.
            // Recording them again lets the held last frame be drawn.
            if (_animationData && !_animationData->isComplete) _skeletonCache->updateToFrame(_animationName, -1);
            return;
        }
        // The item moves out of the queue once and stays in _headAnimation, so its delay can build
        // up over several updates.
        if (!_headAnimation) {
            _headAnimation = std::move(_animationQueue.front());
            _animationQueue.pop_front();
        }
        _accTime += step;
        // _accTime was set to 0 when the animation finished, so it now measures the wait in scaled
        // time. The comparison is strict: a delay of 0 ends with the first positive step.
        if (_accTime > _headAnimation->delay) {
            // Copied first, because the reset destroys the item that holds them.
            const std::string name = _headAnimation->animationName;
            const bool loop = _headAnimation->loop;
            _headAnimation.reset();
            setAnimation(name, loop);
        }
        // The finished animation holds its last frame while the next one waits.
        return;
    }
    if (!_animationData) return;
    // True on the first update after setAnimation, before the clock has moved. The play count
    // keeps a later pass that begins near time 0 from being announced as a start.
    if (_accTime <= kStartTolerance && _playCount == 0 && _startListener) {
        _startListener(_animationName);
        if (!_animationData) return;  // the listener named an animation the skeleton lacks
    }
    _accTime += step;
    // The frame real time draws after this much time: frame i is the pose after i + 1 steps.
    const int32_t reached = orvel::middleware::cacheFrameAt(_accTime, SkeletonCache::FrameTime);
    // Before the first full step reached can be negative. Passing -1 on would ask for the whole
    // animation at once, so frame 0 is requested instead.
    if (!_animationData->isComplete) _skeletonCache->updateToFrame(_animationName, std::max(0, reached));
    const int32_t last = _animationData->getFrameCount() - 1;
    int32_t frameIndex = orvel::middleware::cacheFrameShown(reached, _playCount > 0, last);
    // Until the recording is complete, last is merely the newest frame so far and reaching it does
    // not end the pass. With 60 frames in a complete recording, the pass ends once reached is 59.
    const bool passEnded = _animationData->isComplete && reached >= last;
    if (passEnded) {
        // One update counts one pass at most, however long the step was.
        ++_playCount;
        if (_playTimes > 0 && _playCount >= _playTimes) {
            // The clock restarts so that it can time the delay of a queued animation, while the
            // frame index stays on the last pose.
            _accTime = 0;
            frameIndex = last;
            _playCount = 0;
            _isAniComplete = true;
        } else {
            // The next pass keeps the time past the end, as the runtime's loop does.
            _accTime = orvel::middleware::cacheTimeIntoNextPass(_accTime, _animationData->duration);
            const int32_t next = orvel::middleware::cacheFrameAt(_accTime, SkeletonCache::FrameTime);
            // The time left over picks the frame, so a loop goes on from there without restarting
            // at frame 0; the limit keeps a long remainder inside the recording.
            frameIndex = std::min(orvel::middleware::cacheFrameShown(next, true, last), last);
        }
    }
    // A recording cut at its time limit never completes: its last frame stays.
    if (frameIndex > last) frameIndex = last;
    _curFrameIndex = frameIndex;
    if (!passEnded) return;
    // Set before the listeners run, which may start another animation; both hear of
    // the one whose pass ended.
    const std::string ended = _animationName;
    // Both listeners are called at the end of each pass, end before complete, so a looping
    // animation reports every time round.
    if (_endListener) _endListener(ended);
    if (_completeListener) _completeListener(ended);
}

void SkeletonCacheAnimation::render(float) {
    ORVEL_ASSERT_MAIN_THREAD("SkeletonCacheAnimation::render");
    if (!_nodeProxy || !_effect) return;
    orvel::RefPtr<orvel::renderer::CustomAssembler> assembler(
        dynamic_cast<orvel::renderer::CustomAssembler*>(_nodeProxy->getAssembler()));
    if (!assembler) return;
    // Cleared before the checks below, so that an object with no frame to show does not leave its
    // previous ranges behind in the assembler.
    assembler->reset();
    // In batch mode the vertices are moved to world space here, so the node's matrix must not be
    // applied a second time.
    assembler->setUseModel(!_batch);
    if (!_animationData) return;
    SkeletonCache::FrameRecord* frame = _animationData->getFrame(_curFrameIndex);
    if (!frame || frame->segments.empty() || frame->colors.empty()) return;
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    if (!manager->renderPassRunning) return;

    _nodeColor.a = _nodeProxy->getRealOpacity() / 255.0f;
    const int format = _useTint ? MeshBuffer::kFormatPosUvTwoColor : MeshBuffer::kFormatPosUvColor;
    const uint32_t vertexBytes = static_cast<uint32_t>(format) * sizeof(float);
    MeshBuffer* meshBuffer = manager->getMeshBuffer(format);
    IOBuffer& vb = meshBuffer->getVB();
    IOBuffer& ib = meshBuffer->getIB();
    const orvel::Mat4& world = _nodeProxy->getWorldMatrix();

    // With a white, opaque node and no premultiplied alpha the recorded colours are already right,
    // and the copied vertices keep them.
    const bool colorWork = std::fabs(_nodeColor.r - 1) > kColorTolerance ||
                           std::fabs(_nodeColor.g - 1) > kColorTolerance ||
                           std::fabs(_nodeColor.b - 1) > kColorTolerance ||
                           std::fabs(_nodeColor.a - 1) > kColorTolerance || _premultipliedAlpha;
    size_t colorIndex = 0;
    uint8_t packed[4] = {0, 0, 0, 0}, packedDark[4] = {0, 0, 0, 0};
    // For a white node at opacity 0.5 with premultiplied alpha, a run with red 200 and alpha 255
    // has alpha 127.5 and multiplier 0.5, so it packs red 100 and alpha 127. Without
    // premultiplication the multiplier is 1 and opacity affects the alpha byte alone.
    auto packColors = [&](const SkeletonCache::ColorRecord& run) {
        const float alpha = _nodeColor.a * run.color.a;
        const float multiplier = _premultipliedAlpha ? alpha / 255 : 1;
        const float r = _nodeColor.r * multiplier, g = _nodeColor.g * multiplier, b = _nodeColor.b * multiplier;
        packed[0] = toByte(r * run.color.r);
        packed[1] = toByte(g * run.color.g);
        packed[2] = toByte(b * run.color.b);
        packed[3] = toByte(alpha);
        packedDark[0] = toByte(r * run.darkColor.r);
        packedDark[1] = toByte(g * run.darkColor.g);
        packedDark[2] = toByte(b * run.darkColor.b);
        packedDark[3] = _premultipliedAlpha ? 255 : 0;
    };
    if (colorWork) packColors(frame->colors[0]);

    const uint8_t* srcVertices = frame->vb.getBuffer();
    const uint8_t* srcIndices = frame->ib.getBuffer();
    uint32_t srcVertexOffset = 0, srcIndexOffset = 0;
    // Counts floats in the recorded layout, six per vertex, even when narrower vertices are
    // written, because the ends of the colour runs were recorded in that unit. It runs on across
    // segments.
    int64_t floatOffset = 0;
    for (size_t k = 0; k < frame->segments.size(); ++k) {
        const SkeletonCache::SegmentRecord& segment = frame->segments[k];
        const uint32_t vertexCount = static_cast<uint32_t>(segment.vertexFloatCount / SkeletonCache::kFloatsPerVertex);
        const uint32_t srcBytes = vertexCount * SkeletonCache::kVertexBytes;
        const uint32_t dstBytes = vertexCount * vertexBytes;
        const uint32_t indexCount = static_cast<uint32_t>(segment.indexCount);
        // A recording cut short (out of room) has nothing valid past its end.
        if (srcVertexOffset + srcBytes > frame->vb.getCurPos() ||
            srcIndexOffset + indexCount * sizeof(uint16_t) > frame->ib.getCurPos()) {
            break;
        }
        vb.checkSpace(dstBytes, true);
        // The number of vertices already in the shared buffer, which the indices are shifted by
        // below. It has to be taken before vb.move.
        const uint32_t vertexBase = vb.getCurPos() / vertexBytes;
        // Each block is checked once; past a block the buffers could not make room
        // for, nothing more is drawn.
        uint8_t* dst = vb.room(dstBytes);
        if (!dst) break;
        // The two-colour layout matches the recorded one, so the whole block is copied. Otherwise
        // each vertex is copied on its own and cut after the first colour, leaving out the dark
        // colour at its end.
        if (_useTint) {
            std::memcpy(dst, srcVertices + srcVertexOffset, srcBytes);
        } else {
            for (uint32_t v = 0; v < vertexCount; ++v) {
                std::memcpy(dst + v * vertexBytes, srcVertices + srcVertexOffset + v * SkeletonCache::kVertexBytes,
                            vertexBytes);
            }
        }
        for (uint32_t v = 0; v < vertexCount; ++v) {
            auto* vertex = reinterpret_cast<float*>(dst + v * vertexBytes);
            if (_batch) {
                orvel::Vec3 point(vertex[0], vertex[1], 0);
                world.transformPoint(&point);
                vertex[0] = point.x;
                vertex[1] = point.y;
            }
            if (colorWork) {
                // Runs are walked with bounds: an empty run is passed over, never used.
                while (colorIndex + 1 < frame->colors.size() &&
                       floatOffset >= frame->colors[colorIndex].endFloatOffset) {
                    ++colorIndex;
                    packColors(frame->colors[colorIndex]);
                }
                // Two position and two texture floats come first, so the colour starts at float 4,
                // with the dark colour in the four bytes after it.
                auto* bytes = reinterpret_cast<uint8_t*>(vertex + 4);
                std::memcpy(bytes, packed, 4);
                if (_useTint) std::memcpy(bytes + 4, packedDark, 4);
            }
            floatOffset += SkeletonCache::kFloatsPerVertex;
        }
        vb.move(dstBytes);
        srcVertexOffset += srcBytes;

        const uint32_t indexBytes = indexCount * sizeof(uint16_t);
        ib.checkSpace(indexBytes, true);
        auto* indices = reinterpret_cast<uint16_t*>(ib.room(indexBytes));
        // The vertices of this segment have been moved past by now, but without an index range
        // nothing draws them.
        if (!indices) break;
        // The range starts at the current position, counted in indices and not bytes, so it must
        // be set before ib.move.
        assembler->updateIARange(k, static_cast<int32_t>(ib.getCurPos() / sizeof(uint16_t)), segment.indexCount);
        std::memcpy(indices, srcIndices + srcIndexOffset, indexBytes);
        // Recorded indices count from their segment's first vertex. If 200 vertices are already in
        // the buffer, index 5 becomes 205.
        for (uint32_t n = 0; n < indexCount; ++n) indices[n] = static_cast<uint16_t>(indices[n] + vertexBase);
        ib.move(indexBytes);
        srcIndexOffset += indexBytes;
        assembler->updateIABuffer(k, meshBuffer->getGLVB(), meshBuffer->getGLIB());

        const uint32_t textureName = segment.texture && segment.texture->getNativeTexture()
                                         ? segment.texture->getNativeTexture()->getHandle()
                                         : 0;
        const uint32_t key =
            orvel::middleware::skeletalBatchKey(_effect->getHash(), {_useTint, _batch}, segment.blendMode, textureName);
        const double hash = key + (_premultipliedAlpha ? kPremultipliedHashPart : 0.0);
        // Recorded as the runtime numbers its blend modes, which the shared rule keeps.
        const auto factors = slotBlendFactors(static_cast<SlotBlend>(segment.blendMode), _premultipliedAlpha);
        // A segment is recorded only for a slot whose texture has a GL name.
        orvel::middleware::useBatchMaterial(*assembler, static_cast<uint32_t>(k), *_effect, hash,
                                            segment.texture->getNativeTexture(), factors);
    }
    // Uses the bones of the frame just copied, so attached nodes follow the displayed pose and not
    // the cache's live skeleton, which may be further ahead.
    if (_attachUtil) _attachUtil->syncAttachedNode(_nodeProxy.get(), frame->bones.data(), frame->bones.size());
}

// The recorded frames show the old skin, so all of them are dropped. Until the next update records
// again, render finds no frame and draws nothing; with a shared cache this holds for each player
// of the uuid.
void SkeletonCacheAnimation::setSkin(const std::string& skinName) {
    if (!_skeletonCache) return;
    _skeletonCache->setSkin(skinName);
    _skeletonCache->clearAllAnimationFrames();
}

void SkeletonCacheAnimation::setSkin(const char* skinName) {
    if (!_skeletonCache) return;
    _skeletonCache->setSkin(skinName);
    _skeletonCache->clearAllAnimationFrames();
}

// The frames are cleared even when the cache reports failure, at the cost of recording them again.
bool SkeletonCacheAnimation::setAttachment(const std::string& slotName, const std::string& attachmentName) {
    if (!_skeletonCache) return false;
    const bool result = _skeletonCache->setAttachment(slotName, attachmentName);
    _skeletonCache->clearAllAnimationFrames();
    return result;
}

bool SkeletonCacheAnimation::setAttachment(const std::string& slotName, const char* attachmentName) {
    if (!_skeletonCache) return false;
    const bool result = _skeletonCache->setAttachment(slotName, attachmentName);
    _skeletonCache->clearAllAnimationFrames();
    return result;
}

// For callers that changed the skeleton directly, for instance through getSkeleton or findSlot:
// those changes do not clear the frames, so without this call the old recording keeps playing.
void SkeletonCacheAnimation::updateAllAnimationCache() {
    if (_skeletonCache) _skeletonCache->clearAllAnimationFrames();
}

void SkeletonCacheAnimation::updateAnimationCache(const std::string& animationName) {
    if (_skeletonCache) _skeletonCache->clearAnimationFrames(animationName);
}

Animation* SkeletonCacheAnimation::findAnimation(const std::string& name) const {
    return _skeletonCache ? _skeletonCache->findAnimation(name) : nullptr;
}
Bone* SkeletonCacheAnimation::findBone(const std::string& boneName) const {
    return _skeletonCache ? _skeletonCache->findBone(boneName) : nullptr;
}
Slot* SkeletonCacheAnimation::findSlot(const std::string& slotName) const {
    return _skeletonCache ? _skeletonCache->findSlot(slotName) : nullptr;
}
Attachment* SkeletonCacheAnimation::getAttachment(const std::string& slotName,
                                                  const std::string& attachmentName) const {
    return _skeletonCache ? _skeletonCache->getAttachment(slotName, attachmentName) : nullptr;
}
Skeleton* SkeletonCacheAnimation::getSkeleton() const {
    return _skeletonCache ? _skeletonCache->getSkeleton() : nullptr;
}
// The three pose resets act on the cache's skeleton and leave recorded frames as they are; frames
// show the change once they are cleared and recorded again.
void SkeletonCacheAnimation::setBonesToSetupPose() {
    if (_skeletonCache) _skeletonCache->setBonesToSetupPose();
}
void SkeletonCacheAnimation::setSlotsToSetupPose() {
    if (_skeletonCache) _skeletonCache->setSlotsToSetupPose();
}
void SkeletonCacheAnimation::setToSetupPose() {
    if (_skeletonCache) _skeletonCache->setToSetupPose();
}

}  // namespace spine
