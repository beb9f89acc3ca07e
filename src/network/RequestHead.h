// The one rule for what a script's text may put into the head of a request, kept by every
// entry that builds one (XMLHttpRequest, WebSocket, SocketIO): one function per check.
// libcurl's users (XMLHttpRequest's url, the downloader, jsb.loadImage, hot update) have
// libcurl refuse a url holding a control character or a space itself; a NUL byte, which
// would cut it, is refused before it (HttpClient, and the bindings' path reader).
// Any thread: plain functions of their arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvel {
namespace network {

class Uri;

namespace requesthead {

// What in a url keeps it off a request line, or null: a NUL byte (it would cut the url),
// another control character (CR and LF would start header lines of the caller's), or a
// space (it ends the request target). Text for a log line: "a NUL byte", "a space"...
const char* urlProblem(const std::string& url);

// Whether text is an HTTP token (RFC 7230 tchar: letters, digits and !#$%&'*+-.^_`|~),
// the form of a header name and of a WebSocket subprotocol. The empty text is none.
bool isToken(const std::string& text);

// Whether a header of this name (any case) frames the request, the body's length or the
// connection's use: Content-Length, Transfer-Encoding, Connection, Keep-Alive, Upgrade,
// TE, Trailer and Expect. Only the client that writes the body may set them.
bool isFramingHeader(const std::string& name);

// Whether a header value holds CR, LF or NUL, each of which would end or cut its line.
bool hasLineBreakOrNul(const std::string& value);

// Whether text is `lower` (a lower-case ASCII name) in any case: header names and tokens.
bool equalsIgnoringCase(const std::string& text, const char* lower);

// A header value as the XHR standard normalises it: without leading and trailing spaces
// and tabs.
std::string trimmedValue(const std::string& value);

// The Host of a request to the url: its host (IPv6 in brackets), with the port when the
// url names one that is not the scheme's default.
std::string hostOf(const Uri& uri, int defaultPort);

// What a log line shows of a url: user information, path and query may hold secrets
// (passwords, tokens), so only the scheme, host and port, read from the text before its
// first control character or space, with no line break of its own.
std::string loggableUrl(const std::string& url);

// Text a server sent, fit for a log line: printable ASCII only (any other byte as '?'),
// at most kMaxLoggedServerText bytes.
constexpr size_t kMaxLoggedServerText = 64;
std::string serverText(const char* text, size_t length);
inline std::string serverText(const std::string& text) { return serverText(text.data(), text.size()); }

// libcurl writes a request's head into a buffer of at most kMaxRequestHeadBytes and
// refuses a larger head as if memory had run out, with nothing sent. The name of the
// largest of the header lines ("Name: value") when a head of them and of the url would
// not fit, room kept for the lines libcurl adds (Host, cookies, framing); empty when it
// fits.
constexpr size_t kMaxRequestHeadBytes = 1024 * 1024;
std::string headerOverflowingHead(const std::string& url, const std::vector<std::string>& lines);

// Text from a script fit for a log line: control bytes shown as \r, \n, \t, \0 or \xNN,
// so the log gains no line of the script's making.
std::string shownText(const std::string& text);

}  // namespace requesthead
}  // namespace network
}  // namespace orvel
