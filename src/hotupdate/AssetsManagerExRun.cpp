// The assets manager's download run: the difference between the local and the remote
// manifest becomes download jobs, progress is counted by bytes and by files, each file
// is checked (by the owner's verify callback, else against its md5) and unpacked when
// it is an archive, and at the end the files move into the storage folder with the new
// manifest written last. The running record on disk lets an interrupted run resume.
// Main thread, except the file checks and unpacking on the third async queue.
#include "base/AsyncTaskPool.h"
#include "base/MainThread.h"
#include "hotupdate/ArchiveUnpacker.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/FileDigest.h"
#include "network/Downloader.h"
#include "platform/FileUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace orvel {
namespace extension {

namespace {

using EventCode = EventAssetsManagerEx::EventCode;
using State = AssetsManagerEx::State;
using DownloadState = Manifest::DownloadState;

// Archives are unpacked on the third queue, one at a time, in the order they arrive.
constexpr int kFileCheckQueue = AsyncTaskPool::TASK_OTHER;
constexpr float kSaveStep = 0.1f;
constexpr double kPercentScale = 100.0;
constexpr size_t kMessageSize = 160;

constexpr const char* kStartMessage = "Start to update %d files from remote package.";
constexpr const char* kResumeMessage = "Resuming from previous unfinished update, %d files remains to be finished.";
constexpr const char* kVerifyFailedMessage = "Asset file verification failed after downloaded";
constexpr const char* kUnlistedMessage = "Asset is not in the remote manifest";
constexpr const char* kUnzipFailedMessage = "Unable to decompress file ";
constexpr const char* kMoveFailedMessage = "Unable to move file to ";
constexpr const char* kFolderFailedMessage = "Unable to create folder ";

std::string withSlash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

// Why a change of the file system failed, from the errno it left.
std::string reasonOf(int error) {
    return error ? std::generic_category().message(error) : std::string("refused by the file system");
}

// The folder part of a relative asset path, with its final "/" ("" at the root).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The download of a remote asset into the temporary folder.
DownloadJob jobFor(const Manifest& remote, const std::string& tempFolder, const std::string& key,
                   const ManifestAsset& asset) {
    DownloadJob job;
    job.url = remote.assetUrl(asset);
    job.storagePath = tempFolder + asset.path;
    job.assetKey = key;
    job.size = asset.size;
    return job;
}

}  // namespace

// One downloaded file checked off the main thread. Only the main thread creates and
// deletes it and touches `manager`; the worker reads the inputs and sets `outcome`.
struct AssetsManagerEx::FileCheck {
    enum class Outcome { Good, NotVerified, NotUnpacked };

    RefPtr<AssetsManagerEx> manager;
    std::string key;
    std::string path;
    std::string expectedMd5;  // empty: not checked here
    bool unpack = false;
    std::string spaceFolder;
    Outcome outcome = Outcome::Good;

    void run() {
        if (!expectedMd5.empty()) {
            std::string actual;
            if (!fileMd5Hex(path, &actual) || !md5TextMatches(expectedMd5, actual)) {
                // Bytes that fail their check never wait where a later run could take them.
                FileUtils::getInstance()->removeFile(path);
                outcome = Outcome::NotVerified;
                return;
            }
        }
        if (unpack) {
            const bool unpacked = unpackArchive(path, spaceFolder);
            FileUtils::getInstance()->removeFile(path);
            if (!unpacked) outcome = Outcome::NotUnpacked;
        }
    }
};

void AssetsManagerEx::forgetFailedRun() {
    _failedJobs.clear();
    _runFailed = false;
}

void AssetsManagerEx::resetRunCounters() {
    forgetFailedRun();
    _downloadJobs.clear();
    _bytesByAsset.clear();
    _bytesByAssetSum = 0.0;
    _nextSaveFraction = 0.0f;
    _percent = 0.0f;
    _percentByFile = 0.0f;
    _totalFiles = 0;
    _waitingFiles = 0;
    _totalBytes = 0.0;
    _downloadedBytes = 0.0;
    _sizedFiles = 0;
    _resuming = false;
    _allSizesKnown = false;
}

void AssetsManagerEx::setRecordState(const std::string& key, DownloadState state) {
    if (_recordManifest) _recordManifest->setAssetDownloadState(key, state);
}

void AssetsManagerEx::saveRecord() {
    if (_recordManifest && _recordManifest->isLoaded()) _recordManifest->save(_recordPath);
}

void AssetsManagerEx::addUnfinishedJobs(Manifest::JobMap* jobs) const {
    if (!_localManifest || !_remoteManifest || !_remoteManifest->isLoaded()) return;
    // Only a record of this very version says what is done; none says nothing is.
    const Manifest* record =
        _recordManifest && _recordManifest->isLoaded() && _recordManifest->versionMatches(_remoteManifest.get())
            ? _recordManifest.get()
            : nullptr;
    const Manifest::DiffMap diff = _localManifest->genDiff(_remoteManifest.get());
    for (const auto& entry : diff) {
        if (entry.second.kind == Manifest::DiffKind::Removed) continue;
        if (record) {
            // Done only as the file the remote manifest names now: a server may change a
            // file and keep the version.
            auto recorded = record->assetTable().find(entry.first);
            const ManifestAsset& remote = entry.second.asset;
            if (recorded != record->assetTable().end() &&
                recorded->second.downloadState == static_cast<int32_t>(DownloadState::Done) &&
                recorded->second.md5 == remote.md5 && recorded->second.path == remote.path &&
                recorded->second.compressed == remote.compressed) {
                continue;
            }
        }
        jobs->emplace(entry.first, jobFor(*_remoteManifest, _tempFolderPath, entry.first, entry.second.asset));
    }
}

void AssetsManagerEx::prepareUpdate() {
    if (_state != State::Outdated) return;
    resetRunCounters();

    if (_recordManifest && _recordManifest->isLoaded() && _recordManifest->isUpdating() &&
        _recordManifest->versionMatches(_remoteManifest.get())) {
        // The record of an interrupted update of this very version: go on from it, with every
        // asset of the difference it does not hold as done (one it never tracked too: the
        // version in use may have changed since it was written).
        saveRecord();
        addUnfinishedJobs(&_downloadJobs);
        _totalFiles = _waitingFiles = static_cast<int>(_downloadJobs.size());
        _resuming = true;
        for (const auto& entry : _downloadJobs) {
            if (entry.second.size > 0) _totalBytes += entry.second.size;
        }
    } else {
        // A fresh run keeps nothing of another in the temporary folder, whose files the end
        // of this one moves into the storage folder (also when no record was readable).
        _fileUtils->removeDirectory(_tempFolderPath);
        _recordManifest.reset();
        _fileUtils->createDirectory(_tempFolderPath);
        _remoteManifest->save(_recordPath);
        _recordManifest = _remoteManifest;
        const Manifest::DiffMap diff = _localManifest->genDiff(_remoteManifest.get());
        if (diff.empty()) {
            updateSucceed();
            return;
        }
        _downloadJobs.reserve(diff.size());
        for (const auto& entry : diff) {
            if (entry.second.kind == Manifest::DiffKind::Removed) continue;
            const ManifestAsset& asset = entry.second.asset;
            _downloadJobs.emplace(entry.first, jobFor(*_remoteManifest, _tempFolderPath, entry.first, asset));
            setRecordState(entry.first, DownloadState::Pending);
            _totalBytes += asset.size;
        }
        _recordManifest->setUpdating(true);
        saveRecord();
        _totalFiles = _waitingFiles = static_cast<int>(_downloadJobs.size());
    }
    _state = State::Prepared;
}

void AssetsManagerEx::startUpdate() {
    if (_state == State::Outdated) prepareUpdate();
    if (_state != State::Prepared) return;
    _state = State::Updating;
    _totalBytes = 0.0;
    char message[kMessageSize];
    std::snprintf(message, sizeof(message), _resuming ? kResumeMessage : kStartMessage, _totalFiles);
    dispatchUpdateEvent(EventCode::Progress, "", message);
    enqueueJobs();
}

void AssetsManagerEx::enqueueJobs() {
    _pendingKeys.clear();
    _pendingKeys.reserve(_downloadJobs.size());
    for (const auto& entry : _downloadJobs) {
        if (entry.second.size > 0) {
            ++_sizedFiles;
            _totalBytes += entry.second.size;
        }
        _pendingKeys.push_back(entry.first);
    }
    if (_sizedFiles == _totalFiles) _allSizesKnown = true;
    pumpQueue();
}

void AssetsManagerEx::pumpQueue() {
    if (_waitingFiles == 0) {
        finishRun();
        return;
    }
    // A limit below one would stop the run for good.
    const int limit = std::max(1, _maxConcurrentTask);
    while (_runningTasks < limit && !_pendingKeys.empty()) {
        const std::string key = std::move(_pendingKeys.back());
        _pendingKeys.pop_back();
        auto job = _downloadJobs.find(key);
        if (job == _downloadJobs.end()) continue;
        ++_runningTasks;
        const std::string& path = job->second.storagePath;
        const size_t slash = path.find_last_of("/\\");
        if (slash != std::string::npos) _fileUtils->createDirectory(path.substr(0, slash));
        download(job->second.url, path, key);
        setRecordState(key, DownloadState::Downloading);
    }
    if (_percentByFile / kPercentScale > _nextSaveFraction) {
        saveRecord();
        _nextSaveFraction += kSaveStep;
    }
}

void AssetsManagerEx::assetProgress(const std::string& key, double total, double downloaded) {
    // The sum of all files' bytes is kept as reports come; a file's first report
    // counts from the next report on, as the sum read here is taken before it.
    auto entry = _bytesByAsset.find(key);
    if (entry != _bytesByAsset.end()) {
        _bytesByAssetSum += downloaded - entry->second;
        entry->second = downloaded;
        _downloadedBytes = _bytesByAssetSum;
    } else {
        _downloadedBytes = _bytesByAssetSum;
        setRecordState(key, DownloadState::Downloading);
        _bytesByAsset.emplace(key, downloaded);
        _bytesByAssetSum += downloaded;
        auto job = _downloadJobs.find(key);
        if (job != _downloadJobs.end() && job->second.size == 0) {
            _totalBytes += total;
            ++_sizedFiles;
            if (_sizedFiles == _totalFiles) _allSizesKnown = true;
        }
    }
    if (_allSizesKnown && _state == State::Updating && _totalBytes > 0) {
        const float percent = static_cast<float>(_downloadedBytes * kPercentScale / _totalBytes);
        if (std::floor(percent) != std::floor(_percent)) {
            _percent = percent;
            dispatchUpdateEvent(EventCode::Progress, key);
        }
    }
}

void AssetsManagerEx::assetDownloaded(const std::string& key, const std::string& storagePath) {
    const ManifestAsset* asset = nullptr;
    if (_remoteManifest) {
        auto found = _remoteManifest->assetTable().find(key);
        if (found != _remoteManifest->assetTable().end()) asset = &found->second;
    }
    if (!asset) {
        // Nothing says what this file should be: it is never taken.
        _fileUtils->removeFile(storagePath);
        fileError(key, kUnlistedMessage);
        return;
    }
    // Downloaded files are never taken unchecked: the owner's callback decides when set,
    // else a file with an md5 in the manifest must match it.
    bool checkMd5 = false;
    if (_verifyCallback) {
        retain();
        autorelease();
        const ManifestAsset copy = *asset;
        if (!_verifyCallback(storagePath, copy)) {
            // Refused bytes never wait where a later run could take them.
            _fileUtils->removeFile(storagePath);
            fileError(key, kVerifyFailedMessage);
            return;
        }
        // The callback may have changed the manifests: look the asset up again.
        asset = nullptr;
        if (_remoteManifest) {
            auto found = _remoteManifest->assetTable().find(key);
            if (found != _remoteManifest->assetTable().end()) asset = &found->second;
        }
        if (!asset) {
            _fileUtils->removeFile(storagePath);
            fileError(key, kUnlistedMessage);
            return;
        }
    } else {
        checkMd5 = !asset->md5.empty();
    }
    if (!checkMd5 && !asset->compressed) {
        fileSuccess(key, storagePath);
        return;
    }
    auto* check = new FileCheck();
    check->manager = this;
    check->key = key;
    check->path = storagePath;
    if (checkMd5) check->expectedMd5 = asset->md5;
    check->unpack = asset->compressed;
    check->spaceFolder = _storagePath;
    // The check keeps the manager (and its slot in runningTasks) until its completion.
    workStarted();
    AsyncTaskPool::getInstance()->enqueue(
        kFileCheckQueue,
        [](void* param) {
            auto* done = static_cast<FileCheck*>(param);
            RefPtr<AssetsManagerEx> manager = std::move(done->manager);
            manager->onFileChecked(done);
            delete done;
            manager->workEnded();
        },
        check, [check] { check->run(); });
}

void AssetsManagerEx::onFileChecked(FileCheck* check) {
    if (_detached) return;
    switch (check->outcome) {
        case FileCheck::Outcome::Good: fileSuccess(check->key, check->path); break;
        case FileCheck::Outcome::NotVerified: fileError(check->key, kVerifyFailedMessage); break;
        case FileCheck::Outcome::NotUnpacked: {
            const std::string message = kUnzipFailedMessage + check->path;
            _fileUtils->removeFile(check->path);
            dispatchUpdateEvent(EventCode::UnzipFailed, "", message);
            fileError(check->key, message);
            break;
        }
    }
}

void AssetsManagerEx::fileSuccess(const std::string& key, const std::string& /*storagePath*/) {
    setRecordState(key, DownloadState::Done);
    _failedJobs.erase(key);
    if (_downloadJobs.count(key)) {
        --_waitingFiles;
        _percentByFile = static_cast<float>((_totalFiles - _waitingFiles) * kPercentScale / _totalFiles);
        dispatchUpdateEvent(EventCode::Progress);
    }
    dispatchUpdateEvent(EventCode::AssetDone, key);
    _runningTasks = std::max(0, _runningTasks - 1);
    pumpQueue();
}

void AssetsManagerEx::fileError(const std::string& key, const std::string& message, int curleCode, int curlmCode) {
    auto job = _downloadJobs.find(key);
    if (job != _downloadJobs.end()) {
        --_waitingFiles;
        _failedJobs.emplace(key, job->second);
    }
    dispatchUpdateEvent(EventCode::AssetFailed, key, message, curleCode, curlmCode);
    setRecordState(key, DownloadState::Pending);
    _runningTasks = std::max(0, _runningTasks - 1);
    pumpQueue();
}

void AssetsManagerEx::finishRun() {
    saveRecord();
    if (!_failedJobs.empty()) {
        _runFailed = true;
        _state = State::Faulted;
        dispatchUpdateEvent(EventCode::Failed);
    } else if (_state == State::Updating) {
        updateSucceed();
    }
}

void AssetsManagerEx::updateSucceed() {
    // The record goes to the storage folder last, in one rename, after every asset is in
    // place: a run cut short at any point leaves the old manifest with the record still
    // in the temporary folder, and the next start resumes it.
    // The manifest written is the record of this run, or the remote manifest itself when
    // no record of its version exists (a retry with nothing to download).
    Manifest* written = _remoteManifest.get();
    if (_recordManifest && _recordManifest->isLoaded() && _recordManifest->versionMatches(written)) {
        written = _recordManifest.get();
    }
    if (written && written->isLoaded()) written->save(_recordPath);
    const Manifest::DiffMap diff = _localManifest->genDiff(_remoteManifest.get());
    std::vector<std::pair<std::string, std::string>> unplaced;
    if (_fileUtils->isDirectoryExist(_tempFolderPath)) {
        const std::string listedRoot = withSlash(_fileUtils->fullPathForFilename(_tempFolderPath));
        std::vector<std::string> entries;
        _fileUtils->listFilesRecursively(_tempFolderPath, &entries);
        for (const std::string& entry : entries) {
            if (listedRoot.empty() || entry.compare(0, listedRoot.size(), listedRoot) != 0) continue;
            const std::string relative = entry.substr(listedRoot.size());
            if (relative.empty() || relative == kRecordFileName) continue;
            const std::string target = _storagePath + relative;
            errno = 0;
            if (relative.back() == '/') {
                if (!_fileUtils->createDirectory(target)) {
                    unplaced.emplace_back(relative, kFolderFailedMessage + target + ": " + reasonOf(errno));
                }
            } else if (!_fileUtils->renameFile(entry, target)) {
                // rename replaces the old file in one step: it is never missing meanwhile.
                unplaced.emplace_back(relative, kMoveFailedMessage + target + ": " + reasonOf(errno));
            }
        }
        // The dropped files go only with the version that drops them.
        if (unplaced.empty()) {
            for (const auto& entry : diff) {
                if (entry.second.kind == Manifest::DiffKind::Removed) {
                    _fileUtils->removeFile(_storagePath + entry.second.asset.path);
                }
            }
        }
    }
    if (unplaced.empty() && written && written->isLoaded()) {
        errno = 0;
        if (!_fileUtils->isFileExist(_recordPath) || !_fileUtils->renameFile(_recordPath, _storageManifestPath)) {
            unplaced.emplace_back(kManifestFileName,
                                  kMoveFailedMessage + _storageManifestPath + ": " + reasonOf(errno));
        }
    } else if (unplaced.empty() && _fileUtils->isFileExist(_recordPath)) {
        _fileUtils->renameFile(_recordPath, _storageManifestPath);
    }
    if (!unplaced.empty()) {
        failApplying(written, unplaced);
        return;
    }
    if (_recordManifest) _recordManifest->setUpdating(false);
    _runFailed = false;

    if (_remoteManifest) {
        _localManifest = _remoteManifest;
        _localManifest->rebase(_storagePath);
        _remoteManifest.reset();
        adoptLocalManifest();
    }
    _state = State::Current;
    dispatchUpdateEvent(EventCode::Finished);
    _fileUtils->removeDirectory(_tempFolderPath);
}

void AssetsManagerEx::failApplying(Manifest* record, const std::vector<std::pair<std::string, std::string>>& unplaced) {
    // A file that could not take its place fails the asset it came from, as a download
    // that failed does: the old manifest stays in use, and the record keeps the asset to
    // do beside what was downloaded, so a retry or the next launch completes the update.
    // Archive entries belong to the archives unpacked in their folder; a file of no asset
    // (the version file, the manifest) is named by its path and placed by the next try.
    const Manifest::AssetMap* assets = _remoteManifest ? &_remoteManifest->assetTable() : nullptr;
    std::unordered_map<std::string, std::string> keyByPath;
    std::vector<std::pair<std::string, std::string>> archives;  // folder, key
    if (assets) {
        for (const auto& asset : *assets) {
            keyByPath.emplace(asset.second.path, asset.first);
            if (asset.second.compressed) archives.emplace_back(folderOf(asset.second.path), asset.first);
        }
    }
    if (record) {
        _recordManifest = record;
        _recordManifest->setUpdating(true);
    }
    std::vector<std::pair<std::string, std::string>> failed;  // asset id, message
    std::unordered_set<std::string> named;
    for (const auto& file : unplaced) {
        const std::string& relative = file.first;
        std::vector<std::string> owners;
        auto direct = keyByPath.find(relative);
        if (direct != keyByPath.end()) {
            owners.push_back(direct->second);
        } else if (relative != kVersionFileName && relative != kManifestFileName) {
            for (const auto& archive : archives) {
                if (relative.compare(0, archive.first.size(), archive.first) == 0) owners.push_back(archive.second);
            }
        }
        if (owners.empty()) {
            if (named.insert(relative).second) failed.emplace_back(relative, file.second);
            continue;
        }
        for (const std::string& key : owners) {
            if (!named.insert(key).second) continue;
            failed.emplace_back(key, file.second);
            _failedJobs.emplace(key, jobFor(*_remoteManifest, _tempFolderPath, key, assets->at(key)));
            setRecordState(key, DownloadState::Pending);
        }
    }
    saveRecord();
    for (const auto& asset : failed) dispatchUpdateEvent(EventCode::AssetFailed, asset.first, asset.second);
    _runFailed = true;
    _state = State::Faulted;
    dispatchUpdateEvent(EventCode::Failed);
}

void AssetsManagerEx::downloadFailedAssets() {
    ORVEL_ASSERT_MAIN_THREAD("AssetsManagerEx::downloadFailedAssets");
    if (!_initialised) {
        dispatchUpdateEvent(EventCode::LocalManifestMissing);
        return;
    }
    // A retry runs again only what a run of the remote manifest in hand left failed; every
    // other state answers as a check does, or ignores the call. So it never installs a
    // version no check found newer, nor files of a manifest read before the one in hand.
    switch (_state) {
        case State::Current: dispatchUpdateEvent(EventCode::UpToDate); return;
        case State::Outdated:
        case State::Prepared: dispatchUpdateEvent(EventCode::VersionAvailable); return;
        case State::Faulted:
            if (_runFailed && _localManifest && _localManifest->isLoaded() && _remoteManifest &&
                _remoteManifest->isLoaded()) {
                break;
            }
            return;
        default: return;
    }
    _state = State::Updating;
    _downloadJobs.clear();
    _bytesByAsset.clear();
    _bytesByAssetSum = 0.0;
    _percent = 0.0f;
    _percentByFile = 0.0f;
    _totalBytes = 0.0;
    _downloadedBytes = 0.0;
    _sizedFiles = 0;
    _nextSaveFraction = 0.0f;
    _allSizesKnown = false;
    // The failed files, and any other of the difference not yet downloaded and checked:
    // the run may finish only once all are.
    _downloadJobs = _failedJobs;
    addUnfinishedJobs(&_downloadJobs);
    _totalFiles = _waitingFiles = static_cast<int>(_downloadJobs.size());
    if (!_downloadJobs.empty()) {
        enqueueJobs();
    } else {
        finishRun();
    }
}

}  // namespace extension
}  // namespace orvel
