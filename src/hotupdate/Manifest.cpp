// Hot-update manifests: reading the JSON text into fields and assets, comparing two
// versions and two asset lists, recording download states in the kept document and
// writing it back. Manifests come from servers: every asset path and search path must
// stay inside the manifest's folder, and no address may hold a NUL byte, or the manifest does
// not load. One thread at a time.
#include "hotupdate/Manifest.h"

#include "base/Log.h"
#include "base/StringUtils.h"
#include "hotupdate/AssetPath.h"
#include "platform/FileUtils.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace orvel {
namespace extension {

namespace {

// Manifests are a few levels deep; a deeper text is refused before it can exhaust the
// stack of the recursive writer.
constexpr int kMaxJsonDepth = 256;
constexpr int kVersionFields = 4;

// Download identifiers of the manager's own files; an asset may not take them.
constexpr const char* kReservedKeys[] = {"@version", "@manifest"};
// Files of the manager's own at the top of its folders (and the partial files of their
// downloads): an asset there would be written over by them, or write over them.
constexpr const char* kReservedFiles[] = {Manifest::kManifestFileName, Manifest::kRecordFileName,
                                          Manifest::kVersionFileName};

constexpr const char* kKeyRemoteManifestUrl = "remoteManifestUrl";
constexpr const char* kKeyRemoteVersionUrl = "remoteVersionUrl";
constexpr const char* kKeyVersion = "version";
constexpr const char* kKeyGroupVersions = "groupVersions";
constexpr const char* kKeyEngineVersion = "engineVersion";
constexpr const char* kKeyUpdating = "updating";
constexpr const char* kKeyPackageUrl = "packageUrl";
constexpr const char* kKeyAssets = "assets";
constexpr const char* kKeySearchPaths = "searchPaths";
constexpr const char* kKeyMd5 = "md5";
constexpr const char* kKeyPath = "path";
constexpr const char* kKeyCompressed = "compressed";
constexpr const char* kKeySize = "size";
constexpr const char* kKeyDownloadState = "downloadState";
// An asset's md5 goes in the query of its URL.
constexpr const char* kMd5Query = "?md5=";
constexpr const char* kDefaultGroupVersion = "0";

constexpr int kLineRefusedAsset = 81;
constexpr int kLineRefusedSearchPath = 82;
constexpr const char* kLogRefusedAsset =
    "W/hotupdate (%d): manifest refused: asset \"%s\" has the path \"%s\", which leaves its folder\n";
constexpr const char* kLogReservedKey = "W/hotupdate (%d): manifest refused: \"%s\" is not an asset name\n";
constexpr const char* kLogReservedPath =
    "W/hotupdate (%d): manifest refused: asset \"%s\" has the path \"%s\", which is the update's own file\n";
constexpr const char* kLogRefusedSearchPath =
    "W/hotupdate (%d): manifest refused: search path \"%s\" leaves its folder\n";
constexpr int kLineRefusedUrl = 83;
constexpr const char* kLogRefusedUrl =
    "W/hotupdate (%d): manifest refused: its %s \"%s\" holds a NUL byte, where it would be cut\n";
// The addresses a manifest gives: each is fetched (the package's joined to asset paths).
constexpr const char* kUrlKeys[] = {kKeyRemoteManifestUrl, kKeyRemoteVersionUrl, kKeyPackageUrl};

using JsonValue = rapidjson::Value;

// Forwards the parser's events to the document, refusing nesting deeper than the limit.
struct DepthLimitedHandler {
    rapidjson::Document& document;
    int depth = 0;

    bool Null() { return document.Null(); }
    bool Bool(bool b) { return document.Bool(b); }
    bool Int(int i) { return document.Int(i); }
    bool Uint(unsigned u) { return document.Uint(u); }
    bool Int64(int64_t i) { return document.Int64(i); }
    bool Uint64(uint64_t u) { return document.Uint64(u); }
    bool Double(double d) { return document.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return document.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return document.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document.Key(s, n, copy); }
    bool StartObject() { return ++depth <= kMaxJsonDepth && document.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        --depth;
        return document.EndObject(n);
    }
    bool StartArray() { return ++depth <= kMaxJsonDepth && document.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth;
        return document.EndArray(n);
    }
};

const JsonValue* member(const JsonValue& object, const char* name) {
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool readString(const JsonValue& object, const char* name, std::string* out) {
    const JsonValue* v = member(object, name);
    if (!v || !v->IsString()) return false;
    out->assign(v->GetString(), v->GetStringLength());
    return true;
}

std::string withSlash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

// The asset's path as the manifest gives it ("path", else the key).
std::string assetPathOf(const std::string& key, const JsonValue& value) {
    std::string path = key;
    if (value.IsObject()) readString(value, kKeyPath, &path);
    return path;
}

// Whether a contained asset path is, or lies inside, one of the manager's own files.
bool isReservedPath(const std::string& path) {
    const std::string first = path.substr(0, path.find('/'));
    for (const char* name : kReservedFiles) {
        if (first == name || first == std::string(name) + Manifest::kPartialSuffix) return true;
    }
    return false;
}

// Whether every path the text would give a manifest stays inside its folder.
bool pathsAreContained(const JsonValue& root) {
    const JsonValue* assets = member(root, kKeyAssets);
    if (assets && assets->IsObject()) {
        for (auto it = assets->MemberBegin(); it != assets->MemberEnd(); ++it) {
            const std::string key(it->name.GetString(), it->name.GetStringLength());
            for (const char* reserved : kReservedKeys) {
                if (key == reserved) {
                    printErrorLog(kLogReservedKey, kLineRefusedAsset, key.c_str());
                    return false;
                }
            }
            const std::string path = assetPathOf(key, it->value);
            if (!isContainedPath(path, false)) {
                printErrorLog(kLogRefusedAsset, kLineRefusedAsset, key.c_str(), path.c_str());
                return false;
            }
            if (isReservedPath(path)) {
                printErrorLog(kLogReservedPath, kLineRefusedAsset, key.c_str(), path.c_str());
                return false;
            }
        }
    }
    const JsonValue* searchPaths = member(root, kKeySearchPaths);
    if (searchPaths && searchPaths->IsArray()) {
        for (const JsonValue& entry : searchPaths->GetArray()) {
            if (!entry.IsString()) continue;
            const std::string path(entry.GetString(), entry.GetStringLength());
            // An empty entry names the manifest's folder itself.
            if (!path.empty() && !isContainedPath(path, true)) {
                printErrorLog(kLogRefusedSearchPath, kLineRefusedSearchPath, path.c_str());
                return false;
            }
        }
    }
    return true;
}

// Whether every address the text gives is whole: a NUL byte would cut it where it is fetched.
bool urlsAreWhole(const JsonValue& root) {
    for (const char* key : kUrlKeys) {
        std::string url;
        if (readString(root, key, &url) && url.find('\0') != std::string::npos) {
            printErrorLog(kLogRefusedUrl, kLineRefusedUrl, key, StringUtils::showNulBytes(url).c_str());
            return false;
        }
    }
    return true;
}

ManifestAsset parseAsset(const std::string& key, const JsonValue& value) {
    ManifestAsset asset;
    asset.path = key;
    asset.downloadState = static_cast<int32_t>(Manifest::DownloadState::Untracked);
    if (!value.IsObject()) return asset;
    readString(value, kKeyMd5, &asset.md5);
    readString(value, kKeyPath, &asset.path);
    if (const JsonValue* v = member(value, kKeyCompressed); v && v->IsBool()) asset.compressed = v->GetBool();
    if (const JsonValue* v = member(value, kKeySize); v && v->IsInt()) asset.size = static_cast<float>(v->GetInt());
    if (const JsonValue* v = member(value, kKeyDownloadState); v && v->IsInt()) asset.downloadState = v->GetInt();
    return asset;
}

// One "%d" of sscanf: optional blanks, a sign and digits, clamped to the int range
// (sscanf's overflow is undefined). Returns false when no number starts here.
bool scanInt(const char*& p, int* out) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* start = p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        p = start;
        return false;
    }
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative) value = -value;
    *out = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
    return true;
}

// sscanf(text, "%d.%d.%d.%d", ...): the count of numbers read, or -1 when the text
// ends (or holds only blanks) before the first one.
int scanVersion(const std::string& text, int numbers[kVersionFields]) {
    const char* p = text.c_str();
    int count = 0;
    for (int i = 0; i < kVersionFields; ++i) {
        if (i > 0) {
            if (*p != '.') break;
            ++p;
        }
        const char* before = p;
        while (*before && std::isspace(static_cast<unsigned char>(*before))) ++before;
        if (*before == '\0' && count == 0) return -1;
        if (!scanInt(p, &numbers[i])) break;
        ++count;
    }
    return count;
}

}  // namespace

int cmpVersion(const std::string& a, const std::string& b) {
    int numbersA[kVersionFields] = {0, 0, 0, 0};
    int numbersB[kVersionFields] = {0, 0, 0, 0};
    const int countA = scanVersion(a, numbersA);
    const int countB = scanVersion(b, numbersB);
    if (countA != 0 && countB != 0) {
        for (int i = 0; i < kVersionFields; ++i) {
            if (numbersA[i] > numbersB[i]) return 1;
            if (numbersA[i] < numbersB[i]) return -1;
        }
        return 0;
    }
    return std::strcmp(a.c_str(), b.c_str());
}

// The kept JSON, whether its last parse failed, and where each asset's object lies in
// it. Object values inside "assets" never move: only the root and single asset objects
// gain members, and growing an object moves its member array, not its members' values.
struct Manifest::Document {
    rapidjson::Document json;
    bool lastParseFailed = false;
    std::unordered_map<std::string, JsonValue*> assetObjects;

    void indexAssets() {
        assetObjects.clear();
        if (!json.IsObject()) return;
        auto assets = json.FindMember(kKeyAssets);
        if (assets == json.MemberEnd() || !assets->value.IsObject()) return;
        assetObjects.reserve(assets->value.MemberCount());
        for (auto it = assets->value.MemberBegin(); it != assets->value.MemberEnd(); ++it) {
            if (!it->value.IsObject()) continue;
            // The first of two same-named members is the one that counts.
            assetObjects.emplace(std::string(it->name.GetString(), it->name.GetStringLength()), &it->value);
        }
    }
};

Manifest::Manifest(const std::string& content, const std::string& manifestRoot)
    : _fileUtils(FileUtils::getInstance()), _document(new Document) {
    if (!content.empty()) parseJSONString(content, manifestRoot);
}

Manifest::Manifest(const std::string& manifestUrl) : _fileUtils(FileUtils::getInstance()), _document(new Document) {
    if (!manifestUrl.empty()) parseFile(manifestUrl);
}

Manifest::~Manifest() = default;

bool Manifest::parseJsonText(const std::string& text) {
    // Parsed aside and taken only when whole: a failed parse keeps the earlier content.
    rapidjson::Document parsed;
    bool parsedWhole = false;
    auto generator = [&text, &parsedWhole](rapidjson::Document& target) {
        DepthLimitedHandler handler{target};
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(text.data(), text.size());
        parsedWhole = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
        return parsedWhole;
    };
    parsed.Populate(generator);
    if (!parsedWhole) {
        _document->lastParseFailed = true;
        return false;
    }
    _document->json.Swap(parsed);
    _document->lastParseFailed = false;
    _document->indexAssets();
    return true;
}

void Manifest::loadJsonFile(const std::string& path) {
    clearParsed();
    _document->lastParseFailed = true;
    if (!_fileUtils || !_fileUtils->isFileExist(path)) return;
    const std::string text = _fileUtils->getStringFromFile(path);
    if (!text.empty()) parseJsonText(text);
}

bool Manifest::documentIsObject() const { return !_document->lastParseFailed && _document->json.IsObject(); }

void Manifest::clearParsed() {
    // "updating" belongs to the document it was read from: a run recorded in an earlier one
    // is no run of the next (a manifest fetched again over the record it was).
    _updating = false;
    if (!_versionLoaded && !_loaded) return;
    _groupNames.clear();
    _groupVersions.clear();
    _remoteManifestUrl.clear();
    _remoteVersionUrl.clear();
    _version.clear();
    _engineVersion.clear();
    _versionLoaded = false;
    if (_loaded) {
        _assets.clear();
        _searchPaths.clear();
        _loaded = false;
    }
}

void Manifest::parseFile(const std::string& manifestUrl) {
    // A missing, empty or broken file loads nothing: an earlier document is never
    // taken again for a new file.
    loadJsonFile(manifestUrl);
    if (!documentIsObject()) return;
    const size_t slash = manifestUrl.find_last_of("/\\");
    if (slash != std::string::npos) _manifestRoot = manifestUrl.substr(0, slash + 1);
    loadManifest();
}

void Manifest::parseJSONString(const std::string& content, const std::string& manifestRoot) {
    if (!content.empty()) parseJsonText(content);
    if (!documentIsObject()) return;
    _manifestRoot = manifestRoot;
    loadManifest();
}

void Manifest::parseVersionFile(const std::string& versionUrl) {
    loadJsonFile(versionUrl);
    if (documentIsObject() && urlsAreWhole(_document->json)) loadVersion();
}

void Manifest::loadVersion() {
    const JsonValue& root = _document->json;
    readString(root, kKeyRemoteManifestUrl, &_remoteManifestUrl);
    readString(root, kKeyRemoteVersionUrl, &_remoteVersionUrl);
    readString(root, kKeyVersion, &_version);
    if (const JsonValue* groups = member(root, kKeyGroupVersions); groups && groups->IsObject()) {
        for (auto it = groups->MemberBegin(); it != groups->MemberEnd(); ++it) {
            std::string name(it->name.GetString(), it->name.GetStringLength());
            std::string version = kDefaultGroupVersion;
            if (it->value.IsString()) version.assign(it->value.GetString(), it->value.GetStringLength());
            _groupNames.push_back(name);
            _groupVersions[name] = version;
        }
    }
    readString(root, kKeyEngineVersion, &_engineVersion);
    if (const JsonValue* v = member(root, kKeyUpdating); v && v->IsBool()) _updating = v->GetBool();
    _versionLoaded = true;
}

void Manifest::loadManifest() {
    const JsonValue& root = _document->json;
    if (!pathsAreContained(root) || !urlsAreWhole(root)) return;
    loadVersion();
    if (readString(root, kKeyPackageUrl, &_packageUrl)) _packageUrl = withSlash(_packageUrl);
    if (const JsonValue* assets = member(root, kKeyAssets); assets && assets->IsObject()) {
        _assets.reserve(_assets.size() + assets->MemberCount());
        for (auto it = assets->MemberBegin(); it != assets->MemberEnd(); ++it) {
            std::string key(it->name.GetString(), it->name.GetStringLength());
            if (_assets.count(key)) continue;
            ManifestAsset asset = parseAsset(key, it->value);
            _assets.emplace(std::move(key), std::move(asset));
        }
    }
    if (const JsonValue* paths = member(root, kKeySearchPaths); paths && paths->IsArray()) {
        for (const JsonValue& entry : paths->GetArray()) {
            if (entry.IsString()) _searchPaths.emplace_back(entry.GetString(), entry.GetStringLength());
        }
    }
    _loaded = true;
}

std::vector<std::string> Manifest::getSearchPaths() const {
    std::vector<std::string> paths;
    paths.reserve(_searchPaths.size() + 1);
    paths.push_back(_manifestRoot);
    for (auto it = _searchPaths.rbegin(); it != _searchPaths.rend(); ++it)
        paths.push_back(_manifestRoot + withSlash(*it));
    return paths;
}

std::string listedSearchPath(const FileUtils* files, const std::string& path) {
    if (!files || files->isAbsolutePath(path)) return withSlash(path);
    return withSlash(files->getDefaultResourceRootPath() + path);
}

void Manifest::applySearchPaths() const {
    if (!_fileUtils) return;
    std::vector<std::string> paths = _fileUtils->getSearchPaths();
    bool changed = false;
    // Compared as listed: a relative root (the game folder itself is "") is listed under
    // the resource root, so its own text is never found and would be added again.
    if (std::find(paths.begin(), paths.end(), listedSearchPath(_fileUtils, _manifestRoot)) == paths.end()) {
        paths.insert(paths.begin(), _manifestRoot);
        changed = true;
    }
    for (auto it = _searchPaths.rbegin(); it != _searchPaths.rend(); ++it) {
        paths.insert(paths.begin(), _manifestRoot + withSlash(*it));
        changed = true;
    }
    if (changed) _fileUtils->setSearchPaths(paths);
}

Manifest::DiffMap Manifest::genDiff(const Manifest* other) const {
    DiffMap diff;
    if (!other) return diff;
    const AssetMap& theirs = other->assetTable();
    for (const auto& entry : _assets) {
        auto found = theirs.find(entry.first);
        if (found == theirs.end()) {
            diff.emplace(entry.first, AssetChange{entry.second, DiffKind::Removed});
        } else if (found->second.md5 != entry.second.md5) {
            diff.emplace(entry.first, AssetChange{found->second, DiffKind::Changed});
        }
    }
    for (const auto& entry : theirs) {
        if (!_assets.count(entry.first)) diff.emplace(entry.first, AssetChange{entry.second, DiffKind::Added});
    }
    return diff;
}

std::string Manifest::assetUrl(const ManifestAsset& asset) const {
    return _packageUrl + asset.path + kMd5Query + asset.md5;
}

void Manifest::genResumeAssetsList(JobMap* jobs) const {
    if (!jobs) return;
    for (const auto& entry : _assets) {
        const ManifestAsset& asset = entry.second;
        if (asset.downloadState == static_cast<int32_t>(DownloadState::Done) ||
            asset.downloadState == static_cast<int32_t>(DownloadState::Untracked)) {
            continue;
        }
        DownloadJob job;
        job.url = assetUrl(asset);
        job.storagePath = _manifestRoot + asset.path;
        job.assetKey = entry.first;
        job.size = asset.size;
        jobs->emplace(entry.first, std::move(job));
    }
}

void Manifest::setAssetDownloadState(const std::string& key, DownloadState state) {
    auto asset = _assets.find(key);
    if (asset == _assets.end()) return;
    const int32_t value = static_cast<int32_t>(state);
    asset->second.downloadState = value;
    auto object = _document->assetObjects.find(key);
    if (object == _document->assetObjects.end()) return;
    JsonValue& record = *object->second;
    // A member of another type is replaced, not joined by a second of the same name.
    auto it = record.FindMember(kKeyDownloadState);
    if (it != record.MemberEnd()) {
        it->value.SetInt(value);
    } else {
        record.AddMember(rapidjson::StringRef(kKeyDownloadState), JsonValue(value), _document->json.GetAllocator());
    }
}

void Manifest::setUpdating(bool updating) {
    if (!_loaded || !_document->json.IsObject()) return;
    rapidjson::Document& root = _document->json;
    auto it = root.FindMember(kKeyUpdating);
    if (it != root.MemberEnd()) {
        it->value.SetBool(updating);
    } else {
        root.AddMember(rapidjson::StringRef(kKeyUpdating), JsonValue(updating), root.GetAllocator());
    }
    _updating = updating;
}

bool Manifest::forgetRunState() {
    bool held = _updating;
    _updating = false;
    for (auto& asset : _assets) {
        if (asset.second.downloadState != static_cast<int32_t>(DownloadState::Untracked)) held = true;
        asset.second.downloadState = static_cast<int32_t>(DownloadState::Untracked);
    }
    if (!_document->json.IsObject()) return held;
    // Erased, not swapped with the last member: the document keeps its order. Values of
    // "assets" stay where they are (only the root's member list moves).
    rapidjson::Document& root = _document->json;
    for (auto it = root.FindMember(kKeyUpdating); it != root.MemberEnd(); it = root.FindMember(kKeyUpdating)) {
        root.EraseMember(it);
        held = true;
    }
    for (auto& object : _document->assetObjects) {
        JsonValue& record = *object.second;
        for (auto it = record.FindMember(kKeyDownloadState); it != record.MemberEnd();
             it = record.FindMember(kKeyDownloadState)) {
            record.EraseMember(it);
            held = true;
        }
    }
    return held;
}

bool Manifest::save(const std::string& path) const {
    if (!_fileUtils || path.empty()) return false;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    _document->json.Accept(writer);
    std::string text(buffer.GetString(), buffer.GetSize());
    text += '\n';
    return _fileUtils->writeStringToFile(text, path);
}

bool Manifest::versionMatches(const Manifest* other) const {
    if (!other || _version != other->_version || _groupNames.size() != other->_groupNames.size()) return false;
    for (size_t i = 0; i < _groupNames.size(); ++i) {
        const std::string& name = _groupNames[i];
        if (name != other->_groupNames[i]) return false;
        auto mine = _groupVersions.find(name);
        auto theirs = other->_groupVersions.find(name);
        const std::string empty;
        if ((mine == _groupVersions.end() ? empty : mine->second) !=
            (theirs == other->_groupVersions.end() ? empty : theirs->second)) {
            return false;
        }
    }
    return true;
}

int Manifest::compareWith(const Manifest* other, const VersionCompareHandle& handle) const {
    const std::string& theirs = other ? other->_version : std::string();
    return handle ? handle(_version, theirs) : cmpVersion(_version, theirs);
}

bool Manifest::versionGreater(const Manifest* other, const VersionCompareHandle& handle) const {
    return compareWith(other, handle) > 0;
}

bool Manifest::versionGreaterOrEquals(const Manifest* other, const VersionCompareHandle& handle) const {
    return compareWith(other, handle) >= 0;
}

}  // namespace extension
}  // namespace orvel
