// Linux specialisation of the file system and the creation of the program's
// instance. Everything that touches the disk goes through orvel::os.
#include "platform/linux/FileUtilsLinux.h"

#include "os/OS.h"

namespace orvel {

namespace {
// The writable folder holds the cookie file and local storage: private to the user.
constexpr unsigned kWritableDirectoryMode = 0700;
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

std::string FileUtilsLinux::writablePath(bool make) const {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_writablePath.empty()) return _writablePath;
    }
    std::string appData = os::localAppDataDirectory();
    std::string name = os::executableName();
    if (!appData.empty() && !name.empty()) {
        std::string dir = appData + '/' + name;
        if (make ? os::createDirectories(dir, kWritableDirectoryMode) : os::mayCreateDirectories(dir)) {
            return dir + '/';
        }
    }
    return os::executableDirectory();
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
