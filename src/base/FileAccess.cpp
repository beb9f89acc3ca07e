// The installed file reader, or plain paths through the operating-system layer.
// Any thread: the two entries are swapped atomically.
#include "base/FileAccess.h"

#include "os/OS.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace orvel {

namespace {

using ReadData = Data (*)(const std::string&);
using PathForOpen = std::string (*)(const std::string&);

std::atomic<ReadData> s_readData{nullptr};
std::atomic<PathForOpen> s_pathForOpen{nullptr};

// Every size handed out fits orvel::Data.
constexpr size_t kMaxFileSize = static_cast<size_t>(INT32_MAX);

Data readPath(const std::string& path) {
    unsigned char* bytes = nullptr;
    size_t size = 0;
    os::ReadStatus status = os::readFileInto(path, kMaxFileSize, [&bytes, &size](size_t n) -> void* {
        bytes = static_cast<unsigned char*>(malloc(n));
        size = bytes ? n : 0;
        return bytes;
    });
    Data data;
    if (status == os::ReadStatus::Ok && bytes) {
        data.fastSet(bytes, static_cast<int32_t>(size));
    } else {
        free(bytes);
    }
    return data;
}

}  // namespace

void setFileAccess(const FileAccess& access) {
    s_readData.store(access.readData);
    s_pathForOpen.store(access.pathForOpen);
}

Data readFileData(const std::string& name) {
    ReadData read = s_readData.load();
    return read ? read(name) : readPath(name);
}

std::string pathForOpen(const std::string& name) {
    PathForOpen path = s_pathForOpen.load();
    return path ? path(name) : name;
}

}  // namespace orvel
