// Transfer state of one download: the process-wide claim on temporary file names, the
// partial file and its record, judging an answer's head, and the body and header
// writers libcurl calls. Thread rules are per member (see the header).
#include "network/DownloadTaskCURL.h"

#include "network/CurlSupport.h"
#include "network/ResumeRecord.h"
#include "os/OS.h"
#include "platform/FileUtils.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace orvel {
namespace network {

namespace {

constexpr size_t kDataTaskInitialCapacity = 16384;
// A body in memory is bounded like every other buffer of ours (orvel::Data's size type).
constexpr size_t kMaxDataTaskBytes = INT32_MAX;
// Header text of one transfer; a server that sends more is refused.
constexpr size_t kMaxHeaderText = 1024 * 1024;
constexpr int kHttpOk = 200;
constexpr int kHttpPartialContent = 206;

// Temporary file names in use by live tasks. Built on first use and never destroyed,
// so a worker that drops a task during exit still finds it.
struct TempFileNames {
    std::mutex mutex;
    std::set<std::string> names;
};

TempFileNames& tempFileNames() {
    static TempFileNames* names = new TempFileNames();
    return *names;
}

bool claimTempFileName(const std::string& name) {
    TempFileNames& set = tempFileNames();
    std::lock_guard<std::mutex> guard(set.mutex);
    return set.names.insert(name).second;
}

void releaseTempFileNameEntry(const std::string& name) {
    TempFileNames& set = tempFileNames();
    std::lock_guard<std::mutex> guard(set.mutex);
    set.names.erase(name);
}

}  // namespace

DownloadTaskCURL::~DownloadTaskCURL() {
    if (requestHeaders) curlApi().slist_free_all(requestHeaders);
    // An empty partial file holds nothing to resume from.
    const bool empty = heldBytes() == 0;
    _file.close(false);
    if (_ownsTempFileName && !_tempFileSettled && empty) removePartialFile();
    // After the removal: a task that claims the name next finds no file of ours.
    releaseTempFileName();
}

bool DownloadTaskCURL::init(const std::string& storagePath, const std::string& tempSuffix) {
    if (storagePath.empty()) return true;
    fileName = storagePath;
    tempFileName = storagePath + tempSuffix;

    // The partial file must sit beside the final one under another name: a suffix that
    // is empty or names a folder would write over the target or outside its folder.
    if (tempSuffix.empty() || tempSuffix.find_first_of("/\\") != std::string::npos) {
        setError(DownloadTask::ErrorBadArguments, 0, "Invalid temporary file name suffix:" + tempSuffix);
        return false;
    }
    if (!claimTempFileName(tempFileName)) {
        setError(DownloadTask::ErrorFileOperation, 0,
                 "More than one download file task write to same file:" + tempFileName);
        return false;
    }
    _ownsTempFileName = true;

    size_t slash = tempFileName.find_last_of("/\\");
    if (slash == std::string::npos) {
        setError(DownloadTask::ErrorBadArguments, 0, "Can't find dirname in storagePath.");
        return false;
    }
    std::string dir = tempFileName.substr(0, slash + 1);
    FileUtils* files = FileUtils::getInstance();
    if (!files || (!files->isDirectoryExist(dir) && !files->createDirectory(dir))) {
        setError(DownloadTask::ErrorFileOperation, 0, "Can't create dir:" + dir);
        return false;
    }
    _openPath = files->getSuitableFOpen(tempFileName);
    _recordPath = ResumeRecord::pathFor(_openPath);
    return true;
}

void DownloadTaskCURL::forgetAnswer() {
    _resumeFrom = 0;
    _resumeValidator.clear();
    _recordedLength = -1;
    _promisedBytes = -1;
    _judged = false;
    _startOver = false;
    _headerBytes = 0;
    head.reset();
    refusal.clear();
    refusalCode = DownloadTask::ErrorTransfer;
    refusalInternal = 0;
    curlMessage[0] = '\0';
    // Odd while the counters are reset: the main thread reads none of a half-reset set.
    _progressEpoch.fetch_add(1);
    totalBytesExpected = 0;
    resumedBytes = 0;
    bodyBytes = 0;
    _progressEpoch.fetch_add(1);
}

bool DownloadTaskCURL::startTransfer(const std::string& url) {
    _url = url;
    forgetAnswer();
    {
        std::lock_guard<std::mutex> guard(lock);
        errCode = DownloadTask::ErrorNone;
        errCodeInternal = 0;
    }
    if (tempFileName.empty()) {
        buf.clear();
        buf.reserve(kDataTaskInitialCapacity);
        return true;
    }
    if (!beginFileChange()) return false;  // abandoned: never reported
    bool ok = _file.isOpen() || _file.open(_openPath);
    if (ok) {
        _fileOpened = true;
        const int64_t held = _file.size();
        ResumeRecord record;
        if (held > 0 && ResumeRecord::read(_recordPath, &record) && record.url == url &&
            (record.length < 0 || held <= record.length)) {
            _hasRecord = true;
            _resumeValidator = record.validator;
            _recordedLength = record.length;
            // A file that holds the whole body asks for its last byte again: the answer
            // says whether it is still that version.
            _resumeFrom = held == record.length ? held - 1 : held;
            ok = _resumeFrom == held || _file.truncate(_resumeFrom);
        } else {
            // Bytes of another URL, of no known version, or past the body's end start nothing.
            os::removeFile(_recordPath);
            _hasRecord = false;
            ok = held == 0 || _file.truncate();
        }
    }
    endFileChange();
    if (!ok) setError(DownloadTask::ErrorFileOperation, 0, "Can't open file:" + tempFileName);
    return ok;
}

DownloadTaskCURL::Verdict DownloadTaskCURL::judgeAnswer() {
    _judged = true;
    const int status = head.status();
    if (_resumeFrom > 0 && status == kHttpPartialContent) {
        // The rest of the version the partial file holds, from its end to the body's end,
        // whose whole length is known: the answer's, else the record's (both alike when
        // both are named). Its body must then hold exactly the range (judgeLength).
        int64_t first = 0, last = 0, complete = -1;
        const bool named = ResumeRecord::parseContentRange(head.contentRange(), &first, &last, &complete);
        const int64_t whole = complete >= 0 ? complete : _recordedLength;
        // `last == whole - 1`, not `last + 1 == whole`: a range may name the largest count.
        const bool continues = named && first == _resumeFrom && whole >= 0 && last == whole - 1 &&
                               (_recordedLength < 0 || whole == _recordedLength) &&
                               ResumeRecord::sameVersion(head, _resumeValidator);
        if (!continues) {
            _startOver = true;
            return Verdict::StartOver;
        }
        totalBytesExpected = whole;
        resumedBytes = _resumeFrom;
        _promisedBytes = last - first + 1;
        return Verdict::Take;
    }
    if (status != kHttpOk) {
        refusal = "When request url(" + _url + ") header info, return unexcept http response code(" +
                  std::to_string(status) + ")";
        return Verdict::Refuse;
    }
    totalBytesExpected = head.contentLength();
    if (!tempFileName.empty() && !takeFreshBody()) {
        refusalCode = DownloadTask::ErrorFileOperation;
        refusal = "Can't open file:" + tempFileName;
        return Verdict::Refuse;
    }
    return Verdict::Take;
}

DownloadTaskCURL::Verdict DownloadTaskCURL::judgeLength(int64_t bytes, bool ended) {
    // A whole body (200) is held to its Content-Length by libcurl itself.
    if (_promisedBytes < 0) return Verdict::Take;
    if (bytes > _promisedBytes) {
        // Not the range it named: nothing past it is written, and the body starts over.
        _startOver = true;
        return Verdict::StartOver;
    }
    if (ended && bytes < _promisedBytes) {
        // Cut short, as libcurl reports a body shorter than its Content-Length: the bytes
        // that came are of the version asked for, and a later task resumes from them.
        refusalCode = DownloadTask::ErrorTransfer;
        refusalInternal = CURLE_PARTIAL_FILE;
        refusal = curlApi().easy_strerror(CURLE_PARTIAL_FILE);
        return Verdict::Refuse;
    }
    return Verdict::Take;
}

DownloadTaskCURL::Verdict DownloadTaskCURL::judgeEnd() {
    if (!_judged) {
        // An answer without a body byte is judged all the same.
        const Verdict verdict = judgeAnswer();
        if (verdict != Verdict::Take) return verdict;
    }
    return judgeLength(bodyBytes.load(), true);
}

bool DownloadTaskCURL::takeFreshBody() {
    ResumeRecord record;
    record.url = _url;
    record.validator = head.acceptsByteRanges() ? ResumeRecord::validatorOf(head) : std::string();
    record.length = head.contentLength();
    // Never once the task is abandoned: another task may own the file by now.
    if (!beginFileChange()) return false;
    // The old record goes before the bytes it named: a crash in between leaves bytes of
    // no known origin, which the next transfer drops.
    if (_hasRecord) os::removeFile(_recordPath);
    _hasRecord = false;
    const bool emptied = _file.size() == 0 || _file.truncate();
    if (emptied && !record.validator.empty()) _hasRecord = record.write(_recordPath);
    endFileChange();
    return emptied;
}

bool DownloadTaskCURL::startOver() {
    forgetAnswer();
    if (tempFileName.empty()) return true;
    bool ok = beginFileChange();
    if (ok) {
        os::removeFile(_recordPath);
        _hasRecord = false;
        ok = _file.truncate();
        endFileChange();
    }
    if (!ok) setError(DownloadTask::ErrorFileOperation, 0, "Can't open file:" + tempFileName);
    return ok;
}

void DownloadTaskCURL::endTransfer() {
    if (requestHeaders) {
        curlApi().slist_free_all(requestHeaders);
        requestHeaders = nullptr;
    }
    if (tempFileName.empty() || !_fileOpened) return;
    // Abandoned: the file is never written again, and the task state closes it.
    if (!beginFileChange()) return;
    const bool complete = errCode == DownloadTask::ErrorNone;
    _closedSize = _file.size();
    // A finished file reaches the disk before it takes its final name.
    const bool closed = _file.close(complete);
    endFileChange();
    if (complete && !closed) setError(DownloadTask::ErrorFileOperation, 0, "Can't close file:" + tempFileName);
}

void DownloadTaskCURL::setError(int code, int codeInternal, const std::string& description) {
    std::lock_guard<std::mutex> guard(lock);
    errCode = code;
    errCodeInternal = codeInternal;
    errDescription = description;
}

// No lock: the main thread never touches the file or the body during the transfer, so
// growing a large body (a copy of all of it) never holds up a frame.
size_t DownloadTaskCURL::writeDataProc(const unsigned char* bytes, size_t size, size_t count) {
    if (size != 0 && count > SIZE_MAX / size) return 0;
    if (!_judged) {
        // The length rule of every HTTP user of the engine: a body whose length cannot
        // be taken is not written (libcurl would stop at what it read of the number).
        if (!head.lengthError().empty()) {
            _judged = true;
            refusal = head.lengthError();
            return 0;
        }
        if (judgeAnswer() != Verdict::Take) return 0;
    }
    const size_t total = size * count;
    // Held to the largest count: anything near it is past every range anyway.
    const int64_t body = bodyBytes.load();
    const uint64_t room = static_cast<uint64_t>(INT64_MAX - body);
    if (judgeLength(body + static_cast<int64_t>(std::min<uint64_t>(total, room)), false) != Verdict::Take) return 0;
    size_t written = 0;
    if (!tempFileName.empty()) {
        if (!beginFileChange()) return 0;
        written = _file.write(bytes, total);
        endFileChange();
    } else {
        if (total > kMaxDataTaskBytes - std::min(buf.size(), kMaxDataTaskBytes)) return 0;
        if (buf.size() + total > buf.capacity()) {
            buf.reserve(std::max(buf.capacity() * 2, buf.size() + total));
        }
        buf.insert(buf.end(), bytes, bytes + total);
        written = total;
    }
    if (written > 0) bodyBytes.fetch_add(static_cast<int64_t>(written));
    return written;
}

bool DownloadTaskCURL::takeProgress(int64_t* received, int64_t* totalReceived, int64_t* totalExpected) {
    const uint32_t epoch = _progressEpoch.load();
    if (epoch & 1) return false;  // a restart is under way: read at the next poll
    // The resumed size and the total are stored before the body's first byte, so they
    // are read after it.
    const int64_t body = bodyBytes.load();
    const int64_t resumed = resumedBytes.load();
    const int64_t expected = totalBytesExpected.load();
    if (_progressEpoch.load() != epoch) return false;
    if (epoch != _reportedEpoch) {
        // The body started over within the task: what is told counts from there.
        _reportedEpoch = epoch;
        _reportedBodyBytes = 0;
    }
    if (body == _reportedBodyBytes) return false;
    *received = body - _reportedBodyBytes;
    *totalReceived = resumed + body;
    *totalExpected = expected;
    _reportedBodyBytes = body;
    return true;
}

size_t DownloadTaskCURL::writeHeaderProc(const char* bytes, size_t size, size_t count) {
    if (size != 0 && count > SIZE_MAX / size) return 0;
    const size_t total = size * count;
    if (total > kMaxHeaderText - std::min(_headerBytes, kMaxHeaderText)) return 0;
    _headerBytes += total;
    head.addLine(bytes, total);
    return total;
}

void DownloadTaskCURL::settleFile() {
    if (tempFileName.empty() || !_fileOpened) return;
    if (errCode == DownloadTask::ErrorNone) {
        // Only the file this task wrote takes the final name, not a link or another file
        // put at the temporary name meanwhile (the folder may be one others write to).
        if (!_file.isAt(_openPath)) {
            setError(DownloadTask::ErrorFileOperation, 0, "Temporary file was replaced meanwhile: " + tempFileName);
            dropFailedTempFile();
            return;
        }
        FileUtils* files = FileUtils::getInstance();
        // rename(2) replaces an old file in one step, so it is never lost first.
        if (files && files->renameFile(tempFileName, fileName)) {
            // Before the name is free: the task that claims it next may record a body of its own.
            os::removeFile(_recordPath);
            _hasRecord = false;
            _tempFileSettled = true;
            releaseTempFileName();
            return;
        }
        setError(DownloadTask::ErrorFileOperation, 0, "Can't renamefile from: " + tempFileName + " to: " + fileName);
    }
    dropFailedTempFile();
}

void DownloadTaskCURL::dropFailedTempFile() {
    if (!_ownsTempFileName || _tempFileSettled) return;
    _tempFileSettled = true;
    const bool interrupted =
        errCode == DownloadTask::ErrorTransfer &&
        (errCodeInternal == CURLE_COULDNT_RESOLVE_PROXY || errCodeInternal == CURLE_COULDNT_RESOLVE_HOST ||
         errCodeInternal == CURLE_COULDNT_CONNECT || errCodeInternal == CURLE_OPERATION_TIMEDOUT ||
         errCodeInternal == CURLE_PARTIAL_FILE || errCodeInternal == CURLE_GOT_NOTHING ||
         errCodeInternal == CURLE_SEND_ERROR || errCodeInternal == CURLE_RECV_ERROR);
    const bool resumable = heldBytes() > 0 && interrupted && _hasRecord;
    if (!resumable) removePartialFile();
}

int64_t DownloadTaskCURL::heldBytes() const {
    if (_file.isOpen()) return _file.size();
    return _fileOpened ? _closedSize : -1;
}

void DownloadTaskCURL::removePartialFile() {
    os::removeFile(tempFileName);
    os::removeFile(_recordPath);
    _hasRecord = false;
}

void DownloadTaskCURL::releaseTempFileName() {
    if (_ownsTempFileName.exchange(false)) releaseTempFileNameEntry(tempFileName);
}

void DownloadTaskCURL::abandon() {
    // A change under way releases the name itself as it ends (endFileChange).
    if ((_fileGate.fetch_or(kAbandoned) & kChanging) != 0) return;
    // An empty partial file holds nothing to resume from.
    if (_ownsTempFileName && !_tempFileSettled && heldBytes() == 0) removePartialFile();
    releaseTempFileName();
}

bool DownloadTaskCURL::beginFileChange() {
    int idle = 0;
    return _fileGate.compare_exchange_strong(idle, kChanging);
}

void DownloadTaskCURL::endFileChange() {
    if (_fileGate.fetch_and(~kChanging) & kAbandoned) releaseTempFileName();
}

}  // namespace network
}  // namespace orvel
