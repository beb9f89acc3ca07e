// Zip assets through minizip: a first pass checks every entry's name and sums the
// declared sizes, a second pass writes the entries. Any thread.
#include "hotupdate/ArchiveUnpacker.h"

#include "hotupdate/AssetPath.h"
#include "os/AppendFile.h"
#include "platform/FileUtils.h"

#include <minizip/unzip.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

namespace orvel {
namespace extension {

namespace {

class OpenArchive {
public:
    explicit OpenArchive(const std::string& path) : _file(unzOpen64(path.c_str())) {}
    ~OpenArchive() {
        if (_file) unzClose(_file);
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;
    unzFile get() const { return _file; }

private:
    unzFile _file;
};

// The current entry's information and name; false when it cannot be read or the name
// does not fit the name buffer (minizip would leave it unterminated).
bool currentEntry(unzFile zip, unz_file_info64* info, std::string* name) {
    char buffer[kArchiveNameBufferSize];
    if (unzGetCurrentFileInfo64(zip, info, buffer, sizeof(buffer), nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (info->size_filename >= sizeof(buffer)) return false;
    name->assign(buffer, static_cast<size_t>(info->size_filename));
    return true;
}

// Calls visit for every entry in archive order; false when an entry cannot be read,
// visit refuses one, or the walk ends in an error instead of the end of the list.
template <typename Visit>
bool forEachEntry(unzFile zip, Visit visit) {
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;
    if (global.number_entry == 0) return true;
    int ret = unzGoToFirstFile(zip);
    while (ret == UNZ_OK) {
        unz_file_info64 info;
        std::string name;
        if (!currentEntry(zip, &info, &name) || !visit(info, name)) return false;
        ret = unzGoToNextFile(zip);
    }
    return ret == UNZ_END_OF_LIST_OF_FILE;
}

bool ensureFolder(FileUtils* files, const std::string& folder) {
    return files->isDirectoryExist(folder) || files->createDirectory(folder);
}

// Copies the current entry into path, at most `declared` bytes, and checks its CRC. The
// folder may be one others write to: the file is never reached through a link (one in
// its place is removed), and an old file there is replaced whole.
bool writeEntry(unzFile zip, const std::string& path, uint64_t declared) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    os::AppendFile out;
    if (!out.open(path) || !out.truncate(0)) {
        unzCloseCurrentFile(zip);
        return false;
    }
    std::vector<unsigned char> buffer(kArchiveCopyBufferSize);
    uint64_t written = 0;
    bool ok = true;
    for (;;) {
        const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n == 0) break;
        if (n < 0 || written + static_cast<uint64_t>(n) > declared) {
            ok = false;
            break;
        }
        if (out.write(buffer.data(), static_cast<size_t>(n)) != static_cast<size_t>(n)) {
            ok = false;
            break;
        }
        written += static_cast<uint64_t>(n);
    }
    ok = out.close() && ok;
    // A CRC error shows here: the bytes are not the ones that were stored.
    ok = (unzCloseCurrentFile(zip) == UNZ_OK) && ok;
    return ok && written == declared;
}

}  // namespace

bool unpackArchive(const std::string& archivePath, const std::string& spaceFolder) {
    FileUtils* files = FileUtils::getInstance();
    const size_t slash = archivePath.find_last_of("/\\");
    if (!files || slash == std::string::npos) return false;
    const std::string destination = archivePath.substr(0, slash + 1);

    OpenArchive archive(files->getSuitableFOpen(archivePath));
    unzFile zip = archive.get();
    if (!zip) return false;

    // Nothing is written until every name is known to stay inside and the total fits.
    uint64_t declaredTotal = 0;
    const bool namesContained = forEachEntry(zip, [&](const unz_file_info64& info, const std::string& name) {
        if (!isContainedPath(name, true)) return false;
        if (info.uncompressed_size > std::numeric_limits<uint64_t>::max() - declaredTotal) return false;
        declaredTotal += info.uncompressed_size;
        return true;
    });
    if (!namesContained) return false;
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(spaceFolder, ec);
    if (!ec && declaredTotal > space.available) return false;

    std::vector<std::string> written;
    const bool unpacked = forEachEntry(zip, [&](const unz_file_info64& info, const std::string& name) {
        const std::string fullPath = destination + name;
        if (name.back() == '/') return ensureFolder(files, fullPath.substr(0, fullPath.size() - 1));
        const size_t folderEnd = fullPath.find_last_of('/');
        if (folderEnd != std::string::npos && !ensureFolder(files, fullPath.substr(0, folderEnd))) return false;
        written.push_back(files->getSuitableFOpen(fullPath));
        return writeEntry(zip, written.back(), info.uncompressed_size);
    });
    // Entries of an archive that failed are unchecked bytes: none stays for a later run to
    // take (an update moves what its folder holds).
    if (!unpacked) {
        for (const std::string& path : written) files->removeFile(path);
    }
    return unpacked;
}

}  // namespace extension
}  // namespace orvel
