// IK: one bone aimed at a target, or a parent and child bent by the law of cosines
// (with softness and stretch) in the parent's parent frame. A non-uniformly scaled
// parent maps the child's reach circle to an ellipse; that case is solved by sampling
// and bisection, falling back to the reachable point nearest the target distance.
// One thread at a time.
#include "editor-support/spine/IkConstraint.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/MathUtil.h"
#include "editor-support/spine/Skeleton.h"

#include <cmath>

namespace spine {

RTTI_IMPL(IkConstraint, Updatable)

namespace {

constexpr float kMinLength = 0.0001f;
constexpr float kUniformTolerance = 0.0001f;
constexpr int kEllipseSamples = 36;
constexpr int kBisections = 20;  // past float precision of the angle

// The frame a bone's local values live in: its parent's world transform, or the
// skeleton's for the root.
struct Frame {
    float a, b, c, d, x, y;
};

Frame parentFrame(Bone& bone) {
    if (Bone* p = bone.getParent()) return {p->getA(), p->getB(), p->getC(), p->getD(), p->getWorldX(), p->getWorldY()};
    Skeleton& s = bone.getSkeleton();
    float sy = Bone::isYDown() ? -s.getScaleY() : s.getScaleY();
    return {s.getScaleX(), 0, 0, sy, s.getX(), s.getY()};
}

// World point into the frame's local coordinates; false when the frame is degenerate.
bool toLocal(const Frame& f, float wx, float wy, float& lx, float& ly) {
    float det = f.a * f.d - f.b * f.c;
    if (det == 0) return false;
    float x = wx - f.x, y = wy - f.y;
    lx = (x * f.d - y * f.b) / det;
    ly = (y * f.a - x * f.c) / det;
    return true;
}

float wrapDeg(float degrees) { return MathUtil::wrap(degrees); }

}  // namespace

IkConstraint::IkConstraint(IkConstraintData& data, Skeleton& skeleton)
    : _data(data),
      _target(nullptr),
      _bendDirection(data.getBendDirection()),
      _compress(data.getCompress()),
      _stretch(data.getStretch()),
      _mix(data.getMix()),
      _softness(data.getSoftness()) {
    Vector<BoneData*>& bones = data.getBones();
    for (size_t i = 0; i < bones.size(); ++i) {
        int index = bones[i]->getIndex();
        if (index >= 0 && size_t(index) < skeleton.getBones().size()) _bones.add(skeleton.getBones()[size_t(index)]);
    }
    if (data.getTarget()) _target = skeleton.findBone(data.getTarget()->getName());
}

IkConstraint::~IkConstraint() = default;

int IkConstraint::getOrder() const { return int(_data.getOrder()); }

void IkConstraint::update() { apply(); }

void IkConstraint::apply() {
    if (!_target || _bones.isEmpty()) return;
    if (_bones.size() == 1) {
        apply(*_bones[0], _target->getWorldX(), _target->getWorldY(), _compress, _stretch, _data.getUniform(), _mix);
    } else {
        apply(*_bones[0], *_bones[1], _target->getWorldX(), _target->getWorldY(), _bendDirection, _stretch, _softness,
              _mix);
    }
}

void IkConstraint::apply(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
                         float alpha) {
    if (!bone.isAppliedValid()) bone.updateAppliedTransform();
    Frame f = parentFrame(bone);
    float tx, ty;
    if (!toLocal(f, targetX, targetY, tx, ty)) return;
    tx -= bone.getAX();
    ty -= bone.getAY();
    float rotationIK = MathUtil::atan2Deg(ty, tx) - bone.getAShearX() - bone.getAppliedRotation();
    if (bone.getAScaleX() < 0) rotationIK += 180;
    rotationIK = wrapDeg(rotationIK);
    float sx = bone.getAScaleX(), sy = bone.getAScaleY();
    if (compress || stretch) {
        float b = bone.getData().getLength() * sx;
        float dd = std::sqrt(tx * tx + ty * ty);
        if (((compress && dd < b) || (stretch && dd > b)) && b > kMinLength) {
            float s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform) sy *= s;
        }
    }
    bone.updateWorldTransform(bone.getAX(), bone.getAY(), bone.getAppliedRotation() + rotationIK * alpha, sx, sy,
                              bone.getAShearX(), bone.getAShearY());
}

void IkConstraint::apply(Bone& parent, Bone& child, float targetX, float targetY, int bendDirection, bool stretch,
                         float softness, float alpha) {
    if (alpha == 0) {
        child.updateWorldTransform();
        return;
    }
    if (child.getParent() != &parent) {
        // Not a chain: aim the parent alone.
        apply(parent, targetX, targetY, false, stretch, false, alpha);
        return;
    }
    if (!parent.isAppliedValid()) parent.updateAppliedTransform();
    if (!child.isAppliedValid()) child.updateAppliedTransform();
    float bend = bendDirection < 0 ? -1.0f : 1.0f;

    float px = parent.getAX(), py = parent.getAY();
    float psx = parent.getAScaleX(), psy = parent.getAScaleY();
    float cx = child.getAX(), cy = child.getAY();
    float csx = child.getAScaleX();
    float reach = child.getData().getLength() * csx;  // the child's tip along its x axis

    // Target relative to the parent's origin, in the parent's parent frame.
    Frame f = parentFrame(parent);
    float tx, ty;
    if (!toLocal(f, targetX, targetY, tx, ty)) return;
    tx -= px;
    ty -= py;
    float d = std::sqrt(tx * tx + ty * ty);

    // Work in the parent's scaled frame: points p become S p, S = diag(psx, psy).
    float c1x = cx * psx, c1y = cy * psy;
    float l1 = std::sqrt(c1x * c1x + c1y * c1y);
    bool uniform = std::fabs(std::fabs(psx) - std::fabs(psy)) <= kUniformTolerance;
    float l2 = std::fabs(reach * psx);
    float sxSign = psx < 0 ? -1.0f : 1.0f, sySign = psy < 0 ? -1.0f : 1.0f;

    float geomLocal;   // direction of the child's segment in the parent's unscaled frame, radians
    float tipX, tipY;  // the chain's tip in the scaled frame
    if (uniform) {
        if (stretch && d > l1 + l2 && l1 + l2 > kMinLength) {
            float s = (d / (l1 + l2) - 1) * alpha + 1;
            psx *= s;
            c1x *= s;
            l1 = std::sqrt(c1x * c1x + c1y * c1y);
            l2 *= s;
        } else if (softness > 0) {
            float soft = softness * std::fabs(psx) * (std::fabs(csx) + 1) / 2;
            float sd = d - l1 - l2 + soft;
            if (sd > 0 && d > 0) {
                float p = std::fmin(1.0f, sd / (soft * 2)) - 1;
                float pull = (sd - soft * (1 - p * p)) / d;
                tx -= pull * tx;
                ty -= pull * ty;
                d = std::sqrt(tx * tx + ty * ty);
            }
        }
        float cosine = l1 > kMinLength && l2 > kMinLength ? (d * d - l1 * l1 - l2 * l2) / (2 * l1 * l2) : 1.0f;
        cosine = MathUtil::clamp(cosine, -1, 1);
        float dirScaled = std::atan2(c1y, c1x) + std::acos(cosine) * bend;
        geomLocal = std::atan2(sySign * std::sin(dirScaled), sxSign * std::cos(dirScaled));
        tipX = c1x + l2 * std::cos(dirScaled);
        tipY = c1y + l2 * std::sin(dirScaled);
    } else {
        // Reachable tips Q(t) = S (c + |reach| u(t)) lie on an ellipse; find |Q| = d.
        float r = std::fabs(reach);
        auto qx = [&](float t) { return psx * (cx + r * std::cos(t)); };
        auto qy = [&](float t) { return psy * (cy + r * std::sin(t)); };
        auto gap = [&](float t) {
            float x = qx(t), y = qy(t);
            return x * x + y * y - d * d;
        };
        // Which side of the parent-to-child line the tip bends to.
        auto side = [&](float t) { return c1x * (qy(t) - c1y) - c1y * (qx(t) - c1x); };
        float best = 0, bestGap = INFINITY;
        bool found = false;
        float step = MathUtil::Pi_2 / kEllipseSamples;
        for (int i = 0; i < kEllipseSamples; ++i) {
            float t0 = -MathUtil::Pi + i * step, t1 = t0 + step;
            float g0 = gap(t0), g1 = gap(t1);
            if (!found && std::fabs(g0) < bestGap) bestGap = std::fabs(g0), best = t0;
            if ((g0 <= 0) == (g1 <= 0)) continue;
            for (int k = 0; k < kBisections; ++k) {
                float mid = (t0 + t1) / 2;
                if ((gap(mid) <= 0) == (g0 <= 0)) {
                    t0 = mid;
                } else {
                    t1 = mid;
                }
            }
            float root = (t0 + t1) / 2;
            if (!found || side(root) * bend > side(best) * bend) best = root;
            found = true;
        }
        geomLocal = best;
        tipX = qx(best);
        tipY = qy(best);
    }

    // Child: its x axis in the parent's frame (a negative scale turns it round).
    float dirLocal = geomLocal + (reach < 0 ? MathUtil::Pi : 0);
    float childRotation = dirLocal * MathUtil::RadDeg - child.getAShearX();
    // Parent: turn so the chain's tip points at the target.
    float parentRotation = (std::atan2(ty, tx) - std::atan2(tipY, tipX)) * MathUtil::RadDeg - parent.getAShearX();

    float pr = parent.getAppliedRotation() + wrapDeg(parentRotation - parent.getAppliedRotation()) * alpha;
    parent.updateWorldTransform(px, py, pr, psx, parent.getAScaleY(), parent.getAShearX(), parent.getAShearY());
    float cr = child.getAppliedRotation() + wrapDeg(childRotation - child.getAppliedRotation()) * alpha;
    child.updateWorldTransform(cx, cy, cr, child.getAScaleX(), child.getAScaleY(), child.getAShearX(),
                               child.getAShearY());
}

}  // namespace spine
