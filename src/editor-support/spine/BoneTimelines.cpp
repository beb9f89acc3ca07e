// Bone timelines: rotation (the short way round), translation, scale (keys are
// factors of the setup scale, with the sign rules of mixing) and shear.
// One thread at a time.
#include "editor-support/spine/Bone.h"
#include "editor-support/spine/MathUtil.h"
#include "editor-support/spine/RotateTimeline.h"
#include "editor-support/spine/ScaleTimeline.h"
#include "editor-support/spine/ShearTimeline.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/TranslateTimeline.h"

namespace spine {

// Turns flat key arrays into the local rotation, position, scale or shear of one bone. Each key
// takes ENTRIES floats, time first. Every apply finds its bone, gives up if it has no bone or no
// keys, falls back towards the setup pose before the first key, and otherwise samples the keys and
// mixes the result in by blend and alpha. Scale and shear inherit the storage and sampling of
// translation and differ in how they mix. Key times must ascend, because the first and last keys
// are taken as the ends of the range.
RTTI_IMPL(RotateTimeline, CurveTimeline)
RTTI_IMPL(TranslateTimeline, CurveTimeline)
RTTI_IMPL(ScaleTimeline, TranslateTimeline)
RTTI_IMPL(ShearTimeline, TranslateTimeline)

namespace {

// Null for an index outside the skeleton and for an inactive bone alike; the apply methods then
// leave the pose untouched.
Bone* activeBone(Skeleton& skeleton, int index) {
    if (index < 0 || size_t(index) >= skeleton.getBones().size()) return nullptr;
    Bone* bone = skeleton.getBones()[size_t(index)];
    return bone->isActive() ? bone : nullptr;
}

// Zero counts as positive, so multiplying a magnitude by this never wipes it out.
float signOf(float v) { return v < 0 ? -1.0f : 1.0f; }

// One pose channel of a bone: translate, scale and shear keys each drive two.
struct Channel {
    // get and set work on the bone's current pose, setup on its shared data, so the mixers below
    // need no copy per property.
    float (Bone::*get)() const;
    void (Bone::*set)(float);
    float (BoneData::*setup)() const;
};
constexpr Channel kX{&Bone::getX, &Bone::setX, &BoneData::getX};
constexpr Channel kY{&Bone::getY, &Bone::setY, &BoneData::getY};
constexpr Channel kScaleX{&Bone::getScaleX, &Bone::setScaleX, &BoneData::getScaleX};
constexpr Channel kScaleY{&Bone::getScaleY, &Bone::setScaleY, &BoneData::getScaleY};
constexpr Channel kShearX{&Bone::getShearX, &Bone::setShearX, &BoneData::getShearX};
constexpr Channel kShearY{&Bone::getShearY, &Bone::setShearY, &BoneData::getShearY};

// Before the first key: back to the setup pose (setup), or on the way to it (first).
// Always inlined so the channel's member pointers fold into direct accesses.
__attribute__((always_inline)) inline void mixToSetup(Bone& bone, const Channel& c, float alpha, MixBlend blend) {
    const float setup = (bone.getData().*c.setup)();
    switch (blend) {
        // Alpha is ignored here: the setup value is restored in full.
        case MixBlend_Setup: (bone.*c.set)(setup); return;
        // Current 10, setup 4, alpha 0.5 gives 7; calling it again moves on from 7, not from 10.
        case MixBlend_First: (bone.*c.set)((bone.*c.get)() + (setup - (bone.*c.get)()) * alpha); return;
        // Replace and Add keep what is already in the pose, since no key is in force yet.
        default: return;
    }
}

// A key that is an offset from the setup value (translate, shear).
__attribute__((always_inline)) inline void mixOffset(Bone& bone, const Channel& c, float value, float alpha,
                                                     MixBlend blend) {
    const float setup = (bone.getData().*c.setup)();
    switch (blend) {
        // The current value is ignored: setup 10, key 4, alpha 0.5 gives 12.
        case MixBlend_Setup: (bone.*c.set)(setup + value * alpha); break;
        case MixBlend_First:
        // Moves from the current value towards setup plus key: current 20, setup 10, key 4, alpha
        // 0.5 gives 17.
        case MixBlend_Replace: (bone.*c.set)((bone.*c.get)() + (setup + value - (bone.*c.get)()) * alpha); break;
        // The setup value is left out because the pose being added to already stands on it.
        // Repeated calls without a pose reset accumulate.
        case MixBlend_Add: (bone.*c.set)((bone.*c.get)() + value * alpha); break;
    }
}

}  // namespace

// ---- rotate ----

RotateTimeline::RotateTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(getFrameCount() * ENTRIES, 0);
}
RotateTimeline::~RotateTimeline() = default;

// The type sits above bit 24 and the bone index below it, so ids stay distinct while the index is
// under 2^24.
int RotateTimeline::getPropertyId() { return (int(TimelineType_Rotate) << 24) + _boneIndex; }

void RotateTimeline::setFrame(int frameIndex, float time, float degrees) {
    if (!checkFrame("rotate timeline", frameIndex, getFrameCount())) return;
    size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = degrees;
}

void RotateTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                           MixDirection) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone || _frames.isEmpty()) return;
    BoneData& data = bone->getData();
    // Written as a negated >= so that a NaN time also ends here and never reaches the key search.
    if (!(time >= _frames[0])) {
        switch (blend) {
            case MixBlend_Setup: bone->setRotation(data.getRotation()); return;
            case MixBlend_First:
                // Wrapping the difference takes the short way: from 170 to a setup of -170 the
                // step is 20, not -340, so alpha 0.5 gives 180.
                bone->setRotation(bone->getRotation() +
                                  MathUtil::wrap(data.getRotation() - bone->getRotation()) * alpha);
                return;
            default: return;
        }
    }
    float r;
    // From the last key on its value holds. This also covers a single key, so the search below
    // always has a key on both sides.
    if (time >= _frames[_frames.size() - ENTRIES]) {
        r = _frames[_frames.size() - ENTRIES + 1];
    } else {
        float percent;
        // frame is the offset of the key after time; the key before it starts ENTRIES earlier.
        size_t frame = locate(_frames, ENTRIES, time, percent);
        float prev = _frames[frame - ENTRIES + 1];
        // Only the difference is wrapped, so r may leave the half-turn range: keys 170 and -170 at
        // 0.5 give 180.
        r = prev + MathUtil::wrap(_frames[frame + 1] - prev) * percent;
    }
    switch (blend) {
        case MixBlend_Setup: bone->setRotation(data.getRotation() + r * alpha); break;
        case MixBlend_First:
        case MixBlend_Replace:
            // The target is setup plus key, and the distance to it is wrapped: current 350, target
            // 10, alpha 0.5 gives 360.
            bone->setRotation(bone->getRotation() +
                              MathUtil::wrap(r + data.getRotation() - bone->getRotation()) * alpha);
            break;
        case MixBlend_Add: bone->setRotation(bone->getRotation() + r * alpha); break;
    }
}

// ---- translate, scale, shear: keys of (time, x, y) ----

TranslateTimeline::TranslateTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(getFrameCount() * ENTRIES, 0);
}
TranslateTimeline::~TranslateTimeline() = default;

int TranslateTimeline::getPropertyId() { return (int(TimelineType_Translate) << 24) + _boneIndex; }

void TranslateTimeline::setFrame(int frameIndex, float time, float x, float y) {
    if (!checkFrame("translate timeline", frameIndex, getFrameCount())) return;
    size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = x;
    _frames[i + 2] = y;
}

// Needs at least one key and a time not before the first; each apply checks both before calling.
void TranslateTimeline::sample(float time, float& x, float& y) {
    if (time >= _frames[_frames.size() - ENTRIES]) {
        x = _frames[_frames.size() - 2];
        y = _frames[_frames.size() - 1];
    } else {
        float percent;
        size_t frame = locate(_frames, ENTRIES, time, percent);
        // With frame at 3, the second key, these read offsets 1 and 2, the x and y of the first
        // key.
        x = _frames[frame - 2];
        y = _frames[frame - 1];
        x += (_frames[frame + 1] - x) * percent;
        y += (_frames[frame + 2] - y) * percent;
    }
}

void TranslateTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                              MixDirection) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone || _frames.isEmpty()) return;
    if (!(time >= _frames[0])) {
        mixToSetup(*bone, kX, alpha, blend);
        mixToSetup(*bone, kY, alpha, blend);
        return;
    }
    float x, y;
    sample(time, x, y);
    mixOffset(*bone, kX, x, alpha, blend);
    mixOffset(*bone, kY, y, alpha, blend);
}

// Keys start zero-filled, and zero is a factor here: a key left unset shrinks the bone to nothing,
// whereas an unset translate or shear key means the setup pose.
ScaleTimeline::ScaleTimeline(int frameCount) : TranslateTimeline(frameCount) {}
ScaleTimeline::~ScaleTimeline() = default;

int ScaleTimeline::getPropertyId() { return (int(TimelineType_Scale) << 24) + _boneIndex; }

// The direction counts only when alpha is not 1 and the blend is not Add.
void ScaleTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                          MixDirection direction) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone || _frames.isEmpty()) return;
    BoneData& data = bone->getData();
    if (!(time >= _frames[0])) {
        mixToSetup(*bone, kScaleX, alpha, blend);
        mixToSetup(*bone, kScaleY, alpha, blend);
        return;
    }
    float x, y;
    sample(time, x, y);
    // Keys are factors of the setup scale.
    x *= data.getScaleX();
    y *= data.getScaleY();
    // At full weight the key's value is taken with its own sign, even when mixing out, where the
    // formulas below would keep the old one.
    if (alpha == 1) {
        if (blend == MixBlend_Add) {
            // x already contains the setup scale, so it is taken off once: current 3, setup 2, x 3
            // gives 4.
            bone->setScaleX(bone->getScaleX() + x - data.getScaleX());
            bone->setScaleY(bone->getScaleY() + y - data.getScaleY());
        } else {
            bone->setScaleX(x);
            bone->setScaleY(y);
        }
        return;
    }
    float bx, by;
    if (direction == MixDirection_Out) {
        // Mixing out keeps the current sign.
        switch (blend) {
            case MixBlend_Setup:
                bx = data.getScaleX();
                by = data.getScaleY();
                // Setup 2, x -3, alpha 0.5 gives 2.5: the magnitude moves towards 3 and the sign
                // stays that of the setup.
                bone->setScaleX(bx + (MathUtil::abs(x) * signOf(bx) - bx) * alpha);
                bone->setScaleY(by + (MathUtil::abs(y) * signOf(by) - by) * alpha);
                break;
            case MixBlend_First:
            case MixBlend_Replace:
                bx = bone->getScaleX();
                by = bone->getScaleY();
                // Current -1, x 3, alpha 0.5 gives -2, so the scale doesn't pass through zero.
                bone->setScaleX(bx + (MathUtil::abs(x) * signOf(bx) - bx) * alpha);
                bone->setScaleY(by + (MathUtil::abs(y) * signOf(by) - by) * alpha);
                break;
            case MixBlend_Add:
                bx = bone->getScaleX();
                by = bone->getScaleY();
                bone->setScaleX(bx + (x - data.getScaleX()) * alpha);
                bone->setScaleY(by + (y - data.getScaleY()) * alpha);
                break;
        }
    } else {
        // Mixing in takes the key's sign.
        switch (blend) {
            case MixBlend_Setup:
                // The base is flipped to the key's sign first: setup 2, x -3 starts at -2 and
                // alpha 0.5 gives -2.5. A flip therefore shows at once, even at a small alpha.
                bx = MathUtil::abs(data.getScaleX()) * signOf(x);
                by = MathUtil::abs(data.getScaleY()) * signOf(y);
                bone->setScaleX(bx + (x - bx) * alpha);
                bone->setScaleY(by + (y - by) * alpha);
                break;
            case MixBlend_First:
            case MixBlend_Replace:
                bx = MathUtil::abs(bone->getScaleX()) * signOf(x);
                by = MathUtil::abs(bone->getScaleY()) * signOf(y);
                bone->setScaleX(bx + (x - bx) * alpha);
                bone->setScaleY(by + (y - by) * alpha);
                break;
            case MixBlend_Add:
                bone->setScaleX(bone->getScaleX() + (x - data.getScaleX()) * alpha);
                bone->setScaleY(bone->getScaleY() + (y - data.getScaleY()) * alpha);
                break;
        }
    }
}

ShearTimeline::ShearTimeline(int frameCount) : TranslateTimeline(frameCount) {}
ShearTimeline::~ShearTimeline() = default;

int ShearTimeline::getPropertyId() { return (int(TimelineType_Shear) << 24) + _boneIndex; }

void ShearTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                          MixDirection) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone || _frames.isEmpty()) return;
    if (!(time >= _frames[0])) {
        mixToSetup(*bone, kShearX, alpha, blend);
        mixToSetup(*bone, kShearY, alpha, blend);
        return;
    }
    float x, y;
    sample(time, x, y);
    // Shear is mixed linearly without wrapping, unlike rotation: halfway between keys 170 and -170
    // it is 0.
    mixOffset(*bone, kShearX, x, alpha, blend);
    mixOffset(*bone, kShearY, y, alpha, blend);
}

}  // namespace spine
