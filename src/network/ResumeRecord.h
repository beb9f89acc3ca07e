// What a partial download file holds: the URL and the version of the body whose first
// bytes it keeps. It is written beside the file as the body starts, so that a later
// transfer resumes the file only from the same URL and version (a range request with
// If-Range) and starts a file of any other origin over. Any thread; one task uses a
// record at a time (the partial file's name is claimed).
#pragma once

#include <cstdint>
#include <string>

namespace orvel {
namespace network {

class ResponseHead;

struct ResumeRecord {
    std::string url;        // the URL the task asked for
    std::string validator;  // what names the body's version: see validatorOf
    int64_t length = -1;    // the whole body's length; -1 when its answer named none

    // The record of a partial file: a hidden name beside it, so folder listings (the
    // hot-update move) skip it.
    static std::string pathFor(const std::string& partialPath);
    // False when there is none, it is a link, or the file is no record of ours (its
    // validator one that write refuses included).
    static bool read(const std::string& path, ResumeRecord* out);
    // Replaces the record in one step (written under another hidden name, then renamed).
    // Not synced: a record lost in a crash only costs a transfer from the start. False
    // for a validator that is neither a strong entity tag nor a date.
    bool write(const std::string& path) const;

    // What a later range request may name as the version of the body this answer
    // begins (If-Range): its ETag when strong; without an ETag, its Last-Modified when
    // its Date is at least a second later (only then is a date a strong validator);
    // else empty, and the body is not resumed. A weak ETag names no exact bytes.
    static std::string validatorOf(const ResponseHead& head);
    // Whether a partial answer to a request made with If-Range: validator carries that
    // version: the same ETag (a 206 must send the ETag its 200 would), or, for a date,
    // the same Last-Modified.
    static bool sameVersion(const ResponseHead& head, const std::string& validator);
    // A Content-Range of one satisfied range, "bytes first-last/complete" ("*" for an
    // unknown complete length: -1); false for any other form, and for a range whose
    // bytes a signed 64-bit count cannot number (last + 1 always fits).
    static bool parseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* complete);
};

}  // namespace network
}  // namespace orvel
