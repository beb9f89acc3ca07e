// orvel::extension::AssetsManagerEx: keeps the game's files up to date from a server.
// It picks the local manifest (shipped, or a newer cached copy), fetches the server's
// version file and manifest, downloads the new and changed assets into a temporary
// folder, verifies and unpacks them, then moves them into the storage folder, deletes
// dropped assets and writes the new manifest last. Progress is recorded on disk so an
// interrupted update resumes. Every outcome is an event (EventAssetsManagerEx).
// Main thread only; archives are unpacked (and downloads verified) on the third queue
// of the async task pool.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"
#include "hotupdate/EventAssetsManagerEx.h"
#include "hotupdate/Manifest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvel {

class FileUtils;

namespace network {
class Downloader;
class DownloadTask;
}  // namespace network

namespace extension {

class AssetsManagerEx : public Ref {
public:
    enum class State : int32_t {
        Unloaded = 0,
        Ready = 1,
        VersionPending = 2,
        VersionFetching = 3,
        VersionFetched = 4,
        ManifestPending = 5,
        ManifestFetching = 6,
        ManifestFetched = 7,
        Outdated = 8,
        Prepared = 9,
        Updating = 10,
        Unpacking = 11,  // reserved, never entered
        Current = 12,
        Faulted = 13,
    };

    enum class Request : int32_t { None = 0, Check = 1, Update = 2 };

    using EventCallback = std::function<void(EventAssetsManagerEx* event)>;
    using VerifyCallback = std::function<bool(const std::string& path, const ManifestAsset& asset)>;
    // Told true when work that reports later (a download, a file check) starts while none
    // is under way, and false once none is left, or when detach abandons it.
    using WorkObserver = std::function<void(bool underWay)>;

    static constexpr const char* kVersionId = "@version";
    static constexpr const char* kManifestId = "@manifest";
    static constexpr const char* kVersionFileName = Manifest::kVersionFileName;
    static constexpr const char* kManifestFileName = Manifest::kManifestFileName;
    static constexpr const char* kRecordFileName = Manifest::kRecordFileName;
    static constexpr int kDefaultMaxConcurrentTask = 32;

    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath);
    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath, const VersionCompareHandle& handle);
    ~AssetsManagerEx() override;

    // A new manager in the autorelease pool.
    static AssetsManagerEx* create(const std::string& manifestUrl, const std::string& storagePath);

    void checkUpdate();
    void update();
    void prepareUpdate();
    void downloadFailedAssets();

    bool loadLocalManifest(const std::string& manifestUrl);
    bool loadLocalManifest(Manifest* localManifest, const std::string& storagePath);
    bool loadRemoteManifest(Manifest* remoteManifest);

    State getState() const { return _state; }
    const std::string& getStoragePath() const { return _storagePath; }
    Manifest* getLocalManifest() const { return _localManifest.get(); }
    Manifest* getRemoteManifest() const { return _remoteManifest.get(); }
    int getMaxConcurrentTask() const { return _maxConcurrentTask; }
    // Limits the manager's own queue; the downloader keeps the limit it was made with.
    void setMaxConcurrentTask(int max) { _maxConcurrentTask = max; }
    double getTotalBytes() const { return _totalBytes; }
    double getDownloadedBytes() const { return _downloadedBytes; }
    int getTotalFiles() const { return _totalFiles; }
    int getDownloadedFiles() const { return _totalFiles - _waitingFiles; }
    bool isResuming() const { return _resuming; }

    void setVersionCompareHandle(const VersionCompareHandle& handle) { _versionCompareHandle = handle; }
    void setVerifyCallback(const VerifyCallback& callback) { _verifyCallback = callback; }
    void setEventCallback(const EventCallback& callback) { _eventCallback = callback; }
    void setWorkObserver(const WorkObserver& observer) { _workObserver = observer; }
    bool hasWorkUnderWay() const { return _workUnderWay > 0; }

    // Ends all the manager does for a script engine that is going away (a relaunch):
    // callbacks are dropped, transfers abandoned, and no later step of a run goes on.
    void detach();
    // detach() of every live manager.
    static void detachAll();

    // Native callers only.
    std::string storagePathOfAsset(const std::string& key) const;
    const Manifest::JobMap& failedJobs() const { return _failedJobs; }
    void removeDownloadedVersion();

protected:
    // The downloader's reactions (overridable).
    virtual void onError(const network::DownloadTask& task, int errorCode, int errorCodeInternal,
                         const std::string& errorStr);
    virtual void onProgress(double total, double downloaded, const std::string& url, const std::string& customId);
    virtual void onSuccess(const std::string& srcUrl, const std::string& storagePath, const std::string& customId);

private:
    struct FileCheck;

    void init(const std::string& manifestUrl, const std::string& storagePath);
    void dropDownloader();
    bool setStoragePath(const std::string& storagePath);
    void adoptLocalManifest();
    bool selectCachedManifest(RefPtr<Manifest>& cached);
    void createManifests();
    void dispatchUpdateEvent(EventAssetsManagerEx::EventCode code, const std::string& assetId = "",
                             const std::string& message = "", int curleCode = 0, int curlmCode = 0);
    // What an event keeps until it is delivered; its progress figures are read then.
    struct HeldEvent {
        EventAssetsManagerEx::EventCode code;
        std::string assetId;
        std::string message;
        int curleCode;
        int curlmCode;
    };
    void holdEvent(HeldEvent event);
    void deliverHeldEvents();
    void deliverEvent(const HeldEvent& event);
    void downloadVersion();
    void parseVersion();
    void downloadManifest();
    void parseManifest();
    void settleUpToDate();

    // The download run.
    void startUpdate();
    void assetProgress(const std::string& key, double total, double downloaded);
    void assetDownloaded(const std::string& key, const std::string& storagePath);
    void resetRunCounters();
    // A newly read remote manifest: no run of it has failed yet.
    void forgetFailedRun();
    // Adds a job for every asset of the difference that no run has downloaded and checked.
    void addUnfinishedJobs(Manifest::JobMap* jobs) const;
    void enqueueJobs();
    void pumpQueue();
    void checkFile(const std::string& key, const std::string& path, bool verify, bool unpack);
    void onFileChecked(FileCheck* check);
    void fileSuccess(const std::string& key, const std::string& storagePath);
    void fileError(const std::string& key, const std::string& message, int curleCode = 0, int curlmCode = 0);
    void finishRun();
    void updateSucceed();
    // Files (relative path, why) that could not take their place in the storage folder.
    void failApplying(Manifest* record, const std::vector<std::pair<std::string, std::string>>& unplaced);
    void download(const std::string& url, const std::string& path, const std::string& id);
    void workStarted();
    void workEnded();
    void setRecordState(const std::string& key, Manifest::DownloadState state);
    void saveRecord();

    std::string _eventTag;
    FileUtils* _fileUtils = nullptr;
    State _state = State::Unloaded;
    std::shared_ptr<network::Downloader> _downloader;
    const Manifest::AssetMap* _localAssets = nullptr;
    std::string _storagePath;
    std::string _tempFolderPath;
    std::string _versionFilePath;
    std::string _storageManifestPath;
    std::string _recordPath;
    std::string _shippedManifestPath;
    RefPtr<Manifest> _localManifest;
    RefPtr<Manifest> _recordManifest;
    RefPtr<Manifest> _remoteManifest;
    Request _activeRequest = Request::None;
    Manifest::JobMap _downloadJobs;
    Manifest::JobMap _failedJobs;
    // A run of the remote manifest in hand ended with failures (a retry may run again).
    bool _runFailed = false;
    std::vector<std::string> _pendingKeys;
    bool _resuming = false;
    int _maxConcurrentTask = kDefaultMaxConcurrentTask;
    int _runningTasks = 0;
    float _percent = 0.0f;
    float _percentByFile = 0.0f;
    bool _allSizesKnown = false;
    int _sizedFiles = 0;
    double _totalBytes = 0.0;
    double _downloadedBytes = 0.0;
    // Bytes received per file, and their sum kept as reports come (no walk per report).
    std::unordered_map<std::string, double> _bytesByAsset;
    double _bytesByAssetSum = 0.0;
    int _totalFiles = 0;
    int _waitingFiles = 0;
    float _nextSaveFraction = 0.0f;
    VersionCompareHandle _versionCompareHandle;
    VerifyCallback _verifyCallback;
    EventCallback _eventCallback;
    bool _inEventCallback = false;
    // Events raised while the event callback runs, and any after them, for the next frame.
    std::vector<HeldEvent> _heldEvents;
    WorkObserver _workObserver;
    // Downloads and file checks whose report is still to come.
    int _workUnderWay = 0;
    bool _initialised = false;
    bool _storageUsable = false;
    bool _detached = false;
};

}  // namespace extension
}  // namespace orvel
