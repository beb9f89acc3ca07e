// The checks of a script's text bound for a request head, on the edges the end-to-end
// table (tests/e2e/test_request_heads.py) does not reach: every byte a token may and may
// not hold, the Host of IPv6 addresses and default ports, and what a log line shows.
#include "network/RequestHead.h"

#include "network/Uri.h"

#include <gtest/gtest.h>

#include <string>

namespace requesthead = orvel::network::requesthead;
using orvel::network::Uri;

TEST(RequestHead, TokensHoldOnlyTheCharactersOfRfc7230) {
    const std::string symbols = "!#$%&'*+-.^_`|~";
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool expected = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              (byte != 0 && symbols.find(c) != std::string::npos);
        EXPECT_EQ(requesthead::isToken(std::string("a") + c + "b"), expected) << "byte " << byte;
    }
    EXPECT_FALSE(requesthead::isToken(""));
}

TEST(RequestHead, UrlsWithControlCharactersNulOrASpaceAreNamed) {
    EXPECT_EQ(requesthead::urlProblem("ws://h:1/p?q=%20#f"), nullptr);
    EXPECT_EQ(requesthead::urlProblem("ws://h/\xC3\xA9"), nullptr);
    EXPECT_STREQ(requesthead::urlProblem("ws://h/p\x7F"), "a control character");
    EXPECT_STREQ(requesthead::urlProblem("ws://h/a b\r\n"), "a space");
    // A NUL is named wherever it is: what follows it would never be seen.
    EXPECT_STREQ(requesthead::urlProblem(std::string("ws://h/\r\n\0x", 10)), "a NUL byte");
}

TEST(RequestHead, FramingHeadersAreKnownInAnyCase) {
    for (const char* name :
         {"Content-Length", "transfer-encoding", "CONNECTION", "Keep-Alive", "Upgrade", "te", "Trailer", "Expect"}) {
        EXPECT_TRUE(requesthead::isFramingHeader(name)) << name;
    }
    for (const char* name : {"Content-Type", "Host", "Cookie", "Origin", "Referer", "Trailers", "T", ""}) {
        EXPECT_FALSE(requesthead::isFramingHeader(name)) << name;
    }
}

TEST(RequestHead, HostCarriesAPortThatIsNotTheDefault) {
    EXPECT_EQ(requesthead::hostOf(Uri::parse("ws://example.test/p"), 80), "example.test");
    EXPECT_EQ(requesthead::hostOf(Uri::parse("ws://example.test:80/p"), 80), "example.test");
    EXPECT_EQ(requesthead::hostOf(Uri::parse("ws://example.test:443/p"), 80), "example.test:443");
    EXPECT_EQ(requesthead::hostOf(Uri::parse("wss://u:secret@example.test:8443"), 443), "example.test:8443");
    EXPECT_EQ(requesthead::hostOf(Uri::parse("ws://[::1]:9000/"), 80), "[::1]:9000");
    EXPECT_EQ(requesthead::hostOf(Uri::parse("wss://[::1]/"), 443), "[::1]");
}

TEST(RequestHead, ValuesLoseTheirOuterSpacesAndTabs) {
    EXPECT_EQ(requesthead::trimmedValue(" \t a b \t "), "a b");
    EXPECT_EQ(requesthead::trimmedValue(" \t "), "");
    EXPECT_TRUE(requesthead::hasLineBreakOrNul(std::string("a\0b", 3)));
    EXPECT_FALSE(requesthead::hasLineBreakOrNul("a\tb"));
}

TEST(RequestHead, LogLinesShowNoLineOfTheScriptsAndNoSecret) {
    EXPECT_EQ(requesthead::shownText(std::string("a\r\nb\0\t\x01\x7F\xC3\xA9", 10)),
              "a\\r\\nb\\0\\t\\x01\\x7F\xC3\xA9");
    EXPECT_EQ(requesthead::loggableUrl("ws://user:secret@h:81/path?token=t"), "ws://h:81");
    // Read up to the first character that could not be sent.
    EXPECT_EQ(requesthead::loggableUrl("ws://h:81/p\r\nX: 1"), "ws://h:81");
    EXPECT_EQ(requesthead::loggableUrl("ws://ho\r\nst:81/"), "ws://ho");
    EXPECT_EQ(requesthead::loggableUrl("http://"), "http://");
}
