// A file opened for appending whose writes and close are checked: partial files that
// grow while a transfer runs (downloads) and unpacked hot-update entries, in folders
// others may write to, so never reached through a link at the last part of the path
// (folders along it are followed as the system resolves them). One thread at a time;
// it may move between threads with its owner.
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

    // Opens the regular file at path (creating it with mode 0644) for appending; false
    // when it cannot, or something else (a folder, a FIFO) is in its place. Never through
    // a link: a symbolic link in its place, or a file that another name shares (a hard
    // link), is removed (never what it reaches) and a fresh, empty file made.
    bool open(const std::string& path);
    // Whether path, not followed, still names the file last opened (open or closed since):
    // nothing was swapped in at its name.
    bool isAt(const std::string& path) const;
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
    uint64_t _device = 0;  // of the file last opened
    uint64_t _inode = 0;
    bool _opened = false;
};

}  // namespace os
}  // namespace orvel
