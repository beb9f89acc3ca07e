// WebSocket state and the main thread's side of it (connect request, queue, read state),
// with the process-wide state the service thread shares. The service thread's side is in
// WebSocketConnect.cpp, WebSocketFrames.cpp, WebSocketClose.cpp and WebSocketLibraryLog.cpp.
// Lock order: live-socket list, then message list, then a socket's ready state.
#include "network/WebSocketImpl.h"

#include "network/WebSocketShared.h"

#include "network/RequestHead.h"
#include "platform/FileUtils.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace orvel {
namespace network {

namespace wsdetail {

Globals& globals() {
    static Globals* g = new Globals;
    return *g;
}

// Frees a message's bytes (allocated with the library's head room in front) and itself.
void freeMessageData(WebSocket::MessageData* data) {
    if (!data) return;
    if (data->bytes) std::free(data->bytes - LWS_PRE);
    delete data->ext;
    delete data;
}

void deleteMessage(ServiceMessage* message) { delete message; }

}  // namespace wsdetail

using namespace wsdetail;

// ------------------------------------------------------------------ shared state

namespace {
// At exit: the retired thread gets until the deadline to finish its closes; those still
// under way are cut then, so that no thread runs the library while the process ends.
void endRetiredAtExit() {
    WsThreadHelper* helper = globals().retired;
    if (!helper) return;
    globals().retired = nullptr;
    if (!helper->waitUntilEnded(std::chrono::steady_clock::now() + kExitWaitLimit)) {
        wsLog(kLogCutAtExit);
        helper->quitWebSocketThread();
    }
    delete helper;
}

// Registered after OpenSSL's own clean-up, so it runs before that: a thread still
// running the library then, or ending after it (its thread-local OpenSSL state is freed
// as it ends), would use what the clean-up freed. Initialising with an option (without
// one the call returns at once) is what registers that clean-up.
void endRetiredAtExitOnce() {
    static const bool registered = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        return std::atexit(endRetiredAtExit) == 0;
    }();
    (void)registered;
}
}  // namespace

ServiceMessage::~ServiceMessage() { freeMessageData(data); }

std::recursive_mutex& WebSocketImpl::liveSocketMutex() { return globals().liveMutex; }

WebSocketImpl* WebSocketImpl::findLive(uint64_t id) {
    for (WebSocketImpl* socket : globals().live) {
        if (socket->_id == id) return socket;
    }
    return nullptr;
}

// ------------------------------------------------------------------ main thread

WebSocketImpl::WebSocketImpl(WebSocket* front) : _front(front), _destroyed(std::make_shared<std::atomic<bool>>(false)) {
    _receiveBuffer.reserve(kReceiveBufferCapacity);
    Globals& g = globals();
    _id = g.socketId.fetch_add(1);
    std::lock_guard<std::recursive_mutex> lock(g.liveMutex);
    g.live.push_back(this);
}

WebSocketImpl::~WebSocketImpl() {
    Globals& g = globals();
    WsThreadHelper* retiring = nullptr;
    WsThreadHelper* waking = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g.liveMutex);
        g.live.erase(std::remove(g.live.begin(), g.live.end(), this), g.live.end());
        if (g.helper) {
            std::lock_guard<std::mutex> messages(g.helper->messageMutex);
            auto& list = g.helper->messageList;
            for (auto it = list.begin(); it != list.end();) {
                if ((*it)->socketId == _id) {
                    deleteMessage(*it);
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
            // The game's close under way still goes out as it asked; otherwise 1001.
            if (_hasConnection.load() && _closeState.load() != CLOSE_IDLE) {
                std::lock_guard<std::mutex> state(_readyStateMutex);
                WsThreadHelper::Farewell farewell;
                if (_hasCloseReason) {
                    farewell.code = _closeCode;
                    farewell.reason = _closeReason;
                }
                g.helper->farewells[_id] = std::move(farewell);
            }
        }
        _destroyed->store(true);
        if (g.live.empty() && g.helper) {
            retiring = g.helper;
            g.helper = nullptr;
        } else {
            waking = g.helper;
        }
    }
    // The last socket: its thread closes the connections left and ends on its own,
    // unless a socket made meanwhile takes it back.
    if (retiring) {
        retiring->retire();
        g.retired = retiring;  // never a second: a new socket takes the retired one back
    } else if (waking && _hasConnection.load()) {
        waking->wake();  // its connection, if still open, is closed at the next pass
    }
}

bool WebSocketImpl::init(WebSocket::Delegate& delegate, const std::string& url,
                         const std::vector<std::string>* protocols, const std::string& caFilePath) {
    _delegate = &delegate;
    _url = url;
    _caFilePath = caFilePath;
    if (url.empty()) return false;

    // Resolved here: the file system's caches belong to the main thread.
    FileUtils* files = FileUtils::getInstance();
    // A path holding a NUL is refused by the connect step, unresolved.
    const bool cut = _caFilePath.find('\0') != std::string::npos;
    if (!_caFilePath.empty() && !cut && files && files->isFileExist(_caFilePath)) {
        _caFilePath = files->fullPathForFilename(_caFilePath);
    }

    if (protocols && !protocols->empty()) {
        auto table = std::make_shared<ProtocolTable>();
        table->names = *protocols;
        for (size_t i = 0; i < protocols->size(); ++i) {
            addProtocol(table.get(), table->names[i].c_str(), globals().protocolId.fetch_add(1));
            if (i > 0) _requestedProtocols += ",";
            _requestedProtocols += (*protocols)[i];
        }
        table->entries.push_back(lws_protocols{});
        _protocols = table;
    }

    Globals& g = globals();
    bool created = false;
    WsThreadHelper* helper = nullptr;
    WsThreadHelper* ending = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g.liveMutex);
        if (!g.helper && g.retired) {
            // The retired thread serves again, unless it is already ending.
            if (g.retired->revive()) {
                g.helper = g.retired;
            } else {
                ending = g.retired;
            }
            g.retired = nullptr;
        }
        if (!g.helper) {
            g.helper = new WsThreadHelper();
            created = true;
        }
        helper = g.helper;
    }
    // Joined before the new thread starts; it only destroys its context by now. Never
    // with the live-socket lock held: the thread takes it.
    delete ending;
    if (created) endRetiredAtExitOnce();
    auto* message = new ServiceMessage();
    message->id = g.messageId.fetch_add(1);
    message->kind = ServiceMessage::CONNECT;
    message->socket = this;
    message->socketId = _id;
    helper->postToServiceThread(message);
    if (created) helper->createWebSocketThread();
    return true;
}

void WebSocketImpl::queueMessage(int kind, WebSocket::MessageData* data) {
    Globals& g = globals();
    WsThreadHelper* helper = g.helper;
    if (!helper) {
        freeMessageData(data);
        return;
    }
    auto* message = new ServiceMessage();
    message->id = g.messageId.fetch_add(1);
    message->kind = kind;
    message->data = data;
    message->socket = this;
    message->socketId = _id;
    helper->postToServiceThread(message);
}

namespace {
// A message buffer with the library's head room in front; the caller fills len bytes.
WebSocket::MessageData* newMessageData(size_t len, bool isBinary) {
    auto* base = static_cast<char*>(std::malloc(LWS_PRE + len + 1));
    if (!base) return nullptr;
    auto* data = new WebSocket::MessageData();
    data->bytes = base + LWS_PRE;
    data->bytes[len] = '\0';
    data->len = static_cast<int32_t>(len);
    data->isBinary = isBinary;
    return data;
}
}  // namespace

void WebSocketImpl::send(const std::string& text) {
    if (getReadyState() != WebSocket::OPEN) return;
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        wsLog(kLogSendTooBig, text.size(), loggableUrl(_url).c_str());
        return;
    }
    WebSocket::MessageData* data = newMessageData(text.size(), false);
    if (!data) return;
    if (!text.empty()) std::memcpy(data->bytes, text.data(), text.size());
    queueMessage(ServiceMessage::TEXT, data);
}

void WebSocketImpl::send(const unsigned char* bytes, unsigned int len) {
    if (getReadyState() != WebSocket::OPEN) return;
    if (len > static_cast<unsigned>(std::numeric_limits<int32_t>::max())) {
        wsLog(kLogSendTooBig, static_cast<size_t>(len), loggableUrl(_url).c_str());
        return;
    }
    WebSocket::MessageData* data = newMessageData(len, true);
    if (!data) return;
    if (len > 0 && bytes) std::memcpy(data->bytes, bytes, len);
    queueMessage(ServiceMessage::BINARY, data);
}

int WebSocketImpl::getReadyState() const {
    std::lock_guard<std::mutex> lock(_readyStateMutex);
    return _readyState;
}

int WebSocketImpl::getBufferedAmount() const {
    WsThreadHelper* helper = globals().helper;
    if (!helper) return 0;
    int64_t total = 0;
    std::lock_guard<std::mutex> lock(helper->messageMutex);
    for (const ServiceMessage* message : helper->messageList) {
        if (message->socketId != _id || !message->data) continue;
        if (message->kind != ServiceMessage::TEXT && message->kind != ServiceMessage::BINARY) continue;
        total += std::max<int64_t>(0, static_cast<int64_t>(message->data->len) - message->data->issued);
    }
    return static_cast<int>(std::min<int64_t>(total, std::numeric_limits<int>::max()));
}

std::string WebSocketImpl::getExtensions() const {
    std::lock_guard<std::mutex> lock(_readyStateMutex);
    std::string out;
    std::vector<std::string> seen;
    for (const std::string& name : _enabledExtensions) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        if (!out.empty()) out += "; ";
        out += name;
    }
    return out;
}

std::string WebSocketImpl::getProtocol() const {
    std::lock_guard<std::mutex> lock(_readyStateMutex);
    return _selectedProtocol;
}

// The posted function holds a share of the destroyed flag and checks it before it
// touches the socket; the message bytes are freed with the function whether it runs
// or is dropped.
void WebSocketImpl::postToMainThread(int event, std::shared_ptr<std::vector<char>> message, int32_t length,
                                     bool isBinary, WebSocket::ErrorCode error) {
    std::shared_ptr<std::atomic<bool>> destroyed = _destroyed;
    WebSocketImpl* self = this;
    WsThreadHelper::postToMainThread([destroyed, self, event, message, length, isBinary, error] {
        if (destroyed->load() || self->_closeDelivered) return;
        // As in a browser: once the game closes, no message reaches it, even one that
        // came before its close but had not been handed over yet.
        if (event == EVENT_MESSAGE && self->_closeCalled) return;
        WebSocket::Delegate* delegate = self->_delegate;
        if (!delegate) return;
        switch (event) {
            case EVENT_OPEN: delegate->onOpen(self->_front); break;
            case EVENT_MESSAGE: {
                WebSocket::MessageData data;
                data.bytes = message->data();
                data.len = length;
                data.isBinary = isBinary;
                delegate->onMessage(self->_front, data);
                break;
            }
            case EVENT_CLOSE: self->deliverClose(); break;
            case EVENT_ERROR: delegate->onError(self->_front, error); break;
            default: break;
        }
    });
}

}  // namespace network
}  // namespace orvel
