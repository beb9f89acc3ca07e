// The service thread's library context and connection set-up: the protocol tables and
// extensions offered, one pass between waits, the library's callback of every connection,
// the connect request and what the handshake's end says.
#include "network/WebSocketShared.h"

#include "network/RequestHead.h"
#include "network/Uri.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

namespace orvel {
namespace network {

namespace wsdetail {

namespace {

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

std::atomic<bool> gFailNextVirtualHost{false};

int websocketProtocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    if (reason == LWS_CALLBACK_PROTOCOL_INIT && gFailNextVirtualHost.exchange(false)) {
        // As a protocol with data per virtual host fails: the library's clean-up of a
        // failed set-up frees that data, and reads past its table when there is none.
        lws_protocol_vh_priv_zalloc(lws_get_vhost(wsi), lws_get_protocol(wsi), 1);
        return -1;
    }
    return WebSocketImpl::protocolCallback(wsi, static_cast<int>(reason), user, in, len);
}

}  // namespace

const lws_extension* extensionTable() { return kExtensions; }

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

}  // namespace wsdetail

namespace testing {
void failNextVirtualHost() { wsdetail::gFailNextVirtualHost = true; }
}  // namespace testing

using namespace wsdetail;

namespace {
constexpr int kLibraryLogLevel = 0x38F;
constexpr unsigned kHttpFirstRedirect = 300;
constexpr unsigned kHttpLastRedirect = 399;
constexpr LogLine kLogCaFileRefused{1093, "CA file path holds a NUL byte; not connecting to %s"};
}  // namespace

lws_context* WebSocketImpl::createServiceContext(WsThreadHelper* helper) {
    lws_set_log_level(kLibraryLogLevel, onLibraryLog);
    // Once, before the library first runs: no other thread runs it yet.
    static const bool watched = [] {
        if (installFrameTap()) return true;
        wsLog(kLogFramesUnwatched);
        return false;
    }();
    (void)watched;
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
            // A frame that fails the connection was taken out of the last reads; the frames
            // before it have reached the socket by now, so its failure follows them.
            if (connection.filter.failure() && !connection.failureReported) {
                connection.failureReported = true;
                if (socket) {
                    socket->failOnViolation(connection.wsi, connection.filter.failure(), LWS_CLOSE_STATUS_PROTOCOL_ERR,
                                            connection.filter.failureReason());
                }
            }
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
    const char* violation = takeLibraryComplaint();
    if (!wsi) return 0;
    void* wsiUser = lws_wsi_user(wsi);
    if (!wsiUser) return 0;
    uint64_t id = userToId(wsiUser);
    WsThreadHelper* helper = WsThreadHelper::current();

    std::lock_guard<std::recursive_mutex> lock(liveSocketMutex());
    WsThreadHelper::Connection* record = nullptr;
    const char* unreported = nullptr;
    if (helper) {
        auto it = helper->connections.find(id);
        if (it != helper->connections.end()) {
            record = &it->second;
            if (reason == LWS_CALLBACK_CLIENT_ESTABLISHED) record->established = true;
            if (reason == LWS_CALLBACK_WSI_DESTROY) {
                record->ended = true;
                record->wsi = nullptr;
                // Ended before a pass could report its failed frame.
                if (record->established && !record->failureReported) unreported = record->filter.failure();
                record->failureReported = true;
                // A retired thread may have nothing left now: its next pass says, at once
                // (the library would sleep to its next timer, which may be half a minute).
                if (helper->isRetired()) helper->wake();
            }
        }
    }
    WebSocketImpl* socket = findLive(id);
    if (violation && socket) socket->onProtocolViolation(violation);
    if (unreported && socket) socket->onProtocolViolation(unreported);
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
    if (const char* problem = requesthead::urlProblem(_url)) {
        wsLog(kLogUrlRefused, problem, loggableUrl(_url).c_str());
        onConnectionError();
        return;
    }
    // A NUL would cut the path the library opens: refused as a url holding one is.
    if (_caFilePath.find('\0') != std::string::npos) {
        wsLog(kLogCaFileRefused, loggableUrl(_url).c_str());
        onConnectionError();
        return;
    }
    if (_protocols && !checkProtocols(_protocols->names)) {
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
    const std::shared_ptr<SSL_CTX> tls = secure ? clientTls(_caFilePath, _url) : nullptr;
    if (secure && !tls) {
        wsLog(kLogVhostFailed, loggableUrl(_url).c_str());
        onConnectionError();
        return;
    }

    const std::shared_ptr<const ProtocolTable> protocols = _protocols ? _protocols : makeDefaultProtocols();
    WsThreadHelper::Connection& entry = helper->connections[_id];
    entry.protocols = protocols;
    entry.tls = tls;

    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.gid = -1;
    info.uid = -1;
    info.protocols = protocols->entries.data();
    info.extensions = kExtensions;
    // Without the TLS option the library makes no TLS set-up for the virtual host: a
    // plain connection reads no certificates.
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    if (tls) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.provided_client_ssl_ctx = tls.get();
    }
    info.vhost_name = nullptr;
    info.finalize = [](lws_vhost*, void* arg) {
        // The library is done with the vhost, its protocol table and its TLS set-up: drop
        // the record.
        if (WsThreadHelper* current = WsThreadHelper::current()) current->connections.erase(userToId(arg));
    };
    info.finalize_arg = idToUser(_id);
    lws_vhost* vhost = lws_create_vhost(context, &info);
    // A creation that fails part way destroys the vhost, whose finalize drops the record:
    // it is looked up again.
    WsThreadHelper::Connection* record = helper->connection(_id);
    if (!vhost || !record) {
        helper->connections.erase(_id);
        wsLog(kLogVhostFailed, loggableUrl(_url).c_str());
        onConnectionError();
        return;
    }
    WsThreadHelper::Connection& connection = *record;
    connection.vhost = vhost;

    const int defaultPort = secure ? kHttpsPort : kHttpPort;
    int port = uri.getPort() != 0 ? uri.getPort() : defaultPort;
    connection.address = uri.getHostName();
    // The request target: path and query; a fragment is the game's own, never sent.
    connection.path = uri.getPath().empty() ? kRootPath : uri.getPath();
    if (!uri.getQuery().empty()) connection.path += "?" + uri.getQuery();
    // The Host line with the port when it is not the default; the Origin without the
    // user information, which holds a password.
    connection.host = requesthead::hostOf(uri, defaultPort);
    connection.origin = connection.host;
    connection.protocol = _requestedProtocols;

    lws_client_connect_info connect{};
    connect.context = context;
    connect.address = connection.address.c_str();
    connect.port = port;
    // A redirect fails the handshake, as in browsers: followed, it would send the
    // upgrade to a server the game never named.
    connect.ssl_connection = (secure ? LCCSCF_USE_SSL : 0) | LCCSCF_HTTP_NO_FOLLOW_REDIRECT;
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

bool WebSocketImpl::checkProtocols(const std::vector<std::string>& names) const {
    // What a browser's constructor refuses: each name a token, and offered once.
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (!requesthead::isToken(*it)) {
            wsLog(kLogProtocolNotToken, requesthead::shownText(*it).c_str(), loggableUrl(_url).c_str());
            return false;
        }
        if (std::find(names.begin(), it, *it) != it) {
            wsLog(kLogProtocolTwice, it->c_str(), loggableUrl(_url).c_str());
            return false;
        }
    }
    return true;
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
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE: return onPeerClose(wsi, in, len);
        case LWS_CALLBACK_WSI_DESTROY: return onConnectionClosed();
        default: return 0;
    }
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

int WebSocketImpl::onConnectionFailed(lws* wsi, const void* in, size_t len) {
    // The library's reason (its own words, or OpenSSL's), then what it knew besides.
    std::string reason;
    if (in && len > 0) reason.assign(static_cast<const char*>(in), strnlen(static_cast<const char*>(in), len));
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
    if (reason.empty()) reason = "no reason given";
    if (!_certificateProblem.empty()) reason += " (certificate: " + _certificateProblem + ")";
    if (wsi) {
        unsigned status = lws_http_client_http_response(wsi);
        if (status >= kHttpFirstRedirect && status <= kHttpLastRedirect) {
            reason += " (HTTP status " + std::to_string(status) + "; redirects are not followed)";
        } else if (status != 0 && status != kHttpSwitchingProtocols) {
            reason += " (HTTP status " + std::to_string(status) + ")";
        }
        char chosen[kMaxProtocolHeader] = {};
        int n = _requestedProtocols.empty() ? 0 : lws_hdr_copy(wsi, chosen, sizeof(chosen), WSI_TOKEN_PROTOCOL);
        if (n > 0) {
            reason += " (the server chose subprotocol \"" + requesthead::serverText(chosen, static_cast<size_t>(n)) +
                      "\"; offered: " + _requestedProtocols + ")";
        }
    }
    wsLog(kLogConnectionFailed, loggableUrl(_url).c_str(), reason.c_str());
    return onConnectionError();
}

}  // namespace network
}  // namespace orvel
