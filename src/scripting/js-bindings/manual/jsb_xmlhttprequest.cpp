// Script side of XMLHttpRequest: the bodies of the class's members (wrappers and
// registration come from auto/jsb_xmlhttprequest_auto.bind), the native events turned into
// calls of the script object's handler properties, the object held while a request is
// under way, and the before-cleanup step that cuts live requests off a script engine
// that is being torn down. Main thread only.
#include "scripting/js-bindings/manual/jsb_xmlhttprequest.h"

#include "base/Data.h"
#include "base/Log.h"
#include "network/HttpClient.h"
#include "network/ResponseBody.h"
#include "network/XMLHttpRequest.h"
#include "scripting/js-bindings/auto/jsb_xmlhttprequest_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

constexpr const char* kPath = "scripting/js-bindings/manual/jsb_xmlhttprequest";
constexpr uint32_t kSmallTimeoutMs = 50;

// Lines and texts of the bodies.
constexpr int kOpenCountLine = 750;
constexpr int kSendTypedArrayLine = 800;
constexpr int kSendArrayBufferLine = 816;
constexpr int kSendOtherObjectLine = 822;
constexpr int kSendKindLine = 834;
constexpr int kSetRequestHeaderCountLine = 861;
constexpr int kGetResponseHeaderCountLine = 890;
constexpr int kResponseTypeLine = 1006;
constexpr int kTimeoutNotNumberLine = 1031;
constexpr int kTimeoutSmallLine = 1034;
constexpr int kTimeoutCountLine = 1040;
constexpr int kResponseTypeUnsupportedLine = 1096;
constexpr int kResponseTypeCountLine = 1101;
constexpr const char* kLogCountAtLeastTwo =
    "E/jswrapper (%d): [ERROR] (%s, %d): wrong number of arguments: %d, was expecting >=2\n";
constexpr const char* kLogCountAtLeastOne =
    "E/jswrapper (%d): [ERROR] (%s, %d): wrong number of arguments: %d, was expecting > 0\n";
constexpr const char* kLogKindNotSupported = "E/jswrapper (%d): [ERROR] (%s, %d): args[0] type: %s isn't supported!\n";
constexpr const char* kLogNoTypedArrayData = "E/jswrapper (%d): [ERROR] (%s, %d): Failed to get data of TypedArray!\n";
constexpr const char* kLogNoArrayBufferData =
    "E/jswrapper (%d): [ERROR] (%s, %d): Failed to get data of ArrayBufferObject!\n";
constexpr const char* kLogNotBufferObject =
    "E/jswrapper (%d): [ERROR] (%s, %d): args[0] isn't a typed array or an array buffer\n";
constexpr const char* kLogBodyTooLarge =
    "E/jswrapper (%d): [ERROR] (%s, %d): args[0] is larger than %zu bytes: refused\n";
constexpr const char* kLogInvalidResponseType = "E/jswrapper (%d): Invalid response type\n";
constexpr const char* kLogTimeoutNotNumber = "E/jswrapper (%d): args[0] isn't a number\n";
constexpr const char* kLogTimeoutSmall =
    "E/jswrapper (%d): The timeout value (%u ms) is too small, please note that timeout unit is milliseconds!\n";
constexpr const char* kLogResponseTypeUnsupported = "E/jswrapper (%d): The response type isn't supported!\n";
constexpr const char* kLogFinalize = "D/jswrapper (643): XMLHttpRequest_finalize, %p ... \n";
constexpr const char* kLogAfterRestart =
    "D/jswrapper (699): XMLHttpRequest (%p) onloadend after restart ScriptEngine.\n";
constexpr const char* kLogWithCredentials =
    "D/jswrapper (1108): XMLHttpRequest.withCredentials isn't implemented on JSB!\n";

constexpr const char* kResponseTypeText = "text";
constexpr const char* kResponseTypeArrayBuffer = "arraybuffer";
constexpr const char* kResponseTypeJson = "json";
constexpr const char* kResponseTypeDocument = "document";

// What the binding keeps per native request: nothing of the script object while the
// request is idle (handlers find it through the native pointer at each event, as long
// as it is mapped), and a handle that holds it from each onloadstart until its load is
// settled (after its onloadend, or an abort that left none), so a request under way
// keeps its object and with it the handlers.
struct ScriptSide {
    XMLHttpRequest* native = nullptr;
    int pendingLoads = 0;
    se::ObjectHandle inFlight;

    explicit ScriptSide(XMLHttpRequest* n);
    ~ScriptSide();
};

// Every script side alive in this process, for the before-cleanup step.
std::set<ScriptSide*>& liveSides() {
    static std::set<ScriptSide*>* sides = new std::set<ScriptSide*>();
    return *sides;
}

ScriptSide::ScriptSide(XMLHttpRequest* n) : native(n) { liveSides().insert(this); }
ScriptSide::~ScriptSide() { liveSides().erase(this); }

// The script object bound to the native request, or Null once it is gone (collected,
// or its engine torn down).
se::Value scriptObjectOf(const ScriptSide& side) {
    se::Value object;
    if (!side.native->isAfterScriptEngineRestart()) object.adoptObject(se::Object::getObjectWithPtr(side.native));
    return object;
}

// Calls the script object's handler property `name` when it is a function, with the
// object as `this`. A throwing handler is logged and cleared; the next events still come.
void callHandler(const ScriptSide& side, const char* name) {
    se::HandleScope scope;
    const se::Value object = scriptObjectOf(side);
    if (!object.isObject()) return;
    se::Value handler;
    if (object.toObject()->getProperty(name, &handler) && handler.isObject() && handler.toObject()->isFunction()) {
        se::ScriptCallback callback;
        if (callback.set(object.toObject(), handler)) callback.call(se::ValueArray());
    }
}

void installHandlers(XMLHttpRequest* native, const std::shared_ptr<ScriptSide>& side) {
    native->onloadstart = [side] {
        se::HandleScope scope;
        const se::Value object = scriptObjectOf(*side);
        if (!object.isObject()) return;
        if (side->pendingLoads++ == 0) side->inFlight.reset(object.toObject());
        callHandler(*side, "onloadstart");
    };
    native->onload = [side] { callHandler(*side, "onload"); };
    native->onreadystatechange = [side] { callHandler(*side, "onreadystatechange"); };
    native->onabort = [side] { callHandler(*side, "onabort"); };
    native->onerror = [side] { callHandler(*side, "onerror"); };
    native->ontimeout = [side] { callHandler(*side, "ontimeout"); };
    native->onloadend = [side] {
        if (side->native->isAfterScriptEngineRestart()) {
            orvel::printDebugLog(kLogAfterRestart, static_cast<void*>(side->native));
            return;
        }
        callHandler(*side, "onloadend");
    };
    // After onloadend: a request sent again from the handler counted its own load.
    native->onloadsettled = [side] {
        if (side->pendingLoads > 0 && --side->pendingLoads == 0) side->inFlight.reset();
    };
}

XMLHttpRequest* nativeOf(se::State& s) { return static_cast<XMLHttpRequest*>(s.nativeThisObject()); }

// Private slots of the script object: the ArrayBuffer made of the current response's
// body, and the native's response serial it was made for.
constexpr const char* kSlotResponseBuffer = "xhr.responseBuffer";
constexpr const char* kSlotResponseSerial = "xhr.responseSerial";

void deleteResponseBody(void*, size_t, void* body) { delete static_cast<orvel::network::ResponseBody*>(body); }

// The body as an ArrayBuffer over the received bytes themselves, which it takes over
// (a body may be as large as the client's cap: no second copy of it is made). Kept on
// the script object, so every later read of the same response gives that ArrayBuffer,
// as browsers do. Null in out when none could be made.
void responseArrayBuffer(se::Object* self, XMLHttpRequest* native, se::Value* out) {
    const double serial = native->getResponseSerial();
    se::Value kept;
    se::Value keptSerial;
    if (self->getPrivateSlot(kSlotResponseBuffer, &kept) && kept.isObject() &&
        self->getPrivateSlot(kSlotResponseSerial, &keptSerial) && keptSerial.isNumber() &&
        keptSerial.toNumber() == serial) {
        *out = kept;
        return;
    }
    se::Object* buffer = nullptr;
    auto* body = new orvel::network::ResponseBody(native->takeResponseData());
    if (body->empty()) {
        delete body;
        buffer = se::Object::createArrayBufferObject(nullptr, 0);
    } else {
        buffer = se::Object::createExternalArrayBuffer(const_cast<char*>(body->data()), body->size(),
                                                       deleteResponseBody, body);
    }
    out->adoptObject(buffer);
    if (buffer) {
        self->setPrivateSlot(kSlotResponseBuffer, *out);
        self->setPrivateSlot(kSlotResponseSerial, se::Value(serial));
    }
}

// A request reset (open, send, abort) has no response any more: the ArrayBuffer kept
// for the last one goes, so a large body is not held until the object dies.
void dropResponseArrayBuffer(se::State& s) {
    se::Object* self = s.thisObject();
    if (!self) return;
    self->setPrivateSlot(kSlotResponseBuffer, se::Value::Undefined);
    self->setPrivateSlot(kSlotResponseSerial, se::Value::Undefined);
}

const char* kindName(const se::Value& v) {
    if (v.isBoolean()) return "boolean";
    if (v.isNumber()) return "number";
    return "UNKNOWN";
}

// A send that went out starts a new response.
template <typename Send>
bool sendAndDrop(se::State& s, const Send& send) {
    if (!send()) return false;
    dropResponseArrayBuffer(s);
    return true;
}

std::string stringOf(const se::Value& v) {
    std::string text;
    seval_to_std_string(v, &text);
    return text;
}

}  // namespace

bool XMLHttpRequest_constructor(se::State& s) {
    auto* native = new XMLHttpRequest();
    se::attachNative(s.thisObject(), native, se::NativeHold::adopt);
    installHandlers(native, std::make_shared<ScriptSide>(native));
    return true;
}

bool XMLHttpRequest_finalize(se::State& s) {
    auto* native = static_cast<XMLHttpRequest*>(s.nativeThisObject());
    orvel::printDebugLog(kLogFinalize, static_cast<void*>(native));
    // The script object goes now; a request still under way may outlive it, and then
    // must find nothing to call (unless a newer script object of the request took over).
    if (se::finalizesCurrentObject()) {
        native->onloadstart = nullptr;
        native->onload = nullptr;
        native->onreadystatechange = nullptr;
        native->onabort = nullptr;
        native->onerror = nullptr;
        native->ontimeout = nullptr;
        native->onloadsettled = nullptr;
        if (!native->isAfterScriptEngineRestart()) native->onloadend = nullptr;
    }
    se::releaseNative(native, se::NativeRelease::lastAfterFrame);
    return true;
}

bool XMLHttpRequest_open(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    const se::ValueArray& args = s.args();
    if (args.size() < 2) {
        orvel::printErrorLog(kLogCountAtLeastTwo, kOpenCountLine, kPath, kOpenCountLine, static_cast<int>(args.size()));
        return false;
    }
    const bool opened = native && native->open(stringOf(args[0]), stringOf(args[1]));
    if (opened) dropResponseArrayBuffer(s);
    s.rval().setBoolean(opened);
    return true;
}

bool XMLHttpRequest_send(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    if (!native) return false;
    const se::ValueArray& args = s.args();
    if (args.empty() || args[0].isNullOrUndefined()) return sendAndDrop(s, [native] { return native->send(); });
    const se::Value& body = args[0];
    if (body.isString()) return sendAndDrop(s, [native, &body] { return native->send(body.toString()); });
    if (!body.isObject()) {
        orvel::printErrorLog(kLogKindNotSupported, kSendKindLine, kPath, kSendKindLine, kindName(body));
        return false;
    }
    se::Object* object = body.toObject();
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (object->isTypedArray()) {
        if (!object->getTypedArrayData(&bytes, &length)) {
            orvel::printErrorLog(kLogNoTypedArrayData, kSendTypedArrayLine, kPath, kSendTypedArrayLine);
            return false;
        }
    } else if (object->isArrayBuffer()) {
        if (!object->getArrayBufferData(&bytes, &length)) {
            orvel::printErrorLog(kLogNoArrayBufferData, kSendArrayBufferLine, kPath, kSendArrayBufferLine);
            return false;
        }
    } else {
        orvel::printErrorLog(kLogNotBufferObject, kSendOtherObjectLine, kPath, kSendOtherObjectLine);
        return false;
    }
    // orvel::Data holds at most INT32_MAX bytes: a larger buffer is refused whole.
    if (length > static_cast<size_t>(INT32_MAX)) {
        orvel::printErrorLog(kLogBodyTooLarge, kSendOtherObjectLine, kPath, kSendOtherObjectLine,
                             static_cast<size_t>(INT32_MAX));
        return false;
    }
    orvel::Data data;
    data.copy(bytes, static_cast<int32_t>(length));
    return sendAndDrop(s, [native, &data] { return native->send(data); });
}

bool XMLHttpRequest_abort(se::State& s) {
    if (XMLHttpRequest* native = nativeOf(s)) native->abort();
    dropResponseArrayBuffer(s);
    return true;
}

bool XMLHttpRequest_setRequestHeader(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    const se::ValueArray& args = s.args();
    if (args.size() < 2) {
        orvel::printErrorLog(kLogCountAtLeastTwo, kSetRequestHeaderCountLine, kPath, kSetRequestHeaderCountLine,
                             static_cast<int>(args.size()));
        return false;
    }
    return native && native->setRequestHeader(stringOf(args[0]), stringOf(args[1]));
}

bool XMLHttpRequest_getAllResponseHeaders(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    s.rval().setString(native ? native->getAllResponseHeaders() : std::string());
    return true;
}

bool XMLHttpRequest_getResonpseHeader(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    const se::ValueArray& args = s.args();
    if (args.empty()) {
        orvel::printErrorLog(kLogCountAtLeastOne, kGetResponseHeaderCountLine, kPath, kGetResponseHeaderCountLine, 0);
        return false;
    }
    s.rval().setString(native ? native->getResponseHeader(stringOf(args[0])) : std::string());
    return true;
}

bool XMLHttpRequest_overrideMimeType(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    const se::ValueArray& args = s.args();
    if (native && !args.empty() && args[0].isString()) native->setOverrideMimeType(args[0].toString());
    return true;
}

bool XMLHttpRequest_getMIMEType(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    s.rval().setString(native ? native->getMimeType() : std::string());
    return true;
}

bool XMLHttpRequest_getReadyState(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    s.rval().setUint32(native ? static_cast<uint32_t>(native->getReadyState()) : 0);
    return true;
}

bool XMLHttpRequest_getStatus(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    s.rval().setUint32(native ? native->getStatus() : 0);
    return true;
}

bool XMLHttpRequest_getStatusText(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    s.rval().setString(native ? native->getStatusText() : std::string());
    return true;
}

bool XMLHttpRequest_getResponseText(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    s.rval().setString(native ? native->getResponseText() : std::string());
    return true;
}

bool XMLHttpRequest_getResponseXML(se::State& s) {
    s.rval().setNull();
    return true;
}

bool XMLHttpRequest_getResponse(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    if (!native) return true;
    using Type = XMLHttpRequest::ResponseType;
    if (native->getResponseType() == Type::TEXT) {
        s.rval().setString(native->getResponseText());
        return true;
    }
    if (native->getReadyState() != XMLHttpRequest::ReadyState::DONE) {
        s.rval().setNull();
        return true;
    }
    switch (native->getResponseType()) {
        // Null when no object could be made.
        case Type::JSON: s.rval().adoptObject(se::Object::createJSONObject(native->getResponseText())); break;
        case Type::ARRAYBUFFER: responseArrayBuffer(s.thisObject(), native, &s.rval()); break;
        default:
            se::bind::reportFileLine(kPath, kResponseTypeLine, "XMLHttpRequest_getResponse");
            orvel::printErrorLog(kLogInvalidResponseType, kResponseTypeLine);
            return false;
    }
    return true;
}

bool XMLHttpRequest_getTimeout(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    s.rval().setUint32(native ? native->getTimeout() : 0);
    return true;
}

bool XMLHttpRequest_setTimeout(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    const se::ValueArray& args = s.args();
    if (args.empty()) {
        orvel::printErrorLog(kLogCountAtLeastOne, kTimeoutCountLine, kPath, kTimeoutCountLine, 0);
        return false;
    }
    if (!args[0].isNumber()) {
        se::bind::reportFileLine(kPath, kTimeoutNotNumberLine, "XMLHttpRequest_setTimeout");
        orvel::printErrorLog(kLogTimeoutNotNumber, kTimeoutNotNumberLine);
        return false;
    }
    uint32_t ms = 0;
    seval_to_uint32(args[0], &ms);
    if (ms < kSmallTimeoutMs) orvel::printErrorLog(kLogTimeoutSmall, kTimeoutSmallLine, ms);
    if (native) native->setTimeout(ms);
    return true;
}

bool XMLHttpRequest_getResponseType(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    if (!native) return true;
    switch (native->getResponseType()) {
        case XMLHttpRequest::ResponseType::TEXT: s.rval().setString(kResponseTypeText); break;
        case XMLHttpRequest::ResponseType::ARRAYBUFFER: s.rval().setString(kResponseTypeArrayBuffer); break;
        case XMLHttpRequest::ResponseType::JSON: s.rval().setString(kResponseTypeJson); break;
        case XMLHttpRequest::ResponseType::DOCUMENT: break;  // reads back undefined
    }
    return true;
}

bool XMLHttpRequest_setResponseType(se::State& s) {
    XMLHttpRequest* native = nativeOf(s);
    const se::ValueArray& args = s.args();
    if (args.empty()) {
        orvel::printErrorLog(kLogCountAtLeastOne, kResponseTypeCountLine, kPath, kResponseTypeCountLine, 0);
        return false;
    }
    const std::string type = stringOf(args[0]);
    XMLHttpRequest::ResponseType value;
    // "" is the standard's name of the default, text: libraries set it to reset an object.
    if (type.empty() || type == kResponseTypeText) {
        value = XMLHttpRequest::ResponseType::TEXT;
    } else if (type == kResponseTypeArrayBuffer) {
        value = XMLHttpRequest::ResponseType::ARRAYBUFFER;
    } else if (type == kResponseTypeJson) {
        value = XMLHttpRequest::ResponseType::JSON;
    } else if (type == kResponseTypeDocument) {
        value = XMLHttpRequest::ResponseType::DOCUMENT;
    } else {
        se::bind::reportFileLine(kPath, kResponseTypeUnsupportedLine, "XMLHttpRequest_setResponseType");
        orvel::printErrorLog(kLogResponseTypeUnsupported, kResponseTypeUnsupportedLine);
        return false;
    }
    if (native) native->setResponseType(value);
    return true;
}

bool XMLHttpRequest_getWithCredentials(se::State& s) {
    orvel::printDebugLog("%s", kLogWithCredentials);
    return true;
}

bool register_all_xmlhttprequest(se::Object* global) {
    // Before the engine is torn down (a relaunch): requests still under way are cut off
    // from it and their transfers cancelled. Their answers reach a native object that
    // calls no script, and answers whose hand-off the relaunch dropped are queued again
    // so they let go.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] {
        if (liveSides().empty()) return;
        for (ScriptSide* side : liveSides()) {
            side->native->setAfterScriptEngineRestart();
            side->pendingLoads = 0;
            side->inFlight.reset();
        }
        orvel::network::HttpClient::getInstance()->redeliverPendingResponses();
    });
    return js_register_XMLHttpRequest_class(global);
}
