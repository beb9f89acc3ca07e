// The record beside a partial download file, and what of an answer's head may name the
// version of its body for a later range (RFC 9110 8.8, 13.1.5, 14.4): heads fed line by
// line as libcurl hands them on.
#include "TempDir.h"
#include "network/ResponseHead.h"
#include "network/ResumeRecord.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace net = orvel::network;

namespace {

net::ResponseHead headOf(const std::vector<std::string>& lines) {
    net::ResponseHead head;
    for (const std::string& line : lines) {
        const std::string withEnd = line + "\r\n";
        head.addLine(withEnd.data(), withEnd.size());
    }
    return head;
}

const char* kOk = "HTTP/1.1 200 OK";
const char* kOld = "Last-Modified: Tue, 02 Jan 2024 03:04:05 GMT";
const char* kLater = "Date: Tue, 02 Jan 2024 03:04:06 GMT";

TEST(ResumeRecord, OnlyAStrongTagOrAnEarlierDateNamesTheVersion) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string validator;
    } cases[] = {
        {"strong-tag", {kOk, "ETag: \"abc\"", kOld, kLater}, "\"abc\""},
        {"lower-case-names", {"HTTP/2 200", "etag: \"abc\""}, "\"abc\""},
        {"weak-tag", {kOk, "ETag: W/\"abc\"", kOld, kLater}, ""},
        {"unquoted-tag", {kOk, "ETag: abc", kOld, kLater}, ""},
        {"tag-with-a-space", {kOk, "ETag: \"a b\""}, ""},
        {"two-differing-tags", {kOk, "ETag: \"a\"", "ETag: \"b\"", kOld, kLater}, ""},
        {"the-same-tag-twice", {kOk, "ETag: \"a\"", "ETag: \"a\""}, "\"a\""},
        {"date-a-second-before-the-answer", {kOk, kOld, kLater}, "Tue, 02 Jan 2024 03:04:05 GMT"},
        {"date-of-the-answer", {kOk, kOld, "Date: Tue, 02 Jan 2024 03:04:05 GMT"}, ""},
        {"date-without-the-answer's", {kOk, kOld}, ""},
        {"no-date-at-all", {kOk, "Last-Modified: yesterday", kLater}, ""},
        {"nothing", {kOk, "Content-Length: 5"}, ""},
        // Only the answer whose body arrives counts.
        {"redirect-then-answer", {"HTTP/1.1 302 Found", "ETag: \"r\"", "", kOk, "ETag: \"b\""}, "\"b\""},
        {"redirect-with-a-tag",
         {"HTTP/1.1 302 Found", "ETag: \"r\"", "", kOk, kOld, kLater},
         "Tue, 02 Jan 2024 03:04:05 GMT"},
        {"trailer", {kOk, "Transfer-Encoding: chunked", "", "ETag: \"t\""}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::ResumeRecord::validatorOf(headOf(c.lines)), c.validator) << c.name;
    }
}

TEST(ResumeRecord, APartialAnswerMustCarryTheVersionAsked) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string validator;
        bool same;
    } cases[] = {
        {"same-tag", {"HTTP/1.1 206 Partial Content", "ETag: \"a\""}, "\"a\"", true},
        {"another-tag", {"HTTP/1.1 206 Partial Content", "ETag: \"b\""}, "\"a\"", false},
        {"weak-form-of-the-tag", {"HTTP/1.1 206 Partial Content", "ETag: W/\"a\""}, "\"a\"", false},
        {"no-tag", {"HTTP/1.1 206 Partial Content"}, "\"a\"", false},
        {"same-date", {"HTTP/1.1 206 Partial Content", kOld}, "Tue, 02 Jan 2024 03:04:05 GMT", true},
        // A server that ignores If-Range may send another version's range without a date.
        {"no-date", {"HTTP/1.1 206 Partial Content"}, "Tue, 02 Jan 2024 03:04:05 GMT", false},
        {"another-date", {"HTTP/1.1 206 Partial Content", kOld}, "Wed, 03 Jan 2024 03:04:05 GMT", false},
        {"a-tag-where-a-date-was",
         {"HTTP/1.1 206 Partial Content", "ETag: \"a\"", kOld},
         "Tue, 02 Jan 2024 03:04:05 GMT",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::ResumeRecord::sameVersion(headOf(c.lines), c.validator), c.same) << c.name;
    }
}

TEST(ResumeRecord, ContentRangeOfOneSatisfiedRange) {
    struct Case {
        const char* value;
        bool valid;
        int64_t first, last, complete;
    } cases[] = {
        {"bytes 0-9/10", true, 0, 9, 10},
        {"bytes 5-9/*", true, 5, 9, -1},
        {"bytes 9223372036854775805-9223372036854775806/9223372036854775807", true, 9223372036854775805,
         9223372036854775806, 9223372036854775807},
        {"bytes 5-9223372036854775806/*", true, 5, 9223372036854775806, -1},
        // Its bytes would number one more than any count holds.
        {"bytes 5-9223372036854775807/*", false, 0, 0, 0},
        {"bytes */10", false, 0, 0, 0},
        {"bytes 9-5/10", false, 0, 0, 0},
        {"bytes 0-10/10", false, 0, 0, 0},
        {"bytes -1-9/10", false, 0, 0, 0},
        {"bytes 0-9/10x", false, 0, 0, 0},
        {"bytes 0-9/99999999999999999999", false, 0, 0, 0},
        {"items 0-9/10", false, 0, 0, 0},
        {"bytes 0-9", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t first = 0, last = 0, complete = 0;
        ASSERT_EQ(net::ResumeRecord::parseContentRange(c.value, &first, &last, &complete), c.valid) << c.value;
        if (!c.valid) continue;
        EXPECT_EQ(first, c.first) << c.value;
        EXPECT_EQ(last, c.last) << c.value;
        EXPECT_EQ(complete, c.complete) << c.value;
    }
}

TEST(ResumeRecord, ARecordReadsBackAndAnythingElseIsNone) {
    testutil::TempDir dir;
    const std::string partial = dir.path() + "/x.bin.tmp";
    const std::string path = net::ResumeRecord::pathFor(partial);
    EXPECT_EQ(path, dir.path() + "/.x.bin.tmp.resume");  // hidden: folder listings skip it

    net::ResumeRecord written{"http://h/x?md5=1", "\"abc\"", 3000};
    ASSERT_TRUE(written.write(path));
    net::ResumeRecord read;
    ASSERT_TRUE(net::ResumeRecord::read(path, &read));
    EXPECT_EQ(read.url, written.url);
    EXPECT_EQ(read.validator, written.validator);
    EXPECT_EQ(read.length, 3000);

    // What cannot be read back is never written.
    EXPECT_FALSE((net::ResumeRecord{"http://h/x\nvalidator=\"y\"", "\"abc\"", 1}.write(path)));
    EXPECT_FALSE((net::ResumeRecord{"http://h/x", "", 1}.write(path)));
    ASSERT_TRUE(net::ResumeRecord::read(path, &read));
    EXPECT_EQ(read.url, written.url);

    // The writer and the reader take the same validators: a strong tag or a date.
    struct Validator {
        const char* text;
        bool taken;
    } validators[] = {
        {"\"abc\"", true},    {"Tue, 02 Jan 2024 03:04:05 GMT", true},
        {"W/\"abc\"", false}, {"\"a b\"", false},
        {"\"abc", false},     {"abc", false},
        {"yesterday", false},
    };
    const std::string other = dir.path() + "/.other.tmp.resume";
    for (const Validator& v : validators) {
        EXPECT_EQ((net::ResumeRecord{"http://h/x", v.text, 3}.write(other)), v.taken) << v.text;
        std::ofstream(other, std::ios::binary | std::ios::trunc)
            << "orvel download record 1\nurl=http://h/x\nvalidator=" << v.text << "\nlength=3\n";
        EXPECT_EQ(net::ResumeRecord::read(other, &read), v.taken) << v.text;
    }

    // A record is never read through a link (another's file could pass for it).
    const std::string linked = dir.path() + "/.linked.tmp.resume";
    ASSERT_EQ(symlink(path.c_str(), linked.c_str()), 0);
    EXPECT_FALSE(net::ResumeRecord::read(linked, &read));

    const char* damaged[] = {
        "",
        "orvel download record 1\nurl=http://h/x\nvalidator=\"a\"\nlength=3\n\n",
        "orvel download record 1\nurl=http://h/x\nvalidator=\"a\"\nlength=3",
        "orvel download record 1\nurl=http://h/x\nvalidator=\"a\"\nlength=3x\n",
        "orvel download record 1\nurl=http://h/x\nvalidator=\"a\"\nlength=-2\n",
        "orvel download record 1\nurl=http://h/x\nvalidator=\nlength=3\n",
        "orvel download record 1\nurl=\nvalidator=\"a\"\nlength=3\n",
        "orvel download record 1\nvalidator=\"a\"\nurl=http://h/x\nlength=3\n",
        "orvel download record 2\nurl=http://h/x\nvalidator=\"a\"\nlength=3\n",
        "\"a\" 3 http://h/x\n",
    };
    for (const char* text : damaged) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        EXPECT_FALSE(net::ResumeRecord::read(path, &read)) << text;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "orvel download record 1\nurl=http://h/x\nvalidator=\"a\"\nlength=-1\n";
    ASSERT_TRUE(net::ResumeRecord::read(path, &read));
    EXPECT_EQ(read.length, -1);
    EXPECT_FALSE(net::ResumeRecord::read(dir.path() + "/none", &read));
}

}  // namespace
