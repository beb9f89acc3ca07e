// Zip archives through minizip. An in-memory archive reaches minizip through I/O
// callbacks whose opaque pointer carries the buffer at full width. Sizes from the
// archive are checked against INT32_MAX and buffers grow as data really arrives.
#include "base/ZipFile.h"

#include "base/FileAccess.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace orvel {

namespace {

// Reads zip archives from a path or from a borrowed memory buffer and serves their entries by
// name. Opening builds an index from entry name to archive position, narrowed by a prefix, and
// readEntry looks a name up there, jumps to the position and unpacks the entry. Index building,
// reading and the first/next walk all move the one current-entry cursor of the minizip handle, so
// the instance methods take the same mutex. Methods ending in Locked expect the caller to hold it.
constexpr size_t kMaxEntrySize = static_cast<size_t>(INT32_MAX);
// First allocation for an entry, so a large declared size alone does not reserve that much memory.
constexpr size_t kFirstReadSize = 1024 * 1024;

// The caller's buffer, as the opaque pointer of the memory callbacks.
struct MemoryRegion {
    const unsigned char* base = nullptr;
    size_t size = 0;
};

// One open "file" over a MemoryRegion.
struct MemoryStream {
    const unsigned char* base;
    size_t size;
    size_t offset;
};

voidpf ZCALLBACK memoryOpen(voidpf opaque, const void*, int mode) {
    auto* region = static_cast<MemoryRegion*>(opaque);
    if (!region || !region->base || region->size == 0) return nullptr;
    // The buffer is borrowed read-only: an archive over it is never written.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    // Freed by memoryClose. Each stream has its own offset, while the bytes stay in the caller's
    // buffer.
    return new MemoryStream{region->base, region->size, 0};
}

uLong ZCALLBACK memoryRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    // The offset never passes the size, because memorySeek refuses such positions, so the
    // subtraction cannot wrap. With size 100 and offset 90, a request for 20 bytes returns 10.
    size_t n = std::min(static_cast<size_t>(size), s->size - s->offset);
    memcpy(buf, s->base + s->offset, n);
    s->offset += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK memoryWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->offset; }

// Returns 0 on success and nonzero on a refused seek, which leaves the offset unchanged. The
// offset is unsigned, so seeks go forward from the chosen origin.
long ZCALLBACK memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    ZPOS64_T start;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: start = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: start = s->offset; break;
        case ZLIB_FILEFUNC_SEEK_END: start = s->size; break;
        default: return -1;
    }
    // Tested before adding, since a wrapped sum could land inside the buffer and pass the next
    // check.
    if (offset > std::numeric_limits<ZPOS64_T>::max() - start) return 1;
    ZPOS64_T position = start + offset;
    // A position equal to the size is allowed: it is the end of the data, where reads return 0
    // bytes.
    if (position > s->size) return 1;
    s->offset = static_cast<size_t>(position);
    return 0;
}

int ZCALLBACK memoryClose(voidpf, voidpf stream) {
    delete static_cast<MemoryStream*>(stream);
    return 0;
}

int ZCALLBACK memoryError(voidpf, voidpf) { return 0; }

// Reads the current entry whole. The declared size is checked against our cap,
// the buffer grows only as bytes arrive, and closing the entry checks its CRC.
bool readCurrentEntry(unzFile file, const unz_file_info64& info, ResizableBuffer* out) {
    if (info.uncompressed_size > kMaxEntrySize) return false;
    size_t declared = static_cast<size_t>(info.uncompressed_size);
    if (unzOpenCurrentFile(file) != UNZ_OK) return false;

    size_t size = std::min(declared, kFirstReadSize);
    out->resize(size);
    size_t got = 0;
    // An entry of zero bytes needs no buffer, so a null one counts as failure only when bytes are
    // expected.
    bool ok = size == 0 || out->buffer() != nullptr;
    while (ok && got < declared) {
        if (got == size) {
            // Doubles up to the declared size: an entry of 2.5 MiB is read with buffers of 1, 2
            // and then 2.5 MiB. The doubling cannot overflow, because size is below the INT32_MAX
            // cap here.
            size = std::min(size * 2, declared);
            out->resize(size);
            if (!out->buffer()) {
                ok = false;
                break;
            }
        }
        auto* dest = static_cast<unsigned char*>(out->buffer()) + got;
        // unzReadCurrentFile returns the byte count as an int, so one request must fit in an int.
        unsigned want = static_cast<unsigned>(std::min<size_t>(size - got, std::numeric_limits<int>::max()));
        int n = unzReadCurrentFile(file, dest, want);
        if (n <= 0) ok = false;  // an error, or the data ended before its declared size
        else got += static_cast<size_t>(n);
    }
    // UNZ_CRCERROR here means the bytes are not the ones that were stored.
    int closed = unzCloseCurrentFile(file);
    if (!ok || closed != UNZ_OK) {
        // Drops the partial or corrupt bytes, so a failed read does not hand them to the caller.
        out->resize(0);
        return false;
    }
    return true;
}

}  // namespace

// Where an entry sits in the archive, so that a lookup can jump there without walking the
// directory again.
struct ZipEntryInfo {
    unz64_file_pos position;
    uint64_t uncompressedSize;
};

// The callback table keeps the address of the memory member as its opaque pointer, so this object
// must stay in place while the archive is open. It is therefore held on the heap.
struct ZipFilePrivate {
    unzFile zipFile = nullptr;
    MemoryRegion memory;
    zlib_filefunc64_def functions{};
    std::unordered_map<std::string, ZipEntryInfo> fileList;
};

ZipFile::ZipFile() : _data(new ZipFilePrivate) {}

ZipFile::ZipFile(const std::string& zipFile, const std::string& prefix) : _data(new ZipFilePrivate) {
    {
        // The lock ends with this block because setPrefixFilter takes the same std::mutex, which
        // cannot be locked twice by one thread. If the open fails, the handle stays null and later
        // reads return false.
        std::lock_guard<std::mutex> lock(_lock);
        _data->zipFile = unzOpen64(pathForOpen(zipFile).c_str());
    }
    setPrefixFilter(prefix);
}

ZipFile::~ZipFile() {
    std::lock_guard<std::mutex> lock(_lock);
    // Closing an in-memory archive calls back into memoryClose, so it comes before the private
    // data is freed.
    if (_data && _data->zipFile) unzClose(_data->zipFile);
    _data.reset();
}

// The caller owns the returned object and must keep the buffer alive and unchanged as long as that
// object exists, since the bytes are not copied. Returns null for a null or empty buffer or one
// that minizip cannot open.
ZipFile* ZipFile::createFromMemory(const void* buffer, size_t size) {
    auto* zip = new ZipFile();
    if (zip->openMemory(buffer, size)) return zip;
    delete zip;
    return nullptr;
}

bool ZipFile::openMemory(const void* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    {
        std::lock_guard<std::mutex> lock(_lock);
        _data->memory.base = static_cast<const unsigned char*>(buffer);
        _data->memory.size = size;
        zlib_filefunc64_def& f = _data->functions;
        f.zopen64_file = memoryOpen;
        f.zread_file = memoryRead;
        f.zwrite_file = memoryWrite;
        f.ztell64_file = memoryTell;
        f.zseek64_file = memorySeek;
        f.zclose_file = memoryClose;
        f.zerror_file = memoryError;
        f.opaque = &_data->memory;
        // The name is only a label: memoryOpen ignores it and finds the buffer through the opaque
        // pointer.
        _data->zipFile = unzOpen2_64("memory", &f);
        if (!_data->zipFile) return false;
    }
    return setPrefixFilter("");
}

int ZipFile::currentEntryInfoLocked(std::string* name, unz_file_info64_s* info) {
    // The first call only fetches the name length, which sizes the buffer for the second.
    int ret = unzGetCurrentFileInfo64(_data->zipFile, info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (ret != UNZ_OK) {
        name->clear();
        return ret;
    }
    // Names are read whole, however long.
    std::vector<char> buffer(static_cast<size_t>(info->size_filename) + 1, '\0');
    ret = unzGetCurrentFileInfo64(_data->zipFile, info, buffer.data(), static_cast<uLong>(buffer.size()), nullptr, 0,
                                  nullptr, 0);
    if (ret != UNZ_OK) {
        name->clear();
        return ret;
    }
    name->assign(buffer.data(), static_cast<size_t>(info->size_filename));
    return UNZ_OK;
}

bool ZipFile::rebuildIndexLocked(const std::string& prefix) {
    _data->fileList.clear();
    std::string name;
    unz_file_info64 info;
    int ret = unzGoToFirstFile(_data->zipFile);
    while (ret == UNZ_OK && currentEntryInfoLocked(&name, &info) == UNZ_OK) {
        unz64_file_pos position;
        // The prefix is compared at the start of the name: "res/" keeps "res/a.png" and drops
        // "src/a.png". A name shorter than the prefix does not match.
        if (unzGetFilePos64(_data->zipFile, &position) == UNZ_OK &&
            (prefix.empty() || name.compare(0, prefix.size(), prefix) == 0)) {
            // The key is the full name, prefix included. When a name occurs twice in the archive,
            // the later entry replaces the earlier one.
            _data->fileList[name] = ZipEntryInfo{position, info.uncompressed_size};
        }
        ret = unzGoToNextFile(_data->zipFile);
    }
    return true;
}

// Rebuilds the index from the whole archive, so a new prefix replaces the previous one and does
// not narrow it further. Returns false when no archive is open.
bool ZipFile::setPrefixFilter(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(_lock);
    if (!_data || !_data->zipFile) return false;
    return rebuildIndexLocked(prefix);
}

// Looks only in the index, so an entry left out by the prefix filter counts as absent.
bool ZipFile::hasEntry(const std::string& fileName) const {
    std::lock_guard<std::mutex> lock(_lock);
    return _data && _data->fileList.count(fileName) > 0;
}

bool ZipFile::readEntry(const std::string& fileName, ResizableBuffer* buffer) {
    if (!buffer || fileName.empty()) return false;
    std::lock_guard<std::mutex> lock(_lock);
    if (!_data || !_data->zipFile) return false;
    auto it = _data->fileList.find(fileName);
    if (it == _data->fileList.end()) return false;
    // Moves the shared cursor, so a nextEntryName call after this goes on from the entry just
    // read.
    if (unzGoToFilePos64(_data->zipFile, &it->second.position) != UNZ_OK) return false;
    // The entry as it stands now, not as it was indexed.
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(_data->zipFile, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    return readCurrentEntry(_data->zipFile, info, buffer);
}

// Reads into a temporary Data and passes its buffer to the caller, who then owns it. Null means
// failure; size may be null and is set to 0 first, so it is also 0 on failure.
unsigned char* ZipFile::readEntry(const std::string& fileName, int32_t* size) {
    if (size) *size = 0;
    Data data;
    ResizableBufferAdapter<Data> adapter(&data);
    if (!readEntry(fileName, &adapter)) return nullptr;
    int32_t length = 0;
    unsigned char* bytes = data.takeBuffer(&length);
    if (!bytes) bytes = static_cast<unsigned char*>(malloc(1));  // empty entry: success, size 0
    if (size && bytes) *size = length;
    return bytes;
}

// Starts a walk over the archive itself, not the index, so the prefix filter does not apply. An
// empty result means no archive is open or no entry could be read.
std::string ZipFile::firstEntryName() {
    std::lock_guard<std::mutex> lock(_lock);
    std::string name;
    unz_file_info64 info;
    if (!_data || !_data->zipFile || unzGoToFirstFile(_data->zipFile) != UNZ_OK) return name;
    currentEntryInfoLocked(&name, &info);
    return name;
}

// Steps on from the current entry, so a walk begins with firstEntryName and ends at the first
// empty name.
std::string ZipFile::nextEntryName() {
    std::lock_guard<std::mutex> lock(_lock);
    std::string name;
    unz_file_info64 info;
    if (!_data || !_data->zipFile || unzGoToNextFile(_data->zipFile) != UNZ_OK) return name;
    currentEntryInfoLocked(&name, &info);
    return name;
}

// Reads one entry through a handle of its own, so it needs neither the index nor the lock.
bool ZipFile::readArchiveEntry(const std::string& zipFile, const std::string& entryName, Data* out) {
    if (!out || zipFile.empty()) return false;
    unzFile file = unzOpen64(zipFile.c_str());
    if (!file) return false;
    bool ok = false;
    unz_file_info64 info;
    // The last argument 1 makes the name match case-sensitive.
    if (unzLocateFile(file, entryName.c_str(), 1) == UNZ_OK &&
        unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
        ResizableBufferAdapter<Data> adapter(out);
        ok = readCurrentEntry(file, info, &adapter);
    }
    // Reached whether or not the entry was found and read, so the handle is closed either way.
    unzClose(file);
    return ok;
}

}  // namespace orvel
