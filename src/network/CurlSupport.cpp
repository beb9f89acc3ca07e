// libcurl's global initialisation, typed option setters and the shared transfer
// policy. Any thread once initialised.
#include "network/CurlSupport.h"

#include "os/SharedLibrary.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace orvel {
namespace network {

const char* const kAllowedProtocols = "http,https";

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;
constexpr char kCurlLibrary[] = "libcurl.so.4";
constexpr char kTextUnavailable[] = "libcurl is not available";
// libcurl's words for a Content-Length it cannot read (libcurl 7.88's http.c).
constexpr char kLibcurlInvalidLength[] = "Invalid Content-Length: value";

// What every entry point does when libcurl could not be loaded.
namespace unavailable {
CURLcode globalInit(long) { return CURLE_FAILED_INIT; }
CURL* easyInit() { return nullptr; }
void easyCleanup(CURL*) {}
// Variadic like the real function, because both are called through the same pointer type.
CURLcode easyOption(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode easyInfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
CURLcode easyPerform(CURL*) { return CURLE_FAILED_INIT; }
void easyReset(CURL*) {}
const char* easyError(CURLcode) { return kTextUnavailable; }
curl_slist* slistAppend(curl_slist*, const char*) { return nullptr; }
void slistFree(curl_slist*) {}
CURLM* multiInit() { return nullptr; }
// Fills both the cleanup and the wakeup slots, which share this signature.
CURLMcode multiCall(CURLM*) { return CURLM_BAD_HANDLE; }
// Serves for adding and for removing a handle.
CURLMcode multiHandle(CURLM*, CURL*) { return CURLM_BAD_HANDLE; }
CURLMcode multiPerform(CURLM*, int*) { return CURLM_BAD_HANDLE; }
CURLMcode multiPoll(CURLM*, curl_waitfd*, unsigned, int, int*) { return CURLM_BAD_HANDLE; }
// The out value is left unwritten, so a caller must look at the returned code before using it.
CURLMcode multiTimeout(CURLM*, long*) { return CURLM_BAD_HANDLE; }
CURLMsg* multiInfo(CURLM*, int*) { return nullptr; }
const char* multiError(CURLMcode) { return kTextUnavailable; }
// -1 is also what curl_getdate gives for a date it cannot parse.
time_t getDate(const char*, const time_t*) { return -1; }
}  // namespace unavailable

struct LoadedCurl {
    CurlApi api{};

    LoadedCurl() {
        // Each exported name is paired with the address of the slot that receives it, so a slot's
        // type must match the libcurl function of that name.
        const os::LibrarySymbol symbols[] = {
            {"curl_global_init", reinterpret_cast<void**>(&api.global_init)},
            {"curl_easy_init", reinterpret_cast<void**>(&api.easy_init)},
            {"curl_easy_cleanup", reinterpret_cast<void**>(&api.easy_cleanup)},
            {"curl_easy_setopt", reinterpret_cast<void**>(&api.easy_setopt)},
            {"curl_easy_getinfo", reinterpret_cast<void**>(&api.easy_getinfo)},
            {"curl_easy_perform", reinterpret_cast<void**>(&api.easy_perform)},
            {"curl_easy_reset", reinterpret_cast<void**>(&api.easy_reset)},
            {"curl_easy_strerror", reinterpret_cast<void**>(&api.easy_strerror)},
            {"curl_slist_append", reinterpret_cast<void**>(&api.slist_append)},
            {"curl_slist_free_all", reinterpret_cast<void**>(&api.slist_free_all)},
            {"curl_multi_init", reinterpret_cast<void**>(&api.multi_init)},
            {"curl_multi_cleanup", reinterpret_cast<void**>(&api.multi_cleanup)},
            {"curl_multi_add_handle", reinterpret_cast<void**>(&api.multi_add_handle)},
            {"curl_multi_remove_handle", reinterpret_cast<void**>(&api.multi_remove_handle)},
            {"curl_multi_perform", reinterpret_cast<void**>(&api.multi_perform)},
            {"curl_multi_poll", reinterpret_cast<void**>(&api.multi_poll)},
            {"curl_multi_wakeup", reinterpret_cast<void**>(&api.multi_wakeup)},
            {"curl_multi_timeout", reinterpret_cast<void**>(&api.multi_timeout)},
            {"curl_multi_info_read", reinterpret_cast<void**>(&api.multi_info_read)},
            {"curl_multi_strerror", reinterpret_cast<void**>(&api.multi_strerror)},
            {"curl_getdate", reinterpret_cast<void**>(&api.getdate)},
        };
        if (os::openLibrary(kCurlLibrary, symbols)) return;
        api = CurlApi{unavailable::globalInit,  unavailable::easyInit,    unavailable::easyCleanup,
                      unavailable::easyOption,  unavailable::easyInfo,    unavailable::easyPerform,
                      unavailable::easyReset,   unavailable::easyError,   unavailable::slistAppend,
                      unavailable::slistFree,   unavailable::multiInit,   unavailable::multiCall,
                      unavailable::multiHandle, unavailable::multiHandle, unavailable::multiPerform,
                      unavailable::multiPoll,   unavailable::multiCall,   unavailable::multiTimeout,
                      unavailable::multiInfo,   unavailable::multiError,  unavailable::getDate};
    }
};

}  // namespace

const CurlApi& curlApi() {
    // Built once, by whichever thread comes first; the others wait for it.
    static const LoadedCurl loaded;
    return loaded.api;
}

void initCurlOnce() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until it has finished; later calls do
    // nothing.
    std::call_once(once, [] { curlApi().global_init(CURL_GLOBAL_ALL); });
}

// A variadic call converts nothing to the type libcurl reads back, so a plain int could be misread
// where long is wider. The parameter type here forces the conversion.
CURLcode setLongOption(CURL* easy, CURLoption option, long value) { return curlApi().easy_setopt(easy, option, value); }

// For the options that take curl_off_t, which stays 64 bits wide even where long has 32.
CURLcode setOffsetOption(CURL* easy, CURLoption option, curl_off_t value) {
    return curlApi().easy_setopt(easy, option, value);
}

CURLcode setStringOption(CURL* easy, CURLoption option, const char* value) {
    return curlApi().easy_setopt(easy, option, value);
}

// libcurl keeps the pointer itself, so what it points to must outlive its use by the handle.
CURLcode setPointerOption(CURL* easy, CURLoption option, void* value) {
    return curlApi().easy_setopt(easy, option, value);
}

CURLcode setWriteFunction(CURL* easy, CURLoption option, CurlWriteFunction function) {
    return curlApi().easy_setopt(easy, option, function);
}

// Rounds to the nearest millisecond: 1.5 gives 1500. Zero, negative and NaN give 0, which
// libcurl's timeout options take as no limit or their default.
long secondsToCurlMilliseconds(double seconds) {
    if (!(seconds > 0.0)) return 0;
    const double ms = std::round(seconds * kMillisecondsPerSecond);
    // Checked before the cast, since converting a double too large for long is undefined; infinity
    // ends here too.
    if (ms >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    // A tiny positive time must not become 0 and lose its meaning as a limit: 0.0002 s rounds to 0
    // ms and is returned as 1.
    return ms < 1.0 ? 1L : static_cast<long>(ms);
}

// Stops at the first option that fails and returns its code, so a handle may be used only after
// CURLE_OK. curl_easy_reset clears these options, and the policy must then be applied again.
CURLcode applyTransferPolicy(CURL* easy, const std::string& caFile) {
    CURLcode code = setStringOption(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    // Redirect targets have a protocol list of their own.
    if (code == CURLE_OK) code = setStringOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    if (code == CURLE_OK) code = setLongOption(easy, CURLOPT_MAXREDIRS, kMaxFollowedRedirects);
    if (code == CURLE_OK) code = setLongOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name.
    if (code == CURLE_OK) code = setLongOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // With an empty path libcurl keeps its default certificate authorities.
    if (code == CURLE_OK && !caFile.empty()) code = setStringOption(easy, CURLOPT_CAINFO, caFile.c_str());
    return code;
}

bool libcurlRefusedLength(CURLcode code, const char* errorBuffer) {
    // The code alone also covers other malformed replies, so the exact text decides; a null buffer
    // gives false.
    return code == CURLE_WEIRD_SERVER_REPLY && errorBuffer && std::strcmp(errorBuffer, kLibcurlInvalidLength) == 0;
}

std::string headerLineTooLargeReason() {
    char text[128];
    std::snprintf(text, sizeof(text), "Response headers are too large: a line of %d bytes or more: refused",
                  CURL_MAX_HTTP_HEADER);
    return text;
}

}  // namespace network
}  // namespace orvel
