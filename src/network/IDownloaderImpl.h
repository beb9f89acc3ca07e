// The seam between the downloader front end and the engine that moves the bytes.
// Main thread only: the two callables are called there, never on a worker.
#pragma once

#include "network/DownloadTask.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvel {
namespace network {

class IDownloaderImpl {
public:
    using OnTaskProgress = std::function<void(const DownloadTask& task, int64_t bytesReceived,
                                              int64_t totalBytesReceived, int64_t totalBytesExpected)>;
    using OnTaskFinish = std::function<void(const DownloadTask& task, int errorCode, int errorCodeInternal,
                                            const std::string& errorStr, std::vector<unsigned char>& data)>;

    virtual ~IDownloaderImpl() = default;

    // Accepts a task; the returned state is stored in the task (which owns it).
    virtual IDownloadTask* createCoTask(const std::shared_ptr<const DownloadTask>& task) = 0;

    OnTaskProgress onTaskProgress;
    OnTaskFinish onTaskFinish;
};

}  // namespace network
}  // namespace orvel
