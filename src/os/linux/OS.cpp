// Linux implementation of the operating-system layer. Any thread unless OS.h says otherwise.
#include "os/OS.h"

#include "os/Sanitizers.h"
#include "os/linux/LogLine.h"
#include "os/linux/SleepObserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace orvel {
namespace os {

namespace {

constexpr char kUrlRefused[] = "openURL: refused, only http, https and mailto URLs are opened";
constexpr char kUrlOpenerFailed[] = "openURL: xdg-open could not be started";

struct Overrides {
    std::mutex mutex;
    std::string executablePath;
    std::string appDataDirectory;
    bool localeSet = false;
    std::string locale;
    std::string uiLanguage;
    std::function<bool(const std::string&)> urlOpener;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

// Default timer slack of a thread (50 us); restored by timerEndPeriod.
constexpr unsigned long kDefaultTimerSlackNs = 50000;

std::string languageOf(const std::string& locale) {
    size_t end = locale.find_first_of("_.@");
    std::string lang = locale.substr(0, end);
    // "C.UTF-8" is the C locale too.
    if (lang == "C" || lang == "POSIX") return "en";
    for (char& c : lang) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lang.empty() ? "en" : lang;
}

std::string envLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(name);
        if (v && *v) return v;
    }
    return "";
}

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int64_t counterNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kCounterFrequency + ts.tv_nsec;
}

TimerCaps timerCaps() { return {1, 1000000}; }

bool timerBeginPeriod(uint32_t ms) {
    // The slack bounds how late a sleep may wake; 0 would mean "default", so use 1 ns.
    unsigned long slack = ms <= 1 ? 1 : static_cast<unsigned long>(ms) * 1000;
    return prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0) == 0;
}

bool timerEndPeriod(uint32_t) { return prctl(PR_SET_TIMERSLACK, kDefaultTimerSlackNs, 0, 0, 0) == 0; }

namespace {
std::atomic<void (*)(int64_t)> gSleepObserver{nullptr};
}  // namespace

void observeSleep(int64_t ns) {
    if (auto observer = gSleepObserver.load(std::memory_order_relaxed)) observer(ns);
}

void sleepNanoseconds(int64_t ns) {
    if (ns <= 0) return;
    observeSleep(ns);
    timespec req{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void sleepMilliseconds(uint32_t ms) { sleepNanoseconds(static_cast<int64_t>(ms) * 1000000); }

namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// The heap grows by at least this much at a time, so that huge pages fit in it.
constexpr int kHeapTopPad = 32 << 20;
bool gHeapAdvised = false;

uintptr_t currentBreak() { return reinterpret_cast<uintptr_t>(sbrk(0)); }

void adviseHugePages(uintptr_t from, uintptr_t to) {
    from = (from + kHugePage - 1) & ~(kHugePage - 1);
    // Refused where the kernel has no huge pages: the heap then keeps small ones.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
}  // namespace

void preferHugePagesForHeap() {
    if (gHeapAdvised) return;
    if (mallopt(M_TOP_PAD, kHeapTopPad) != 1) return;
    // Grow the heap now (by the pad) so that the advice covers what start-up fills.
    const uintptr_t start = currentBreak();
    constexpr int kProbes = 64;
    constexpr size_t kProbeBytes = 32 * 1024;
    void* probes[kProbes] = {};
    for (int i = 0; i < kProbes && currentBreak() == start; ++i) probes[i] = malloc(kProbeBytes);
    for (void* probe : probes) free(probe);
    adviseHugePages(start, currentBreak());
    gHeapAdvised = true;
}

namespace {
// GCC's ThreadSanitizer does not intercept mremap: the pages it moves would keep the
// old range's shadow state and the new range would start with stale state of whatever
// was mapped there before, which it reports as races in unrelated code. Its builds grow
// a block by mapping, copying and unmapping instead; every other build moves pages.
constexpr bool kMovePagesOnResize = !ORVEL_TSAN_BUILD;

size_t wholePages(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size > SIZE_MAX - (page - 1) ? 0 : (size + page - 1) / page * page;
}
}  // namespace

void* mapLargeBlock(size_t size) {
    const size_t bytes = wholePages(size);
    if (bytes == 0) return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // The whole mapping, so that it stays one region a resize can move; refused where
    // the kernel has no huge pages, and then small ones serve.
    madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void* resizeLargeBlock(void* block, size_t oldSize, size_t newSize) {
    const size_t from = wholePages(oldSize);
    const size_t to = wholePages(newSize);
    if (!block || from == 0 || to == 0) return nullptr;
    if (from == to) return block;
    if (!kMovePagesOnResize) {
        if (to < from) {
            munmap(static_cast<char*>(block) + to, from - to);
            return block;
        }
        void* copy = mapLargeBlock(to);
        if (!copy) return nullptr;
        std::memcpy(copy, block, from);
        munmap(block, from);
        return copy;
    }
    // The advice goes with the region, also when it moves.
    void* moved = mremap(block, from, to, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}

void unmapLargeBlock(void* block, size_t size) {
    const size_t bytes = wholePages(size);
    if (block && bytes != 0) munmap(block, bytes);
}

void limitMallocArenas() {
    // Two arenas held the bunnymark's pages about 1 MB lower than glibc's default of
    // eight per core, with no cost per frame measured.
    constexpr int kMallocArenas = 2;
    mallopt(M_ARENA_MAX, kMallocArenas);
}

void setCurrentThreadName(const char* name) {
    // The kernel keeps at most 15 bytes and a NUL; a longer name is cut, not refused.
    char buf[16] = {};
    std::strncpy(buf, name ? name : "", sizeof(buf) - 1);
    prctl(PR_SET_NAME, buf, 0, 0, 0);
}

std::string executablePath() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (!overrides().executablePath.empty()) return overrides().executablePath;
    }
    std::string buf(4096, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", &buf[0], buf.size());
        if (n < 0) return "";
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string executableDirectory() {
    std::string path = executablePath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string executableName() {
    std::string path = executablePath();
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

namespace {
// A folder named in the environment: absolute, without trailing '/' ("/" gives "").
bool absoluteFolder(const char* value, std::string& out) {
    if (!value || value[0] != '/') return false;
    out = value;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return true;
}
}  // namespace

std::string localAppDataDirectory() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (!overrides().appDataDirectory.empty()) return overrides().appDataDirectory;
    }
    std::string folder;
    if (absoluteFolder(getenv("XDG_DATA_HOME"), folder)) return folder.empty() ? "/" : folder;
    // HOME is where the user (a service's own HOME, sudo -E, a container) said to keep
    // things; the passwd entry only stands in for it when it is not set.
    if (!absoluteFolder(getenv("HOME"), folder)) {
        struct passwd pw;
        struct passwd* result = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result ||
            !absoluteFolder(result->pw_dir, folder)) {
            return "";
        }
    }
    return folder + "/.local/share";
}

std::string localeLanguage() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (overrides().localeSet) return languageOf(overrides().locale);
    }
    return languageOf(envLocale());
}

std::string localeRegion() {
    std::string locale;
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        locale = overrides().localeSet ? overrides().locale : envLocale();
    }
    size_t us = locale.find('_');
    if (us == std::string::npos) return "";
    size_t end = locale.find_first_of(".@", us + 1);
    return locale.substr(us + 1, end == std::string::npos ? std::string::npos : end - us - 1);
}

namespace {
locale_t cLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}
}  // namespace

float strtofC(const char* text, char** end) { return strtof_l(text, end, cLocale()); }

int64_t strtollC(const char* text, char** end, int base) { return strtoll_l(text, end, base, cLocale()); }

std::string uiLanguage() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (overrides().localeSet)
            return languageOf(overrides().uiLanguage.empty() ? overrides().locale : overrides().uiLanguage);
    }
    const char* language = getenv("LANGUAGE");
    if (language && *language) {
        std::string first(language);
        size_t colon = first.find(':');
        if (colon != std::string::npos) first.resize(colon);
        if (!first.empty()) return languageOf(first);
    }
    return languageOf(envLocale());
}

bool openURL(const std::string& url) {
    auto hasScheme = [&](const char* scheme) {
        size_t n = strlen(scheme);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    if (!(hasScheme("http://") || hasScheme("https://") || hasScheme("mailto:"))) {
        logLine(kUrlRefused);
        return false;
    }
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        opener = overrides().urlOpener;
    }
    if (opener) return opener(url);

    pid_t pid = 0;
    std::string arg = url;
    char* argv[] = {const_cast<char*>("xdg-open"), &arg[0], nullptr};
    // The game ignores SIGPIPE (TerminationSignals.h); a shell script such as xdg-open
    // expects its default action, as any program started from a terminal has it.
    posix_spawnattr_t attributes;
    const bool attributed = posix_spawnattr_init(&attributes) == 0;
    if (attributed) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    const int spawned = posix_spawnp(&pid, "xdg-open", nullptr, attributed ? &attributes : nullptr, argv, environ);
    if (attributed) posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        logLine(kUrlOpenerFailed);
        return false;
    }
    // Reap the child off the caller's thread: xdg-open may wait for the browser.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t fileSize(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

namespace {
FileStatus statusOf(const struct stat& st) {
    FileStatus status;
    status.exists = true;
    status.device = static_cast<uint64_t>(st.st_dev);
    status.inode = static_cast<uint64_t>(st.st_ino);
    status.size = static_cast<int64_t>(st.st_size);
    status.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    status.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return status;
}
}  // namespace

FileStatus fileStatus(const std::string& path) {
    struct stat st;
    if (path.empty()) return FileStatus();
    if (stat(path.c_str(), &st) != 0) {
        FileStatus status;
        if (errno != ENOENT) status.error = errno;
        return status;
    }
    return statusOf(st);
}

int openToWatch(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

FileStatus fileStatus(int watched) {
    struct stat st;
    if (watched < 0) return FileStatus();
    if (fstat(watched, &st) != 0) {
        FileStatus status;
        status.error = errno;
        return status;
    }
    return statusOf(st);
}

void closeWatched(int watched) {
    if (watched >= 0) ::close(watched);
}

bool readFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != out.size()) {
        out.clear();
        return false;
    }
    return true;
}

ReadStatus readFileInto(const std::string& path, size_t maxSize, const std::function<void*(size_t)>& reserve,
                        Links links) {
    if (path.empty()) return ReadStatus::Missing;  // what open("") says (ENOENT)
    // O_NONBLOCK: opening a FIFO must not hang; it is refused below as not a file.
    const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::OpenFailed;
    struct stat st;
    ReadStatus refused = ReadStatus::Ok;
    if (fstat(fd, &st) != 0) {
        refused = ReadStatus::ReadFailed;
    } else if (S_ISDIR(st.st_mode)) {
        refused = ReadStatus::Folder;
    } else if (!S_ISREG(st.st_mode)) {
        refused = ReadStatus::NotAFile;
    }
    if (refused != ReadStatus::Ok) {
        ::close(fd);
        return refused;
    }
    if (static_cast<uint64_t>(st.st_size) > maxSize) {
        ::close(fd);
        return ReadStatus::TooLarge;
    }
    size_t size = static_cast<size_t>(st.st_size);
    if (size == 0) {
        ::close(fd);
        return ReadStatus::Ok;
    }
    char* dest = static_cast<char*>(reserve(size));
    if (!dest) {
        ::close(fd);
        return ReadStatus::ReadFailed;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, dest + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got == size ? ReadStatus::Ok : ReadStatus::ReadFailed;
}

bool writeFileAtomic(const std::string& path, const void* data, size_t size, bool sync) {
    if (path.empty()) return false;
    // A hidden name beside the target: a copy left by a crash is skipped by folder
    // listings (the hot-update move takes every listed file along).
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string tmp = path.substr(0, nameStart) + "." + path.substr(nameStart) + ".tmp-XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) return false;
    // mkstemp creates 0600; give the file the usual permissions.
    fchmod(fd, 0644);
    bool ok = writeAll(fd, data, size) && (!sync || fsync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

namespace {
// The folders on a path from the top down, the path itself last ("a/b" gives "a", "a/b").
std::vector<std::string> foldersOn(const std::string& path) {
    std::vector<std::string> folders;
    for (size_t pos = 0; pos <= path.size();) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        if (slash > 0) folders.push_back(path.substr(0, slash));  // not the leading '/'
        pos = slash + 1;
    }
    return folders;
}
}  // namespace

FolderWalk walkDirectories(const std::string& path, bool make, unsigned mode) {
    if (path.empty()) return {path, ENOENT, false};
    std::string parent = path[0] == '/' ? "/" : ".";
    bool missing = false;  // from here down nothing is there (and, looking only, not made)
    for (const std::string& folder : foldersOn(path)) {
        struct stat st;
        if (!missing) {
            if (stat(folder.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) return {folder, ENOTDIR, false};
                parent = folder;
                continue;
            }
            if (errno != ENOENT) return {folder, errno, true};
            // A link to nothing is in the way: a folder is not made through it.
            if (lstat(folder.c_str(), &st) == 0) return {folder, EEXIST, false};
        }
        if (make) {
            // Another process may make it meanwhile: a folder there is as good.
            if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return {folder, errno, false};
            if (!directoryExists(folder)) return {folder, EEXIST, false};
        } else if (!missing) {
            // As mkdir asks it: by the effective ids, on the file system as mounted.
            if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return {folder, errno, false};
            missing = true;
        }
        parent = folder;
    }
    return {};
}

bool isNoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

bool createDirectories(const std::string& path, unsigned mode) { return walkDirectories(path, true, mode).error == 0; }

namespace {
bool removeTreeAt(int parentFd, const char* name) {
    struct stat st;
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return unlinkat(parentFd, name, 0) == 0;
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        ok = removeTreeAt(fd, e->d_name) && ok;
    }
    closedir(dir);
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && ok;
}
}  // namespace

bool removeDirectoryRecursive(const std::string& path) {
    if (path.empty()) return false;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return ::unlink(p.c_str()) == 0;  // the link, never its target
    if (!S_ISDIR(st.st_mode)) return false;
    return removeTreeAt(AT_FDCWD, p.c_str());
}

bool removeFile(const std::string& path) {
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool renamePath(const std::string& from, const std::string& to) {
    return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

bool listDirectory(const std::string& path, std::vector<DirEntry>& out) {
    out.clear();
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    std::string base = path;
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        bool isDir = false;
        bool isLink = e->d_type == DT_LNK;
        if (e->d_type == DT_DIR) {
            isDir = true;
        } else if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            std::string full = base + e->d_name;
            isLink = lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            isDir = directoryExists(full);
        } else if (isLink) {
            isDir = directoryExists(base + e->d_name);
        }
        out.push_back({e->d_name, isDir, isLink});
    }
    closedir(dir);
    return true;
}

namespace testing {
void setExecutablePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().executablePath = path;
}
void setLocalAppDataDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().appDataDirectory = path;
}
void setLocale(const std::string& localeName, const std::string& uiLanguageName) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().localeSet = !(localeName.empty() && uiLanguageName.empty());
    overrides().locale = localeName;
    overrides().uiLanguage = uiLanguageName;
}
void setUrlOpener(std::function<bool(const std::string&)> opener) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().urlOpener = std::move(opener);
}

void setSleepObserver(void (*observer)(int64_t nanoseconds)) { gSleepObserver.store(observer); }
}  // namespace testing

}  // namespace os
}  // namespace orvel
