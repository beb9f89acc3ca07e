// SkeletonCache: frame recording and the shared cache manager. Recording steps the
// animation state without pause or time scale. Main thread only.
#include "editor-support/spine-tessel-support/SkeletonCache.h"

#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/spine-tessel-support/SlotVertices.h"
#include "editor-support/spine-tessel-support/SpineRuntimeHooks.h"
#include "editor-support/spine/spine.h"
#include "renderer/device/Texture2D.h"

#include <cmath>
#include <cstring>

namespace spine {

// Steps a skeleton's animation state in fixed slices and stores each resulting pose as a frame
// that can be copied later. updateToFrame drives the work: it starts the animation on track 0,
// then alternates update and renderAnimationFrame until the wanted frame exists, the completion
// event arrives or the time limit is passed. All animations of a cache share one skeleton, one
// state and one clipper, so a recording under way is finished before another begins. The manager
// at the end keeps one cache per uuid and hands the same one to each caller.
const float SkeletonCache::FrameTime = 1.0f / 60.0f;
const float SkeletonCache::MaxCacheTime = 120.0f;

namespace {

// Compares exactly, so even a tiny difference in one channel starts a new colour run.
bool sameColor(const orvel::Color4F& a, const orvel::Color4F& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Seconds of one pass of a track entry at its own and the state's time scale.
float passDuration(const TrackEntry* entry, const AnimationState* state) {
    if (!entry || !state) return 0;
    // A 2 second range with an entry scale of 2 and a state scale of 1 lasts 1 second. A scale of
    // 0 makes the division infinite or NaN, which the last line turns into 0, the value for an
    // unknown duration.
    const float scale = std::fabs(entry->getTimeScale() * state->getTimeScale());
    const float duration = (entry->getAnimationEnd() - entry->getAnimationStart()) / scale;
    return scale > 0 && std::isfinite(duration) ? duration : 0;
}

// Returns 0 as soon as any link to the GL texture is missing, and renderAnimationFrame leaves out
// slots with that result.
uint32_t glNameOf(const AttachmentVertices* record) {
    if (!record || !record->texture || !record->texture->getNativeTexture()) return 0;
    return record->texture->getNativeTexture()->getHandle();
}

}  // namespace

// The test for -1 has to come before the count, where -1 would mean that zero frames are enough.
// For index 5 six frames must exist; the sum is done in 64 bits so that the largest index cannot
// overflow. The time limit is tested between steps, which allows about 7200 frames.
bool SkeletonCache::AnimationData::needsMoreFrames(int32_t toFrameIndex) const {
    if (isComplete) return false;
    if (totalTime > MaxCacheTime) return false;
    if (toFrameIndex == -1) return true;
    return int64_t(frames.size()) < int64_t(toFrameIndex) + 1;
}

// Drops the frames but keeps the record itself, so AnimationData pointers held by players stay
// valid while FrameRecord pointers do not. With no frames left, the next updateToFrame starts the
// animation again from its beginning.
void SkeletonCache::AnimationData::reset() {
    frames.clear();
    totalTime = 0;
    duration = 0;
    isComplete = false;
}

SkeletonCache::SkeletonCache() = default;

SkeletonCache::~SkeletonCache() {
    for (auto& entry : _animationCaches) entry.second->reset();
    _animationCaches.clear();
}

// The order matters: the state's time moves on, its pose is applied to the bones, and then the
// world transforms are computed, which renderAnimationFrame reads.
void SkeletonCache::update(float dt) {
    if (!_skeleton || !_state) return;
    if (_ownsSkeleton) _skeleton->update(dt);
    _state->update(dt);
    _state->apply(*_skeleton);
    _skeleton->updateWorldTransform();
}

// Runs inside update, so the step that completes the animation still gets its frame before the
// loop in updateToFrame stops. Events for an animation other than the one being recorded leave the
// records untouched.
void SkeletonCache::onAnimationStateEvent(TrackEntry* entry, int type, Event* event) {
    SkeletonAnimation::onAnimationStateEvent(entry, type, event);
    if (type != EventType_Complete || !entry || !entry->getAnimation()) return;
    const String& name = entry->getAnimation()->getName();
    if (!name.buffer() || _curAnimationName != name.buffer()) return;
    if (AnimationData* data = getAnimationData(_curAnimationName)) data->isComplete = true;
}

// Makes an empty record; frames follow in updateToFrame. A name already known returns its existing
// record, so players of the same animation share one recording.
SkeletonCache::AnimationData* SkeletonCache::buildAnimationData(const std::string& animationName) {
    if (AnimationData* existing = getAnimationData(animationName)) return existing;
    if (!_skeleton || !_skeleton->getData()->findAnimation(String(animationName.c_str()))) return nullptr;
    auto data = std::make_unique<AnimationData>();
    data->animationName = animationName;
    AnimationData* result = data.get();
    _animationCaches[animationName] = std::move(data);
    return result;
}

SkeletonCache::AnimationData* SkeletonCache::getAnimationData(const std::string& animationName) const {
    auto it = _animationCaches.find(animationName);
    return it == _animationCaches.end() ? nullptr : it->second.get();
}

void SkeletonCache::updateToFrame(const std::string& animationName, int32_t toFrameIndex) {
    AnimationData* data = getAnimationData(animationName);
    if (!data || !data->needsMoreFrames(toFrameIndex)) return;
    // The nested call names the current animation and therefore skips this branch, so the
    // recursion goes one level deep.
    if (animationName != _curAnimationName) {
        // Only the current animation is ever partly recorded: finish it first.
        if (!_curAnimationName.empty()) updateToFrame(_curAnimationName, -1);
        _curAnimationName = animationName;
    }
    // An empty record means a fresh start on track 0. Otherwise the state still stands where the
    // last recorded frame left it, and recording goes on from there.
    if (data->frames.empty()) data->duration = passDuration(setAnimation(0, animationName, false), _state);
    // The check at the top has already shown that a frame is missing, so one step is always due.
    // Time moves before the pose is captured, which makes frame 0 the pose after 1/60 s, not the
    // pose at time 0.
    do {
        update(FrameTime);
        renderAnimationFrame(data);
        // Counted even when the step changed nothing, so the loop ends at the time limit if no
        // completion event comes.
        data->totalTime += FrameTime;
    } while (data->needsMoreFrames(toFrameIndex));
}

void SkeletonCache::renderAnimationFrame(AnimationData* animationData) {
    // The frame is appended before any early return, so a step with nothing visible still takes up
    // its index and later frames stay aligned with time.
    animationData->frames.push_back(std::make_unique<FrameRecord>());
    FrameRecord& frame = *animationData->frames.back();
    if (!_skeleton) return;
    const Color& skeletonColor = _skeleton->getColor();
    if (skeletonColor.a == 0) return;

    // The 2D transform is stored column by column: (a, c), then (b, d), with the translation at 12
    // and 13. A point's x becomes a * x + b * y + worldX.
    Vector<Bone*>& bones = _skeleton->getBones();
    frame.bones.resize(bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        orvel::Mat4& m = frame.bones[i];
        m.setIdentity();
        m.m[0] = bones[i]->getA();
        m.m[1] = bones[i]->getC();
        m.m[4] = bones[i]->getB();
        m.m[5] = bones[i]->getD();
        m.m[12] = bones[i]->getWorldX();
        m.m[13] = bones[i]->getWorldY();
    }

    orvel::middleware::IOBuffer& vb = frame.vb;
    orvel::middleware::IOBuffer& ib = frame.ib;
    // The -1 values make the first recorded slot open a colour run and a segment. The texture is
    // held in 64 bits so that no unsigned GL name can equal -1.
    orvel::Color4F prevColor(-1, -1, -1, -1), prevDark(-1, -1, -1, -1);
    int64_t prevTexture = -1;
    int prevBlend = -1;
    bool segmentOpen = false;
    int32_t openIndexCount = 0, openVertexFloats = 0;

    // Counts gather in the two open variables and reach the segment here, so this must run before
    // they are zeroed or another segment is appended.
    auto closeSegment = [&]() {
        if (!segmentOpen) return;
        frame.segments.back().indexCount = openIndexCount;
        frame.segments.back().vertexFloatCount = openVertexFloats;
    };

    // Without inactive bones every slot's bones are active: nothing to check per slot.
    const bool someBoneInactive = _skeleton->hasInactiveBones();
    Vector<Slot*>& drawOrder = _skeleton->getDrawOrder();
    for (size_t i = 0; i < drawOrder.size(); ++i) {
        Slot* slot = drawOrder[i];
        if (!slot) continue;
        Attachment* attachment = slot->getAttachment();
        // A slot on an inactive bone is not recorded, but it still ends a clipping range.
        if (!attachment || slot->getColor().a == 0 || (someBoneInactive && !slot->hasActiveBones())) {
            // A clipping range ends at a particular slot whether or not that slot draws. Each path
            // that skips a slot therefore still calls clipEnd, or the clipping would carry on over
            // later slots.
            _clipper->clipEnd(*slot);
            continue;
        }
        // The match is on the exact type, so the casts below fit; attachments of other kinds,
        // derived ones included, contribute no vertices.
        const bool isRegion = attachment->getRTTI().isExactly(RegionAttachment::rtti);
        const bool isMesh = !isRegion && attachment->getRTTI().isExactly(MeshAttachment::rtti);
        if (!isRegion && !isMesh) {
            if (attachment->getRTTI().isExactly(ClippingAttachment::rtti)) {
                _clipper->clipStart(*slot, static_cast<ClippingAttachment*>(attachment));
            } else {
                _clipper->clipEnd(*slot);
            }
            continue;
        }
        const auto* record = static_cast<const AttachmentVertices*>(
            isRegion ? static_cast<RegionAttachment*>(attachment)->getRendererObject()
                     : static_cast<MeshAttachment*>(attachment)->getRendererObject());
        const Color& attachmentColor = isRegion ? static_cast<RegionAttachment*>(attachment)->getColor()
                                                : static_cast<MeshAttachment*>(attachment)->getColor();
        // A page without a texture has nothing to replay with: the slot is left out.
        if (!record || !record->triangles || glNameOf(record) == 0 || attachmentColor.a == 0) {
            _clipper->clipEnd(*slot);
            continue;
        }
        // Each block is checked once; a slot the buffers could not make room for is
        // left out.
        SlotVertices geometry;
        bool switched = false;  // the cache's buffers only grow
        // Writes at the buffers' current positions without moving them. Until the moves further
        // down, leaving the loop body drops the slot's data, and the next slot overwrites it.
        if (!fillSlotVertices(*slot, *attachment, isRegion, *record->triangles, kFloatsPerVertex, vb, ib, geometry,
                              switched)) {
            _clipper->clipEnd(*slot);
            continue;
        }

        const Color& slotColor = slot->getColor();
        const float alpha = skeletonColor.a * slotColor.a * attachmentColor.a * 255;
        if (alpha == 0) {
            _clipper->clipEnd(*slot);
            continue;
        }
        // Skeleton and attachment tint are shared by both colours, so the light and the dark
        // colour each multiply their own slot value into this base.
        const float baseR = skeletonColor.r * attachmentColor.r * 255;
        const float baseG = skeletonColor.g * attachmentColor.g * 255;
        const float baseB = skeletonColor.b * attachmentColor.b * 255;
        const orvel::Color4F color(slotColor.r * baseR, slotColor.g * baseG, slotColor.b * baseB, alpha);
        orvel::Color4F dark(0, 0, 0, 0);
        if (slot->hasDarkColor()) {
            const Color& slotDark = slot->getDarkColor();
            dark = orvel::Color4F(slotDark.r * baseR, slotDark.g * baseG, slotDark.b * baseB, 0);
        }

        if (_clipper->isClipping() && !clipSlotVertices(*_clipper, kFloatsPerVertex, vb, ib, geometry, switched)) {
            _clipper->clipEnd(*slot);
            continue;
        }
        // Read after clipping, which can change the geometry and its sizes.
        const uint32_t vertexCount = geometry.vertexCount;
        const uint32_t vbBytes = geometry.vbBytes;
        const uint32_t ibBytes = geometry.ibBytes;

        if (!sameColor(color, prevColor) || !sameColor(dark, prevDark)) {
            prevColor = color;
            prevDark = dark;
            // The previous run ends where this slot's vertices begin, counted in floats from the
            // start of the frame. After two quads of four vertices that is 2 * 4 * 6 = 48.
            if (!frame.colors.empty()) frame.colors.back().endFloatOffset = int32_t(vb.getCurPos() / sizeof(float));
            frame.colors.push_back({color, dark, 0});
        }
        writeSlotColors(geometry.vertices, vertexCount, kFloatsPerVertex, Color(color.r, color.g, color.b, color.a),
                        Color(dark.r, dark.g, dark.b, dark.a));

        const int64_t texture = glNameOf(record);
        const int blendMode = slot->getData().getBlendMode();
        // 16-bit indices reach 65535 vertices: past that a new segment starts.
        const bool segmentFull =
            segmentOpen && openVertexFloats / kFloatsPerVertex + int64_t(vertexCount) > kMaxSegmentVertices;
        if (texture != prevTexture || blendMode != prevBlend || segmentFull) {
            closeSegment();
            SegmentRecord segment;
            segment.blendMode = blendMode;
            segment.texture = record->texture;
            frame.segments.push_back(std::move(segment));
            segmentOpen = true;
            prevBlend = blendMode;
            prevTexture = texture;
            openIndexCount = 0;
            openVertexFloats = 0;
        }

        if (vbBytes > 0 && ibBytes > 0) {
            // The slot's indices count from its own first vertex and are shifted to count from the
            // segment's. With 4 vertices already there, 0, 1, 2 become 4, 5, 6.
            auto* indices = reinterpret_cast<uint16_t*>(ib.getBuffer() + ib.getCurPos());
            const uint32_t base = static_cast<uint32_t>(openVertexFloats / kFloatsPerVertex);
            for (uint32_t n = 0; n < ibBytes / sizeof(uint16_t); ++n) {
                indices[n] = static_cast<uint16_t>(indices[n] + base);
            }
            vb.move(vbBytes);
            ib.move(ibBytes);
            openIndexCount += static_cast<int32_t>(ibBytes / sizeof(uint16_t));
            openVertexFloats += static_cast<int32_t>(vbBytes / sizeof(float));
        }
        _clipper->clipEnd(*slot);
    }
    // Ends a clipping range whose end slot never came up in the draw order, so it does not leak
    // into the next frame. The last segment and colour run have no successor to close them, so
    // that happens here too.
    _clipper->clipEnd();
    closeSegment();
    if (!frame.colors.empty()) frame.colors.back().endFloatOffset = int32_t(vb.getCurPos() / sizeof(float));
}

void SkeletonCache::clearAllAnimationFrames() {
    for (auto& entry : _animationCaches) entry.second->reset();
}

void SkeletonCache::clearAnimationFrames(const std::string& animationName) {
    if (AnimationData* data = getAnimationData(animationName)) data->reset();
}

namespace {
SkeletonCacheMgr* g_cacheMgr = nullptr;
}  // namespace

// Made on first use, so a call after destroyInstance creates a new, empty manager.
SkeletonCacheMgr* SkeletonCacheMgr::getInstance() {
    if (!g_cacheMgr) g_cacheMgr = new SkeletonCacheMgr();
    return g_cacheMgr;
}

void SkeletonCacheMgr::destroyInstance() {
    delete g_cacheMgr;
    g_cacheMgr = nullptr;
}

SkeletonCacheMgr::~SkeletonCacheMgr() { _caches.clear(); }

// The map holds a reference and the caller gets a plain pointer, so a caller that keeps the cache
// needs a reference of its own. A failed load is not stored, and a later request for the uuid
// tries again.
SkeletonCache* SkeletonCacheMgr::buildSkeletonCache(const std::string& uuid) {
    auto it = _caches.find(uuid);
    if (it != _caches.end()) return it->second.get();
    auto cache = orvel::RefPtr<SkeletonCache>::adopt(new SkeletonCache());
    if (!cache->initWithUUID(uuid)) return nullptr;
    _caches[uuid] = cache;
    return cache.get();
}

// Gives up the manager's reference only. Objects holding the cache go on using it, while the next
// request for the uuid builds a separate one.
void SkeletonCacheMgr::removeSkeletonCache(const std::string& uuid) { _caches.erase(uuid); }

}  // namespace spine
