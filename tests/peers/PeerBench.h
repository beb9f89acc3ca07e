// Native tests' handle on the network bench (tests/peers/peers.py): starts it as a child
// process, reads its one JSON line (urls, CA file, served folder) and stops it by its
// pid. The script is found through ORVEL_TEST_DATA (tests/data), as other fixtures are.
// Test thread only. Also what the test itself asks a peer (fetch: its control pages,
// its logs), through libcurl, which the tests link.
#pragma once

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace orvel_test {

// The body a peer answers a plain GET of url with (empty when it does not answer
// within 10 s): the test's own request, not the engine's.
inline std::string fetch(const std::string& url) {
    std::string body;
    CURL* easy = curl_easy_init();
    if (!easy) return body;
    auto append = [](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    };
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, static_cast<size_t (*)(char*, size_t, size_t, void*)>(append));
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return body;
}

class PeerBench {
public:
    PeerBench() = default;
    ~PeerBench() { stop(); }
    PeerBench(const PeerBench&) = delete;
    PeerBench& operator=(const PeerBench&) = delete;

    // options: extra arguments of "peers.py serve" (for example "--no-nginx").
    bool start(const std::string& options = "") {
        const char* data = std::getenv("ORVEL_TEST_DATA");
        std::string script = std::string(data ? data : "tests/data") + "/../peers/peers.py";
        std::string command = "exec /usr/bin/python3 -B '" + script + "' serve " + options;
        _pipe = popen(command.c_str(), "r");
        if (!_pipe) return false;
        char buffer[4096] = {};
        if (!std::fgets(buffer, sizeof(buffer), _pipe)) return false;
        _line = buffer;
        _pid = std::atoi(field("pid", false).c_str());
        return _pid > 0;
    }

    void stop() {
        if (!_pipe) return;
        if (_pid > 0) kill(static_cast<pid_t>(_pid), SIGTERM);
        pclose(_pipe);
        _pipe = nullptr;
        _pid = 0;
    }

    // "nginx", "https", "https_other" or "python", then the path.
    std::string url(const std::string& peer, const std::string& path = "/") const { return field(peer) + path; }
    std::string caFile() const { return field("ca"); }
    std::string www() const { return field("www"); }
    std::string tmp() const { return field("tmp"); }

    // A loopback port that nothing listened on a moment ago: connections are refused.
    static int unusedPort() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        close(fd);
        return port;
    }

private:
    // The value of "key" in the JSON line: its strings hold no escapes (paths, urls).
    std::string field(const std::string& key, bool quoted = true) const {
        const std::string marker = "\"" + key + "\": ";
        size_t at = _line.find(marker);
        if (at == std::string::npos) return std::string();
        at += marker.size();
        if (quoted) {
            if (at >= _line.size() || _line[at] != '"') return std::string();
            size_t end = _line.find('"', at + 1);
            return end == std::string::npos ? std::string() : _line.substr(at + 1, end - at - 1);
        }
        size_t end = _line.find_first_of(",}", at);
        return _line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }

    FILE* _pipe = nullptr;
    int _pid = 0;
    std::string _line;
};

}  // namespace orvel_test
