// BinaryDataParser: reads .dbbin skeletons: the DBDT tag, format version 1, the JSON
// header and the six little-endian arrays, copied out of the buffer (never cast in
// place). Main thread only.
#pragma once

#include "editor-support/dragonbones/JSONDataParser.h"

namespace dragonBones {

class BinaryDataParser : public JSONDataParser {
public:
    static constexpr unsigned kFormatVersion = 1;

    DragonBonesData* parseDragonBonesData(const char* rawData, std::size_t size, float scale = 1.0f) override;

protected:
    void _parseMesh(const rapidjson::Value& raw, MeshDisplayData& mesh) override;
    void _parsePath(const rapidjson::Value& raw, PathDisplayData& path) override;
    void _parseAnimation(const rapidjson::Value& raw) override;

private:
    bool _readArrays(const rapidjson::Value& header, const unsigned char* blocks, std::size_t size);
    bool _readOffset(const rapidjson::Value& raw, const char* key, unsigned& out);
};

}  // namespace dragonBones
