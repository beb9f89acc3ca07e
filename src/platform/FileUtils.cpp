// Portable part of the file system: resolution, the cache, reads, writes,
// listing and property lists. The Linux specialisation adds the calls that
// touch the disk's metadata. Thread rule: see FileUtils.h.
#include "platform/FileUtils.h"

#include "base/FileAccess.h"
#include "base/Log.h"
#include "base/ZipFile.h"
#include "os/OS.h"
#include "platform/DictMaker.h"

#include <tinyxml2.h>

#include <charconv>

#include <cstdlib>
#include <cstring>

namespace orvel {

std::atomic<bool> FileUtils::s_popupNotify{false};
std::atomic<FileUtils*> FileUtils::s_sharedFileUtils{nullptr};
std::mutex FileUtils::s_instanceMutex;

namespace {

// Every size we hand out fits orvel::Data.
constexpr size_t kMaxFileSize = static_cast<size_t>(INT32_MAX);

// XML 1.0 holds no NUL and no control character but tab, line feed and carriage return.
constexpr const char* kLogPlistUnwritable =
    "E/FileUtils: a property list string holds a character XML cannot carry (code %d): not written to %s\n";
// A carriage return read back from raw text becomes a line feed; as a reference it stays.
constexpr const char* kCarriageReturnReference = "&#13;";
// Enough for the shortest round-trip form of any double.
constexpr size_t kRealBufferSize = 32;

const char* const kPlistDoctype =
    "DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"";

// Base code (TGA, zip and gzip readers) reads by name through the one instance, as
// every other read does.
Data readThroughInstance(const std::string& name) {
    // A null instance yields an empty Data, so a reader built on this sees a failed read instead
    // of a null dereference.
    FileUtils* files = FileUtils::getInstance();
    return files ? files->getDataFromFile(name) : Data();
}
std::string openPathThroughInstance(const std::string& name) {
    FileUtils* files = FileUtils::getInstance();
    // Without an instance the name goes back unchanged and is opened as it was given.
    return files ? files->getSuitableFOpen(name) : name;
}

bool endsWithSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

// Empty stays empty on purpose: the empty resolution entry means "no extra folder", and turning it
// into "/" would change the paths built from it.
std::string withSlash(const std::string& s) { return s.empty() || endsWithSlash(s) ? s : s + '/'; }

}  // namespace

// ---------------------------------------------------------------- instance

void FileUtils::destroyInstance() {
    // The pointer is swapped to null before the destructor runs, so a later load of
    // s_sharedFileUtils cannot see an object that is being destroyed. Pointers that callers
    // obtained earlier dangle after this call.
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    delete s_sharedFileUtils.exchange(nullptr);
}

// Takes ownership of the delegate: a later replacement or destroyInstance deletes it, so it must
// come from new.
void FileUtils::setDelegate(FileUtils* delegate) {
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    FileUtils* old = s_sharedFileUtils.exchange(delegate);
    // Installing the current instance again must not delete it, or the pointer just stored would
    // refer to freed memory.
    if (old != delegate) delete old;
}

// The installed functions look up the shared instance at each call and hold no pointer to this
// object, so they keep working after setDelegate swaps the instance.
FileUtils::FileUtils() { setFileAccess(FileAccess{readThroughInstance, openPathThroughInstance}); }

FileUtils::~FileUtils() = default;

// The root is copied into the list here, so a subclass has to fill _defaultResRootPath before
// calling this. The empty resolution entry is needed too: lookups run resolutions inside search
// paths, and an empty list of either would probe nothing. A second call would append both entries
// again.
bool FileUtils::init() {
    std::lock_guard<std::mutex> lock(_mutex);
    _searchPathArray.push_back(_defaultResRootPath);
    _searchResolutionsOrderArray.push_back("");
    return true;
}

// ---------------------------------------------------------------- cache and settings

FileUtils::Snapshot FileUtils::snapshot() const {
    // Lists and generation are copied under one lock, so the generation describes exactly these
    // lists. cachePath relies on that to tell whether an answer found with them may still be
    // stored.
    std::lock_guard<std::mutex> lock(_mutex);
    return Snapshot{_searchPathArray, _searchResolutionsOrderArray, _cacheGeneration};
}

void FileUtils::cachePath(const std::string& name, const std::string& fullPath, uint64_t generation) const {
    std::lock_guard<std::mutex> lock(_mutex);
    // A purge while we were probing the disk makes the answer stale.
    if (generation == _cacheGeneration) _fullPathCache[name] = fullPath;
}

// Copies the path out under the lock, because a purge on another thread may destroy the map entry
// right after the lock is released. On a miss *fullPath is left untouched.
bool FileUtils::cachedPath(const std::string& name, std::string* fullPath) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _fullPathCache.find(name);
    if (it == _fullPathCache.end()) return false;
    *fullPath = it->second;
    return true;
}

// The caller must hold _mutex. Raising the generation matters as much as clearing the map: a
// worker that took its snapshot at generation 7 and finishes after a purge has made it 8 gets its
// result dropped by cachePath, so the old answer does not re-enter the cleared cache.
void FileUtils::purgeCacheLocked() {
    _fullPathCache.clear();
    ++_cacheGeneration;
}

void FileUtils::purgeCachedEntries() {
    std::lock_guard<std::mutex> lock(_mutex);
    purgeCacheLocked();
}

// Recomputes _searchPathArray from the paths as the caller gave them; the caller must hold _mutex.
// With root "/res/", the list {"img", "/data"} becomes {"/res/img/", "/data/", "/res/"}.
// isAbsolutePath is virtual and runs under the lock here, so an override must not lock _mutex.
void FileUtils::rebuildSearchPathsLocked() {
    purgeCacheLocked();
    _searchPathArray.clear();
    bool rootListed = false;
    for (const std::string& path : _originalSearchPaths) {
        // The comparison is with the path exactly as given, so the root counts as listed only when
        // it is spelled the same way, slash included. Listing it explicitly lets the caller choose
        // its priority.
        if (path == _defaultResRootPath) rootListed = true;
        std::string full = isAbsolutePath(path) ? path : _defaultResRootPath + path;
        if (!path.empty() && !endsWithSlash(path)) full += '/';
        _searchPathArray.push_back(full);
    }
    // The default root goes last as a fallback, so resources shipped there are still found when
    // the caller lists only other folders.
    if (!rootListed) _searchPathArray.push_back(_defaultResRootPath);
}

void FileUtils::setSearchPaths(const std::vector<std::string>& searchPaths) {
    std::vector<std::string> copy = searchPaths;  // may be our own list
    std::lock_guard<std::mutex> lock(_mutex);
    _originalSearchPaths = std::move(copy);
    rebuildSearchPathsLocked();
}

void FileUtils::addSearchPath(const std::string& path, bool front) {
    // The root is fetched before the lock is taken because getDefaultResourceRootPath locks _mutex
    // itself, and locking a std::mutex twice on one thread is undefined behaviour and in practice
    // a deadlock.
    std::string full = isAbsolutePath(path) ? path : getDefaultResourceRootPath() + path;
    if (!endsWithSlash(full)) full += '/';
    std::lock_guard<std::mutex> lock(_mutex);
    if (front) {
        // Both lists get the entry at the same end: the original spelling is what
        // rebuildSearchPathsLocked starts from when the root changes, and the full form is what
        // lookups use.
        _originalSearchPaths.insert(_originalSearchPaths.begin(), path);
        _searchPathArray.insert(_searchPathArray.begin(), full);
    } else {
        _originalSearchPaths.push_back(path);
        _searchPathArray.push_back(full);
    }
}

std::vector<std::string> FileUtils::getSearchPaths() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _searchPathArray;
}

std::vector<std::string> FileUtils::getOriginalSearchPaths() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _originalSearchPaths;
}

// Entries are stored with a trailing slash, and an empty entry is appended when none was given:
// {"hd"} is stored as {"hd/", ""}, so files outside the hd folder are still found, after those
// inside it.
void FileUtils::setSearchResolutionsOrder(const std::vector<std::string>& searchResolutionsOrder) {
    std::vector<std::string> copy = searchResolutionsOrder;
    std::lock_guard<std::mutex> lock(_mutex);
    // The comparison is with the stored form, so passing back what getSearchResolutionsOrder
    // returned is a no-op that keeps the cache.
    if (copy == _searchResolutionsOrderArray) return;
    purgeCacheLocked();
    _searchResolutionsOrderArray.clear();
    bool hasEmpty = false;
    for (const std::string& order : copy) {
        if (order.empty()) hasEmpty = true;
        _searchResolutionsOrderArray.push_back(withSlash(order));
    }
    if (!hasEmpty) _searchResolutionsOrderArray.push_back("");
}

void FileUtils::addSearchResolutionsOrder(const std::string& order, bool front) {
    std::string entry = withSlash(order);
    std::lock_guard<std::mutex> lock(_mutex);
    if (front) {
        _searchResolutionsOrderArray.insert(_searchResolutionsOrderArray.begin(), entry);
    } else {
        _searchResolutionsOrderArray.push_back(entry);
    }
}

std::vector<std::string> FileUtils::getSearchResolutionsOrder() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _searchResolutionsOrderArray;
}

std::string FileUtils::getDefaultResourceRootPath() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _defaultResRootPath;
}

// Relative search paths move along with the root: "img" listed under "/a/" resolves to "/a/img/",
// and after a change to "/b/" to "/b/img/". Absolute ones stay where they are.
void FileUtils::setDefaultResourceRootPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (path == _defaultResRootPath) return;
    purgeCacheLocked();
    _defaultResRootPath = withSlash(path);
    rebuildSearchPathsLocked();
}

void FileUtils::setFilenameLookupDictionary(const ValueMap& filenameLookupDict) {
    // The copy is made before locking, so a large dictionary does not hold up workers that are
    // resolving. The purge must go with the swap, since cached answers were found through the old
    // dictionary.
    ValueMap copy = filenameLookupDict;
    std::lock_guard<std::mutex> lock(_mutex);
    purgeCacheLocked();
    _filenameLookupDict = std::move(copy);
}

// Expects a property list with a "metadata" map whose "version" is 1 and, beside it, a "filenames"
// map from requested name to actual name. An unresolved or empty file, missing metadata or another
// version leaves the current dictionary in place.
void FileUtils::loadFilenameLookupDictionaryFromFile(const std::string& filename) {
    std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) return;
    ValueMap dict = getValueMapFromFile(fullPath);
    if (dict.empty()) return;
    auto metadata = dict.find("metadata");
    if (metadata == dict.end()) return;
    const ValueMap& meta = metadata->second.asValueMap();
    auto version = meta.find("version");
    if (version == meta.end() || version->second.asInt() != 1) return;
    auto filenames = dict.find("filenames");
    // A valid file without "filenames" still counts as a dictionary, an empty one, and so clears
    // the earlier mapping.
    setFilenameLookupDictionary(filenames == dict.end() ? ValueMap() : filenames->second.asValueMap());
}

void FileUtils::setWritablePath(const std::string& writablePath) {
    std::lock_guard<std::mutex> lock(_mutex);
    _writablePath = writablePath;
}

void FileUtils::setPopupNotify(bool notify) { s_popupNotify = notify; }

bool FileUtils::isPopupNotify() const { return s_popupNotify; }

// ---------------------------------------------------------------- resolution

std::string FileUtils::getNewFilename(const std::string& filename) const {
    // The dictionary is matched on the whole name as requested, folder included, and applied once:
    // the result is not looked up again, so mappings do not chain.
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _filenameLookupDict.find(filename);
    return it == _filenameLookupDict.end() ? filename : it->second.asString();
}

// Does the disk probe for one candidate. The existence test belongs to the subclass; an empty
// result means "not here" and sends fullPathForFilename on to its next candidate.
std::string FileUtils::getFullPathForDirectoryAndFilename(const std::string& directory,
                                                          const std::string& filename) const {
    std::string path = directory;
    if (!path.empty() && !endsWithSlash(path)) path += '/';
    path = normalizePath(path + filename);
    return isFileExistInternal(path) ? path : std::string();
}

std::string FileUtils::getPathForFilename(const std::string& filename, const std::string& resolutionDirectory,
                                          const std::string& searchPath) const {
    // The resolution folder goes between the file's own folder and its name.
    size_t slash = filename.rfind('/');
    // For "images/hero.png" with resolution "hd/" and search path "/res/", fileDir is "images/"
    // and file is "hero.png", so the path probed is "/res/images/hd/hero.png".
    std::string fileDir = slash == std::string::npos ? std::string() : filename.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? filename : filename.substr(slash + 1);
    return getFullPathForDirectoryAndFilename(searchPath + fileDir + resolutionDirectory, file);
}

// Order decides which file wins: all resolutions of the first search path are tried before the
// second search path. The disk is probed on a snapshot, without the lock, so slow lookups on
// several threads do not block each other.
std::string FileUtils::fullPathForFilename(const std::string& filename) const {
    if (filename.empty()) return "";
    // An absolute name is returned whether or not the file exists, so a non-empty result is no
    // proof of existence here; isFileExist tests such names separately.
    if (isAbsolutePath(filename)) return normalizePath(filename);

    std::string cached;
    if (cachedPath(filename, &cached)) return cached;

    std::string newFilename = getNewFilename(filename);
    Snapshot settings = snapshot();
    for (const std::string& searchPath : settings.searchPaths) {
        for (const std::string& resolution : settings.resolutions) {
            std::string fullPath = getPathForFilename(newFilename, resolution, searchPath);
            if (!fullPath.empty()) {
                // The key is the name as requested, not the one from the dictionary, because the
                // cache is consulted before the dictionary is.
                cachePath(filename, fullPath, settings.generation);
                return fullPath;
            }
        }
    }
    // The pop-up flag is read and, as always, changes nothing.
    (void)isPopupNotify();
    // Misses are not cached, so a file that appears later is found without a purge, at the price
    // of probing every candidate again for each repeated miss.
    return "";
}

// Works on text alone and does not touch the disk: "bg.png" named inside "ui/menu.plist" gives
// "ui/bg.png". The result is usually relative and still has to be resolved.
std::string FileUtils::fullPathFromRelativeFile(const std::string& filename, const std::string& relativeFile) {
    size_t slash = relativeFile.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : relativeFile.substr(0, slash + 1);
    return dir + getNewFilename(filename);
}

// Purely textual: links are not followed and the disk is not consulted. Three steps run in order:
// "/./" is collapsed, a trailing "/." is dropped, then parent components are folded until none can
// be.
std::string FileUtils::normalizePath(const std::string& path) const {
    // "/./" becomes "/" in one pass over non-overlapping occurrences.
    std::string out;
    out.reserve(path.size());
    size_t pos = 0;
    for (size_t found; (found = path.find("/./", pos)) != std::string::npos; pos = found + 3) {
        out.append(path, pos, found - pos);
        out += '/';
    }
    out.append(path, pos, std::string::npos);

    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "/.") == 0) out.resize(out.size() - 2);

    // Fold "dir/.." pairs. Only a whole ".." component counts: "a..b" is a name.
    for (;;) {
        size_t dots = std::string::npos;
        for (size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at + 1)) {
            bool startsComponent = at == 0 || out[at - 1] == '/';
            bool endsComponent = at + 2 == out.size() || out[at + 2] == '/';
            if (startsComponent && endsComponent) {
                dots = at;
                break;
            }
        }
        // A ".." this close to the start has no "/dir/" before it to remove. The test also keeps
        // dots - 2 below from wrapping around, as size_t is unsigned.
        if (dots == std::string::npos || dots < 3) break;
        // The search starts just before the slash in front of "..", so it finds the slash that
        // opens the parent component. In "a/b/../c" dots is 4 and slash is 1; five characters,
        // "/b/..", are erased and "a/c" remains.
        size_t slash = out.rfind('/', dots - 2);
        // A relative path's first component has no slash before it, so "ab/../c" is left as it is.
        // Breaking out here is also what ends the loop, since the same pair would be found again.
        if (slash == std::string::npos) break;
        out.erase(slash, dots + 2 - slash);
    }
    return out;
}

// The folder comes back without a trailing slash, and folding applies to it: "a/b/../c.png" gives
// "a". A bare file name gives an empty string.
std::string FileUtils::getFileDir(const std::string& path) const {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return normalizePath(path.substr(0, slash));
}

// The dot is part of the result and only ASCII letters are lowered: "photo.PNG" gives ".png" and
// "a.tar.gz" gives ".gz".
std::string FileUtils::getFileExtension(const std::string& filePath) const {
    size_t dot = filePath.rfind('.');
    if (dot == std::string::npos) return "";
    std::string ext = filePath.substr(dot);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

bool FileUtils::isAbsolutePath(const std::string& path) const { return !path.empty() && path[0] == '/'; }

std::string FileUtils::getSuitableFOpen(const std::string& filenameUtf8) const { return filenameUtf8; }

// Rebuilds the path from its components instead of editing it: with directory "/save", the input
// "a//./b/" gives "/save/a/b/". A ".." is refused even where it would cancel out, as in "a/../b",
// so no folding is needed.
bool FileUtils::joinPathInside(const std::string& directory, const std::string& relativePath, std::string* joined) {
    if (relativePath.empty() || relativePath[0] == '/' || relativePath.find('\0') != std::string::npos) return false;
    std::string clean;
    size_t pos = 0;
    // The bound is inclusive so that the last component is handled too: when no slash is left,
    // slash is set to the size and pos becomes size + 1, which ends the loop.
    while (pos <= relativePath.size()) {
        size_t slash = relativePath.find('/', pos);
        if (slash == std::string::npos) slash = relativePath.size();
        std::string part = relativePath.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        if (!clean.empty()) clean += '/';
        clean += part;
    }
    // Input such as "." or "./" names only the folder itself and is refused, because a caller
    // expects a path to something within it.
    if (clean.empty()) return false;
    // The trailing slash is kept because it is how a folder entry can be told from a file entry
    // once the components have been rebuilt.
    if (endsWithSlash(relativePath)) clean += '/';
    *joined = withSlash(directory) + clean;
    return true;
}

// ---------------------------------------------------------------- existence and directories

bool FileUtils::isFileExist(const std::string& filename) const {
    if (isAbsolutePath(filename)) return isFileExistInternal(normalizePath(filename));
    return !fullPathForFilename(filename).empty();
}

bool FileUtils::isDirectoryExistInternal(const std::string& dirPath) const { return false; }

bool FileUtils::isDirectoryExist(const std::string& dirPath) const {
    if (dirPath.empty()) return false;
    if (isAbsolutePath(dirPath)) return isDirectoryExistInternal(normalizePath(dirPath));

    std::string cached;
    // Files and folders share one cache, so a hit may be a file, or a folder removed since. The
    // cached path is therefore tested again on disk.
    if (cachedPath(dirPath, &cached)) return isDirectoryExistInternal(cached);

    Snapshot settings = snapshot();
    for (const std::string& searchPath : settings.searchPaths) {
        for (const std::string& resolution : settings.resolutions) {
            // Here the resolution follows the whole folder name, "/res/" + "ui" + "/hd/" style,
            // unlike for files, where it goes before the last component. An absolute candidate is
            // only normalised by this call, so the directory test below is what decides.
            std::string candidate = fullPathForFilename(searchPath + dirPath + resolution);
            if (isDirectoryExistInternal(candidate)) {
                cachePath(dirPath, candidate, settings.generation);
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> FileUtils::listFiles(const std::string& dirPath) const {
    std::vector<std::string> files;
    std::string fullPath = fullPathForFilename(dirPath);
    if (!isDirectoryExist(fullPath)) return files;
    // Entries are joined with their own slash below, so one left at the end would be doubled in
    // each returned path.
    if (endsWithSlash(fullPath)) fullPath.pop_back();
    std::vector<os::DirEntry> entries;
    if (!os::listDirectory(fullPath, entries)) return files;
    // The folder's own entries come first, as directory entries.
    files.push_back(fullPath + "/./");
    files.push_back(fullPath + "/../");
    for (const os::DirEntry& entry : entries) {
        std::string path = fullPath + '/' + entry.name;
        if (entry.isDirectory) path += '/';
        files.push_back(std::move(path));
    }
    return files;
}

namespace {
// Appends depth first, each folder before its contents and with a trailing slash. Names starting
// with a dot are skipped along with what is under them, which listFiles does not do. A folder that
// cannot be listed adds nothing, and the walk goes on with its siblings.
void listTree(const std::string& dir, std::vector<std::string>* files) {
    std::vector<os::DirEntry> entries;
    if (!os::listDirectory(dir, entries)) return;
    for (const os::DirEntry& entry : entries) {
        if (entry.name[0] == '.') continue;
        std::string path = dir + '/' + entry.name;
        if (entry.isDirectory) {
            files->push_back(path + '/');
            // A linked folder is listed but not entered: links may form a cycle.
            if (!entry.isSymbolicLink) listTree(path, files);
        } else {
            files->push_back(std::move(path));
        }
    }
}
}  // namespace

// Results are appended to *files, which is not cleared, so one vector can collect several trees.
void FileUtils::listFilesRecursively(const std::string& dirPath, std::vector<std::string>* files) const {
    if (!files) return;
    std::string fullPath = fullPathForFilename(dirPath);
    if (!isDirectoryExist(fullPath)) return;
    if (endsWithSlash(fullPath)) fullPath.pop_back();
    listTree(fullPath, files);
}

// This and the operations below report failure in the base class; a platform class has to override
// them for anything to happen on disk.
bool FileUtils::createDirectory(const std::string& dirPath) { return false; }

bool FileUtils::removeDirectory(const std::string& dirPath) { return false; }

bool FileUtils::removeFile(const std::string& filepath) { return false; }

bool FileUtils::renameFile(const std::string& oldfullpath, const std::string& newfullpath) { return false; }

bool FileUtils::renameFile(const std::string& path, const std::string& oldname, const std::string& name) {
    return false;
}

int32_t FileUtils::getFileSize(const std::string& filepath) { return 0; }

// ---------------------------------------------------------------- reading

FileUtils::Status FileUtils::getContents(const std::string& filename, ResizableBuffer* buffer) {
    if (filename.empty() || !buffer) return Status::NotExists;
    std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) return Status::NotExists;

    // The reader asks for memory through the callback, which sizes the caller's buffer and returns
    // its address, so the bytes land there directly without a second copy.
    os::ReadStatus status = os::readFileInto(getSuitableFOpen(fullPath), kMaxFileSize, [buffer](size_t size) {
        buffer->resize(size);
        return buffer->buffer();
    });
    switch (status) {
        case os::ReadStatus::Ok: return Status::OK;
        case os::ReadStatus::Missing:
        case os::ReadStatus::OpenFailed: return Status::OpenFailed;
        case os::ReadStatus::TooLarge: return Status::TooLarge;
        case os::ReadStatus::Folder:
        case os::ReadStatus::NotAFile:
        case os::ReadStatus::ReadFailed: break;
    }
    // A short read gives nothing rather than a silently truncated file.
    buffer->resize(0);
    return Status::ReadFailed;
}

FileUtils::Status FileUtils::getContents(const std::string& filename, Data* data) {
    ResizableBufferAdapter<Data> adapter(data);
    return getContents(filename, &adapter);
}

FileUtils::Status FileUtils::getContents(const std::string& filename, std::string* text) {
    ResizableBufferAdapter<std::string> adapter(text);
    return getContents(filename, &adapter);
}

// The status is dropped, so an empty string may mean an empty file or a failure; getContents tells
// them apart.
std::string FileUtils::getStringFromFile(const std::string& filename) {
    std::string text;
    getContents(filename, &text);
    return text;
}

Data FileUtils::getDataFromFile(const std::string& filename) {
    Data data;
    getContents(filename, &data);
    return data;
}

unsigned char* FileUtils::getFileData(const std::string& filename, const char* mode, int32_t* size) {
    Data data;
    int32_t length = 0;
    unsigned char* bytes = nullptr;
    // takeBuffer hands the allocation over to the caller, so the destructor of data no longer
    // frees it.
    if (getContents(filename, &data) == Status::OK) bytes = data.takeBuffer(&length);
    if (size) *size = bytes ? length : 0;
    return bytes;
}

unsigned char* FileUtils::getFileDataFromZip(const std::string& zipFilePath, const std::string& filename,
                                             int32_t* size) {
    // Set first so that each early return below already reports zero bytes along with its null.
    if (size) *size = 0;
    if (zipFilePath.empty()) return nullptr;
    Data data;
    // The archive path goes straight to the opener without the search paths, so the caller must
    // pass one that is already resolved.
    if (!ZipFile::readArchiveEntry(getSuitableFOpen(zipFilePath), filename, &data)) return nullptr;
    int32_t length = 0;
    unsigned char* bytes = data.takeBuffer(&length);
    if (size) *size = length;
    return bytes;
}

// ---------------------------------------------------------------- writing

bool FileUtils::writeDataToFile(const Data& data, const std::string& fullPath) {
    return os::writeFileAtomic(getSuitableFOpen(fullPath), data.getBytes(), static_cast<size_t>(data.getSize()));
}

bool FileUtils::writeStringToFile(const std::string& dataStr, const std::string& fullPath) {
    // Checked before the cast to int32_t below, which a longer string would overflow.
    if (dataStr.size() > kMaxFileSize) return false;
    // Lend the string's bytes to a Data for the call and take them back after it.
    Data data;
    data.fastSet(reinterpret_cast<unsigned char*>(const_cast<char*>(dataStr.data())),
                 static_cast<int32_t>(dataStr.size()));
    bool ok = writeDataToFile(data, fullPath);
    // Must run before data leaves scope: its destructor would otherwise release memory that
    // belongs to dataStr. The returned pointer is dropped on purpose.
    data.takeBuffer();
    return ok;
}

// ---------------------------------------------------------------- property lists

ValueMap FileUtils::getValueMapFromFile(const std::string& filename) {
    std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) return ValueMap();
    return DictMaker().readMapFromFile(fullPath);
}

ValueMap FileUtils::getValueMapFromData(const char* bytes, size_t size) {
    return DictMaker().readMapFromData(bytes, size);
}

ValueVector FileUtils::getValueVectorFromFile(const std::string& filename) {
    std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) return ValueVector();
    return DictMaker().readVectorFromFile(fullPath);
}

namespace {

// Declared ahead because containers and elements call each other: plistArray and plistDict build
// their children through plistElement, which calls them for nested containers.
tinyxml2::XMLElement* plistElement(const Value& value, tinyxml2::XMLDocument& doc);

// Values without a plist form are skipped, so later items move up: of {1, NONE, 3} two elements
// are written.
tinyxml2::XMLElement* plistArray(const ValueVector& vec, tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLElement* array = doc.NewElement("array");
    for (const Value& value : vec) {
        if (tinyxml2::XMLElement* child = plistElement(value, doc)) array->LinkEndChild(child);
    }
    return array;
}

tinyxml2::XMLElement* plistDict(const ValueMap& map, tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLElement* dict = doc.NewElement("dict");
    for (const auto& entry : map) {
        // A key without a value element would make the file invalid for every other
        // plist reader, and reads back as nothing anyway: such entries are left out.
        tinyxml2::XMLElement* child = plistElement(entry.second, doc);
        if (!child) continue;
        tinyxml2::XMLElement* key = doc.NewElement("key");
        key->LinkEndChild(doc.NewText(entry.first.c_str()));
        dict->LinkEndChild(key);
        dict->LinkEndChild(child);
    }
    return dict;
}

// The text is passed as a C string and would end at an embedded NUL; unwritableIn has refused such
// strings before the tree is built.
tinyxml2::XMLElement* textElement(const char* name, const std::string& text, tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLElement* element = doc.NewElement(name);
    element->LinkEndChild(doc.NewText(text.c_str()));
    return element;
}

// The shortest text that reads back as the same number.
template <typename T>
std::string shortestReal(T number) {
    // Working in the number's own type keeps floats short: the float 0.1 is written "0.1", while
    // widened to double first it would become "0.10000000149011612".
    char buffer[kRealBufferSize];
    std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), number);
    return std::string(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

// The first character of text that XML cannot carry, or -1.
int unwritableCharacter(const std::string& text) {
    // Read as unsigned so that UTF-8 bytes from 0x80 up are not taken as negative and mistaken for
    // control characters.
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return c;
    }
    // The marker is -1 and not 0 because NUL is itself a refused character with code 0; callers
    // must therefore test c >= 0.
    return -1;
}

// Every string and key of the tree, checked before anything is written.
int unwritableIn(const Value& value) {
    switch (value.getType()) {
        case Value::Type::STRING: return unwritableCharacter(value.asString());
        case Value::Type::VECTOR:
            for (const Value& item : value.asValueVector()) {
                int c = unwritableIn(item);
                if (c >= 0) return c;
            }
            return -1;
        case Value::Type::MAP:
            for (const auto& entry : value.asValueMap()) {
                int c = unwritableCharacter(entry.first);
                if (c < 0) c = unwritableIn(entry.second);
                if (c >= 0) return c;
            }
            return -1;
        // Numbers and booleans produce no such characters, and the remaining types are not written
        // by plistElement, so neither needs checking.
        default: return -1;
    }
}

tinyxml2::XMLElement* plistElement(const Value& value, tinyxml2::XMLDocument& doc) {
    switch (value.getType()) {
        case Value::Type::INTEGER: return textElement("integer", value.asString(), doc);
        case Value::Type::FLOAT: return textElement("real", shortestReal(value.asFloat()), doc);
        case Value::Type::DOUBLE: return textElement("real", shortestReal(value.asDouble()), doc);
        case Value::Type::BOOLEAN: return doc.NewElement(value.asBool() ? "true" : "false");
        case Value::Type::STRING: return textElement("string", value.asString(), doc);
        case Value::Type::VECTOR: return plistArray(value.asValueVector(), doc);
        case Value::Type::MAP: return plistDict(value.asValueMap(), doc);
        default: return nullptr;  // NONE, BYTE, UNSIGNED, INT_KEY_MAP have no plist form
    }
}

// Maps and vectors share this through a plain function pointer plus an untyped root; each caller's
// lambda casts root back to the type it passed. The nodes belong to doc and are freed with it.
bool savePlist(tinyxml2::XMLElement* (*makeRoot)(const void*, tinyxml2::XMLDocument&), const void* root,
               const std::string& path) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.LinkEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    // tinyxml2 prints an unknown node between "<!" and ">", which is why kPlistDoctype starts at
    // DOCTYPE and has no brackets.
    doc.LinkEndChild(doc.NewUnknown(kPlistDoctype));
    tinyxml2::XMLElement* plist = doc.NewElement("plist");
    plist->SetAttribute("version", "1.0");
    doc.LinkEndChild(plist);
    plist->LinkEndChild(makeRoot(root, doc));

    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating NUL, which must not end up in the file.
    size_t length = printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0;
    // Only text content can hold a carriage return: the printer leaves it raw.
    std::string text(printer.CStr(), length);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r') out += kCarriageReturnReference;
        else out += c;
    }
    return os::writeFileAtomic(path, out.data(), out.size());
}

}  // namespace

bool FileUtils::writeToFile(const ValueMap& dict, const std::string& fullPath) {
    return writeValueMapToFile(dict, fullPath);
}

// The whole tree is checked before savePlist is called, so a refused dictionary leaves an existing
// target file as it was. The loop repeats the map case of unwritableIn because the root is a bare
// ValueMap, not a Value.
bool FileUtils::writeValueMapToFile(const ValueMap& dict, const std::string& fullPath) {
    int c = -1;
    for (auto it = dict.begin(); c < 0 && it != dict.end(); ++it) {
        c = unwritableCharacter(it->first);
        if (c < 0) c = unwritableIn(it->second);
    }
    if (c >= 0) {
        printErrorLog(kLogPlistUnwritable, c, fullPath.c_str());
        return false;
    }
    return savePlist([](const void* root,
                        tinyxml2::XMLDocument& doc) { return plistDict(*static_cast<const ValueMap*>(root), doc); },
                     &dict, getSuitableFOpen(fullPath));
}

bool FileUtils::writeValueVectorToFile(const ValueVector& vecData, const std::string& fullPath) {
    int c = -1;
    // Stops at the first bad character, whose code goes into the log line.
    for (auto it = vecData.begin(); c < 0 && it != vecData.end(); ++it) c = unwritableIn(*it);
    if (c >= 0) {
        printErrorLog(kLogPlistUnwritable, c, fullPath.c_str());
        return false;
    }
    return savePlist([](const void* root,
                        tinyxml2::XMLDocument& doc) { return plistArray(*static_cast<const ValueVector*>(root), doc); },
                     &vecData, getSuitableFOpen(fullPath));
}

}  // namespace orvel
