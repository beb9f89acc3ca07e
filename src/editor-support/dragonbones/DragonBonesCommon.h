// Shared definitions of the DragonBones runtime layer: format enumerations, the
// offsets of records in the binary layout, numeric helpers and the log hook.
// Main thread only (the log hook is set once at start).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace dragonBones {

constexpr float PI = 3.14159265358979323846f;
constexpr float PI_D = PI * 2.0f;
constexpr float PI_H = PI / 2.0f;
constexpr float PI_Q = PI / 4.0f;
constexpr float DEG_RAD = PI / 180.0f;

enum class ArmatureType { Armature = 0, MovieClip = 1, Stage = 2 };
enum class BoneType { Bone = 0, Surface = 1 };
enum class DisplayType { None = -1, Image = 0, Armature = 1, Mesh = 2, BoundingBox = 3, Path = 4 };
enum class BoundingBoxType { None = -1, Rectangle = 0, Ellipse = 1, Polygon = 2 };
enum class ActionType { Play = 0, Frame = 10, Sound = 11 };
enum class BlendMode {
    Normal = 0,
    Add = 1,
    Alpha = 2,
    Darken = 3,
    Difference = 4,
    Erase = 5,
    HardLight = 6,
    Invert = 7,
    Layer = 8,
    Lighten = 9,
    Multiply = 10,
    Overlay = 11,
    Screen = 12,
    Subtract = 13
};
enum class TweenType { None = 0, Line = 1, Curve = 2, QuadIn = 3, QuadOut = 4, QuadInOut = 5 };
enum class TimelineType {
    Action = 0,
    ZOrder = 1,
    BoneAll = 10,
    BoneTranslate = 11,
    BoneRotate = 12,
    BoneScale = 13,
    SlotDisplay = 20,
    SlotColor = 21,
    SlotDeform = 22,
    IKConstraint = 30,
    AnimationTime = 40,
    AnimationWeight = 41,
    Surface = 50
};
enum class OffsetMode { None = 0, Additive = 1, Override = 2 };
enum class AnimationFadeOutMode { None = 0, SameLayer = 1, SameGroup = 2, SameLayerAndGroup = 3, All = 4, Single = 5 };
enum class ConstraintType { IK = 0, Path = 1 };

// Element offsets inside the records of the binary layout ("Weigth" is the format's spelling).
namespace BinaryOffset {
constexpr int WeigthBoneCount = 0;
constexpr int WeigthFloatOffset = 1;
constexpr int WeigthBoneIndices = 2;
constexpr int MeshVertexCount = 0;
constexpr int MeshTriangleCount = 1;
constexpr int MeshFloatOffset = 2;
constexpr int MeshWeightOffset = 3;
constexpr int MeshVertexIndices = 4;
constexpr int PathVertexCount = 0;
constexpr int PathPolygonCount = 1;
constexpr int PathFloatOffset = 2;
constexpr int PathWeightOffset = 3;
constexpr int TimelineScale = 0;
constexpr int TimelineOffset = 1;
constexpr int TimelineKeyFrameCount = 2;
constexpr int TimelineFrameValueCount = 3;
constexpr int TimelineFrameValueOffset = 4;
constexpr int TimelineFrameOffset = 5;
constexpr int FramePosition = 0;
constexpr int FrameTweenType = 1;
constexpr int FrameTweenEasingOrCurveSampleCount = 2;
constexpr int FrameCurveSamples = 3;
constexpr int DeformVertexOffset = 0;
constexpr int DeformCount = 1;
constexpr int DeformValueCount = 2;
constexpr int DeformValueOffset = 3;
constexpr int DeformFloatOffset = 4;
}  // namespace BinaryOffset

// Offsets stored in int16 elements are unsigned 16-bit quantities.
inline unsigned offset16(int16_t value) { return static_cast<uint16_t>(value); }

// A double from outside input as an int without undefined behaviour: NaN is 0,
// everything else is truncated and clamped to the int range.
inline int clampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Floats that reach float fields: NaN stays NaN, huge values saturate to infinity
// (a plain cast of an out-of-range double is undefined).
inline float toFloat(double value) {
    if (value > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (value < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Log levels of the runtime's messages.
enum class LogLevel { Warning = 0, Error = 1 };
using LogHandler = std::function<void(LogLevel, const std::string&)>;

// Replaces where runtime messages go (default: the engine log's error lines, with the
// "W/dragonBones: " or "E/dragonBones: " tag). Empty restores the default.
void setLogHandler(const LogHandler& handler);
void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace dragonBones
