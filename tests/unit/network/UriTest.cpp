// The URI parser: a table of URLs with every field they give, and random short texts
// compared with std::regex running the parser's grammar (the ECMAScript expressions
// it implements), which on such short input is a trustworthy oracle. Long input must
// neither crash nor take more than linear work.
#include "network/Uri.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using orvel::network::Uri;

namespace {

// Holds what each getter returned, so a parsed Uri, a table row and the regex result compare
// through one type. It is filled by position, so a new or moved member means changing fieldsOf,
// kInvalid and the table rows too; two swapped strings would still compile.
struct Fields {
    bool valid;
    bool secure;
    std::string scheme, username, password, host, hostName;
    bool hasAuthority;
    uint16_t port;
    std::string authority, path, query, fragment, fullPath, text;
};

Fields fieldsOf(const Uri& u) {
    return {u.isValid(), u.isSecure(),    u.getScheme(),    u.getUserName(), u.getPassword(),
            u.getHost(), u.getHostName(), u.hasAuthority(), u.getPort(),     u.getAuthority(),
            u.getPath(), u.getQuery(),    u.getFragment(),  u.getFullPath(), u.toString()};
}

// Uses EXPECT rather than ASSERT, so one run shows each field that differs. The caller's
// SCOPED_TRACE says which text was parsed.
void expectSame(const Fields& got, const Fields& want) {
    EXPECT_EQ(got.valid, want.valid);
    EXPECT_EQ(got.secure, want.secure);
    EXPECT_EQ(got.scheme, want.scheme);
    EXPECT_EQ(got.username, want.username);
    EXPECT_EQ(got.password, want.password);
    EXPECT_EQ(got.host, want.host);
    EXPECT_EQ(got.hostName, want.hostName);
    EXPECT_EQ(got.hasAuthority, want.hasAuthority);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.authority, want.authority);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.query, want.query);
    EXPECT_EQ(got.fragment, want.fragment);
    EXPECT_EQ(got.fullPath, want.fullPath);
    EXPECT_EQ(got.text, want.text);
}

// What a refused text must give: nothing kept from the part that did parse, port 0, and ":" from
// toString.
const Fields kInvalid{false, false, "", "", "", "", "", false, 0, "", "", "", "", "", ":"};

TEST(Uri, SplitsEachKindOfUrl) {
    struct Case {
        std::string text;
        Fields want;
    };
    // The last field is the rebuilt text, which can differ from the input: the scheme is
    // lower-cased, an empty port or fragment loses its mark, and a text without a scheme comes
    // back with "://" in front.
    const Case cases[] = {
        {"ws://127.0.0.1:8080/chat?room=1#top",
         {true, false, "ws", "", "", "127.0.0.1", "127.0.0.1", true, 8080, "127.0.0.1:8080", "/chat", "room=1", "top",
          "/chat?room=1#top", "ws://127.0.0.1:8080/chat?room=1#top"}},
        {"WSS://127.0.0.1",
         {true, true, "wss", "", "", "127.0.0.1", "127.0.0.1", true, 0, "127.0.0.1", "", "", "", "",
          "wss://127.0.0.1"}},
        {"127.0.0.1:3000/socket",
         {true, false, "", "", "", "127.0.0.1", "127.0.0.1", true, 3000, "127.0.0.1:3000", "/socket", "", "", "/socket",
          "://127.0.0.1:3000/socket"}},
        {"ws://user@[::1]:9000/",
         {true, false, "ws", "user", "", "[::1]", "::1", true, 9000, "user@[::1]:9000", "/", "", "", "/",
          "ws://user@[::1]:9000/"}},
        {"https://u:p:w@host:443/a/b?x#",
         {true, true, "https", "u", "p:w", "host", "host", true, 443, "u:p:w@host:443", "/a/b", "x", "", "/a/b?x",
          "https://u:p:w@host:443/a/b?x"}},
        // Without "//" after the scheme there is no authority: the rest is the path.
        {"urn:x?u=ws://h",
         {true, false, "urn", "", "", "", "", false, 0, "", "x", "u=ws://h", "", "x?u=ws://h", "urn:x?u=ws://h"}},
        // Without "://" anywhere, the text is taken as an authority and a path.
        {"mailto:someone@example.com",
         {true, false, "", "mailto", "someone", "example.com", "example.com", true, 0, "mailto:someone@example.com", "",
          "", "", "", "://mailto:someone@example.com"}},
        // Host and port that do not parse after the '@' make the whole authority the host.
        {"ws://a@b@c/", {true, false, "ws", "a", "", "b@c", "b@c", true, 0, "a@b@c", "/", "", "", "/", "ws://a@b@c/"}},
        {"ws://a@[x]y/", kInvalid},
        {"ws://127.0.0.1:/x",
         {true, false, "ws", "", "", "127.0.0.1", "127.0.0.1", true, 0, "127.0.0.1", "/x", "", "", "/x",
          "ws://127.0.0.1/x"}},
        {"ws://127.0.0.1:65535/",
         {true, false, "ws", "", "", "127.0.0.1", "127.0.0.1", true, 65535, "127.0.0.1:65535", "/", "", "", "/",
          "ws://127.0.0.1:65535/"}},
        // A port past 16 bits would connect elsewhere once cut: refused.
        {"ws://127.0.0.1:65536/", kInvalid},
        {"ws://127.0.0.1:70000/", kInvalid},
        {"ws://127.0.0.1:abc/", kInvalid},
        {"ws://[::1/", kInvalid},
        {"1ws://host/", kInvalid},
        {"ws://host/#frag\nment", kInvalid},
        {"", kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectSame(fieldsOf(Uri::parse(c.text)), c.want);
    }
}

TEST(Uri, QueryPairs) {
    struct Case {
        std::string query;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // A piece without a name gives no pair ("=c"), one without a value gives an empty one ("b="
    // and "d"). A second '=' spoils its whole piece, so "x=1=2" is dropped and "y=3" is still
    // found.
    const Case cases[] = {
        {"a=1&&b=&=c&d", {{"a", "1"}, {"b", ""}, {"d", ""}}},
        {"x=1=2&y=3", {{"y", "3"}}},
        // A piece after a leading '&' counts too (the standard iterator's rule after an
        // empty match; libstdc++'s iterator skips it).
        {"&k=v&", {{"k", "v"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Uri uri = Uri::parse("ws://h/p?" + c.query);
        EXPECT_EQ(uri.getQueryParams(), c.pairs);
        EXPECT_EQ(uri.getQueryParams(), c.pairs);  // kept, not parsed again
    }
}

// The grammar as standard regular expressions, run the same way step by step.
Fields regexParse(const std::string& text) {
    // Groups: scheme, the rest up to '?' or '#', query, fragment. In ECMAScript '.' does not match
    // a line break, so a fragment holding one makes the whole text invalid, while a query may hold
    // one.
    static const std::regex uriRe("([a-zA-Z][a-zA-Z0-9+.-]*):([^?#]*)(?:\\?([^#]*))?(?:#(.*))?",
                                  std::regex::ECMAScript);
    // The '.' matters here too: a line break in the path makes this match fail, and the text is
    // then taken as a path without authority, its leading "//" included.
    static const std::regex authPathRe("//([^/]*)(/.*)?", std::regex::ECMAScript);
    // Groups: user name, password, host, port. The user name stops at the first ':' or '@', but
    // the password may hold ':' and the host '@': "u:p:w@host:443" gives "u" and "p:w", and
    // "a@b@c" gives user "a" and host "b@c".
    static const std::regex authRe("(?:([^@:]*)(?::([^@]*))?@)?(\\[[^\\]]*\\]|[^\\[:]*)(?::(\\d*))?",
                                   std::regex::ECMAScript);
    if (text.empty()) return kInvalid;
    bool hasScheme = text.find("://") != std::string::npos;
    // A placeholder scheme lets one expression serve both forms. It never reaches the result,
    // because the scheme is copied only when hasScheme is set.
    std::string whole = hasScheme ? text : "abc://" + text;
    std::smatch m;
    if (!std::regex_match(whole, m, uriRe)) return kInvalid;
    Fields f{};
    if (hasScheme) {
        for (char c : m[1].str()) f.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        f.secure = f.scheme == "https" || f.scheme == "wss";
    }
    std::string rest = m[2].str();
    std::smatch ap;
    if (std::regex_match(rest, ap, authPathRe)) {
        std::string authority = ap[1].str();
        std::smatch a;
        if (!std::regex_match(authority, a, authRe)) return kInvalid;
        if (a[4].length() > 0) {
            // Nine digits at most reach stoul, which would throw on a number too large for its
            // type. The length test below then refuses longer ports, even those with leading
            // zeros.
            unsigned long port = std::stoul(a[4].str().substr(0, 9));
            if (a[4].length() > 9 || port > 65535) return kInvalid;  // the parser's refusal of large ports
            f.port = static_cast<uint16_t>(port);
        }
        f.hasAuthority = true;
        f.username = a[1].str();
        f.password = a[2].str();
        f.host = a[3].str();
        f.path = ap[2].str();
    } else {
        f.path = rest;
    }
    f.query = m[3].str();
    f.fragment = m[4].str();
    f.valid = true;
    // The authority is rebuilt from its parts, not copied, so marks around empty parts vanish:
    // "a:@h" becomes "a@h", and "@h" becomes "h".
    if (!f.username.empty() || !f.password.empty()) {
        f.authority = f.username + (f.password.empty() ? "" : ":" + f.password) + "@";
    }
    // Port 0 stands for no port, so a written ":0" is left out as well.
    f.authority += f.host + (f.port ? ":" + std::to_string(f.port) : "");
    f.fullPath = f.path + (f.query.empty() ? "" : "?" + f.query) + (f.fragment.empty() ? "" : "#" + f.fragment);
    // Takes the brackets off: "[::1]" has five characters, and the three from index 1 are "::1".
    // The host expression accepts a leading '[' only with its closing ']', so the length cannot
    // wrap below zero.
    f.hostName = !f.host.empty() && f.host[0] == '[' ? f.host.substr(1, f.host.size() - 2) : f.host;
    return f;  // toString is checked by the table; here only the split
}

std::vector<std::pair<std::string, std::string>> regexPairs(const std::string& query) {
    // The lookahead checks for the next '&' without consuming it, because the following match
    // needs that same '&' as its own start.
    static const std::regex pairRe("(^|&)([^=&]*)=?([^=&]*)(?=(&|$))", std::regex::ECMAScript);
    std::vector<std::pair<std::string, std::string>> out;
    for (std::sregex_iterator it(query.begin(), query.end(), pairRe), end; it != end; ++it) {
        if ((*it)[2].length() > 0) out.emplace_back((*it)[2].str(), (*it)[3].str());
    }
    return out;
}

TEST(Uri, AgreesWithTheRegularExpressionsOnRandomText) {
    // Mostly delimiters and line breaks, so that short texts often reach the grammar's edge cases.
    const std::string alphabet = "aZ09+.-:/?#@[]=& \n\r%";
    const std::vector<std::string> starts = {"", "ws://", "wss://", "http:", "a:", "//", "WS://u:p@"};
    std::random_device device;
    const unsigned seed = device();
    // The seed is new on each run; a failing run can be repeated by putting the printed number in
    // place of device().
    std::printf("Uri random seed: %u\n", seed);
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    for (int i = 0; i < 20000; ++i) {
        std::string text = starts[random() % starts.size()];
        // At most 15 characters after the start keep std::regex, which may recurse for each
        // character, within its stack.
        size_t length = random() % 16;
        for (size_t j = 0; j < length; ++j) text.push_back(alphabet[random() % alphabet.size()]);
        Uri uri = Uri::parse(text);
        Fields want = regexParse(text);
        Fields got = fieldsOf(uri);
        if (!want.valid) want = kInvalid;
        // regexParse does not build the toString text, so this field is made equal and drops out
        // of the comparison.
        got.text = want.text;
        SCOPED_TRACE(testing::PrintToString(text));
        expectSame(got, want);
        // With a leading '&' the first match is empty, since '^' is tried before '&', and
        // libraries differ on how the iterator goes on from there. Such queries are left to the
        // QueryPairs table.
        if (uri.isValid() && uri.getQuery()[0] != '&') {
            EXPECT_EQ(uri.getQueryParams(), regexPairs(uri.getQuery()));
        }
        // Stops at the first text that disagrees, so one fault does not print thousands of
        // failures.
        if (HasFailure()) break;
    }
}

TEST(Uri, LongTextIsParsedWithoutDeepRecursion) {
    // Long enough that a recursive matcher would exhaust the stack.
    const size_t size = 1024 * 1024;
    struct Case {
        std::string text;
        bool valid;
        size_t pathSize;
    };
    // In the last row the first two slashes open an empty authority, which leaves size - 2 of them
    // as the path. In the third, the bad port "1x" comes only after the long host has been read.
    const Case cases[] = {
        {"ws://host/" + std::string(size, 'p'), true, size + 1},
        {"ws://host/?" + std::string(size, 'q') + "#" + std::string(size, 'f'), true, 1},
        {"ws://" + std::string(size, 'h') + ":1x/", false, 0},
        {std::string(size, 'a') + ":" + std::string(size, '/'), true, size - 2},
    };
    for (const Case& c : cases) {
        Uri uri = Uri::parse(c.text);
        EXPECT_EQ(uri.isValid(), c.valid);
        EXPECT_EQ(uri.getPath().size(), c.pathSize);
    }
    // About a million empty pieces precede the one pair, and none of them may add an entry or a
    // level of recursion.
    Uri pairs = Uri::parse("ws://h/?" + std::string(size, '&') + "k=v");
    // ASSERT, because the next line reads element 0.
    ASSERT_EQ(pairs.getQueryParams().size(), 1u);
    EXPECT_EQ(pairs.getQueryParams()[0].second, "v");
}

}  // namespace
