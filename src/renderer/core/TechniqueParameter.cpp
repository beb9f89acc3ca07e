// Technique parameters: construction by type, deep copy, and the shared bytes of a
// script typed array. Main thread only.
#include "renderer/core/TechniqueParameter.h"

#include "base/Log.h"
#include "base/NameHash.h"
#include "renderer/device/Texture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace orvel {
namespace renderer {

namespace {

constexpr char kIntsOnly[] = "W/renderer (139): This constructor only supports INT/INT2/INT3/INT4.\n";
constexpr char kFloatsOnly[] =
    "W/renderer (191): This constructor only supports FLAOT/FLOAT2/FLOAT3/FLOAT4/MAT2/MAT3/MAT4/COLOR3/COLOR4.\n";
constexpr char kSetValueType[] = "D/renderer (413): Not support Parameter::setValue with type : %d\n";
constexpr char kNotTypedArray[] = "W/renderer: Technique parameter %s can only share a typed array\n";
constexpr char kTexturesOnly[] = "W/renderer: Technique parameter %s of type %d cannot hold textures\n";
constexpr char kNumbersOnly[] = "W/renderer: Technique parameter %s of type %d cannot share a typed array\n";

// Both int32_t and float take four bytes here, so one factor serves the integer and the float
// types.
constexpr uint32_t kBytesPerElement = 4;
// _bytes is a uint16_t, so 65535 is the largest length it can record. Owned numbers stay below it:
// 255 MAT4 items take 255 * 16 * 4 = 16320 bytes. A shared array can be longer and is cut to this
// in setShareValue.
constexpr size_t kMaxBytes = std::numeric_limits<uint16_t>::max();

using Type = Technique::Parameter::Type;

// A zero-filled buffer of n bytes, or null for none.
uint8_t* newBuffer(size_t n) {
    // calloc(0) may return either null or a unique pointer. Returning null here gives "no bytes"
    // one meaning, which the null tests on _numbers depend on.
    if (n == 0) return nullptr;
    return static_cast<uint8_t*>(std::calloc(n, 1));
}

}  // namespace

// The result counts 32-bit elements, not bytes: MAT3 gives 9, hence 36 bytes. MAT2 shares the
// answer 4 with the four-component vectors. A type that lands in the default has 0 elements, so
// the size computed from it is 0 and no buffer is made.
uint8_t Technique::Parameter::getElements(Type type) {
    switch (type) {
        case Type::INT:
        case Type::FLOAT: return 1;
        case Type::INT2:
        case Type::FLOAT2: return 2;
        case Type::INT3:
        case Type::FLOAT3:
        case Type::COLOR3: return 3;
        case Type::INT4:
        case Type::FLOAT4:
        case Type::MAT2:
        case Type::COLOR4: return 4;
        case Type::MAT3: return 9;
        case Type::MAT4: return 16;
        default: return 0;
    }
}

// A switch and not a range test as for the integers, because the texture numbers 29 and 31 lie
// between MAT4 (26) and COLOR3 (99).
bool Technique::Parameter::isFloatType(Type type) {
    switch (type) {
        case Type::FLOAT:
        case Type::FLOAT2:
        case Type::FLOAT3:
        case Type::FLOAT4:
        case Type::MAT2:
        case Type::MAT3:
        case Type::MAT4:
        case Type::COLOR3:
        case Type::COLOR4: return true;
        default: return false;
    }
}

// Must stay free, as newBuffer takes the memory from calloc; delete[] on it would be undefined
// behaviour.
void Technique::Parameter::FreeBytes::operator()(uint8_t* bytes) const { std::free(bytes); }

Technique::Parameter::Parameter() = default;

Technique::Parameter::Parameter(const std::string& name, Type type)
    : _name(name), _hashName(hashName(name)), _count(1), _type(type) {
    // These types get no buffer, yet the parameter still reports count 1. hasValue tells such a
    // parameter from one that holds something.
    if (type == Type::UNKNOWN || isTextureType(type)) return;
    size_t bytes = static_cast<size_t>(getElements(type)) * kBytesPerElement;
    _numbers.reset(newBuffer(bytes));
    // newBuffer filled everything with zero, so a default COLOR4 is opaque black: 0, 0, 0, 1.
    // Matrices are left all zero too, not identity.
    if (type == Type::COLOR4 && _numbers) reinterpret_cast<float*>(_numbers.get())[3] = 1.0f;
    _bytes = static_cast<uint16_t>(_numbers ? bytes : 0);
}

// The count is clamped to 255 before it is stored, so 300 textures keep the first 255. A type that
// is not a texture type is logged and leaves the parameter without a value, though name, type and
// count are set.
Technique::Parameter::Parameter(const std::string& name, Type type, const std::vector<Texture*>& textures)
    : _name(name),
      _hashName(hashName(name)),
      _count(static_cast<uint8_t>(std::min<size_t>(textures.size(), std::numeric_limits<uint8_t>::max()))),
      _type(type) {
    if (!isTextureType(type)) {
        printDebugLog(kTexturesOnly, _name.c_str(), static_cast<int>(type));
        return;
    }
    _textures.assign(textures.begin(), textures.begin() + _count);
}

Technique::Parameter::Parameter(const std::string& name, Type type, const int32_t* ints, uint8_t count)
    : _name(name), _hashName(hashName(name)), _count(count), _type(type) {
    if (!isIntegerType(type)) {
        printDebugLog(kIntsOnly);
        return;
    }
    // Three INT2 items take 3 * 2 * 4 = 24 bytes. The product is formed as size_t and is at most
    // 255 * 4 * 4 = 4080, so the later cast to 16 bits loses nothing.
    size_t bytes = static_cast<size_t>(count) * getElements(type) * kBytesPerElement;
    if (!ints || bytes == 0) return;
    _numbers.reset(newBuffer(bytes));
    if (!_numbers) return;
    std::memcpy(_numbers.get(), ints, bytes);
    _bytes = static_cast<uint16_t>(bytes);
}

Technique::Parameter::Parameter(const std::string& name, Type type, const float* floats, uint8_t count)
    : _name(name), _hashName(hashName(name)), _count(count), _type(type) {
    if (!isFloatType(type)) {
        printDebugLog(kFloatsOnly);
        return;
    }
    // Two MAT4 items take 2 * 16 * 4 = 128 bytes. Null floats or a zero count leave the parameter
    // without numbers and with _bytes 0, but with its name, type and count.
    size_t bytes = static_cast<size_t>(count) * getElements(type) * kBytesPerElement;
    if (!floats || bytes == 0) return;
    _numbers.reset(newBuffer(bytes));
    if (!_numbers) return;
    std::memcpy(_numbers.get(), floats, bytes);
    _bytes = static_cast<uint16_t>(bytes);
}

Technique::Parameter::Parameter(const std::string& name, Type type, SharedBufferView shared, uint8_t count)
    : _name(name), _hashName(hashName(name)), _count(count), _type(type) {
    // setShareValue tests _type and logs _name, so both must be initialised before this call. When
    // it refuses the view, the parameter keeps its count and has no value.
    setShareValue(std::move(shared));
}

Technique::Parameter::Parameter(const std::string& name, Type type, Texture* texture)
    : _name(name), _hashName(hashName(name)), _count(1), _type(type) {
    if (!isTextureType(type)) {
        printDebugLog(kTexturesOnly, _name.c_str(), static_cast<int>(type));
        return;
    }
    _texture.reset(texture);
}

// _count, _type and _bytes are set first because copyValueFrom works from them; it puts _bytes
// back to 0 when no numbers could be copied.
Technique::Parameter::Parameter(const Parameter& other)
    : _name(other._name), _hashName(other._hashName), _count(other._count), _type(other._type), _bytes(other._bytes) {
    copyValueFrom(other);
}

Technique::Parameter::Parameter(Parameter&& other) noexcept { takeFrom(other); }

Technique::Parameter& Technique::Parameter::operator=(const Parameter& other) {
    // Without this test, freeValue would drop the very value that is about to be copied.
    if (this == &other) return *this;
    freeValue();
    _name = other._name;
    _type = other._type;
    _count = other._count;
    _bytes = other._bytes;
    _hashName = other._hashName;
    copyValueFrom(other);
    return *this;
}

Technique::Parameter& Technique::Parameter::operator=(Parameter&& other) noexcept {
    if (this == &other) return *this;
    freeValue();
    takeFrom(other);
    return *this;
}

Technique::Parameter::~Parameter() = default;

void Technique::Parameter::takeFrom(Parameter& other) {
    _name = std::move(other._name);
    _hashName = other._hashName;
    _count = other._count;
    _type = other._type;
    _bytes = other._bytes;
    _numbers = std::move(other._numbers);
    _shared = std::move(other._shared);
    _texture = std::move(other._texture);
    _textures = std::move(other._textures);
    // The source ends up without a value whatever the moves left behind: its view and list are
    // emptied here and _bytes goes to 0 with them. Its type, count and hash stay.
    other._shared.reset();
    other._textures.clear();
    other._bytes = 0;
}

// Expects _count, _type and _bytes to be other's already and the old value to be gone. Owned
// numbers get a buffer of their own, whereas textures and shared script bytes are still the same
// ones afterwards.
void Technique::Parameter::copyValueFrom(const Parameter& other) {
    if (_count == 0) return;
    if (isTextureType(_type)) {
        _texture = other._texture;
        _textures = other._textures;
        return;
    }
    if (other._shared.bytes()) {
        _shared = other._shared;
        return;
    }
    if (!other._numbers || other._bytes == 0) {
        _bytes = 0;
        return;
    }
    _numbers.reset(newBuffer(other._bytes));
    // A failed allocation leaves null numbers with length 0, so getBytes does not promise bytes
    // that getData cannot give.
    if (!_numbers) {
        _bytes = 0;
        return;
    }
    std::memcpy(_numbers.get(), other._numbers.get(), other._bytes);
}

void Technique::Parameter::freeValue() {
    _texture.reset();
    _textures.clear();
    _numbers.reset();
    if (_shared.bytes()) {
        _shared.reset();
        _bytes = 0;
    }
}

const uint8_t* Technique::Parameter::getData() const { return _shared.bytes() ? _shared.bytes() : _numbers.get(); }

bool Technique::Parameter::hasValue() const { return _texture || !_textures.empty() || getData(); }

std::vector<Texture*> Technique::Parameter::getTextureArray() const {
    std::vector<Texture*> textures;
    if (!isTextureType(_type)) return textures;
    // With count 1 the texture is in _texture, otherwise the textures are in the list. Null
    // entries of the list are passed on, so each texture keeps its index.
    if (_count == 1) {
        if (_texture) textures.push_back(_texture.get());
        return textures;
    }
    textures.reserve(_textures.size());
    for (const RefPtr<Texture>& texture : _textures) textures.push_back(texture.get());
    return textures;
}

Texture* Technique::Parameter::getTexture() const {
    return isTextureType(_type) && _count == 1 ? _texture.get() : nullptr;
}

void Technique::Parameter::setTexture(Texture* texture) {
    if (_texture == texture && _count == 1 && isTextureType(_type)) return;
    RefPtr<Texture> held(texture);  // before the old value goes, which may hold the last reference
    freeValue();
    _texture = std::move(held);
    _count = 1;
    _type = Type::TEXTURE_2D;
}

// TEXTURE_CUBE is refused here as well, while setTexture takes a parameter of another type and
// turns it into TEXTURE_2D.
void Technique::Parameter::setValue(Texture* texture) {
    if (_type != Type::TEXTURE_2D) {
        printDebugLog(kSetValueType, static_cast<int>(_type));
        return;
    }
    setTexture(texture);
}

void Technique::Parameter::setShareValue(SharedBufferView shared) {
    // The same bytes at the same length need no change, as the array is read in place and new
    // contents show through getData. The refusals below also return before anything is touched, so
    // the old value survives them.
    if (shared.bytes() && shared.bytes() == _shared.bytes() && shared.length() == _shared.length()) return;
    if (isTextureType(_type)) {
        printDebugLog(kNumbersOnly, _name.c_str(), static_cast<int>(_type));
        return;
    }
    if (!shared.bytes()) {
        printDebugLog(kNotTypedArray, _name.c_str());
        return;
    }
    // While shared, the array's numbers are the only ones.
    _numbers.reset();
    // The byte count is 16 bits: a longer array is read only that far.
    _bytes = static_cast<uint16_t>(std::min(shared.length(), kMaxBytes));
    // Moved last, because the byte count above is still read from shared.
    _shared = std::move(shared);
}

}  // namespace renderer
}  // namespace orvel
