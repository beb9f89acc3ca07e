// Where the tests find the programs they start (nginx, openssl, sqlite3, ...): the
// caller's PATH first, then every folder Debian installs programs into. A normal user's
// PATH holds no sbin folder, yet nginx is /usr/sbin/nginx. Same list as programs.py.
// Any thread before other threads start (it sets PATH).
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace orvel_test {

inline const std::vector<std::string>& debianProgramFolders() {
    static const std::vector<std::string> folders{"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                  "/usr/bin",        "/sbin",          "/bin"};
    return folders;
}

// path (a PATH value) with each of Debian's folders it lacks appended.
inline std::string programSearchPath(const char* path) {
    std::vector<std::string> entries;
    std::stringstream in(path ? path : "");
    for (std::string entry; std::getline(in, entry, ':');) {
        if (!entry.empty()) entries.push_back(entry);
    }
    std::string out;
    for (const std::string& entry : entries) out += (out.empty() ? "" : ":") + entry;
    for (const std::string& folder : debianProgramFolders()) {
        bool present = false;
        for (const std::string& entry : entries) present = present || entry == folder;
        if (!present) out += (out.empty() ? "" : ":") + folder;
    }
    return out;
}

// Every command the process runs by name (system, popen, posix_spawnp) then finds it.
inline void addProgramFolders() { setenv("PATH", programSearchPath(std::getenv("PATH")).c_str(), 1); }

// The program's full path on that search path, or "" when none is there.
inline std::string findProgram(const std::string& name) {
    std::stringstream in(programSearchPath(std::getenv("PATH")));
    for (std::string folder; std::getline(in, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

}  // namespace orvel_test
