// Path constraints: positions along the target's path (curve lengths from the data,
// or measured for constant speed), bones moved there and turned along the tangent or
// towards the next bone. One thread at a time.
#include "editor-support/spine/PathConstraint.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/MathUtil.h"
#include "editor-support/spine/PathAttachment.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/Slot.h"

#include <cmath>

namespace spine {

// Fits a chain of bones to a path in stages that apply() runs in order. It first fills _spaces
// with the gap before each position, and computeWorldPositions() then turns the running sum of
// those gaps into x, y, angle triples in _positions. A last loop moves, stretches and turns the
// bones from these triples, blended by the two mixes. Gaps and turns are taken from the bones'
// current world matrices, so those must be up to date before the call. The member vectors serve as
// scratch buffers, reused from call to call.
RTTI_IMPL(PathConstraint, Updatable)

namespace {
// prevCurve holds either one of these or a curve number from 0 up, so negative values cannot clash
// with a real curve.
constexpr int kNone = -1, kBefore = -2, kAfter = -3;
// Setup lengths below this count as zero, which keeps tiny divisors out of the spacing formula in
// apply().
constexpr float kEpsilon = 0.00001f;
constexpr int kSegments = 10;
constexpr size_t kCurveFloats = 8;
constexpr size_t kPointFloats = 6;  // in-handle, point, out-handle
}  // namespace

// Position, spacing and mixes are copied, so they can change for this skeleton without touching
// the setup data. Bones are matched by index and an index out of range is dropped, so _bones can
// be shorter than the data's list.
PathConstraint::PathConstraint(PathConstraintData& data, Skeleton& skeleton)
    : _data(data),
      _target(nullptr),
      _position(data.getPosition()),
      _spacing(data.getSpacing()),
      _rotateMix(data.getRotateMix()),
      _translateMix(data.getTranslateMix()) {
    Vector<BoneData*>& bones = data.getBones();
    for (size_t i = 0; i < bones.size(); ++i) {
        int index = bones[i]->getIndex();
        if (index >= 0 && size_t(index) < skeleton.getBones().size()) _bones.add(skeleton.getBones()[size_t(index)]);
    }
    if (data.getTarget()) _target = skeleton.findSlot(data.getTarget()->getName());
    _segments.setSize(kSegments, 0);
}

PathConstraint::~PathConstraint() = default;

int PathConstraint::getOrder() const { return int(_data.getOrder()); }

void PathConstraint::update() { apply(); }

void PathConstraint::apply() {
    if (!_target) return;
    Attachment* attachment = _target->getAttachment();
    // The kind-of test is what makes the static_cast below valid; it also accepts classes derived
    // from PathAttachment.
    if (!attachment || !attachment->getRTTI().instanceOf(PathAttachment::rtti)) return;
    PathAttachment& path = *static_cast<PathAttachment*>(attachment);
    float rotateMix = _rotateMix, translateMix = _translateMix;
    bool translate = translateMix > 0, rotate = rotateMix > 0;
    if ((!translate && !rotate) || _bones.isEmpty()) return;

    SpacingMode spacingMode = _data.getSpacingMode();
    bool lengthSpacing = spacingMode == SpacingMode_Length;
    bool percentSpacing = spacingMode == SpacingMode_Percent;
    RotateMode rotateMode = _data.getRotateMode();
    bool tangents = rotateMode == RotateMode_Tangent, scale = rotateMode == RotateMode_ChainScale;
    size_t boneCount = _bones.size();
    // Tangent mode needs one position per bone. The chain modes need one more, so that the last
    // bone has a point to aim at: three bones give four positions.
    size_t spacesCount = tangents ? boneCount : boneCount + 1;
    _spaces.setSize(spacesCount, 0);
    _spaces[0] = 0;
    if (scale) _lengths.setSize(boneCount, 0);
    float spacing = _spacing;
    if (scale || !percentSpacing) {
        for (size_t i = 0, n = spacesCount - 1; i < n;) {
            Bone& bone = *_bones[i];
            float setupLength = bone.getData().getLength();
            // A bone without length adds no gap, so the next position falls on the same spot. Its
            // stored length of 0 makes the later loop skip the stretching.
            if (setupLength < kEpsilon) {
                if (scale) _lengths[i] = 0;
                _spaces[++i] = 0;
            } else if (percentSpacing) {
                if (scale) {
                    float x = setupLength * bone._a, y = setupLength * bone._c;
                    _lengths[i] = std::sqrt(x * x + y * y);
                }
                _spaces[++i] = spacing;
            } else {
                float x = setupLength * bone._a, y = setupLength * bone._c;
                float length = std::sqrt(x * x + y * y);
                if (scale) _lengths[i] = length;
                // The gap follows the bone's world scale. With setup length 50, world length 100
                // and spacing 10, length mode gives (50 + 10) * 100 / 50 = 120 and fixed mode
                // gives 10 * 100 / 50 = 20.
                _spaces[++i] = (lengthSpacing ? setupLength + spacing : spacing) * length / setupLength;
            }
        }
    } else {
        for (size_t i = 1; i < spacesCount; ++i) _spaces[i] = spacing;
    }

    Vector<float>& positions = computeWorldPositions(path, int(spacesCount), tangents,
                                                     _data.getPositionMode() == PositionMode_Percent, percentSpacing);
    if (positions.size() < spacesCount * 3 + 2) return;
    float boneX = positions[0], boneY = positions[1], offsetRotation = _data.getOffsetRotation();
    bool tip;
    if (offsetRotation == 0) {
        // With tip set, each bone starts where the previous one really ends; otherwise it starts
        // at its own point on the path. Any offset rotation rules tip out.
        tip = rotateMode == RotateMode_Chain;
    } else {
        tip = false;
        Bone& p = _target->getBone();
        // Converts degrees to radians. A target bone with a negative determinant is mirrored, so
        // the offset must turn the other way.
        offsetRotation *= p._a * p._d - p._b * p._c > 0 ? MathUtil::DegRad : -MathUtil::DegRad;
    }
    // p is the triple after the bone's own, so p - 1 holds this bone's angle and p + 2 the next
    // one's. In tangent mode the last bone reads the two spare floats as x and y, but nothing uses
    // the result.
    for (size_t i = 0, p = 3; i < boneCount; ++i, p += 3) {
        Bone& bone = *_bones[i];
        bone._worldX += (boneX - bone._worldX) * translateMix;
        bone._worldY += (boneY - bone._worldY) * translateMix;
        float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale) {
            float length = _lengths[i];
            if (length != 0) {
                // Only a and c, the bone's X axis, are scaled, so the bone changes length but not
                // width. For a distance of 120, a length of 100 and a mix of 0.5, s is 0.2 * 0.5 +
                // 1 = 1.1.
                float s = (std::sqrt(dx * dx + dy * dy) / length - 1) * rotateMix + 1;
                bone._a *= s;
                bone._c *= s;
            }
        }
        boneX = x;
        boneY = y;
        if (rotate) {
            float a = bone._a, b = bone._b, c = bone._c, d = bone._d, r;
            if (tangents) {
                r = positions[p - 1];
            } else if (_spaces[i + 1] == 0) {
                // Both points coincide when the gap is zero, so dx and dy give no direction and
                // the path's own angle is taken.
                r = positions[p + 2];
            } else {
                r = std::atan2(dy, dx);
            }
            r -= std::atan2(c, a);
            if (tip) {
                float cos = std::cos(r), sin = std::sin(r);
                float length = bone.getData().getLength();
                // Shifts the next start from the path point towards this bone's turned tip. If the
                // path point is at 40 and the tip lands at 50, the next bone starts at 50 with a
                // mix of 1 and at 45 with 0.5.
                boneX += (length * (cos * a - sin * c) - dx) * rotateMix;
                boneY += (length * (sin * a + cos * c) - dy) * rotateMix;
            } else {
                r += offsetRotation;
            }
            // Wrapping must come before the mix, so that a partial mix takes the short way round:
            // 200 degrees becomes -160, and half of it turns by -80 instead of 100.
            if (r > MathUtil::Pi) {
                r -= MathUtil::Pi_2;
            } else if (r < -MathUtil::Pi) {
                r += MathUtil::Pi_2;
            }
            r *= rotateMix;
            float cos = std::cos(r), sin = std::sin(r);
            bone._a = cos * a - sin * c;
            bone._b = cos * b - sin * d;
            bone._c = sin * a + cos * c;
            bone._d = sin * b + cos * d;
        }
        // The world values were changed directly, so the applied ones no longer match them.
        bone._appliedValid = false;
    }
}

// Needs _spaces filled by apply(), and scales it in place for percent spacing. The result is
// _positions itself, overwritten by the next call; its two spare floats at the end are for the
// last bone in tangent mode.
Vector<float>& PathConstraint::computeWorldPositions(PathAttachment& path, int spacesCount, bool tangents,
                                                     bool percentPosition, bool percentSpacing) {
    Slot& target = *_target;
    float position = _position;
    Vector<float>& out = _positions;
    out.clear();
    out.setSize(size_t(spacesCount) * 3 + 2, 0);
    bool closed = path.isClosed();
    size_t verticesLength = path.getWorldVerticesLength();
    int curveCount = int(verticesLength / kPointFloats);
    int prevCurve = kNone;
    if (curveCount < (closed ? 1 : 2)) return out;  // not a path: fewer points than a curve needs

    if (!path.isConstantSpeed()) {
        Vector<float>& lengths = path.getLengths();
        // From here curveCount is the index of the last curve, not a count: four points give 3
        // when closed and 2 when open.
        curveCount -= closed ? 1 : 2;
        if (lengths.size() <= size_t(curveCount)) return out;
        float pathLength = lengths[size_t(curveCount)];
        if (percentPosition) position *= pathLength;
        if (percentSpacing) {
            for (int i = 1; i < spacesCount; ++i) _spaces[size_t(i)] *= pathLength;
        }
        _world.setSize(kCurveFloats, 0);
        for (int i = 0, o = 0, curve = 0; i < spacesCount; ++i, o += 3) {
            float space = _spaces[size_t(i)];
            position += space;
            float p = position;
            if (closed) {
                // Wraps onto the loop. With a length of 100, 230 becomes 30, and -30 stays
                // negative after fmod and becomes 70.
                p = pathLength > 0 ? std::fmod(p, pathLength) : 0;
                if (p < 0) p += pathLength;
                curve = 0;
            } else if (p < 0) {
                // _world is reloaded only when prevCurve shows that it holds something else.
                // Starting at 2 skips the first in-handle and reads the first point and its
                // out-handle.
                if (prevCurve != kBefore) {
                    prevCurve = kBefore;
                    path.computeWorldVertices(target, 2, 4, _world, 0);
                }
                addBeforePosition(p, _world, 0, out, o);
                continue;
            } else if (p > pathLength) {
                if (prevCurve != kAfter) {
                    prevCurve = kAfter;
                    path.computeWorldVertices(target, verticesLength - 6, 4, _world, 0);
                }
                addAfterPosition(p - pathLength, _world, 0, out, o);
                continue;
            }
            // The curve holding the position, and the fraction within it.
            for (;; ++curve) {
                float length = lengths[size_t(curve)];
                if (p > length && curve < curveCount) continue;
                if (curve == 0) {
                    p = length > 0 ? p / length : 0;
                } else {
                    float prev = lengths[size_t(curve - 1)];
                    // With lengths 100 and 250, position 175 lies on curve 1 at (175 - 100) / 150
                    // = 0.5. This fraction serves directly as the bezier parameter, so speed
                    // varies within a curve.
                    p = length > prev ? (p - prev) / (length - prev) : 0;
                }
                break;
            }
            if (curve != prevCurve) {
                prevCurve = curve;
                // The closing curve runs from the last point and its out-handle to the first
                // in-handle and first point, which lie at opposite ends of the vertices.
                if (closed && curve == curveCount) {
                    path.computeWorldVertices(target, verticesLength - 4, 4, _world, 0);
                    path.computeWorldVertices(target, 0, 4, _world, 4);
                } else {
                    path.computeWorldVertices(target, size_t(curve) * kPointFloats + 2, 8, _world, 0);
                }
            }
            addCurvePosition(p, _world[0], _world[1], _world[2], _world[3], _world[4], _world[5], _world[6], _world[7],
                             out, o, tangents || (i > 0 && space == 0));
        }
        return out;
    }

    // Constant speed: measure the curves in world space.
    if (closed) {
        // Rotates the layout to start at the first point, moves the first in-handle to the end and
        // repeats the first point after it. Each curve then starts at a multiple of 6 and shares
        // its end point with the next.
        verticesLength += 2;
        _world.setSize(verticesLength, 0);
        path.computeWorldVertices(target, 2, verticesLength - 4, _world, 0);
        path.computeWorldVertices(target, 0, 2, _world, verticesLength - 4);
        _world[verticesLength - 2] = _world[0];
        _world[verticesLength - 1] = _world[1];
    } else {
        // An open path has one curve fewer than points, and its outermost two handles belong to no
        // curve.
        curveCount--;
        verticesLength -= 4;
        _world.setSize(verticesLength, 0);
        path.computeWorldVertices(target, 2, verticesLength, _world, 0);
    }

    _curves.setSize(size_t(curveCount), 0);
    float pathLength = 0;
    float x1 = _world[0], y1 = _world[1];
    for (int i = 0, w = 2; i < curveCount; ++i, w += 6) {
        float cx1 = _world[size_t(w)], cy1 = _world[size_t(w + 1)];
        float cx2 = _world[size_t(w + 2)], cy2 = _world[size_t(w + 3)];
        float x2 = _world[size_t(w + 4)], y2 = _world[size_t(w + 5)];
        float px = x1, py = y1;
        for (int s = 1; s <= kSegments; ++s) {
            float t = float(s) / kSegments, u = 1 - t;
            float x = x1 * u * u * u + 3 * cx1 * u * u * t + 3 * cx2 * u * t * t + x2 * t * t * t;
            float y = y1 * u * u * u + 3 * cy1 * u * u * t + 3 * cy2 * u * t * t + y2 * t * t * t;
            pathLength += std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
            px = x;
            py = y;
        }
        // Running total, not the length of this curve alone.
        _curves[size_t(i)] = pathLength;
        x1 = x2;
        y1 = y2;
    }
    if (percentPosition) {
        position *= pathLength;
    } else {
        Vector<float>& lengths = path.getLengths();
        size_t last = size_t(curveCount - 1);
        // Converts a fixed position from stored to measured length: 50 on a stored 200 becomes 75
        // when the path measures 300.
        if (last < lengths.size() && lengths[last] > 0) position *= pathLength / lengths[last];
    }
    if (percentSpacing) {
        for (int i = 1; i < spacesCount; ++i) _spaces[size_t(i)] *= pathLength;
    }

    float curveLength = 0;
    for (int i = 0, o = 0, curve = 0; i < spacesCount; ++i, o += 3) {
        float space = _spaces[size_t(i)];
        position += space;
        float p = position;
        if (closed) {
            p = pathLength > 0 ? std::fmod(p, pathLength) : 0;
            if (p < 0) p += pathLength;
            curve = 0;
        } else if (p < 0) {
            addBeforePosition(p, _world, 0, out, o);
            continue;
        } else if (p > pathLength) {
            addAfterPosition(p - pathLength, _world, int(verticesLength) - 4, out, o);
            continue;
        }
        // The curve holding the position.
        for (;; ++curve) {
            float length = _curves[size_t(curve)];
            // The last curve takes whatever remains, which keeps the index inside _curves.
            if (p > length && curve < curveCount - 1) continue;
            p -= curve == 0 ? 0 : _curves[size_t(curve - 1)];
            break;
        }
        size_t w = size_t(curve) * 6;
        float cx0 = _world[w], cy0 = _world[w + 1], c1x = _world[w + 2], c1y = _world[w + 3];
        float c2x = _world[w + 4], c2y = _world[w + 5], ex = _world[w + 6], ey = _world[w + 7];
        // Neighbouring positions often share a curve, so the chord table is rebuilt only when the
        // curve changes.
        if (curve != prevCurve) {
            prevCurve = curve;
            curveLength = 0;
            float px = cx0, py = cy0;
            for (int s = 0; s < kSegments; ++s) {
                float t = float(s + 1) / kSegments, u = 1 - t;
                float x = cx0 * u * u * u + 3 * c1x * u * u * t + 3 * c2x * u * t * t + ex * t * t * t;
                float y = cy0 * u * u * u + 3 * c1y * u * u * t + 3 * c2y * u * t * t + ey * t * t * t;
                curveLength += std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
                _segments[size_t(s)] = curveLength;
                px = x;
                py = y;
            }
        }
        // The segment holding the position, then the bezier parameter there.
        int segment = 0;
        while (segment < kSegments - 1 && p > _segments[size_t(segment)]) ++segment;
        float start = segment == 0 ? 0 : _segments[size_t(segment - 1)];
        float span = _segments[size_t(segment)] - start;
        // With chords ending at 20 and 30, p = 25 falls halfway into segment 2, so t = (2 + 0.5) /
        // 10 = 0.25.
        float t = (float(segment) + (span > 0 ? (p - start) / span : 0)) / kSegments;
        addCurvePosition(t, cx0, cy0, c1x, c1y, c2x, c2y, ex, ey, out, o, tangents || (i > 0 && space == 0));
    }
    return out;
}

// p is negative, so it steps back from the first point, against the direction to its handle: -5
// from (0, 0) with the handle at (10, 0) gives (-5, 0).
void PathConstraint::addBeforePosition(float p, Vector<float>& temp, int i, Vector<float>& out, int o) {
    float x1 = temp[size_t(i)], y1 = temp[size_t(i + 1)];
    float dx = temp[size_t(i + 2)] - x1, dy = temp[size_t(i + 3)] - y1;
    float r = std::atan2(dy, dx);
    out[size_t(o)] = x1 + p * std::cos(r);
    out[size_t(o + 1)] = y1 + p * std::sin(r);
    out[size_t(o + 2)] = r;
}

// Expects the last in-handle at i and the last point at i + 2; p is the distance past the end.
void PathConstraint::addAfterPosition(float p, Vector<float>& temp, int i, Vector<float>& out, int o) {
    float x1 = temp[size_t(i + 2)], y1 = temp[size_t(i + 3)];
    float dx = x1 - temp[size_t(i)], dy = y1 - temp[size_t(i + 1)];
    float r = std::atan2(dy, dx);
    out[size_t(o)] = x1 + p * std::cos(r);
    out[size_t(o + 1)] = y1 + p * std::sin(r);
    out[size_t(o + 2)] = r;
}

void PathConstraint::addCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2,
                                      float y2, Vector<float>& out, int o, bool tangents) {
    // At the start the tangent formula below would subtract the point from itself, so the
    // direction to the first handle is used. NaN also lands here and yields the start point.
    if (p == 0 || std::isnan(p)) {
        out[size_t(o)] = x1;
        out[size_t(o + 1)] = y1;
        out[size_t(o + 2)] = std::atan2(cy1 - y1, cx1 - x1);
        return;
    }
    // Bernstein weights, which sum to 1: p = 0.5 gives 0.125, 0.375, 0.375 and 0.125.
    float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt;
    float y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    out[size_t(o)] = x;
    out[size_t(o + 1)] = y;
    if (tangents) {
        // The last de Casteljau step points along the curve.
        out[size_t(o + 2)] =
            std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
    }
}

}  // namespace spine
