// Unpacks a downloaded zip asset into the folder that holds it. Every entry name is
// checked before anything is written (no entry may leave the folder or overflow the
// name buffer), the declared sizes together must fit the free space, and no entry is
// written beyond its declared size; the CRC of every entry is checked. Any thread: it
// touches only the archive, its folder and the file system's path helpers.
#pragma once

#include <string>

namespace orvel {
namespace extension {

// Entry names are read into a buffer of this many bytes; longer names are refused.
constexpr size_t kArchiveNameBufferSize = 512;
// Entries are copied through a buffer of this many bytes.
constexpr size_t kArchiveCopyBufferSize = 8192;

// Unpacks archivePath into its own folder. spaceFolder names the folder whose free
// space must hold the declared total. False on any failure; the entries it wrote are
// removed then (none is written when a name or the total is refused). Folders it made stay.
bool unpackArchive(const std::string& archivePath, const std::string& spaceFolder);

}  // namespace extension
}  // namespace orvel
