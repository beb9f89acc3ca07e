// Technique::Parameter: one named, typed uniform value of a material (numbers,
// vectors, matrices, colours), one texture or several, or the bytes of a script
// typed array shared without a copy. A value type with deep copy. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "renderer/core/Technique.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvel {
namespace renderer {

class Texture;

class Technique::Parameter {
public:
    // Stored as its number; any other number counts as a type with 0 elements.
    enum class Type : uint8_t {
        UNKNOWN = 0,
        INT = 5,
        INT2 = 6,
        INT3 = 7,
        INT4 = 8,
        FLOAT = 13,
        FLOAT2 = 14,
        FLOAT3 = 15,
        FLOAT4 = 16,
        MAT2 = 18,
        MAT3 = 22,
        MAT4 = 26,
        TEXTURE_2D = 29,
        TEXTURE_CUBE = 31,
        COLOR3 = 99,
        COLOR4 = 100,
    };

    // 32-bit elements per item of a type (0 for textures and unknown numbers).
    static uint8_t getElements(Type type);
    static bool isTextureType(Type type) { return type == Type::TEXTURE_2D || type == Type::TEXTURE_CUBE; }
    static bool isIntegerType(Type type) { return type >= Type::INT && type <= Type::INT4; }
    static bool isFloatType(Type type);

    Parameter();
    // One zero item (COLOR4's alpha 1); no value for the texture types and UNKNOWN.
    Parameter(const std::string& name, Type type);
    // Several textures; each non-null one retained.
    Parameter(const std::string& name, Type type, const std::vector<Texture*>& textures);
    // count items copied from ints (INT..INT4 only) or floats (the float types only).
    Parameter(const std::string& name, Type type, const int32_t* ints, uint8_t count);
    Parameter(const std::string& name, Type type, const float* floats, uint8_t count);
    // Shares the bytes of a script typed array, read in place (the view keeps them).
    Parameter(const std::string& name, Type type, SharedBufferView shared, uint8_t count);
    // One texture, retained when not null.
    Parameter(const std::string& name, Type type, Texture* texture);

    Parameter(const Parameter& other);
    Parameter(Parameter&& other) noexcept;
    Parameter& operator=(const Parameter& other);
    Parameter& operator=(Parameter&& other) noexcept;
    ~Parameter();

    const std::string& getName() const { return _name; }
    uint32_t getHashName() const { return _hashName; }
    Type getType() const { return _type; }
    uint8_t getCount() const { return _count; }
    uint16_t getBytes() const { return _bytes; }
    // The shared script array's bytes; empty when the numbers are owned.
    const SharedBufferView& getShareView() const { return _shared; }
    // The numbers the renderer reads: the shared array's, else the owned ones.
    // Null for the texture types.
    const uint8_t* getData() const;
    // Holds something to upload: numbers, or (texture types) a texture or a list.
    bool hasValue() const;
    // The textures of a texture parameter with several; empty otherwise.
    std::vector<Texture*> getTextureArray() const;
    // The single texture of a texture parameter with count 1, else null.
    Texture* getTexture() const;
    uint8_t getElements() const { return getElements(_type); }

    // Holds texture (retained) as a single TEXTURE_2D value.
    void setTexture(Texture* texture);
    // setTexture for a TEXTURE_2D parameter; other types keep their value.
    void setValue(Texture* texture);
    // Shares another script typed array's bytes; the previous ones are let go.
    void setShareValue(SharedBufferView shared);

private:
    void copyValueFrom(const Parameter& other);
    void freeValue();
    void takeFrom(Parameter& other);

    struct FreeBytes {
        void operator()(uint8_t* bytes) const;
    };

    std::string _name;
    uint32_t _hashName = 0;
    uint8_t _count = 0;
    Type _type = Type::UNKNOWN;
    uint16_t _bytes = 0;
    // At most one of these holds the value: owned numbers, a shared array's bytes,
    // one texture, or several.
    std::unique_ptr<uint8_t, FreeBytes> _numbers;
    SharedBufferView _shared;
    RefPtr<Texture> _texture;
    std::vector<RefPtr<Texture>> _textures;
};

}  // namespace renderer
}  // namespace orvel
