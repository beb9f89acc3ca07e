// Checks on relative paths that come from outside (manifest asset paths and search
// paths, zip entry names) before they are joined to a folder. Any thread.
#pragma once

#include <string>

namespace orvel {
namespace extension {

// True when path, joined to any folder, names something strictly inside it: not empty,
// not absolute, no backslash or NUL, and no empty, "." or ".." component. With
// allowFolder a single trailing '/' (a folder name) is accepted too.
bool isContainedPath(const std::string& path, bool allowFolder);

}  // namespace extension
}  // namespace orvel
