// Per-task transfer state of the libcurl downloader: counters, error, the partial
// file or the in-memory body. The worker writes it during a transfer under `lock`;
// the main thread reads progress under `lock` and owns it once the task is finished.
#pragma once

#include "network/DownloadTask.h"
#include "os/AppendFile.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvel {
namespace network {

class DownloadTaskCURL : public IDownloadTask {
public:
    DownloadTaskCURL() = default;
    // Any thread: closes the partial file and frees its name for other tasks.
    ~DownloadTaskCURL() override;

    // main thread: claims the temporary name and opens the partial file (or, for a
    // data task, makes room for the body). A failure is recorded in the error fields.
    bool init(const std::string& storagePath, const std::string& tempSuffix);

    // worker
    void resetForTransfer();
    size_t writeDataProc(const unsigned char* bytes, size_t size, size_t count);
    size_t writeHeaderProc(const char* bytes, size_t size, size_t count);
    // any thread
    void setError(int code, int codeInternal, const std::string& description);

    // main thread, once the task is finished: lets another task use the temporary name.
    void releaseTempFileName();

    std::mutex lock;  // counters, error fields and file writes
    bool acceptRanges = false;
    bool headerAchieved = false;
    int64_t totalBytesExpected = 0;  // -1 when the server gave no length
    std::string header;              // raw header text of the header answer
    int64_t bytesReceived = 0;       // since the last progress report
    int64_t totalBytesReceived = 0;  // of the body, including a resumed file's bytes
    int errCode = DownloadTask::ErrorNone;
    int errCodeInternal = 0;
    std::string errDescription;
    std::string fileName;            // the storage path; empty for a data task
    std::string tempFileName;        // storage path + suffix; empty for a data task
    std::vector<unsigned char> buf;  // body of a data task
    os::AppendFile fp;               // the open partial file of a file task

private:
    bool _ownsTempFileName = false;
};

}  // namespace network
}  // namespace orvel
