// What every libcurl user of the engine shares: the one global initialisation and
// typed option setters, so that no plain int ever reaches curl_easy_setopt's
// varargs (curl reads a long or a curl_off_t there). Any thread, once initialised.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace orvel {
namespace network {

// libcurl's entry points. The library is opened on first use, so a game that makes
// no request never maps it nor the libraries it brings. When it cannot be loaded
// (one log line says why), every entry point fails as libcurl's own do when out of
// resources: handles come back null and calls return a failure code.
struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* easy);
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
    CURLcode (*easy_perform)(CURL* easy);
    void (*easy_reset)(CURL* easy);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready);
    CURLMcode (*multi_wakeup)(CURLM* multi);
    CURLMcode (*multi_timeout)(CURLM* multi, long* timeoutMs);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
    const char* (*multi_strerror)(CURLMcode code);
    time_t (*getdate)(const char* text, const time_t* unused);  // -1 when the text is no date
};

// The table, loaded by the first call on any thread.
const CurlApi& curlApi();

// curl_global_init, once per process. Call on the main thread before any worker
// touches libcurl (creating the HTTP client or a downloader does).
void initCurlOnce();

CURLcode setLongOption(CURL* easy, CURLoption option, long value);
CURLcode setOffsetOption(CURL* easy, CURLoption option, curl_off_t value);
// The text must outlive the transfer only where libcurl documents it (POSTFIELDS);
// libcurl copies every other string option.
CURLcode setStringOption(CURL* easy, CURLoption option, const char* value);
CURLcode setPointerOption(CURL* easy, CURLoption option, void* value);

using CurlWriteFunction = size_t (*)(char* bytes, size_t size, size_t count, void* userdata);
CURLcode setWriteFunction(CURL* easy, CURLoption option, CurlWriteFunction function);

// A time-out in seconds as libcurl's milliseconds: 0 (no limit) for zero, negative
// or NaN; rounded to the nearest ms but at least 1 ms for any positive value, so that a short limit never turns
// into none; capped at the largest long.
long secondsToCurlMilliseconds(double seconds);

// The policy of every request the engine makes: http and https only, for the URL
// and for every redirect; at most kMaxFollowedRedirects redirects; TLS peer and host
// always verified (the system's trust store unless caFile names another bundle).
constexpr long kMaxFollowedRedirects = 10;
extern const char* const kAllowedProtocols;
CURLcode applyTransferPolicy(CURL* easy, const std::string& caFile);

// libcurl refuses a response header line of CURL_MAX_HTTP_HEADER bytes or more as if
// memory had run out: before the first body byte, what its "Out of memory" means.
std::string headerLineTooLargeReason();

// libcurl reads the Content-Length of every answer of a transfer, redirects it follows
// included, and refuses one that is negative, empty or starts with no digit ("-3",
// "abc") before the line reaches the header callback: the transfer ends with this code
// and its own words in the error buffer. Whether that is what ended a transfer; such a
// length is one the response-head rule refuses too, so its users report it in the
// rule's words. The only switch that stops libcurl's check (ignoring every length)
// makes it read a followed redirect's body until the server closes the connection.
bool libcurlRefusedLength(CURLcode code, const char* errorBuffer);

}  // namespace network
}  // namespace orvel
