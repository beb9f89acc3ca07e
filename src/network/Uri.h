// A URL split into scheme, user information, host, port, path, query and fragment.
// A plain value: copy it freely. Any thread; one Uri is not shared between threads
// (getQueryParams fills its pairs on first use).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvel {
namespace network {

class Uri {
public:
    Uri() = default;

    // Never fails loudly: text it cannot take gives a cleared Uri whose isValid is false.
    static Uri parse(const std::string& text);

    bool isValid() const { return _valid; }
    bool isSecure() const { return _secure; }
    const std::string& getScheme() const { return _scheme; }
    const std::string& getUserName() const { return _username; }
    const std::string& getPassword() const { return _password; }
    // An IPv6 literal keeps its brackets here and loses them in getHostName.
    const std::string& getHost() const { return _host; }
    const std::string& getHostName() const { return _hostName; }
    bool hasAuthority() const { return _hasAuthority; }
    uint16_t getPort() const { return _port; }
    const std::string& getAuthority() const { return _authority; }
    const std::string& getFullPath() const { return _fullPath; }
    const std::string& getPath() const { return _path; }
    const std::string& getQuery() const { return _query; }
    const std::string& getFragment() const { return _fragment; }

    // The key=value pairs of the query, in order; pairs with an empty key are left out.
    const std::vector<std::pair<std::string, std::string>>& getQueryParams();
    std::string toString() const;
    void clear();

private:
    bool parseText(const std::string& text);

    bool _valid = false;
    bool _secure = false;
    std::string _scheme;
    std::string _username;
    std::string _password;
    std::string _host;
    std::string _hostName;
    bool _hasAuthority = false;
    uint16_t _port = 0;
    std::string _authority;
    std::string _fullPath;
    std::string _path;
    std::string _query;
    std::string _fragment;
    std::vector<std::pair<std::string, std::string>> _queryParams;
};

}  // namespace network
}  // namespace orvel
