// Script side of WebSocket: the bodies of the class's members (wrappers and registration
// come from auto/jsb_websocket_auto.bind), the delegate that turns native events into calls
// of the object's onopen/onmessage/onclose/onerror, and the before-cleanup step that
// closes every socket before a relaunch or a quit. The script object is held from construction
// until its close event and is collectable afterwards. Main thread only.
#include "scripting/js-bindings/manual/jsb_websocket.h"

#include "base/Log.h"
#include "base/Ref.h"
#include "network/WebSocket.h"
#include "scripting/js-bindings/auto/jsb_websocket_auto.h"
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
#include <string>
#include <vector>

using orvel::network::WebSocket;

namespace {

constexpr const char* kPath = "scripting/js-bindings/manual/jsb_websocket";
constexpr const char* kConstructorName = "WebSocket_constructor";
constexpr const char* kSendName = "WebSocket_send";

// Lines and texts of the bodies.
constexpr int kConstructorCountLine = 386;
constexpr int kInitFailedWithProtocolsLine = 348;
constexpr int kInitFailedLine = 366;
constexpr int kSendCountLine = 445;
constexpr const char* kLogConstructorCount =
    "E/jswrapper (%d): [ERROR] (%s, %d): wrong number of arguments: %d, was expecting 1<= and <=3\n";
constexpr const char* kLogInitFailed = "E/jswrapper (%d): [ERROR] (%s, %d): WebSocket init failed!\n";
constexpr const char* kLogSendCount =
    "E/jswrapper (%d): [ERROR] (%s, %d): wrong number of arguments: %d, was expecting 1\n";
// Failed checks: the File line, then this text.
constexpr se::bind::Line kArrayLengthFailed{315, "getArrayLength failed!"};
constexpr se::bind::Line kArrayBufferDataFailed{424, "getArrayBufferData failed!"};
constexpr se::bind::Line kTypedArrayDataFailed{429, "getTypedArrayData failed!"};
constexpr const char* kLogNoHandler = "E/jswrapper (%d): [ERROR] (%s, %d): Can't get %s function!\n";

// The handler property of each event, with the line of its "Can't get" log.
struct EventKind {
    const char* type;
    const char* handler;
    int missingHandlerLine;
};
constexpr EventKind kOpenEvent{"open", "onopen", 106};
constexpr EventKind kMessageEvent{"message", "onmessage", 168};
constexpr EventKind kCloseEvent{"close", "onclose", 206};
constexpr EventKind kErrorEvent{"error", "onerror", 251};

// A close with a reason alone: 1005 may not be sent in a close frame, so normal closure.
constexpr int kCloseNormal = 1000;
constexpr const char* kNoReason = "no_reason";

// Holds the script object from construction to the close event, so an open socket stays
// alive without a root that outlives its connection: once closed and unreachable, the
// object is collected and its finalizer lets the native socket go.
class JSB_WebSocketDelegate : public se::ConnectionDelegate, public WebSocket::Delegate {
public:
    void onOpen(WebSocket* ws) override {
        dispatch(ws, kOpenEvent, [ws](se::Object* target, se::Object*) {
            target->setProperty("protocol", se::Value(ws->getProtocol()));
            return true;
        });
    }

    void onMessage(WebSocket* ws, const WebSocket::MessageData& data) override {
        dispatch(ws, kMessageEvent, [&data](se::Object*, se::Object* event) {
            if (data.isBinary) {
                se::Value buffer;
                buffer.adoptObject(se::Object::createArrayBufferObject(data.bytes, static_cast<size_t>(data.len)));
                if (!buffer.isObject()) return false;
                event->setProperty("data", buffer);
                return true;
            }
            // The whole text, NUL characters included.
            return event->setStringProperty("data", data.bytes, static_cast<size_t>(data.len));
        });
    }

    void onClose(WebSocket* ws) override {
        dispatch(ws, kCloseEvent, nullptr);
        // The connection's hold ends here, and with it the references it kept.
        se::releaseNative(ws, se::NativeRelease::now);
        endHold(se::NativeRelease::now);
    }

    void onError(WebSocket* ws, const WebSocket::ErrorCode&) override { dispatch(ws, kErrorEvent, nullptr); }

private:
    // Builds {type, target[, data]} and calls the object's handler with it, `this` being
    // the object. Nothing happens once the object is gone; a throwing handler is logged.
    template <typename Fill>
    void dispatch(WebSocket* ws, const EventKind& kind, Fill fill) {
        se::HandleScope scope;
        se::Value targetValue;
        targetValue.adoptObject(se::Object::getObjectWithPtr(ws));
        se::Object* target = targetValue.toObject();
        if (!target) return;
        se::ObjectHandle event = se::ObjectHandle::adopt(se::Object::createPlainObject());
        bool filled = event && event->setProperty("type", se::Value(kind.type)) &&
                      event->setProperty("target", se::Value(target));
        if (filled) filled = callFill(fill, target, event.get());
        se::Value handler;
        if (target->getProperty(kind.handler, &handler) && handler.isObject() && handler.toObject()->isFunction()) {
            se::ScriptCallback callback;
            if (filled && callback.set(target, handler)) callback.call(se::ValueArray{event.toValue()});
        } else {
            orvel::printErrorLog(kLogNoHandler, kind.missingHandlerLine, kPath, kind.missingHandlerLine, kind.handler);
        }
    }

    template <typename Fill>
    static bool callFill(Fill fill, se::Object* target, se::Object* event) {
        return fill(target, event);
    }
    static bool callFill(std::nullptr_t, se::Object*, se::Object*) { return true; }
};

WebSocket* nativeOf(se::State& s) { return static_cast<WebSocket*>(s.nativeThisObject()); }

std::string stringOf(const se::Value& v) {
    std::string text;
    seval_to_std_string(v, &text);
    return text;
}

}  // namespace

bool WebSocket_constructor(se::State& s) {
    const se::ValueArray& args = s.args();
    const size_t argc = args.size();
    if (argc < 1 || argc > 3) {
        orvel::printErrorLog(kLogConstructorCount, kConstructorCountLine, kPath, kConstructorCountLine,
                             static_cast<int>(argc));
        return false;
    }
    const std::string url = stringOf(args[0]);
    std::vector<std::string> protocols;
    std::string caFile;
    if (argc >= 2) {
        if (args[1].isString()) {
            protocols.push_back(args[1].toString());
        } else if (args[1].isObject() && args[1].toObject()->isArray()) {
            se::Object* list = args[1].toObject();
            uint32_t length = 0;
            if (!list->getArrayLength(&length)) {
                return se::bind::checkFailed(kPath, kArrayLengthFailed, kConstructorName);
            }
            for (uint32_t i = 0; i < length; ++i) {
                se::Value element;
                if (list->getArrayElement(i, &element)) protocols.push_back(stringOf(element));
            }
        }
        // A CA file path holding a NUL byte fails the connection as a bad url does: the
        // socket exists, and the game hears error and close.
        if (argc == 3) caFile = stringOf(args[2]);
    }

    auto* ws = new WebSocket();
    auto* delegate = new JSB_WebSocketDelegate();
    if (!ws->init(*delegate, url, argc >= 2 ? &protocols : nullptr, caFile)) {
        se::releaseNative(ws, se::NativeRelease::now);
        se::releaseNative(delegate, se::NativeRelease::now);
        int line = argc >= 2 ? kInitFailedWithProtocolsLine : kInitFailedLine;
        orvel::printErrorLog(kLogInitFailed, line, kPath, line);
        return false;
    }
    se::Object* object = s.thisObject();
    object->setProperty("url", args[0]);
    object->setProperty("URL", args[0]);
    object->setProperty("protocol", se::Value(""));
    // The creation references of both belong to the connection (given back by the close
    // event); the script object takes one of each (given back by the finalizer).
    se::attachNative(object, ws, se::NativeHold::retain, delegate);
    return true;
}

bool WebSocket_finalize(se::State& s) {
    auto* ws = static_cast<WebSocket*>(s.nativeThisObject());
    if (!ws) return true;
    // A connection still open (the engine's clean-up) closes as the socket goes: with 1001,
    // or with the game's own close that was under way.
    if (auto* delegate = static_cast<JSB_WebSocketDelegate*>(ws->getDelegate())) {
        se::releaseNative(delegate, se::NativeRelease::now);
    }
    se::releaseNative(ws, se::NativeRelease::lastAfterFrame);
    return true;
}

bool WebSocket_send(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) {
        orvel::printErrorLog(kLogSendCount, kSendCountLine, kPath, kSendCountLine, static_cast<int>(args.size()));
        return false;
    }
    WebSocket* ws = nativeOf(s);
    if (!ws) return true;
    const se::Value& data = args[0];
    if (data.isString()) {
        ws->send(data.toString());
        return true;
    }
    if (!data.isObject()) return true;  // numbers, booleans, null: nothing is sent
    se::Object* object = data.toObject();
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (object->isArrayBuffer()) {
        if (!object->getArrayBufferData(&bytes, &length)) {
            return se::bind::checkFailed(kPath, kArrayBufferDataFailed, kSendName);
        }
    } else if (object->isTypedArray()) {
        if (!object->getTypedArrayData(&bytes, &length)) {
            return se::bind::checkFailed(kPath, kTypedArrayDataFailed, kSendName);
        }
    }
    // Any other object sends an empty binary message. The native side refuses sizes
    // past its limit with a line of its own.
    ws->send(bytes, length > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(length));
    return true;
}

bool WebSocket_close(se::State& s) {
    WebSocket* ws = nativeOf(s);
    if (!ws) return true;
    const se::ValueArray& args = s.args();
    if (args.empty()) {
        ws->close();
    } else if (args.size() == 1 && args[0].isNumber()) {
        int32_t code = 0;
        seval_to_int32(args[0], &code);
        ws->close(code, kNoReason);
    } else if (args.size() == 1 && args[0].isString()) {
        ws->close(kCloseNormal, args[0].toString());
    } else if (args.size() == 2) {
        int32_t code = 0;
        seval_to_int32(args[0], &code);
        ws->close(code, stringOf(args[1]));
    }
    return true;
}

bool WebSocket_getReadyState(se::State& s) {
    WebSocket* ws = nativeOf(s);
    if (ws) s.rval().setInt32(ws->getReadyState());
    return true;
}

bool WebSocket_getBufferedAmount(se::State& s) {
    WebSocket* ws = nativeOf(s);
    if (ws) s.rval().setUint32(static_cast<uint32_t>(ws->getBufferedAmount()));
    return true;
}

bool WebSocket_getExtensions(se::State& s) {
    WebSocket* ws = nativeOf(s);
    if (ws) s.rval().setString(ws->getExtensions());
    return true;
}

bool Websocket_CONNECTING(se::State& s) {
    s.rval().setInt32(WebSocket::CONNECTING);
    return true;
}

bool Websocket_OPEN(se::State& s) {
    s.rval().setInt32(WebSocket::OPEN);
    return true;
}

bool Websocket_CLOSING(se::State& s) {
    s.rval().setInt32(WebSocket::CLOSING);
    return true;
}

bool Websocket_CLOSED(se::State& s) {
    s.rval().setInt32(WebSocket::CLOSED);
    return true;
}

namespace {
// The constants again on the constructor (WebSocket.OPEN), through the same bodies.
constexpr se::bind::Site kConnectingSite{"Websocket_CONNECTING", kPath, 569};
constexpr se::bind::Site kOpenSite{"Websocket_OPEN", kPath, 570};
constexpr se::bind::Site kClosingSite{"Websocket_CLOSING", kPath, 571};
constexpr se::bind::Site kClosedSite{"Websocket_CLOSED", kPath, 572};
}  // namespace

bool register_all_websocket(se::Object* global) {
    if (!js_register_WebSocket_class(global)) return false;
    se::Value constructor;
    if (!global->getProperty("WebSocket", &constructor) || !constructor.isObject()) return false;
    se::Object* ctor = constructor.toObject();
    bool defined =
        ctor->defineProperty("CONNECTING", se::bind::getter<Websocket_CONNECTING, &kConnectingSite>, nullptr) &&
        ctor->defineProperty("OPEN", se::bind::getter<Websocket_OPEN, &kOpenSite>, nullptr) &&
        ctor->defineProperty("CLOSING", se::bind::getter<Websocket_CLOSING, &kClosingSite>, nullptr) &&
        ctor->defineProperty("CLOSED", se::bind::getter<Websocket_CLOSED, &kClosedSite>, nullptr);
    if (!defined) return false;
    // Before a relaunch or a quit tears the engine down: every socket gets its close event
    // now, on this thread (no script runs during the clean-up), so each lets go of its
    // script object and of the references its connection held; the connections close
    // in the background, with 1001, and nothing of this engine is reached after it.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] { WebSocket::closeAll(); });
    return true;
}
