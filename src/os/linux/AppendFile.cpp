// Checked appending writes on a raw descriptor: short writes are retried, EINTR is
// restarted, the close reports a failed flush, and the file is never reached through a
// link at its name (symbolic or hard).
#include "os/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace orvel {
namespace os {

AppendFile::~AppendFile() { close(false); }

namespace {

int openNoFollow(const std::string& path, int extraFlags) {
    int fd;
    do {
        // Non-blocking only for the open itself, so a FIFO in the way cannot hang us.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | extraFlags,
                    0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool AppendFile::open(const std::string& path) {
    close(false);
    _opened = false;
    if (path.empty()) return false;
    int fd = openNoFollow(path, 0);
    struct stat st;
    bool replace = false;
    if (fd < 0) {
        replace = errno == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (!replace) return false;
    } else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        // Another name shares this file (one outside the folder, a backup snapshot):
        // writing it in place would change that one too.
        ::close(fd);
        fd = -1;
        replace = true;
    }
    if (replace) {
        // unlink removes the name itself, never what a link reaches; a file made afresh
        // (O_EXCL) takes it, so nothing put there meanwhile is written instead.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
        fd = openNoFollow(path, O_EXCL);
        if (fd < 0) return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    _fd = fd;
    _device = static_cast<uint64_t>(st.st_dev);
    _inode = static_cast<uint64_t>(st.st_ino);
    _opened = true;
    return true;
}

bool AppendFile::isAt(const std::string& path) const {
    struct stat st;
    return _opened && !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_dev) == _device && static_cast<uint64_t>(st.st_ino) == _inode;
}

size_t AppendFile::write(const void* data, size_t size) {
    if (_fd < 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(_fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool AppendFile::truncate(int64_t length) {
    if (_fd < 0 || length < 0) return false;
    int rc;
    do {
        rc = ::ftruncate(_fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int64_t AppendFile::size() const {
    if (_fd < 0) return -1;
    struct stat st;
    if (fstat(_fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool AppendFile::close(bool sync) {
    if (_fd < 0) return true;
    bool ok = !sync || fdatasync(_fd) == 0;
    // close is not restarted on EINTR: the descriptor is gone either way on Linux.
    ok = (::close(_fd) == 0) && ok;
    _fd = -1;
    return ok;
}

}  // namespace os
}  // namespace orvel
