// libcurl's global initialisation, typed option setters and the shared transfer
// policy. Any thread once initialised.
#include "network/CurlSupport.h"

#include <climits>
#include <cmath>
#include <mutex>

namespace orvel {
namespace network {

const char* const kAllowedProtocols = "http,https";

namespace {
constexpr double kMillisecondsPerSecond = 1000.0;
}  // namespace

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

CURLcode setLongOption(CURL* easy, CURLoption option, long value) { return curl_easy_setopt(easy, option, value); }

CURLcode setOffsetOption(CURL* easy, CURLoption option, curl_off_t value) {
    return curl_easy_setopt(easy, option, value);
}

CURLcode setStringOption(CURL* easy, CURLoption option, const char* value) {
    return curl_easy_setopt(easy, option, value);
}

CURLcode setPointerOption(CURL* easy, CURLoption option, void* value) { return curl_easy_setopt(easy, option, value); }

CURLcode setWriteFunction(CURL* easy, CURLoption option, CurlWriteFunction function) {
    return curl_easy_setopt(easy, option, function);
}

long secondsToCurlMilliseconds(double seconds) {
    if (!(seconds > 0.0)) return 0;
    const double ms = std::round(seconds * kMillisecondsPerSecond);
    if (ms >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    return ms < 1.0 ? 1L : static_cast<long>(ms);
}

CURLcode applyTransferPolicy(CURL* easy, const std::string& caFile) {
    CURLcode code = setStringOption(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    if (code == CURLE_OK) code = setStringOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    if (code == CURLE_OK) code = setLongOption(easy, CURLOPT_MAXREDIRS, kMaxFollowedRedirects);
    if (code == CURLE_OK) code = setLongOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK) code = setLongOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (code == CURLE_OK && !caFile.empty()) code = setStringOption(easy, CURLOPT_CAINFO, caFile.c_str());
    return code;
}

}  // namespace network
}  // namespace orvel
