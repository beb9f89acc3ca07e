// Hot-update manifests: keys read by their JSON types, the version comparison, search
// path order, differences between two asset lists, the download states recorded in the
// document and written back (read again by Python's json module), and manifests that
// are refused: paths that leave their folder, addresses holding a NUL byte, unreadable
// files, JSON nested too deep.
#include "TempDir.h"

#include "hotupdate/Manifest.h"
#include "platform/FileUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using orvel::extension::cmpVersion;
using orvel::extension::Manifest;
using orvel::extension::ManifestAsset;
using testutil::TempDir;

namespace {

// A manifest from text, held by a reference of the test.
struct Parsed {
    // The default root "R/" is not a real folder; it only lets a test tell a root handed in as
    // text from one taken from a file's path.
    explicit Parsed(const std::string& text, const std::string& root = "R/") : m(new Manifest(text, root)) {}
    // Takes over the reference that the caller's new created, so the caller must not release it as
    // well.
    explicit Parsed(Manifest* manifest) : m(manifest) {}
    ~Parsed() { m->release(); }
    // A copy would hold the same pointer and release the one reference a second time.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    Manifest* operator->() const { return m; }
    Manifest* m;
};

// The code is quoted as one shell argument, so it may hold its own quotes and line breaks. The
// result is what Python printed, with its trailing newline.
std::string runPython(const std::string& code) {
    return testutil::capture("/usr/bin/python3 -c " + testutil::quote(code));
}

// Restores the file system's search paths after a test that changes them.
struct SearchPathsGuard {
    // Declared before saved because members are initialised in declaration order and saved reads
    // through this pointer.
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    std::vector<std::string> saved = files->getSearchPaths();
    // Runs as well when a failed ASSERT leaves the test early, so the shared file system object
    // does not carry changed paths into later tests.
    ~SearchPathsGuard() { files->setSearchPaths(saved); }
};

}  // namespace

TEST(Manifest, KeysAreReadByTheirJsonTypes) {
    struct Case {
        const char* json;
        const char* packageUrl;
        const char* version;
        std::vector<std::string> groups;            // "name=version"
        std::map<std::string, std::string> assets;  // key -> "md5|path|compressed|size|state"
    };
    // A value of the wrong type counts as absent: the numeric packageUrl gives "", "compressed": 1
    // is not true, and group version 4 reads as "0". A size must be an integer within int range,
    // so 10.5 and 3000000000 both give 0. An asset without a path uses its key, one without a
    // state gets 3, and the entry 5, not even an object, is still listed with these defaults. Of
    // two equal keys the first wins.
    const Case cases[] = {
        {R"({"packageUrl": "http://h/p"})", "http://h/p/", "", {}, {}},
        {R"({"packageUrl": "http://h/p/"})", "http://h/p/", "", {}, {}},
        {R"({"packageUrl": ""})", "", "", {}, {}},
        {R"({"packageUrl": 5, "version": 2})", "", "", {}, {}},
        {R"({"version": "1.2", "groupVersions": {"a": "3", "b": 4}})", "", "1.2", {"a=3", "b=0"}, {}},
        {R"({"assets": {"k": {"md5": "abc", "size": 10.5, "compressed": 1}}})", "", "", {}, {{"k", "abc|k|0|0|3"}}},
        {R"({"assets": {"k": {"path": "d/f", "compressed": true, "size": 7, "downloadState": 1}}})",
         "",
         "",
         {},
         {{"k", "|d/f|1|7|1"}}},
        {R"({"assets": {"k": 5, "j": {"size": 3000000000, "md5": 1}}})",
         "",
         "",
         {},
         {{"k", "|k|0|0|3"}, {"j", "|j|0|0|3"}}},
        {R"({"assets": {"k": {"md5": "first"}, "k": {"md5": "second"}}})", "", "", {}, {{"k", "first|k|0|0|3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Parsed m(c.json);
        ASSERT_TRUE(m->isLoaded());
        EXPECT_EQ(m->getPackageUrl(), c.packageUrl);
        EXPECT_EQ(m->getVersion(), c.version);
        EXPECT_EQ(m->getManifestRoot(), "R/");
        std::vector<std::string> groups;
        // Built up as the inside of a JSON object: "a=3" and "b=0" become "a": "3", "b": "0".
        std::string groupsJson;
        for (const std::string& name : m->getGroupNames()) groups.push_back(name);
        for (const std::string& g : c.groups) {
            const size_t eq = g.find('=');
            groupsJson +=
                (groupsJson.empty() ? "" : ", ") + ("\"" + g.substr(0, eq) + "\": \"" + g.substr(eq + 1) + "\"");
        }
        // A sorted map makes the comparison independent of the order in which the asset table is
        // walked.
        std::map<std::string, std::string> assets;
        for (const auto& entry : m->assetTable()) {
            const ManifestAsset& a = entry.second;
            // The cast to int drops fractions, so a size of 10.5 that was wrongly accepted would
            // show as 10 and not as the expected 0.
            assets[entry.first] = a.md5 + "|" + a.path + "|" + (a.compressed ? "1" : "0") + "|" +
                                  std::to_string(static_cast<int>(a.size)) + "|" + std::to_string(a.downloadState);
        }
        EXPECT_EQ(assets, c.assets);
        std::vector<std::string> expectedNames;
        for (const std::string& g : c.groups) expectedNames.push_back(g.substr(0, g.find('=')));
        // Compared as vectors, so the names must also come in the order of the document.
        EXPECT_EQ(groups, expectedNames);
        // Group versions show through versionMatches against the expected groups as text.
        Parsed expected("{\"version\": \"" + std::string(c.version) + "\", \"groupVersions\": {" + groupsJson + "}}");
        EXPECT_TRUE(m->versionMatches(expected.m));
    }
    // The three share version "1", so only the groups can make them differ: once by another value
    // for g, once by g being absent.
    Parsed a(R"({"version": "1", "groupVersions": {"g": "1"}})");
    Parsed b(R"({"version": "1", "groupVersions": {"g": "2"}})");
    Parsed c(R"({"version": "1"})");
    EXPECT_FALSE(a->versionMatches(b.m));
    EXPECT_FALSE(a->versionMatches(c.m));
}

TEST(Manifest, VersionsCompareAsNumbersElseAsText) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"1.0.10", "1.0.9", 1}, {"2", "1.9.9.9", 1},         {"1.2", "1.2.0.0", 0}, {"abc", "abd", -1},
        {"", "0", 0},           {"1.0.0.1", "1.0.0.0.9", 1}, {"1.2a", "1.2", 0},    {"99999999999999", "2147483647", 0},
        {"-1", "0", -1},        {"abc", "1.0", 1},           {"1.9", "1.10", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result = cmpVersion(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only its sign matters and a text comparison
        // may return any size of number.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    Parsed newer(R"({"version": "1.0.10"})");
    Parsed older(R"({"version": "1.0.9"})");
    // A null handle selects the default comparison, by which 1.0.10 is above 1.0.9 although it
    // sorts lower as text.
    EXPECT_TRUE(newer->versionGreater(older.m, nullptr));
    EXPECT_TRUE(newer->versionGreaterOrEquals(newer.m, nullptr));
    // A compare handle replaces the default comparison.
    auto reversed = [](const std::string& x, const std::string& y) { return -cmpVersion(x, y); };
    EXPECT_FALSE(newer->versionGreater(older.m, reversed));
    EXPECT_TRUE(older->versionGreater(newer.m, reversed));
}

TEST(Manifest, SearchPathsPutTheManifestsFoldersFirst) {
    SearchPathsGuard guard;
    TempDir dir;
    const std::string root = dir.dir();
    const std::string other = dir.dir() + "X/";
    guard.files->setSearchPaths({other});
    Parsed m(R"({"searchPaths": ["a", "b/", 5, ""]})", root);
    // The manifest root comes first, then the array from back to front: "" stands for the root
    // itself, 5 is no string and adds nothing, "b/" keeps its slash and "a" gains one.
    EXPECT_EQ(m->getSearchPaths(), (std::vector<std::string>{root, root, root + "b/", root + "a/"}));
    const std::vector<std::string> before = guard.files->getSearchPaths();  // X/ and the resource root
    m->applySearchPaths();
    // The reverse of what getSearchPaths returns, as if each path were put in front of the one
    // before. The array's own order is thereby restored, and "a/" is searched first.
    std::vector<std::string> expected{root + "a/", root + "b/", root, root};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(guard.files->getSearchPaths(), expected);
    // The root is not added twice; the search paths are (no duplicate check).
    m->applySearchPaths();
    // The three are a/, b/ and the root that the "" entry stands for.
    EXPECT_EQ(guard.files->getSearchPaths().size(), expected.size() + 3);
}

TEST(Manifest, ARelativeRootIsAddedToTheSearchPathsOnce) {
    SearchPathsGuard guard;
    const std::string resources = guard.files->getDefaultResourceRootPath();
    // "" is the game folder itself (a manifest beside main.js); "sub/" a folder in it.
    for (const char* root : {"", "sub/"}) {
        guard.files->setSearchPaths({});
        // Each round uses a fresh manifest, so nothing remembered in the object can prevent a
        // second entry; the check has to look at the file system's own list.
        for (int i = 0; i < 5; ++i) {
            Parsed m("{}", root);
            m->applySearchPaths();
        }
        const std::vector<std::string> paths = guard.files->getSearchPaths();
        // The list holds the root with the resource folder in front. Comparing the bare "sub/"
        // with those entries would find no match and add it five times. For "" the entry is the
        // resource folder itself.
        EXPECT_EQ(std::count(paths.begin(), paths.end(), resources + root), 1) << "root \"" << root << "\"";
    }
}

// Only the md5 decides whether an asset changed: "sized" has another size and path but the same
// md5 and is no difference. The md5 is compared by exact letters, so "ab" and "AB" differ.
TEST(Manifest, DifferencesOfTwoAssetLists) {
    Parsed older(R"({"assets": {
        "same": {"md5": "1", "size": 5}, "sized": {"md5": "2", "size": 5}, "changed": {"md5": "3"},
        "case": {"md5": "ab"}, "gone": {"md5": "4", "path": "old/gone"}}})");
    Parsed newer(R"({"assets": {
        "same": {"md5": "1", "size": 5}, "sized": {"md5": "2", "size": 9, "path": "moved"},
        "changed": {"md5": "33"}, "case": {"md5": "AB"}, "new": {"md5": "5", "compressed": true}}})");
    std::map<std::string, std::string> seen;
    for (const auto& entry : older->genDiff(newer.m)) {
        seen[entry.first] = std::to_string(static_cast<int>(entry.second.kind)) + ":" + entry.second.asset.md5 + ":" +
                            entry.second.asset.path;
    }
    // The leading number is the kind: 0 for added, 1 for deleted, 2 for modified. A deleted asset
    // carries the older list's data (md5 4, old/gone), the others the newer list's, such as md5 33
    // for "changed".
    EXPECT_EQ(seen,
              (std::map<std::string, std::string>{
                  {"changed", "2:33:changed"}, {"case", "2:AB:case"}, {"gone", "1:4:old/gone"}, {"new", "0:5:new"}}));
    EXPECT_TRUE(older->genDiff(older.m).empty());
}

TEST(Manifest, RecordedStatesAreWrittenBackAndReadAgain) {
    TempDir dir;
    const std::string text = R"({"packageUrl": "http://h/p", "version": "1.0",
        "assets": {"a": {"md5": "x", "size": 3, "downloadState": 0}, "b": {"md5": "y", "path": "d/b"},
                   "c": {"md5": "z", "downloadState": "weird"}, "untouched": {"md5": "u"}},
        "searchPaths": ["s"], "size": 1.5})";
    const std::string original = dir / "original.json";
    const std::string saved = dir / "saved.manifest";
    testutil::writeFile(original, text);
    Parsed m(text, dir.dir());
    // The four calls cover a state that is replaced (0 becomes 2), one that is added, one of the
    // wrong type that becomes a number, and a key that is no asset. The last must leave no trace
    // in the saved document.
    m->setAssetDownloadState("a", Manifest::DownloadState::Done);
    m->setAssetDownloadState("b", Manifest::DownloadState::Downloading);
    m->setAssetDownloadState("c", Manifest::DownloadState::Pending);
    m->setAssetDownloadState("unknown", Manifest::DownloadState::Done);
    m->setUpdating(true);
    ASSERT_TRUE(m->save(saved));

    // Python reads the written text as the original plus the recorded values; a state
    // not recorded before comes last in its asset, "updating" last at the root.
    const std::string verdict = runPython(
        "import json, collections\n"
        "o = json.load(open('" +
        original +
        "'))\n"
        "s = json.load(open('" +
        saved +
        "'), object_pairs_hook=collections.OrderedDict)\n"
        "o['assets']['a']['downloadState'] = 2\n"
        "o['assets']['b']['downloadState'] = 1\n"
        "o['assets']['c']['downloadState'] = 0\n"
        "o['updating'] = True\n"
        "print(json.loads(json.dumps(s)) == o, list(s['assets']['b'])[-1], list(s)[-1],"
        " open('" +
        saved + "').read().endswith('}\\n'))\n");
    // Equality ignores the order of keys, so the two list(...)[-1] values check separately where
    // new keys were placed. The equality also shows that "untouched" gained no state and that
    // "size": 1.5 at the root survived.
    EXPECT_EQ(verdict, "True downloadState updating True\n");

    // Loaded from a path, so the root is now the folder of the saved file and not a text given by
    // the test.
    Parsed back(new Manifest(saved));
    ASSERT_TRUE(back->isLoaded());
    EXPECT_TRUE(back->isUpdating());
    EXPECT_EQ(back->getManifestRoot(), dir.dir());
    Manifest::JobMap jobs;
    back->genResumeAssetsList(&jobs);
    // Only b (state 1) and c (state 0) are left to resume. The check must stop the test on
    // failure, as at() below throws for a key that is not there.
    ASSERT_EQ(jobs.size(), 2u);                           // a is done, untouched untracked
    EXPECT_EQ(jobs.at("b").url, "http://h/p/d/b?md5=y");  // as a fresh update asks for it
    // The manifest root followed by the asset's path, not its key.
    EXPECT_EQ(jobs.at("b").storagePath, dir.dir() + "d/b");
    EXPECT_EQ(jobs.at("c").assetKey, "c");
    EXPECT_FLOAT_EQ(jobs.at("c").size, 0.0f);

    // Nothing is recorded in a manifest that is not loaded.
    Parsed empty(new Manifest());
    empty->setUpdating(true);
    EXPECT_FALSE(empty->isUpdating());
}

// "updating" belongs to the document it was read from: a file read later without it is no
// update under way, whatever the manifest held before (read or set).
TEST(Manifest, UpdatingIsReadFromEachFileParsed) {
    TempDir dir;
    const std::string record = dir / "record.manifest";
    const std::string fetched = dir / "fetched.manifest";
    testutil::writeFile(record, R"({"version": "1.0.1", "updating": true, "assets": {"a": {"md5": "x"}}})");
    testutil::writeFile(fetched, R"({"version": "1.0.1", "assets": {"a": {"md5": "x"}}})");
    Parsed m(new Manifest(record));
    EXPECT_TRUE(m->isUpdating());
    m->parseFile(fetched);
    ASSERT_TRUE(m->isLoaded());
    EXPECT_FALSE(m->isUpdating());
    // This changes only the document in memory. The file on disk still has no "updating", so
    // parsing it again must clear the flag.
    m->setUpdating(true);
    m->parseFile(fetched);
    EXPECT_FALSE(m->isUpdating());
    m->parseFile(record);
    EXPECT_TRUE(m->isUpdating());
}

TEST(Manifest, PathsThatLeaveTheirFolderOrAddressesHoldingNulRefuseTheManifest) {
    struct Case {
        std::string json;
        bool loads;
    };
    // The path is pasted in unescaped, so the cases carry JSON escapes themselves: "a\\\\..\\\\b"
    // in C++ is a\\..\\b in the JSON and a\..\b once parsed.
    auto asset = [](const std::string& path) { return R"({"assets": {"k": {"path": ")" + path + R"("}}})"; };
    auto search = [](const std::string& path) { return R"({"searchPaths": [")" + path + R"("]})"; };
    // Paths are judged by whole segments, so "..hidden" and "ok..txt" pass while "..", "." and
    // empty segments do not. An asset without a path is judged by its key. The reserved names
    // count only as the first segment: "res/project.manifest" and "project.manifests" are
    // accepted, "project.manifest/a" is not. Search paths name folders, so unlike assets they may
    // be empty or end in a slash.
    const Case cases[] = {
        {asset("ok/file.txt"), true},
        {asset("..hidden/ok..txt"), true},
        {asset("../evil"), false},
        {asset("a/../../evil"), false},
        {asset("/etc/passwd"), false},
        {asset("a\\\\..\\\\b"), false},
        {asset("a//b"), false},
        {asset("./a"), false},
        {asset("a/."), false},
        {asset("dir/"), false},
        {asset(""), false},
        {asset("a\\u0000b"), false},
        {R"({"assets": {"../evil": {}}})", false},
        {R"({"assets": {"@manifest": {"path": "m"}}})", false},
        // The update's own files: a download there overwrites them or is overwritten.
        {asset("project.manifest"), false},
        {asset("project.manifest.temp"), false},
        {asset("version.manifest"), false},
        {asset("version.manifest.tmp"), false},
        {asset("project.manifest/a"), false},
        {R"({"assets": {"project.manifest.temp": {}}})", false},
        {asset("res/project.manifest"), true},
        {asset("project.manifests"), true},
        {search("res"), true},
        {search("res/"), true},
        {search(""), true},
        {search("../up"), false},
        {search("/abs/"), false},
        // An address would be fetched cut at its NUL byte.
        {R"({"packageUrl": "http://h/c5"})", true},
        {R"({"packageUrl": "http://h/c5\u0000cut"})", false},
        {R"({"remoteManifestUrl": "http://h/m\u0000cut"})", false},
        {R"({"remoteVersionUrl": "http://h/v\u0000cut"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Parsed m(c.json);
        EXPECT_EQ(m->isLoaded(), c.loads);
        // One bad entry refuses the whole manifest; no asset may remain in the table.
        if (!c.loads) {
            EXPECT_TRUE(m->assetTable().empty());
        }
    }
    TempDir dir;
    testutil::writeFile(dir / "version.manifest", R"({"version": "1.0.1", "remoteManifestUrl": "http://h/m\u0000x"})");
    Parsed version("");
    // The version file has its own entry point, which must apply the same check of addresses as a
    // full manifest.
    version->parseVersionFile(dir / "version.manifest");
    EXPECT_FALSE(version->isVersionLoaded());
}

TEST(Manifest, UnreadableTextLoadsNothing) {
    TempDir dir;
    const std::string good = dir / "good.manifest";
    testutil::writeFile(good, R"({"version": "1.0", "packageUrl": "http://h/", "assets": {"a": {"md5": "1"}}})");
    // Well-formed JSON of 200000 nested arrays. A parser that recurses once per level without a
    // limit could exhaust the stack here, so this case must end in a refusal and not a crash.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const struct {
        const char* what;
        std::string path;
        std::string text;  // written when the path is not "missing"
    } cases[] = {
        {"missing file", dir / "missing.manifest", ""},
        {"empty file", dir / "empty.manifest", ""},
        {"not JSON", dir / "broken.manifest", R"({"version": "2.0", "assets": {)"},
        {"root not an object", dir / "array.manifest", "[1, 2]"},
        {"nested too deep", dir / "deep.manifest", "{\"a\": " + deep + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The missing file is recognised by its path, so the word must not occur in the path of
        // another case.
        if (c.path.find("missing") == std::string::npos) testutil::writeFile(c.path, c.text);
        // Each case starts from a manifest that has loaded, so anything left over from it would
        // show in the checks below.
        Parsed m(new Manifest(good));
        ASSERT_TRUE(m->isLoaded());
        // The earlier document is never taken again for a file that does not read.
        m->parseFile(c.path);
        EXPECT_FALSE(m->isLoaded());
        EXPECT_FALSE(m->isVersionLoaded());
        EXPECT_TRUE(m->assetTable().empty());
        EXPECT_EQ(m->getVersion(), "");
        // What the manifest kept across the failed load stays as it was.
        EXPECT_EQ(m->getPackageUrl(), "http://h/");
        EXPECT_EQ(m->getManifestRoot(), dir.dir());
    }
    // Empty text takes the earlier document again, unless the last parse failed.
    Parsed text(R"({"version": "3"})");
    // The document of version 3 is still held, so empty text loads again from it and only the root
    // changes.
    text->parseJSONString("", "T/");
    EXPECT_EQ(text->getManifestRoot(), "T/");
    EXPECT_TRUE(text->isLoaded());
    text->parseJSONString("{ not json", "S/");
    text->parseJSONString("", "U/");
    // The failed parse blocks the reuse, so neither "S/" nor "U/" becomes the root. The version
    // stays "3" here, whereas a failed parseFile empties it.
    EXPECT_EQ(text->getVersion(), "3");
    EXPECT_EQ(text->getManifestRoot(), "T/");
}

TEST(Manifest, BareFileNameKeepsTheRoot) {
    SearchPathsGuard guard;
    TempDir dir;
    testutil::writeFile(dir / "bare.manifest", R"({"version": "1"})");
    // The name below has no folder, so the file is found only through this search path.
    guard.files->setSearchPaths({dir.dir()});
    Parsed m(R"({"version": "0"})", "KEEP/");
    m->parseFile("bare.manifest");
    ASSERT_TRUE(m->isLoaded());
    // The change from "0" to "1" proves that the file was really read, so the unchanged root below
    // is not the result of a failed load.
    EXPECT_EQ(m->getVersion(), "1");
    EXPECT_EQ(m->getManifestRoot(), "KEEP/");
    // Given with its full folder on purpose: unlike parseFile, parseVersionFile leaves the root
    // alone even then.
    m->parseVersionFile(dir / "bare.manifest");
    EXPECT_EQ(m->getManifestRoot(), "KEEP/");
    EXPECT_TRUE(m->isVersionLoaded());
}
