// The process-wide HTTP client over libcurl's easy interface. `send` queues a request
// for the one long-lived network thread (first in, first out); `sendImmediate` runs a
// request at once on a thread of its own. Either way the response reaches the
// request's callback on the main thread through the scheduler's main-thread queue.
// Main thread only, except the cookie and CA file accessors (any thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orvel {
namespace network {

class HttpRequest;
class HttpResponse;

class HttpClient {
public:
    // main thread only: made by the first call, then kept for the process's life.
    static HttpClient* getInstance();
    // main thread only. Ends the client: the network thread finishes the requests
    // queued so far and stops; no callback runs any more, and the responses still
    // on their way are released unseen.
    static void destroyInstance();
    // main thread, at exit. Ends the client as destroyInstance does, but cancels the
    // transfers under way and the queued ones, and waits (a few seconds at most) for the
    // client's threads to stop, so none is left inside libcurl while the process ends.
    // A thread still running then keeps what it uses (and the requests) for good.
    static void endAtExit();

    // main thread only. A null request is ignored.
    void send(HttpRequest* request);
    void sendImmediate(HttpRequest* request);

    // main thread only. Queues the delivery of responses whose hand-off was dropped
    // (a relaunch clears the main-thread queue); they reach their callbacks at the
    // next scheduler update.
    void redeliverPendingResponses();

    // any thread. A null path means "cookieFile.txt" in the writable folder.
    void enableCookies(const char* cookieFile);
    // any thread. The CA bundle every later request verifies its peer against; empty
    // means the system's trust store. Verification itself is never switched off.
    void setSSLVerification(const std::string& caFile);
    std::string getCookieFilename() const;
    std::string getSSLVerification() const;

    virtual ~HttpClient();

    class Core;

private:
    HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::shared_ptr<Core> _core;
};

namespace testing {
// Caps of one response held in memory (the body, and all header lines of the
// transfer together); 0 restores the engine's own. Set in code by tests only.
void setResponseLimits(size_t maxBodyBytes, size_t maxHeaderBytes);
// Threads of the client still running: the network thread and immediate requests.
int runningHttpThreads();
// How long endAtExit waits for the client's threads; a negative wait restores the
// engine's own. Set in code by tests only.
void setExitWait(std::chrono::milliseconds wait);
}  // namespace testing

}  // namespace network
}  // namespace orvel
