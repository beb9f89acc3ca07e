// Transfer state of one download: the process-wide claim on temporary file names,
// preparing the partial file, and the body and header writers libcurl calls.
// Thread rules are per member (see the header).
#include "network/DownloadTaskCURL.h"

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
// Header text of one header pass; a server that sends more is refused.
constexpr size_t kMaxHeaderText = 1024 * 1024;
constexpr size_t kHeaderReserve = 384;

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
    // An empty partial file holds nothing to resume from.
    const bool empty = fp.isOpen() && fp.size() == 0;
    fp.close(false);
    if (_ownsTempFileName && !_tempFileSettled && empty) os::removeFile(tempFileName);
    // After the removal: a task that claims the name next finds no file of ours.
    releaseTempFileName();
}

bool DownloadTaskCURL::init(const std::string& storagePath, const std::string& tempSuffix) {
    if (storagePath.empty()) {
        buf.reserve(kDataTaskInitialCapacity);
        return true;
    }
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
    if (!fp.open(files->getSuitableFOpen(tempFileName))) {
        setError(DownloadTask::ErrorFileOperation, 0, "Can't open file:" + tempFileName);
    }
    return true;
}

void DownloadTaskCURL::resetForTransfer() {
    acceptRanges = false;
    headerAchieved = false;
    totalBytesExpected = 0;
    resumedBytes = 0;
    bodyBytes = 0;
    resetForBody();
    std::lock_guard<std::mutex> guard(lock);
    errCode = DownloadTask::ErrorNone;
    errCodeInternal = 0;
    header.clear();
    header.reserve(kHeaderReserve);
}

void DownloadTaskCURL::resetForBody() {
    head.reset();
    refusal.clear();
    curlMessage[0] = '\0';
    _bodyStarted = false;
    _headerBytes = 0;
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
    if (!_bodyStarted) {
        // The length rule of every HTTP user of the engine: a body whose length cannot
        // be taken is not written (libcurl would stop at what it read of the number).
        _bodyStarted = true;
        if (!head.lengthError().empty()) {
            refusal = head.lengthError();
            return 0;
        }
    }
    const size_t total = size * count;
    size_t written = 0;
    if (!tempFileName.empty()) {
        if (!beginFileChange()) return 0;
        written = fp.write(bytes, total);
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
    // The resumed size is stored before the body's first byte, so it is read after it.
    const int64_t body = bodyBytes.load();
    if (body == _reportedBodyBytes) return false;
    *received = body - _reportedBodyBytes;
    *totalReceived = resumedBytes.load() + body;
    *totalExpected = totalBytesExpected.load();
    _reportedBodyBytes = body;
    return true;
}

size_t DownloadTaskCURL::writeHeaderProc(const char* bytes, size_t size, size_t count) {
    if (size != 0 && count > SIZE_MAX / size) return 0;
    const size_t total = size * count;
    if (total > kMaxHeaderText - std::min(_headerBytes, kMaxHeaderText)) return 0;
    _headerBytes += total;
    head.addLine(bytes, total);
    // The header pass keeps its text (ranges are looked up in it).
    if (!headerAchieved) header.append(bytes, total);
    return total;
}

void DownloadTaskCURL::dropFailedTempFile(int64_t heldBytes) {
    if (!_ownsTempFileName || _tempFileSettled) return;
    _tempFileSettled = true;
    const bool interrupted =
        errCode == DownloadTask::ErrorTransfer &&
        (errCodeInternal == CURLE_COULDNT_RESOLVE_PROXY || errCodeInternal == CURLE_COULDNT_RESOLVE_HOST ||
         errCodeInternal == CURLE_COULDNT_CONNECT || errCodeInternal == CURLE_OPERATION_TIMEDOUT ||
         errCodeInternal == CURLE_PARTIAL_FILE || errCodeInternal == CURLE_GOT_NOTHING ||
         errCodeInternal == CURLE_SEND_ERROR || errCodeInternal == CURLE_RECV_ERROR);
    const bool resumable = heldBytes > 0 && interrupted && (!headerAchieved || acceptRanges);
    if (!resumable) os::removeFile(tempFileName);
}

void DownloadTaskCURL::releaseTempFileName() {
    if (_ownsTempFileName.exchange(false)) releaseTempFileNameEntry(tempFileName);
}

void DownloadTaskCURL::abandon() {
    // A write under way releases the name itself as it ends (endFileChange).
    if ((_fileGate.fetch_or(kAbandoned) & kChanging) != 0) return;
    // An empty partial file holds nothing to resume from.
    if (_ownsTempFileName && !_tempFileSettled && fp.isOpen() && fp.size() == 0) os::removeFile(tempFileName);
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
