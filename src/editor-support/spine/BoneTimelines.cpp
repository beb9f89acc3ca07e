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

RTTI_IMPL(RotateTimeline, CurveTimeline)
RTTI_IMPL(TranslateTimeline, CurveTimeline)
RTTI_IMPL(ScaleTimeline, TranslateTimeline)
RTTI_IMPL(ShearTimeline, TranslateTimeline)

namespace {

Bone* activeBone(Skeleton& skeleton, int index) {
    if (index < 0 || size_t(index) >= skeleton.getBones().size()) return nullptr;
    Bone* bone = skeleton.getBones()[size_t(index)];
    return bone->isActive() ? bone : nullptr;
}

float signOf(float v) { return v < 0 ? -1.0f : 1.0f; }

}  // namespace

// ---- rotate ----

RotateTimeline::RotateTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(getFrameCount() * ENTRIES, 0);
}
RotateTimeline::~RotateTimeline() = default;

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
    if (!(time >= _frames[0])) {
        switch (blend) {
            case MixBlend_Setup: bone->setRotation(data.getRotation()); return;
            case MixBlend_First:
                bone->setRotation(bone->getRotation() +
                                  MathUtil::wrap(data.getRotation() - bone->getRotation()) * alpha);
                return;
            default: return;
        }
    }
    float r;
    if (time >= _frames[_frames.size() - ENTRIES]) {
        r = _frames[_frames.size() - ENTRIES + 1];
    } else {
        float percent;
        size_t frame = locate(_frames, ENTRIES, time, percent);
        float prev = _frames[frame - ENTRIES + 1];
        r = prev + MathUtil::wrap(_frames[frame + 1] - prev) * percent;
    }
    switch (blend) {
        case MixBlend_Setup: bone->setRotation(data.getRotation() + r * alpha); break;
        case MixBlend_First:
        case MixBlend_Replace:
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

void TranslateTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                              MixDirection) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone || _frames.isEmpty()) return;
    BoneData& data = bone->getData();
    if (!(time >= _frames[0])) {
        switch (blend) {
            case MixBlend_Setup:
                bone->setX(data.getX());
                bone->setY(data.getY());
                return;
            case MixBlend_First:
                bone->setX(bone->getX() + (data.getX() - bone->getX()) * alpha);
                bone->setY(bone->getY() + (data.getY() - bone->getY()) * alpha);
                return;
            default: return;
        }
    }
    float x, y;
    if (time >= _frames[_frames.size() - ENTRIES]) {
        x = _frames[_frames.size() - 2];
        y = _frames[_frames.size() - 1];
    } else {
        float percent;
        size_t frame = locate(_frames, ENTRIES, time, percent);
        x = _frames[frame - 2];
        y = _frames[frame - 1];
        x += (_frames[frame + 1] - x) * percent;
        y += (_frames[frame + 2] - y) * percent;
    }
    switch (blend) {
        case MixBlend_Setup:
            bone->setX(data.getX() + x * alpha);
            bone->setY(data.getY() + y * alpha);
            break;
        case MixBlend_First:
        case MixBlend_Replace:
            bone->setX(bone->getX() + (data.getX() + x - bone->getX()) * alpha);
            bone->setY(bone->getY() + (data.getY() + y - bone->getY()) * alpha);
            break;
        case MixBlend_Add:
            bone->setX(bone->getX() + x * alpha);
            bone->setY(bone->getY() + y * alpha);
            break;
    }
}

ScaleTimeline::ScaleTimeline(int frameCount) : TranslateTimeline(frameCount) {}
ScaleTimeline::~ScaleTimeline() = default;

int ScaleTimeline::getPropertyId() { return (int(TimelineType_Scale) << 24) + _boneIndex; }

void ScaleTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                          MixDirection direction) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone || _frames.isEmpty()) return;
    BoneData& data = bone->getData();
    if (!(time >= _frames[0])) {
        switch (blend) {
            case MixBlend_Setup:
                bone->setScaleX(data.getScaleX());
                bone->setScaleY(data.getScaleY());
                return;
            case MixBlend_First:
                bone->setScaleX(bone->getScaleX() + (data.getScaleX() - bone->getScaleX()) * alpha);
                bone->setScaleY(bone->getScaleY() + (data.getScaleY() - bone->getScaleY()) * alpha);
                return;
            default: return;
        }
    }
    float x, y;
    if (time >= _frames[_frames.size() - ENTRIES]) {
        x = _frames[_frames.size() - 2];
        y = _frames[_frames.size() - 1];
    } else {
        float percent;
        size_t frame = locate(_frames, ENTRIES, time, percent);
        x = _frames[frame - 2];
        y = _frames[frame - 1];
        x += (_frames[frame + 1] - x) * percent;
        y += (_frames[frame + 2] - y) * percent;
    }
    // Keys are factors of the setup scale.
    x *= data.getScaleX();
    y *= data.getScaleY();
    if (alpha == 1) {
        if (blend == MixBlend_Add) {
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
                bone->setScaleX(bx + (MathUtil::abs(x) * signOf(bx) - bx) * alpha);
                bone->setScaleY(by + (MathUtil::abs(y) * signOf(by) - by) * alpha);
                break;
            case MixBlend_First:
            case MixBlend_Replace:
                bx = bone->getScaleX();
                by = bone->getScaleY();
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
    BoneData& data = bone->getData();
    if (!(time >= _frames[0])) {
        switch (blend) {
            case MixBlend_Setup:
                bone->setShearX(data.getShearX());
                bone->setShearY(data.getShearY());
                return;
            case MixBlend_First:
                bone->setShearX(bone->getShearX() + (data.getShearX() - bone->getShearX()) * alpha);
                bone->setShearY(bone->getShearY() + (data.getShearY() - bone->getShearY()) * alpha);
                return;
            default: return;
        }
    }
    float x, y;
    if (time >= _frames[_frames.size() - ENTRIES]) {
        x = _frames[_frames.size() - 2];
        y = _frames[_frames.size() - 1];
    } else {
        float percent;
        size_t frame = locate(_frames, ENTRIES, time, percent);
        x = _frames[frame - 2];
        y = _frames[frame - 1];
        x += (_frames[frame + 1] - x) * percent;
        y += (_frames[frame + 2] - y) * percent;
    }
    switch (blend) {
        case MixBlend_Setup:
            bone->setShearX(data.getShearX() + x * alpha);
            bone->setShearY(data.getShearY() + y * alpha);
            break;
        case MixBlend_First:
        case MixBlend_Replace:
            bone->setShearX(bone->getShearX() + (data.getShearX() + x - bone->getShearX()) * alpha);
            bone->setShearY(bone->getShearY() + (data.getShearY() + y - bone->getShearY()) * alpha);
            break;
        case MixBlend_Add:
            bone->setShearX(bone->getShearX() + x * alpha);
            bone->setShearY(bone->getShearY() + y * alpha);
            break;
    }
}

}  // namespace spine
