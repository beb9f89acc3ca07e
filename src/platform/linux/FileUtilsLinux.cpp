// Linux specialisation of the file system and the creation of the program's
// instance. Everything that touches the disk goes through orvel::os.
#include "platform/linux/FileUtilsLinux.h"

#include "base/Log.h"
#include "os/OS.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvel {

namespace {
// The writable folder holds the cookie file and local storage: private to the user.
constexpr unsigned kWritableDirectoryMode = 0700;

constexpr const char* kFallback = "FileUtils: %s: the game's data is kept in the executable's folder %s";
constexpr const char* kNoDataFolder = "no data folder is known (no XDG_DATA_HOME, HOME or home in the user's entry)";
// The data folder, then the folder on its path that stopped its making and why.
constexpr const char* kCannotMake = "the data folder %s cannot be made (%s: %s)";
}  // namespace

FileUtils* FileUtils::getInstance() {
    FileUtils* instance = s_sharedFileUtils.load(std::memory_order_acquire);
    if (instance) return instance;
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    instance = s_sharedFileUtils.load(std::memory_order_relaxed);
    if (instance) return instance;
    instance = new FileUtilsLinux();
    if (!instance->init()) {
        delete instance;
        return nullptr;
    }
    s_sharedFileUtils.store(instance, std::memory_order_release);
    return instance;
}

bool FileUtilsLinux::init() {
    std::string root = os::executableDirectory();
    if (root.empty()) return false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _defaultResRootPath = root;
    }
    return FileUtils::init();
}

std::string FileUtilsLinux::getWritablePath() const { return writablePath(true); }

std::string FileUtilsLinux::getWritablePathUnmade() const { return writablePath(false); }

namespace {
// A data folder that stays the writable path although it is not there: whether it is
// cannot be known (a folder above it may not be searched: what reads the store there
// refuses it and says so, where a store elsewhere would be read as empty and its saves
// left where the next launch does not look), or it is missing for want of room only.
bool keepsDataFolder(const os::FolderWalk& walk) {
    return walk.error == 0 || (walk.atLookUp && walk.error == EACCES) || os::isNoRoom(walk.error);
}
}  // namespace

std::string FileUtilsLinux::writablePath(bool make) const {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_writablePath.empty()) return _writablePath;
    }
    const std::string appData = os::localAppDataDirectory();
    const std::string name = os::executableName();
    const std::string fallback = os::executableDirectory();
    if (appData.empty() || name.empty()) {
        sayFallback(kNoDataFolder, fallback);
        return fallback;
    }
    const std::string dir = appData + (appData.back() == '/' ? "" : "/") + name;
    const os::FolderWalk walk = os::walkDirectories(dir, make, kWritableDirectoryMode);
    if (keepsDataFolder(walk)) return dir + '/';
    char why[4096];
    snprintf(why, sizeof(why), kCannotMake, dir.c_str(), walk.folder.c_str(), strerror(walk.error));
    sayFallback(why, fallback);
    return fallback;
}

// Once a run for each cause: the path is asked for at every save and request.
void FileUtilsLinux::sayFallback(const std::string& why, const std::string& fallback) const {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_fallbackSaid == why) return;
        _fallbackSaid = why;
    }
    log(kFallback, why.c_str(), fallback.c_str());
}

bool FileUtilsLinux::isFileExistInternal(const std::string& filePath) const {
    if (filePath.empty()) return false;
    if (filePath[0] == '/') return os::fileExists(filePath);
    return os::fileExists(getDefaultResourceRootPath() + filePath);
}

bool FileUtilsLinux::isDirectoryExistInternal(const std::string& dirPath) const { return os::directoryExists(dirPath); }

bool FileUtilsLinux::createDirectory(const std::string& dirPath) {
    if (dirPath.empty()) return false;
    if (isDirectoryExist(dirPath)) return true;
    return os::createDirectories(dirPath);
}

bool FileUtilsLinux::removeDirectory(const std::string& dirPath) { return os::removeDirectoryRecursive(dirPath); }

bool FileUtilsLinux::removeFile(const std::string& filepath) { return os::removeFile(filepath); }

bool FileUtilsLinux::renameFile(const std::string& oldfullpath, const std::string& newfullpath) {
    return os::renamePath(oldfullpath, newfullpath);
}

bool FileUtilsLinux::renameFile(const std::string& path, const std::string& oldname, const std::string& name) {
    return renameFile(path + oldname, path + name);
}

int32_t FileUtilsLinux::getFileSize(const std::string& filepath) {
    int64_t size = os::fileSize(filepath);
    if (size < 0) return 0;
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

}  // namespace orvel
