// se::Object: the native handle of one script object. Its script handle is weak
// unless rooted; it records the native object the script object stands for
// (private data) and can outlive the script object, after which every
// operation fails quietly. Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/LiveList.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectWrap.h"
#include "scripting/js-bindings/jswrapper/v8/RefCounter.h"
#include "scripting/js-bindings/jswrapper/v8/V8Forward.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvel {
class Ref;
class SharedBufferView;
}  // namespace orvel

namespace se {

class Class;
struct PrivateData;

class Object final : public RefCounter, public LiveList<Object>::Links {
public:
    enum class TypedArrayType {
        NONE = 0,
        INT8 = 1,
        INT16 = 2,
        INT32 = 3,
        UINT8 = 4,
        UINT8_CLAMPED = 5,
        UINT16 = 6,
        UINT32 = 7,
        FLOAT32 = 8,
        FLOAT64 = 9,
    };

    // Creation: each returns a new object with one reference the caller owns, or null.
    static Object* createPlainObject();
    static Object* createArrayObject(uint32_t length);
    // Filled from data, or zeros when data is null.
    static Object* createArrayBufferObject(const void* data, size_t byteLength);
    static Object* createTypedArray(TypedArrayType type, const void* data, size_t byteLength);
    static Object* createUint8TypedArray(const uint8_t* data, size_t byteLength);
    // Frees memory handed to a typed array once the script engine is done with
    // it; may run on any thread.
    using ExternalDeleter = void (*)(void* data, size_t byteLength, void* deleterData);
    // A typed array over memory it takes over, without a copy: the deleter gets
    // the memory back when the engine no longer needs it (also when creation
    // fails). NONE and UINT8_CLAMPED are refused as by createTypedArray.
    static Object* createExternalTypedArray(TypedArrayType type, void* data, size_t byteLength, ExternalDeleter deleter,
                                            void* deleterData);
    // An ArrayBuffer over memory it takes over, without a copy, on the same terms.
    static Object* createExternalArrayBuffer(void* data, size_t byteLength, ExternalDeleter deleter, void* deleterData);
    // Null for text that does not parse, or that is too long for a script string.
    static Object* createJSONObject(const std::string& jsonText);
    // A new instance of the class without running any constructor.
    static Object* createObjectWithClass(Class* cls);
    // Binds a new se::Object to an existing script object.
    static Object* wrapJsObject(Class* cls, v8::Local<v8::Object> jsObject);
    // The object mapped to a native pointer, with one added reference, or null.
    static Object* getObjectWithPtr(void* nativePtr);

    bool getProperty(const char* name, Value* out);
    // Strings cross whole (NUL characters included); one too long for a script string
    // sets nothing and gives false, after a log line, here and wherever a Value goes
    // to script (elements, slots, call arguments; a bound member's result throws).
    bool setProperty(const char* name, const Value& value);
    // A string property made of all of text's bytes as UTF-8, without a Value's copy.
    bool setStringProperty(const char* name, const char* text, size_t length);
    bool defineProperty(const char* name, GetterCallback getter, SetterCallback setter);
    bool defineFunction(const char* name, FunctionCallback callback);
    bool deleteProperty(const char* name);

    bool getArrayLength(uint32_t* length) const;
    bool getArrayElement(uint32_t index, Value* out) const;
    bool setArrayElement(uint32_t index, const Value& value);
    bool getAllKeys(std::vector<std::string>* keys) const;
    // The own properties getAllKeys lists, in its order, each read by the key itself:
    // visit(name, value) gets the name as a string Value (its exact text in toWtf8, a
    // NUL byte or a lone surrogate included), so no name reads another's value. False
    // when this object is released, a property is gone or cannot be read, or visit
    // returns false (which stops the walk).
    bool forEachOwnProperty(const std::function<bool(const Value& name, const Value& value)>& visit);

    bool isFunction() const;
    bool isArray() const;
    bool isArrayBuffer() const;
    bool isTypedArray() const;
    TypedArrayType getTypedArrayType() const;
    // Start of the view's bytes inside its buffer, and the view's byte length.
    // The pointer stays valid while the buffer is alive and not detached.
    bool getTypedArrayData(uint8_t** ptr, size_t* length) const;
    bool getArrayBufferData(uint8_t** ptr, size_t* length) const;
    // The bytes of this ArrayBuffer, or of this typed array's range of its
    // buffer, as a view that keeps them valid and the ArrayBuffer alive while
    // it lives (the bytes also past an engine restart). False for anything else.
    bool getSharedBufferView(orvel::SharedBufferView* out) const;

    // Calls this function with the arguments; thisObject null means undefined.
    bool call(const ValueArray& args, Object* thisObject, Value* rval = nullptr);

    std::string toString() const;
    v8::Local<v8::Object> getJsHandle() const;
    Class* getClass() const { return _cls; }

    void root();
    void unroot();
    bool isRooted() const { return _rootCount > 0; }
    // The script object was collected (or the engine cleaned up): script can never be
    // handed this object again.
    bool isScriptObjectGone() const { return _obj.isReleased(); }
    // Whether collected is this object, or the holder that carried its private data.
    bool isCollectedAs(const Object* collected) const;
    int32_t getRootCount() const { return _rootCount; }

    // Stores the native pointer and maps it to this object (first mapping wins).
    // The map entry takes over one reference the caller owns (normally the
    // creation reference); it is dropped when the script object is collected.
    void setPrivateData(void* data);
    void* getPrivateData() const;
    void clearPrivateData(bool clearMapping = true);
    void setFinalizeCallback(FinalizeFunction callback) { _finalizeCb = callback; }
    FinalizeFunction getFinalizeCallback() const { return _finalizeCb; }
    // The counted native this object holds references of (attachNative records it; the
    // mapping's end forgets it), so a listener hold can ask whether anything else keeps
    // that native alive: true while its count exceeds this object's references and those
    // the native's own parts keep (orvel::Ref::getReferencesOfOwnParts).
    void setCountedNative(orvel::Ref* native, int32_t references);
    bool isNativeHeldElsewhere() const;

    // Keep-alive links through the script functions jsb.registerNativeRef and
    // jsb.unregisterNativeRef.
    bool attachNativeRef(Object* other);
    bool detachNativeRef(Object* other);
    // Keep-alive links of our own, which need nothing from the start-up script:
    // other lives at least as long as this script object. They count: each add
    // is undone by one remove. False when either object is released.
    bool addKeepAliveLink(Object* other);
    bool removeKeepAliveLink(Object* other);

    // Private slots: values kept on the script object under a key that script
    // can neither see nor enumerate. Setting Undefined deletes the slot. False
    // when this object is released (get also when the slot is absent).
    bool setPrivateSlot(const char* key, const Value& value);
    bool getPrivateSlot(const char* key, Value* out) const;

    // Engine lifecycle.
    static void setup();
    static void setIsolate(v8::Isolate* isolate);
    static void cleanup();
    // The hook that a collected script object's weak callback calls.
    static void onWeakCollected(void* nativePtr);
    // In a class finalizer: false while it runs for an object set aside for a newer
    // script object of the same native (see NativePtrToObjectMap::findLive).
    static bool finalizesCurrentObject();
    // Live objects, or -1 when the engine is not set up.
    static int32_t getAliveObjectCount();

    ObjectWrap& _getWrap() { return _obj; }

private:
    Object();
    ~Object() override;
    bool init(Class* cls, v8::Local<v8::Object> jsObject);
    bool callNativeRefFunction(const char* functionName, Object* other);
    void runFinalizer(void* nativePtr);
    void finalizeSetAside(void* nativePtr);

    Class* _cls = nullptr;
    ObjectWrap _obj;
    int32_t _rootCount = 0;
    mutable void* _privateData = nullptr;
    FinalizeFunction _finalizeCb = nullptr;
    PrivateData* _internalData = nullptr;
    orvel::Ref* _countedNative = nullptr;
    int32_t _countedReferences = 0;
};

}  // namespace se
