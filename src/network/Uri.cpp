// URL splitting in one pass over the text. The grammar is that of three ECMAScript
// expressions (kept below for reference); a regex engine that backtracks recursively
// would overflow the stack on a long URL from a script or a server, so the matching is
// written out by hand with the same results. Any thread.
//
//   URI:                ([a-zA-Z][a-zA-Z0-9+.-]*):([^?#]*)(?:\?([^#]*))?(?:#(.*))?
//   authority and path: //([^/]*)(/.*)?
//   authority:          (?:([^@:]*)(?::([^@]*))?@)?(\[[^\]]*\]|[^\[:]*)(?::(\d*))?
//   query pairs:        (^|&)([^=&]*)=?([^=&]*)(?=(&|$))   (searched left to right)
//
// Each is matched against the whole of its text; '.' takes any character but CR and LF.
#include "network/Uri.h"

#include <algorithm>
#include <cstddef>

namespace orvel {
namespace network {

namespace {

constexpr const char* kSchemeSeparator = "://";
// Put in front of text without a scheme so that the same grammar applies; never stored.
constexpr const char* kImpliedScheme = "abc://";
constexpr uint32_t kMaxPort = 65535;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isSchemeChar(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '.' || c == '-'; }

char toLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// What '.*' accepts.
bool hasNoLineBreak(const std::string& text, size_t from) {
    return text.find_first_of("\r\n", from) == std::string::npos;
}

// "(\[[^\]]*\]|[^\[:]*)(?::(\d*))?" over the whole of text. The port must fit 16 bits.
bool parseHostPort(const std::string& text, std::string* host, uint16_t* port) {
    size_t hostEnd = 0;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return false;
        hostEnd = close + 1;
    } else {
        hostEnd = text.find_first_of("[:");
        if (hostEnd == std::string::npos) hostEnd = text.size();
    }
    uint32_t value = 0;
    if (hostEnd < text.size()) {
        if (text[hostEnd] != ':') return false;
        for (size_t i = hostEnd + 1; i < text.size(); ++i) {
            if (!isAsciiDigit(text[i])) return false;
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
            // A port past 16 bits would name another port once cut; refuse it.
            if (value > kMaxPort) return false;
        }
    }
    host->assign(text, 0, hostEnd);
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

Uri Uri::parse(const std::string& text) {
    Uri uri;
    if (!uri.parseText(text)) uri.clear();
    return uri;
}

bool Uri::parseText(const std::string& text) {
    if (text.empty()) return false;

    const bool hasScheme = text.find(kSchemeSeparator) != std::string::npos;
    const std::string whole = hasScheme ? text : kImpliedScheme + text;

    // The scheme class has no ':', so the scheme ends at the first one.
    size_t colon = whole.find(':');
    if (colon == std::string::npos || colon == 0 || !isAsciiLetter(whole[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        if (!isSchemeChar(whole[i])) return false;
    }
    size_t restEnd = whole.find_first_of("?#", colon + 1);
    if (restEnd == std::string::npos) restEnd = whole.size();
    std::string rest = whole.substr(colon + 1, restEnd - colon - 1);
    std::string query;
    std::string fragment;
    size_t pos = restEnd;
    if (pos < whole.size() && whole[pos] == '?') {
        size_t queryEnd = whole.find('#', pos + 1);
        if (queryEnd == std::string::npos) queryEnd = whole.size();
        query = whole.substr(pos + 1, queryEnd - pos - 1);
        pos = queryEnd;
    }
    if (pos < whole.size()) {  // at '#'
        if (!hasNoLineBreak(whole, pos + 1)) return false;
        fragment = whole.substr(pos + 1);
    }

    if (hasScheme) {
        _scheme.reserve(colon);
        for (size_t i = 0; i < colon; ++i) _scheme.push_back(toLowerAscii(whole[i]));
        _secure = _scheme == "https" || _scheme == "wss";
    }

    // "//" authority, then a path that must hold no line break, else the whole rest is the path.
    size_t pathStart = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/' ? rest.find('/', 2) : 0;
    bool authorityForm = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/' &&
                         (pathStart == std::string::npos || hasNoLineBreak(rest, pathStart));
    if (authorityForm) {
        std::string authority = pathStart == std::string::npos ? rest.substr(2) : rest.substr(2, pathStart - 2);
        // User information runs to the first '@'; when the host and port after it do not
        // parse, the whole authority is tried as host and port ('@' is a host character).
        size_t at = authority.find('@');
        bool parsed = false;
        if (at != std::string::npos) {
            std::string userInfo = authority.substr(0, at);
            size_t split = userInfo.find(':');
            if (parseHostPort(authority.substr(at + 1), &_host, &_port)) {
                _username = userInfo.substr(0, split);
                if (split != std::string::npos) _password = userInfo.substr(split + 1);
                parsed = true;
            }
        }
        if (!parsed && !parseHostPort(authority, &_host, &_port)) return false;
        _hasAuthority = true;
        if (pathStart != std::string::npos) _path = rest.substr(pathStart);
    } else {
        _hasAuthority = false;
        _path = rest;
    }

    _query = query;
    _fragment = fragment;
    _valid = true;

    if (!_username.empty() || !_password.empty()) {
        _authority = _username;
        if (!_password.empty()) _authority += ":" + _password;
        _authority += "@";
    }
    _authority += _host;
    if (_port != 0) _authority += ":" + std::to_string(_port);

    _fullPath = _path;
    if (!_query.empty()) _fullPath += "?" + _query;
    if (!_fragment.empty()) _fullPath += "#" + _fragment;

    if (!_host.empty() && _host[0] == '[') {
        _hostName = _host.size() >= 2 ? _host.substr(1, _host.size() - 2) : std::string();
    } else {
        _hostName = _host;
    }
    return true;
}

// The pairs expression only ever starts at the text's start or at an '&' and never
// crosses one, so it comes down to one test per '&'-separated piece: a piece with at
// most one '=' gives (text before it, text after it).
const std::vector<std::pair<std::string, std::string>>& Uri::getQueryParams() {
    if (_query.empty() || !_queryParams.empty()) return _queryParams;
    size_t start = 0;
    for (;;) {
        size_t end = _query.find('&', start);
        if (end == std::string::npos) end = _query.size();
        // Searched within the piece only, so the whole walk stays linear.
        const char* base = _query.data();
        size_t equals = static_cast<size_t>(std::find(base + start, base + end, '=') - base);
        if (equals == end) {
            if (end > start) _queryParams.emplace_back(_query.substr(start, end - start), std::string());
        } else {
            bool oneEquals = std::find(base + equals + 1, base + end, '=') == base + end;
            if (oneEquals && equals > start) {
                _queryParams.emplace_back(_query.substr(start, equals - start),
                                          _query.substr(equals + 1, end - equals - 1));
            }
        }
        if (end == _query.size()) break;
        start = end + 1;
    }
    return _queryParams;
}

std::string Uri::toString() const {
    std::string out;
    if (_hasAuthority) {
        out = _scheme + "://";
        if (!_password.empty()) {
            out += _username + ":" + _password + "@";
        } else if (!_username.empty()) {
            out += _username + "@";
        }
        out += _host;
        if (_port != 0) out += ":" + std::to_string(_port);
    } else {
        out = _scheme + ":";
    }
    out += _path;
    if (!_query.empty()) out += "?" + _query;
    if (!_fragment.empty()) out += "#" + _fragment;
    return out;
}

void Uri::clear() { *this = Uri(); }

}  // namespace network
}  // namespace orvel
