// The program's file system: orvel::FileUtils keeps the portable logic, this Linux
// specialisation adds the calls on the disk (through orvel::os) and is what
// FileUtils::getInstance makes. Paths are UTF-8 end to end. Thread rule as FileUtils.
#pragma once

#include "platform/FileUtils.h"

namespace orvel {

class FileUtilsLinux : public FileUtils {
public:
    FileUtilsLinux() = default;

    bool init() override;

    // The explicit path when set; else "<data home>/<executable name>/", created with
    // mode 0700 (kept as well where a folder above it may not be searched, or the disk
    // is full); else, with one line naming the folder and why, the executable's folder.
    // Not cached.
    std::string getWritablePath() const override;
    // The same path, nothing made: where the folder is missing, the path getWritablePath
    // would make.
    std::string getWritablePathUnmade() const override;

    // Fails when something other than a directory is in the way.
    bool createDirectory(const std::string& dirPath) override;
    // Removes the tree without following symbolic links.
    bool removeDirectory(const std::string& dirPath) override;
    bool removeFile(const std::string& filepath) override;
    // Replaces the target in one step.
    bool renameFile(const std::string& oldfullpath, const std::string& newfullpath) override;
    bool renameFile(const std::string& path, const std::string& oldname, const std::string& name) override;
    // Capped at INT32_MAX; 0 when the path (as given) is not a file.
    int32_t getFileSize(const std::string& filepath) override;

protected:
    std::string writablePath(bool make) const;
    void sayFallback(const std::string& why, const std::string& fallback) const;
    bool isFileExistInternal(const std::string& filePath) const override;
    bool isDirectoryExistInternal(const std::string& dirPath) const override;

private:
    mutable std::string _fallbackSaid;  // under _mutex
};

}  // namespace orvel
