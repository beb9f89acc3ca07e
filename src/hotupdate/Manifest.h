// orvel::extension::Manifest: one version of the game's downloadable files, read from a
// JSON manifest (or the short version file): versions, URLs, the asset list and search
// paths. It keeps the JSON document it was read from, records per-asset download states
// and the "updating" flag in it and writes it back, which is how an update resumes.
// One thread at a time (the assets manager's main thread).
#pragma once

#include "base/Ref.h"
#include "hotupdate/ManifestAsset.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {

class FileUtils;

namespace extension {

// One file to fetch: its URL, the local file to write, its key in the manifest (also
// the download identifier) and its size in bytes (0 when unknown).
struct DownloadJob {
    std::string url;
    std::string storagePath;
    std::string assetKey;
    float size = 0.0f;
};

// Positive when the first version is newer, 0 when equal, negative when older.
using VersionCompareHandle = std::function<int(const std::string& versionA, const std::string& versionB)>;

// The default comparison: up to four dot-separated integers, else the texts byte-wise.
int cmpVersion(const std::string& a, const std::string& b);

// A search path as the file system lists it (getSearchPaths): a relative one under the
// resource root, a folder with its slash; "" is the resource root itself.
std::string listedSearchPath(const FileUtils* files, const std::string& path);

class Manifest : public Ref {
public:
    // The update's own files at the top of its folders, and the suffix of a download's
    // partial file: no asset may take their paths.
    static constexpr const char* kVersionFileName = "version.manifest";
    static constexpr const char* kManifestFileName = "project.manifest";
    static constexpr const char* kRecordFileName = "project.manifest.temp";
    static constexpr const char* kPartialSuffix = ".tmp";

    enum class DownloadState : int32_t { Pending = 0, Downloading = 1, Done = 2, Untracked = 3 };
    enum class DiffKind : int32_t { Added = 0, Removed = 1, Changed = 2 };

    struct AssetChange {
        ManifestAsset asset;
        DiffKind kind = DiffKind::Added;
    };

    using AssetMap = std::unordered_map<std::string, ManifestAsset>;
    using DiffMap = std::unordered_map<std::string, AssetChange>;
    using JobMap = std::unordered_map<std::string, DownloadJob>;

    // Parses content (JSON text) with its root folder when content is not empty.
    Manifest(const std::string& content, const std::string& manifestRoot);
    // Parses the file when the path is not empty.
    explicit Manifest(const std::string& manifestUrl = "");
    ~Manifest() override;

    // Whole manifest from a file; the root becomes the file's folder.
    void parseFile(const std::string& manifestUrl);
    // Whole manifest from text, added to what this manifest holds already.
    void parseJSONString(const std::string& content, const std::string& manifestRoot);
    // Only the version part from a file.
    void parseVersionFile(const std::string& versionUrl);

    bool isVersionLoaded() const { return _versionLoaded; }
    bool isLoaded() const { return _loaded; }
    bool isUpdating() const { return _updating; }

    const std::string& getManifestRoot() const { return _manifestRoot; }
    const std::string& getPackageUrl() const { return _packageUrl; }
    const std::string& getManifestFileUrl() const { return _remoteManifestUrl; }
    const std::string& getVersionFileUrl() const { return _remoteVersionUrl; }
    const std::string& getVersion() const { return _version; }
    const std::string& getEngineVersion() const { return _engineVersion; }
    const std::vector<std::string>& getGroupNames() const { return _groupNames; }
    // The manifest's search paths resolved against its root, root first.
    std::vector<std::string> getSearchPaths() const;
    const AssetMap& assetTable() const { return _assets; }

    void rebase(const std::string& root) { _manifestRoot = root; }

    // This manifest being the older one: what the other adds, removes and changes.
    DiffMap genDiff(const Manifest* other) const;
    // Where an asset is downloaded from: the package URL, its path and its md5 as the
    // query, the same for a fresh update and a resumed one (a partial file is resumed
    // only from the URL that began it, and a cache keyed by URL serves the version named).
    std::string assetUrl(const ManifestAsset& asset) const;
    // Adds the jobs of an interrupted update (assets neither Done nor Untracked).
    void genResumeAssetsList(JobMap* jobs) const;
    void setAssetDownloadState(const std::string& key, DownloadState state);
    void setUpdating(bool updating);
    // Drops "updating" and every asset's download state, from the fields and the document:
    // a manifest from a server holds no run of ours. True when it held any.
    bool forgetRunState();
    // Writes the document (compact JSON and a line end), replacing the file in one step.
    bool save(const std::string& path) const;
    // Puts this manifest's folders in front of the file system's search paths.
    void applySearchPaths() const;

    bool versionMatches(const Manifest* other) const;
    bool versionGreater(const Manifest* other, const VersionCompareHandle& handle) const;
    bool versionGreaterOrEquals(const Manifest* other, const VersionCompareHandle& handle) const;

private:
    struct Document;

    void loadJsonFile(const std::string& path);
    bool parseJsonText(const std::string& text);
    bool documentIsObject() const;
    void clearParsed();
    void loadVersion();
    void loadManifest();
    int compareWith(const Manifest* other, const VersionCompareHandle& handle) const;

    bool _versionLoaded = false;
    bool _loaded = false;
    bool _updating = false;
    FileUtils* _fileUtils = nullptr;
    std::string _manifestRoot;
    std::string _packageUrl;
    std::string _remoteManifestUrl;
    std::string _remoteVersionUrl;
    std::string _version;
    std::vector<std::string> _groupNames;
    std::unordered_map<std::string, std::string> _groupVersions;
    std::string _engineVersion;
    AssetMap _assets;
    std::vector<std::string> _searchPaths;
    std::unique_ptr<Document> _document;
};

}  // namespace extension
}  // namespace orvel
