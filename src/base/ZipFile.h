// An index over the entries of a zip archive (a file, or a buffer in memory) and
// reading entries out of it, CRC checked. One mutex serialises all use of an
// archive, so one ZipFile may be shared between threads.
#pragma once

#include "base/Data.h"
#include "base/ResizableBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct unz_file_info64_s;

namespace orvel {

struct ZipFilePrivate;

class ZipFile {
public:
    // Opens the archive file and indexes the entries whose names start with prefix.
    explicit ZipFile(const std::string& zipFile, const std::string& prefix = std::string());
    virtual ~ZipFile();

    // An archive over a caller's buffer, which must outlive the ZipFile. Null on failure.
    static ZipFile* createFromMemory(const void* buffer, size_t size);

    // Rebuilds the index from the entries whose names start with prefix (all when empty).
    bool setPrefixFilter(const std::string& prefix);
    bool hasEntry(const std::string& fileName) const;
    // malloc'd bytes (the caller frees them) or null with *size = 0. An empty entry
    // gives a non-null block and size 0.
    unsigned char* readEntry(const std::string& fileName, int32_t* size);
    bool readEntry(const std::string& fileName, ResizableBuffer* buffer);

    // Walks the archive's entries in stored order; the empty string at the end.
    std::string firstEntryName();
    std::string nextEntryName();

    // One entry of an archive file by exact, case-sensitive name.
    static bool readArchiveEntry(const std::string& zipFile, const std::string& entryName, Data* out);

private:
    ZipFile();
    bool openMemory(const void* buffer, size_t size);
    bool rebuildIndexLocked(const std::string& prefix);
    int currentEntryInfoLocked(std::string* name, unz_file_info64_s* info);

    std::unique_ptr<ZipFilePrivate> _data;
    mutable std::mutex _lock;
};

}  // namespace orvel
