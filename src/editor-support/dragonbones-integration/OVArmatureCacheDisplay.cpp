// Cache-mode playback: the clock, events and frame choice of update, and the
// copy of a baked frame into the shared mesh buffer in render; the shared cache
// registry. Main thread only.
#include "editor-support/dragonbones-integration/OVArmatureCacheDisplay.h"

#include "base/MainThread.h"
#include "editor-support/dragonbones-integration/AttachUtil.h"
#include "editor-support/dragonbones-integration/OVArmatureDisplay.h"
#include "editor-support/dragonbones-integration/OVFactory.h"
#include "editor-support/dragonbones-integration/OVSlot.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/WorldClock.h"
#include "editor-support/middleware/CacheClock.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/middleware/SkeletalBatch.h"
#include "editor-support/middleware/Texture2D.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeProxy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace dragonBones {

namespace {
// Plays baked animation frames and draws them through the shared middleware buffers. playAnimation
// picks a record and rewinds; each update advances the time, has the cache bake as far as needed,
// chooses a frame index and raises events; render copies that frame's vertices and indices,
// recolours them and sets up one draw per segment. The record belongs to the cache, so the display
// drops its pointer together with the cache. The manager at the end keeps one shared cache per
// key, while displays hold their own references.
constexpr int kVertexFormat = orvel::middleware::MeshBuffer::kFormatPosUvColor;
constexpr uint32_t kVertexBytes = sizeof(OVVertex);
// Five floats of four bytes must equal kVertexBytes, as render steps through vertices in bytes but
// through colour runs in floats.
constexpr uint32_t kFloatsPerVertex = 5;
constexpr uint32_t kBytesPerFloat = 4;
constexpr uint32_t kIndexBytes = sizeof(uint16_t);
constexpr float kByteMax = 255.0f;
constexpr double kStartTolerance = 0.00001;
constexpr float kColorTolerance = 0.0001f;
}  // namespace

OVArmatureCacheDisplay::OVArmatureCacheDisplay(const std::string& armatureName, const std::string& armatureKey,
                                               const std::string& atlasUUID, bool isShare) {
    // One event object serves all events of this display and goes back to the pool in dispose.
    _eventObject = BaseObject::borrowObject<EventObject>();
    if (isShare) {
        _armatureCache.reset(ArmatureCacheMgr::getInstance()->buildArmatureCache(armatureName, armatureKey, atlasUUID));
    } else {
        // The display holds the only reference: the cache and its armature go at
        // dispose, so displays made and dropped in one frame reuse one armature.
        _armatureCache = orvel::RefPtr<ArmatureCache>::adopt(new ArmatureCache(armatureName, armatureKey, atlasUUID));
    }
    beginSchedule();
}

OVArmatureCacheDisplay::~OVArmatureCacheDisplay() { dispose(); }

// Can run more than once, as the destructor calls it again: each member is checked or simply
// reset. A null _eventObject also tells update that a listener disposed the display.
void OVArmatureCacheDisplay::dispose() {
    if (_armatureCache) {
        _armatureCache.reset();
        _animationData = nullptr;
    }
    if (_eventObject) {
        _eventObject->returnToPool();
        _eventObject = nullptr;
    }
    _attachUtil.reset();
    _nodeProxy.reset();
    _effect.reset();
    stopSchedule();
}

uint32_t OVArmatureCacheDisplay::getRenderOrder() const {
    return _nodeProxy ? static_cast<uint32_t>(_nodeProxy->getRenderOrder()) : 0u;
}

// Bakes nothing yet; the next update does. Zero time and a zero play count make that update raise
// START. A playTimes of 0 or less loops without end.
void OVArmatureCacheDisplay::playAnimation(const std::string& name, int32_t playTimes) {
    _playTimes = playTimes;
    _animationName = name;
    _animationData = _armatureCache ? _armatureCache->buildAnimationRecord(name) : nullptr;
    _accTime = 0.0f;
    _isAniComplete = false;
    _playCount = 0;
    _curFrameIndex = 0;
}

void OVArmatureCacheDisplay::setColor(const orvel::Color4B& color) {
    // The alpha set here lasts only until render, which replaces it with the node's real opacity.
    _nodeColor = orvel::Color4F(color.r / kByteMax, color.g / kByteMax, color.b / kByteMax, color.a / kByteMax);
}

void OVArmatureCacheDisplay::bindNodeProxy(orvel::renderer::NodeProxy* node) { _nodeProxy.reset(node); }

void OVArmatureCacheDisplay::setEffect(orvel::renderer::EffectVariant* effect) { _effect.reset(effect); }

void OVArmatureCacheDisplay::setAttachUtil(AttachUtilBase* attachUtil) { _attachUtil.reset(attachUtil); }

void OVArmatureCacheDisplay::dispatchDBEvent(const std::string& type, EventObject* value) {
    // Only types registered through addDBEventListener reach the callback. The callback gets just
    // the event object, so callers set its type first.
    if (_listenerIDMap.find(type) == _listenerIDMap.end() || !_dbEventCallback) return;
    _dbEventCallback(value);
}

// This is the armature the cache bakes from, so displays that share a cache get the same one.
Armature* OVArmatureCacheDisplay::getArmature() const {
    if (!_armatureCache || !_armatureCache->getArmatureDisplay()) return nullptr;
    return _armatureCache->getArmatureDisplay()->getArmature();
}

Animation* OVArmatureCacheDisplay::getAnimation() const {
    Armature* armature = getArmature();
    return armature ? armature->getAnimation() : nullptr;
}

void OVArmatureCacheDisplay::beginSchedule() {
    orvel::middleware::MiddlewareManager::getInstance()->addMiddleware(this);
}

void OVArmatureCacheDisplay::stopSchedule() {
    orvel::middleware::MiddlewareManager::getInstance()->removeMiddleware(this);
}

void OVArmatureCacheDisplay::updateAllAnimationCache() {
    // On a shared cache the reset reaches every display that plays from it.
    if (_armatureCache) _armatureCache->resetAllAnimationRecords();
}

void OVArmatureCacheDisplay::updateAnimationCache(const std::string& name) {
    if (_armatureCache) _armatureCache->resetAnimationRecord(name);
}

void OVArmatureCacheDisplay::update(float dt) {
    ORVEL_ASSERT_MAIN_THREAD("OVArmatureCacheDisplay::update");
    OVFactory::getFactory();
    WorldClock* clock = OVFactory::getClock();
    const float clockScale = clock ? clock->timeScale : 1.0f;
    // Both scales multiply: a display at 2 under a clock at 0.5 advances by exactly dt.
    const float scaledDt = _timeScale * clockScale * dt;
    if (!_armatureCache) return;

    if (_isAniComplete || !_animationData) {
        // A finished display still holds a frame index. If its record was reset, it is baked
        // through to the end so that the index has a frame again.
        if (_animationData && !_animationData->isComplete) _armatureCache->updateToFrame(_animationName, -1);
        return;
    }
    // A listener may dispose this display (nothing more is done then) or play another
    // animation (which then goes on from its own start).
    if (static_cast<double>(_accTime) <= kStartTolerance && _playCount == 0) {
        _eventObject->type = EventObject::START;
        dispatchDBEvent(EventObject::START, _eventObject);
        if (!_eventObject || !_animationData) return;
    }
    _accTime += scaledDt;
    // The frame real time draws after this much time: frame i is the pose after i + 1 steps.
    const int32_t reached = orvel::middleware::cacheFrameAt(_accTime, ArmatureCache::FrameTime);
    // The index is held at 0 or above because -1 would tell updateToFrame to bake the whole
    // animation.
    if (!_animationData->isComplete) _armatureCache->updateToFrame(_animationName, std::max(0, reached));
    const auto lastFrameIdx = static_cast<int32_t>(_animationData->getFrameCount()) - 1;
    int32_t frameIdx = orvel::middleware::cacheFrameShown(reached, _playCount > 0, lastFrameIdx);
    // The frame count marks the end only once the record is complete. With frames 0 to 10 baked so
    // far and reached at 10, the last index is 10 too, yet the pass goes on.
    const bool passEnded = _animationData->isComplete && reached >= lastFrameIdx;
    if (passEnded) {
        // At most one pass is counted per update, however large dt is. With _playTimes at 2, the
        // first end gives 1 and loops, the second gives 2 and stops on the last frame.
        _playCount++;
        if (_playTimes > 0 && _playCount >= _playTimes) {
            _accTime = 0.0f;
            _playCount = 0;
            frameIdx = lastFrameIdx;
            // The time and count are zero again here, so this flag is what keeps the next update
            // from raising START.
            _isAniComplete = true;
        } else {
            // The next pass keeps the time past the end, as the runtime's loop does.
            _accTime = orvel::middleware::cacheTimeIntoNextPass(_accTime, _animationData->duration);
            const int32_t next = orvel::middleware::cacheFrameAt(_accTime, ArmatureCache::FrameTime);
            // The min keeps the index inside the baked frames when the time carried over reaches
            // beyond them.
            frameIdx = std::min(orvel::middleware::cacheFrameShown(next, true, lastFrameIdx), lastFrameIdx);
        }
    }
    // Stored before the events go out, so a listener that calls playAnimation keeps its own frame
    // index of 0.
    _curFrameIndex = frameIdx;
    if (!passEnded) return;
    // COMPLETE is raised at the end of each pass, not just the last, and LOOP_COMPLETE follows it.
    // Both use the same object with its type changed, so a listener can't keep it for later.
    _eventObject->type = EventObject::COMPLETE;
    dispatchDBEvent(EventObject::COMPLETE, _eventObject);
    if (!_eventObject) return;
    _eventObject->type = EventObject::LOOP_COMPLETE;
    dispatchDBEvent(EventObject::LOOP_COMPLETE, _eventObject);
}

void OVArmatureCacheDisplay::render(float) {
    ORVEL_ASSERT_MAIN_THREAD("OVArmatureCacheDisplay::render");
    if (!_nodeProxy || !_effect) return;
    auto* assembler = dynamic_cast<orvel::renderer::CustomAssembler*>(_nodeProxy->getAssembler());
    if (!assembler) return;
    // Done before the exits below, so that a display with no frame to show starts from a cleared
    // assembler too.
    assembler->reset();
    // With batching, the vertices are moved to world space below and the model matrix must not be
    // applied again. Without it they stay in armature space and need that matrix.
    assembler->setUseModel(!_batch);
    if (!_animationData || _curFrameIndex < 0) return;
    ArmatureCache::FrameRecord* frame = _animationData->getFrameRecord(static_cast<std::size_t>(_curFrameIndex));
    auto* manager = orvel::middleware::MiddlewareManager::getInstance();
    if (!frame || !manager->renderPassRunning) return;
    // Colour run 0 is read without a check further down, so a frame without colours has to stop
    // here.
    if (frame->segments.empty() || frame->colors.empty()) return;

    _nodeColor.a = _nodeProxy->getRealOpacity() / kByteMax;
    orvel::middleware::MeshBuffer* meshBuffer = manager->getMeshBuffer(kVertexFormat);
    orvel::middleware::IOBuffer& vb = meshBuffer->getVB();
    orvel::middleware::IOBuffer& ib = meshBuffer->getIB();
    const orvel::Mat4& worldMat = _nodeProxy->getWorldMatrix();

    // With a white, opaque node and no premultiplying, the baked vertex colours are already right
    // and the copy keeps them. Premultiplying always needs the rewrite, since RGB has to take in
    // the alpha.
    const bool rewriteColor = std::fabs(_nodeColor.r - 1.0f) > kColorTolerance ||
                              std::fabs(_nodeColor.g - 1.0f) > kColorTolerance ||
                              std::fabs(_nodeColor.b - 1.0f) > kColorTolerance ||
                              std::fabs(_nodeColor.a - 1.0f) > kColorTolerance || _premultipliedAlpha;
    // The run cursor lives outside the segment loop because a colour run may extend over several
    // segments.
    std::size_t nextColor = 1;
    uint32_t colorEnd = frame->colors[0]->vertexFloatOffset;
    // Node colours run from 0 to 1 and baked ones from 0 to 255. For node alpha 0.5, baked alpha
    // 255, white node and baked red 200, alpha is 127.5 and is stored as 127; premultiplied, the
    // multiplier is 0.5 and red becomes 100.
    auto pack = [&](const ArmatureCache::ColorRecord* record) {
        const float alpha = _nodeColor.a * record->color.a;
        const float multiplier = _premultipliedAlpha ? alpha / kByteMax : 1.0f;
        return orvel::Color4B(static_cast<uint8_t>(_nodeColor.r * multiplier * record->color.r),
                              static_cast<uint8_t>(_nodeColor.g * multiplier * record->color.g),
                              static_cast<uint8_t>(_nodeColor.b * multiplier * record->color.b),
                              static_cast<uint8_t>(alpha));
    };
    orvel::Color4B packed = pack(frame->colors[0].get());

    uint32_t vertexRead = 0;
    uint32_t indexRead = 0;
    const uint8_t* srcVertices = frame->vb.getBuffer();
    const uint8_t* srcIndices = frame->ib.getBuffer();
    for (std::size_t i = 0; i < frame->segments.size(); ++i) {
        const ArmatureCache::SegmentRecord* segment = frame->segments[i].get();
        const uint32_t vertexBytes = static_cast<uint32_t>(segment->vertexFloatCount) * kBytesPerFloat;
        vb.checkSpace(vertexBytes, true);
        // Taken before the write moves the position. At byte 2000 with 20-byte vertices the
        // segment starts at vertex 100.
        const uint32_t baseVertex = vb.getCurPos() / kVertexBytes;
        const uint32_t writeAt = vb.getCurPos();
        vb.writeBytes(srcVertices + vertexRead, vertexBytes);
        // The vertices are edited in place only if the whole segment was written; otherwise the
        // loop would touch bytes that aren't this segment's.
        if (!vb.isOutRange() && vb.getCurPos() == writeAt + vertexBytes) {
            auto* vertices = reinterpret_cast<OVVertex*>(vb.getBuffer() + writeAt);
            const uint32_t count = vertexBytes / kVertexBytes;
            for (uint32_t j = 0; j < count; ++j) {
                OVVertex& vertex = vertices[j];
                if (_batch) {
                    const float* m = worldMat.m;
                    const float x = vertex.x, y = vertex.y;
                    // A 2D affine transform: the z terms are left out. x and y are copied first
                    // because the new y needs the old x.
                    vertex.x = m[0] * x + m[4] * y + m[12];
                    vertex.y = m[1] * x + m[5] * y + m[13];
                }
                if (rewriteColor) {
                    // Position in floats within the whole frame, as the run ends are. If the first
                    // run covers one quad it ends at 4 * 5 = 20, so vertex 4, at float 20, takes
                    // the next colour. After the last run its colour stays in use.
                    const uint32_t at = vertexRead / kBytesPerFloat + kFloatsPerVertex * j;
                    if (at >= colorEnd && nextColor < frame->colors.size()) {
                        const ArmatureCache::ColorRecord* record = frame->colors[nextColor++].get();
                        packed = pack(record);
                        colorEnd = record->vertexFloatOffset;
                    }
                    vertex.color = packed;
                }
            }
        }
        // Moves on even when the write failed, so the next segment still reads its own vertices.
        vertexRead += vertexBytes;

        const uint32_t indexBytes = static_cast<uint32_t>(segment->indexCount) * kIndexBytes;
        ib.checkSpace(indexBytes, true);
        // The range start counts indices, not bytes, and is read before this segment's indices are
        // written: byte 600 is index 300.
        assembler->updateIARange(i, static_cast<int32_t>(ib.getCurPos() / kIndexBytes), segment->indexCount);
        {
            orvel::middleware::IOBuffer::Writer indices(ib);
            for (int32_t k = 0; k < segment->indexCount; ++k) {
                uint16_t index = 0;
                // memcpy reads the index from the byte buffer without relying on its alignment.
                std::memcpy(&index, srcIndices + indexRead + k * kIndexBytes, kIndexBytes);
                // Baked indices start from 0 in each segment, so they are shifted to where the
                // vertices landed: 0 to 3 become 100 to 103 for a base of 100. The sum has to fit
                // in 16 bits.
                indices.writeUint16(static_cast<uint16_t>(index + baseVertex));
            }
        }
        indexRead += indexBytes;
        assembler->updateIABuffer(i, meshBuffer->getGLVB(), meshBuffer->getGLIB());

        orvel::middleware::Texture2D* texture = segment->getTexture();
        orvel::renderer::Texture2D* native = texture ? texture->getNativeTexture() : nullptr;
        // The key combines the effect's hash, the batch flag, the blend mode and the texture
        // handle, with 0 for a segment without a texture.
        const uint32_t key = orvel::middleware::skeletalBatchKey(_effect->getHash(), {_batch}, segment->blendMode,
                                                                 native ? native->getHandle() : 0u);
        const auto factors = orvel::middleware::slotBlendFactors(
            slotBlendOf(static_cast<BlendMode>(segment->blendMode)), _premultipliedAlpha);
        orvel::middleware::useBatchMaterial(*assembler, static_cast<uint32_t>(i), *_effect, static_cast<double>(key),
                                            native, factors);
    }
    // Attached nodes take the bones of the very frame just drawn. A utility of another kind fails
    // the cast and is skipped, and the early returns above leave the nodes where they were.
    if (auto* attach = dynamic_cast<CacheModeAttachUtil*>(_attachUtil.get()))
        attach->syncAttachedNode(_nodeProxy.get(), frame);
}

// ---- cache manager --------------------------------------------------------

ArmatureCacheMgr* ArmatureCacheMgr::_instance = nullptr;

ArmatureCacheMgr* ArmatureCacheMgr::getInstance() {
    if (!_instance) _instance = new ArmatureCacheMgr();
    return _instance;
}

// Clearing the pointer lets a later getInstance start afresh. Caches that displays still reference
// live on until those let go.
void ArmatureCacheMgr::destroyInstance() {
    delete _instance;
    _instance = nullptr;
}

// The key alone decides: when a cache exists under it, the name and atlas passed in are ignored.
ArmatureCache* ArmatureCacheMgr::buildArmatureCache(const std::string& armatureName, const std::string& armatureKey,
                                                    const std::string& atlasUUID) {
    if (ArmatureCache* existing = _caches.at(armatureKey)) return existing;
    auto* cache = new ArmatureCache(armatureName, armatureKey, atlasUUID);
    _caches.insert(armatureKey, cache);
    // The map holds its own reference, so the creating one is given up. Autorelease delays that,
    // which keeps the pointer valid while the caller takes a reference.
    cache->autorelease();
    return cache;
}

void ArmatureCacheMgr::removeArmatureCache(const std::string& armatureKey) {
    std::vector<std::string> keys;
    for (auto it = _caches.begin(); it != _caches.end(); ++it) {
        // Matches anywhere in the key, so "a1" removes both "a1" and "ba12". Keys are collected
        // first because erasing inside the loop would invalidate the iterator.
        if (it->first.find(armatureKey) != std::string::npos) keys.push_back(it->first);
    }
    for (const auto& key : keys) _caches.erase(key);
}

void ArmatureCacheMgr::removeCachesOfDisposedArmatures() {
    // Checks the pointer instead of calling getInstance, which would create a manager just to find
    // it empty.
    if (!_instance) return;
    std::vector<std::string> keys;
    for (auto it = _instance->_caches.begin(); it != _instance->_caches.end(); ++it) {
        OVArmatureDisplay* display = it->second->getArmatureDisplay();
        Armature* armature = display ? display->getArmature() : nullptr;
        // A cache without a display stays. One whose display has lost its armature, or whose
        // armature is marked disposed, goes.
        if (display && (!armature || armature->_disposed)) keys.push_back(it->first);
    }
    for (const auto& key : keys) _instance->_caches.erase(key);
}

}  // namespace dragonBones
