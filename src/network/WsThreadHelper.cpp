// A WebSocket service thread: it owns the library context, runs one pass over the
// queued work between waits in the library, and sleeps there until a socket has
// traffic or another thread wakes it. Retired, it ends once the connections it still
// has are closed. Threads as marked in the header.
#include "network/WsThreadHelper.h"

#include "base/Scheduler.h"
#include "network/WebSocketImpl.h"
#include "os/OS.h"

#include <libwebsockets.h>

#include <utility>

namespace orvel {
namespace network {

namespace {
thread_local WsThreadHelper* tCurrentHelper = nullptr;
constexpr int kServiceTimeoutIgnored = 0;  // the library waits until an event or a wake
constexpr const char* kThreadName = "ws-service";
}  // namespace

WsThreadHelper::WsThreadHelper() = default;

WsThreadHelper::~WsThreadHelper() {
    joinWebSocketThread();
    for (ServiceMessage* message : messageList) delete message;
}

WsThreadHelper* WsThreadHelper::current() { return tCurrentHelper; }

WsThreadHelper::Connection* WsThreadHelper::connection(uint64_t socketId) {
    auto it = connections.find(socketId);
    return it == connections.end() ? nullptr : &it->second;
}

bool WsThreadHelper::hasOpenConnections() const {
    for (const auto& entry : connections) {
        if (entry.second.established && !entry.second.ended) return true;
    }
    return false;
}

bool WsThreadHelper::takeFarewell(uint64_t socketId, Farewell* out) {
    std::lock_guard<std::mutex> lock(messageMutex);
    auto it = farewells.find(socketId);
    if (it == farewells.end()) return false;
    *out = std::move(it->second);
    farewells.erase(it);
    return true;
}

bool WsThreadHelper::createWebSocketThread() {
    if (_thread) return true;
    _thread = new std::thread([this] { serviceThreadMain(); });
    return true;
}

void WsThreadHelper::quitWebSocketThread() {
    {
        std::lock_guard<std::mutex> lock(messageMutex);
        _quit.store(true);
    }
    wake();
}

void WsThreadHelper::retire() {
    {
        std::lock_guard<std::mutex> lock(messageMutex);
        _retired.store(true);
    }
    wake();
}

bool WsThreadHelper::revive() {
    std::lock_guard<std::mutex> lock(messageMutex);
    if (_ending) return false;
    _retired.store(false);
    return true;
}

bool WsThreadHelper::ended() const {
    std::lock_guard<std::mutex> lock(_endMutex);
    return _ended;
}

bool WsThreadHelper::waitUntilEnded(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(_endMutex);
    return _endCondition.wait_until(lock, deadline, [this] { return _ended; });
}

void WsThreadHelper::joinWebSocketThread() {
    if (!_thread) return;
    if (_thread->joinable()) _thread->join();
    delete _thread;
    _thread = nullptr;
}

void WsThreadHelper::postToServiceThread(ServiceMessage* message) {
    {
        std::lock_guard<std::mutex> lock(messageMutex);
        messageList.push_back(message);
    }
    wake();
}

void WsThreadHelper::wake() {
    {
        std::lock_guard<std::mutex> lock(_contextMutex);
        if (_context) lws_cancel_service(_context);
    }
    _idle.notify_all();
}

void WsThreadHelper::postToMainThread(std::function<void()> function) {
    if (std::shared_ptr<Scheduler> scheduler = getSharedScheduler()) {
        scheduler->performFunctionInMainThread(function);
    }
}

void WsThreadHelper::serviceThreadMain() {
    tCurrentHelper = this;
    os::setCurrentThreadName(kThreadName);
    lws_context* context = WebSocketImpl::createServiceContext(this);
    {
        std::lock_guard<std::mutex> lock(_contextMutex);
        _context = context;
    }
    while (!_quit.load()) {
        WebSocketImpl::servicePass(this);
        {
            // Decided under the lock revive() takes: a thread that ends is never revived.
            std::lock_guard<std::mutex> lock(messageMutex);
            _ending = _retired.load() && !hasOpenConnections();
        }
        if (_ending) break;
        if (context) {
            lws_service(context, kServiceTimeoutIgnored);
            continue;
        }
        // No library context: connect requests fail at once; sleep until the next one.
        std::unique_lock<std::mutex> lock(messageMutex);
        _idle.wait(lock, [this] {
            if (_quit.load() || _retired.load()) return true;
            for (const ServiceMessage* message : messageList) {
                if (message->kind == ServiceMessage::CONNECT) return true;
            }
            return false;
        });
    }
    if (context) {
        {
            std::lock_guard<std::mutex> lock(_contextMutex);
            _context = nullptr;
        }
        lws_context_destroy(context);
    }
    connections.clear();
    tCurrentHelper = nullptr;
    {
        std::lock_guard<std::mutex> lock(_endMutex);
        _ended = true;
    }
    _endCondition.notify_all();
}

}  // namespace network
}  // namespace orvel
