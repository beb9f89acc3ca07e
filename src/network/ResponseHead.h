// The header lines of one transfer read as responses: interim answers, redirects, the
// final response and its trailers. Only the latest response counts, for it is the one
// whose body the transfer delivers; the rule for its length is the one every HTTP user
// of the engine keeps (the HTTP client and the downloader). Owned by one transfer: used
// on its worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace network {

class ResponseHead {
public:
    // One header line as libcurl hands it on, its line end included.
    void addLine(const char* line, size_t size);
    // A new transfer on the same handle (the downloader fetching a body afresh).
    void reset();

    // Why the latest response's length cannot be taken, or empty. A Content-Length is
    // one plain decimal number ("1e3" and "0x10" are not read as far as their digits
    // go), or a list of the same number repeated, no larger than a signed 64-bit count;
    // two differing values are refused, as browsers refuse them.
    const std::string& lengthError() const { return _lengthError; }
    // The rule's text for a length that is no plain number, also for libcurl's own
    // refusal of one (see libcurlRefusedLength in CurlSupport.h).
    static const char* notPlainLengthText();
    // The latest response's Content-Encoding values, in the order they came.
    const std::vector<std::string>& codings() const { return _codings; }

    // The latest response's status code; 0 when its status line named none.
    int status() const { return _status; }
    // Its Content-Length; -1 when it named none or the rule refused it.
    int64_t contentLength() const;
    // Whether its Accept-Ranges names the bytes unit (a list; "none" names none).
    bool acceptsByteRanges() const { return _byteRanges; }
    // Its ETag, Last-Modified, Date and Content-Range as sent, outer spaces dropped;
    // empty when absent, or given twice with differing values (nothing to rely on).
    const std::string& etag() const { return _single[kEtag].value; }
    const std::string& lastModified() const { return _single[kLastModified].value; }
    const std::string& date() const { return _single[kDate].value; }
    const std::string& contentRange() const { return _single[kContentRange].value; }
    // Whether it gave an ETag at all (one that etag() may not show).
    bool hasEtag() const { return _single[kEtag].seen; }

private:
    enum SingleField { kEtag, kLastModified, kDate, kContentRange, kSingleFieldCount };
    struct Single {
        std::string value;
        bool seen = false;
    };

    void startResponse();
    void readLength(const std::string& value);
    void readAcceptRanges(const std::string& value);

    std::string _lengthError;
    std::string _length;  // the value every Content-Length element named, leading zeros dropped
    bool _sawLength = false;
    std::vector<std::string> _codings;
    bool _inHeaders = false;  // between a status line and the blank line that ends its block
    int _status = 0;
    bool _byteRanges = false;
    Single _single[kSingleFieldCount];
};

}  // namespace network
}  // namespace orvel
