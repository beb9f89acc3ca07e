// WebSocket state and its two sides: the main thread's operations (queue, close, read
// state) and the service thread's library callbacks (connect, receive, write, close).
// Lock order: live-socket list, then message list, then a socket's ready state.
#include "network/WebSocketImpl.h"

#include "base/ConvertUTF.h"
#include "base/Log.h"
#include "network/Uri.h"
#include "network/WsThreadHelper.h"
#include "platform/FileUtils.h"

#include <libwebsockets.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <utility>

namespace orvel {
namespace network {

struct ProtocolTable {
    std::vector<std::string> names;
    std::vector<lws_protocols> entries;  // ends with an all-zero terminator
};

namespace {

// Log lines of the WebSocket core (tag "WebSocket"), with their fixed line numbers.
struct LogLine {
    int line;
    const char* text;
};
constexpr LogLine kLogContextFailed{1056, "Create websocket context failed!"};
constexpr LogLine kLogInvalidUrl{1057, "Invalid url: %s"};  // shown as loggableUrl gives it
constexpr LogLine kLogVhostFailed{1058, "Create websocket virtual host failed for %s"};
constexpr LogLine kLogMessageTooBig{1059, "Received message is larger than %zu bytes; closing %s"};
constexpr LogLine kLogCloseTimedOut{1060, "Connection did not end in time during a synchronous close: %s"};
constexpr LogLine kLogSendTooBig{1061, "Message of %zu bytes is too large to send on %s"};
constexpr LogLine kLogInvalidText{1062, "Received text that is not UTF-8; closing %s"};
constexpr LogLine kLogUrlTooLong{1063, "Url of %zu bytes is longer than %zu bytes; not connecting to %s"};
constexpr LogLine kLogProtocolsTooLong{
    1064, "Requested protocols of %zu bytes are longer than %zu bytes; not connecting to %s"};
constexpr LogLine kLogConnectionFailed{1065, "Connection to %s failed: %s"};
constexpr LogLine kLogCutAtExit{1066, "Connections still closing at exit were cut"};

// What a log line shows of a url: user information, path and query may hold secrets
// (passwords, tokens), so only the scheme, host and port.
std::string loggableUrl(const std::string& url) {
    Uri uri = Uri::parse(url);
    if (!uri.isValid()) return "an unparsable url";
    std::string out = uri.getScheme().empty() ? std::string() : uri.getScheme() + "://";
    out += uri.getHost();
    if (uri.getPort() != 0) out += ":" + std::to_string(uri.getPort());
    return out;
}

template <typename... Args>
void wsLog(const LogLine& entry, Args... args) {
    // The library's own lines are discarded; ours go to standard error.
    std::string format = "E/WebSocket (%d): ";
    format += entry.text;
    format += "\n";
    orvel::printErrorLog(format.c_str(), entry.line, args...);
}

constexpr size_t kReceiveBufferCapacity = 4096;
constexpr size_t kRxBufferSize = 65536;
constexpr int kFrameSize = 65536;
// The largest message taken from a peer; past it the connection closes with 1009.
constexpr size_t kMaxReceivedMessage = 64u * 1024u * 1024u;
constexpr char kMessageTooBigReason[] = "message too big";
constexpr char kInvalidTextReason[] = "text is not UTF-8";
constexpr char kNotInflatedReason[] = "a compressed message did not inflate";
constexpr char kUnansweredReason[] = "the server did not answer the handshake";
constexpr char kGoingAwayReason[] = "socket destroyed";
constexpr size_t kMaxCloseReason = 123;
constexpr size_t kMaxProtocolHeader = 1024;
constexpr size_t kMaxExtensionName = 256;
// What the library can carry of a handshake: it writes the request line into at most
// 2048 bytes (so the url's path and query must stay below that), and the whole request
// into a 4096-byte buffer with the protocol list copied in unbounded. Longer input is
// refused before the library sees it: it would be cut, overrun the buffer, or fail in a
// way that leaks the connection's copy of it. Its header table gets room for the capped
// url four times over (address, host, origin, path), the protocols and the answer.
constexpr size_t kMaxUrl = 2000;
constexpr size_t kMaxRequestedProtocols = 1024;
constexpr unsigned short kHeaderTableSize = 16384;
// Of a reason taken from the server (the subprotocol it chose), at most this is logged.
constexpr size_t kMaxLoggedServerText = 64;
constexpr unsigned kHttpSwitchingProtocols = 101;
constexpr uint64_t kAsciiHighBits = 0x8080808080808080ull;

// Frames written whole by us rather than by the library: an empty close frame (the
// library has no way to send one) and empty data frames (its deflate extension fails
// on an empty message). An empty frame is valid with or without an extension.
constexpr unsigned char kFinBit = 0x80;
constexpr unsigned char kMaskBit = 0x80;
constexpr unsigned char kOpcodeText = 0x1;
constexpr unsigned char kOpcodeBinary = 0x2;
constexpr unsigned char kOpcodeClose = 0x8;
constexpr size_t kEmptyFrameSize = 6;  // two header bytes and the four-byte mask

bool writeEmptyFrame(lws* wsi, unsigned char opcode) {
    thread_local std::mt19937 random{std::random_device{}()};
    unsigned char buffer[LWS_PRE + kEmptyFrameSize] = {};
    unsigned char* frame = buffer + LWS_PRE;
    frame[0] = static_cast<unsigned char>(kFinBit | opcode);
    frame[1] = kMaskBit;  // client frames are masked; the length is 0
    uint32_t mask = random();
    std::memcpy(frame + 2, &mask, sizeof(mask));
    return lws_write(wsi, frame, kEmptyFrameSize, LWS_WRITE_RAW) == static_cast<int>(kEmptyFrameSize);
}
// How long the answer to a close frame of our own write is waited for: as long as the
// library waits for the answer to one it sends.
constexpr int kCloseAnswerSeconds = 5;

// Hands a connection's close to the library, once; returns what the writable callback
// returns. A code goes as the library's close frame (with at most 123 bytes of reason:
// a control frame carries 125), and the library waits for the answer. Code 0 is an
// empty close frame, which the library has none of: ours goes out, and the wait for
// the answer gets the library's own bound.
int handClose(lws* wsi, WsThreadHelper::Connection* record, int code, const std::string& reason) {
    if (record) record->closeHanded = true;
    if (code != 0) {
        std::string shown = reason.substr(0, kMaxCloseReason);
        lws_close_reason(wsi, static_cast<lws_close_status>(code),
                         reinterpret_cast<unsigned char*>(shown.empty() ? nullptr : &shown[0]), shown.size());
        return -1;
    }
    if (!writeEmptyFrame(wsi, kOpcodeClose)) return -1;
    if (record) record->closeWritten = true;
    lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_ACK, kCloseAnswerSeconds);
    return 0;
}

// What the library says in its log (and nowhere else) when a frame from the server
// breaks the protocol, and how our line names it. It then drops the connection as if the
// server had ended it.
struct Violation {
    const char* libraryText;
    const char* named;
};
constexpr Violation kViolations[] = {
    {"illegal opcode", "the server sent a frame with a reserved opcode"},
    {"illegal rsv bits set", "the server sent a frame with reserved bits that no extension uses"},
    {"hey you owed us a FIN", "the server began a message before its last one ended"},
    {"control msg can't be fragmented", "the server sent a fragmented control frame"},
    {"disordered continuation", "the server sent a continuation frame with no message to continue"},
    {"Control frame asking for extended length is illegal", "the server sent a control frame over 125 bytes"},
    {"b63 of length must be zero", "the server sent a frame length with its highest bit set"},
};
constexpr const char* kOneByteClose = "the server sent a close frame with a one-byte payload";
// The library turns a close code a server may not send (and 1012 to 1015) into 1002
// before it shows the frame: the code the server sent is lost.
constexpr const char* kProtocolErrorClose =
    "the server closed with a code that is not allowed, or with 1002 (protocol error)";
constexpr unsigned kCloseCodeBytes = 2;

// The complaint the library made last on this thread, until a callback takes it.
thread_local const char* tLibraryComplaint = nullptr;

// How long a synchronous close waits for the close handshake and the connection's end.
constexpr auto kSyncCloseWaitLimit = std::chrono::seconds(2);
// How long the process's exit waits for the closes of destroyed sockets' connections
// (the library's own time-out bounds each one) before it cuts them.
constexpr auto kExitWaitLimit = std::chrono::seconds(2);
constexpr unsigned kDefaultProtocolId = 0xFFFFFFFFu;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr const char* kRootPath = "/";

enum Event { EVENT_OPEN, EVENT_MESSAGE, EVENT_CLOSE, EVENT_ERROR };

// What the library's deflate extension answers for a received frame (its private
// enumeration): "not compressed, nothing to do", and "no extension took part".
constexpr int kExtensionRxNothingToDo = 5;
constexpr int kExtensionRxUnknown = 0;

// The deflate extension as the library has it, except for a received frame that is not
// compressed (a server may send small messages plain, as socket.io servers do): the
// library's client parser then hands the same bytes to the socket for ever, because it
// counts them as consumed only when no extension took part. Saying so makes it consume
// them and deliver the frame once, as it is.
// A received frame that does not inflate makes the library drop the connection without
// a word: the socket is told first, so the game hears why.
int deflateExtension(lws_context* context, const lws_extension* ext, lws* wsi, lws_extension_callback_reasons reason,
                     void* user, void* in, size_t len) {
    int result = lws_extension_callback_pm_deflate(context, ext, wsi, reason, user, in, len);
    if (reason == LWS_EXT_CB_PAYLOAD_RX && result == kExtensionRxNothingToDo) return kExtensionRxUnknown;
    if (reason == LWS_EXT_CB_PAYLOAD_RX && result < 0) WebSocketImpl::onInflateFailed(wsi);
    return result;
}

const lws_extension kExtensions[] = {
    {"permessage-deflate", deflateExtension, "permessage-deflate; client_max_window_bits"},
    {"deflate-frame", deflateExtension, "deflate_frame"},
    {nullptr, nullptr, nullptr},
};

int websocketProtocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    return WebSocketImpl::protocolCallback(wsi, static_cast<int>(reason), user, in, len);
}

// The process-wide state. Never freed: sockets destroyed during exit still use it.
struct Globals {
    std::recursive_mutex liveMutex;
    std::vector<WebSocketImpl*> live;  // under liveMutex
    WsThreadHelper* helper = nullptr;  // main thread
    // Main thread: the service thread whose sockets are all gone, closing what they left
    // (or null). The next socket takes it back, so that two threads never run the
    // library at once (its log buffer, among others, is shared).
    WsThreadHelper* retired = nullptr;
    std::atomic<unsigned> protocolId{1};
    std::atomic<int> messageId{1};
    std::atomic<uint64_t> socketId{1};
};

Globals& globals() {
    static Globals* g = new Globals;
    return *g;
}

void addProtocol(ProtocolTable* table, const char* name, unsigned id) {
    lws_protocols entry{};
    entry.name = name;
    entry.callback = websocketProtocolCallback;
    entry.per_session_data_size = 0;
    entry.rx_buffer_size = kRxBufferSize;
    entry.id = id;
    entry.user = nullptr;
    entry.tx_packet_size = 0;
    table->entries.push_back(entry);
}

std::shared_ptr<const ProtocolTable> makeDefaultProtocols() {
    auto table = std::make_shared<ProtocolTable>();
    table->names.emplace_back();
    addProtocol(table.get(), "", kDefaultProtocolId);
    table->entries.push_back(lws_protocols{});
    return table;
}

// Frees a message's bytes (allocated with the library's head room in front) and itself.
void freeMessageData(WebSocket::MessageData* data) {
    if (!data) return;
    if (data->bytes) std::free(data->bytes - LWS_PRE);
    delete data->ext;
    delete data;
}

void deleteMessage(ServiceMessage* message) { delete message; }

// The connection id travels as the library's user pointer: a destroyed socket's id is
// never reused, so a late callback can never reach another socket.
void* idToUser(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
uint64_t userToId(void* user) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)); }

}  // namespace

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
    if (!_caFilePath.empty() && files && files->isFileExist(_caFilePath)) {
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

void WebSocketImpl::closeAsync() {
    _closeCalled = true;
    int idle = CLOSE_IDLE;
    if (!_closeState.compare_exchange_strong(idle, CLOSE_ASYNC)) return;
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState == WebSocket::CLOSING || _readyState == WebSocket::CLOSED) return;
        _readyState = WebSocket::CLOSING;
    }
    if (WsThreadHelper* helper = globals().helper) helper->wake();
}

void WebSocketImpl::closeAsync(int code, const std::string& reason) {
    if (_hasConnection.load()) {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_closeState.load() == CLOSE_IDLE) {
            _hasCloseReason = true;
            _closeCode = code;
            _closeReason = reason;
        }
    }
    closeAsync();
}

void WebSocketImpl::close() {
    if (!beginSyncClose()) return;
    if (WsThreadHelper* helper = globals().helper) helper->wake();
    finishSyncClose(std::chrono::steady_clock::now() + kSyncCloseWaitLimit);
}

bool WebSocketImpl::beginSyncClose() {
    if (_closeDelivered) return false;
    _closeCalled = true;
    // A socket already closing asynchronously is waited for too: its posted close
    // event may never run (a relaunch drops the main-thread queue).
    int state = _closeState.load();
    while ((state == CLOSE_IDLE || state == CLOSE_ASYNC) &&
           !_closeState.compare_exchange_weak(state, CLOSE_SYNC_WAITING)) {}
    if (state == CLOSE_SYNC_WAITING || state == CLOSE_SYNC_DONE) return false;  // in progress or done
    std::lock_guard<std::mutex> lock(_readyStateMutex);
    if (_readyState != WebSocket::CLOSED) _readyState = WebSocket::CLOSING;
    return true;
}

void WebSocketImpl::finishSyncClose(std::chrono::steady_clock::time_point deadline) {
    {
        std::unique_lock<std::mutex> lock(_closeMutex);
        bool closed = getReadyState() == WebSocket::CLOSED;
        if (!closed && !_closeCondition.wait_until(lock, deadline, [this] { return _connectionEnded; })) {
            wsLog(kLogCloseTimedOut, loggableUrl(_url).c_str());
        }
    }
    _closeState.store(CLOSE_SYNC_DONE);
    deliverClose();  // last: the delegate may let the socket go
}

void WebSocketImpl::closeAll() {
    Globals& g = globals();
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(g.liveMutex);
        for (auto it = g.live.rbegin(); it != g.live.rend(); ++it) ids.push_back((*it)->_id);
    }
    // By id: a close event may destroy sockets, or make new ones, while this runs. Every
    // socket starts closing first, so their handshakes overlap and share one deadline.
    auto find = [&g](uint64_t id) {
        std::lock_guard<std::recursive_mutex> lock(g.liveMutex);
        return findLive(id);
    };
    std::vector<uint64_t> closing;
    for (uint64_t id : ids) {
        WebSocketImpl* socket = find(id);
        if (socket && socket->beginSyncClose()) closing.push_back(id);
    }
    if (closing.empty()) return;
    if (WsThreadHelper* helper = g.helper) helper->wake();
    auto deadline = std::chrono::steady_clock::now() + kSyncCloseWaitLimit;
    for (uint64_t id : closing) {
        if (WebSocketImpl* socket = find(id)) socket->finishSyncClose(deadline);
    }
}

void WebSocketImpl::deliverClose() {
    if (_closeDelivered) return;
    _closeDelivered = true;
    if (_delegate) _delegate->onClose(_front);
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

// ------------------------------------------------------------------ service thread

namespace {
constexpr int kLibraryLogLevel = 0x38F;
}  // namespace

void WebSocketImpl::onLibraryLog(int /*level*/, const char* line) {
    // The library's own lines are not shown; only what they say of a broken frame is kept.
    if (!line) return;
    for (const Violation& violation : kViolations) {
        if (std::strstr(line, violation.libraryText)) {
            tLibraryComplaint = violation.named;
            return;
        }
    }
}

lws_context* WebSocketImpl::createServiceContext(WsThreadHelper* helper) {
    lws_set_log_level(kLibraryLogLevel, onLibraryLog);
    helper->defaultProtocols = makeDefaultProtocols();
    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.gid = -1;
    info.uid = -1;
    info.protocols = helper->defaultProtocols->entries.data();
    info.extensions = kExtensions;
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    info.max_http_header_data = kHeaderTableSize;
    info.user = helper;
    return lws_create_context(&info);
}

void WebSocketImpl::servicePass(WsThreadHelper* helper) {
    std::vector<ServiceMessage*> connects;
    {
        std::lock_guard<std::mutex> lock(helper->messageMutex);
        auto& list = helper->messageList;
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->kind == ServiceMessage::CONNECT) {
                connects.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        // A farewell whose connection never was, or has ended, is not needed.
        for (auto it = helper->farewells.begin(); it != helper->farewells.end();) {
            WsThreadHelper::Connection* connection = helper->connection(it->first);
            it = !connection || connection->ended ? helper->farewells.erase(it) : std::next(it);
        }
    }
    Globals& g = globals();
    for (ServiceMessage* message : connects) {
        {
            std::lock_guard<std::recursive_mutex> lock(g.liveMutex);
            if (WebSocketImpl* socket = findLive(message->socketId)) socket->connectOnServiceThread(helper);
        }
        deleteMessage(message);
    }
    if (!helper->context()) return;

    std::vector<lws_vhost*> spent;
    {
        std::lock_guard<std::recursive_mutex> lock(g.liveMutex);
        for (auto& entry : helper->connections) {
            WsThreadHelper::Connection& connection = entry.second;
            if (connection.ended) {
                if (connection.vhost && !connection.vhostDestroyed) {
                    connection.vhostDestroyed = true;
                    spent.push_back(connection.vhost);
                }
                continue;
            }
            if (!connection.wsi || !connection.established) continue;
            WebSocketImpl* socket = findLive(entry.first);
            if (connection.closeHanded) continue;
            if (!socket) {
                // Left open by a destroyed socket: say goodbye instead of keeping it. A
                // connection that never becomes writable is dropped after the library's
                // close time-out, so a retired thread always ends.
                if (!connection.closeRequested) {
                    connection.closeRequested = true;
                    lws_set_timeout(connection.wsi, PENDING_TIMEOUT_CLOSE_SEND, kCloseAnswerSeconds);
                    lws_callback_on_writable(connection.wsi);
                }
                continue;
            }
            if (socket->wantsWritable(helper)) lws_callback_on_writable(connection.wsi);
        }
    }
    // Destroying a vhost may call back into the connection records: outside the walk.
    for (lws_vhost* vhost : spent) lws_vhost_destroy(vhost);
}

int WebSocketImpl::protocolCallback(lws* wsi, int reason, void* user, void* in, size_t len) {
    // A complaint of the library belongs to the connection of the callback right after it:
    // its parser gives up on that connection's frame, and its end begins at once.
    const char* violation = tLibraryComplaint;
    tLibraryComplaint = nullptr;
    if (!wsi) return 0;
    void* wsiUser = lws_wsi_user(wsi);
    if (!wsiUser) return 0;
    uint64_t id = userToId(wsiUser);
    WsThreadHelper* helper = WsThreadHelper::current();

    std::lock_guard<std::recursive_mutex> lock(liveSocketMutex());
    WsThreadHelper::Connection* record = nullptr;
    if (helper) {
        auto it = helper->connections.find(id);
        if (it != helper->connections.end()) {
            record = &it->second;
            if (reason == LWS_CALLBACK_CLIENT_ESTABLISHED) record->established = true;
            if (reason == LWS_CALLBACK_WSI_DESTROY) {
                record->ended = true;
                record->wsi = nullptr;
            }
        }
    }
    WebSocketImpl* socket = findLive(id);
    if (violation && socket) socket->onProtocolViolation(violation);
    // The answer to a close frame the library never saw: it would answer it with
    // another close frame, so the connection simply ends.
    if (reason == LWS_CALLBACK_WS_PEER_INITIATED_CLOSE && record && record->closeWritten) return -1;
    if (!socket) {
        // The socket is gone: its connection closes once, with the game's close if one
        // was under way, else with 1001; then the server's answer is waited for, within
        // the library's time-out. Received bytes may be in the middle of a frame, where
        // the library's parser must not be stopped: the close frame goes from the
        // writable callback.
        if (record && record->closeHanded) return 0;
        if (reason == LWS_CALLBACK_CLIENT_RECEIVE || reason == LWS_CALLBACK_CLIENT_ESTABLISHED) {
            lws_callback_on_writable(wsi);
            return 0;
        }
        if (reason != LWS_CALLBACK_CLIENT_WRITEABLE || !record || !helper) return 0;
        WsThreadHelper::Farewell farewell;
        if (!helper->takeFarewell(id, &farewell)) {
            farewell.code = LWS_CLOSE_STATUS_GOINGAWAY;
            farewell.reason = kGoingAwayReason;
        }
        return handClose(wsi, record, farewell.code, farewell.reason);
    }
    // A client learns each accepted extension here, its name in `user`; certificate
    // verification brings the library's verification state there.
    if (reason == LWS_CALLBACK_WS_EXT_DEFAULTS) return socket->onSocketCallback(wsi, reason, user, 0);
    if (reason == LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION) {
        return socket->onSocketCallback(wsi, reason, user, len);
    }
    return socket->onSocketCallback(wsi, reason, in, len);
}

bool WebSocketImpl::hasQueuedMessages(WsThreadHelper* helper) {
    std::lock_guard<std::mutex> lock(helper->messageMutex);
    for (const ServiceMessage* message : helper->messageList) {
        if (message->socketId == _id && message->kind != ServiceMessage::CONNECT) return true;
    }
    return false;
}

bool WebSocketImpl::wantsWritable(WsThreadHelper* helper) {
    bool queued = hasQueuedMessages(helper);
    std::lock_guard<std::mutex> lock(_readyStateMutex);
    if (!_opened) return false;
    if (_readyState == WebSocket::CLOSING) return true;
    return _readyState == WebSocket::OPEN && queued;
}

void WebSocketImpl::connectOnServiceThread(WsThreadHelper* helper) {
    bool closedEarly = false;
    {
        // A close that came before this pass stands: the connection is never made.
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        closedEarly = _readyState == WebSocket::CLOSING || _readyState == WebSocket::CLOSED;
        if (!closedEarly) _readyState = WebSocket::CONNECTING;
    }
    if (closedEarly) {
        onConnectionClosed();
        return;
    }

    lws_context* context = helper->context();
    if (!context) {
        wsLog(kLogContextFailed);
        onConnectionError();
        return;
    }

    if (_url.size() > kMaxUrl) {
        wsLog(kLogUrlTooLong, _url.size(), kMaxUrl, loggableUrl(_url).c_str());
        onConnectionError();
        return;
    }
    if (_requestedProtocols.size() > kMaxRequestedProtocols) {
        wsLog(kLogProtocolsTooLong, _requestedProtocols.size(), kMaxRequestedProtocols, loggableUrl(_url).c_str());
        onConnectionError();
        return;
    }
    Uri uri = Uri::parse(_url);
    if (!uri.isValid() || uri.getHostName().empty()) {
        wsLog(kLogInvalidUrl, loggableUrl(_url).c_str());
        onConnectionError();
        return;
    }
    const bool secure = uri.isSecure();

    WsThreadHelper::Connection& connection = helper->connections[_id];
    connection.protocols = _protocols ? _protocols : makeDefaultProtocols();

    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.gid = -1;
    info.uid = -1;
    info.protocols = connection.protocols->entries.data();
    info.extensions = kExtensions;
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    info.vhost_name = nullptr;
    if (secure && !_caFilePath.empty()) info.client_ssl_ca_filepath = _caFilePath.c_str();
    info.finalize = [](lws_vhost*, void* arg) {
        // The library is done with the vhost and its protocol table: drop the record.
        if (WsThreadHelper* current = WsThreadHelper::current()) current->connections.erase(userToId(arg));
    };
    info.finalize_arg = idToUser(_id);
    connection.vhost = lws_create_vhost(context, &info);
    if (!connection.vhost) {
        connection.ended = true;
        wsLog(kLogVhostFailed, loggableUrl(_url).c_str());
        onConnectionError();
        return;
    }

    int port = uri.getPort() != 0 ? uri.getPort() : (secure ? kHttpsPort : kHttpPort);
    connection.address = uri.getHostName();
    connection.path = uri.getFullPath().empty() ? kRootPath : uri.getFullPath();
    connection.host = uri.getHostName();
    connection.origin = uri.getAuthority();
    connection.protocol = _requestedProtocols;

    lws_client_connect_info connect{};
    connect.context = context;
    connect.address = connection.address.c_str();
    connect.port = port;
    connect.ssl_connection = secure ? LCCSCF_USE_SSL : 0;
    connect.path = connection.path.c_str();
    connect.host = connection.host.c_str();
    connect.origin = connection.origin.c_str();
    connect.protocol = connection.protocol.empty() ? nullptr : connection.protocol.c_str();
    connect.ietf_version_or_minus_one = -1;
    connect.userdata = idToUser(_id);
    connect.vhost = connection.vhost;
    connect.pwsi = &connection.wsi;
    _hasConnection.store(true);
    _certificateProblem.clear();
    lws* wsi = lws_client_connect_via_info(&connect);
    if (!wsi) {
        connection.wsi = nullptr;
        connection.ended = true;
        wsLog(kLogConnectionFailed, loggableUrl(_url).c_str(), "the connection could not be started");
        onConnectionError();
    }
}

int WebSocketImpl::onSocketCallback(lws* wsi, int reason, void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR: return onConnectionFailed(wsi, in, len);
        case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION: {
            // Called for each certificate of the chain; len is OpenSSL's verdict so far.
            // The first complaint is kept for the log line; the verdict stands.
            auto* store = static_cast<X509_STORE_CTX*>(in);
            if (len == 0 && store && _certificateProblem.empty()) {
                _certificateProblem = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
            }
            return 0;
        }
        case LWS_CALLBACK_CLIENT_FILTER_PRE_ESTABLISH: {
            // The server's choice, read while the handshake's headers still exist: the
            // library's own record of the bound protocol can name another offered one.
            char name[kMaxProtocolHeader] = {};
            int n = lws_hdr_copy(wsi, name, sizeof(name), WSI_TOKEN_PROTOCOL);
            std::lock_guard<std::mutex> lock(_readyStateMutex);
            _selectedProtocol = n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string();
            return 0;
        }
        case LWS_CALLBACK_CLIENT_ESTABLISHED: return onConnectionOpened(wsi);
        case LWS_CALLBACK_CLIENT_RECEIVE: return onReceive(wsi, in, len);
        case LWS_CALLBACK_CLIENT_WRITEABLE: return onWritable(wsi);
        case LWS_CALLBACK_CONFIRM_EXTENSION_OKAY:
        case LWS_CALLBACK_WS_EXT_DEFAULTS:
            // Each extension the server accepted, by name (a C string when len is 0).
            if (in) {
                const char* name = static_cast<const char*>(in);
                size_t n = len > 0 ? len : strnlen(name, kMaxExtensionName);
                std::lock_guard<std::mutex> lock(_readyStateMutex);
                if (n > 0) _enabledExtensions.emplace_back(name, n);
            }
            return 0;
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE: return onPeerClose(in, len);
        case LWS_CALLBACK_WSI_DESTROY: return onConnectionClosed();
        default: return 0;
    }
}

int WebSocketImpl::onPeerClose(const void* in, size_t len) {
    if (len == 1) {
        onProtocolViolation(kOneByteClose);
        return -1;  // no answer: it would carry the same broken payload
    }
    const auto* payload = static_cast<const unsigned char*>(in);
    if (payload && len >= kCloseCodeBytes && ((payload[0] << 8) | payload[1]) == LWS_CLOSE_STATUS_PROTOCOL_ERR) {
        onProtocolViolation(kProtocolErrorClose);
    }
    return 0;  // the library answers with the same code and ends the connection
}

void WebSocketImpl::onProtocolViolation(const char* what) {
    std::lock_guard<std::mutex> lock(_readyStateMutex);
    if (_readyState == WebSocket::CLOSED || _violationReported) return;
    _violationReported = true;
    wsLog(kLogConnectionFailed, loggableUrl(_url).c_str(), what);
    _readyState = WebSocket::CLOSING;
    postToMainThread(EVENT_ERROR, nullptr, 0, false, WebSocket::ErrorCode::PROTOCOL_ERROR);
}

int WebSocketImpl::onConnectionOpened(lws* wsi) {
    bool closing = false;
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        _opened = true;
        if (_readyState == WebSocket::CLOSING || _readyState == WebSocket::CLOSED) {
            closing = _readyState == WebSocket::CLOSING;
        } else {
            _readyState = WebSocket::OPEN;
            postToMainThread(EVENT_OPEN);
        }
    }
    if (closing) lws_callback_on_writable(wsi);
    return 0;
}

int WebSocketImpl::onConnectionError() {
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState == WebSocket::CLOSED) return 0;
        _readyState = WebSocket::CLOSING;
        postToMainThread(EVENT_ERROR, nullptr, 0, false, WebSocket::ErrorCode::CONNECTION_FAILURE);
    }
    return onConnectionClosed();
}

int WebSocketImpl::onConnectionClosed() {
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState == WebSocket::CLOSED) return 0;
        if (_readyState == WebSocket::CONNECTING) {
            // Neither opened, nor closed by the game, nor failed with a reason: the library
            // gave up waiting for the handshake's answer, which it does not report.
            wsLog(kLogConnectionFailed, loggableUrl(_url).c_str(), kUnansweredReason);
            postToMainThread(EVENT_ERROR, nullptr, 0, false, WebSocket::ErrorCode::CONNECTION_FAILURE);
        }
        _readyState = WebSocket::CLOSED;
        // A synchronous close delivers the event itself.
        if (_closeState.load() != CLOSE_SYNC_WAITING) postToMainThread(EVENT_CLOSE);
    }
    {
        std::lock_guard<std::mutex> lock(_closeMutex);
        _connectionEnded = true;
    }
    _closeCondition.notify_all();
    return 0;
}

int WebSocketImpl::onReceive(lws* wsi, const void* in, size_t len) {
    // After a failure only the close remains: the rest is taken from the library and dropped.
    if (_failCode != 0) return 0;
    if (in && len > 0) {
        if (len > kMaxReceivedMessage - _receiveBuffer.size()) {
            wsLog(kLogMessageTooBig, kMaxReceivedMessage, loggableUrl(_url).c_str());
            failConnection(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, kMessageTooBigReason,
                           WebSocket::ErrorCode::MESSAGE_TOO_BIG);
            return 0;
        }
        const char* bytes = static_cast<const char*>(in);
        _receiveBuffer.insert(_receiveBuffer.end(), bytes, bytes + len);
    }
    const bool ended = lws_remaining_packet_payload(wsi) == 0 && lws_is_final_fragment(wsi);
    const bool isBinary = lws_frame_is_binary(wsi) != 0;
    if (!isBinary && !receivedTextIsValid(ended)) {
        wsLog(kLogInvalidText, loggableUrl(_url).c_str());
        failConnection(wsi, LWS_CLOSE_STATUS_INVALID_PAYLOAD, kInvalidTextReason, WebSocket::ErrorCode::INVALID_TEXT);
        return 0;
    }
    if (ended) {
        auto message = std::make_shared<std::vector<char>>(std::move(_receiveBuffer));
        _receiveBuffer = std::vector<char>();
        _receiveBuffer.reserve(kReceiveBufferCapacity);
        _checkedText = 0;
        auto length = static_cast<int32_t>(message->size());
        if (!isBinary) message->push_back('\0');
        postToMainThread(EVENT_MESSAGE, std::move(message), length, isBinary);
    }
    return 0;
}

bool WebSocketImpl::receivedTextIsValid(bool messageEnded) {
    const auto* begin = reinterpret_cast<const uint8_t*>(_receiveBuffer.data());
    const uint8_t* end = begin + _receiveBuffer.size();
    const uint8_t* p = begin + _checkedText;
    while (p != end) {
        // Runs of ASCII, eight bytes at a time.
        uint64_t word = 0;
        while (end - p >= static_cast<std::ptrdiff_t>(sizeof(word))) {
            std::memcpy(&word, p, sizeof(word));
            if (word & kAsciiHighBits) break;
            p += sizeof(word);
        }
        if (p == end) break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = StringUtils::utf8SequenceLength(*p);
        if (length > end - p) {
            // A character whose last bytes are still to come, unless the message ended
            // or no character starts with this byte.
            if (messageEnded || *p < 0xC2 || *p > 0xF4) return false;
            break;
        }
        if (!StringUtils::isLegalUTF8(p, length)) return false;
        p += length;
    }
    _checkedText = static_cast<size_t>(p - begin);
    return true;
}

void WebSocketImpl::onInflateFailed(lws* wsi) {
    void* user = wsi ? lws_wsi_user(wsi) : nullptr;
    if (!user) return;
    std::lock_guard<std::recursive_mutex> live(liveSocketMutex());
    WebSocketImpl* socket = findLive(userToId(user));
    if (!socket) return;
    std::lock_guard<std::mutex> lock(socket->_readyStateMutex);
    if (socket->_readyState == WebSocket::CLOSED) return;
    // The library ends the connection next; its close event follows this error.
    wsLog(kLogConnectionFailed, loggableUrl(socket->_url).c_str(), kNotInflatedReason);
    socket->_readyState = WebSocket::CLOSING;
    socket->postToMainThread(EVENT_ERROR, nullptr, 0, false, WebSocket::ErrorCode::CONNECTION_FAILURE);
}

void WebSocketImpl::failConnection(lws* wsi, int code, const char* reason, WebSocket::ErrorCode error) {
    _failCode = code;
    _failReason = reason;
    std::vector<char>().swap(_receiveBuffer);
    _checkedText = 0;
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState != WebSocket::CLOSED) _readyState = WebSocket::CLOSING;
    }
    postToMainThread(EVENT_ERROR, nullptr, 0, false, error);
    lws_callback_on_writable(wsi);
}

namespace {
// Text from the server, fit for a log line: printable ASCII only, cut short.
std::string serverText(const char* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length && i < kMaxLoggedServerText; ++i) {
        char c = text[i];
        out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return out;
}
}  // namespace

int WebSocketImpl::onConnectionFailed(lws* wsi, const void* in, size_t len) {
    // The library's reason (its own words, or OpenSSL's), then what it knew besides.
    std::string reason;
    if (in && len > 0) reason.assign(static_cast<const char*>(in), strnlen(static_cast<const char*>(in), len));
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
    if (reason.empty()) reason = "no reason given";
    if (!_certificateProblem.empty()) reason += " (certificate: " + _certificateProblem + ")";
    if (wsi) {
        unsigned status = lws_http_client_http_response(wsi);
        if (status != 0 && status != kHttpSwitchingProtocols) {
            reason += " (HTTP status " + std::to_string(status) + ")";
        }
        char chosen[kMaxProtocolHeader] = {};
        int n = _requestedProtocols.empty() ? 0 : lws_hdr_copy(wsi, chosen, sizeof(chosen), WSI_TOKEN_PROTOCOL);
        if (n > 0) {
            reason += " (the server chose subprotocol \"" + serverText(chosen, static_cast<size_t>(n)) +
                      "\"; offered: " + _requestedProtocols + ")";
        }
    }
    wsLog(kLogConnectionFailed, loggableUrl(_url).c_str(), reason.c_str());
    return onConnectionError();
}

int WebSocketImpl::onWritable(lws* wsi) {
    WsThreadHelper* helper = WsThreadHelper::current();
    if (!helper) return 0;
    WsThreadHelper::Connection* record = helper->connection(_id);
    // The close frame is out: only the server's answer (or the library's time-out) ends
    // the connection now.
    if (record && record->closeHanded) return 0;
    if (_failCode != 0) {
        // A failed connection closes at once, whatever is still queued.
        return handClose(wsi, record, _failCode, _failReason);
    }
    bool closing = false;
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        closing = _readyState == WebSocket::CLOSING || _readyState == WebSocket::CLOSED;
    }
    // Messages accepted before a close still leave first, as in a browser.
    if (closing && !hasQueuedMessages(helper)) {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        return handClose(wsi, record, _hasCloseReason ? _closeCode : 0, _closeReason);
    }

    bool more = false;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(helper->messageMutex);
        auto& list = helper->messageList;
        auto it = std::find_if(list.begin(), list.end(), [this](const ServiceMessage* m) {
            return m->socketId == _id && (m->kind == ServiceMessage::TEXT || m->kind == ServiceMessage::BINARY);
        });
        if (it != list.end()) {
            ServiceMessage* message = *it;
            WebSocket::MessageData* data = message->data;
            bool drop = true;
            if (data && data->bytes && data->len == 0) {
                failed = !writeEmptyFrame(wsi, message->kind == ServiceMessage::TEXT ? kOpcodeText : kOpcodeBinary);
            } else if (data && data->bytes) {
                int left = data->len - data->issued;
                int n = std::min(left, kFrameSize);
                if (!data->ext) {
                    data->ext = new WriteFrame();
                    data->ext->payload = data->bytes + data->issued;
                    data->ext->payloadSize = n;
                    data->ext->frameLength = n;
                }
                int flags = 0;
                if (data->issued == 0) {
                    flags = message->kind == ServiceMessage::TEXT ? LWS_WRITE_TEXT : LWS_WRITE_BINARY;
                    if (data->len > kFrameSize) flags |= LWS_WRITE_NO_FIN;
                } else {
                    flags = n == left ? LWS_WRITE_CONTINUATION : (LWS_WRITE_CONTINUATION | LWS_WRITE_NO_FIN);
                }
                WriteFrame* frame = data->ext;
                int written =
                    lws_write(wsi, reinterpret_cast<unsigned char*>(frame->payload),
                              static_cast<size_t>(frame->payloadSize), static_cast<lws_write_protocol>(flags));
                // The library keeps what the socket did not take and sends it itself, so
                // anything short of the whole frame is a failure.
                if (written < 0 || written != frame->payloadSize) {
                    failed = true;
                } else if (left > frame->frameLength) {
                    data->issued += frame->frameLength;
                    delete frame;
                    data->ext = nullptr;
                    drop = false;
                }
            }
            if (drop) {
                deleteMessage(message);
                list.erase(it);
            }
            more = !failed && std::any_of(list.begin(), list.end(), [this](const ServiceMessage* m) {
                return m->socketId == _id && m->kind != ServiceMessage::CONNECT;
            });
        }
    }
    if (failed) {
        if (record) record->closeHanded = true;
        _closeState.store(CLOSE_ASYNC);
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState != WebSocket::CLOSED) _readyState = WebSocket::CLOSING;
        return -1;
    }
    if (more || closing) lws_callback_on_writable(wsi);
    return 0;
}

}  // namespace network
}  // namespace orvel
