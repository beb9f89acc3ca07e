// The engine's file system: search paths and resolution folders, the full-path
// cache, whole-file reads, the writable folder, property lists and directory
// operations. Every resource read goes through it. Main thread for settings;
// resolution and reads from any thread (image-decoding workers use them).
#pragma once

#include "base/Data.h"
#include "base/ResizableBuffer.h"
#include "base/Value.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {

class FileUtils {
public:
    enum class Status {
        OK = 0,
        NotExists = 1,   // empty name, or no search path resolves it
        OpenFailed = 2,  // resolved but could not be opened
        ReadFailed = 3,  // size query or read failed; the buffer is left empty
        TooLarge = 5,    // larger than the 32-bit size of orvel::Data
    };

    // The program's instance (the Linux one), created and initialised on first use;
    // null when initialisation fails (the next call tries again). Any thread.
    static FileUtils* getInstance();
    static void destroyInstance();
    // Replaces the instance (null allowed); the new one is not initialised here.
    static void setDelegate(FileUtils* delegate);

    virtual ~FileUtils();

    // Settings up. Initialised instances hold the default root as their only search path.
    virtual bool init();

    virtual void purgeCachedEntries();

    // Whole-file reads through the search paths; empty on any failure.
    virtual std::string getStringFromFile(const std::string& filename);
    virtual Data getDataFromFile(const std::string& filename);
    virtual Status getContents(const std::string& filename, ResizableBuffer* buffer);
    Status getContents(const std::string& filename, Data* data);
    Status getContents(const std::string& filename, std::string* text);
    // malloc'd bytes (the caller frees them) or null with *size = 0; mode is ignored.
    virtual unsigned char* getFileData(const std::string& filename, const char* mode, int32_t* size);
    // One entry of a zip archive by exact name, CRC checked; malloc'd or null.
    virtual unsigned char* getFileDataFromZip(const std::string& zipFilePath, const std::string& filename,
                                              int32_t* size);

    // Resolution: absolute names are normalised only; relative names are looked up
    // through every search path and resolution folder and cached. Empty when not found.
    virtual std::string fullPathForFilename(const std::string& filename) const;
    virtual void loadFilenameLookupDictionaryFromFile(const std::string& filename);
    virtual void setFilenameLookupDictionary(const ValueMap& filenameLookupDict);
    virtual std::string fullPathFromRelativeFile(const std::string& filename, const std::string& relativeFile);

    // The lists are returned as copies: workers may be resolving while they change.
    virtual void setSearchResolutionsOrder(const std::vector<std::string>& searchResolutionsOrder);
    virtual void addSearchResolutionsOrder(const std::string& order, bool front = false);
    virtual std::vector<std::string> getSearchResolutionsOrder() const;
    virtual void setSearchPaths(const std::vector<std::string>& searchPaths);
    virtual std::vector<std::string> getSearchPaths() const;
    virtual std::vector<std::string> getOriginalSearchPaths() const;
    void addSearchPath(const std::string& path, bool front = false);
    std::string getDefaultResourceRootPath() const;
    void setDefaultResourceRootPath(const std::string& path);

    // The writable folder, ending with '/' unless set explicitly without one.
    virtual std::string getWritablePath() const = 0;
    // The same folder without making it: for what only a write may make (local storage,
    // whose folder a save manager may have moved away and be about to move back).
    virtual std::string getWritablePathUnmade() const = 0;
    virtual void setWritablePath(const std::string& writablePath);

    virtual void setPopupNotify(bool notify);
    virtual bool isPopupNotify() const;

    // Property lists.
    virtual ValueMap getValueMapFromFile(const std::string& filename);
    virtual ValueMap getValueMapFromData(const char* bytes, size_t size);
    virtual ValueVector getValueVectorFromFile(const std::string& filename);
    virtual bool writeToFile(const ValueMap& dict, const std::string& fullPath);
    virtual bool writeValueMapToFile(const ValueMap& dict, const std::string& fullPath);
    virtual bool writeValueVectorToFile(const ValueVector& vecData, const std::string& fullPath);

    // Checked writes that replace the target in one step.
    virtual bool writeStringToFile(const std::string& dataStr, const std::string& fullPath);
    virtual bool writeDataToFile(const Data& data, const std::string& fullPath);

    // The path to hand to C file functions (and zlib's and minizip's openers).
    virtual std::string getSuitableFOpen(const std::string& filenameUtf8) const;

    virtual bool isFileExist(const std::string& filename) const;
    virtual std::string getFileExtension(const std::string& filePath) const;
    virtual bool isAbsolutePath(const std::string& path) const;
    virtual bool isDirectoryExist(const std::string& dirPath) const;
    virtual std::vector<std::string> listFiles(const std::string& dirPath) const;
    virtual void listFilesRecursively(const std::string& dirPath, std::vector<std::string>* files) const;
    virtual bool createDirectory(const std::string& dirPath);
    virtual bool removeDirectory(const std::string& dirPath);
    virtual bool removeFile(const std::string& filepath);
    virtual bool renameFile(const std::string& oldfullpath, const std::string& newfullpath);
    virtual bool renameFile(const std::string& path, const std::string& oldname, const std::string& name);
    virtual int32_t getFileSize(const std::string& filepath);

    std::string getFileDir(const std::string& path) const;
    std::string normalizePath(const std::string& path) const;

    // Joins a relative path taken from outside input (a zip entry, a manifest) to
    // a folder, refusing absolute paths, ".." components and NUL bytes, so the
    // result always stays inside the folder. False (and *joined untouched) when refused.
    static bool joinPathInside(const std::string& directory, const std::string& relativePath, std::string* joined);

protected:
    FileUtils();

    virtual std::string getNewFilename(const std::string& filename) const;
    virtual bool isFileExistInternal(const std::string& filePath) const = 0;
    virtual bool isDirectoryExistInternal(const std::string& dirPath) const;
    virtual std::string getPathForFilename(const std::string& filename, const std::string& resolutionDirectory,
                                           const std::string& searchPath) const;
    virtual std::string getFullPathForDirectoryAndFilename(const std::string& directory,
                                                           const std::string& filename) const;

    // Settings for resolving, copied under the lock so lookups run without it.
    struct Snapshot {
        std::vector<std::string> searchPaths;
        std::vector<std::string> resolutions;
        uint64_t generation = 0;
    };
    Snapshot snapshot() const;
    // Stores a resolved name unless the cache was purged since the snapshot.
    void cachePath(const std::string& name, const std::string& fullPath, uint64_t generation) const;
    bool cachedPath(const std::string& name, std::string* fullPath) const;
    void purgeCacheLocked();
    void rebuildSearchPathsLocked();

    // Guards every field below: the main thread changes them while workers resolve.
    mutable std::mutex _mutex;
    ValueMap _filenameLookupDict;
    std::vector<std::string> _searchResolutionsOrderArray;
    std::vector<std::string> _searchPathArray;
    std::vector<std::string> _originalSearchPaths;
    std::string _defaultResRootPath;
    mutable std::unordered_map<std::string, std::string> _fullPathCache;
    mutable uint64_t _cacheGeneration = 0;
    std::string _writablePath;

    static std::atomic<bool> s_popupNotify;
    static std::atomic<FileUtils*> s_sharedFileUtils;
    static std::mutex s_instanceMutex;  // creation and replacement of the instance
};

}  // namespace orvel
