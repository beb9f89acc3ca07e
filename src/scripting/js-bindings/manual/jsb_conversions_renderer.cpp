// The renderer readers' and writers' bodies: texture options, technique parameters,
// effects, passes, shader templates and blend functions. Their failure lines name
// the conversions' source file and carry fixed line numbers, kept beside their texts
// below. Main thread only.
//
// Six container readers here keep their own loops instead of jsb_detail's element
// readers, which fail the whole value at the first bad element:
// seval_to_std_vector_Texture, seval_to_EffectProperty, seval_to_EffectAsset,
// seval_to_std_vector_Pass, seval_to_EffectDefineTemplate and
// seval_to_std_vector_ProgramLib_Template leave out an element they cannot read or
// that is not the kind they take, and succeed with the rest. Effects and shader
// templates are the editor's data, and an effect with one malformed pass or define
// entry still draws with the others.
#include "scripting/js-bindings/manual/jsb_conversions_renderer.h"

#include "base/Log.h"
#include "base/NameHash.h"
#include "base/Narrow.h"
#include "base/SharedBufferView.h"
#include "renderer/core/EffectBase.h"
#include "renderer/core/ShaderText.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// The conversions share one source path in their "File" lines.
constexpr const char* kPath = "scripting/js-bindings/manual/jsb_conversions";

// One failure line: the number appears twice in the log, once in the "File" line and once in front
// of the text, so both come from this single pair.
struct Failure {
    int line;
    const char* text;
};

constexpr Failure kTextureOptionsNotObject{1272, "Convert parameter to TextureOption failed!"};
constexpr Failure kImageOptionNotObject{1441, "Convert parameter to TextureImageOption failed!"};
constexpr Failure kSubImageOptionBad{1415, "Convert parameter to TextureSubImageOption failed!"};
constexpr Failure kTextureVectorNotArray{1239, "Convert parameter to vector of Texture failed!"};
// This one is no Failure because the images reader logs it and goes on with the next element. It
// is passed to the logger as the format itself, so the text must hold no percent sign.
constexpr const char* kLogImageKind = "E/jswrapper (1298): Texture image isn't a typed array object or null!";
constexpr Failure kParameterNotObject{1928, "Convert parameter to TechniqueParameter failed!"};
constexpr Failure kParameterType{1968, "Convert Parameter type failed!"};
constexpr Failure kParameterSize{1975, "Convert Parameter size failed!"};
constexpr Failure kParameterValue{1993, "Convert Parameter val failed!"};
constexpr Failure kParameterVector{2119, "Convert parameter to vector of TechniqueParameter failed!"};
constexpr Failure kEffectProperty{1738, "Convert parameter to EffectProperty failed!"};
constexpr Failure kIntArray{1823, "Convert parameter to int array failed!"};
constexpr Failure kFloatArray{1852, "Convert parameter to float array failed!"};
constexpr Failure kEffectAsset{1711, "Convert Effect Asset Failed!"};
// Used for an array element from which no technique could be built; kEffectAsset is for a value
// that is not an array at all.
constexpr Failure kTechniqueCreate{1722, "Effect Technique Create Failed!"};
constexpr Failure kEffectTechnique{1680, "Convert Effect Technique failed!"};
constexpr Failure kDefineTemplate{1763, "Convert parameter to EffectDefineTemplate failed!"};
constexpr Failure kTemplateNotObject{2153, "Convert parameter to ProgramLib Template failed!"};
constexpr Failure kTemplateId{2162, "Convert id failed!"};
constexpr Failure kTemplateDefines{2188, "Convert defines failed!"};
constexpr Failure kTemplateVector{2197, "Convert parameter to vector of ProgramLib Template failed!"};
constexpr Failure kBlendFunc{700, "Convert parameter to BlendFunc failed!"};

// A script array's length is only a hint for reserving room: a sparse array may
// claim billions of elements.
constexpr uint32_t kMaxReserved = 1024;
// The count of a parameter is 8 bits.
constexpr uint32_t kCountMask = 0xFF;

// The sub-image header: eight 32-bit words, then the pixels.
constexpr size_t kSubImageHeaderBytes = 32;
// Indexes of the header's words in the order they lie in the array. kWordCount must stay last,
// since it sizes the local copy of the header; a new word goes before it and needs
// kSubImageHeaderBytes raised by 4.
enum SubImageWord { kX, kY, kWidth, kHeight, kLevel, kFlipY, kPremultiplyAlpha, kDataLength, kWordCount };
static_assert(kWordCount * sizeof(uint32_t) == kSubImageHeaderBytes, "the header is eight words");

// Logs the failure and returns false, so a reader can write "return fail(...)" in one step.
// function is the name of the public conversion to show in the "File" line.
bool fail(const Failure& failure, const char* function) {
    se::bind::reportFileLine(kPath, failure.line, function);
    orvel::printErrorLog("E/jswrapper (%d): %s", failure.line, failure.text);
    return false;
}

// Present means the object has the property, whatever its value.
bool readPresent(se::Object* obj, const char* name, se::Value* out) { return obj->getProperty(name, out); }

// Unlike readPresent, this treats a property explicitly set to undefined as absent, so the field
// keeps what the caller put there.
bool readDefined(se::Object* obj, const char* name, se::Value* out) {
    return obj->getProperty(name, out) && !out->isUndefined();
}

// A typed array's bytes; records keep 32-bit lengths, and a shorter view of a
// larger array is always safe to read.
bool typedArrayBytes(const se::Value& v, uint8_t** data, uint32_t* length) {
    // The kind is tested first, so a null, a number or a plain object returns false before
    // anything is written to data or length.
    if (!v.isObject() || !v.toObject()->isTypedArray()) return false;
    size_t bytes = 0;
    if (!v.toObject()->getTypedArrayData(data, &bytes)) return false;
    *length = static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
    return true;
}

}  // namespace

// Writes over ret only the options the object has; the others keep the caller's values, so ret
// must already hold its defaults. Results of the single conversions are not checked, and only a
// value that is no object fails. Images are appended to ret->images.
bool seval_to_TextureOptions(const se::Value& v, orvel::renderer::Texture::Options* ret) {
    if (!v.isObject()) return fail(kTextureOptionsNotObject, "seval_to_TextureOptions");
    se::Object* obj = v.toObject();
    se::Value value;

    if (readPresent(obj, "mipmap", &value)) seval_to_boolean(value, &ret->hasMipmap);
    if (readPresent(obj, "width", &value)) seval_to_uint16(value, &ret->width);
    if (readPresent(obj, "height", &value)) seval_to_uint16(value, &ret->height);
    if (readPresent(obj, "glInternalFormat", &value)) seval_to_uint32(value, &ret->glInternalFormat);
    if (readPresent(obj, "glFormat", &value)) seval_to_uint32(value, &ret->glFormat);
    if (readPresent(obj, "glType", &value)) seval_to_uint32(value, &ret->glType);

    // From here on an undefined option counts as not given, while the six above hand even an
    // undefined value to their conversion.
    if (readDefined(obj, "anisotropy", &value)) seval_to_int32(value, &ret->anisotropy);
    // Filters read as signed bytes: -1 gives 255, which means "no mip filter".
    int8_t filter = 0;
    if (readDefined(obj, "minFilter", &value)) {
        seval_to_int8(value, &filter);
        ret->minFilter = static_cast<uint8_t>(filter);
    }
    if (readDefined(obj, "magFilter", &value)) {
        seval_to_int8(value, &filter);
        ret->magFilter = static_cast<uint8_t>(filter);
    }
    if (readDefined(obj, "mipFilter", &value)) {
        seval_to_int8(value, &filter);
        ret->mipFilter = static_cast<uint8_t>(filter);
    }
    if (readDefined(obj, "wrapS", &value)) seval_to_uint16(value, &ret->wrapS);
    if (readDefined(obj, "wrapT", &value)) seval_to_uint16(value, &ret->wrapT);
    if (readDefined(obj, "flipY", &value)) seval_to_boolean(value, &ret->flipY);
    if (readDefined(obj, "premultiplyAlpha", &value)) seval_to_boolean(value, &ret->premultiplyAlpha);
    if (readDefined(obj, "compressed", &value)) seval_to_boolean(value, &ret->compressed);

    // The images come last and are held while their bytes are taken: a getter of a
    // later option could otherwise drop an array and force a collection under us.
    uint32_t length = 0;
    // A missing images property, or one that is not an array, is no failure: ret->images stays as
    // it was.
    if (readPresent(obj, "images", &value) && value.isObject() && value.toObject()->isArray() &&
        value.toObject()->getArrayLength(&length)) {
        se::Value images = value;
        // Elements are gathered first and their bytes taken in a second loop, because fetching an
        // element may run script, which could free or move storage whose address had already been
        // taken.
        std::vector<se::Value> held;  // rooted: typed arrays, and null for an empty level
        se::Value element;
        for (uint32_t i = 0; i < length; ++i) {
            if (!images.toObject()->getArrayElement(i, &element)) continue;
            if (element.isObject() && element.toObject()->isTypedArray()) {
                held.emplace_back(element.toObject(), true);
            } else if (element.isNull()) {
                // A null keeps its place as an image without bytes, while an element of another
                // kind is logged and adds no entry. For example [pixels, 5, null] logs one line
                // and gives two images, the second one empty.
                held.emplace_back(se::Value::Null);
            } else {
                orvel::printErrorLog(kLogImageKind);
            }
        }
        // No element is fetched in this loop, so no getter can run between two images. Each image
        // borrows its pointer from the script's array, and the rooting in held ends on return, so
        // the options must be used while the script still keeps those arrays.
        for (const se::Value& array : held) {
            orvel::renderer::Texture::Image image;
            if (array.isObject()) typedArrayBytes(array, &image.data, &image.length);
            ret->images.push_back(image);
        }
    }
    return true;
}

// As with the texture options, a missing field keeps what ret held and single conversions are not
// checked. Here a width or height that is present but undefined still goes to its conversion.
bool seval_to_TextureImageOption(const se::Value& v, orvel::renderer::Texture::ImageOption* ret) {
    if (!v.isObject()) return fail(kImageOptionNotObject, "seval_to_TextureImageOption");
    se::Object* obj = v.toObject();
    se::Value value;
    if (readPresent(obj, "width", &value)) seval_to_uint16(value, &ret->width);
    if (readPresent(obj, "level", &value)) {
        // The level is read as a signed number and stored unsigned; it starts at 0 so there is a
        // defined value to store even if the conversion writes none.
        int32_t level = 0;
        seval_to_int32(value, &level);
        ret->level = static_cast<uint32_t>(level);
    }
    if (readPresent(obj, "height", &value)) seval_to_uint16(value, &ret->height);
    if (readPresent(obj, "flipY", &value)) seval_to_boolean(value, &ret->flipY);
    if (readPresent(obj, "premultiplyAlpha", &value)) seval_to_boolean(value, &ret->premultiplyAlpha);
    // The pixels last: no getter runs after their bytes are taken.
    if (readPresent(obj, "image", &value) && value.isObject() && value.toObject()->isTypedArray()) {
        typedArrayBytes(value, &ret->data, &ret->length);
    }
    return true;
}

// Takes one typed array instead of an object with named fields: the header's words, then the
// pixels in the same storage. This saves a property lookup for each field.
bool seval_to_TextureSubImageOption(const se::Value& v, orvel::renderer::Texture::SubImageOption* ret) {
    if (!v.isObject()) return fail(kSubImageOptionBad, "seval_to_TextureSubImageOption");
    uint8_t* bytes = nullptr;
    size_t length = 0;
    se::Object* obj = v.toObject();
    // The length test must come before the header is copied, since a view shorter than 32 bytes
    // would be read past its end. A view of exactly 32 bytes passes and gives a data length of 0.
    if (!obj->isTypedArray() || !obj->getTypedArrayData(&bytes, &length) || !bytes || length < kSubImageHeaderBytes) {
        return fail(kSubImageOptionBad, "seval_to_TextureSubImageOption");
    }
    uint32_t words[kWordCount];
    memcpy(words, bytes, sizeof(words));  // the machine's order, unaligned views allowed
    // The casts keep only the low bits of each word: 16 for position and size, so 65537 would
    // become 1, and 8 for the level.
    ret->x = static_cast<uint16_t>(words[kX]);
    ret->y = static_cast<uint16_t>(words[kY]);
    ret->width = static_cast<uint16_t>(words[kWidth]);
    ret->height = static_cast<uint16_t>(words[kHeight]);
    ret->level = static_cast<uint8_t>(words[kLevel]);
    ret->flipY = words[kFlipY] != 0;
    ret->premultiplyAlpha = words[kPremultiplyAlpha] != 0;
    // The pixels are not copied: data points into the script's array just behind the header, so
    // ret is valid only as long as that storage is.
    ret->data = bytes + kSubImageHeaderBytes;
    size_t available = length - kSubImageHeaderBytes;
    // The length stated in the header is capped by what the array really has. With 100 bytes, 68
    // follow the header: a stated 80 gives 68, and a stated 40 gives 40.
    ret->length = static_cast<uint32_t>(std::min<size_t>(words[kDataLength], available));
    return true;
}

// Elements are appended to ret, but an empty array, or one whose length cannot be read, clears it.
// The pointers are the natives behind the script objects, and no reference is taken here.
bool seval_to_std_vector_Texture(const se::Value& v, std::vector<orvel::renderer::Texture*>* ret) {
    if (!v.isObject() || !v.toObject()->isArray()) return fail(kTextureVectorNotArray, "seval_to_std_vector_Texture");
    se::Object* array = v.toObject();
    uint32_t length = 0;
    if (!array->getArrayLength(&length) || length == 0) {
        ret->clear();
        return true;
    }
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        // An element that is no object is skipped and takes no place, while an object of another
        // class still does, as null. So [texture, 3, {}] gives two entries, the texture and null.
        if (!array->getArrayElement(i, &element) || !element.isObject()) continue;
        orvel::renderer::Texture* texture = nullptr;
        // An object of another class gives null rather than a pointer of the wrong type.
        seval_to_native_ptr(element, &texture);
        ret->push_back(texture);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Technique parameters, effects and shader templates
// ---------------------------------------------------------------------------

namespace {

using orvel::renderer::Pass;
using orvel::renderer::Technique;
using Parameter = orvel::renderer::Technique::Parameter;
using Type = Parameter::Type;

// A writer whose script object could not be made (the engine is not running).
bool objectFailed(se::Value* ret) {
    // The result is set to undefined so that a caller who ignores the false does not pass on a
    // value left from earlier use.
    ret->setUndefined();
    return false;
}

// A texture from a bound script object; an object of another class gives none.
orvel::renderer::Texture* textureOf(const se::Value& v) {
    orvel::renderer::Texture* texture = nullptr;
    // The pointer is reset on failure, so the result does not depend on what the conversion may
    // have written before it failed.
    if (!seval_to_native_ptr(v, &texture)) texture = nullptr;
    return texture;
}

// The textures of an array's elements, one per element (none for an unbound one).
std::vector<orvel::renderer::Texture*> texturesOf(se::Object* array) {
    // In contrast to seval_to_std_vector_Texture, elements that are no objects also take a place,
    // as null, so a texture's index in the result is its index in the script's array.
    std::vector<orvel::renderer::Texture*> textures;
    uint32_t length = 0;
    if (!array->getArrayLength(&length)) return textures;
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        array->getArrayElement(i, &element);
        textures.push_back(textureOf(element));
    }
    return textures;
}

// The bytes of a typed array or an ArrayBuffer.
bool bufferBytes(se::Object* obj, uint8_t** data, size_t* length) {
    // A technique parameter's value may be either kind, while seval_to_Effect_setProperty tests
    // for a typed array itself and takes no bare ArrayBuffer.
    if (obj->isTypedArray()) return obj->getTypedArrayData(data, length);
    if (obj->isArrayBuffer()) return obj->getArrayBufferData(data, length);
    return false;
}

// count items of type read from unaligned bytes into a parameter of that type.
Parameter numbersFrom(const std::string& name, Type type, const uint8_t* data, size_t length) {
    // Only whole items count. For a type of 4 elements, 70 bytes hold 17 numbers, so count is 4
    // and 16 numbers are copied; the last 6 bytes are ignored. A type of 0 elements would divide
    // by zero, hence the test.
    const size_t elements = Parameter::getElements(type);
    const uint32_t count = elements == 0 ? 0 : static_cast<uint32_t>(length / 4 / elements) & kCountMask;
    // Taken from the masked count, so the numbers copied and the count given to the parameter
    // agree: 300 items are cut to 44, and just those 44 are copied.
    const size_t values = static_cast<size_t>(count) * elements;
    if (Parameter::isIntegerType(type)) {
        // The bytes go through memcpy into a typed vector because the script's view may start at
        // an address not aligned for 32-bit numbers.
        std::vector<int32_t> ints(values);
        if (values > 0) std::memcpy(ints.data(), data, values * sizeof(int32_t));
        // With nothing to copy the parameter gets null instead of the empty vector's pointer,
        // together with a count of 0.
        return Parameter(name, type, values > 0 ? ints.data() : nullptr, static_cast<uint8_t>(count));
    }
    std::vector<float> floats(values);
    if (values > 0) std::memcpy(floats.data(), data, values * sizeof(float));
    return Parameter(name, type, values > 0 ? floats.data() : nullptr, static_cast<uint8_t>(count));
}

// A render-state field: its value when present with the expected kind, else the
// value the slot has when no pass sets it (so a pass keeps the defaults it would
// fall back to).
bool readBoolean(se::Object* obj, const char* key, uint32_t slot) {
    // Only a real boolean is taken: a 1 or a "true" from script falls back to the slot's default,
    // where any nonzero number means true.
    se::Value value;
    if (obj->getProperty(key, &value) && value.isBoolean()) return value.toBoolean();
    return Pass::getDefaultState(slot) != 0;
}

// A string holding digits is not a number here and gives the slot's default.
uint32_t readNumber(se::Object* obj, const char* key, uint32_t slot) {
    se::Value value;
    if (obj->getProperty(key, &value) && value.isNumber()) return value.toUint32();
    return static_cast<uint32_t>(Pass::getDefaultState(slot));
}

// Keeps the low 16 bits of either the script's number or the default, as the pass's setters take
// these states as 16-bit values.
uint16_t readShort(se::Object* obj, const char* key, uint32_t slot) {
    return static_cast<uint16_t>(readNumber(obj, key, slot));
}

// The property names and slots of one stencil face, so that readStencil can serve both faces with
// the same code.
struct StencilKeys {
    const char* func;
    const char* ref;
    const char* mask;
    const char* failOp;
    const char* zFailOp;
    const char* zPassOp;
    const char* writeMask;
    uint32_t firstSlot;  // the face's function slot; the other six follow in order
};

constexpr StencilKeys kStencilFront{"_stencilFuncFront",      "_stencilRefFront",      "_stencilMaskFront",
                                    "_stencilFailOpFront",    "_stencilZFailOpFront",  "_stencilZPassOpFront",
                                    "_stencilWriteMaskFront", Pass::STENCIL_FUNC_FRONT};
constexpr StencilKeys kStencilBack{"_stencilFuncBack",      "_stencilRefBack",      "_stencilMaskBack",
                                   "_stencilFailOpBack",    "_stencilZFailOpBack",  "_stencilZPassOpBack",
                                   "_stencilWriteMaskBack", Pass::STENCIL_FUNC_BACK};

// The slot offsets 0 to 6 rely on Pass numbering each face's states in the order function,
// reference, mask, fail, depth fail, depth pass, write mask. Reordering those slots would give the
// fields each other's defaults without any compile error.
void readStencil(se::Object* obj, const StencilKeys& k, Pass* pass, bool front) {
    uint16_t func = readShort(obj, k.func, k.firstSlot);
    uint32_t ref = readNumber(obj, k.ref, k.firstSlot + 1);
    uint32_t mask = readNumber(obj, k.mask, k.firstSlot + 2);
    uint16_t failOp = readShort(obj, k.failOp, k.firstSlot + 3);
    uint16_t zFailOp = readShort(obj, k.zFailOp, k.firstSlot + 4);
    uint16_t zPassOp = readShort(obj, k.zPassOp, k.firstSlot + 5);
    uint32_t writeMask = readNumber(obj, k.writeMask, k.firstSlot + 6);
    // front must agree with the keys given: it picks only the setter, while k decides which
    // properties and defaults were read.
    if (front) {
        pass->setStencilFront(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
    } else {
        pass->setStencilBack(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
    }
}

}  // namespace

// Reads name, type, size and value into locals, then builds the parameter at the end according to
// its type. Each failure returns before ret is assigned, so a failed call leaves the caller's
// parameter as it was.
bool seval_to_TechniqueParameter(const se::Value& v, Parameter* ret) {
    if (!v.isObject()) return fail(kParameterNotObject, "seval_to_TechniqueParameter");
    se::Object* obj = v.toObject();
    se::Value value;
    // A texture may be given directly instead of a description. It is recognised by having an
    // updateSubImage property, whose value is not used, and becomes a 2D texture parameter with an
    // empty name.
    if (obj->getProperty("updateSubImage", &value)) {
        *ret = Parameter("", Type::TEXTURE_2D, textureOf(v));
        return true;
    }

    std::string name;
    uint8_t typeCode = 0;
    uint8_t size = 0;
    double number = 0;
    bool isNumber = false;
    uint8_t* data = nullptr;
    size_t length = 0;
    std::vector<orvel::renderer::Texture*> textures;
    orvel::renderer::Texture* texture = nullptr;

    if (obj->getProperty("name", &value)) seval_to_std_string(value, &name);
    // A type that is present but cannot be converted fails the parameter, while a missing one is
    // accepted and leaves the code at 0. The size below follows the same rule.
    if (obj->getProperty("type", &value) && !seval_to_uint8(value, &typeCode)) {
        return fail(kParameterType, "seval_to_TechniqueParameter");
    }
    if (obj->getProperty("size", &value) && !seval_to_uint8(value, &size)) {
        return fail(kParameterSize, "seval_to_TechniqueParameter");
    }
    const auto type = static_cast<Type>(typeCode);
    if (obj->getProperty("value", &value)) {
        // A plain number overrides the declared size with 1, which leads to the single-number
        // branch below.
        if (value.isNumber()) {
            number = value.toNumber();
            isNumber = true;
            size = 1;
        } else if (value.isObject() && value.toObject()->isArray()) {
            // Plain arrays are taken for texture types only. Several numbers have to come as a
            // typed array or an ArrayBuffer, whose bytes can be copied without converting each
            // element.
            if (!Parameter::isTextureType(type)) return fail(kParameterValue, "seval_to_TechniqueParameter");
            textures = texturesOf(value.toObject());
        } else if (value.isObject() && bufferBytes(value.toObject(), &data, &length)) {
            // Numbers are copied below while the buffer is alive.
        } else if (value.isObject() && Parameter::isTextureType(type)) {
            texture = textureOf(value);
        }
    }

    // The declared size only chooses between a single number and a buffer; the item count comes
    // from the byte length. For instance size 3 with 32 bytes of a 4-element type gives 2 items,
    // not 3.
    if (Parameter::isIntegerType(type) || Parameter::isFloatType(type)) {
        if (size == 1) {
            if (Parameter::isIntegerType(type)) {
                // A single number is stored as plain INT, or as FLOAT in the other branch,
                // whatever type of that family was declared; a value that was no number leaves 0.
                const int32_t one = isNumber ? orvel::toInt32(number) : 0;
                *ret = Parameter(name, Type::INT, &one, 1);
            } else {
                const float one = isNumber ? static_cast<float>(number) : 0.0f;
                *ret = Parameter(name, Type::FLOAT, &one, 1);
            }
        } else {
            *ret = numbersFrom(name, type, data, data ? length : 0);
        }
        return true;
    }
    // A size other than 1 takes the list, which is empty when the value was missing or was no
    // array.
    if (Parameter::isTextureType(type)) {
        *ret = size == 1 ? Parameter(name, type, texture) : Parameter(name, type, textures);
    }
    // A type that is neither numeric nor a texture also ends here: the call succeeds and ret keeps
    // what the caller passed.
    return true;
}

// Null and undefined mean "no parameters" and clear ret; otherwise the parameters are appended. An
// object without an array length adds none.
bool seval_to_std_vector_TechniqueParameter(const se::Value& v, std::vector<Parameter>* ret) {
    if (v.isNullOrUndefined()) {
        ret->clear();
        return true;
    }
    if (!v.isObject()) return fail(kParameterVector, "seval_to_std_vector_TechniqueParameter");
    se::Object* obj = v.toObject();
    uint32_t length = 0;
    obj->getArrayLength(&length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        if (!obj->getArrayElement(i, &element)) continue;
        Parameter parameter;
        // The result is ignored on purpose of position: an element that fails is logged and still
        // pushed as a default parameter. So [parameter, 7] gives two entries, and those after a
        // bad element keep their index.
        seval_to_TechniqueParameter(element, &parameter);
        ret->push_back(std::move(parameter));
    }
    return true;
}

bool seval_to_EffectProperty(const se::Value& v, Pass::Properties* ret) {
    if (v.isNullOrUndefined()) {
        ret->clear();
        return true;
    }
    if (!v.isObject()) return fail(kEffectProperty, "seval_to_EffectProperty");
    // Entries that cannot be read are left out, and so is a name UTF-8 cannot carry.
    std::string key;
    // Each path of the callback returns true so that the walk goes on: a skipped entry must not
    // end it for the properties behind it.
    v.toObject()->forEachOwnProperty([&](const se::Value& name, const se::Value& value) {
        if (!value.isObject() || !jsb_detail::propertyNameText(name, &key)) return true;
        Parameter parameter;
        seval_to_TechniqueParameter(value, &parameter);
        // The map's key is the hash of the script's property name, not the parameter's own name
        // field, so lookups work even when the description carries no name.
        ret->emplace(orvel::hashName(key), std::move(parameter));
        return true;
    });
    return true;
}

// Sets one property on every chosen pass that already has it. The type comes from the pass's
// existing property and not from the script's value, so the same value may be read differently for
// two passes; passes without the property are skipped.
bool seval_to_Effect_setProperty(const std::string& name, const se::Value& v, orvel::renderer::EffectBase* effect,
                                 int32_t passIdx, bool directly) {
    if (!effect) return false;
    const orvel::Vector<Pass*>& passes = effect->getPasses();
    size_t first = 0;
    size_t last = passes.size();
    if (passIdx != orvel::renderer::EffectBase::kAllPasses) {
        // An index outside the passes is quietly accepted and changes nothing. The sign is tested
        // before the cast, which would turn a negative index into a huge one. Index 1 of 3 passes
        // gives the range from 1 up to, not including, 2.
        if (passIdx < 0 || static_cast<size_t>(passIdx) >= passes.size()) return true;
        first = static_cast<size_t>(passIdx);
        last = first + 1;
    }
    for (size_t i = first; i < last; ++i) {
        Pass* pass = passes[i];
        const Parameter* property = pass->getProperty(name);
        if (!property) continue;
        const Type type = property->getType();
        Parameter parameter;
        // INT and FLOAT take a plain script number and must be tested before the general numeric
        // branch, which would refuse it for not being a typed array.
        if (type == Type::INT) {
            int32_t one = 0;
            seval_to_int32(v, &one);
            parameter = Parameter(name, type, &one, 1);
        } else if (type == Type::FLOAT) {
            float one = 0;
            seval_to_float(v, &one);
            parameter = Parameter(name, type, &one, 1);
        } else if (Parameter::isIntegerType(type) || Parameter::isFloatType(type)) {
            uint8_t* data = nullptr;
            size_t length = 0;
            if (!v.isObject() || !v.toObject()->isTypedArray() || !v.toObject()->getTypedArrayData(&data, &length)) {
                // A wrong kind of value ends the whole call here; passes handled earlier in the
                // loop keep the new value they were already given.
                return fail(Parameter::isIntegerType(type) ? kIntArray : kFloatArray, "seval_to_Effect_setProperty");
            }
            // With directly set, the parameter is given a view of the script's buffer instead of
            // numbers copied out of it. The count is worked out as in numbersFrom, so both ways
            // describe the same number of items.
            if (directly) {
                const uint32_t count = static_cast<uint32_t>(length / 4 / Parameter::getElements(type)) & kCountMask;
                orvel::SharedBufferView shared;
                v.toObject()->getSharedBufferView(&shared);
                parameter = Parameter(name, type, std::move(shared), static_cast<uint8_t>(count));
            } else {
                parameter = numbersFrom(name, type, data, length);
            }
        } else if (Parameter::isTextureType(type)) {
            // Null makes a parameter without a texture value, while undefined or another
            // non-object goes to the last branch and sets a null texture.
            if (v.isNull()) {
                parameter = Parameter(name, type);
            } else if (v.isObject() && v.toObject()->isArray()) {
                std::vector<orvel::renderer::Texture*> textures = texturesOf(v.toObject());
                // An array of one texture is stored in the same form as a bare texture; longer
                // arrays, and an empty one, are stored as a list.
                parameter = textures.size() == 1 ? Parameter(name, type, textures[0]) : Parameter(name, type, textures);
            } else {
                parameter = Parameter(name, type, v.isObject() ? textureOf(v) : nullptr);
            }
        }
        pass->setProperty(name, parameter);
    }
    return true;
}

// Elements that are no objects are skipped, and the techniques built from the others are appended
// in array order.
bool seval_to_EffectAsset(const se::Value& v, orvel::Vector<Technique*>* ret) {
    if (!v.isObject() || !v.toObject()->isArray()) return fail(kEffectAsset, "seval_to_EffectAsset");
    se::Object* array = v.toObject();
    uint32_t length = 0;
    array->getArrayLength(&length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        if (!array->getArrayElement(i, &element) || !element.isObject()) continue;
        Technique* technique = nullptr;
        // An object that yields no technique ends the read, unlike a skipped element; the
        // techniques pushed before it stay in ret.
        if (!seval_to_EffectTechnique(element, &technique)) return fail(kTechniqueCreate, "seval_to_EffectAsset");
        ret->pushBack(technique);
    }
    return true;
}

// Builds a technique from the object's _passes. When that is missing it returns false without a
// log line of its own, and seval_to_EffectAsset then logs the failure; *ret is untouched on
// failure.
bool seval_to_EffectTechnique(const se::Value& v, Technique** ret) {
    if (!v.isObject()) return fail(kEffectTechnique, "seval_to_EffectTechnique");
    se::Value passesValue;
    if (!v.toObject()->getProperty("_passes", &passesValue) || !passesValue.isObject()) return false;
    orvel::Vector<Pass*> passes;
    // The result needs no check, as the pass reader returns true on each path. Passes without any
    // usable element still make a technique, one with no passes.
    seval_to_std_vector_Pass(passesValue, &passes);
    auto* technique = new Technique("", passes);
    // The creating reference is handed to the autorelease pool, so the caller has nothing to
    // release, but must retain the technique to keep it past the pool's next drain.
    technique->autorelease();
    *ret = technique;
    return true;
}

// Builds one pass for each object in the array: properties, defines and program name go to the
// constructor, then stage and render states are set. A value that is no object is a success that
// adds nothing.
bool seval_to_std_vector_Pass(const se::Value& v, orvel::Vector<Pass*>* ret) {
    if (!v.isObject()) return true;
    se::Object* array = v.toObject();
    uint32_t length = 0;
    array->getArrayLength(&length);
    se::Value element;
    se::Value value;
    for (uint32_t i = 0; i < length; ++i) {
        if (!array->getArrayElement(i, &element) || !element.isObject()) continue;
        se::Object* obj = element.toObject();

        // Declared inside the loop so that one pass's properties do not carry over to the next;
        // the same holds for the defines and names below. The shared value is used only after its
        // property was read.
        Pass::Properties properties;
        if (obj->getProperty("_properties", &value) && value.isObject()) seval_to_EffectProperty(value, &properties);
        orvel::renderer::DefineMap defines;
        if (obj->getProperty("_defines", &value) && value.isObject()) {
            orvel::ValueMap map;
            // The defines are taken only when the whole map converts; otherwise the pass is made
            // with none.
            if (seval_to_ovvaluemap(value, &map)) defines.insert(map.begin(), map.end());
        }
        std::string programName;
        if (obj->getProperty("_programName", &value) && value.isString()) programName = value.toString();

        auto* pass = new Pass(programName, properties, defines);
        std::string stage;
        if (obj->getProperty("_stage", &value) && value.isString()) stage = value.toString();
        pass->setStage(stage);

        // The setters are called even when the script gives none of their fields, since the read
        // helpers then supply the slot defaults.
        pass->setCullMode(readShort(obj, "_cullMode", Pass::CULL_MODE));
        // The language does not fix the order in which these arguments are evaluated, so no read
        // may depend on another having run before it.
        pass->setBlend(readBoolean(obj, "_blend", Pass::BLEND), readShort(obj, "_blendEq", Pass::BLEND_EQ),
                       readShort(obj, "_blendSrc", Pass::BLEND_SRC), readShort(obj, "_blendDst", Pass::BLEND_DST),
                       readShort(obj, "_blendAlphaEq", Pass::BLEND_ALPHA_EQ),
                       readShort(obj, "_blendSrcAlpha", Pass::BLEND_SRC_ALPHA),
                       readShort(obj, "_blendDstAlpha", Pass::BLEND_DST_ALPHA),
                       readNumber(obj, "_blendColor", Pass::BLEND_COLOR));
        pass->setDepth(readBoolean(obj, "_depthTest", Pass::DEPTH_TEST),
                       readBoolean(obj, "_depthWrite", Pass::DEPTH_WRITE),
                       readShort(obj, "_depthFunc", Pass::DEPTH_FUNC));
        readStencil(obj, kStencilFront, pass, true);
        readStencil(obj, kStencilBack, pass, false);

        // The pool keeps the pass alive until it drains, so the pass is still valid when it is
        // pushed on the next line.
        pass->autorelease();
        ret->pushBack(pass);
    }
    return true;
}

// Appends one map per object in the array; anything else in it adds no entry, so indexes in ret
// may differ from those in the script's array.
bool seval_to_EffectDefineTemplate(const se::Value& v, std::vector<orvel::ValueMap>* ret) {
    if (!v.isObject() || !v.toObject()->isArray()) return fail(kDefineTemplate, "seval_to_EffectDefineTemplate");
    se::Object* array = v.toObject();
    uint32_t length = 0;
    array->getArrayLength(&length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        if (!array->getArrayElement(i, &element) || !element.isObject()) continue;
        orvel::ValueMap map;
        // A map is moved in only after it converted completely, so no half-read define entry
        // reaches ret.
        if (seval_to_ovvaluemap(element, &map)) ret->push_back(std::move(map));
    }
    return true;
}

void stripPrecisionQualifiers(std::string& source) {
    // The full qualification is needed: the bare name would find this function itself, not the one
    // that returns the stripped text.
    source = orvel::renderer::shadertext::stripPrecisionQualifiers(source);
}

// An id or defines that is present but cannot be converted fails the template, while name, vert
// and frag are taken without a check. Missing fields keep what ret held. A failure may leave ret
// partly filled, so its contents count only on true.
bool seval_to_ProgramLib_Template(const se::Value& v, orvel::renderer::ProgramLib::Template* ret) {
    if (!v.isObject()) return fail(kTemplateNotObject, "seval_to_ProgramLib_Template");
    se::Object* obj = v.toObject();
    se::Value value;
    if (obj->getProperty("id", &value) && !seval_to_uint32(value, &ret->id)) {
        return fail(kTemplateId, "seval_to_ProgramLib_Template");
    }
    if (obj->getProperty("name", &value)) seval_to_std_string(value, &ret->name);
    if (obj->getProperty("vert", &value)) {
        seval_to_std_string(value, &ret->vert);
        // Stripped here, while reading, so that code using the template gets shader text without
        // the qualifiers and need not strip it again.
        stripPrecisionQualifiers(ret->vert);
    }
    if (obj->getProperty("frag", &value)) {
        seval_to_std_string(value, &ret->frag);
        stripPrecisionQualifiers(ret->frag);
    }
    if (obj->getProperty("defines", &value) && !seval_to_ovvaluevector(value, &ret->defines)) {
        return fail(kTemplateDefines, "seval_to_ProgramLib_Template");
    }
    return true;
}

bool seval_to_std_vector_ProgramLib_Template(const se::Value& v,
                                             std::vector<orvel::renderer::ProgramLib::Template>* ret) {
    if (!v.isObject()) return fail(kTemplateVector, "seval_to_std_vector_ProgramLib_Template");
    se::Object* array = v.toObject();
    uint32_t length = 0;
    array->getArrayLength(&length);
    // Only the reservation is capped, not the number of templates read: a length of 5 reserves 5
    // more places, a claimed 3000000000 reserves 1024 more, and the vector grows by itself beyond
    // that.
    ret->reserve(ret->size() + std::min(length, kMaxReserved));
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        if (!array->getArrayElement(i, &element)) continue;
        // A new template for each element, so fields missing from one do not keep the values of
        // the one before, and a half-read template is dropped with the variable.
        orvel::renderer::ProgramLib::Template t;
        if (seval_to_ProgramLib_Template(element, &t)) ret->push_back(std::move(t));
    }
    return true;
}

// Needs both src and dst. If either is missing, ret is reset to the default blend function, so the
// caller never sees one new factor beside an old one.
bool seval_to_blendfunc(const se::Value& v, orvel::renderer::BlendFunc* ret) {
    if (!v.isObject()) return fail(kBlendFunc, "seval_to_blendfunc");
    se::Object* obj = v.toObject();
    se::Value src;
    se::Value dst;
    if (obj->getProperty("src", &src) && obj->getProperty("dst", &dst)) {
        ret->src = src.toUint32();
        ret->dst = dst.toUint32();
        return true;
    }
    *ret = orvel::renderer::BlendFunc();
    // A missing factor returns false without a log line, whereas a value that is no object logs
    // one and leaves ret alone.
    return false;
}

bool blendfunc_to_seval(const orvel::renderer::BlendFunc& v, se::Value* ret) {
    // The holder keeps the new object rooted while its properties are set, as setting them may
    // allocate and start a collection; ret takes it over before the holder ends.
    se::RootedObjectHolder obj(se::Object::createPlainObject());
    if (!obj.get()) return objectFailed(ret);
    obj->setProperty("src", se::Value(v.src));
    obj->setProperty("dst", se::Value(v.dst));
    ret->setObject(obj.get());
    return true;
}

// Writes the type and name only, so an object read back through seval_to_TechniqueParameter has no
// value and a size of 0.
bool TechniqueParameter_to_seval(const Parameter& v, se::Value* ret) {
    se::RootedObjectHolder obj(se::Object::createPlainObject());
    if (!obj.get()) return objectFailed(ret);
    obj->setProperty("type", se::Value(static_cast<uint32_t>(v.getType())));
    obj->setProperty("name", se::Value(v.getName()));
    ret->setObject(obj.get());
    return true;
}

// The form depends on type and count: a texture gives undefined, one object or an array; numbers
// give a plain number, an object with m00-style keys for matrices, or one with x, y, z, w for
// vectors.
bool EffectProperty_to_seval(const Parameter& v, se::Value* ret) {
    const Type type = v.getType();
    if (Parameter::isTextureType(type)) {
        if (v.getCount() == 0) {
            ret->setUndefined();
        } else if (v.getCount() == 1) {
            native_ptr_to_seval(v.getTexture(), ret);
        } else {
            std::vector<orvel::renderer::Texture*> textures = v.getTextureArray();
            se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(textures.size())));
            if (!array.get()) return objectFailed(ret);
            for (size_t i = 0; i < textures.size(); ++i) {
                se::Value element;
                native_ptr_to_seval(textures[i], &element);
                array->setArrayElement(static_cast<uint32_t>(i), element);
            }
            ret->setObject(array.get());
        }
        return true;
    }
    const bool integers = Parameter::isIntegerType(type);
    // Types that are neither numbers nor textures, and the two colour types on the next line,
    // succeed without touching ret, so the caller has to pass in a value that is fit to keep.
    if (!integers && !Parameter::isFloatType(type)) return true;
    if (type == Type::COLOR3 || type == Type::COLOR4) return true;
    // The number of values in one item. Only the first item is written, even when the parameter
    // holds several.
    const size_t elements = Parameter::getElements(type);
    const uint8_t* data = v.getData();
    // Numbers the parameter does not hold read as 0.
    const size_t held = data ? v.getBytes() / 4 : 0;
    // Reads by memcpy because data is a byte pointer with no promised alignment. A double holds
    // each 32-bit integer and float exactly. With 8 bytes held, numbers 0 and 1 are read and
    // number 2 gives 0.
    auto number = [&](size_t i) -> double {
        if (i >= held) return 0.0;
        if (integers) {
            int32_t value;
            std::memcpy(&value, data + i * 4, 4);
            return value;
        }
        float value;
        std::memcpy(&value, data + i * 4, 4);
        return value;
    };
    if (elements == 1) {
        ret->setNumber(number(0));
        return true;
    }
    se::RootedObjectHolder obj(se::Object::createPlainObject());
    if (!obj.get()) return objectFailed(ret);
    if (type == Type::MAT2 || type == Type::MAT3 || type == Type::MAT4) {
        // Room for "m", two digits and the ending zero. The digits are the flat index and not row
        // and column: the fifth number is m04, and the last of 16 is m15.
        char key[8];
        for (size_t i = 0; i < elements; ++i) {
            snprintf(key, sizeof(key), "m%02zu", i);
            obj->setProperty(key, se::Value(number(i)));
        }
    } else {
        // Four names, so a type that gets here may have at most 4 elements; a larger one needs a
        // branch of its own above.
        static const char* const kAxes[] = {"x", "y", "z", "w"};
        for (size_t i = 0; i < elements; ++i) obj->setProperty(kAxes[i], se::Value(number(i)));
    }
    ret->setObject(obj.get());
    return true;
}

bool std_unordered_map_string_EffectProperty_to_seval(const std::unordered_map<std::string, Parameter>& v,
                                                      se::Value* ret) {
    se::RootedObjectHolder obj(se::Object::createPlainObject());
    if (!obj.get()) return objectFailed(ret);
    for (const auto& entry : v) {
        if (entry.first.empty()) continue;
        // Must be a new value for each entry: EffectProperty_to_seval leaves it untouched for some
        // types, and a shared one would then carry the previous entry's value under this name.
        se::Value value;
        // One entry that cannot be written gives up the whole object, so script gets either all
        // the named properties or undefined.
        if (!EffectProperty_to_seval(entry.second, &value)) {
            ret->setUndefined();
            return false;
        }
        obj->setProperty(entry.first.c_str(), value);
    }
    ret->setObject(obj.get());
    return true;
}

bool std_vector_TechniqueParameter_to_seval(const std::vector<Parameter>& v, se::Value* ret) {
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(v.size())));
    if (!array.get()) return objectFailed(ret);
    for (size_t i = 0; i < v.size(); ++i) {
        se::Value element;
        // The result is not checked: a parameter whose object could not be made sets its element
        // to undefined, so the array keeps one place per parameter.
        TechniqueParameter_to_seval(v[i], &element);
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    ret->setObject(array.get());
    return true;
}
