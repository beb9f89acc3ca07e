// Downloads URLs into files or into memory and reports progress, success and failure
// through four callables. Main thread only: the callables run there, from the
// scheduler's update, never on the transfer worker.
#pragma once

#include "network/DownloadTask.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvel {
namespace network {

class IDownloaderImpl;

class Downloader {
public:
    // main thread only
    Downloader();
    explicit Downloader(const DownloaderHints& hints);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // An empty URL is reported to onTaskError at once and gives an empty pointer.
    std::shared_ptr<const DownloadTask> createDownloadDataTask(const std::string& srcUrl,
                                                               const std::string& identifier = "");
    std::shared_ptr<const DownloadTask> createDownloadFileTask(const std::string& srcUrl,
                                                               const std::string& storagePath,
                                                               const std::string& identifier = "");
    std::shared_ptr<const DownloadTask> createDownloadFileTask(const std::string& srcUrl,
                                                               const std::string& storagePath,
                                                               const std::map<std::string, std::string>& header,
                                                               const std::string& identifier = "");

    std::function<void(const DownloadTask& task, std::vector<unsigned char>& data)> onDataTaskSuccess;
    std::function<void(const DownloadTask& task)> onFileTaskSuccess;
    std::function<void(const DownloadTask& task, int64_t bytesReceived, int64_t totalBytesReceived,
                       int64_t totalBytesExpected)>
        onTaskProgress;
    std::function<void(const DownloadTask& task, int errorCode, int errorCodeInternal, const std::string& errorStr)>
        onTaskError;

private:
    std::shared_ptr<const DownloadTask> acceptTask(std::shared_ptr<DownloadTask> task);
    // Reports a request that cannot start, synchronously, and gives no task.
    std::shared_ptr<const DownloadTask> refuseTask(const DownloadTask& task, const char* errorText);

    std::unique_ptr<IDownloaderImpl> _impl;
};

}  // namespace network
}  // namespace orvel
