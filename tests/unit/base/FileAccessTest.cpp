// Base's readers (gzip and zip files) reach files by name through the access the file
// system installs, so a name resolves through the search paths like any other read;
// with none installed a name is a plain path.
#include "base/Data.h"
#include "base/FileAccess.h"
#include "base/ZipFile.h"
#include "base/ZipUtils.h"
#include "platform/FileUtils.h"
#include "unit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using testutil::quote;
using testutil::TempDir;

namespace {

// A folder holding data.gz (gzip tool) and archive.zip (zip tool) with the same text.
struct Fixture {
    TempDir tmp;
    std::string text = testutil::pseudoRandomText(70000, 7);
    Fixture() {
        testutil::writeFile(tmp / "entry.txt", text);
        EXPECT_EQ(testutil::run("gzip -n -c " + quote(tmp / "entry.txt") + " > " + quote(tmp / "data.gz")), 0);
        EXPECT_EQ(testutil::run("cd " + quote(tmp.path()) + " && zip -q archive.zip entry.txt"), 0);
    }
};

std::string gunzipped(const std::string& name) {
    unsigned char* out = nullptr;
    int32_t n = orvel::ZipUtils::inflateGZipFile(name, &out);
    std::string s = n >= 0 && out ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)) : "<failed>";
    free(out);
    return s;
}

std::string unzipped(const std::string& archive) {
    orvel::Data data;
    if (!orvel::ZipFile::readArchiveEntry(archive, "entry.txt", &data)) return "<failed>";
    return std::string(reinterpret_cast<char*>(data.getBytes()), static_cast<size_t>(data.getSize()));
}

}  // namespace

TEST(FileAccess, NamesResolveThroughTheFileSystemOnceItExists) {
    Fixture f;
    orvel::FileUtils::destroyInstance();
    orvel::FileUtils::getInstance()->addSearchPath(f.tmp.dir());

    EXPECT_TRUE(orvel::ZipUtils::isGZipFile("data.gz"));
    orvel::Data data = orvel::readFileData("entry.txt");
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(data.getBytes()), static_cast<size_t>(data.getSize())) == f.text);
    // The C library's open calls take the name as the file system gives it.
    EXPECT_TRUE(gunzipped(f.tmp / "data.gz") == f.text);
    EXPECT_TRUE(unzipped(f.tmp / "archive.zip") == f.text);
    orvel::FileUtils::destroyInstance();
}

TEST(FileAccess, WithoutAFileSystemNamesArePlainPaths) {
    Fixture f;
    orvel::FileUtils::destroyInstance();
    orvel::setFileAccess(orvel::FileAccess{nullptr, nullptr});

    EXPECT_FALSE(orvel::ZipUtils::isGZipFile("data.gz"));
    EXPECT_TRUE(orvel::ZipUtils::isGZipFile(f.tmp / "data.gz"));
    orvel::Data data = orvel::readFileData(f.tmp / "entry.txt");
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(data.getBytes()), static_cast<size_t>(data.getSize())) == f.text);
    EXPECT_TRUE(gunzipped(f.tmp / "data.gz") == f.text);
    EXPECT_TRUE(unzipped(f.tmp / "archive.zip") == f.text);
    EXPECT_TRUE(orvel::readFileData(f.tmp / "missing").isNull());
    EXPECT_TRUE(orvel::readFileData(f.tmp.path()).isNull());  // a folder is not a file
}
