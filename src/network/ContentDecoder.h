// The content codings of one HTTP response body (gzip, deflate) undone as its bytes
// arrive, with the ends of the streams checked: a compressed body that stops before its
// stream ends is an error with a reason, never a shorter body reported as whole. Gzip
// members that follow one another are one body; other bytes after a stream that ended
// with its check are dropped and counted (after raw deflate data, which has no check,
// they are an error). Owned by one transfer: used on its worker thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orvel {
namespace network {

class ContentDecoder {
public:
    // Takes the decoded bytes; false stops the body (the decoder then reports no reason
    // of its own: the sink knows why).
    using Sink = bool (*)(const char* bytes, size_t size, void* userdata);

    ContentDecoder();
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // A new response of the transfer (a redirect, an interim answer): no codings yet.
    void reset();
    // The value of one Content-Encoding header: its codings in the order they were
    // applied ("identity" is none). False, with a reason, for one it cannot undo.
    bool addCodings(const std::string& value);
    // True when the body has a coding to undo.
    bool active() const { return !_stages.empty(); }

    // The next body bytes: decoded and handed to the sink. False when they are not a
    // valid stream (error() says why) or the sink refused them.
    bool write(const char* bytes, size_t size, Sink sink, void* userdata);
    // The body is complete: false, with a reason, when a stream has not ended.
    bool finish();

    const std::string& error() const { return _error; }
    // Bytes dropped after the end of checked streams, and the coding of the first
    // stream that had some ("" for none).
    size_t droppedBytes() const;
    const char* droppedAfter() const;

    // Every coding that addCodings takes, as an Accept-Encoding value.
    static const char* acceptedCodings();

private:
    class Stage;
    bool feed(size_t stage, const char* bytes, size_t size);

    std::vector<std::unique_ptr<Stage>> _stages;  // in decoding order: the last coding applied first
    Sink _sink = nullptr;
    void* _userdata = nullptr;
    std::string _error;
};

}  // namespace network
}  // namespace orvel
