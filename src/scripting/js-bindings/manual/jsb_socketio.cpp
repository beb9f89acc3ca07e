// Script side of Socket.IO: the bodies of the global SocketIO class (wrappers and
// registration come from auto/jsb_socketio_auto.bind) and the delegate that turns an
// endpoint's events into calls of the callbacks script registered with `on`. An object
// is held from SocketIO.connect until its client's close; before the engine is torn
// down every connection closes. Main thread only.
#include "scripting/js-bindings/manual/jsb_socketio.h"

#include "base/Log.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "network/SIOClient.h"
#include "network/SocketIO.h"
#include "platform/Application.h"
#include "scripting/js-bindings/auto/jsb_socketio_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <string>
#include <unordered_map>

using orvel::network::SIOClient;
using orvel::network::SocketIO;

namespace {

constexpr const char* kPath = "scripting/js-bindings/manual/jsb_socketio";

// Lines and texts of the bodies.
constexpr int kConnectCountLine = 359;
constexpr int kSendCountLine = 210;
constexpr int kEmitCountLine = 247;
constexpr int kDisconnectCountLine = 264;
constexpr int kOnCountLine = 288;
constexpr int kCloseCountLine = 374;
constexpr size_t kSendArgs = 1;
constexpr size_t kEmitArgs = 2;
constexpr size_t kDisconnectArgs = 0;
constexpr size_t kOnArgs = 2;
constexpr size_t kCloseArgs = 0;
constexpr size_t kConnectMaxArgs = 3;
constexpr const char* kLogConnectCount =
    "E/jswrapper (%d): [ERROR] (%s, %d): JSB SocketIO.connect: Wrong number of arguments\n";
constexpr const char* kLogCount = "E/jswrapper (%d): [ERROR] (%s, %d): Wrong number of arguments: %d, expected: %d\n";
constexpr const char* kLogDisconnect = "disconnect ... ";

constexpr const char* kDisconnectEvent = "disconnect";
constexpr const char* kErrorEvent = "error";

// One per client. The callbacks belong to the client's script object (`this` of every
// call, and what keeps them alive); the object itself is held only until the client's
// connection ends, so no stored value roots it into a cycle.
class JSB_SocketIODelegate : public se::ConnectionDelegate, public SocketIO::SIODelegate {
public:
    bool addEvent(const std::string& name, se::Object* owner, const se::Value& callback) {
        se::ScriptCallback& entry = _events[name];
        if (callback.isObject() && entry.set(owner, callback)) return true;
        // Anything but a function: the name has no handler any more.
        _events.erase(name);
        return false;
    }

    void clearEvents() { _events.clear(); }

    void onConnect(SIOClient*) override {}
    void onMessage(SIOClient*, const std::string&) override {}

    void onClose(SIOClient* client) override {
        // Once per end: a leave of the endpoint by the server was heard already.
        if (!client->isDisconnectAnnounced()) fireEventToScript(client, kDisconnectEvent, std::string());
        endHold(se::NativeRelease::lastAfterFrame);
    }

    // The object stays held: an error does not end the connection (a failed one is
    // followed by its close).
    void onError(SIOClient* client, const std::string& data) override { fireEventToScript(client, kErrorEvent, data); }

    void fireEventToScript(SIOClient* client, const std::string& eventName, const std::string& data) override {
        if (!orvel::Application::getInstance()) return;
        se::HandleScope scope;
        se::Value object;
        object.adoptObject(se::Object::getObjectWithPtr(client));
        if (!object.isObject()) return;
        se::Value argument;
        if (data.empty()) {
            argument.setNull();
        } else {
            argument.setString(data);
        }
        auto it = _events.find(eventName);
        if (it != _events.end() && it->second.isSet()) it->second.call(se::ValueArray{argument});
        if (eventName == kDisconnectEvent) orvel::log("%s", kLogDisconnect);
    }

private:
    std::unordered_map<std::string, se::ScriptCallback> _events;
};

std::string stringOf(const se::Value& v) {
    std::string text;
    seval_to_std_string(v, &text);
    return text;
}

// Event names and what is sent are the script's text exactly: JSON carries a lone
// surrogate as its escape, and a name the server sends back matches the listener's.
std::string scriptTextOf(const se::Value& v) {
    std::string text;
    seval_to_wtf8(v, &text);
    return text;
}

bool wrongCount(int line, size_t given, size_t expected) {
    orvel::printErrorLog(kLogCount, line, kPath, line, static_cast<int>(given), static_cast<int>(expected));
    return false;
}

// The receiver's client: only an object of the SocketIO class carries one.
SIOClient* clientOf(se::State& s) {
    void* native = s.nativeThisObject();
    if (!native) return nullptr;
    se::Object* object = se::NativePtrToObjectMap::lookup(native);
    const bool ours = object && object->getClass() == jsb_orvel_network_SocketIO_class;
    return ours ? static_cast<SIOClient*>(native) : nullptr;
}

JSB_SocketIODelegate* delegateOf(SIOClient* client) {
    return static_cast<JSB_SocketIODelegate*>(client->getDelegate());
}

}  // namespace

bool SocketIO_finalize(se::State& s) {
    auto* client = static_cast<SIOClient*>(s.nativeThisObject());
    if (!client) return true;
    JSB_SocketIODelegate* delegate = delegateOf(client);
    // A newer script object of the client keeps the connection and its events.
    if (se::finalizesCurrentObject()) {
        client->disconnect();
        delegate->clearEvents();
    }
    se::releaseNative(delegate, se::NativeRelease::lastAfterFrame);
    se::releaseNative(client, se::NativeRelease::now);
    return true;
}

bool SocketIO_prop_getTag(se::State& s) {
    if (SIOClient* client = clientOf(s)) s.rval().setString(client->getTag());
    return true;
}

bool SocketIO_prop_setTag(se::State& s) {
    SIOClient* client = clientOf(s);
    if (client && !s.args().empty()) client->setTag(stringOf(s.args()[0]));
    return true;
}

bool SocketIO_send(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != kSendArgs) return wrongCount(kSendCountLine, args.size(), kSendArgs);
    SIOClient* client = clientOf(s);
    if (!client) return se::bind::invalidNative(kPath, kSendCountLine, "SocketIO_send");
    client->send(scriptTextOf(args[0]));
    return true;
}

bool SocketIO_emit(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.empty()) return wrongCount(kEmitCountLine, args.size(), kEmitArgs);
    SIOClient* client = clientOf(s);
    if (!client) return se::bind::invalidNative(kPath, kEmitCountLine, "SocketIO_emit");
    std::string payload;
    if (args.size() >= 2 && !args[1].isNullOrUndefined()) payload = scriptTextOf(args[1]);
    client->emit(scriptTextOf(args[0]), payload);
    return true;
}

bool SocketIO_disconnect(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != kDisconnectArgs) return wrongCount(kDisconnectCountLine, args.size(), kDisconnectArgs);
    SIOClient* client = clientOf(s);
    if (!client) return se::bind::invalidNative(kPath, kDisconnectCountLine, "SocketIO_disconnect");
    client->disconnect();
    return true;
}

bool SocketIO_on(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != kOnArgs) return wrongCount(kOnCountLine, args.size(), kOnArgs);
    SIOClient* client = clientOf(s);
    if (!client) return se::bind::invalidNative(kPath, kOnCountLine, "SocketIO_on");
    delegateOf(client)->addEvent(scriptTextOf(args[0]), s.thisObject(), args[1]);
    return true;
}

bool SocketIO_connect(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.empty() || args.size() > kConnectMaxArgs) {
        orvel::printErrorLog(kLogConnectCount, kConnectCountLine, kPath, kConnectCountLine);
        return false;
    }
    const std::string url = stringOf(args[0]);
    std::string caFilePath;
    // The CA file is the last argument when it is a string (a path holding a NUL byte is
    // refused); an options object before it is not read.
    const se::Value& last = args[args.size() - 1];
    if (args.size() >= 2 && last.isString() && !seval_to_path(last, &caFilePath)) return false;

    auto* delegate = new JSB_SocketIODelegate();
    SIOClient* client = SocketIO::connect(url, *delegate, caFilePath);
    se::Object* object = se::Object::createObjectWithClass(jsb_orvel_network_SocketIO_class);
    if (!object) {
        // Both live through the disconnect; the delegate's creation reference stays the
        // connection's, given back at its close.
        orvel::RefPtr<SIOClient> keepClient(client);
        orvel::RefPtr<JSB_SocketIODelegate> keepDelegate(delegate);
        client->disconnect();
        return false;
    }
    // The map keeps the object's creation reference until the finalizer (or the engine's
    // clean-up) gives it back; the delegate's hold is a second one. The script object
    // takes one reference each of the client and the delegate, given back by its finalizer.
    se::attachNative(object, client, se::NativeHold::retain, delegate);
    s.rval().setObject(object);
    return true;
}

bool SocketIO_close(se::State& s) {
    if (!s.args().empty()) return wrongCount(kCloseCountLine, s.args().size(), kCloseArgs);
    return true;
}

bool register_all_socketio(se::Object* global) {
    if (!js_register_SocketIO_class(global)) return false;
    // Before a relaunch tears the engine down: every connection closes now (no script
    // runs during the clean-up), so no client outlives the objects it reports to and no
    // heartbeat timer is left to a connection of the old launch.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] { SocketIO::destroyInstance(); });
    return true;
}
