// JSONDataParser: reads skeleton JSON (data formats 4.5 to 5.5) into data records
// and the six arrays of the binary layout, and texture atlas JSON. The binary
// reader derives from it (the .dbbin header has the JSON structure). Every index
// it writes or reads is checked; refused input leaves nothing behind.
// Main thread only.
#pragma once

#include "editor-support/dragonbones/DataParser.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/Geometry.h"
#include "editor-support/dragonbones/Transform.h"

#include <rapidjson/fwd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dragonBones {

class ActionData;
class AnimationData;
class ArmatureData;
class BoneData;
class ConstraintData;
class DisplayData;
class MeshDisplayData;
class PathDisplayData;
class SkinData;
class SlotData;
class TimelineData;
class UserData;

class JSONDataParser : public DataParser {
public:
    DragonBonesData* parseDragonBonesData(const char* rawData, std::size_t size, float scale = 1.0f) override;
    bool parseTextureAtlasData(const char* rawData, std::size_t size, TextureAtlasData& textureAtlasData,
                               float scale = 1.0f) override;

    // Value coercion of the format: absent, null and "NaN" give the default; other
    // values convert (a failed conversion gives 0).
    static double getNumber(const rapidjson::Value& object, const char* key, double defaultValue);
    static bool getBoolean(const rapidjson::Value& object, const char* key, bool defaultValue);
    static std::string getString(const rapidjson::Value& object, const char* key, const std::string& defaultValue);

protected:
    // The top level of a skeleton (JSON text or .dbbin header); the arrays of a
    // .dbbin are already in place.
    DragonBonesData* _parseDataObject(const rapidjson::Value& raw);
    // Mesh and path geometry: written into the arrays here, read from them in the binary reader.
    virtual void _parseMesh(const rapidjson::Value& raw, MeshDisplayData& mesh);
    virtual void _parsePath(const rapidjson::Value& raw, PathDisplayData& path);
    virtual void _parseAnimation(const rapidjson::Value& raw);

    // Refuses the data: logs the reason once and makes every later step a no-op.
    void _fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool _failed = false;

    // Parse state of the current data and armature.
    float _scale = 1.0f;
    DragonBonesData* _data = nullptr;
    ArmatureData* _armature = nullptr;
    AnimationData* _animation = nullptr;
    std::vector<BoneData*> _rawBones;  // armature bones in file order (weight records index it)

    // Shared helpers of both readers.
    void _parseActions(const rapidjson::Value& raw, ActionType defaultType, const BoneData* bone, const SlotData* slot,
                       std::vector<ActionData*>& out);
    UserData* _parseUserData(const rapidjson::Value& raw);
    TimelineData* _addTimeline(TimelineType type, unsigned offset);
    // Resolves a weight record at `offset` in intArray (already written or read) for a mesh.
    bool _readWeight(unsigned offset, unsigned vertexCount, MeshDisplayData* mesh, PathDisplayData* path);

private:
    struct MeshBind {
        Matrix slotPose;
        std::vector<Matrix> inverseBonePoses;  // per entry of the weight bone list
    };
    struct SharedMesh {
        MeshDisplayData* mesh;
        std::string share;
        std::string skin;
    };
    struct ActionFrame {
        unsigned position;
        std::vector<unsigned> actions;
    };

    void _parseArmature(const rapidjson::Value& raw);
    void _parseBone(const rapidjson::Value& raw);
    void _parseIKConstraint(const rapidjson::Value& raw);
    void _parseSlot(const rapidjson::Value& raw, int zOrder);
    void _parseSkin(const rapidjson::Value& raw);
    DisplayData* _parseDisplay(const rapidjson::Value& raw, SkinData& skin, const std::string& slotName);
    void _parseBoundingBox(const rapidjson::Value& raw, DisplayData& display);
    void _linkSharedMeshes();
    void _attachSlotActions(const rapidjson::Value& rawSlots);
    void _parseTransform(const rapidjson::Value& raw, Transform& transform, float scale);
    void _parseColor(const rapidjson::Value& raw, ColorTransform& color);

    // Animation timelines written into the arrays.
    template <class FrameWriter>
    TimelineData* _writeTimeline(const rapidjson::Value* rawTimeline, const rapidjson::Value& frames, TimelineType type,
                                 unsigned valueCount, int valueArray, FrameWriter writer);
    unsigned _writeTweenFrame(const rapidjson::Value& raw, unsigned position, unsigned count);
    unsigned _writePlainFrame(unsigned position);
    float _unwrapRotation(float rotation, unsigned position, const rapidjson::Value& raw, const char* clockwiseKey);
    void _mergeFrameActions(const rapidjson::Value& raw, unsigned position, const BoneData* bone, const SlotData* slot);
    void _writeZOrderTimeline(const rapidjson::Value& raw);
    void _writeDeformTimeline(const rapidjson::Value& raw);
    void _writeActionTimeline();
    unsigned _writeColorRecord(const rapidjson::Value* raw);
    bool _checkIndex(std::size_t value, std::size_t limit, const char* what);

    float _prevRotation = 0.0f;
    int _prevClockwise = 0;
    int _defaultColorOffset = -1;
    std::vector<ActionFrame> _actionFrames;
    std::map<const MeshDisplayData*, MeshBind> _meshBinds;
    std::vector<SharedMesh> _sharedMeshes;
};

}  // namespace dragonBones
