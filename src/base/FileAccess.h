// How base code reaches files by name (TGA files, zip archives, gzip and OVZ files).
// The file system sits above base, so it installs its reader when it is made and names
// then resolve through its search paths like every other read; until then a name is
// taken as a path. Any thread.
#pragma once

#include "base/Data.h"

#include <string>

namespace orvel {

struct FileAccess {
    // The whole file, or a null Data when it cannot be read.
    Data (*readData)(const std::string& name);
    // The name as the C library's open calls take it.
    std::string (*pathForOpen)(const std::string& name);
};

// Either entry null keeps that part as a plain path.
void setFileAccess(const FileAccess& access);

Data readFileData(const std::string& name);
std::string pathForOpen(const std::string& name);

}  // namespace orvel
