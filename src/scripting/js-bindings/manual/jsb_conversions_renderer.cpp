// The texture readers' bodies. Their failure lines name the conversions' source
// file and carry fixed line numbers, kept beside their texts below.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_conversions_renderer.h"

#include "base/Log.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The conversions share one source path in their "File" lines.
constexpr const char* kPath = "scripting/js-bindings/manual/jsb_conversions";

struct Failure {
    int line;
    const char* text;
};

constexpr Failure kTextureOptionsNotObject{1272, "Convert parameter to TextureOption failed!"};
constexpr Failure kImageOptionNotObject{1441, "Convert parameter to TextureImageOption failed!"};
constexpr Failure kSubImageOptionBad{1415, "Convert parameter to TextureSubImageOption failed!"};
constexpr Failure kTextureVectorNotArray{1239, "Convert parameter to vector of Texture failed!"};
constexpr const char* kLogImageKind = "E/jswrapper (1298): Texture image isn't a typed array object or null!";

// The sub-image header: eight 32-bit words, then the pixels.
constexpr size_t kSubImageHeaderBytes = 32;
enum SubImageWord { kX, kY, kWidth, kHeight, kLevel, kFlipY, kPremultiplyAlpha, kDataLength, kWordCount };
static_assert(kWordCount * sizeof(uint32_t) == kSubImageHeaderBytes, "the header is eight words");

bool fail(const Failure& failure, const char* function) {
    se::bind::reportFileLine(kPath, failure.line, function);
    orvel::printErrorLog("E/jswrapper (%d): %s", failure.line, failure.text);
    return false;
}

// Present means the object has the property, whatever its value.
bool readPresent(se::Object* obj, const char* name, se::Value* out) { return obj->getProperty(name, out); }

bool readDefined(se::Object* obj, const char* name, se::Value* out) {
    return obj->getProperty(name, out) && !out->isUndefined();
}

// A typed array's bytes; records keep 32-bit lengths, and a shorter view of a
// larger array is always safe to read.
bool typedArrayBytes(const se::Value& v, uint8_t** data, uint32_t* length) {
    if (!v.isObject() || !v.toObject()->isTypedArray()) return false;
    size_t bytes = 0;
    if (!v.toObject()->getTypedArrayData(data, &bytes)) return false;
    *length = static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
    return true;
}

}  // namespace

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
    if (readPresent(obj, "images", &value) && value.isObject() && value.toObject()->isArray() &&
        value.toObject()->getArrayLength(&length)) {
        se::Value images = value;
        std::vector<se::Value> held;  // rooted: typed arrays, and null for an empty level
        se::Value element;
        for (uint32_t i = 0; i < length; ++i) {
            if (!images.toObject()->getArrayElement(i, &element)) continue;
            if (element.isObject() && element.toObject()->isTypedArray()) {
                held.emplace_back(element.toObject(), true);
            } else if (element.isNull()) {
                held.emplace_back(se::Value::Null);
            } else {
                orvel::printErrorLog(kLogImageKind);
            }
        }
        for (const se::Value& array : held) {
            orvel::renderer::Texture::Image image;
            if (array.isObject()) typedArrayBytes(array, &image.data, &image.length);
            ret->images.push_back(image);
        }
    }
    return true;
}

bool seval_to_TextureImageOption(const se::Value& v, orvel::renderer::Texture::ImageOption* ret) {
    if (!v.isObject()) return fail(kImageOptionNotObject, "seval_to_TextureImageOption");
    se::Object* obj = v.toObject();
    se::Value value;
    if (readPresent(obj, "width", &value)) seval_to_uint16(value, &ret->width);
    if (readPresent(obj, "level", &value)) {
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

bool seval_to_TextureSubImageOption(const se::Value& v, orvel::renderer::Texture::SubImageOption* ret) {
    if (!v.isObject()) return fail(kSubImageOptionBad, "seval_to_TextureSubImageOption");
    uint8_t* bytes = nullptr;
    size_t length = 0;
    se::Object* obj = v.toObject();
    if (!obj->isTypedArray() || !obj->getTypedArrayData(&bytes, &length) || !bytes || length < kSubImageHeaderBytes) {
        return fail(kSubImageOptionBad, "seval_to_TextureSubImageOption");
    }
    uint32_t words[kWordCount];
    memcpy(words, bytes, sizeof(words));  // the machine's order, unaligned views allowed
    ret->x = static_cast<uint16_t>(words[kX]);
    ret->y = static_cast<uint16_t>(words[kY]);
    ret->width = static_cast<uint16_t>(words[kWidth]);
    ret->height = static_cast<uint16_t>(words[kHeight]);
    ret->level = static_cast<uint8_t>(words[kLevel]);
    ret->flipY = words[kFlipY] != 0;
    ret->premultiplyAlpha = words[kPremultiplyAlpha] != 0;
    ret->data = bytes + kSubImageHeaderBytes;
    size_t available = length - kSubImageHeaderBytes;
    ret->length = static_cast<uint32_t>(std::min<size_t>(words[kDataLength], available));
    return true;
}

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
        if (!array->getArrayElement(i, &element) || !element.isObject()) continue;
        orvel::renderer::Texture* texture = nullptr;
        // An object of another class gives null rather than a pointer of the wrong type.
        seval_to_native_ptr(element, &texture);
        ret->push_back(texture);
    }
    return true;
}
