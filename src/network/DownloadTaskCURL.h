// Per-task transfer state of the libcurl downloader: counters, error, the partial
// file and its record, or the in-memory body. During a transfer the worker alone
// touches the file and the body; the main thread reads progress from atomic counters
// and never waits on the worker. Once the task is finished the main thread owns all of it.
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
    // What the head of an answer means for the body that follows it.
    enum class Verdict {
        Take,       // the body is the one asked for: written
        Refuse,     // an answer no body is taken from: the task fails with `refusal`
        StartOver,  // the range asked for did not come as asked: fetch the whole body afresh
    };

    DownloadTaskCURL() = default;
    // Any thread: closes the partial file and frees its name for other tasks. The
    // partial file of a task that never finished (its downloader went) stays for a
    // later task to resume from, unless it is empty.
    ~DownloadTaskCURL() override;

    // main thread: claims the temporary name and makes its folder. A failure is
    // recorded in the error fields. No file is opened: a task waiting for a slot holds
    // no descriptor.
    bool init(const std::string& storagePath, const std::string& tempSuffix);

    // worker: the transfer of `url` starts. A file task opens its partial file, and keeps
    // the bytes in it only when its record names this URL and a version to ask for;
    // others are dropped with the record. False (the error set) when the file cannot
    // be opened.
    bool startTransfer(const std::string& url);
    // worker: where the body is asked from (0: all of it) and the version the bytes
    // before it are of (sent as If-Range).
    int64_t resumeFrom() const { return _resumeFrom; }
    const std::string& resumeValidator() const { return _resumeValidator; }
    // worker: judges the head of the answer whose body arrives, once, at its first body
    // byte or when it ended without one. Taking a fresh body drops what the partial
    // file held and records the new body's URL and version when it can be resumed.
    Verdict judgeAnswer();
    // worker: the transfer ended without a libcurl error: whether its body is whole as
    // its answer promised (an answer that sent no body byte is judged here first). A
    // range that brought fewer bytes than it names is refused as a cut transfer (its
    // file and record kept for a later resume); see judgeLength.
    Verdict judgeEnd();
    bool wantsStartOver() const { return _startOver; }
    // worker: empties the partial file and drops its record, to fetch the whole body
    // from the start on the same handle. False (the error set) when the file cannot be emptied.
    bool startOver();
    // worker: the transfer is over: closes the partial file, reaching the disk first
    // when the task succeeded, so a finished task waiting for its report holds no descriptor.
    void endTransfer();

    size_t writeDataProc(const unsigned char* bytes, size_t size, size_t count);
    size_t writeHeaderProc(const char* bytes, size_t size, size_t count);
    // any thread
    void setError(int code, int codeInternal, const std::string& description);

    // main thread, once the task is reported: a complete file takes its final name
    // (its record goes), and a failed task removes its partial file unless a later task
    // can resume it (see dropFailedTempFile).
    void settleFile();

    // Any thread: lets another task use the temporary name (once, whoever comes first).
    void releaseTempFileName();
    // main thread: the task's downloader is gone. Its file is never written again, and
    // its name is free at once, or as soon as a write under way on the worker ends.
    void abandon();

    // main thread: the bytes that arrived since the last call (false when none did),
    // with the body's total so far and the size the server named. Takes no lock. After
    // the body started over within the task, it counts from there.
    bool takeProgress(int64_t* received, int64_t* totalReceived, int64_t* totalExpected);
    // any thread: the body's bytes so far, including a resumed file's.
    int64_t totalBytesReceived() const { return resumedBytes.load() + bodyBytes.load(); }

    std::mutex lock;                                // error fields
    ResponseHead head;                              // worker: the responses of the transfer under way
    std::string refusal;                            // worker: why the worker stopped the transfer itself
    int refusalCode = DownloadTask::ErrorTransfer;  // worker: the error code it is reported with
    int refusalInternal = 0;                        // worker: and the internal code
    char curlMessage[CURL_ERROR_SIZE] = {};         // worker: libcurl's error buffer of the transfer under way
    curl_slist* requestHeaders = nullptr;           // worker: If-Range of a resumed transfer
    std::atomic<int64_t> totalBytesExpected{0};     // -1 when the server gave no length
    std::atomic<int64_t> resumedBytes{0};           // already in the partial file
    std::atomic<int64_t> bodyBytes{0};              // written by this transfer
    int errCode = DownloadTask::ErrorNone;
    int errCodeInternal = 0;
    std::string errDescription;
    std::string origin;              // scheme, host and port of the URL; set before the task is queued
    std::string fileName;            // the storage path; empty for a data task
    std::string tempFileName;        // storage path + suffix; empty for a data task
    std::vector<unsigned char> buf;  // body of a data task

private:
    static constexpr int kChanging = 1;
    static constexpr int kAbandoned = 2;

    // worker: brackets every change to the partial file and its record; false once abandoned.
    bool beginFileChange();
    void endFileChange();
    // worker: nothing of an earlier answer is left to judge the next one by.
    void forgetAnswer();
    // worker: `bytes` of the body have come (ended: all of them) against what the answer
    // promised. A range's body holds exactly the bytes its Content-Range names: one more
    // starts the body over before it is written, one fewer at the end is a cut transfer.
    Verdict judgeLength(int64_t bytes, bool ended);
    // A fresh body starts: the partial file emptied, its record replaced or removed.
    bool takeFreshBody();
    // The bytes the partial file holds, or held when it was closed; -1 when never opened.
    int64_t heldBytes() const;
    // Removes the partial file and its record (never a file this task did not claim).
    void removePartialFile();
    // main thread, once the task failed, its partial file closed: removes that file
    // unless a later task can resume it, that is unless it holds bytes of a body whose
    // transfer the network only interrupted (the server unreachable, the connection cut
    // or timed out) and whose record names its URL and version. An answer refused, a
    // short write, a file error: removed.
    void dropFailedTempFile();

    std::atomic<bool> _ownsTempFileName{false};
    std::atomic<int> _fileGate{0};   // kChanging while the worker changes the file; kAbandoned
    std::string _openPath;           // the partial file's path as it is opened
    std::string _recordPath;         // its record's
    std::string _url;                // worker: of the transfer under way
    os::AppendFile _file;            // the partial file, open during the transfer
    bool _fileOpened = false;        // worker, then main thread: the transfer opened the file
    int64_t _closedSize = -1;        // the partial file's length when it was closed
    bool _hasRecord = false;         // the partial file's bytes are of the body its record names
    int64_t _resumeFrom = 0;         // worker
    std::string _resumeValidator;    // worker
    int64_t _recordedLength = -1;    // worker: the whole body's length the record names
    int64_t _promisedBytes = -1;     // worker: the bytes of the range taken; -1 for a whole body
    bool _judged = false;            // worker: the answer's head was judged
    bool _startOver = false;         // worker: the answer asked to fetch the body afresh
    bool _tempFileSettled = false;   // main thread: kept or removed as its task ended
    size_t _headerBytes = 0;         // worker: of the transfer under way
    int64_t _reportedBodyBytes = 0;  // main thread
    uint32_t _reportedEpoch = 0;     // main thread: of the counters last told

    // Bumped twice as the worker resets the counters for a new answer (odd meanwhile), so
    // the main thread takes them only as one set, and knows when the body starts over.
    std::atomic<uint32_t> _progressEpoch{0};
};

}  // namespace network
}  // namespace orvel
