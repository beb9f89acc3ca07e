// The downloader front end: validates requests, hands tasks to the libcurl engine and
// turns its reports into the caller's callables. Main thread only.
#include "network/Downloader.h"

#include "network/DownloaderCURL.h"

#include <utility>

namespace orvel {
namespace network {

namespace {
constexpr const char* kDataTaskArgumentsEmpty = "URL or is empty.";
constexpr const char* kFileTaskArgumentsEmpty = "URL or storage path is empty.";
}  // namespace

Downloader::Downloader() : Downloader(DownloaderHints{}) {}

Downloader::Downloader(const DownloaderHints& hints) : _impl(new DownloaderCURL(hints)) {
    // Each callable is copied before the call: a handler may reassign it, or
    // destroy this downloader, while it runs.
    _impl->onTaskProgress = [this](const DownloadTask& task, int64_t bytesReceived, int64_t totalBytesReceived,
                                   int64_t totalBytesExpected) {
        if (!onTaskProgress) return;
        auto callback = onTaskProgress;
        callback(task, bytesReceived, totalBytesReceived, totalBytesExpected);
    };
    _impl->onTaskFinish = [this](const DownloadTask& task, int errorCode, int errorCodeInternal,
                                 const std::string& errorStr, std::vector<unsigned char>& data) {
        if (errorCode != DownloadTask::ErrorNone) {
            if (!onTaskError) return;
            auto callback = onTaskError;
            callback(task, errorCode, errorCodeInternal, errorStr);
        } else if (!task.storagePath.empty()) {
            if (!onFileTaskSuccess) return;
            auto callback = onFileTaskSuccess;
            callback(task);
        } else {
            if (!onDataTaskSuccess) return;
            auto callback = onDataTaskSuccess;
            callback(task, data);
        }
    };
}

// The engine goes first (it stops polling and lets go of its worker), then the callables.
Downloader::~Downloader() { _impl.reset(); }

std::shared_ptr<const DownloadTask> Downloader::createDownloadDataTask(const std::string& srcUrl,
                                                                       const std::string& identifier) {
    auto task = std::make_shared<DownloadTask>();
    task->requestURL = srcUrl;
    task->identifier = identifier;
    if (srcUrl.empty()) return refuseTask(*task, kDataTaskArgumentsEmpty);
    return acceptTask(std::move(task));
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadFileTask(const std::string& srcUrl,
                                                                       const std::string& storagePath,
                                                                       const std::string& identifier) {
    return createDownloadFileTask(srcUrl, storagePath, std::map<std::string, std::string>(), identifier);
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadFileTask(const std::string& srcUrl,
                                                                       const std::string& storagePath,
                                                                       const std::map<std::string, std::string>& header,
                                                                       const std::string& identifier) {
    auto task = std::make_shared<DownloadTask>();
    task->requestURL = srcUrl;
    task->storagePath = storagePath;
    task->header = header;
    task->identifier = identifier;
    if (srcUrl.empty() || storagePath.empty()) return refuseTask(*task, kFileTaskArgumentsEmpty);
    return acceptTask(std::move(task));
}

std::shared_ptr<const DownloadTask> Downloader::acceptTask(std::shared_ptr<DownloadTask> task) {
    std::shared_ptr<const DownloadTask> shared = task;
    // The engine never reads _coTask, so setting it after the worker has the task is safe.
    task->_coTask.reset(_impl->createCoTask(shared));
    return shared;
}

std::shared_ptr<const DownloadTask> Downloader::refuseTask(const DownloadTask& task, const char* errorText) {
    if (onTaskError) {
        auto callback = onTaskError;
        callback(task, DownloadTask::ErrorBadArguments, 0, errorText);
    }
    return nullptr;
}

}  // namespace network
}  // namespace orvel
