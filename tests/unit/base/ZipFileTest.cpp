/*
 * Tests reading zip archives from disk and from memory, with the zip tool as the independent maker
 * of the input. For each test the fixture writes a small tree into a temporary directory, packs
 * it, and keeps the expected bytes in a map that both the disk and the memory test compare
 * against. The damage tests patch bytes of a finished archive, save the result under another name
 * and read it back. The last two tests read one archive from four threads and fetch single entries
 * through FileUtilsLinux.
 */
#include "base/ZipFile.h"
#include "platform/linux/FileUtilsLinux.h"
#include "unit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using orvel::ZipFile;
using testutil::quote;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Archives made by the zip tool from a small tree.
class ZipFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keys are paths inside the archive, values the exact bytes a read must return. Case.TXT
        // is there so that a lookup of case.txt has a near miss to refuse.
        contents = {
            {"a.txt", "hello zip"},
            {"dir/b.bin", testutil::randomBytes(300000, 11)},
            {"dir/c.txt", testutil::pseudoRandomText(2 * 1024 * 1024 + 5, 12)},  // past the first read size
            {"dir/sub/d.txt", "deeper"},
            {"empty.txt", ""},
            {"Case.TXT", "upper"},
        };
        std::string src = tmp / "src";
        for (const auto& entry : contents) writeFile(src + "/" + entry.first, entry.second);
        archive = tmp / "a.zip";
        // Changing into the tree first keeps entry names relative, such as dir/b.bin. With -r the
        // directories get entries of their own, which the walk over names expects.
        ASSERT_EQ(
            testutil::run("cd " + quote(src) + " && zip -q -r " + quote(archive) + " a.txt dir empty.txt Case.TXT"), 0);
        stored = tmp / "stored.zip";
        writeFile(src + "/stored.txt", "STORED-CONTENT-0123456789");
        // With -0 the text lies uncompressed in the archive, so tests can find it with a plain
        // search and change it.
        ASSERT_EQ(testutil::run("cd " + quote(src) + " && zip -q -0 " + quote(stored) + " stored.txt"), 0);
    }

    // Copies an entry into a string and frees the buffer. An empty entry and a failed read both
    // return "", so ok tells them apart by the pointer. Starting size at -1 proves that a failed
    // read sets it to 0.
    static std::string entry(ZipFile& zip, const std::string& name, bool* ok) {
        int32_t size = -1;
        unsigned char* bytes = zip.readEntry(name, &size);
        *ok = bytes != nullptr;
        if (!bytes) {
            EXPECT_EQ(size, 0);
            return "";
        }
        std::string s(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
        free(bytes);
        return s;
    }

    void expectAllEntries(ZipFile& zip) {
        for (const auto& e : contents) {
            bool ok = false;
            EXPECT_EQ(entry(zip, e.first, &ok), e.second) << e.first;
            EXPECT_TRUE(ok) << e.first;
            EXPECT_TRUE(zip.hasEntry(e.first)) << e.first;
        }
        bool ok = true;
        EXPECT_EQ(entry(zip, "case.txt", &ok), "");  // names are case-sensitive
        EXPECT_FALSE(ok);
        EXPECT_FALSE(zip.hasEntry("missing"));
        entry(zip, "", &ok);
        EXPECT_FALSE(ok);
    }

    TempDir tmp;
    std::map<std::string, std::string> contents;
    std::string archive;
    std::string stored;
};

// Offset of the first central-directory header.
size_t centralHeader(const std::string& zip) {
    // Takes the first match in the whole archive, so it suits input whose entry data cannot
    // contain these four bytes, such as the plain text of stored.txt.
    size_t at = zip.find(std::string("PK\x01\x02", 4));
    EXPECT_NE(at, std::string::npos);
    return at;
}

}  // namespace

TEST_F(ZipFileTest, ReadsEntriesOfAnArchiveFile) {
    ZipFile zip(archive);
    expectAllEntries(zip);

    // Walking the entries gives them in the order unzip lists them.
    std::vector<std::string> walked;
    // An empty name ends the walk.
    for (std::string name = zip.firstEntryName(); !name.empty(); name = zip.nextEntryName()) walked.push_back(name);
    std::vector<std::string> listed;
    std::istringstream lines(testutil::capture("unzip -Z1 " + quote(archive)));
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    EXPECT_EQ(walked, listed);
    EXPECT_NE(std::find(walked.begin(), walked.end(), "dir/"), walked.end());

    // A prefix filter narrows the index.
    EXPECT_TRUE(zip.setPrefixFilter("dir/"));
    EXPECT_TRUE(zip.hasEntry("dir/b.bin"));
    EXPECT_FALSE(zip.hasEntry("a.txt"));
    bool ok = true;
    // Reading obeys the filter too: a.txt is still in the archive but can no longer be read.
    entry(zip, "a.txt", &ok);
    EXPECT_FALSE(ok);
    ZipFile filtered(archive, "dir/sub/");
    EXPECT_TRUE(filtered.hasEntry("dir/sub/d.txt"));
    EXPECT_FALSE(filtered.hasEntry("dir/c.txt"));

    std::string buffer;
    orvel::ResizableBufferAdapter<std::string> adapter(&buffer);
    // The filter dir/ is still set here, and this entry lies under it.
    EXPECT_TRUE(zip.readEntry("dir/c.txt", &adapter));
    EXPECT_EQ(buffer, contents["dir/c.txt"]);

    ZipFile missing(tmp / "missing.zip");
    EXPECT_FALSE(missing.hasEntry("a.txt"));
    EXPECT_FALSE(missing.setPrefixFilter(""));
    EXPECT_EQ(missing.firstEntryName(), "");
    entry(missing, "a.txt", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(ZipFileTest, ReadsAnArchiveInMemory) {
    std::string bytes = readFile(archive);
    std::vector<unsigned char> buffer(bytes.begin(), bytes.end());
    // The buffer sits above 4 GiB, so a pointer cut to 32 bits could not read it.
    EXPECT_GT(reinterpret_cast<uintptr_t>(buffer.data()), static_cast<uintptr_t>(UINT32_MAX));
    // The caller owns the returned reader. It is declared after buffer, so it is destroyed first
    // and the bytes stay valid throughout its life.
    std::unique_ptr<ZipFile> zip(ZipFile::createFromMemory(buffer.data(), buffer.size()));
    ASSERT_NE(zip, nullptr);
    expectAllEntries(*zip);

    EXPECT_EQ(ZipFile::createFromMemory(nullptr, 10), nullptr);
    EXPECT_EQ(ZipFile::createFromMemory(buffer.data(), 0), nullptr);
    std::string junk = testutil::randomBytes(5000, 13);
    EXPECT_EQ(ZipFile::createFromMemory(junk.data(), junk.size()), nullptr);
    // Cut short: the central directory is gone.
    EXPECT_EQ(ZipFile::createFromMemory(buffer.data(), buffer.size() / 2), nullptr);
}

TEST_F(ZipFileTest, CorruptEntriesAreRefused) {
    // A stored entry with one byte changed: only the CRC can tell.
    std::string bytes = readFile(stored);
    size_t at = bytes.find("STORED-CONTENT");
    ASSERT_NE(at, std::string::npos);
    // STORED becomes STOXED. Lengths and headers stay as they were, so the entry is still listed
    // and the failure shows up at the read.
    bytes[at + 3] = 'X';
    writeFile(tmp / "bad-stored.zip", bytes);
    {
        ZipFile zip(tmp / "bad-stored.zip");
        ASSERT_TRUE(zip.hasEntry("stored.txt"));
        bool ok = true;
        entry(zip, "stored.txt", &ok);
        EXPECT_FALSE(ok);
    }
    ZipFile good(stored);
    bool ok = false;
    EXPECT_EQ(entry(good, "stored.txt", &ok), "STORED-CONTENT-0123456789");
    EXPECT_TRUE(ok);

    // A deflated entry with a byte changed in the middle of its data.
    std::string deflated = readFile(archive);
    size_t local = deflated.find(std::string("PK\x03\x04", 4));
    // a.txt comes first on the zip command line, so its local header opens the archive.
    ASSERT_EQ(local, 0u);
    // Little-endian: the bytes 05 00 give 5, the length of a.txt. The uint8_t casts keep a byte
    // above 0x7F from being sign-extended.
    uint16_t nameLength = static_cast<uint8_t>(deflated[26]) | (static_cast<uint8_t>(deflated[27]) << 8);
    uint16_t extraLength = static_cast<uint8_t>(deflated[28]) | (static_cast<uint8_t>(deflated[29]) << 8);
    ASSERT_EQ(deflated.substr(30, nameLength), "a.txt");
    // The data follows the 30 fixed header bytes, the name and the extra field, so here it starts
    // at 35 + extraLength.
    size_t dataStart = 30 + nameLength + extraLength;
    deflated[dataStart + 3] ^= 0x20;
    writeFile(tmp / "bad-deflated.zip", deflated);
    ZipFile zip(tmp / "bad-deflated.zip");
    entry(zip, "a.txt", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(entry(zip, "dir/sub/d.txt", &ok), "deeper");  // the others still read
}

TEST_F(ZipFileTest, DeclaredSizesAreNotTrusted) {
    std::string bytes = readFile(stored);
    size_t central = centralHeader(bytes);
    struct Case {
        const char* name;
        uint32_t size;
    } cases[] = {{"past 2 GiB", 0xFFFFFFF0u}, {"100 MiB for a tiny entry", 100u << 20}, {"one byte more", 26}};
    for (const Case& c : cases) {
        std::string forged = bytes;
        // Overwrites the uncompressed size in the central header, low byte first: 26 becomes 1A 00
        // 00 00. The real text has 25 bytes, so even one more must fail the read. As a signed
        // 32-bit number the largest case would be -16.
        for (int i = 0; i < 4; ++i) forged[central + 24 + i] = static_cast<char>(c.size >> (8 * i));
        writeFile(tmp / "forged.zip", forged);
        ZipFile zip(tmp / "forged.zip");
        ASSERT_TRUE(zip.hasEntry("stored.txt")) << c.name;
        bool ok = true;
        entry(zip, "stored.txt", &ok);
        EXPECT_FALSE(ok) << c.name;
    }
}

TEST_F(ZipFileTest, SharedBetweenThreads) {
    ZipFile zip(archive);
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while threads run. Each
        // thread counts in its own element of good, so the counters need no lock.
        threads.emplace_back([&, t] {
            const char* names[] = {"a.txt", "dir/b.bin", "dir/sub/d.txt"};
            for (int i = 0; i < 30; ++i) {
                bool ok = false;
                // The offset t makes threads start on different entries: thread 1 begins with
                // dir/b.bin, thread 3 wraps round to a.txt.
                const char* name = names[(i + t) % 3];
                // The names are all keys of contents, so operator[] inserts nothing and the
                // threads only read the map.
                if (entry(zip, name, &ok) == contents[name] && ok) ++good[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int g : good) EXPECT_EQ(g, 30);
}

TEST_F(ZipFileTest, FileUtilsReadsOneEntry) {
    orvel::FileUtilsLinux files;
    ASSERT_TRUE(files.init());
    int32_t size = -1;
    unsigned char* bytes = files.getFileDataFromZip(archive, "dir/sub/d.txt", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(size)), "deeper");
    free(bytes);

    // A name in the wrong case, an absent name, a missing archive, an empty path and a file that
    // is no zip must all end alike: null and size 0.
    struct Case {
        std::string zip;
        std::string name;
    } failing[] = {{archive, "dir/sub/D.txt"},
                   {archive, "nothing"},
                   {tmp / "missing.zip", "a.txt"},
                   {"", "a.txt"},
                   {tmp / "src/a.txt", "a.txt"}};
    for (const Case& c : failing) {
        size = -1;
        EXPECT_EQ(files.getFileDataFromZip(c.zip, c.name, &size), nullptr) << c.zip << " " << c.name;
        EXPECT_EQ(size, 0);
    }

    std::string bad = readFile(stored);
    // The search is case-sensitive, so it passes over the name stored.txt and hits the content,
    // which becomes SxORED and no longer matches its CRC.
    bad[bad.find("STORED") + 1] = 'x';
    writeFile(tmp / "bad.zip", bad);
    EXPECT_EQ(files.getFileDataFromZip(tmp / "bad.zip", "stored.txt", &size), nullptr);
}
