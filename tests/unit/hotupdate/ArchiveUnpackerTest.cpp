// Unpacking zip assets: archives made by Info-ZIP's zip and by Python's zipfile unpack
// to the same tree as Info-ZIP's unzip (diff -r); archives with an entry that would leave
// the folder, or a name too long for the name buffer, write nothing; damaged archives,
// entries longer than they declare and totals beyond the free space fail; no entry is
// written through a link.
#include "TempDir.h"

#include "hotupdate/ArchiveUnpacker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using orvel::extension::unpackArchive;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

std::string fixtureTool() {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/../tools/hotupdate_fixture.py";
}

// Runs the fixture tool's archive commands: ("zip", out, entries...) and the others.
void makeArchive(const std::vector<std::string>& args) {
    std::string command = "/usr/bin/python3 -B " + testutil::quote(fixtureTool());
    for (const std::string& a : args) command += " " + testutil::quote(a);
    ASSERT_EQ(testutil::run(command), 0) << command;
}

std::vector<std::string> listTree(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out.push_back(fs::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ArchiveUnpacker, UnpacksAsInfoZipDoes) {
    TempDir dir;
    // The same tree packed by two producers.
    const std::string source = dir / "source";
    testutil::writeFile(source + "/top.txt", "top\n");
    testutil::writeFile(source + "/folder/inner.txt", testutil::pseudoRandomText(50000, 3));
    testutil::writeFile(source + "/folder/deeper/bytes.bin", testutil::randomBytes(20000, 4));
    fs::create_directories(source + "/empty/");
    const std::string infoZip = dir / "infozip.zip";
    ASSERT_EQ(testutil::run("cd " + testutil::quote(source) + " && zip -q -r " + testutil::quote(infoZip) + " ."), 0);
    const std::string python = dir / "python.zip";
    makeArchive({"zip", python, "empty/", "folder/", "folder/deeper/", "top.txt=top", "folder/deeper/x.txt=x"});

    for (const std::string& archive : {infoZip, python}) {
        SCOPED_TRACE(archive);
        const std::string ours = dir / ("ours-" + fs::path(archive).stem().string());
        const std::string theirs = dir / ("theirs-" + fs::path(archive).stem().string());
        fs::create_directories(ours);
        fs::copy_file(archive, ours + "/pack.zip");
        ASSERT_TRUE(unpackArchive(ours + "/pack.zip", dir.path()));
        fs::remove(ours + "/pack.zip");
        ASSERT_EQ(testutil::run("unzip -q " + testutil::quote(archive) + " -d " + testutil::quote(theirs)), 0);
        EXPECT_EQ(testutil::run("diff -r " + testutil::quote(ours) + " " + testutil::quote(theirs)), 0);
        EXPECT_FALSE(listTree(ours).empty());
    }
}

TEST(ArchiveUnpacker, EntriesMustStayInsideTheFolder) {
    TempDir dir;
    const std::string longPart = std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
    struct Case {
        std::string badName;  // comes after a good entry; empty: the good entry alone
        bool unpacks;
    };
    const Case cases[] = {
        {"", true},
        {longPart + std::string(109, 'c'), true},   // 511 bytes: fits the 512-byte buffer
        {longPart + std::string(110, 'c'), false},  // 512 bytes: does not
        {std::string(600, 'n'), false},
        {"../evil.txt", false},
        {"/tmp/orvel-unpack-evil.txt", false},
        {"folder/../../evil.txt", false},
        {"folder/../evil.txt", false},
        {"folder\\..\\..\\evil.txt", false},
        {"folder//evil.txt", false},
        {"./evil.txt", false},
        {"folder/./evil.txt", false},
        {"..", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badName.substr(0, 60));
        const std::string root = dir / ("case" + std::to_string(index++));
        const std::string destination = root + "/dest";
        fs::create_directories(destination);
        std::vector<std::string> args{"zip", destination + "/pack.zip", "good.txt=good"};
        if (!c.badName.empty()) args.push_back(c.badName + "=bad");
        makeArchive(args);
        EXPECT_EQ(unpackArchive(destination + "/pack.zip", root), c.unpacks);
        std::vector<std::string> expected{"dest/", "dest/pack.zip"};
        if (c.unpacks) {
            expected.push_back("dest/good.txt");
            if (!c.badName.empty()) {
                expected.push_back("dest/" + longPart.substr(0, 201));
                expected.push_back("dest/" + longPart);
                expected.push_back("dest/" + c.badName);
            }
        }
        std::sort(expected.begin(), expected.end());
        // Nothing at all is written when one name is refused, inside or outside.
        EXPECT_EQ(listTree(root), expected);
    }
    EXPECT_FALSE(fs::exists("/tmp/orvel-unpack-evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

// The unpacked folder may be one others write to: a link planted at an entry's name
// (symbolic, or a hard link to a file outside or a backup snapshot sharing it) is
// replaced by the entry, and what it reaches stays as it was; an old file is replaced whole.
TEST(ArchiveUnpacker, EntriesAreNeverWrittenThroughALink) {
    TempDir dir;
    const std::string root = dir / "root";
    const std::string destination = root + "/dest";
    const std::string outside = dir / "outside.txt";
    const std::string hardOutside = dir / "hard-outside.txt";
    fs::create_directories(destination);
    testutil::writeFile(outside, "the outside file\n");
    testutil::writeFile(hardOutside, "the file outside, hard linked\n");
    makeArchive({"zip", destination + "/pack.zip", "linked.txt=new", "hard.txt=new", "old.txt=new"});
    fs::create_symlink(outside, destination + "/linked.txt");
    fs::create_hard_link(hardOutside, destination + "/hard.txt");
    testutil::writeFile(destination + "/old.txt", "an older and longer file\n");

    ASSERT_TRUE(unpackArchive(destination + "/pack.zip", root));
    EXPECT_EQ(testutil::readFile(outside), "the outside file\n");
    EXPECT_EQ(testutil::readFile(hardOutside), "the file outside, hard linked\n");
    EXPECT_EQ(fs::hard_link_count(hardOutside), 1u);
    for (const char* name : {"linked.txt", "hard.txt", "old.txt"}) {
        SCOPED_TRACE(name);
        const std::string entry = destination + "/" + name;
        EXPECT_FALSE(fs::is_symlink(entry));
        EXPECT_EQ(fs::hard_link_count(entry), 1u);
        EXPECT_EQ(testutil::readFile(entry), "new");
    }
}

TEST(ArchiveUnpacker, DamagedArchivesAndFalseSizesFail) {
    TempDir dir;
    const std::string text = testutil::pseudoRandomText(40000, 9);
    struct Case {
        const char* what;
        std::vector<std::string> make;  // fixture tool arguments after the output path
        size_t cutAt;                   // keep only this many bytes (0: all)
        size_t flipAt;                  // flip the byte at this offset (0: none)
        bool unpacks;
        uintmax_t maxWritten;  // bytes the entry may have on disk afterwards
    };
    const Case cases[] = {
        {"whole archive", {"zip", "a.txt=" + text}, 0, 0, true, text.size()},
        {"truncated", {"zip", "a.txt=" + text}, 2000, 0, false, text.size()},
        {"a damaged byte in the data", {"zip", "a.txt=" + text}, 0, 400, false, text.size()},
        {"entry longer than it declares", {"zip-declared", "a.txt", text, "5"}, 0, 0, false, 5},
        {"declared total beyond the free space", {"zip-huge", "a.txt"}, 0, 0, false, 0},
        {"not an archive", {"zip-declared", "a.txt", text, "5"}, 0, 0, false, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string destination = dir / ("case" + std::to_string(index++));
        fs::create_directories(destination);
        const std::string archive = destination + "/pack.zip";
        std::vector<std::string> args{c.make.front(), archive};
        args.insert(args.end(), c.make.begin() + 1, c.make.end());
        makeArchive(args);
        std::string bytes = testutil::readFile(archive);
        if (c.cutAt) bytes.resize(c.cutAt);
        if (c.flipAt) bytes[c.flipAt] = static_cast<char>(bytes[c.flipAt] ^ 0x5A);
        if (std::string(c.what) == "not an archive") bytes = "this is not a zip file";
        testutil::writeFile(archive, bytes);
        EXPECT_EQ(unpackArchive(archive, destination), c.unpacks);
        const std::string entry = destination + "/a.txt";
        // What a failed archive wrote is not left behind.
        EXPECT_EQ(fs::exists(entry), c.unpacks);
        if (fs::exists(entry)) {
            EXPECT_LE(fs::file_size(entry), c.maxWritten);
            EXPECT_EQ(testutil::readFile(entry), text);
        }
    }
}
