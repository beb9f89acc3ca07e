// A file opened for appending whose writes and close are checked: partial files that
// grow while a transfer runs (downloads). One thread at a time; it may move between
// threads with its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvel {
namespace os {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();  // closes without syncing
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating with mode 0644) for appending; false when it cannot.
    bool open(const std::string& path);
    bool isOpen() const { return _fd >= 0; }
    // Appends every byte it can; returns how many were written (fewer on a failure).
    size_t write(const void* data, size_t size);
    // Keeps the file's first `length` bytes (none by default): the next write follows them.
    bool truncate(int64_t length = 0);
    // Current length of the open file, -1 when closed or unknown.
    int64_t size() const;
    // Closes; with sync the bytes reach the disk first. False when either step failed.
    bool close(bool sync = false);

private:
    int _fd = -1;
};

}  // namespace os
}  // namespace orvel
