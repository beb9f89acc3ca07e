// What a download is: the hints a downloader runs with, the task a caller holds, and the
// base of an implementation's per-task state. Tasks belong to the main thread; the
// implementation may drop its share on its worker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orvel {
namespace network {

struct DownloaderHints {
    uint32_t countOfMaxProcessingTasks = 6;  // 0: no limit
    uint32_t timeoutInSeconds = 45;          // connect time-out; 0: libcurl's default
    std::string tempFileNameSuffix = ".tmp";
    // Most transfers to one origin (scheme, host and port) at the same time, so a host
    // that never answers cannot take every slot; 0: no limit of its own.
    uint32_t countOfMaxProcessingTasksPerHost = 0;
};

// Per-transfer state of an implementation, owned by its task.
class IDownloadTask {
public:
    virtual ~IDownloadTask() = default;
};

class DownloadTask {
public:
    static constexpr int ErrorNone = 0;
    static constexpr int ErrorBadArguments = -1;
    static constexpr int ErrorFileOperation = -2;
    static constexpr int ErrorTransfer = -3;

    DownloadTask() = default;
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;
    virtual ~DownloadTask() = default;

    std::string identifier;  // the caller's label, handed back in every callback
    std::string requestURL;
    std::string storagePath;                    // empty for a data task
    std::map<std::string, std::string> header;  // kept with the task, not sent

    // Set once by the downloader that accepted the task, before the caller sees it.
    std::unique_ptr<IDownloadTask> _coTask;
};

}  // namespace network
}  // namespace orvel
