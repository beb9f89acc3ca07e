// A WebSocket peer of this folder run as a child process for native tests and
// benchmarks: it prints one JSON line first ({"port": N} for servers) and then one per
// event, read here in the background. The child stops when its standard input closes.
// Test thread only, except the reader. Time-outs are base values, scaled here.
#pragma once

#include "peers/Programs.h"
#include "unit/TimeScale.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvel_test {

class WsPeerProcess {
public:
    WsPeerProcess() = default;
    ~WsPeerProcess() { stop(); }
    WsPeerProcess(const WsPeerProcess&) = delete;
    WsPeerProcess& operator=(const WsPeerProcess&) = delete;

    // The folder of the peers, given by the build (ORVEL_WS_PEER_DIR).
    static std::string peerDir() { return ORVEL_WS_PEER_DIR; }

    // argv[0], a bare name, is found as every program of the tests is (Programs.h). Returns
    // once the first line came with a port (or, with needPort false, with anything), else
    // false.
    bool start(std::vector<std::string> argv, bool needPort = true) {
        if (argv.empty()) return false;
        if (argv[0].find('/') == std::string::npos) argv[0] = findProgram(argv[0]);
        if (argv[0].empty()) return false;
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        _stdin = in[1];
        _stdout = out[0];
        if (rc != 0) {
            _pid = 0;
            return false;
        }
        _reader = std::thread([this] { readLines(); });
        std::string first;
        if (!waitForLine([](const std::string&) { return true; }, &first, std::chrono::seconds(20))) return false;
        if (!needPort) return true;
        size_t at = first.find("\"port\"");
        if (at == std::string::npos) return false;
        _port = std::atoi(first.c_str() + first.find(':', at) + 1);
        return _port > 0;
    }

    // One line to the child's standard input.
    bool writeLine(const std::string& line) {
        std::string text = line + "\n";
        return _stdin >= 0 && write(_stdin, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    void stop() {
        if (_stdin >= 0) {
            close(_stdin);  // the peer's signal to end
            _stdin = -1;
        }
        if (_pid > 0) {
            // Bounded: a peer that does not end on its own is ended by its pid.
            for (int i = 0; i < 200 && waitpid(_pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
            if (waitpid(_pid, nullptr, WNOHANG) == 0) {
                kill(_pid, SIGKILL);
                waitpid(_pid, nullptr, 0);
            }
            _pid = 0;
        }
        if (_reader.joinable()) _reader.join();
        if (_stdout >= 0) {
            close(_stdout);
            _stdout = -1;
        }
    }

    int port() const { return _port; }
    std::string url(const std::string& scheme = "ws", const std::string& path = "/",
                    const std::string& host = "127.0.0.1") const {
        return scheme + "://" + host + ":" + std::to_string(_port) + path;
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }

    // The first line (from index `from` on) that satisfies predicate, within timeout (scaled).
    bool waitForLine(const std::function<bool(const std::string&)>& predicate, std::string* found = nullptr,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10), size_t from = 0) {
        std::unique_lock<std::mutex> lock(_mutex);
        size_t index = from;
        auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(timeout);
        for (;;) {
            for (; index < _lines.size(); ++index) {
                if (predicate(_lines[index])) {
                    if (found) *found = _lines[index];
                    return true;
                }
            }
            if (_ended) return false;
            if (_changed.wait_until(lock, deadline) == std::cv_status::timeout) return false;
        }
    }

    // Lines holding every one of the given fragments.
    bool waitForLineWith(const std::vector<std::string>& fragments, std::string* found = nullptr,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitForLine(
            [&fragments](const std::string& line) {
                for (const std::string& f : fragments) {
                    if (line.find(f) == std::string::npos) return false;
                }
                return true;
            },
            found, timeout);
    }

private:
    void readLines() {
        std::string pending;
        char buf[4096];
        for (;;) {
            ssize_t n = read(_stdout, buf, sizeof(buf));
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(_mutex);
                _lines.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                _changed.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _ended = true;
        _changed.notify_all();
    }

    pid_t _pid = 0;
    int _stdin = -1;
    int _stdout = -1;
    int _port = 0;
    std::thread _reader;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
    bool _ended = false;
};

// The value of "key" in one JSON line of a peer (numbers, booleans and plain strings).
inline std::string jsonField(const std::string& line, const std::string& key) {
    std::string marker = "\"" + key + "\":";
    size_t at = line.find(marker);
    if (at == std::string::npos) return std::string();
    at += marker.size();
    while (at < line.size() && line[at] == ' ') ++at;
    if (at < line.size() && line[at] == '"') {
        size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

}  // namespace orvel_test
