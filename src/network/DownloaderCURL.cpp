// The libcurl downloader: a worker per downloader drives every transfer through one
// multi handle (one GET each, whose answer decides; a partial file is resumed with a
// range when its record names the same URL and version); the main thread polls
// progress and finished tasks from a timer.
// Threads: main (construction, tasks, polling, callables) and the worker.
#include "network/DownloaderCURL.h"

#include "base/Scheduler.h"
#include "network/CurlSupport.h"
#include "network/DownloadTaskCURL.h"
#include "network/Uri.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvel {
namespace network {

namespace {

constexpr float kPollInterval = 0.1f;
constexpr long kDefaultWaitMs = 1000;  // when libcurl names no time-out of its own
constexpr long kLowSpeedLimit = 1;     // bytes per second ...
constexpr long kLowSpeedTime = 10;     // ... for this many seconds aborts a transfer
constexpr long kMaxRedirects = 5;
constexpr long kHttpRangeNotSatisfiable = 416;

std::atomic<int> gRunningWorkers{0};
std::mutex gWorkerExitHookMutex;
std::function<void()> gWorkerExitHook;

void runWorkerExitHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(gWorkerExitHookMutex);
        hook = gWorkerExitHook;
    }
    if (hook) hook();
}

// What the per-host limit counts by: the URL's scheme, host and port, as browsers count
// connections; a URL that does not parse is its own origin (libcurl refuses it at once).
std::string originOf(const std::string& url) {
    Uri uri = Uri::parse(url);
    if (!uri.isValid()) return url;
    std::string origin = uri.getScheme() + "://" + uri.getHost() + ":" + std::to_string(uri.getPort());
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

}  // namespace

namespace testing {
int runningDownloaderWorkers() { return gRunningWorkers.load(); }

void setWorkerExitHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(gWorkerExitHookMutex);
    gWorkerExitHook = std::move(hook);
}
}  // namespace testing

// ---------------------------------------------------------------- Impl

class DownloaderCURL::Impl : public std::enable_shared_from_this<DownloaderCURL::Impl> {
public:
    struct TaskWrapper {
        std::shared_ptr<const DownloadTask> task;
        DownloadTaskCURL* coTask = nullptr;  // owned by task
    };
    struct ByTask {
        bool operator()(const TaskWrapper& a, const TaskWrapper& b) const { return a.task < b.task; }
    };

    explicit Impl(const DownloaderHints& h) : hints(h) {}

    // main thread
    void addTask(const std::shared_ptr<const DownloadTask>& task, DownloadTaskCURL* coTask);
    void startWorker();
    bool isStopped();
    void copyProcessingTasks(std::vector<TaskWrapper>& out);
    void takeFinishedTasks(std::vector<TaskWrapper>& out);
    // either thread
    void detachWorker();
    // main thread: tasks accepted and not yet reported; all of them when the downloader goes.
    void reported(const TaskWrapper& wrapper) { _unreported.erase(wrapper); }
    void abandonUnreported();

    const DownloaderHints hints;

private:
    enum class Exit { Drained, Detached, MultiFailed };

    void startWorkerLocked();
    void threadProc();
    Exit runTransfers(CURLM* multi, std::map<CURL*, TaskWrapper>& active);
    void startWaitingTasks(CURLM* multi, std::map<CURL*, TaskWrapper>& active);
    bool startBodyOver(CURLM* multi, CURL* easy, const TaskWrapper& wrapper);
    void initCurlHandle(CURL* easy, const TaskWrapper& wrapper);
    void finishTask(const TaskWrapper& wrapper);

    std::mutex _threadMutex;        // _worker and _workerMulti
    std::thread _worker;            // joinable while a worker belongs to this downloader
    CURLM* _workerMulti = nullptr;  // the running worker's handle, for wake-ups

    std::mutex _requestMutex;
    std::deque<TaskWrapper> _requestQueue;
    std::mutex _processingMutex;
    std::set<TaskWrapper, ByTask> _processingSet;
    std::mutex _finishedMutex;
    std::deque<TaskWrapper> _finishedQueue;
    std::set<TaskWrapper, ByTask> _unreported;  // main thread
};

void DownloaderCURL::Impl::addTask(const std::shared_ptr<const DownloadTask>& task, DownloadTaskCURL* coTask) {
    TaskWrapper wrapper{task, coTask};
    _unreported.insert(wrapper);
    if (coTask->errCode != DownloadTask::ErrorNone) {
        std::lock_guard<std::mutex> guard(_finishedMutex);
        _finishedQueue.push_back(std::move(wrapper));
    } else {
        std::lock_guard<std::mutex> guard(_requestMutex);
        _requestQueue.push_back(std::move(wrapper));
    }
}

void DownloaderCURL::Impl::startWorker() {
    std::lock_guard<std::mutex> guard(_threadMutex);
    if (!_worker.joinable()) {
        startWorkerLocked();
    } else if (_workerMulti) {
        // A worker waiting on slow sockets takes the new task at once, not after its wait.
        curlApi().multi_wakeup(_workerMulti);
    }
}

void DownloaderCURL::Impl::startWorkerLocked() {
    auto self = shared_from_this();  // the worker keeps this state alive for its whole run
    ++gRunningWorkers;
    _worker = std::thread([self]() mutable {
        self->threadProc();
        self.reset();
        --gRunningWorkers;
    });
}

void DownloaderCURL::Impl::detachWorker() {
    std::lock_guard<std::mutex> guard(_threadMutex);
    if (_worker.joinable()) {
        _worker.detach();
        if (_workerMulti) curlApi().multi_wakeup(_workerMulti);
    }
}

void DownloaderCURL::Impl::abandonUnreported() {
    for (const TaskWrapper& wrapper : _unreported) wrapper.coTask->abandon();
    _unreported.clear();
}

bool DownloaderCURL::Impl::isStopped() {
    std::lock_guard<std::mutex> guard(_threadMutex);
    return !_worker.joinable();
}

void DownloaderCURL::Impl::copyProcessingTasks(std::vector<TaskWrapper>& out) {
    std::lock_guard<std::mutex> guard(_processingMutex);
    out.assign(_processingSet.begin(), _processingSet.end());
}

void DownloaderCURL::Impl::takeFinishedTasks(std::vector<TaskWrapper>& out) {
    std::lock_guard<std::mutex> guard(_finishedMutex);
    out.assign(std::make_move_iterator(_finishedQueue.begin()), std::make_move_iterator(_finishedQueue.end()));
    _finishedQueue.clear();
}

void DownloaderCURL::Impl::finishTask(const TaskWrapper& wrapper) {
    wrapper.coTask->endTransfer();
    {
        std::lock_guard<std::mutex> guard(_processingMutex);
        _processingSet.erase(wrapper);
    }
    std::lock_guard<std::mutex> guard(_finishedMutex);
    _finishedQueue.push_back(wrapper);
}

void DownloaderCURL::Impl::threadProc() {
    const std::thread::id self = std::this_thread::get_id();
    std::map<CURL*, TaskWrapper> active;
    Exit exit = Exit::MultiFailed;

    CURLM* multi = curlApi().multi_init();
    if (multi) {
        {
            std::lock_guard<std::mutex> guard(_threadMutex);
            if (_worker.get_id() == self) _workerMulti = multi;
        }
        exit = runTransfers(multi, active);
        if (exit == Exit::Drained) runWorkerExitHook();
    } else {
        // Without a multi handle nothing can move: every waiting task fails.
        for (;;) {
            TaskWrapper wrapper;
            {
                std::lock_guard<std::mutex> guard(_requestMutex);
                if (_requestQueue.empty()) break;
                wrapper = std::move(_requestQueue.front());
                _requestQueue.pop_front();
            }
            wrapper.coTask->setError(DownloadTask::ErrorTransfer, 0, "Alloc curl handle failed.");
            finishTask(wrapper);
        }
    }

    // Handles still in the multi handle: their tasks were either failed above or
    // abandoned by a destroyed downloader; either way the handles go now.
    for (auto& entry : active) {
        curlApi().multi_remove_handle(multi, entry.first);
        curlApi().easy_cleanup(entry.first);
    }
    active.clear();
    {
        std::lock_guard<std::mutex> guard(_threadMutex);
        if (_workerMulti == multi) _workerMulti = nullptr;
        if (exit != Exit::Drained && _worker.get_id() == self) {
            _worker.detach();
            // Tasks that arrived meanwhile are not left waiting for a worker.
            std::lock_guard<std::mutex> request(_requestMutex);
            if (!_requestQueue.empty()) startWorkerLocked();
        }
    }
    if (multi) curlApi().multi_cleanup(multi);
}

DownloaderCURL::Impl::Exit DownloaderCURL::Impl::runTransfers(CURLM* multi, std::map<CURL*, TaskWrapper>& active) {
    const std::thread::id self = std::this_thread::get_id();
    int running = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(_threadMutex);
            if (_worker.get_id() != self) return Exit::Detached;
        }

        CURLMcode mcode = CURLM_OK;
        if (running != 0) {
            long waitMs = -1;
            curlApi().multi_timeout(multi, &waitMs);
            if (waitMs < 0) waitMs = kDefaultWaitMs;
            mcode = curlApi().multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
        }

        if (mcode == CURLM_OK && !active.empty()) {
            do {
                mcode = curlApi().multi_perform(multi, &running);
            } while (mcode == CURLM_CALL_MULTI_PERFORM);
        }
        if (mcode != CURLM_OK) {
            // The multi handle is broken: every transfer on it fails with its code.
            for (auto& entry : active) {
                entry.second.coTask->setError(DownloadTask::ErrorTransfer, mcode, curlApi().multi_strerror(mcode));
                finishTask(entry.second);
            }
            return Exit::MultiFailed;
        }

        int queued = 0;
        while (CURLMsg* message = curlApi().multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;  // the message dies with the removal
            auto it = active.find(easy);
            if (it == active.end()) continue;
            const TaskWrapper wrapper = it->second;
            curlApi().multi_remove_handle(multi, easy);

            bool complete = true;
            DownloadTaskCURL* coTask = wrapper.coTask;
            long status = 0;
            if (result == CURLE_HTTP_RETURNED_ERROR) curlApi().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (coTask->wantsStartOver() || (coTask->resumeFrom() > 0 && status == kHttpRangeNotSatisfiable)) {
                // The range did not come as asked, or lies past the body's end: the body
                // the partial file holds is no longer served. Fetched whole instead.
                complete = !startBodyOver(multi, easy, wrapper);
            } else if (result != CURLE_OK && !coTask->refusal.empty()) {
                coTask->setError(coTask->refusalCode, coTask->refusalInternal, coTask->refusal);
            } else if (libcurlRefusedLength(result, coTask->curlMessage)) {
                coTask->setError(DownloadTask::ErrorTransfer, 0, ResponseHead::notPlainLengthText());
            } else if (result != CURLE_OK) {
                const bool headerLineTooLarge = result == CURLE_OUT_OF_MEMORY && coTask->bodyBytes.load() == 0;
                coTask->setError(
                    DownloadTask::ErrorTransfer, result,
                    headerLineTooLarge ? headerLineTooLargeReason() : std::string(curlApi().easy_strerror(result)));
            } else if (!coTask->head.lengthError().empty()) {
                // An answer without a body byte is judged all the same.
                coTask->setError(DownloadTask::ErrorTransfer, 0, coTask->head.lengthError());
            } else {
                switch (coTask->judgeEnd()) {
                    case DownloadTaskCURL::Verdict::Take: break;
                    case DownloadTaskCURL::Verdict::Refuse:
                        coTask->setError(coTask->refusalCode, coTask->refusalInternal, coTask->refusal);
                        break;
                    case DownloadTaskCURL::Verdict::StartOver: complete = !startBodyOver(multi, easy, wrapper); break;
                }
            }
            if (complete) {
                curlApi().easy_cleanup(easy);
                active.erase(it);
                finishTask(wrapper);
            }
        }

        startWaitingTasks(multi, active);

        if (active.empty()) {
            // Leaving and letting go of the worker object happen under the thread lock,
            // so a task queued meanwhile either is seen here or starts a new worker.
            std::lock_guard<std::mutex> guard(_threadMutex);
            std::lock_guard<std::mutex> request(_requestMutex);
            if (_requestQueue.empty()) {
                if (_worker.get_id() == self) _worker.detach();
                return Exit::Drained;
            }
        }
    }
}

void DownloaderCURL::Impl::startWaitingTasks(CURLM* multi, std::map<CURL*, TaskWrapper>& active) {
    const uint32_t limit = hints.countOfMaxProcessingTasks;
    const uint32_t perHost = hints.countOfMaxProcessingTasksPerHost;
    std::map<std::string, uint32_t> onHost;
    if (perHost != 0) {
        for (const auto& entry : active) ++onHost[entry.second.coTask->origin];
    }
    while (limit == 0 || active.size() < limit) {
        TaskWrapper wrapper;
        {
            // The first waiting task whose host has a free slot: a host that holds all of
            // its slots does not hold up the tasks of other hosts behind it.
            std::lock_guard<std::mutex> guard(_requestMutex);
            auto next = _requestQueue.begin();
            if (perHost != 0) {
                next = std::find_if(_requestQueue.begin(), _requestQueue.end(), [&](const TaskWrapper& waiting) {
                    auto found = onHost.find(waiting.coTask->origin);
                    return found == onHost.end() || found->second < perHost;
                });
            }
            if (next == _requestQueue.end()) return;
            wrapper = std::move(*next);
            _requestQueue.erase(next);
        }
        // The partial file opens only now: a waiting task holds no descriptor.
        if (!wrapper.coTask->startTransfer(wrapper.task->requestURL)) {
            finishTask(wrapper);
            continue;
        }
        CURL* easy = curlApi().easy_init();
        if (!easy) {
            wrapper.coTask->setError(DownloadTask::ErrorTransfer, 0, "Alloc curl handle failed.");
            finishTask(wrapper);
            continue;
        }
        initCurlHandle(easy, wrapper);
        const CURLMcode mcode = curlApi().multi_add_handle(multi, easy);
        if (mcode != CURLM_OK) {
            wrapper.coTask->setError(DownloadTask::ErrorTransfer, mcode, curlApi().multi_strerror(mcode));
            curlApi().easy_cleanup(easy);
            finishTask(wrapper);
            continue;
        }
        if (perHost != 0) ++onHost[wrapper.coTask->origin];
        active.emplace(easy, wrapper);
        std::lock_guard<std::mutex> guard(_processingMutex);
        _processingSet.insert(wrapper);
    }
}

// True when the whole body is asked for again on the same handle.
bool DownloaderCURL::Impl::startBodyOver(CURLM* multi, CURL* easy, const TaskWrapper& wrapper) {
    DownloadTaskCURL* coTask = wrapper.coTask;
    if (!coTask->startOver()) return false;
    curlApi().easy_reset(easy);
    initCurlHandle(easy, wrapper);
    const CURLMcode mcode = curlApi().multi_add_handle(multi, easy);
    if (mcode != CURLM_OK) {
        coTask->setError(DownloadTask::ErrorTransfer, mcode, curlApi().multi_strerror(mcode));
        return false;
    }
    return true;
}

namespace {

size_t writeBody(char* bytes, size_t size, size_t count, void* userdata) {
    return static_cast<DownloadTaskCURL*>(userdata)->writeDataProc(reinterpret_cast<unsigned char*>(bytes), size,
                                                                   count);
}

size_t writeHeader(char* bytes, size_t size, size_t count, void* userdata) {
    return static_cast<DownloadTaskCURL*>(userdata)->writeHeaderProc(bytes, size, count);
}

}  // namespace

void DownloaderCURL::Impl::initCurlHandle(CURL* easy, const TaskWrapper& wrapper) {
    DownloadTaskCURL* coTask = wrapper.coTask;
    curlApi().easy_setopt(easy, CURLOPT_URL, wrapper.task->requestURL.c_str());
    curlApi().easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curlApi().easy_setopt(easy, CURLOPT_WRITEDATA, coTask);
    curlApi().easy_setopt(easy, CURLOPT_HEADERFUNCTION, writeHeader);
    curlApi().easy_setopt(easy, CURLOPT_HEADERDATA, coTask);
    curlApi().easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curlApi().easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curlApi().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curlApi().easy_setopt(easy, CURLOPT_ERRORBUFFER, coTask->curlMessage);
    if (coTask->requestHeaders) {
        curlApi().slist_free_all(coTask->requestHeaders);
        coTask->requestHeaders = nullptr;
    }
    if (coTask->resumeFrom() > 0) {
        // The rest of the body, only while it is still the version the partial file
        // holds: else the server sends all of it (200), and the file starts over. A range
        // of libcurl's plain kind: a 200 to it is a body like any other.
        const std::string ifRange = "If-Range: " + coTask->resumeValidator();
        coTask->requestHeaders = curlApi().slist_append(nullptr, ifRange.c_str());
        if (coTask->requestHeaders) {
            const std::string range = std::to_string(coTask->resumeFrom()) + "-";
            curlApi().easy_setopt(easy, CURLOPT_RANGE, range.c_str());
            curlApi().easy_setopt(easy, CURLOPT_HTTPHEADER, coTask->requestHeaders);
        }
    }
    if (hints.timeoutInSeconds != 0) {
        curlApi().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(hints.timeoutInSeconds));
    }
    curlApi().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    curlApi().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedTime);
    curlApi().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curlApi().easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Peers are verified against the system's trust store; the address and every
    // redirect may only be a web address, never a local file or another protocol
    // (a manifest from the network names the URLs fetched).
    curlApi().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curlApi().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curlApi().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curlApi().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
}

// ---------------------------------------------------------------- DownloaderCURL

DownloaderCURL::DownloaderCURL(const DownloaderHints& hints)
    : _impl(std::make_shared<Impl>(hints)), _lifeToken(std::make_shared<char>(0)) {
    initCurlOnce();
    char key[64];
    std::snprintf(key, sizeof(key), "DownloaderCURL(%p)", static_cast<void*>(this));
    _schedulerKey = key;
    scheduleTimer();
}

DownloaderCURL::~DownloaderCURL() {
    unscheduleTimer();
    _impl->detachWorker();
    // The storage paths of tasks never to be reported are free for new tasks at once (a
    // relaunched game downloads to the same files), not only once the worker has gone.
    _impl->abandonUnreported();
}

IDownloadTask* DownloaderCURL::createCoTask(const std::shared_ptr<const DownloadTask>& task) {
    auto* coTask = new DownloadTaskCURL();
    coTask->origin = originOf(task->requestURL);
    coTask->init(task->storagePath, _impl->hints.tempFileNameSuffix);
    // Read before the task is queued: from then on the worker owns its state.
    const bool prepared = coTask->errCode == DownloadTask::ErrorNone;
    _impl->addTask(task, coTask);
    // A task refused at preparation needs no worker, only the next poll.
    if (prepared) _impl->startWorker();
    resumeTimer();
    return coTask;
}

void DownloaderCURL::onSchedule(float) {
    // Handlers may destroy this downloader: work on copies and stop once it is gone.
    std::weak_ptr<char> alive = _lifeToken;
    std::shared_ptr<Impl> impl = _impl;
    OnTaskProgress progress = onTaskProgress;
    OnTaskFinish finish = onTaskFinish;

    std::vector<Impl::TaskWrapper> tasks;
    impl->copyProcessingTasks(tasks);
    int64_t received = 0;
    int64_t totalReceived = 0;
    int64_t totalExpected = 0;
    for (const auto& wrapper : tasks) {
        // Counters only: a transfer under way is never waited for.
        if (!wrapper.coTask->takeProgress(&received, &totalReceived, &totalExpected)) continue;
        if (progress) progress(*wrapper.task, received, totalReceived, totalExpected);
        if (alive.expired()) return;
    }

    // Seen stopped before the queue is taken, so nothing finished by the last worker
    // can slip in behind the pause.
    const bool stopped = impl->isStopped();
    impl->takeFinishedTasks(tasks);
    if (stopped) pauseTimer();

    for (const auto& wrapper : tasks) {
        DownloadTaskCURL* coTask = wrapper.coTask;
        if (coTask->takeProgress(&received, &totalReceived, &totalExpected)) {
            if (progress) progress(*wrapper.task, received, totalReceived, totalExpected);
            if (alive.expired()) return;
        }
        coTask->settleFile();
        // A failed task is done with its file: a retry from the error handler, for the
        // same path, may claim it (and resume from what it kept).
        if (coTask->errCode != DownloadTask::ErrorNone) coTask->releaseTempFileName();
        impl->reported(wrapper);
        if (finish) {
            finish(*wrapper.task, coTask->errCode, coTask->errCodeInternal, coTask->errDescription, coTask->buf);
        }
        if (alive.expired()) return;
    }
}

// ---------------------------------------------------------------- main-thread hand-off

// Created paused: an idle downloader costs nothing per frame.
void DownloaderCURL::scheduleTimer() {
    _scheduler = getSharedScheduler();
    if (auto scheduler = _scheduler.lock()) {
        scheduler->schedule([this](float dt) { onSchedule(dt); }, this, kPollInterval, true, _schedulerKey);
    }
}

void DownloaderCURL::unscheduleTimer() {
    if (auto scheduler = _scheduler.lock()) scheduler->unschedule(_schedulerKey, this);
}

void DownloaderCURL::pauseTimer() {
    if (auto scheduler = _scheduler.lock()) scheduler->pauseTarget(this);
}

void DownloaderCURL::resumeTimer() {
    if (auto scheduler = _scheduler.lock()) {
        // Scheduling again only finds the timer, unless a relaunch cleared every timer:
        // then it comes back, or tasks of a downloader that outlives the relaunch
        // would never be reported.
        scheduler->schedule([this](float dt) { onSchedule(dt); }, this, kPollInterval, false, _schedulerKey);
        scheduler->resumeTarget(this);
    }
}

}  // namespace network
}  // namespace orvel
