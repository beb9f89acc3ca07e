// The downloader engine over libcurl's multi interface: one worker thread per
// downloader (alive while it has tasks) moves the bytes; the main thread polls the
// finished tasks from a 0.1 s scheduler timer. Main thread only, except the worker.
#pragma once

#include "network/IDownloaderImpl.h"

#include <functional>
#include <memory>
#include <string>

namespace orvel {

class Scheduler;

namespace network {

class DownloaderCURL : public IDownloaderImpl {
public:
    class Impl;

    // main thread only
    explicit DownloaderCURL(const DownloaderHints& hints);
    // Stops polling and lets go of the worker; unreported tasks are abandoned.
    ~DownloaderCURL() override;

    IDownloadTask* createCoTask(const std::shared_ptr<const DownloadTask>& task) override;
    // The poll timer: reports progress, finishes completed files, reports finished tasks.
    void onSchedule(float dt);

private:
    // The hand-off to the main thread: the poll timer on the application's scheduler.
    void scheduleTimer();
    void unscheduleTimer();
    void pauseTimer();
    void resumeTimer();

    std::shared_ptr<Impl> _impl;
    std::string _schedulerKey;
    std::weak_ptr<Scheduler> _scheduler;
    // Expires with this object, so a poll can tell that a callback destroyed it.
    std::shared_ptr<char> _lifeToken;
};

namespace testing {
// Worker threads of all downloaders still running, those of destroyed ones included.
int runningDownloaderWorkers();
// Called on a worker each time it leaves for lack of work, after it has let go of its
// downloader; an empty function removes it. Set in code by tests only.
void setWorkerExitHook(std::function<void()> hook);
}  // namespace testing

}  // namespace network
}  // namespace orvel
