// MD5 of a downloaded file, for checking assets against their manifest. Any thread.
#pragma once

#include <string>

namespace orvel {
namespace extension {

// The file's MD5 as 32 lower-case hex digits; false when the file cannot be read whole.
bool fileMd5Hex(const std::string& path, std::string* hex);

// Whether a manifest's md5 text names these bytes: hex in either case.
bool md5TextMatches(const std::string& manifestMd5, const std::string& fileMd5Hex);

}  // namespace extension
}  // namespace orvel
