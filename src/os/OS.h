// The operating system as the engine sees it: clock, sleep, timer slack, paths,
// locale, files and directories, opening URLs. Only os/linux/ knows it runs on Linux;
// everything above calls these. Any thread unless noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvel {
namespace os {

// Monotonic clock standing in for the performance counter.
int64_t counterNow();                              // ticks
constexpr int64_t kCounterFrequency = 1000000000;  // ticks per second

// Timer resolution around the run loop: lowers / restores the thread's timer slack.
struct TimerCaps {
    uint32_t periodMin;
    uint32_t periodMax;
};
TimerCaps timerCaps();
bool timerBeginPeriod(uint32_t ms);
bool timerEndPeriod(uint32_t ms);

void sleepMilliseconds(uint32_t ms);  // restarted on EINTR
void sleepNanoseconds(int64_t ns);

// Caps the allocator's per-thread arenas for the process: the driver's and the script
// engine's worker threads otherwise each keep an arena of their own, partly empty.
// Call at the start of main, before any thread is made.
void limitMallocArenas();

// Asks for huge pages under the main heap, which start-up fills with the script engine's
// and the GL driver's many small allocations: one page fault per 2 MB instead of per
// 4 KB. The heap then grows 32 MB at a time (address space; pages come as touched).
// Does nothing where huge pages are not offered. Call at the start of main.
void preferHugePagesForHeap();

// Blocks of many megabytes that grow while they are filled (a response body held in
// memory): mapped straight from the system and advised huge pages where the kernel
// offers them (one page fault per 2 MB touched instead of per 4 KB). Resizing moves
// the block's pages and never copies its bytes (ThreadSanitizer builds copy: that tool
// cannot follow moved pages). Sizes are whole pages (rounded up);
// a block is unmapped with the size it was last given. Null on failure (a failed
// resize leaves the block as it was).
void* mapLargeBlock(size_t size);
void* resizeLargeBlock(void* block, size_t oldSize, size_t newSize);
void unmapLargeBlock(void* block, size_t size);

// Names the calling thread in /proc and debuggers (cut to 15 bytes).
void setCurrentThreadName(const char* name);

// Absolute path of the running executable, and its folder ending with '/'.
std::string executablePath();
std::string executableDirectory();
// File name of the executable without folder or extension.
std::string executableName();

// The user's data home: $XDG_DATA_HOME when absolute, else $HOME/.local/share ($HOME
// when absolute, else the passwd entry's home); no trailing '/'. Empty when unknown.
std::string localAppDataDirectory();

// ISO 639 language of the user's locale (LC_ALL, LC_MESSAGES, LANG), "en" when
// unset, "C" or "POSIX"; and of the UI language (LANGUAGE first, then the same).
std::string localeLanguage();
std::string uiLanguage();
// Region part of the locale ("US" of en_US.UTF-8), empty when absent.
std::string localeRegion();

// strtof / strtoll in the "C" locale, whatever the process locale is: numbers in
// game data always use '.'.
float strtofC(const char* text, char** end);
int64_t strtollC(const char* text, char** end, int base);

// Opens http, https and mailto URLs with xdg-open (no shell). Anything else is
// refused with a log line.
bool openURL(const std::string& url);

// Files and directories. Paths are UTF-8 with '/' separators.
bool fileExists(const std::string& path);  // a regular file (or link to one)
bool directoryExists(const std::string& path);
int64_t fileSize(const std::string& path);  // -1 when absent or not a file
// What stands at a path (links followed) or behind an open file: enough to tell one file
// from another (device and inode) and a file changed in place from one left as it was
// (size, modification and status-change times, in nanoseconds). Nothing at the path, or
// a status that cannot be read, is !exists; only the second has an error (the errno: a
// folder on the way that may not be searched, say), since nothing there is not the same
// as nothing known.
struct FileStatus {
    bool exists = false;
    int error = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool sameFile(const FileStatus& other) const {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
    bool operator==(const FileStatus& other) const {
        return exists == other.exists && error == other.error && device == other.device && inode == other.inode &&
               size == other.size && modified == other.modified && changed == other.changed;
    }
    bool operator!=(const FileStatus& other) const { return !(*this == other); }
};
FileStatus fileStatus(const std::string& path);
// A file held open only to ask after it (fileStatus(int)): read-only, close-on-exec,
// never waiting (a FIFO at the path is not waited on). -1 when it cannot be opened.
// Closing it releases every POSIX lock this process holds on the file: close it only
// after whatever locks the file (a database connection) has let go.
int openToWatch(const std::string& path);
FileStatus fileStatus(int watched);
void closeWatched(int watched);
// Whole-file read; a short read fails. Returns false and leaves out empty on failure.
bool readFile(const std::string& path, std::string& out);
// Whether a symbolic link as a path's last part is followed (a game's files may be
// links) or refused (a file the engine keeps for itself, in a folder others may write).
enum class Links { Follow, Refuse };
// Whole-file read into the caller's storage: reserve(size) is called once with the
// file's size (not for an empty file) and returns where the bytes go, or null to
// refuse. A file larger than maxSize is not read. A short read fails. What fails says
// why: Missing (nothing at the path), OpenFailed (errno, as open left it, tells why),
// Folder, NotAFile (a FIFO, device or socket: opened without waiting, never read). A
// link refused is OpenFailed (ELOOP).
enum class ReadStatus { Ok, Missing, OpenFailed, Folder, NotAFile, TooLarge, ReadFailed };
ReadStatus readFileInto(const std::string& path, size_t maxSize, const std::function<void*(size_t)>& reserve,
                        Links links = Links::Follow);
// Checked write: every byte, then close; written to a temporary file renamed over
// the target so a failed write never leaves a half file in its place. Without sync the
// bytes are not forced to the disk first (a note whose loss costs only time).
bool writeFileAtomic(const std::string& path, const void* data, size_t size, bool sync = true);
// Where making the folders of a path stopped: error 0 when none did; else the folder
// and why (an errno), and whether it stopped at looking the folder up (EACCES: a folder
// above it may not be searched, so whether it is there cannot be known) rather than at
// making it or at something else in its place (ENOTDIR, EEXIST for a dangling link).
struct FolderWalk {
    std::string folder;
    int error = 0;
    bool atLookUp = false;
};
// mkdir -p with the given mode for the folders made, saying where it stopped. With make
// false nothing is made: it stops where making would, except at a failure only making
// meets (a full disk): every folder on the path is one, up to the first missing one, in
// whose parent this process may make a folder.
FolderWalk walkDirectories(const std::string& path, bool make, unsigned mode = 0755);
// Whether an errno is a file system's answer that there is no room (or no quota) left.
bool isNoRoom(int error);
// mkdir -p with the given mode; false when a non-directory is in the way.
bool createDirectories(const std::string& path, unsigned mode = 0755);
// Recursive removal that never follows symbolic links (a link is removed, not its target).
bool removeDirectoryRecursive(const std::string& path);
bool removeFile(const std::string& path);
bool renamePath(const std::string& from, const std::string& to);  // atomic replace
// Entries of a directory (names only, no "." or ".."); isDirectory follows a
// symbolic link to tell what it points at, isSymbolicLink tells it was one.
struct DirEntry {
    std::string name;
    bool isDirectory;
    bool isSymbolicLink = false;
};
bool listDirectory(const std::string& path, std::vector<DirEntry>& out);

// Seams for tests, set in code. Empty / null restores the real behaviour.
namespace testing {
void setExecutablePath(const std::string& path);
void setLocalAppDataDirectory(const std::string& path);
void setLocale(const std::string& localeName, const std::string& uiLanguageName);
void setUrlOpener(std::function<bool(const std::string&)> opener);
// Called before each sleep of any thread with its length (null: none). A plain function,
// read without a lock: every sleep passes here.
void setSleepObserver(void (*observer)(int64_t nanoseconds));
}  // namespace testing

}  // namespace os
}  // namespace orvel
