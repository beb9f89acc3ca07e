// Technique parameters: construction by type, deep copy, and the shared script
// typed array (rooted and counted while shared). Main thread only.
#include "renderer/core/TechniqueParameter.h"

#include "base/Log.h"
#include "base/NameHash.h"
#include "renderer/device/Texture.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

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

constexpr uint32_t kBytesPerElement = 4;
constexpr size_t kMaxBytes = std::numeric_limits<uint16_t>::max();

using Type = Technique::Parameter::Type;

// A zero-filled buffer of n bytes, or null for none.
uint8_t* newBuffer(size_t n) {
    if (n == 0) return nullptr;
    return static_cast<uint8_t*>(std::calloc(n, 1));
}

}  // namespace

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

Technique::Parameter::Parameter() = default;

Technique::Parameter::Parameter(const std::string& name, Type type)
    : _name(name), _hashName(hashName(name)), _count(1), _type(type) {
    if (type == Type::UNKNOWN || isTextureType(type)) return;
    size_t bytes = static_cast<size_t>(getElements(type)) * kBytesPerElement;
    uint8_t* buffer = newBuffer(bytes);
    if (type == Type::COLOR4 && buffer) reinterpret_cast<float*>(buffer)[3] = 1.0f;
    _value = buffer;
    _bytes = static_cast<uint16_t>(buffer ? bytes : 0);
}

Technique::Parameter::Parameter(const std::string& name, Type type, const std::vector<Texture*>& textures)
    : _name(name),
      _hashName(hashName(name)),
      _count(static_cast<uint8_t>(std::min<size_t>(textures.size(), std::numeric_limits<uint8_t>::max()))),
      _type(type) {
    if (!isTextureType(type)) {
        printDebugLog(kTexturesOnly, _name.c_str(), static_cast<int>(type));
        return;
    }
    if (_count == 0) return;
    auto** array = new Texture*[_count];
    for (size_t i = 0; i < _count; ++i) {
        array[i] = textures[i];
        if (array[i]) array[i]->retain();
    }
    _value = array;
}

Technique::Parameter::Parameter(const std::string& name, Type type, const int32_t* ints, uint8_t count)
    : _name(name), _hashName(hashName(name)), _count(count), _type(type) {
    if (!isIntegerType(type)) {
        printDebugLog(kIntsOnly);
        return;
    }
    size_t bytes = static_cast<size_t>(count) * getElements(type) * kBytesPerElement;
    if (!ints || bytes == 0) return;
    _value = newBuffer(bytes);
    if (!_value) return;
    std::memcpy(_value, ints, bytes);
    _bytes = static_cast<uint16_t>(bytes);
}

Technique::Parameter::Parameter(const std::string& name, Type type, const float* floats, uint8_t count)
    : _name(name), _hashName(hashName(name)), _count(count), _type(type) {
    if (!isFloatType(type)) {
        printDebugLog(kFloatsOnly);
        return;
    }
    size_t bytes = static_cast<size_t>(count) * getElements(type) * kBytesPerElement;
    if (!floats || bytes == 0) return;
    _value = newBuffer(bytes);
    if (!_value) return;
    std::memcpy(_value, floats, bytes);
    _bytes = static_cast<uint16_t>(bytes);
}

Technique::Parameter::Parameter(const std::string& name, Type type, se::Object* typedArray, uint8_t count)
    : _name(name), _hashName(hashName(name)), _count(count), _type(type) {
    setShareValue(typedArray);
}

Technique::Parameter::Parameter(const std::string& name, Type type, Texture* texture)
    : _name(name), _hashName(hashName(name)), _count(1), _type(type) {
    if (!isTextureType(type)) {
        printDebugLog(kTexturesOnly, _name.c_str(), static_cast<int>(type));
        return;
    }
    _value = texture;
    if (texture) texture->retain();
}

Technique::Parameter::Parameter(const Parameter& other)
    : _name(other._name), _hashName(other._hashName), _count(other._count), _type(other._type), _bytes(other._bytes) {
    copyValueFrom(other);
}

Technique::Parameter::Parameter(Parameter&& other) noexcept { takeFrom(other); }

Technique::Parameter& Technique::Parameter::operator=(const Parameter& other) {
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

Technique::Parameter::~Parameter() { freeValue(); }

void Technique::Parameter::takeFrom(Parameter& other) {
    _shareData = other._shareData;
    _shareObject = other._shareObject;
    _name = std::move(other._name);
    _hashName = other._hashName;
    _count = other._count;
    _type = other._type;
    _value = other._value;
    _bytes = other._bytes;
    other._shareData = nullptr;
    other._shareObject = nullptr;
    other._value = nullptr;
    other._bytes = 0;
}

void Technique::Parameter::copyValueFrom(const Parameter& other) {
    _value = nullptr;
    if (_count == 0) return;
    if (isTextureType(_type)) {
        if (!other._value) return;
        if (_count == 1) {
            auto* texture = static_cast<Texture*>(other._value);
            texture->retain();
            _value = texture;
            return;
        }
        auto** source = static_cast<Texture**>(other._value);
        auto** array = new Texture*[_count];
        for (size_t i = 0; i < _count; ++i) {
            array[i] = source[i];
            if (array[i]) array[i]->retain();
        }
        _value = array;
        return;
    }
    if (other._shareObject) {
        // setShareValue takes the byte length again from the array itself.
        _bytes = 0;
        setShareValue(other._shareObject);
        return;
    }
    if (!other._value || other._bytes == 0) {
        _bytes = 0;
        return;
    }
    _value = newBuffer(other._bytes);
    if (!_value) {
        _bytes = 0;
        return;
    }
    std::memcpy(_value, other._value, other._bytes);
}

void Technique::Parameter::freeValue() {
    if (isTextureType(_type)) {
        if (_count == 1) {
            if (_value) static_cast<Texture*>(_value)->release();
        } else if (_count > 1 && _value) {
            auto** array = static_cast<Texture**>(_value);
            for (size_t i = 0; i < _count; ++i) {
                if (array[i]) array[i]->release();
            }
            delete[] array;
        }
    } else {
        std::free(_value);
    }
    _value = nullptr;
    if (_shareObject) {
        _shareObject->unroot();
        _shareObject->decRef();
        _shareObject = nullptr;
        _shareData = nullptr;
        _bytes = 0;
    }
}

const uint8_t* Technique::Parameter::getData() const {
    if (_shareObject) return _shareData;
    return static_cast<const uint8_t*>(_value);
}

std::vector<Texture*> Technique::Parameter::getTextureArray() const {
    std::vector<Texture*> textures;
    if (!isTextureType(_type) || !_value) return textures;
    if (_count == 1) {
        textures.push_back(static_cast<Texture*>(_value));
        return textures;
    }
    auto** array = static_cast<Texture**>(_value);
    textures.assign(array, array + _count);
    return textures;
}

Texture* Technique::Parameter::getTexture() const {
    return isTextureType(_type) && _count == 1 ? static_cast<Texture*>(_value) : nullptr;
}

void Technique::Parameter::setTexture(Texture* texture) {
    if (_value == texture && _count == 1 && isTextureType(_type)) return;
    if (texture) texture->retain();
    freeValue();
    _value = texture;
    _count = 1;
    _type = Type::TEXTURE_2D;
}

void Technique::Parameter::setValue(Texture* texture) {
    if (_type != Type::TEXTURE_2D) {
        printDebugLog(kSetValueType, static_cast<int>(_type));
        return;
    }
    setTexture(texture);
}

void Technique::Parameter::setShareValue(se::Object* typedArray) {
    if (!typedArray || typedArray == _shareObject) return;
    if (isTextureType(_type)) {
        printDebugLog(kNumbersOnly, _name.c_str(), static_cast<int>(_type));
        return;
    }
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!typedArray->isTypedArray() || !typedArray->getTypedArrayData(&data, &length)) {
        printDebugLog(kNotTypedArray, _name.c_str());
        return;
    }
    typedArray->root();
    typedArray->incRef();
    if (_shareObject) {
        _shareObject->unroot();
        _shareObject->decRef();
    }
    // While shared, the array's numbers are the only ones.
    std::free(_value);
    _value = nullptr;
    _shareObject = typedArray;
    _shareData = data;
    // The byte count is 16 bits: a longer array is read only that far.
    _bytes = static_cast<uint16_t>(std::min(length, kMaxBytes));
}

}  // namespace renderer
}  // namespace orvel
