// Per-task transfer state of the libcurl downloader: counters, error, the partial
// file or the in-memory body. During a transfer the worker alone touches the file and
// the body; the main thread reads progress from atomic counters and never waits on the
// worker. Once the task is finished the main thread owns all of it.
#pragma once

#include "network/DownloadTask.h"
#include "network/ResponseHead.h"
#include "os/AppendFile.h"

#include <curl/curl.h>

#include <atomic>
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
    // Any thread: closes the partial file and frees its name for other tasks. The
    // partial file of a task that never finished (its downloader went) stays for a
    // later task to resume from, unless it is empty.
    ~DownloadTaskCURL() override;

    // main thread: claims the temporary name and opens the partial file (or, for a
    // data task, makes room for the body). A failure is recorded in the error fields.
    bool init(const std::string& storagePath, const std::string& tempSuffix);

    // worker
    void resetForTransfer();
    // The body pass starts on the same handle: its responses are read afresh.
    void resetForBody();
    size_t writeDataProc(const unsigned char* bytes, size_t size, size_t count);
    size_t writeHeaderProc(const char* bytes, size_t size, size_t count);
    // any thread
    void setError(int code, int codeInternal, const std::string& description);

    // Any thread: lets another task use the temporary name (once, whoever comes first).
    void releaseTempFileName();
    // main thread: the task's downloader is gone. Its file is never written again, and
    // its name is free at once, or as soon as a write under way on the worker ends.
    void abandon();
    // worker: brackets every change to the partial file; false once abandoned.
    bool beginFileChange();
    void endFileChange();
    // main thread, once the task failed, its partial file closed: removes that file
    // (holding `heldBytes`) unless a later task can resume from it, that is unless it
    // holds bytes of a body whose transfer the network only interrupted (the server
    // unreachable, the connection cut or timed out) from a server that takes ranges
    // (or one not asked yet). An answer refused, a short write, a file error: removed.
    // Never a file this task did not claim.
    void dropFailedTempFile(int64_t heldBytes);

    // main thread: the bytes that arrived since the last call (false when none did),
    // with the body's total so far and the size the server named. Takes no lock.
    bool takeProgress(int64_t* received, int64_t* totalReceived, int64_t* totalExpected);
    // any thread: the body's bytes so far, including a resumed file's.
    int64_t totalBytesReceived() const { return resumedBytes.load() + bodyBytes.load(); }

    std::mutex lock;                             // error fields
    bool acceptRanges = false;                   // worker
    bool headerAchieved = false;                 // worker
    std::string header;                          // worker: raw header text of the header answer
    ResponseHead head;                           // worker: the responses of the pass under way
    std::string refusal;                         // worker: why the worker stopped the pass itself
    char curlMessage[CURL_ERROR_SIZE] = {};      // worker: libcurl's error buffer of the pass under way
    std::atomic<int64_t> totalBytesExpected{0};  // -1 when the server gave no length
    std::atomic<int64_t> resumedBytes{0};        // already in the partial file
    std::atomic<int64_t> bodyBytes{0};           // written by this transfer
    int errCode = DownloadTask::ErrorNone;
    int errCodeInternal = 0;
    std::string errDescription;
    std::string origin;              // scheme, host and port of the URL; set before the task is queued
    std::string fileName;            // the storage path; empty for a data task
    std::string tempFileName;        // storage path + suffix; empty for a data task
    std::vector<unsigned char> buf;  // body of a data task
    os::AppendFile fp;               // the open partial file of a file task

private:
    static constexpr int kChanging = 1;
    static constexpr int kAbandoned = 2;
    std::atomic<bool> _ownsTempFileName{false};
    std::atomic<int> _fileGate{0};   // kChanging while the worker changes the file; kAbandoned
    bool _tempFileSettled = false;   // main thread: kept or removed as its task ended
    bool _bodyStarted = false;       // worker: the pass's head was judged at its first body byte
    size_t _headerBytes = 0;         // worker: of the pass under way
    int64_t _reportedBodyBytes = 0;  // main thread
};

}  // namespace network
}  // namespace orvel
