// Conversions between V8 values and se::Value, and native-pointer storage in
// script objects (internal field 0, or a "__PrivateData" holder). Main thread only.
#include "scripting/js-bindings/jswrapper/v8/Utils.h"

#include "base/Log.h"
#include "base/Wtf8.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/PrivateData.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace se {
namespace internal {

namespace {
Class* gPrivateDataClass = nullptr;
constexpr size_t kReservedArguments = 10;

constexpr const char* kLogTextTooLong =
    "E/jswrapper: A text of %zu bytes is longer than the longest script string (%d characters): refused\n";
// What script itself throws for a string past the longest.
constexpr const char* kTextTooLongError = "Invalid string length";
// A text longer in bytes than the longest script string is in characters may still
// fit (several bytes make one character): it is made in pieces of this many bytes.
constexpr size_t kPieceBytes = 16u << 20;
constexpr int kMaxContinuationBytes = 3;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The fewest UTF-16 units the bytes decode to: every byte that does not continue a
// sequence starts at least one (a character, or the replacement of a bad sequence).
// Eight bytes at a time: a continuation byte has its top bit set and the next one clear.
size_t fewestUnits(const char* bytes, size_t length) {
    constexpr uint64_t kTopBits = 0x8080808080808080ull;
    size_t continuations = 0;
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        continuations += static_cast<size_t>(__builtin_popcountll(word & ~(word << 1) & kTopBits));
    }
    for (; i < length; ++i) continuations += isContinuationByte(bytes[i]) ? 1 : 0;
    return length - continuations;
}

v8::MaybeLocal<v8::String> refuseTooLong(size_t length) {
    orvel::printErrorLog(kLogTextTooLong, length, v8::String::kMaxLength);
    return {};
}

}  // namespace

v8::MaybeLocal<v8::String> newString(v8::Isolate* isolate, const char* bytes, size_t length) {
    constexpr size_t kMaxUnits = static_cast<size_t>(v8::String::kMaxLength);
    if (length <= kMaxUnits) {
        // The length is always given: V8 counts a missing one itself and aborts the
        // process when that count is past its longest string. No more bytes than the
        // longest string has characters can decode to too many.
        return v8::String::NewFromUtf8(isolate, bytes, v8::NewStringType::kNormal, static_cast<int>(length));
    }
    if (fewestUnits(bytes, length) > kMaxUnits) return refuseTooLong(length);
    v8::EscapableHandleScope scope(isolate);
    v8::Local<v8::String> whole = v8::String::Empty(isolate);
    size_t at = 0;
    while (at < length) {
        size_t end = length - at > kPieceBytes ? at + kPieceBytes : length;
        // A piece ends before the first byte of a character, never inside one.
        for (int back = 0; back < kMaxContinuationBytes && end < length && isContinuationByte(bytes[end]); ++back) {
            --end;
        }
        v8::Local<v8::String> piece;
        if (!v8::String::NewFromUtf8(isolate, bytes + at, v8::NewStringType::kNormal, static_cast<int>(end - at))
                 .ToLocal(&piece)) {
            return {};
        }
        if (static_cast<size_t>(whole->Length()) + static_cast<size_t>(piece->Length()) > kMaxUnits) {
            return refuseTooLong(length);
        }
        whole = v8::String::Concat(isolate, whole, piece);
        at = end;
    }
    return scope.Escape(whole);
}

v8::MaybeLocal<v8::String> newStringFromWtf8(v8::Isolate* isolate, const std::string& text) {
    if (!orvel::wtf8::hasSurrogate(text)) return newString(isolate, text);
    std::u16string units = orvel::wtf8::toUtf16(text);
    if (units.size() > static_cast<size_t>(v8::String::kMaxLength)) return refuseTooLong(text.size());
    return v8::String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(units.data()),
                                      v8::NewStringType::kNormal, static_cast<int>(units.size()));
}

v8::MaybeLocal<v8::String> newStringOfValue(v8::Isolate* isolate, const Value& text) {
    return text.hasLoneSurrogate() ? newStringFromWtf8(isolate, text.toWtf8()) : newString(isolate, text.toString());
}

void setPrivateDataClass(Class* cls) { gPrivateDataClass = cls; }

Class* getPrivateDataClass() { return gPrivateDataClass; }

void jsToSeValue(v8::Isolate* isolate, v8::Local<v8::Value> jsval, Value* out) {
    // Numbers first: the kinds are disjoint and numbers are the common case.
    if (jsval->IsNumber()) {
        out->setNumber(jsval.As<v8::Number>()->Value());
    } else if (jsval->IsUndefined()) {
        out->setUndefined();
    } else if (jsval->IsNull()) {
        out->setNull();
    } else if (jsval->IsString()) {
        v8::Local<v8::String> str = jsval.As<v8::String>();
        // Whole length, embedded NUL characters included. Without the replacing
        // option V8 writes a lone surrogate in its three-byte form: WTF-8. A string
        // of one-byte characters has none.
        std::string text;
        int length = str->Utf8Length(isolate);
        text.resize(static_cast<size_t>(length));
        if (length > 0) str->WriteUtf8(isolate, &text[0], length, nullptr, v8::String::NO_NULL_TERMINATION);
        if (str->IsOneByte()) {
            out->setString(std::move(text));
        } else {
            out->setWtf8(std::move(text));
        }
    } else if (jsval->IsBoolean()) {
        out->setBoolean(jsval.As<v8::Boolean>()->Value());
    } else if (jsval->IsObject()) {
        v8::Local<v8::Object> jsobj = jsval.As<v8::Object>();
        void* nativePtr = getPrivate(isolate, jsobj);
        Object* obj = nativePtr ? Object::getObjectWithPtr(nativePtr) : nullptr;
        // A mapped object whose script object is gone is another object than this one.
        if (obj && obj->isScriptObjectGone()) {
            obj->decRef();
            obj = nullptr;
        }
        if (!obj) obj = Object::wrapJsObject(nullptr, jsobj);
        out->setObject(obj, true);
        if (obj) obj->decRef();
    }
    // Symbols and the like leave out unchanged.
}

void jsToSeArgs(const v8::FunctionCallbackInfo<v8::Value>& info, ValueArray* outArr) {
    v8::Isolate* isolate = info.GetIsolate();
    const int count = info.Length();
    for (int i = 0; i < count; ++i) {
        v8::Local<v8::Value> arg = info[i];
        // The common case without a call: a number.
        if (arg->IsNumber()) {
            outArr->emplace_back(arg.As<v8::Number>()->Value());
        } else {
            outArr->emplace_back();
            jsToSeValue(isolate, arg, &outArr->back());
        }
    }
}

void seToJsValue(v8::Isolate* isolate, const Value& v, v8::Local<v8::Value>* outJsVal) {
    switch (v.getType()) {
        case Value::Type::Undefined: *outJsVal = v8::Undefined(isolate); break;
        case Value::Type::Null: *outJsVal = v8::Null(isolate); break;
        case Value::Type::Number: *outJsVal = v8::Number::New(isolate, v.toNumber()); break;
        case Value::Type::Boolean: *outJsVal = v8::Boolean::New(isolate, v.toBoolean()); break;
        case Value::Type::String: {
            // Empty for a text too long for a script string; the callers refuse it.
            v8::Local<v8::String> local;
            *outJsVal =
                newStringOfValue(isolate, v).ToLocal(&local) ? v8::Local<v8::Value>(local) : v8::Local<v8::Value>();
            break;
        }
        case Value::Type::Object: {
            Object* obj = v.toObject();
            *outJsVal = obj ? v8::Local<v8::Value>(obj->getJsHandle()) : v8::Local<v8::Value>(v8::Null(isolate));
            break;
        }
    }
}

void seToJsArgs(v8::Isolate* isolate, const ValueArray& args, std::vector<v8::Local<v8::Value>>* outArr) {
    outArr->reserve(args.size() > kReservedArguments ? args.size() : kReservedArguments);
    for (const Value& v : args) {
        v8::Local<v8::Value> jsval;
        seToJsValue(isolate, v, &jsval);
        outArr->push_back(jsval);
    }
}

namespace {

template <typename Info>
void setReturnValueTemplate(const Value& data, const Info& argv) {
    switch (data.getType()) {
        case Value::Type::Undefined: argv.GetReturnValue().SetUndefined(); break;
        case Value::Type::Null: argv.GetReturnValue().SetNull(); break;
        case Value::Type::Number: argv.GetReturnValue().Set(data.toNumber()); break;
        case Value::Type::Boolean: argv.GetReturnValue().Set(data.toBoolean()); break;
        case Value::Type::String: {
            v8::Isolate* isolate = argv.GetIsolate();
            v8::Local<v8::String> str;
            if (newStringOfValue(isolate, data).ToLocal(&str)) {
                argv.GetReturnValue().Set(str);
                break;
            }
            // A result too long for a script string is the calling script's error.
            v8::Local<v8::String> message;
            if (v8::String::NewFromUtf8(isolate, kTextTooLongError).ToLocal(&message)) {
                isolate->ThrowException(v8::Exception::RangeError(message));
            }
            break;
        }
        case Value::Type::Object: {
            Object* obj = data.toObject();
            if (!obj) {
                argv.GetReturnValue().SetNull();
                break;
            }
            v8::Local<v8::Object> handle = obj->getJsHandle();
            // A released handle leaves the result undefined.
            if (!handle.IsEmpty()) argv.GetReturnValue().Set(handle);
            break;
        }
    }
}

}  // namespace

void setReturnValue(const Value& data, const v8::FunctionCallbackInfo<v8::Value>& argv) {
    setReturnValueTemplate(data, argv);
}

void setReturnValue(const Value& data, const v8::PropertyCallbackInfo<v8::Value>& argv) {
    setReturnValueTemplate(data, argv);
}

// Script code can put anything under the key: only a real holder's field is a record.
static bool isPrivateDataHolder(v8::Local<v8::Object> holder) {
    return gPrivateDataClass && holder->InternalFieldCount() > 0 && gPrivateDataClass->hasInstance(holder);
}

void* getPrivateSlow(v8::Isolate* isolate, v8::Local<v8::Object> obj) {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::String> key;
    if (!newName(isolate, kPrivateDataKey).ToLocal(&key)) return nullptr;
    v8::Maybe<bool> has = obj->Has(context, key);
    if (has.IsNothing() || !has.FromJust()) return nullptr;
    v8::Local<v8::Value> holderVal;
    if (!obj->Get(context, key).ToLocal(&holderVal) || !holderVal->IsObject()) return nullptr;
    v8::Local<v8::Object> holder = holderVal.As<v8::Object>();
    if (!isPrivateDataHolder(holder)) return nullptr;
    auto* record = static_cast<PrivateData*>(holder->GetAlignedPointerFromInternalField(0));
    return record ? record->data : nullptr;
}

void setPrivate(v8::Isolate* isolate, ObjectWrap& wrap, void* data, PrivateData** outInternalData) {
    *outInternalData = nullptr;
    v8::Local<v8::Object> obj = wrap.handle();
    if (obj.IsEmpty()) return;
    if (obj->InternalFieldCount() > 0) {
        obj->SetAlignedPointerInInternalField(0, data);
        wrap.setNativePtr(data);
        return;
    }
    // No internal field: the pointer travels in a holder object hung off the target.
    Object* holder = Object::createObjectWithClass(gPrivateDataClass);
    if (!holder) return;
    auto* record = static_cast<PrivateData*>(malloc(sizeof(PrivateData)));
    if (!record) {
        holder->decRef();
        return;
    }
    record->data = data;
    record->seObj = holder;
    ObjectWrap& holderWrap = holder->_getWrap();
    holderWrap.setFinalizeCallback(gPrivateDataClass ? gPrivateDataClass->getFinalizeFunction() : nullptr);
    PrivateData* unused = nullptr;
    setPrivate(isolate, holderWrap, record, &unused);
    v8::Local<v8::String> key;
    v8::Local<v8::Object> holderHandle = holderWrap.handle();
    if (!newName(isolate, kPrivateDataKey).ToLocal(&key) ||
        obj->Set(isolate->GetCurrentContext(), key, holderHandle).IsNothing()) {
        holderWrap.setNativePtr(nullptr);
        free(record);
        holder->decRef();
        return;
    }
    *outInternalData = record;
}

void clearPrivate(v8::Isolate* isolate, ObjectWrap& wrap) {
    v8::Local<v8::Object> obj = wrap.handle();
    if (obj.IsEmpty()) return;
    if (obj->InternalFieldCount() > 0) {
        obj->SetAlignedPointerInInternalField(0, nullptr);
        wrap.setNativePtr(nullptr);
        return;
    }
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::String> key;
    if (!newName(isolate, kPrivateDataKey).ToLocal(&key)) return;
    v8::Local<v8::Value> holderVal;
    if (!obj->Get(context, key).ToLocal(&holderVal) || !holderVal->IsObject()) return;
    v8::Local<v8::Object> holder = holderVal.As<v8::Object>();
    if (isPrivateDataHolder(holder)) {
        auto* record = static_cast<PrivateData*>(holder->GetAlignedPointerFromInternalField(0));
        if (record) {
            // Detach the holder before the record goes, so its later collection
            // finds nothing to finalize, and drop the record's reference to it.
            holder->SetAlignedPointerInInternalField(0, nullptr);
            Object* holderObj = record->seObj;
            free(record);
            if (holderObj) {
                holderObj->_getWrap().setNativePtr(nullptr);
                holderObj->decRef();
            }
        }
    }
    obj->Delete(context, key).FromMaybe(false);
}

}  // namespace internal
}  // namespace se
