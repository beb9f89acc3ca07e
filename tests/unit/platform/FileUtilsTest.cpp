/*
 * Checks how resource names become full paths, how files and folders are read, written, listed and
 * removed, and where the game's data folder ends up. Most tests share a fixture that gives each
 * one its own temporary tree and points the process-wide executable path and data home into it
 * before a FileUtilsLinux is made, so the search root is known and nothing real is touched. A
 * resolution runs from the lookup dictionary through the search paths and resolution folders to a
 * cache, and several tests turn on which calls drop that cache. Cases that depend on permissions
 * run in a child process as an ordinary user. The last tests change settings under running threads
 * and replace the shared instance.
 */
#include "os/OS.h"
#include "platform/FileUtils.h"
#include "platform/linux/FileUtilsLinux.h"
#include "unit/ChildProcess.h"
#include "unit/TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using orvel::Data;
using orvel::FileUtils;
using orvel::FileUtilsLinux;
using orvel::Value;
using orvel::ValueMap;
using testutil::becomeNobody;
using testutil::inChild;
using testutil::kNobody;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;
using Paths = std::vector<std::string>;

namespace fs = std::filesystem;

namespace {

// A file system whose executable lives in <tmp>/bin, so the default root is <tmp>/bin/.
class FileUtilsTest : public ::testing::Test {
protected:
    // The overrides come before the instance is made, so that its root comes out as bin/ under the
    // temporary folder. bin/ is created for real because tests write resources into it; appdata is
    // only named, and WritablePathTable relies on it not existing yet.
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        root = tmp.dir() + "bin/";
        fs::create_directories(root);
        orvel::os::testing::setExecutablePath(root + "game.bin");
        orvel::os::testing::setLocalAppDataDirectory(tmp / "appdata");
        files.reset(new FileUtilsLinux());
        ASSERT_TRUE(files->init());
    }
    // Both overrides belong to the process, not to the fixture. Left in place, they would send
    // later tests, such as the singleton one that wants the real executable path, into this test's
    // folder.
    void TearDown() override {
        orvel::os::testing::setExecutablePath("");
        orvel::os::testing::setLocalAppDataDirectory("");
    }

    // Members are destroyed in reverse order, so files goes before the temporary folder it works
    // in.
    TempDir tmp;
    std::string root;
    std::unique_ptr<FileUtilsLinux> files;
};

}  // namespace

TEST_F(FileUtilsTest, StartsWithTheExecutableFolderAsOnlySearchPath) {
    EXPECT_EQ(files->getDefaultResourceRootPath(), root);
    EXPECT_EQ(files->getSearchPaths(), Paths{root});
    EXPECT_TRUE(files->getOriginalSearchPaths().empty());
    EXPECT_EQ(files->getSearchResolutionsOrder(), Paths{""});
}

// A relative entry becomes root + entry, an absolute one stays, and both get a closing '/' if they
// lack one. The root is appended only when no entry equals it: {"a", root, "b"} keeps it in the
// middle, where the caller put it.
TEST_F(FileUtilsTest, SetSearchPathsPrefixesRelativeEntriesAndKeepsTheRootLast) {
    struct Case {
        Paths given;
        Paths expected;
    } cases[] = {
        {{}, {root}},
        {{"res"}, {root + "res/", root}},
        {{"res/", "/abs/x"}, {root + "res/", "/abs/x/", root}},
        {{root}, {root}},  // the root itself is not appended again
        {{"a", root, "b"}, {root + "a/", root, root + "b/"}},
        {{""}, {root, root}},  // "" is root + "" but not equal to the root
    };
    for (const Case& c : cases) {
        files->setSearchPaths(c.given);
        EXPECT_EQ(files->getSearchPaths(), c.expected) << "given " << ::testing::PrintToString(c.given);
        EXPECT_EQ(files->getOriginalSearchPaths(), c.given);
    }
    // Passing our own original list back rebuilds from it.
    files->setSearchPaths({"res"});
    // The argument may be the object's own stored list. A setter that cleared that list before
    // reading the argument would end up with the root alone.
    files->setSearchPaths(files->getOriginalSearchPaths());
    EXPECT_EQ(files->getSearchPaths(), (Paths{root + "res/", root}));
}

// Adding works on the current list: the front flag puts an entry before everything, and without it
// the entry goes behind the root, which is then no longer last.
TEST_F(FileUtilsTest, AddSearchPathAndChangingTheRoot) {
    files->addSearchPath("front", true);
    files->addSearchPath("/abs/back");
    EXPECT_EQ(files->getSearchPaths(), (Paths{root + "front/", root, "/abs/back/"}));
    EXPECT_EQ(files->getOriginalSearchPaths(), (Paths{"front", "/abs/back"}));

    // A new root re-prefixes every relative entry.
    std::string other = tmp.dir() + "other";
    // The list is rebuilt from the original entries {"front", "/abs/back"}, not patched in place.
    // That is why the root moves from the middle to the end, behind /abs/back/, and why the order
    // found here differs from the one before the change.
    files->setDefaultResourceRootPath(other);
    EXPECT_EQ(files->getDefaultResourceRootPath(), other + "/");
    EXPECT_EQ(files->getSearchPaths(), (Paths{other + "/front/", "/abs/back/", other + "/"}));
}

// Non-empty entries get a closing '/', and "" (no resolution folder) is appended when it is not
// given, so a plain file can still be found. Given first, as in {"", "hd"}, it stays first and is
// not added twice.
TEST_F(FileUtilsTest, ResolutionOrderTable) {
    struct Case {
        Paths given;
        Paths expected;
    } cases[] = {
        {{"hd"}, {"hd/", ""}},
        {{"", "hd"}, {"", "hd/"}},
        {{"hd/", "sd"}, {"hd/", "sd/", ""}},
        {{}, {""}},
    };
    for (const Case& c : cases) {
        files->setSearchResolutionsOrder(c.given);
        EXPECT_EQ(files->getSearchResolutionsOrder(), c.expected);
    }
    // Starts from {"hd/", ""}. Adding does not move the "" entry, so "xd/" lands behind it and is
    // tried after the plain name.
    files->setSearchResolutionsOrder({"hd"});
    files->addSearchResolutionsOrder("ld", true);
    files->addSearchResolutionsOrder("xd");
    EXPECT_EQ(files->getSearchResolutionsOrder(), (Paths{"ld/", "hd/", "", "xd/"}));
}

// The name is split into img/ and a.png, with the resolution between them. The candidates are, in
// order, res/img/hd/a.png, res/img/a.png, img/hd/a.png and img/a.png. The second row shows the
// nesting: a plain file in res/ beats an hd one in the root.
TEST_F(FileUtilsTest, SearchPathsAreTheOuterLoopAndResolutionsSitBeforeTheFileName) {
    files->setSearchPaths({"res"});
    files->setSearchResolutionsOrder({"hd"});
    struct Case {
        std::vector<std::string> existing;  // relative to the root
        std::string expected;               // relative to the root, "" for not found
    } cases[] = {
        {{"res/img/hd/a.png", "res/img/a.png", "img/hd/a.png"}, "res/img/hd/a.png"},
        {{"res/img/a.png", "img/hd/a.png"}, "res/img/a.png"},
        {{"img/hd/a.png", "img/a.png"}, "img/hd/a.png"},
        {{"img/a.png"}, "img/a.png"},
        {{"img/hd"}, ""},  // only a folder of that name
        {{}, ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::create_directories(root);
        for (const std::string& f : c.existing) {
            // The entry "img/hd" is a marker: it makes a folder called a.png where the file would
            // be, to show that a folder does not count as a match.
            if (f == "img/hd") fs::create_directories(root + "img/hd/a.png");
            else writeFile(root + f, "x");
        }
        // The same name is asked for in each row, so without the purge a path found in an earlier
        // row would be returned again.
        files->purgeCachedEntries();
        std::string expected = c.expected.empty() ? "" : root + c.expected;
        EXPECT_EQ(files->fullPathForFilename("img/a.png"), expected) << ::testing::PrintToString(c.existing);
    }
}

// A name found once is answered from the cache without looking at the disk or at the search paths,
// so it can be stale in two ways: a better match has appeared, or the file has gone.
TEST_F(FileUtilsTest, ResolvedNamesStayCachedUntilPurged) {
    writeFile(root + "a.txt", "root");
    EXPECT_EQ(files->fullPathForFilename("a.txt"), root + "a.txt");

    writeFile(tmp / "better/a.txt", "better");
    files->addSearchPath(tmp / "better", true);  // does not purge
    EXPECT_EQ(files->fullPathForFilename("a.txt"), root + "a.txt");
    files->purgeCachedEntries();
    EXPECT_EQ(files->fullPathForFilename("a.txt"), tmp / "better/a.txt");

    // A cached name outlives its file.
    fs::remove(tmp / "better/a.txt");
    EXPECT_EQ(files->fullPathForFilename("a.txt"), tmp / "better/a.txt");
    // isFileExist with a full path looks at the disk, so it can disagree with the cached answer
    // just above.
    EXPECT_FALSE(files->isFileExist(tmp / "better/a.txt"));

    // setSearchPaths purges.
    files->setSearchPaths({});
    // The empty list also drops the "better" folder, so the search starts afresh with the root
    // alone.
    EXPECT_EQ(files->fullPathForFilename("a.txt"), root + "a.txt");
}

TEST_F(FileUtilsTest, AbsoluteAndMissingNames) {
    EXPECT_EQ(files->fullPathForFilename(""), "");
    // An absolute name is only normalized: neither /x nor /y.txt has to exist. A result that is
    // not empty therefore does not prove that there is a file; use isFileExist for that.
    EXPECT_EQ(files->fullPathForFilename("/x/../y.txt"), "/y.txt");  // no existence test
    EXPECT_EQ(files->fullPathForFilename("missing.txt"), "");
    EXPECT_FALSE(files->isFileExist(""));
    EXPECT_FALSE(files->isFileExist("missing.txt"));
    writeFile(root + "sub/f.txt", "f");
    EXPECT_TRUE(files->isFileExist("sub/f.txt"));
    EXPECT_TRUE(files->isFileExist(root + "sub/./f.txt"));
    EXPECT_FALSE(files->isFileExist("sub"));  // a folder is not a file
    EXPECT_FALSE(files->isFileExist(root + "sub"));
}

TEST_F(FileUtilsTest, LookupDictionaryRenamesBeforeSearching) {
    writeFile(root + "new.png", "n");
    writeFile(root + "old.png", "o");
    // Puts old.png in the cache under its own path. The dictionary set next must drop that entry,
    // or the rename would not show.
    EXPECT_EQ(files->fullPathForFilename("old.png"), root + "old.png");
    ValueMap dict{{"old.png", Value("new.png")}};
    files->setFilenameLookupDictionary(dict);  // purges
    EXPECT_EQ(files->fullPathForFilename("old.png"), root + "new.png");
    // The renamed file is put in the folder of the second argument with no look at the disk;
    // /some/dir does not exist here. With "file.js" there is no folder part, so the name comes
    // back alone.
    EXPECT_EQ(files->fullPathFromRelativeFile("old.png", "/some/dir/file.js"), "/some/dir/new.png");
    EXPECT_EQ(files->fullPathFromRelativeFile("x.png", "file.js"), "x.png");

    // From a property list: only version 1 is taken.
    ValueMap lookupV2{{"metadata", Value(ValueMap{{"version", Value(2)}})},
                      {"filenames", Value(ValueMap{{"a.png", Value("old.png")}})}};
    // old.png exists in the root, so had the version 2 table been taken, a.png would have resolved
    // to it. The empty answer shows that the table was ignored.
    ASSERT_TRUE(files->writeToFile(lookupV2, root + "lookup2.plist"));
    files->loadFilenameLookupDictionaryFromFile("lookup2.plist");
    EXPECT_EQ(files->fullPathForFilename("a.png"), "");

    ValueMap lookupV1 = lookupV2;
    lookupV1["metadata"] = ValueMap{{"version", Value(1)}};
    ASSERT_TRUE(files->writeToFile(lookupV1, root + "lookup1.plist"));
    files->loadFilenameLookupDictionaryFromFile("lookup1.plist");
    EXPECT_EQ(files->fullPathForFilename("a.png"), root + "old.png");
    // Loading replaces the whole dictionary rather than merging into it, and the earlier cached
    // answer new.png must go with it.
    EXPECT_EQ(files->fullPathForFilename("old.png"), root + "old.png");  // the old dictionary is gone
}

// These helpers work on text alone. In normalizePath "/./" is shortened in one pass, so of the
// overlapping pair in "a/././b" one is left. ".." removes the folder before it only when that
// folder has a '/' in front: "a/b/../c" gives "a/c", but "x/../y" stays. Dots inside a name, as in
// "a..b.png", are no parent step.
TEST_F(FileUtilsTest, PathTextHelpers) {
    struct {
        const char* in;
        const char* out;
    } normalize[] = {
        {"a/./b/.", "a/b"},       {"a/././b", "a/./b"},     {"a/b/../c", "a/c"},
        {"/x/../y", "/y"},        {"x/../y", "x/../y"},     {"ab/../y", "ab/../y"},
        {"/a/b/../../c", "/c"},   {"/a/b/..", "/a"},        {"/img/a..b.png", "/img/a..b.png"},
        {"/a/b..c/../d", "/a/d"}, {"/a/..b/c", "/a/..b/c"}, {"", ""},
    };
    for (const auto& c : normalize) EXPECT_EQ(files->normalizePath(c.in), c.out) << c.in;

    struct {
        const char* in;
        const char* out;
    } extension[] = {{"a/B.PNG", ".png"}, {"dir.old/file", ".old/file"}, {"file", ""}, {"a.tar.GZ", ".gz"}};
    // The extension is cut at the last dot of the whole path, not of the file name, and lowered:
    // "dir.old/file" gives ".old/file". Callers that may pass names without an extension must
    // expect this.
    for (const auto& c : extension) EXPECT_EQ(files->getFileExtension(c.in), c.out) << c.in;

    struct {
        const char* in;
        const char* out;
    } dir[] = {{"/a/b/c.js", "/a/b"}, {"a/./b/c.js", "a/b"}, {"c.js", ""}, {"/c.js", ""}};
    // The path is normalized, then cut before its last '/'. "/c.js" and "c.js" both give "", so
    // the result cannot tell the root folder from no folder.
    for (const auto& c : dir) EXPECT_EQ(files->getFileDir(c.in), c.out) << c.in;

    EXPECT_TRUE(files->isAbsolutePath("/a"));
    EXPECT_FALSE(files->isAbsolutePath("a/b"));
    EXPECT_FALSE(files->isAbsolutePath(""));
    EXPECT_FALSE(files->isAbsolutePath("C:/a"));  // no drive letters here
    EXPECT_EQ(files->getSuitableFOpen("/a/é.txt"), "/a/é.txt");
}

// A pure text check that needs no folder /d. Empty and "." parts are dropped, a part that is
// exactly ".." is refused even where the path would stay inside ("a/.."), and so is a name with
// nothing left. On refusal the output string keeps its old value.
TEST(FileUtils, JoinPathInsideRefusesEscapes) {
    struct {
        const char* relative;
        bool ok;
        const char* joined;
    } cases[] = {
        {"a/b.txt", true, "/d/a/b.txt"},
        {"./a//b.txt", true, "/d/a/b.txt"},
        {"sub/", true, "/d/sub/"},
        {"a..b/c", true, "/d/a..b/c"},
        {"../x", false, ""},
        {"a/../../x", false, ""},
        {"a/..", false, ""},
        {"/etc/passwd", false, ""},
        {"", false, ""},
        {"./", false, ""},
    };
    for (const auto& c : cases) {
        std::string joined = "untouched";
        EXPECT_EQ(FileUtils::joinPathInside("/d", c.relative, &joined), c.ok) << c.relative;
        EXPECT_EQ(joined, c.ok ? c.joined : "untouched") << c.relative;
    }
    std::string joined;
    // The length is passed so that the zero byte is part of the name. C file calls would stop at
    // it and use "a", a different name from the one checked.
    EXPECT_FALSE(FileUtils::joinPathInside("/d", std::string("a\0b", 3), &joined));
}

// The status tells the failures apart, and the buffer's fate differs as well: a missing or empty
// file leaves the old content, a failed read clears it. Callers must look at the status and not at
// the buffer, since OK for an empty file still leaves "keep".
TEST_F(FileUtilsTest, GetContentsStatuses) {
    std::string text = "keep";
    EXPECT_EQ(files->getContents("", &text), FileUtils::Status::NotExists);
    EXPECT_EQ(files->getContents("missing.txt", &text), FileUtils::Status::NotExists);
    EXPECT_EQ(text, "keep");

    writeFile(root + "empty.txt", "");
    EXPECT_EQ(files->getContents("empty.txt", &text), FileUtils::Status::OK);
    EXPECT_EQ(text, "keep");  // an empty file leaves the buffer untouched

    std::string payload = testutil::randomBytes(70000, 7);
    writeFile(root + "data.bin", payload);
    Data data;
    EXPECT_EQ(files->getContents("data.bin", &data), FileUtils::Status::OK);
    ASSERT_EQ(data.getSize(), 70000);
    EXPECT_EQ(memcmp(data.getBytes(), payload.data(), payload.size()), 0);
    EXPECT_EQ(files->getStringFromFile("data.bin"), payload);

    // Absolute names are not checked before opening.
    fs::create_symlink(tmp / "nowhere", root + "dangling");
    // The link itself exists but its target does not. A full path goes straight to the open call,
    // so the result is OpenFailed and not NotExists.
    EXPECT_EQ(files->getContents(root + "dangling", &text), FileUtils::Status::OpenFailed);
    text = "keep";
    // Linux lets a folder be opened for reading and fails only at the read, so this arrives as
    // ReadFailed, after the buffer has been touched.
    EXPECT_EQ(files->getContents(root, &text), FileUtils::Status::ReadFailed);  // a folder
    EXPECT_TRUE(text.empty());

    // Larger than orvel::Data can hold: refused before reading (the file is sparse).
    { std::ofstream big(root + "big.bin", std::ios::binary); }
    // One byte more than the largest int32_t: 2147483648. getContents refuses it, while
    // getFileSize, which has no way to report an error, is held at 2147483647.
    fs::resize_file(root + "big.bin", static_cast<uintmax_t>(INT32_MAX) + 1);
    EXPECT_EQ(files->getContents("big.bin", &data), FileUtils::Status::TooLarge);
    EXPECT_EQ(files->getFileSize(root + "big.bin"), INT32_MAX);
    fs::resize_file(root + "big.bin", 5);
    EXPECT_EQ(files->getFileSize(root + "big.bin"), 5);
    // A missing file and a folder both give 0, the same as an empty file, so a size of 0 says
    // nothing about existence.
    EXPECT_EQ(files->getFileSize(root + "missing"), 0);
    EXPECT_EQ(files->getFileSize(root), 0);
}

TEST_F(FileUtilsTest, ShortReadsGiveNothing) {
    // sysfs files claim a size of a page and hold less: a read that comes up short.
    const char* candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                                "/sys/devices/system/cpu/online"};
    // Takes the first candidate that is a regular file and really gives fewer bytes than stat
    // claims on this machine. What sysfs offers varies between kernels and containers, hence the
    // skip when none fits.
    std::string path;
    for (const char* c : candidates) {
        struct stat st;
        if (stat(c, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            readFile(c).size() < static_cast<size_t>(st.st_size)) {
            path = c;
            break;
        }
    }
    if (path.empty()) GTEST_SKIP() << "no file that reads shorter than its size";
    std::string text = "keep";
    EXPECT_EQ(files->getContents(path, &text), FileUtils::Status::ReadFailed);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(files->getDataFromFile(path).isNull());
    // Starting at -1 shows that the call itself writes 0 on failure, so the size is usable even
    // when the pointer is null.
    int32_t size = -1;
    EXPECT_EQ(files->getFileData(path, "rb", &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(FileUtilsTest, GetFileDataHandsOverAMallocdBlock) {
    writeFile(root + "f.bin", "abc");
    int32_t size = -1;
    unsigned char* bytes = files->getFileData("f.bin", "rb", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(memcmp(bytes, "abc", 3), 0);
    // The block belongs to the caller and must go back through free, not delete[].
    free(bytes);
    size = -1;
    EXPECT_EQ(files->getFileData("missing", "rb", &size), nullptr);
    EXPECT_EQ(size, 0);
}

// The adapter gives getContents one way to size and fill different buffers. A resize may move the
// storage, so buffer() has to be asked for again afterwards.
TEST(FileUtils, BufferAdapters) {
    Data data;
    orvel::ResizableBufferAdapter<Data> dataBuffer(&data);
    dataBuffer.resize(4);
    ASSERT_EQ(data.getSize(), 4);
    memcpy(dataBuffer.buffer(), "wxyz", 4);
    dataBuffer.resize(2);  // keeps the leading bytes
    EXPECT_EQ(memcmp(data.getBytes(), "wx", 2), 0);
    // 2147483648 does not fit Data's signed 32-bit size. The buffer ends up null rather than
    // holding a wrapped size, and a reader can test for that.
    dataBuffer.resize(static_cast<size_t>(INT32_MAX) + 1);  // cannot be held
    EXPECT_TRUE(data.isNull());

    std::string text = "ab";
    orvel::ResizableBufferAdapter<std::string> textBuffer(&text);
    textBuffer.resize(4);
    // The length is given because a plain literal would end at the first zero byte and compare as
    // "ab".
    EXPECT_EQ(text, std::string("ab\0\0", 4));
    EXPECT_EQ(textBuffer.buffer(), &text[0]);
}

TEST_F(FileUtilsTest, WritesAreCheckedAndReplaceTheTarget) {
    std::string path = tmp / "out/file.txt";
    // Writing does not create missing parent folders; the caller makes them first.
    EXPECT_FALSE(files->writeStringToFile("x", path));  // the folder is missing
    EXPECT_FALSE(fs::exists(tmp / "out"));

    fs::create_directories(tmp / "out");
    ASSERT_TRUE(files->writeStringToFile("first version", path));
    EXPECT_EQ(readFile(path), "first version");
    // The second text is shorter on purpose: writing over the old bytes without cutting the file
    // would leave "2ndst version".
    ASSERT_TRUE(files->writeStringToFile("2nd", path));
    EXPECT_EQ(readFile(path), "2nd");

    Data data;
    const unsigned char bytes[] = {0, 1, 2, 255};
    data.copy(bytes, 4);
    ASSERT_TRUE(files->writeDataToFile(data, path));
    EXPECT_EQ(readFile(path), std::string("\0\1\2\xff", 4));
    // A null Data is valid input and makes the file empty; it is not treated as a failure.
    ASSERT_TRUE(files->writeDataToFile(Data(), path));
    EXPECT_EQ(readFile(path), "");

    // A folder in the way fails, and leaves no temporary file behind.
    fs::create_directories(tmp / "out/dir");
    EXPECT_FALSE(files->writeStringToFile("x", tmp / "out/dir"));
    EXPECT_TRUE(fs::is_directory(tmp / "out/dir"));
    // Two entries are expected, file.txt and dir. A third would be the temporary file of the write
    // that failed.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(tmp / "out")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

// Missing parents are made on the way, and a folder that is already there counts as success. A
// regular file at the end of the path or in the middle of it is a failure, and it is left as it
// was.
TEST_F(FileUtilsTest, CreateDirectory) {
    std::string deep = tmp / "a/b/c/";
    EXPECT_TRUE(files->createDirectory(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(files->isDirectoryExist(deep));
    EXPECT_TRUE(files->createDirectory(deep));  // already there

    writeFile(tmp / "a/file", "x");
    EXPECT_FALSE(files->createDirectory(tmp / "a/file"));
    EXPECT_FALSE(files->createDirectory(tmp / "a/file/sub"));
    EXPECT_TRUE(fs::is_regular_file(tmp / "a/file"));
    EXPECT_FALSE(files->createDirectory(""));
}

// The tree holds a link to a folder and a link to a file, both pointing outside. Removal must
// unlink them and not go through them, or keep.txt would be lost.
TEST_F(FileUtilsTest, RemoveDirectoryNeverFollowsLinks) {
    writeFile(tmp / "outside/keep.txt", "keep");
    writeFile(tmp / "tree/a/b/f.txt", "f");
    writeFile(tmp / "tree/.hidden", "h");
    fs::create_directory_symlink(tmp / "outside", tmp / "tree/a/link");
    fs::create_symlink(tmp / "outside/keep.txt", tmp / "tree/filelink");
    EXPECT_TRUE(files->removeDirectory(tmp / "tree/"));
    EXPECT_FALSE(fs::exists(tmp / "tree"));
    EXPECT_EQ(readFile(tmp / "outside/keep.txt"), "keep");
    EXPECT_FALSE(files->removeDirectory(tmp / "tree/"));

    // A link given as the folder itself: the link goes, its target stays.
    fs::create_directory_symlink(tmp / "outside", tmp / "dirlink");
    // No '/' at the end here: with one, the system would resolve the link and the path would mean
    // the target folder.
    EXPECT_TRUE(files->removeDirectory(tmp / "dirlink"));
    // symlink_status asks about the link itself, where a plain exists would follow it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "dirlink")));
    EXPECT_EQ(readFile(tmp / "outside/keep.txt"), "keep");
}

TEST_F(FileUtilsTest, RemoveAndRenameFiles) {
    writeFile(tmp / "a.txt", "a");
    writeFile(tmp / "b.txt", "b");
    EXPECT_TRUE(files->renameFile(tmp / "a.txt", tmp / "b.txt"));  // replaces
    EXPECT_EQ(readFile(tmp / "b.txt"), "a");
    EXPECT_FALSE(fs::exists(tmp / "a.txt"));
    EXPECT_FALSE(files->renameFile(tmp / "a.txt", tmp / "c.txt"));

    // This form takes the folder once and then the two names within it.
    EXPECT_TRUE(files->renameFile(tmp.dir(), "b.txt", "c.txt"));
    EXPECT_EQ(readFile(tmp / "c.txt"), "a");

    EXPECT_TRUE(files->removeFile(tmp / "c.txt"));
    EXPECT_FALSE(files->removeFile(tmp / "c.txt"));
    fs::create_directories(tmp / "d");
    EXPECT_FALSE(files->removeFile(tmp / "d"));
    EXPECT_TRUE(fs::is_directory(tmp / "d"));
}

TEST_F(FileUtilsTest, ListingFolders) {
    std::string dir = tmp / "list";
    writeFile(dir + "/f.txt", "f");
    writeFile(dir + "/.hidden", "h");
    writeFile(dir + "/sub/g.txt", "g");
    writeFile(dir + "/sub/deeper/h.txt", "h");
    fs::create_directory_symlink(dir, dir + "/sub/loop");  // a cycle back to the top

    // The first two entries are the folder itself and its parent, so code that walks the result
    // must skip them. The rest comes in no set order, which is why only the part after them is
    // sorted. Folders end with '/'.
    Paths listed = files->listFiles(dir + "/");
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed[0], dir + "/./");
    EXPECT_EQ(listed[1], dir + "/../");
    std::sort(listed.begin() + 2, listed.end());
    EXPECT_EQ(Paths(listed.begin() + 2, listed.end()), (Paths{dir + "/.hidden", dir + "/f.txt", dir + "/sub/"}));
    EXPECT_TRUE(files->listFiles(tmp / "nothing").empty());

    Paths all = {"existing entry"};
    files->listFilesRecursively(dir, &all);
    // One entry from before and six found. .hidden is not among them, although listFiles reports
    // it, and the loop link is listed as a folder but not entered; following it would add more
    // entries or never end.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0], "existing entry");  // appended, not cleared
    // For a path that is not in the list this gives all.size(), so "less than the size" below
    // means "present".
    auto at = [&](const std::string& p) { return std::find(all.begin(), all.end(), p) - all.begin(); };
    for (const char* p : {"/f.txt", "/sub/", "/sub/g.txt", "/sub/deeper/", "/sub/deeper/h.txt", "/sub/loop/"}) {
        EXPECT_LT(at(dir + p), static_cast<long>(all.size())) << p;
    }
    EXPECT_LT(at(dir + "/sub/"), at(dir + "/sub/g.txt"));  // a folder before its contents
    EXPECT_LT(at(dir + "/sub/deeper/"), at(dir + "/sub/deeper/h.txt"));
}

TEST_F(FileUtilsTest, DirectoriesThroughSearchPaths) {
    fs::create_directories(root + "res/levels");
    files->setSearchPaths({"res"});
    EXPECT_TRUE(files->isDirectoryExist("levels"));
    EXPECT_TRUE(files->isDirectoryExist(root + "res/levels/"));
    EXPECT_FALSE(files->isDirectoryExist("nothing"));
    EXPECT_FALSE(files->isDirectoryExist(""));
    fs::remove_all(root + "res/levels");  // the cached folder is checked again
    // The folder's path may come from the cache, but its existence is tested again on each call,
    // unlike fullPathForFilename, which would still return the old path.
    EXPECT_FALSE(files->isDirectoryExist("levels"));
}

// getWritablePathUnmade names the same folder in every case, and makes nothing.
TEST_F(FileUtilsTest, WritablePathTable) {
    std::string appData = tmp / "appdata";
    // The call that makes nothing goes first; in the other order it would find the folder already
    // made and prove less.
    auto same = [&](const std::string& path) {
        EXPECT_EQ(files->getWritablePathUnmade(), path);
        EXPECT_EQ(files->getWritablePath(), path);
    };
    // Not set: a private folder named after the executable (extension dropped).
    std::string expected = appData + "/game/";
    EXPECT_EQ(files->getWritablePathUnmade(), expected);
    // Checked before getWritablePath runs inside same(), which is the call that creates the
    // folder.
    EXPECT_FALSE(fs::exists(appData));
    same(expected);
    struct stat st;
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Set: as given, no '/' added.
    files->setWritablePath(tmp / "mine");
    same(tmp / "mine");
    files->setWritablePath("");
    same(expected);
}

namespace {

// What fn printed and returned, run in a child process that, where the test runs as
// root (whom permissions do not stop), becomes user nobody.
std::string asUser(const std::function<std::string()>& fn) {
    // If the child dies or cannot change user, the returned text says so. The caller's comparison
    // then fails with the reason in its message, rather than passing on partial output.
    bool exited = false;
    const std::string seen =
        inChild([&] { return becomeNobody() ? fn() : "cannot run as another user"; }, &exited, true);
    return exited ? seen : seen + " (the child failed)";
}

// A folder the user of asUser owns.
void giveToUser(const std::string& path) {
    // Only the last folder changes owner; parents made on the way stay with the test's user. When
    // the test does not run as root, it already owns what it made. A failed ASSERT here leaves
    // this helper only, not the calling test.
    fs::create_directories(path);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
}

// Every path under a folder (what the user of the test may list).
std::set<std::string> treeOf(const std::string& folder) {
    // An error ends the walk quietly and unreadable folders are skipped, so the set may be
    // incomplete. That does no harm when two sets taken under the same permissions are compared.
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        paths.insert(it->path().string());
    }
    return paths;
}

}  // namespace

// The data folder stays the writable path wherever it is there or can be made, and where
// whether it is there cannot be known (a folder above it may not be searched: the store
// there is refused as one that cannot be looked at, never looked for elsewhere). Only a
// folder that cannot be made gives the executable's folder, with one line saying why.
// Both calls give the same path; the one that makes nothing makes nothing.
TEST_F(FileUtilsTest, WritablePathFallsBackOnlyWhereTheFolderCannotBeMade) {
    // The child may run as nobody, who must be able to pass through the temporary folder to reach
    // the cases inside.
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    const std::string line =
        "FileUtils: the data folder %s cannot be made (%s): the game's data is kept in the "
        "executable's folder " +
        root + "\n";
    // The first replacement fills the folder, which leaves the second "%s" as the next one to be
    // found for the reason.
    auto said = [&](const std::string& folder, const std::string& why) {
        std::string out = line;
        out.replace(out.find("%s"), 2, folder);
        out.replace(out.find("%s"), 2, why);
        return out;
    };
    // Rows run in order and build on each other: the third uses the file that the second left at
    // b/share/game. The reason names the part that blocked the way, not the folder wanted: for
    // b/share/game/below/game it is still b/share/game.
    struct Row {
        const char* what;
        std::string appData;
        std::function<void()> before;
        bool kept;
        std::string why;  // the folder that stopped it and the reason, when not kept
    } rows[] = {
        {"a data home yet to be made", tmp / "a/share", [&] { giveToUser(tmp / "a"); }, true, ""},
        {"a file in the folder's place", tmp / "b/share", [&] { writeFile(tmp / "b/share/game", "not a folder"); },
         false, tmp / "b/share/game: Not a directory"},
        {"a file on the data home's path", tmp / "b/share/game/below", [] {}, false,
         tmp / "b/share/game: Not a directory"},
        {"a link to nothing in the folder's place", tmp / "c/share",
         [&] {
             giveToUser(tmp / "c/share");
             fs::create_symlink(tmp / "c/nowhere", tmp / "c/share/game");
         },
         false, tmp / "c/share/game: File exists"},
        {"a data home that may not be searched", tmp / "d/share",
         [&] {
             // With mode 0 nothing below can be looked up, so it stays unknown whether the data
             // folder exists and the path is kept. The row after it uses 0555, which allows the
             // lookup: there the folder is known to be missing and cannot be made.
             fs::create_directories(tmp / "d/share");
             ASSERT_EQ(chmod((tmp / "d/share").c_str(), 0), 0);
         },
         true, ""},
        {"a data home whose parent may not be written", tmp / "e/share",
         [&] {
             fs::create_directories(tmp / "e");
             ASSERT_EQ(chmod((tmp / "e").c_str(), 0555), 0);
         },
         false, tmp / "e/share: Permission denied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.before();
        orvel::os::testing::setLocalAppDataDirectory(row.appData);
        const std::string folder = row.appData + "/game";
        const std::string path = row.kept ? folder + "/" : root;
        const std::string printed = row.kept ? "" : said(folder, row.why);
        // Taken after the row's own preparation, so a difference later can only come from the call
        // under test.
        const std::set<std::string> before = treeOf(tmp.path());
        EXPECT_EQ(asUser([&] { return files->getWritablePathUnmade(); }), printed + path);
        EXPECT_EQ(treeOf(tmp.path()), before);
        // Said once a run, whichever call met it first.
        EXPECT_EQ(asUser([&] {
                      return files->getWritablePath() + "|" + files->getWritablePath() + "|" +
                             files->getWritablePathUnmade();
                  }),
                  printed + path + "|" + path + "|" + path);
    }
    struct stat st;
    ASSERT_EQ(stat((tmp / "a/share/game").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(tmp / "e/share"));
    // The modes are opened again before looking inside, since fs::exists throws when it is denied
    // access, and so that the tree can be removed afterwards.
    EXPECT_EQ(chmod((tmp / "d/share").c_str(), 0755), 0);
    EXPECT_FALSE(fs::exists(tmp / "d/share/game"));
    EXPECT_EQ(chmod((tmp / "e").c_str(), 0755), 0);
}

// The data home by the XDG base-directory rule: HOME is where the user said to keep
// things (a service's own, sudo -E, a container), the passwd entry only without it.
TEST_F(FileUtilsTest, DataHomeFromTheEnvironment) {
    // With the fixture's override cleared, the answer comes from the environment variables.
    orvel::os::testing::setLocalAppDataDirectory("");
    struct Kept {
        const char* name;
        bool had;
        std::string value;
        // Restoring in the destructor also covers the early return of a failed ASSERT, so later
        // tests see the environment as it was. An unset variable is unset again, not left empty.
        ~Kept() { had ? setenv(name, value.c_str(), 1) : unsetenv(name); }
    };
    // The value is copied into a string because a later setenv may invalidate the pointer from
    // getenv. Kept is built directly in the caller's variable, so no temporary runs the destructor
    // early.
    auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return Kept{name, value != nullptr, value ? value : ""};
    };
    Kept xdg = keep("XDG_DATA_HOME");
    Kept home = keep("HOME");
    const struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once: getpwuid returns static storage that a later call may overwrite.
    const std::string passwdHome = std::string(entry->pw_dir) + "/.local/share";
    const char* const unset = nullptr;
    // XDG_DATA_HOME wins when it is an absolute path, then HOME with /.local/share, then the
    // passwd entry. Empty and relative values count as not set. A closing '/' is dropped, so "/h/"
    // does not give a double slash.
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/x/data", "/h", "/x/data"},
        {"/x/data/", "/h", "/x/data"},
        {"relative", "/h", "/h/.local/share"},
        {"", "/h/", "/h/.local/share"},
        {unset, "/srv/game", "/srv/game/.local/share"},
        {unset, "/", "/.local/share"},
        {unset, unset, passwdHome},
        {unset, "", passwdHome},
        {unset, "relative", passwdHome},
    };
    // Both variables are set or cleared in each row, so no row depends on the one before.
    for (const Case& c : cases) {
        c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(orvel::os::localAppDataDirectory(), c.expected)
            << "XDG_DATA_HOME " << (c.xdg ? c.xdg : "unset") << ", HOME " << (c.home ? c.home : "unset");
    }
    setenv("XDG_DATA_HOME", "", 1);
    setenv("HOME", tmp.path().c_str(), 1);
    // The instance was made while the override still pointed at appdata, so this also shows that
    // the data home is looked up at the call and not fixed in init.
    EXPECT_EQ(files->getWritablePathUnmade(), tmp / ".local/share/game/");
}

// Both files exist throughout, so a lookup must give one of two paths whatever the settings are at
// that moment. An empty or mixed result means that it saw a list half changed.
TEST_F(FileUtilsTest, ResolvingWhileSettingsChange) {
    writeFile(root + "a/x.txt", "a");
    writeFile(root + "b/x.txt", "b");
    files->setSearchPaths({"a"});
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::mutex badMutex;
    std::string badPath;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            while (!stop) {
                std::string p = files->fullPathForFilename("x.txt");
                if (p != root + "a/x.txt" && p != root + "b/x.txt") {
                    ++bad;
                    // Several threads may store a path at once and a string is not atomic. The
                    // read after the joins needs no lock.
                    std::lock_guard<std::mutex> lock(badMutex);
                    badPath = p;
                }
                // The results are ignored; these calls are here to run against the setters.
                files->isDirectoryExist("a");
                files->getDataFromFile("x.txt");
            }
        });
    }
    // Odd rounds use "a" and even ones "b", and "hd" comes in each third round, so the
    // combinations shift against each other. No hd folder exists, so those lookups fall through to
    // the plain name.
    for (int i = 0; i < 300; ++i) {
        files->setSearchPaths({i % 2 ? "a" : "b"});
        files->setSearchResolutionsOrder({i % 3 ? "" : "hd"});
        files->purgeCachedEntries();
    }
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(bad.load(), 0) << badPath;
    // After the last change, the answer is the current one.
    files->setSearchPaths({"b"});
    // The loop ends with i = 299, which leaves "a" set. Switching to "b" would therefore expose an
    // answer cached by a worker that was not dropped.
    EXPECT_EQ(files->fullPathForFilename("x.txt"), root + "b/x.txt");
}

TEST(FileUtils, SingletonIsSharedAndReplaceable) {
    FileUtils::destroyInstance();  // made afresh from the real executable path
    FileUtils* first = FileUtils::getInstance();
    ASSERT_NE(first, nullptr);
    // Sized before the threads start: each one writes its own element, so no lock is needed and
    // nothing moves.
    std::vector<FileUtils*> seen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = FileUtils::getInstance(); });
    for (auto& t : threads) t.join();
    for (FileUtils* p : seen) EXPECT_EQ(p, first);
    EXPECT_EQ(first->getDefaultResourceRootPath(), orvel::os::executableDirectory());

    auto* mine = new FileUtilsLinux();
    ASSERT_TRUE(mine->init());
    // From here on first is not used again, as the shared instance has been replaced.
    FileUtils::setDelegate(mine);
    EXPECT_EQ(FileUtils::getInstance(), mine);
    FileUtils::destroyInstance();
    // Tests for non-null and not for "different from mine", since a new object may be given the
    // same address. It also leaves a working default instance for later tests.
    EXPECT_NE(FileUtils::getInstance(), nullptr);
}
