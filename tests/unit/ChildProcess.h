// Test helpers: running part of a test in a forked child, which may change what the
// test's own process may not (its user, its mounts), and becoming user nobody there.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <string>

namespace testutil {

constexpr uid_t kNobody = 65534;

// Where the tests run as root, whom permissions do not stop: this process becomes user
// nobody (call it in a child, so the test's own process stays root). False where it
// cannot.
inline bool becomeNobody() {
    return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0);
}

// What fn returned, run in a child process; with withStdout, what the child printed comes
// first. *exited: whether the child ended as it should.
inline std::string inChild(const std::function<std::string()>& fn, bool* exited, bool withStdout = false) {
    int report[2];
    if (pipe(report) != 0) return "no pipe";
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return "no child";
    if (child == 0) {
        close(report[0]);
        if (withStdout) dup2(report[1], STDOUT_FILENO);
        const std::string out = fn();
        std::fflush(stdout);
        const ssize_t written = write(report[1], out.data(), out.size());
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string seen;
    char buf[512];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    *exited = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return seen;
}

}  // namespace testutil
