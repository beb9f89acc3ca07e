// The assets manager's checking half: folders, the choice of the local manifest, the
// state machine of checks and updates, the version and manifest downloads, and the
// events. The download run is in AssetsManagerExRun.cpp. Main thread only.
#include "hotupdate/AssetsManagerEx.h"

#include "base/MainThread.h"
#include "base/Scheduler.h"
#include "network/DownloadTask.h"
#include "network/Downloader.h"
#include "platform/FileUtils.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_set>
#include <vector>

namespace orvel {
namespace extension {

namespace {

using EventCode = EventAssetsManagerEx::EventCode;
using State = AssetsManagerEx::State;

constexpr const char* kEventTagPrefix = "__ov_assets_manager_";
constexpr const char* kTempSuffix = "_temp";
constexpr uint32_t kDownloadTimeoutSeconds = 45;

std::string withSlash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

// dl/ has the temporary folder dl_temp/.
std::string tempFolderOf(const std::string& storageFolder) {
    std::string temp = storageFolder;
    temp.insert(temp.size() - 1, kTempSuffix);
    return temp;
}

// A folder as the file system reaches it: links and ".." resolved through the part of
// the path that exists, the rest (folders not made yet) taken as written; no final "/".
bool resolveFolder(const std::string& path, std::filesystem::path* out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return false;
    fs::path resolved = fs::weakly_canonical(absolute, ec).lexically_normal();
    if (ec || resolved.empty()) return false;
    if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
    *out = resolved;
    return true;
}

// Whether emptying `folder` empties `kept`: it is that folder or one of its parents, by
// resolved path or, for those that exist, as the same folder on disk (a bind mount).
bool holds(const std::filesystem::path& folder, const std::filesystem::path& kept) {
    std::error_code ec;
    for (std::filesystem::path p = kept;; p = p.parent_path()) {
        if (p == folder || std::filesystem::equivalent(p, folder, ec)) return true;
        if (p == p.parent_path()) return false;
    }
}

// The storage folder is emptied when a shipped manifest is newer than the cache, and the
// temporary folder at every fresh run, so neither may be a folder that holds anything
// else of the game's: not "/" (nor empty), not the writable folder (local storage lives
// there) and none of its ancestors. Judged as the file system resolves the paths: a link
// in a parent folder reaches what it points at.
bool storageFolderIsSafe(FileUtils* files, const std::string& storagePath) {
    if (storagePath.empty()) return false;
    std::filesystem::path storage;
    std::filesystem::path temp;
    if (!resolveFolder(withSlash(storagePath), &storage) ||
        !resolveFolder(tempFolderOf(withSlash(storagePath)), &temp) || storage == storage.root_path()) {
        return false;
    }
    // Where the writable folder is or would be, made by nothing here: a check is no write,
    // and a folder made at every launch would stand where a save manager puts it back.
    const std::string writable = files->getWritablePathUnmade();
    if (writable.empty()) return true;
    std::filesystem::path kept;
    if (!resolveFolder(writable, &kept)) return false;
    return !holds(storage, kept) && !holds(temp, kept);
}

bool isLoaded(const RefPtr<Manifest>& manifest) { return manifest && manifest->isLoaded(); }

// Every manager alive in the process, for detachAll.
std::unordered_set<AssetsManagerEx*>& liveManagers() {
    static auto* managers = new std::unordered_set<AssetsManagerEx*>();
    return *managers;
}

}  // namespace

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath) {
    init(manifestUrl, storagePath);
}

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                                 const VersionCompareHandle& handle)
    : _versionCompareHandle(handle) {
    init(manifestUrl, storagePath);
}

AssetsManagerEx* AssetsManagerEx::create(const std::string& manifestUrl, const std::string& storagePath) {
    auto* manager = new AssetsManagerEx(manifestUrl, storagePath);
    manager->autorelease();
    return manager;
}

void AssetsManagerEx::init(const std::string& manifestUrl, const std::string& storagePath) {
    ORVEL_ASSERT_MAIN_THREAD("AssetsManagerEx::AssetsManagerEx");
    liveManagers().insert(this);
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<void*>(this));
    _eventTag = std::string(kEventTagPrefix) + address;
    _fileUtils = FileUtils::getInstance();

    network::DownloaderHints hints;
    hints.countOfMaxProcessingTasks = static_cast<uint32_t>(kDefaultMaxConcurrentTask);
    hints.timeoutInSeconds = kDownloadTimeoutSeconds;
    hints.tempFileNameSuffix = Manifest::kPartialSuffix;
    _downloader = std::make_shared<network::Downloader>(hints);
    // A report's own reaction starts the next piece of work before this one counts as
    // ended, so work stays under way from a run's first download to its last report.
    _downloader->onTaskError = [this](const network::DownloadTask& task, int errorCode, int errorCodeInternal,
                                      const std::string& errorStr) {
        onError(task, errorCode, errorCodeInternal, errorStr);
        workEnded();
    };
    _downloader->onTaskProgress = [this](const network::DownloadTask& task, int64_t /*bytesReceived*/,
                                         int64_t totalBytesReceived, int64_t totalBytesExpected) {
        onProgress(static_cast<double>(totalBytesExpected), static_cast<double>(totalBytesReceived), task.requestURL,
                   task.identifier);
    };
    _downloader->onFileTaskSuccess = [this](const network::DownloadTask& task) {
        onSuccess(task.requestURL, task.storagePath, task.identifier);
        workEnded();
    };

    setStoragePath(storagePath);
    if (!manifestUrl.empty()) loadLocalManifest(manifestUrl);
}

AssetsManagerEx::~AssetsManagerEx() {
    liveManagers().erase(this);
    dropDownloader();
    _localManifest.reset();
    _recordManifest.reset();
    _remoteManifest.reset();
}

void AssetsManagerEx::dropDownloader() {
    if (!_downloader) return;
    // The downloader reports only from a scheduler update on this thread: once these
    // are gone nothing can reach the manager.
    _downloader->onTaskError = nullptr;
    _downloader->onTaskProgress = nullptr;
    _downloader->onFileTaskSuccess = nullptr;
    _downloader.reset();
}

void AssetsManagerEx::detach() {
    _detached = true;
    _eventCallback = nullptr;
    _heldEvents.clear();
    _verifyCallback = nullptr;
    _versionCompareHandle = nullptr;
    dropDownloader();
    // What was under way never reports now.
    const bool wasWorking = _workUnderWay > 0;
    _workUnderWay = 0;
    WorkObserver observer = std::move(_workObserver);
    _workObserver = nullptr;
    if (wasWorking && observer) observer(false);
}

void AssetsManagerEx::workStarted() {
    if (_workUnderWay++ == 0 && _workObserver) _workObserver(true);
}

void AssetsManagerEx::workEnded() {
    if (_workUnderWay > 0 && --_workUnderWay == 0 && _workObserver) _workObserver(false);
}

void AssetsManagerEx::detachAll() {
    const std::vector<AssetsManagerEx*> managers(liveManagers().begin(), liveManagers().end());
    for (AssetsManagerEx* manager : managers) manager->detach();
}

bool AssetsManagerEx::setStoragePath(const std::string& storagePath) {
    _storageUsable = _fileUtils && storageFolderIsSafe(_fileUtils, storagePath);
    if (!_storageUsable) {
        _storagePath.clear();
        _tempFolderPath.clear();
        _versionFilePath.clear();
        _storageManifestPath.clear();
        _recordPath.clear();
        return false;
    }
    _storagePath = withSlash(storagePath);
    _fileUtils->createDirectory(_storagePath);
    _tempFolderPath = tempFolderOf(_storagePath);
    _fileUtils->createDirectory(_tempFolderPath);
    _versionFilePath = _tempFolderPath + kVersionFileName;
    _storageManifestPath = _storagePath + kManifestFileName;
    _recordPath = _tempFolderPath + kRecordFileName;
    return true;
}

void AssetsManagerEx::adoptLocalManifest() {
    _localAssets = &_localManifest->assetTable();
    _localManifest->applySearchPaths();
}

bool AssetsManagerEx::selectCachedManifest(RefPtr<Manifest>& cached) {
    if (!cached) return false;
    if (_localManifest->versionGreater(cached.get(), _versionCompareHandle)) {
        // The shipped version is newer than the cache: the cache goes.
        _fileUtils->removeDirectory(_storagePath);
        _fileUtils->createDirectory(_storagePath);
        cached.reset();
        return false;
    }
    _localManifest = cached;
    return true;
}

bool AssetsManagerEx::loadLocalManifest(const std::string& manifestUrl) {
    if (manifestUrl.empty() || _state != State::Unloaded) return false;
    if (!_storageUsable) {
        dispatchUpdateEvent(EventCode::LocalManifestMissing);
        return false;
    }
    _shippedManifestPath = manifestUrl;
    _localManifest = RefPtr<Manifest>::adopt(new Manifest());

    RefPtr<Manifest> cached;
    if (_fileUtils->isFileExist(_storageManifestPath)) {
        cached = RefPtr<Manifest>::adopt(new Manifest(_storageManifestPath));
        if (!cached->isLoaded()) {
            _fileUtils->removeFile(_storageManifestPath);
            cached.reset();
        }
    }

    // The shipped manifest is found without the cached manifest's folders in front.
    std::vector<std::string> savedSearchPaths;
    if (cached) {
        savedSearchPaths = _fileUtils->getSearchPaths();
        std::vector<std::string> trimmed = savedSearchPaths;
        for (const std::string& path : cached->getSearchPaths()) {
            auto it = std::find(trimmed.begin(), trimmed.end(), listedSearchPath(_fileUtils, path));
            if (it != trimmed.end()) trimmed.erase(it);
        }
        _fileUtils->setSearchPaths(trimmed);
    }
    _localManifest->parseFile(manifestUrl);
    if (cached) _fileUtils->setSearchPaths(savedSearchPaths);

    if (!_localManifest->isLoaded()) {
        dispatchUpdateEvent(EventCode::LocalManifestMissing);
        return false;
    }
    selectCachedManifest(cached);
    adoptLocalManifest();
    createManifests();
    _state = State::Ready;
    return true;
}

bool AssetsManagerEx::loadLocalManifest(Manifest* localManifest, const std::string& storagePath) {
    if (_state != State::Unloaded || !localManifest || !localManifest->isLoaded()) return false;
    _initialised = true;
    if (!storagePath.empty()) setStoragePath(storagePath);
    if (!_storageUsable) return false;
    _localManifest = localManifest;

    if (_fileUtils->isFileExist(_storageManifestPath)) {
        RefPtr<Manifest> cached = RefPtr<Manifest>::adopt(new Manifest(_storageManifestPath));
        if (!cached->isLoaded()) {
            _fileUtils->removeFile(_storageManifestPath);
        } else {
            selectCachedManifest(cached);
        }
    }
    adoptLocalManifest();
    createManifests();
    if (!_initialised) return false;
    _state = State::Ready;
    return true;
}

void AssetsManagerEx::createManifests() {
    _initialised = true;
    _recordManifest = RefPtr<Manifest>::adopt(new Manifest(_recordPath));
    if (_fileUtils->isFileExist(_recordPath) && !_recordManifest->isLoaded()) {
        _fileUtils->removeDirectory(_tempFolderPath);
        _recordManifest.reset();
    }
    _remoteManifest = RefPtr<Manifest>::adopt(new Manifest());
}

bool AssetsManagerEx::loadRemoteManifest(Manifest* remoteManifest) {
    if (!_initialised || (_state != State::Unloaded && _state != State::Ready) || !remoteManifest ||
        !remoteManifest->isLoaded()) {
        return false;
    }
    _remoteManifest = remoteManifest;
    forgetFailedRun();
    if (_localManifest->versionGreaterOrEquals(_remoteManifest.get(), _versionCompareHandle)) {
        settleUpToDate();
    } else {
        _state = State::Outdated;
        dispatchUpdateEvent(EventCode::VersionAvailable);
    }
    return true;
}

void AssetsManagerEx::settleUpToDate() {
    _state = State::Current;
    _fileUtils->removeDirectory(_tempFolderPath);
    dispatchUpdateEvent(EventCode::UpToDate);
}

void AssetsManagerEx::dispatchUpdateEvent(EventCode code, const std::string& assetId, const std::string& message,
                                          int curleCode, int curlmCode) {
    switch (code) {
        case EventCode::VersionAvailable:
            if (_activeRequest == Request::Check) _activeRequest = Request::None;
            break;
        case EventCode::Progress:
        case EventCode::AssetDone: break;
        default: _activeRequest = Request::None; break;
    }
    if (!_eventCallback) return;
    HeldEvent event{code, assetId, message, curleCode, curlmCode};
    // A call the owner makes from its callback never enters the callback again before it
    // returns: what it raises comes at the next frame, through the scheduler's queue as the
    // run's other reports do, so a game that retries at every failure retries once a frame
    // with its stack never growing. What is raised after it waits behind it, in order.
    if (_inEventCallback || !_heldEvents.empty()) {
        holdEvent(std::move(event));
        return;
    }
    deliverEvent(event);
}

void AssetsManagerEx::holdEvent(HeldEvent event) {
    _heldEvents.push_back(std::move(event));
    if (_heldEvents.size() > 1) return;  // their frame is asked for already
    std::shared_ptr<Scheduler> scheduler = getSharedScheduler();
    if (!scheduler) {
        // No frame loop: nothing reaches the main thread later, so nothing may wait for it.
        _heldEvents.clear();
        return;
    }
    // Work under way, so the owner stays until they are told.
    workStarted();
    RefPtr<AssetsManagerEx> self(this);
    scheduler->performFunctionInMainThread([self] {
        self->deliverHeldEvents();
        self->workEnded();
    });
}

void AssetsManagerEx::deliverHeldEvents() {
    // What these callbacks raise is held again, for the frame after.
    std::vector<HeldEvent> events;
    events.swap(_heldEvents);
    for (const HeldEvent& event : events) deliverEvent(event);
}

void AssetsManagerEx::deliverEvent(const HeldEvent& held) {
    if (!_eventCallback) return;
    // The callback may let go of the owner's last reference (a collection in script);
    // the manager stays until the pool is drained, after the code that called it here.
    retain();
    autorelease();
    auto event = RefPtr<EventAssetsManagerEx>::adopt(new EventAssetsManagerEx(
        _eventTag, this, held.code, held.assetId, held.message, held.curleCode, held.curlmCode));
    // A copy: the callback may replace or clear itself while it runs.
    const EventCallback callback = _eventCallback;
    const bool outer = _inEventCallback;
    _inEventCallback = true;
    callback(event.get());
    _inEventCallback = outer;
}

void AssetsManagerEx::checkUpdate() {
    ORVEL_ASSERT_MAIN_THREAD("AssetsManagerEx::checkUpdate");
    if (_activeRequest != Request::None) return;
    if (!_initialised || !isLoaded(_localManifest)) {
        dispatchUpdateEvent(EventCode::LocalManifestMissing);
        return;
    }
    _activeRequest = Request::Check;
    switch (_state) {
        // Prepared too: a second check (a timer, a button pressed twice) must not leave
        // its request behind, or the update it asks for would never start.
        case State::Outdated:
        case State::Prepared: dispatchUpdateEvent(EventCode::VersionAvailable); break;
        case State::Current: dispatchUpdateEvent(EventCode::UpToDate); break;
        case State::Faulted:
            _state = State::Ready;
            downloadVersion();
            break;
        case State::Ready:
        case State::VersionPending: downloadVersion(); break;
        // A state that does not act on the check (a fetch or a run under way, or a step
        // between them seen from the event callback) leaves no request: it would refuse
        // every later check and update, and no event of this call would clear it.
        default: _activeRequest = Request::None; break;
    }
}

void AssetsManagerEx::update() {
    ORVEL_ASSERT_MAIN_THREAD("AssetsManagerEx::update");
    if (_activeRequest != Request::None) return;
    if (!_initialised || !isLoaded(_localManifest)) {
        dispatchUpdateEvent(EventCode::LocalManifestMissing);
        return;
    }
    _activeRequest = Request::Update;
    switch (_state) {
        case State::Ready:
            _state = State::VersionPending;
            downloadVersion();
            break;
        case State::VersionPending: downloadVersion(); break;
        case State::VersionFetched: parseVersion(); break;
        case State::ManifestPending: downloadManifest(); break;
        case State::ManifestFetched: parseManifest(); break;
        case State::Outdated:
        case State::Prepared:
        case State::Faulted:
            if (!isLoaded(_remoteManifest)) {
                _state = State::ManifestPending;
                downloadManifest();
            } else if (_state == State::Faulted) {
                // A run that ended with failed files goes on only through a retry:
                // downloadFailedAssets, or checkUpdate then update.
                _activeRequest = Request::None;
            } else {
                startUpdate();
            }
            break;
        // As for a check: a state that does not act on the update leaves no request.
        default: _activeRequest = Request::None; break;
    }
}

void AssetsManagerEx::download(const std::string& url, const std::string& path, const std::string& id) {
    if (!_downloader) return;
    // Counted first: a task refused at once reports before the call returns.
    workStarted();
    _downloader->createDownloadFileTask(url, path, id);
}

void AssetsManagerEx::downloadVersion() {
    if (_state > State::VersionPending) return;
    const std::string& url = _localManifest->getVersionFileUrl();
    if (!url.empty()) {
        _state = State::VersionFetching;
        download(url, _versionFilePath, kVersionId);
    } else {
        _state = State::ManifestPending;
        downloadManifest();
    }
}

void AssetsManagerEx::downloadManifest() {
    if (_state != State::ManifestPending) return;
    const std::string& url = _localManifest->getManifestFileUrl();
    if (!url.empty()) {
        _state = State::ManifestFetching;
        download(url, _recordPath, kManifestId);
    } else {
        dispatchUpdateEvent(EventCode::ManifestFetchFailed);
        _state = State::Ready;
    }
}

void AssetsManagerEx::parseVersion() {
    if (_state != State::VersionFetched) return;
    forgetFailedRun();
    _remoteManifest->parseVersionFile(_versionFilePath);
    if (_remoteManifest->isVersionLoaded() &&
        _localManifest->versionGreaterOrEquals(_remoteManifest.get(), _versionCompareHandle)) {
        settleUpToDate();
    } else {
        _state = State::ManifestPending;
        downloadManifest();
    }
}

void AssetsManagerEx::parseManifest() {
    if (_state != State::ManifestFetched) return;
    forgetFailedRun();
    _remoteManifest->parseFile(_recordPath);
    if (!_remoteManifest->isLoaded()) {
        dispatchUpdateEvent(EventCode::ManifestInvalid);
        _state = State::Ready;
        return;
    }
    // The server's text may carry a run's state (a cached manifest published as it was):
    // only a record of ours says what was downloaded and checked here.
    if (_remoteManifest->forgetRunState()) _remoteManifest->save(_recordPath);
    if (_localManifest->versionGreaterOrEquals(_remoteManifest.get(), _versionCompareHandle)) {
        settleUpToDate();
        return;
    }
    _state = State::Outdated;
    if (_activeRequest == Request::Update) {
        startUpdate();
    } else if (_activeRequest == Request::Check) {
        prepareUpdate();
    }
    dispatchUpdateEvent(EventCode::VersionAvailable);
}

void AssetsManagerEx::onSuccess(const std::string& srcUrl, const std::string& storagePath,
                                const std::string& customId) {
    if (customId == kVersionId) {
        _state = State::VersionFetched;
        parseVersion();
    } else if (customId == kManifestId) {
        _state = State::ManifestFetched;
        parseManifest();
    } else {
        assetDownloaded(customId, storagePath);
    }
}

void AssetsManagerEx::onError(const network::DownloadTask& task, int errorCode, int errorCodeInternal,
                              const std::string& errorStr) {
    if (task.identifier == kVersionId) {
        // The version file is optional: go on with the manifest.
        _state = State::ManifestPending;
        downloadManifest();
    } else if (task.identifier == kManifestId) {
        dispatchUpdateEvent(EventCode::ManifestFetchFailed, task.identifier, errorStr, errorCode, errorCodeInternal);
        _state = State::Faulted;
    } else {
        fileError(task.identifier, errorStr, errorCode, errorCodeInternal);
    }
}

void AssetsManagerEx::onProgress(double total, double downloaded, const std::string& /*url*/,
                                 const std::string& customId) {
    if (customId == kVersionId || customId == kManifestId) {
        _percent = static_cast<float>(downloaded * 100.0 / total);
        dispatchUpdateEvent(EventCode::Progress, customId);
    } else {
        assetProgress(customId, total, downloaded);
    }
}

std::string AssetsManagerEx::storagePathOfAsset(const std::string& key) const {
    if (!_localAssets) return "";
    auto it = _localAssets->find(key);
    return it == _localAssets->end() ? std::string() : _storagePath + it->second.path;
}

void AssetsManagerEx::removeDownloadedVersion() {
    if (!_storageUsable) return;
    _fileUtils->removeDirectory(_storagePath);
    _fileUtils->removeDirectory(_tempFolderPath);
}

}  // namespace extension
}  // namespace orvel
