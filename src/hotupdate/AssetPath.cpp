// Relative paths from manifests and archives: the one containment rule. Any thread.
#include "hotupdate/AssetPath.h"

namespace orvel {
namespace extension {

// Accepts or refuses a relative path by its text alone, without touching the file system, so links
// are not considered. It rejects bad characters first, then tests each component between slashes.
bool isContainedPath(const std::string& path, bool allowFolder) {
    if (path.empty() || path[0] == '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    size_t end = path.size();
    if (path[end - 1] == '/') {
        if (!allowFolder) return false;
        --end;
    }
    size_t start = 0;
    // Reaching start == end matters: "a//" with allowFolder leaves an empty last component, which
    // is refused.
    while (start <= end) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos || slash > end) slash = end;
        const size_t length = slash - start;
        if (length == 0) return false;
        if (path.compare(start, length, ".") == 0 || path.compare(start, length, "..") == 0) return false;
        start = slash + 1;
    }
    return true;
}

}  // namespace extension
}  // namespace orvel
