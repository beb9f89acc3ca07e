// Baking of armature frames for cache mode. Main thread only.
#include "editor-support/dragonbones-integration/ArmatureCache.h"

#include "editor-support/dragonbones-integration/OVArmatureDisplay.h"
#include "editor-support/dragonbones-integration/OVFactory.h"
#include "editor-support/dragonbones-integration/OVSlot.h"
#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/WorldClock.h"
#include "editor-support/middleware/Texture2D.h"
#include "renderer/device/Texture2D.h"

#include <cmath>

namespace dragonBones {

// Plays animations of one armature in fixed steps and stores each step as a frame of bone
// matrices, colours, segments, vertices and indices. A record must first be made by
// buildAnimationRecord; updateToFrame then advances the clock, and renderAnimationFrame has
// traverseArmature fill one frame per step. All records share the armature, and the running
// segment and colour state lives in members, so only one animation can be in progress, and
// switching to another first bakes the current one to its end.
const float ArmatureCache::FrameTime = 1.0f / 60.0f;
// Bounds the memory of a long animation: baking stops once totalTime has passed this, after
// roughly 7200 frames.
const float ArmatureCache::MaxCacheTime = 120.0f;

namespace {
constexpr uint32_t kVertexBytes = sizeof(OVVertex);
// Must equal sizeof(OVVertex) / kBytesPerFloat: segment lengths are counted with this, colour
// offsets from the byte position in vb, and both are in floats.
constexpr int32_t kFloatsPerVertex = 5;
constexpr uint32_t kBytesPerFloat = 4;
constexpr uint32_t kIndexBytes = sizeof(uint16_t);
constexpr float kByteMax = 255.0f;

// Returns the existing item below the end, appends one at the end and gives null beyond it, so no
// gaps arise: with three items, index 2 reuses, 3 appends, 4 fails. The items are held by pointer,
// so their addresses survive growth of the list.
template <typename T>
T* buildAt(std::vector<std::unique_ptr<T>>& list, std::size_t index) {
    if (index > list.size()) return nullptr;
    if (index == list.size()) list.push_back(std::make_unique<T>());
    return list[index].get();
}

// Clock seconds of one pass of a state: its duration at the animation's and its own time scale.
float passDuration(const Animation* animation, const AnimationState* state) {
    if (!animation || !state) return 0.0f;
    const float scale = std::fabs(animation->timeScale * state->timeScale);
    // A total of 6 s at scales 2 and 1.5 takes 2 s. A zero scale makes this infinite or NaN, which
    // the return below turns into 0.
    const float duration = state->getTotalTime() / scale;
    return scale > 0.0f && std::isfinite(duration) ? duration : 0.0f;
}
}  // namespace

ArmatureCache::SegmentRecord::~SegmentRecord() = default;

void ArmatureCache::SegmentRecord::setTexture(orvel::middleware::Texture2D* texture) { _texture.reset(texture); }

ArmatureCache::BoneRecord* ArmatureCache::FrameRecord::buildBoneRecord(std::size_t index) {
    return buildAt(bones, index);
}
ArmatureCache::ColorRecord* ArmatureCache::FrameRecord::buildColorRecord(std::size_t index) {
    return buildAt(colors, index);
}
ArmatureCache::SegmentRecord* ArmatureCache::FrameRecord::buildSegmentRecord(std::size_t index) {
    return buildAt(segments, index);
}

bool ArmatureCache::AnimationRecord::needsBaking(int32_t toFrameIndex) const {
    if (isComplete || totalTime > MaxCacheTime) return false;
    // -1 asks for the whole animation. Otherwise index 4 needs five frames, so a record with four
    // still bakes.
    return toFrameIndex == -1 || frames.size() < static_cast<uint32_t>(toFrameIndex) + 1u;
}

// The record itself stays in the cache, so pointers to it remain valid, but pointers to its frames
// do not. With no frames left, the next updateToFrame plays the animation from the start.
void ArmatureCache::AnimationRecord::reset() {
    frames.clear();
    totalTime = 0.0f;
    duration = 0.0f;
    isComplete = false;
}

ArmatureCache::FrameRecord* ArmatureCache::AnimationRecord::buildFrameRecord(std::size_t index) {
    return buildAt(frames, index);
}

ArmatureCache::ArmatureCache(const std::string& armatureName, const std::string& armatureKey,
                             const std::string& atlasUUID)
    : _clock(std::make_unique<WorldClock>()) {
    _armatureDisplay.reset(OVFactory::getFactory()->buildArmatureDisplay(armatureName, armatureKey, "", atlasUUID));
}

ArmatureCache::~ArmatureCache() {
    for (auto& entry : _animationCaches) entry.second->reset();
    _animationCaches.clear();
    // The armatures leave the clock before it goes (they may outlive the cache in the runtime's pool).
    _clock.reset();
    // The private armature goes back to the runtime with the cache: its display holds
    // it, and the armature holds the display until it is returned. It goes back now,
    // not at the next advance: caches made and dropped in one frame then reuse one
    // armature's objects instead of filling the pools with one armature each.
    if (_armatureDisplay) {
        // Fetched before dispose(), because it is still needed afterwards to return the armature.
        Armature* armature = _armatureDisplay->getArmature();
        _armatureDisplay->dispose();
        if (armature && armature->getDragonBones()) armature->getDragonBones()->returnArmatureNow(armature);
    }
    _armatureDisplay.reset();
}

ArmatureCache::AnimationRecord* ArmatureCache::buildAnimationRecord(const std::string& name) {
    if (!_armatureDisplay || !_armatureDisplay->getArmature()) return nullptr;
    auto it = _animationCaches.find(name);
    // A known name gives back its record with the frames baked so far.
    if (it != _animationCaches.end()) return it->second.get();
    Animation* animation = _armatureDisplay->getArmature()->getAnimation();
    if (!animation || !animation->hasAnimation(name)) return nullptr;
    auto record = std::make_unique<AnimationRecord>();
    record->name = name;
    // Taken before the move empties the unique_ptr; the map then owns the record.
    AnimationRecord* result = record.get();
    _animationCaches[name] = std::move(record);
    return result;
}

ArmatureCache::AnimationRecord* ArmatureCache::getAnimationRecord(const std::string& name) const {
    auto it = _animationCaches.find(name);
    return it == _animationCaches.end() ? nullptr : it->second.get();
}

// Bakes until frame toFrameIndex exists, or to the end for -1. Does nothing for a name without a
// record, so buildAnimationRecord has to come first.
void ArmatureCache::updateToFrame(const std::string& name, int32_t toFrameIndex) {
    AnimationRecord* record = getAnimationRecord(name);
    if (!record || !record->needsBaking(toFrameIndex)) return;
    if (name != _curAnimationName) {
        // The armature is shared: the animation being baked is finished first.
        const std::string previous = _curAnimationName;
        // Its record already has frames and would not be played again, so after a switch its
        // remaining frames would show the other animation. The nested call is for the current name
        // and therefore goes no deeper.
        if (!previous.empty()) updateToFrame(previous, -1);
        _curAnimationName = name;
    }
    Armature* armature = _armatureDisplay ? _armatureDisplay->getArmature() : nullptr;
    // A disposed armature (its data removed) no longer moves: nothing more to bake.
    if (!armature || armature->_disposed) return;
    Animation* animation = armature->getAnimation();
    // Child armatures join the clock after their parent, and the ones a display change
    // brings later after those, as on the world clock in real time: the child that
    // action frames start is advanced in the same step, after the actions ran.
    if (armature->getClock() != _clock.get()) _clock->add(armature);
    // Only an empty record starts playback; a later call carries on from the pose where the last
    // one stopped. It plays once, so that the animation can complete.
    if (record->frames.empty()) record->duration = passDuration(animation, animation->play(name, 1));
    do {
        _clock->advanceTime(FrameTime);
        renderAnimationFrame(record);
        record->totalTime += FrameTime;
        // Set after the frame is stored, so the final pose is part of the record.
        if (animation->isCompleted()) record->isComplete = true;
    } while (record->needsBaking(toFrameIndex));
}

void ArmatureCache::resetAllAnimationRecords() {
    for (auto& entry : _animationCaches) entry.second->reset();
}

void ArmatureCache::resetAnimationRecord(const std::string& name) {
    if (AnimationRecord* record = getAnimationRecord(name)) record->reset();
}

void ArmatureCache::renderAnimationFrame(AnimationRecord* record) {
    _frame = record->buildFrameRecord(record->getFrameCount());
    // These start values must not match the first drawn slot, which then opens both a colour
    // record and a segment.
    _preColor = orvel::Color4F(-1.0f, -1.0f, -1.0f, -1.0f);
    _preBlendMode = -1;
    _preTextureIndex = -1;
    _curTextureIndex = -1;
    _preISegWritePos = -1;
    _curISegLen = 0;
    _curVSegLen = 0;
    _materialLen = 0;
    traverseArmature(_armatureDisplay->getArmature(), 1.0f);
    // traverseArmature closes a segment only when the next one opens, so the last is closed here.
    // Nothing is open if no slot was drawn.
    if (_preISegWritePos != -1) closeSegment();
    // vertexFloatOffset is the end of a colour's run, not its start. Two four-vertex slots of
    // different colours take 80 bytes each, giving offsets 20 and 40.
    if (!_frame->colors.empty()) _frame->colors.back()->vertexFloatOffset = _frame->vb.getCurPos() / kBytesPerFloat;
    _frame = nullptr;
}

void ArmatureCache::closeSegment() {
    // _materialLen counts the segments opened so far, so the open one is at _materialLen - 1. Call
    // this before the running lengths are cleared.
    SegmentRecord* segment = _frame->buildSegmentRecord(static_cast<std::size_t>(_materialLen - 1));
    if (!segment) return;
    segment->indexCount = _curISegLen;
    segment->vertexFloatCount = _curVSegLen;
}

// Appends the armature's bones, then its slots in order. A child armature is walked at its slot's
// place, which keeps the draw order and puts its bones after all those of its parent.
void ArmatureCache::traverseArmature(Armature* armature, float parentOpacity) {
    if (!armature) return;
    for (Bone* bone : armature->getBones()) {
        BoneRecord* record = _frame->buildBoneRecord(_frame->getBoneCount());
        const Matrix& g = bone->globalTransformMatrix;
        float* m = record->globalTransformMatrix.m;
        m[0] = g.a;
        m[1] = g.b;
        // The matrix is column-major, so negating c and d reverses the bone's local y axis.
        // Elements not assigned here keep their initial values.
        m[4] = -g.c;
        m[5] = -g.d;
        m[12] = g.tx;
        m[13] = g.ty;
    }
    orvel::middleware::IOBuffer& vb = _frame->vb;
    orvel::middleware::IOBuffer& ib = _frame->ib;
    for (Slot* baseSlot : armature->getSlots()) {
        auto* slot = static_cast<OVSlot*>(baseSlot);
        // An invisible slot also hides the whole child armature it carries.
        if (!slot->getVisible()) continue;
        // Must precede the reading of worldMatrix below.
        slot->updateWorldMatrix();
        if (Armature* child = slot->getChildArmature()) {
            // Slot alpha runs to 255 while parentOpacity is a fraction: alpha 51 under 0.5 passes
            // down 0.1. The slot's red, green and blue do not reach the child.
            traverseArmature(child, slot->color.a * parentOpacity / kByteMax);
            continue;
        }
        orvel::middleware::Texture2D* texture = slot->getTexture();
        if (!texture || !slot->worldVertices || slot->vertexCount <= 0) continue;
        orvel::renderer::Texture2D* native = texture->getNativeTexture();
        // Comparing native handles lets different texture objects over the same native texture
        // share a segment.
        _curTextureIndex = native ? static_cast<int32_t>(native->getHandle()) : 0;

        const uint32_t vertexBytes = static_cast<uint32_t>(slot->vertexCount) * kVertexBytes;
        vb.checkSpace(vertexBytes, true);
        const auto blendMode = static_cast<int32_t>(slot->getBlendMode());
        // Only neighbouring slots are merged, to keep the draw order: textures A, A, B, A make
        // three segments.
        if (_preTextureIndex != _curTextureIndex || _preBlendMode != blendMode) {
            if (_preISegWritePos != -1) closeSegment();
            SegmentRecord* segment = _frame->buildSegmentRecord(static_cast<std::size_t>(_materialLen));
            segment->setTexture(texture);
            segment->blendMode = blendMode;
            _preISegWritePos = static_cast<int32_t>(ib.getCurPos() / kIndexBytes);
            _preBlendMode = blendMode;
            _preTextureIndex = _curTextureIndex;
            _curISegLen = 0;
            _curVSegLen = 0;
            _materialLen++;
        }

        const orvel::Color4F color(slot->color.r, slot->color.g, slot->color.b, slot->color.a * parentOpacity);
        // Colour runs are independent of segments: one may span several, and a segment may hold
        // several colours.
        if (color.r != _preColor.r || color.g != _preColor.g || color.b != _preColor.b || color.a != _preColor.a) {
            _preColor = color;
            // Has to happen before this slot's vertices are written, while the position still
            // marks the end of the previous colour.
            if (!_frame->colors.empty()) _frame->colors.back()->vertexFloatOffset = vb.getCurPos() / kBytesPerFloat;
            ColorRecord* record = _frame->buildColorRecord(_frame->getColorCount());
            record->color = color;
        }

        const float* m = slot->worldMatrix.m;
        // The casts drop fractions: an alpha of 25.5 is stored in the vertices as 25, while the
        // colour record keeps 25.5.
        const orvel::Color4B bytes(static_cast<uint8_t>(color.r), static_cast<uint8_t>(color.g),
                                   static_cast<uint8_t>(color.b), static_cast<uint8_t>(color.a));
        for (int i = 0; i < slot->vertexCount; ++i) {
            const OVVertex& local = slot->localVertices[i];
            // The slot's own array serves as scratch space; only position and colour are replaced,
            // and the other fields are copied out as they stand.
            OVVertex& world = slot->worldVertices[i];
            world.x = m[0] * local.x + m[4] * local.y + m[12];
            world.y = m[1] * local.x + m[5] * local.y + m[13];
            world.color = bytes;
        }
        vb.writeBytes(slot->worldVertices, vertexBytes);

        ib.checkSpace(static_cast<uint32_t>(slot->indexCount) * kIndexBytes, true);
        // Indices count from the start of the segment. After a four-vertex slot _curVSegLen is 20,
        // so the base is 4 and local index 2 becomes 6. The sum has to fit in 16 bits.
        const int32_t baseVertex = _curVSegLen / kFloatsPerVertex;
        orvel::middleware::IOBuffer::Writer indices(ib);
        for (int i = 0; i < slot->indexCount; ++i) {
            indices.writeUint16(static_cast<uint16_t>(slot->indices[i] + baseVertex));
        }
        // Advanced only after the indices are written, since baseVertex must not include this
        // slot's own vertices.
        _curISegLen += slot->indexCount;
        _curVSegLen += slot->vertexCount * kFloatsPerVertex;
    }
}

}  // namespace dragonBones
