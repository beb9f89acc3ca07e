// DataParser: what the factory asks of a skeleton and atlas reader. Both readers
// take outside input: every failure is a log line and a null or false result.
// Main thread only.
#pragma once

#include <cstddef>

namespace dragonBones {

class DragonBonesData;
class TextureAtlasData;

class DataParser {
public:
    static constexpr std::size_t kMaxInputSize = 0x7FFFFFFF;

    virtual ~DataParser() = default;
    // The skeleton data, or null (after a log line) when the input is refused.
    virtual DragonBonesData* parseDragonBonesData(const char* rawData, std::size_t size, float scale = 1.0f) = 0;
    // Fills the atlas from its JSON text; false (after a log line) when refused.
    virtual bool parseTextureAtlasData(const char* rawData, std::size_t size, TextureAtlasData& textureAtlasData,
                                       float scale = 1.0f) = 0;

    // Whether the bytes begin with the binary skeleton tag ("DBDT").
    static bool isBinary(const char* rawData, std::size_t size);
};

}  // namespace dragonBones
