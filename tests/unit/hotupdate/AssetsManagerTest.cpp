// The assets manager against nginx on loopback (tests/peers), with releases made by
// tests/tools/hotupdate_fixture.py: the roads of checks and updates through their states
// and events, the choice between a shipped and a cached manifest, storage folders that
// must not be emptied, the run's edge cases (nothing to download, only removals, empty
// and wrong md5s, retries, the verify callback, files that cannot take their place),
// files that fail their check, never left for a later run and checked again by a retry,
// a run resumed from a temporary folder an earlier run left, every call in every state
// leaving no request behind, calls from inside the event callback, whose reports wait
// for a later frame, the manager kept alive by an unpacking in flight, a detached
// manager, and an update cut at every step of applying it: the new manifest arrives last
// and the next start always ends with the new version whole.
// The test thread plays the main thread and drives the scheduler as the frame loop does.
#include "TempDir.h"
#include "peers/PeerBench.h"

#include "SchedulerPump.h"
#include "base/AutoreleasePool.h"
#include "base/Scheduler.h"
#include "hotupdate/AssetsManagerEx.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "platform/linux/FileUtilsLinux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Manager = orvel::extension::AssetsManagerEx;
using orvel::extension::EventAssetsManagerEx;
using orvel::extension::ManifestAsset;
using Code = EventAssetsManagerEx::EventCode;
using State = Manager::State;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr double kTimeout = 30.0;

std::string fixtureTool() {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/../tools/hotupdate_fixture.py";
}

// One file of a release: path, content, and how the manifest names it.
struct File {
    File(std::string p, std::string t, bool sized = true) : path(std::move(p)), text(std::move(t)), size(sized) {}
    std::string path;
    std::string text;
    bool size = true;
    std::string md5 = "auto";                              // "auto": the content's md5
    std::vector<std::pair<std::string, std::string>> zip;  // entries of an archive ("name/": folder)
};

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Releases go through the fixture tool, which computes the md5s with Python's hashlib.
struct Release {
    std::string version;
    std::vector<File> files;
    std::vector<std::string> searchPaths;
    bool versionFile = true;
    bool manifestUrl = true;
    std::string manifestText;  // instead of the generated manifest when not empty

    std::string spec(const std::string& base) const {
        std::string out = "{\"version\": " + jsonString(version) + ", \"packageUrl\": " + jsonString(base) +
                          ", \"manifestUrl\": " + jsonString(manifestUrl ? base + "project.manifest" : "") +
                          ", \"versionUrl\": " + jsonString(versionFile ? base + "version.manifest" : "") +
                          ", \"searchPaths\": [";
        for (size_t i = 0; i < searchPaths.size(); ++i) out += (i ? ", " : "") + jsonString(searchPaths[i]);
        out += "], \"files\": [";
        for (size_t i = 0; i < files.size(); ++i) {
            const File& f = files[i];
            out += i ? ", {" : "{";
            out += "\"path\": " + jsonString(f.path) + ", \"text\": " + jsonString(f.text) +
                   ", \"size\": " + (f.size ? "true" : "false");
            if (f.md5 != "auto") out += ", \"md5\": " + jsonString(f.md5);
            if (!f.zip.empty()) {
                out += ", \"zip\": {";
                for (size_t j = 0; j < f.zip.size(); ++j) {
                    out += (j ? ", " : "") + jsonString(f.zip[j].first) + ": " +
                           (f.zip[j].first.back() == '/' ? std::string("null") : jsonString(f.zip[j].second));
                }
                out += "}";
            }
            out += "}";
        }
        out += "]";
        if (!manifestText.empty()) out += ", \"manifestText\": " + jsonString(manifestText);
        return out + "}";
    }
};

struct Recorded {
    Code code;
    std::string assetId;
    std::string message;
    int curle;
    int state;
    float percent;
    float percentByFile;
};

// What a storage folder holds: relative path -> content ("/" for folders), manifests left out.
std::map<std::string, std::string> treeOf(const std::string& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(entry.path(), folder).string();
        if (rel == "project.manifest" || rel == "version.manifest") continue;
        out[rel] = entry.is_directory() ? "/" : testutil::readFile(entry.path().string());
    }
    return out;
}

// The files (not folders) below a folder with their bytes, the manifests and the record
// of a run left out: what a later run could move into the storage folder.
std::map<std::string, std::string> filesIn(const std::string& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(entry.path(), folder).string();
        if (!entry.is_regular_file() || rel == "project.manifest" || rel == "version.manifest" ||
            rel == "project.manifest.temp") {
            continue;
        }
        out[rel] = testutil::readFile(entry.path().string());
    }
    return out;
}

// Each file of a release as it is installed (archives unpacked).
std::map<std::string, std::string> installed(const Release& release) {
    std::map<std::string, std::string> out;
    for (const File& f : release.files) {
        const std::string folder = f.path.find('/') == std::string::npos ? "" : f.path.substr(0, f.path.rfind('/') + 1);
        std::vector<std::pair<std::string, std::string>> items;
        if (f.zip.empty()) {
            items.emplace_back(f.path, f.text);
        } else {
            for (const auto& e : f.zip) items.emplace_back(folder + e.first, e.first.back() == '/' ? "/" : e.second);
        }
        for (const auto& item : items) {
            std::string path = item.first;
            if (path.back() == '/') path.pop_back();
            for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
                out[path.substr(0, slash)] = "/";
            }
            out[path] = item.second;
        }
    }
    return out;
}

// The file system with a switch that makes every change fail after a number of them,
// as if the program had died there, and a record of the changes made while armed.
class CuttingFileUtils : public orvel::FileUtilsLinux {
public:
    bool armed = false;
    int cutAfter = -1;  // changes allowed once armed; -1: all
    std::vector<std::string> changes;
    std::string root;  // shown relative to this

    bool renameFile(const std::string& from, const std::string& to) override {
        return allow("rename " + rel(from) + " -> " + rel(to)) && FileUtilsLinux::renameFile(from, to);
    }
    bool renameFile(const std::string& path, const std::string& oldName, const std::string& name) override {
        return renameFile(path + oldName, path + name);
    }
    bool removeFile(const std::string& path) override {
        return allow("remove " + rel(path)) && FileUtilsLinux::removeFile(path);
    }
    bool removeDirectory(const std::string& path) override {
        return allow("rmdir " + rel(path)) && FileUtilsLinux::removeDirectory(path);
    }
    bool createDirectory(const std::string& path) override {
        if (isDirectoryExist(path)) return true;
        return allow("mkdir " + rel(path)) && FileUtilsLinux::createDirectory(path);
    }
    bool writeDataToFile(const orvel::Data& data, const std::string& path) override {
        return allow("write " + rel(path)) && FileUtilsLinux::writeDataToFile(data, path);
    }

private:
    bool allow(const std::string& change) {
        if (!armed) return true;
        if (cutAfter >= 0 && static_cast<int>(changes.size()) >= cutAfter) return false;
        changes.push_back(change);
        return true;
    }
    std::string rel(const std::string& path) const {
        return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
    }
};

class AssetsManagerEx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        www() = new TempDir();
        ASSERT_TRUE(bench().start("--no-python --www " + testutil::quote(www()->path())));
    }
    static void TearDownTestSuite() {
        bench().stop();
        delete www();
    }
    static orvel_test::PeerBench& bench() {
        static orvel_test::PeerBench instance;
        return instance;
    }
    static TempDir*& www() {
        static TempDir* folder = nullptr;
        return folder;
    }

    void SetUp() override {
        _scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(_scheduler);
        files = orvel::FileUtils::getInstance();
        savedSearchPaths = files->getSearchPaths();
        storage = dir / "store/hu";
        temp = storage + "_temp";
        shippedPath = dir / "game/project.manifest";
    }

    void TearDown() override {
        for (Manager* m : managers) letGo(m);
        drainPool();
        orvel::FileUtils::getInstance()->setSearchPaths(savedSearchPaths);
        orvel::testing::setSharedScheduler(nullptr);
        _scheduler.reset();
    }

    static void drainPool() { orvel::PoolManager::getInstance()->getCurrentPool()->clear(); }

    // Lets the manager go (its last reference unless something else holds one).
    void letGo(Manager* manager) {
        auto it = std::find(managers.begin(), managers.end(), manager);
        if (it == managers.end()) return;
        managers.erase(it);
        manager->setEventCallback(nullptr);
        manager->release();
    }

    bool pumpUntil(const std::function<bool()>& done, double timeoutSeconds = kTimeout) {
        return testsupport::pumpFramesUntil(done, timeoutSeconds, [this](float elapsed) { frame(elapsed); });
    }

    // Frames for a while in which nothing more may come.
    void pumpFor(double seconds) {
        testsupport::pumpFramesFor(seconds, [this](float elapsed) { frame(elapsed); });
    }

    void frame(float elapsed) {
        _scheduler->update(elapsed);
        drainPool();
    }

    // The server's folder of a release and its URL.
    std::string serve(const std::string& name, const Release& release) {
        const std::string folder = www()->path() + "/" + name;
        fs::remove_all(folder);
        publishInto(folder, release, bench().url("nginx", "/" + name + "/"));
        return bench().url("nginx", "/" + name + "/");
    }

    void publishInto(const std::string& folder, const Release& release, const std::string& base) {
        const std::string specPath = dir / "spec.json";
        testutil::writeFile(specPath, release.spec(base));
        ASSERT_EQ(testutil::run("/usr/bin/python3 -B " + testutil::quote(fixtureTool()) + " publish " +
                                testutil::quote(folder) + " " + testutil::quote(specPath) + " > /dev/null"),
                  0);
    }

    // The shipped manifest in the game folder, naming the server folder `name`.
    void ship(const std::string& name, Release release) {
        release.files.clear();
        publishInto(dir / "game", release, bench().url("nginx", "/" + name + "/"));
    }

    // A version already installed in the storage folder (files and cached manifest).
    void install(const std::string& name, const Release& release) {
        publishInto(storage, release, bench().url("nginx", "/" + name + "/"));
        fs::remove(storage + "/version.manifest");
    }

    Manager* manager() {
        auto* m = new Manager(shippedPath, storage);
        managers.push_back(m);
        m->setEventCallback([this, m](EventAssetsManagerEx* e) {
            events.push_back(Recorded{e->getEventCode(), e->getAssetId(), e->getMessage(), e->getCURLECode(),
                                      static_cast<int>(m->getState()), e->getPercent(), e->getPercentByFile()});
        });
        m->setWorkObserver([this](bool underWay) { work.push_back(underWay); });
        return m;
    }

    // What the work observer was told: alternately that work is under way and that none
    // is left, ending with none.
    void expectWorkOver(const Manager* m) const {
        EXPECT_FALSE(m->hasWorkUnderWay());
        for (size_t i = 0; i < work.size(); ++i) EXPECT_EQ(work[i], i % 2 == 0) << i;
        EXPECT_EQ(work.size() % 2, 0u);
    }

    bool ended() const {
        for (const Recorded& r : events) {
            switch (r.code) {
                case Code::LocalManifestMissing:
                case Code::ManifestFetchFailed:
                case Code::ManifestInvalid:
                case Code::UpToDate:
                case Code::Finished:
                case Code::Failed: return true;
                default: break;
            }
        }
        return false;
    }

    // Codes in order without the progress and per-asset events.
    std::vector<Code> outcome() const {
        std::vector<Code> out;
        for (const Recorded& r : events) {
            if (r.code != Code::Progress && r.code != Code::AssetDone) out.push_back(r.code);
        }
        return out;
    }

    std::vector<std::string> startMessages() const {
        std::vector<std::string> out;
        for (const Recorded& r : events) {
            if (r.code == Code::Progress && !r.message.empty()) out.push_back(r.message);
        }
        return out;
    }

    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::string text = testutil::readFile(bench().tmp() + "/nginx-requests.log");
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return lines;
    }

    std::vector<std::string> requestsFor(const std::string& fragment, size_t from = 0) const {
        std::vector<std::string> out;
        std::vector<std::string> all = requests();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].find(fragment) != std::string::npos) out.push_back(all[i]);
        }
        return out;
    }

    TempDir dir;
    std::string storage;
    std::string temp;
    std::string shippedPath;
    orvel::FileUtils* files = nullptr;
    std::vector<std::string> savedSearchPaths;
    std::vector<Manager*> managers;
    std::vector<Recorded> events;
    std::vector<bool> work;
    std::shared_ptr<orvel::Scheduler> _scheduler;
};

Release makeRelease(const std::string& version, std::vector<File> files = {}) {
    Release r;
    r.version = version;
    r.files = std::move(files);
    return r;
}

}  // namespace

TEST_F(AssetsManagerEx, ChecksAndUpdatesThroughTheirStates) {
    struct Case {
        const char* name;
        Release server;
        Release shipped;
        bool removeManifest;  // the server has no project.manifest
        bool check;           // checkUpdate, else update
        std::vector<Code> outcome;
        State state;
        bool tempKept;
    };
    Release noUrls = makeRelease("1.0.0");
    noUrls.versionFile = false;
    noUrls.manifestUrl = false;
    Release noVersionFile = makeRelease("1.0.0");
    noVersionFile.versionFile = false;
    Release broken = makeRelease("1.0.1");
    broken.manifestText = R"({"version": "1.0.1", "assets": {)";
    const std::vector<File> two{{"a.txt", "a"}, {"d/b.txt", "bb"}};
    // An asset where the manager keeps a file of its own.
    const auto ownFile = [](const std::string& path) { return makeRelease("1.0.1", {{"a.txt", "a"}, {path, "x"}}); };
    const Case cases[] = {
        {"no urls", makeRelease("1.0.1", two), noUrls, false, false, {Code::ManifestFetchFailed}, State::Ready, true},
        {"same version",
         makeRelease("1.0.0", two),
         makeRelease("1.0.0"),
         false,
         true,
         {Code::UpToDate},
         State::Current,
         false},
        {"older on the server",
         makeRelease("0.9", two),
         makeRelease("1.0.0"),
         false,
         false,
         {Code::UpToDate},
         State::Current,
         false},
        {"newer, checked",
         makeRelease("1.0.1", two),
         makeRelease("1.0.0"),
         false,
         true,
         {Code::VersionAvailable},
         State::Prepared,
         true},
        {"newer, updated",
         makeRelease("1.0.1", two),
         makeRelease("1.0.0"),
         false,
         false,
         {Code::VersionAvailable, Code::Finished},
         State::Current,
         false},
        {"manifest missing",
         makeRelease("1.0.1", two),
         noVersionFile,
         true,
         false,
         {Code::ManifestFetchFailed},
         State::Faulted,
         true},
        {"manifest not JSON", broken, noVersionFile, false, false, {Code::ManifestInvalid}, State::Ready, true},
        {"an asset at the record's path",
         ownFile("project.manifest.temp"),
         noVersionFile,
         false,
         false,
         {Code::ManifestInvalid},
         State::Ready,
         true},
        {"an asset at the version file's path",
         ownFile("version.manifest"),
         noVersionFile,
         false,
         false,
         {Code::ManifestInvalid},
         State::Ready,
         true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "states" + std::to_string(index++);
        serve(name, c.server);
        if (c.removeManifest) fs::remove(www()->path() + "/" + name + "/project.manifest");
        ship(name, c.shipped);
        fs::remove_all(dir / "store");
        events.clear();
        work.clear();
        Manager* m = manager();
        ASSERT_EQ(m->getState(), State::Ready);
        testing::internal::CaptureStderr();
        c.check ? m->checkUpdate() : m->update();
        ASSERT_TRUE(pumpUntil([&] {
            return ended() || (c.check && m->getState() == State::Prepared && !events.empty() &&
                               events.back().code == Code::VersionAvailable);
        }));
        pumpFor(0.2);  // nothing else comes
        const std::string log = testing::internal::GetCapturedStderr();
        expectWorkOver(m);
        EXPECT_EQ(outcome(), c.outcome);
        if (c.server.files.size() == 2 && c.server.files[1].path.find(".manifest") != std::string::npos) {
            EXPECT_NE(log.find("manifest refused: asset \"" + c.server.files[1].path + "\" has the path \"" +
                               c.server.files[1].path + "\", which is the update's own file"),
                      std::string::npos)
                << log;
            EXPECT_TRUE(treeOf(storage).empty());
        }
        EXPECT_EQ(m->getState(), c.state);
        EXPECT_EQ(fs::exists(temp), c.tempKept);
        if (c.state == State::Faulted) {
            EXPECT_EQ(events.back().assetId, "@manifest");
            EXPECT_EQ(events.back().curle, -3);
            EXPECT_FALSE(events.back().message.empty());
        }
        if (c.state == State::Prepared) {
            // The download list and totals are ready; the update downloads without
            // fetching the manifest again.
            EXPECT_EQ(m->getTotalFiles(), 2);
            EXPECT_DOUBLE_EQ(m->getTotalBytes(), 3.0);
            // Asked again (a check on a timer, a button pressed twice): the same answer,
            // and the request is cleared for the update.
            events.clear();
            m->checkUpdate();
            EXPECT_EQ(outcome(), std::vector<Code>{Code::VersionAvailable});
            EXPECT_EQ(m->getState(), State::Prepared);
            events.clear();
            const size_t manifests = requestsFor("GET /" + name + "/project.manifest").size();
            m->update();
            ASSERT_TRUE(pumpUntil([&] { return ended(); }));
            expectWorkOver(m);
            EXPECT_EQ(requestsFor("GET /" + name + "/project.manifest").size(), manifests);
            EXPECT_EQ(outcome(), std::vector<Code>{Code::Finished});
            EXPECT_EQ(m->getState(), State::Current);
            EXPECT_EQ(treeOf(storage), installed(c.server));
        }
        if (c.state == State::Current) {
            // A finished manager answers checks with UpToDate and clears updates silently.
            events.clear();
            m->checkUpdate();
            m->update();
            EXPECT_EQ(outcome(), std::vector<Code>{Code::UpToDate});
        }
        letGo(m);
    }
}

TEST_F(AssetsManagerEx, CachedManifestAgainstTheShippedOne) {
    struct Case {
        const char* cached;  // version in the storage folder; "broken": unreadable
        const char* shipped;
        const char* local;  // version in use afterwards
        bool storageKept;
    };
    const Case cases[] = {
        {"1.0.1", "1.0.0", "1.0.1", true},
        {"1.0.1", "1.0.2", "1.0.2", false},
        {"1.0.1", "1.0.1", "1.0.1", true},
        {"broken", "1.0.0", "1.0.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cached) + " cached, " + c.shipped + " shipped");
        fs::remove_all(dir / "store");
        Release cached = makeRelease(c.cached, {{"kept.txt", "kept"}});
        cached.searchPaths = {"res"};
        install("cache", cached);
        if (std::string(c.cached) == "broken") testutil::writeFile(storage + "/project.manifest", "{ broken");
        ship("cache", makeRelease(c.shipped));
        Manager* m = manager();
        ASSERT_EQ(m->getState(), State::Ready);
        EXPECT_EQ(m->getLocalManifest()->getVersion(), c.local);
        EXPECT_EQ(fs::exists(storage + "/kept.txt"), c.storageKept);
        EXPECT_EQ(fs::exists(storage + "/project.manifest"), c.storageKept && std::string(c.cached) != "broken");
        if (std::string(c.local) == c.cached) {
            // The cached manifest's folders lead the search paths.
            EXPECT_EQ(files->getSearchPaths().front(), storage + "/res/");
        }
        // One local manifest per manager.
        EXPECT_FALSE(m->loadLocalManifest(shippedPath));
        letGo(m);
        files->setSearchPaths(savedSearchPaths);
    }
}

TEST_F(AssetsManagerEx, StorageFoldersThatHoldOtherDataAreRefused) {
    TempDir writable;
    const std::string saved = files->getWritablePath();
    // The writable folder's parent is named as a temporary folder is, so that a storage
    // folder beside it has that parent as its temporary folder.
    const std::string data = writable.dir() + "share_temp";
    const std::string app = data + "/app";
    files->setWritablePath(app + "/");
    testutil::writeFile(app + "/jsb.sqlite", "local storage");
    // A cached manifest older than the shipped one would empty the storage folder.
    Release old = makeRelease("0.1");
    publishInto(app, old, bench().url("nginx", "/none/"));
    ship("none", makeRelease("1.0.0"));
    // Folders elsewhere that reach the writable folder or its parents through a link.
    const std::string links = writable.dir() + "links/";
    fs::create_directories(links);
    fs::create_directory_symlink(data, links + "up");
    fs::create_directory_symlink(app, links + "app");
    fs::create_directory_symlink(writable.path(), links + "top");
    struct Case {
        std::string path;
        bool usable;
    };
    const Case cases[] = {
        {"", false},
        {"/", false},
        {app, false},
        {app + "/", false},
        {writable.dir(), false},
        {app + "/x/..", false},
        {app + "/hu", true},
        {app + "s", true},
        {links + "up/app", false},
        {links + "up/app/not/yet/../..", false},
        {links + "app", false},
        {links + "app/x/..", false},
        {links + "up", false},
        {links + "app/..", false},
        {links + "top/share", false},  // its temporary folder is the writable folder's parent
        {links + "up/app/hu", true},
        {links + "app/hu/not/yet", true},
        {links + "top/elsewhere", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        storage = c.path;
        events.clear();
        Manager* m = manager();
        EXPECT_EQ(m->getState(), c.usable ? State::Ready : State::Unloaded);
        m->checkUpdate();
        if (!c.usable) {
            EXPECT_EQ(outcome(), std::vector<Code>{Code::LocalManifestMissing});
            EXPECT_EQ(m->getStoragePath(), "");
        }
        letGo(m);
        EXPECT_EQ(testutil::readFile(app + "/jsb.sqlite"), "local storage");
        EXPECT_TRUE(fs::exists(app + "/project.manifest"));
    }
    files->setWritablePath(saved);
}

TEST_F(AssetsManagerEx, OneRequestAtATime) {
    serve("once", makeRelease("1.0.1", {{"a.txt", "a"}}));
    ship("once", makeRelease("1.0.0"));
    Manager* m = manager();
    const size_t before = requestsFor("/once/version.manifest").size();
    m->checkUpdate();
    m->checkUpdate();
    m->update();
    ASSERT_TRUE(pumpUntil([&] {
        return m->getState() == State::Prepared && !events.empty() && events.back().code == Code::VersionAvailable;
    }));
    EXPECT_EQ(requestsFor("/once/version.manifest").size() - before, 1u);  // one GET
    // The remote manifest is there already: a second one is refused.
    auto* other = new orvel::extension::Manifest(www()->path() + "/once/project.manifest");
    EXPECT_FALSE(m->loadRemoteManifest(other));
    other->release();
}

TEST_F(AssetsManagerEx, EdgesOfTheRun) {
    // Identical asset lists: applied inside the preparation, no start message.
    serve("same", makeRelease("1.0.1", {{"a.txt", "a"}}));
    ship("same", makeRelease("1.0.0"));
    install("same", makeRelease("1.0.0", {{"a.txt", "a"}}));
    Manager* m = manager();
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    EXPECT_EQ(outcome(), (std::vector<Code>{Code::Finished, Code::VersionAvailable}));
    EXPECT_TRUE(startMessages().empty());
    EXPECT_TRUE(requestsFor("/same/a.txt").empty());
    EXPECT_EQ(m->getLocalManifest()->getVersion(), "1.0.1");
    letGo(m);

    // Only removals: a run of no files that deletes the dropped asset.
    fs::remove_all(dir / "store");
    events.clear();
    serve("removed", makeRelease("1.0.1", {{"a.txt", "a"}}));
    ship("removed", makeRelease("1.0.0"));
    install("removed", makeRelease("1.0.0", {{"a.txt", "a"}, {"gone.txt", "gone"}}));
    m = manager();
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    EXPECT_EQ(startMessages(), std::vector<std::string>{"Start to update 0 files from remote package."});
    EXPECT_EQ(outcome().front(), Code::Finished);
    EXPECT_FALSE(fs::exists(storage + "/gone.txt"));
    EXPECT_TRUE(fs::exists(storage + "/a.txt"));
    letGo(m);

    // An empty md5 is asked for with an empty query and accepted, a digest in upper case
    // matches, and a file that does not match its md5 fails with the verification error;
    // a retry once the server serves the right bytes finishes.
    fs::remove_all(dir / "store");
    events.clear();
    File empty{"empty.txt", "no digest"};
    empty.md5 = "";
    File upper{"upper.txt", "upper-case digest"};
    upper.md5 = testutil::capture("printf %s 'upper-case digest' | md5sum | cut -c1-32 | tr a-f A-F | tr -d '\\n'");
    File tampered{"tampered.txt", "the right bytes"};
    serve("md5", makeRelease("1.0.1", {empty, upper, tampered}));
    testutil::writeFile(www()->path() + "/md5/tampered.txt", "other bytes");
    ship("md5", makeRelease("1.0.0"));
    m = manager();
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    EXPECT_EQ(outcome(), (std::vector<Code>{Code::VersionAvailable, Code::AssetFailed, Code::Failed}));
    EXPECT_EQ(events[events.size() - 2].assetId, "tampered.txt");
    EXPECT_EQ(events[events.size() - 2].message, "Asset file verification failed after downloaded");
    EXPECT_EQ(m->getState(), State::Faulted);
    EXPECT_EQ(requestsFor("GET /md5/empty.txt?md5= ").size(), 1u);
    ASSERT_EQ(m->failedJobs().size(), 1u);
    events.clear();
    m->update();  // a run that ended with failures goes on only through a retry
    pumpFor(0.3);
    EXPECT_TRUE(events.empty());
    testutil::writeFile(www()->path() + "/md5/tampered.txt", "the right bytes");
    m->downloadFailedAssets();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    EXPECT_EQ(outcome(), std::vector<Code>{Code::Finished});
    EXPECT_EQ(testutil::readFile(storage + "/tampered.txt"), "the right bytes");
    EXPECT_EQ(testutil::readFile(storage + "/upper.txt"), "upper-case digest");
    letGo(m);

    // A verify callback decides instead of the md5: it accepts the tampered file here.
    fs::remove_all(dir / "store");
    events.clear();
    testutil::writeFile(www()->path() + "/md5/tampered.txt", "other bytes");
    m = manager();
    std::vector<std::string> verified;
    m->setVerifyCallback([&](const std::string& path, const ManifestAsset& asset) {
        verified.push_back(asset.path + " " + std::to_string(fs::exists(path)));
        return true;
    });
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    EXPECT_EQ(outcome(), (std::vector<Code>{Code::VersionAvailable, Code::Finished}));
    std::sort(verified.begin(), verified.end());
    EXPECT_EQ(verified, (std::vector<std::string>{"empty.txt 1", "tampered.txt 1", "upper.txt 1"}));
    EXPECT_EQ(testutil::readFile(storage + "/tampered.txt"), "other bytes");
    letGo(m);
}

// A file that fails its check (its md5, the game's verify callback, an archive that does
// not unpack) is removed at once, so no later run can take it unchecked; a retry as games
// write it (checkUpdate, then update at the new version) downloads and checks it again,
// and the update finishes only once the right file came. A served manifest that carries
// a run's state ("updating", every asset done) is the server's text, not a record of ours.
TEST_F(AssetsManagerEx, AFileThatFailsItsCheckIsRemovedAndARetryChecksItAgain) {
    enum class Damage { Bytes, Refused, Archive, BytesAndRunState };
    File pack{"pack.zip", ""};
    pack.zip = {{"p/", ""}, {"p/one.txt", "first entry"}, {"p/two.txt", testutil::pseudoRandomText(2000, 5)}};
    const File text{"res/bad.txt", "the right bytes"};
    struct Case {
        const char* name;
        File bad;
        Damage damage;
        std::vector<Code> failure;
    };
    const std::vector<Code> assetFailed{Code::AssetFailed, Code::Failed};
    const Case cases[] = {
        {"md5 that does not match", text, Damage::Bytes, assetFailed},
        {"verify callback refuses", text, Damage::Refused, assetFailed},
        {"archive that does not unpack", pack, Damage::Archive, {Code::UnzipFailed, Code::AssetFailed, Code::Failed}},
        {"served manifest with a run's state", text, Damage::BytesAndRunState, assetFailed},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "check" + std::to_string(index++);
        const Release release = makeRelease("1.0.1", {{"good.txt", "good"}, c.bad});
        serve(name, release);
        ship(name, makeRelease("1.0.0"));
        const std::string served = www()->path() + "/" + name + "/" + c.bad.path;
        const std::string right = testutil::readFile(served);
        bool refuse = c.damage == Damage::Refused;
        if (c.damage == Damage::Bytes || c.damage == Damage::BytesAndRunState)
            testutil::writeFile(served, "other bytes");
        if (c.damage == Damage::Archive) {
            // A byte of the second entry's data: the first entry is written before it fails.
            std::string bytes = right;
            const size_t entry = bytes.find("p/two.txt");
            ASSERT_NE(entry, std::string::npos);
            bytes[entry + 60] = static_cast<char>(bytes[entry + 60] ^ 0x5A);
            testutil::writeFile(served, bytes);
        }
        if (c.damage == Damage::BytesAndRunState) {
            const std::string path = www()->path() + "/" + name + "/project.manifest";
            auto* manifest = new orvel::extension::Manifest(path);
            manifest->setUpdating(true);
            for (const auto& asset : manifest->assetTable()) {
                manifest->setAssetDownloadState(asset.first, orvel::extension::Manifest::DownloadState::Done);
            }
            ASSERT_TRUE(manifest->save(path));
            manifest->release();
        }
        fs::remove_all(dir / "store");
        Manager* m = manager();
        // The archive is taken by the game's callback, so that it is unpacked unchecked.
        if (c.damage == Damage::Refused || c.damage == Damage::Archive) {
            m->setVerifyCallback(
                [&](const std::string&, const ManifestAsset& asset) { return !(refuse && asset.path == c.bad.path); });
        }
        const std::string asked = "GET /" + name + "/" + c.bad.path;
        std::vector<Code> failed{Code::VersionAvailable};
        failed.insert(failed.end(), c.failure.begin(), c.failure.end());

        // The first update, then two retries: the second once the server is mended.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            const bool mended = attempt == 3;
            if (mended) {
                refuse = false;
                testutil::writeFile(served, right);
            }
            events.clear();
            if (attempt == 1) {
                m->update();
            } else {
                m->checkUpdate();
                ASSERT_TRUE(
                    pumpUntil([&] { return ended() || outcome() == std::vector<Code>{Code::VersionAvailable}; }));
                m->update();
            }
            ASSERT_TRUE(pumpUntil([&] { return ended(); }));
            ASSERT_TRUE(pumpUntil([&] { return !m->hasWorkUnderWay(); }));
            EXPECT_EQ(requestsFor(asked).size(), static_cast<size_t>(attempt));
            if (mended) {
                EXPECT_EQ(outcome(), (std::vector<Code>{Code::VersionAvailable, Code::Finished}));
                EXPECT_EQ(treeOf(storage), installed(release));
                continue;
            }
            EXPECT_EQ(outcome(), failed);
            EXPECT_EQ(m->getState(), State::Faulted);
            // Only the file that passed its check waits for a later run; nothing is installed.
            EXPECT_EQ(filesIn(temp), (std::map<std::string, std::string>{{"good.txt", "good"}}));
            EXPECT_TRUE(filesIn(storage).empty());
            EXPECT_FALSE(fs::exists(storage + "/project.manifest"));
        }
        letGo(m);
    }
}

// A run cut short leaves its record and files in the temporary folder, and the next start
// resumes it. Here the version in use changed meanwhile (a newer shipped manifest emptied
// the cache), so the difference holds an asset the record never tracked; it is fetched
// with the one whose file was left unchecked, and the one done is not asked for again.
TEST_F(AssetsManagerEx, AResumedRunFetchesEveryAssetOfTheDifferenceNotDone) {
    using DownloadState = orvel::extension::Manifest::DownloadState;
    const Release v1 = makeRelease("1.0.1", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    serve("resume", v1);
    ship("resume", makeRelease("1.0.0"));
    auto* record = new orvel::extension::Manifest(www()->path() + "/resume/project.manifest");
    record->setUpdating(true);
    record->setAssetDownloadState("b.txt", DownloadState::Downloading);
    record->setAssetDownloadState("c.txt", DownloadState::Done);
    fs::create_directories(temp);
    ASSERT_TRUE(record->save(temp + "/project.manifest.temp"));
    record->release();
    testutil::writeFile(temp + "/b.txt", "bytes of a cut transfer");
    testutil::writeFile(temp + "/c.txt", "c");

    Manager* m = manager();
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    EXPECT_EQ(startMessages(),
              std::vector<std::string>{"Resuming from previous unfinished update, 2 files remains to be finished."});
    EXPECT_EQ(outcome(), (std::vector<Code>{Code::VersionAvailable, Code::Finished}));
    EXPECT_EQ(treeOf(storage), installed(v1));
    EXPECT_EQ(requestsFor("GET /resume/a.txt").size(), 1u);
    EXPECT_EQ(requestsFor("GET /resume/b.txt").size(), 1u);
    EXPECT_TRUE(requestsFor("GET /resume/c.txt").empty());
}

// A retry runs again only what a run of the remote version left failed. Where none did it
// answers as a check would and downloads nothing: after a check found a new version (the
// update then runs as usual), after a server rolled back past a version whose run failed
// while its bad bytes are still served, after a downgrade, and when a server's manifest of
// the version in use lists one more file.
TEST_F(AssetsManagerEx, ARetryWhereNoRunOfTheRemoteVersionFailedStartsNothing) {
    enum class Road { LoadRemote, Check, FailedThenRolledBack };
    struct Case {
        const char* name;
        Release inUse;   // installed in the storage folder; none shipped beside it when empty
        Release server;  // what the server serves when the retry comes
        Road road;
        Code answer;
    };
    const File good{"good.txt", "a good file"};
    const File bad{"bad.txt", "the right bytes"};
    const auto serving = [](Release r) {
        r.versionFile = false;  // the manifest itself is read
        return r;
    };
    const Case cases[] = {
        {"a version found by loading it", makeRelease(""), serving(makeRelease("1.0.1", {good})), Road::LoadRemote,
         Code::VersionAvailable},
        {"a version found by a check", makeRelease(""), serving(makeRelease("1.0.1", {good})), Road::Check,
         Code::VersionAvailable},
        {"rolled back after a failed run", makeRelease("1.0.0", {good}), serving(makeRelease("1.0.0", {good})),
         Road::FailedThenRolledBack, Code::UpToDate},
        {"a downgrade", makeRelease("1.0.2", {{"good.txt", "version two"}}),
         serving(makeRelease("1.0.1", {{"good.txt", "version one"}})), Road::Check, Code::UpToDate},
        {"one more file in the version in use", makeRelease("1.0.2", {good}),
         serving(makeRelease("1.0.2", {good, {"more.txt", "one more"}})), Road::Check, Code::UpToDate},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "noretry" + std::to_string(index++);
        fs::remove_all(dir / "store");
        ship(name, serving(makeRelease("1.0.0")));
        if (!c.inUse.version.empty()) install(name, serving(c.inUse));
        events.clear();
        Manager* m = manager();
        if (c.road == Road::FailedThenRolledBack) {
            // Version 1.0.1 fails on a file whose bytes are not the manifest's.
            serve(name, serving(makeRelease("1.0.1", {good, bad})));
            testutil::writeFile(www()->path() + "/" + name + "/bad.txt", "tampered bytes");
            m->update();
            ASSERT_TRUE(pumpUntil([&] { return ended(); }));
            ASSERT_EQ(m->getState(), State::Faulted);
            ASSERT_EQ(m->failedJobs().size(), 1u);
            // The server goes back to 1.0.0; the bad bytes stay where they were served.
            serve(name, c.server);
            testutil::writeFile(www()->path() + "/" + name + "/bad.txt", "tampered bytes");
        } else {
            serve(name, c.server);
        }
        if (c.road == Road::LoadRemote) {
            auto* remote = new orvel::extension::Manifest(www()->path() + "/" + name + "/project.manifest");
            ASSERT_TRUE(m->loadRemoteManifest(remote));
            remote->release();
        } else {
            events.clear();
            m->checkUpdate();
            ASSERT_TRUE(pumpUntil([&] { return ended() || outcome() == std::vector<Code>{Code::VersionAvailable}; }));
            ASSERT_EQ(outcome(), std::vector<Code>{c.answer});
        }
        ASSERT_TRUE(pumpUntil([&] { return !m->hasWorkUnderWay(); }));
        const State state = m->getState();
        const auto storedBefore = treeOf(storage);
        const size_t before = requests().size();
        events.clear();
        m->downloadFailedAssets();
        pumpFor(0.3);
        EXPECT_EQ(outcome(), std::vector<Code>{c.answer});
        EXPECT_EQ(m->getState(), state);
        EXPECT_EQ(requests().size(), before);  // nothing downloaded
        EXPECT_EQ(treeOf(storage), storedBefore);
        EXPECT_TRUE(filesIn(temp).empty());
        if (c.answer == Code::VersionAvailable && m->getState() == state) {
            // The update runs as usual afterwards.
            events.clear();
            m->update();
            ASSERT_TRUE(pumpUntil([&] { return ended(); }));
            EXPECT_EQ(outcome(), std::vector<Code>{Code::Finished});
            EXPECT_EQ(treeOf(storage), installed(c.server));
        } else {
            auto* stored = new orvel::extension::Manifest(storage + "/project.manifest");
            EXPECT_EQ(stored->getVersion(), c.inUse.version);
            stored->release();
        }
        letGo(m);
    }
}

// A file that a run took is taken again on resuming only while the remote manifest names
// the same file: a server that changed it under the same version gets it downloaded anew.
TEST_F(AssetsManagerEx, AResumedRunFetchesAFileTheServerChangedUnderItsVersion) {
    const std::string name = "changed";
    serve(name, makeRelease("1.0.1", {{"a.txt", "a, first"}, {"b.txt", "b"}}));
    testutil::writeFile(www()->path() + "/" + name + "/b.txt", "tampered bytes");
    ship(name, makeRelease("1.0.0"));
    Manager* m = manager();
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    ASSERT_EQ(outcome(), (std::vector<Code>{Code::VersionAvailable, Code::AssetFailed, Code::Failed}));
    letGo(m);
    drainPool();

    // The server mends b.txt and changes a.txt, keeping the version; the next launch resumes.
    const Release mended = makeRelease("1.0.1", {{"a.txt", "a, changed"}, {"b.txt", "b"}});
    serve(name, mended);
    events.clear();
    m = manager();
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    EXPECT_EQ(startMessages(),
              std::vector<std::string>{"Resuming from previous unfinished update, 2 files remains to be finished."});
    EXPECT_EQ(outcome(), (std::vector<Code>{Code::VersionAvailable, Code::Finished}));
    EXPECT_EQ(requestsFor("GET /" + name + "/a.txt").size(), 2u);
    EXPECT_EQ(treeOf(storage), installed(mended));
}

// A downloaded file whose key the remote manifest does not hold (the game read another
// manifest into it during the run) is never taken: nothing says what it should be.
TEST_F(AssetsManagerEx, ADownloadedFileTheRemoteManifestDoesNotListIsNeverTaken) {
    const std::string name = "unlisted";
    serve(name, makeRelease("1.0.1", {{"a.txt", "a"}, {"b.txt", "b"}}));
    const std::string other = dir / "other/project.manifest";
    publishInto(dir / "other", makeRelease("1.0.1", {{"a.txt", "a"}}), bench().url("nginx", "/" + name + "/"));
    ship(name, makeRelease("1.0.0"));
    Manager* m = manager();
    m->setEventCallback([&, m](EventAssetsManagerEx* e) {
        events.push_back(Recorded{e->getEventCode(), e->getAssetId(), e->getMessage(), e->getCURLECode(),
                                  static_cast<int>(m->getState()), 0, 0});
        if (e->getEventCode() == Code::Progress && !e->getMessage().empty()) m->getRemoteManifest()->parseFile(other);
    });
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    ASSERT_TRUE(pumpUntil([&] { return !m->hasWorkUnderWay(); }));
    EXPECT_EQ(outcome(), (std::vector<Code>{Code::VersionAvailable, Code::AssetFailed, Code::Failed}));
    const auto failed =
        std::find_if(events.begin(), events.end(), [](const Recorded& r) { return r.code == Code::AssetFailed; });
    ASSERT_NE(failed, events.end());
    EXPECT_EQ(failed->assetId, "b.txt");
    EXPECT_EQ(failed->message, "Asset is not in the remote manifest");
    EXPECT_FALSE(fs::exists(storage + "/b.txt"));
    EXPECT_FALSE(fs::exists(temp + "/b.txt"));
}

// Every call in every state a game meets (at an event, from its callback, or once things
// have settled) either ends in an event or leaves no request behind: a later check is
// acted on at once (it answers, or its download starts). A run that finishes on the way
// always leaves the release whole in the storage folder. A retry finishes nothing where
// no run of the remote version failed (up to date, a version found, nothing checked).
TEST_F(AssetsManagerEx, EveryCallInEveryStateEndsInAnEventOrLeavesNoRequest) {
    using Call = std::function<void(Manager*)>;
    using When = std::function<bool(EventAssetsManagerEx*)>;  // empty: at once, or once settled
    enum class Server { Good, Tampered, NoManifest, BrokenManifest, SameVersion };
    enum class Start { None, Check, Update, LoadRemote };
    struct Row {
        const char* name;
        Server server;
        bool urls;  // the shipped manifest names the server; false with no start: none shipped
        Start start;
        std::vector<std::pair<When, Call>> lead;  // what the game does on the way
        When at;                                  // where the call is made
        State state;                              // the state it meets
    };
    const auto on = [](Code code, std::string id = "") -> When {
        return [code, id](EventAssetsManagerEx* e) {
            return e->getEventCode() == code && (id.empty() || e->getAssetId() == id);
        };
    };
    const When started = [](EventAssetsManagerEx* e) {
        return e->getEventCode() == Code::Progress && !e->getMessage().empty();
    };
    const Call check = [](Manager* m) { m->checkUpdate(); };
    const Call update = [](Manager* m) { m->update(); };
    const Call prepare = [](Manager* m) { m->prepareUpdate(); };
    const Call retry = [](Manager* m) { m->downloadFailedAssets(); };
    const std::pair<const char*, Call> calls[] = {
        {"checkUpdate", check}, {"update", update}, {"prepareUpdate", prepare}, {"downloadFailedAssets", retry}};
    // clang-format off
    const Row rows[] = {
        {"no local manifest",                 Server::Good,            false, Start::None,
         {},                           nullptr,                         State::Unloaded},
        {"ready",                             Server::Good,            true,  Start::None,
         {},                           nullptr,                         State::Ready},
        {"fetching the version",              Server::Good,            true,  Start::Update,
         {},                           on(Code::Progress, "@version"),  State::VersionFetching},
        {"fetching the manifest",             Server::Good,            true,  Start::Update,
         {},                           on(Code::Progress, "@manifest"), State::ManifestFetching},
        {"manifest fetch failed",             Server::NoManifest,      true,  Start::Update,
         {},                           on(Code::ManifestFetchFailed),   State::ManifestFetching},
        {"manifest fetch failed, settled",    Server::NoManifest,      true,  Start::Update,
         {},                           nullptr,                         State::Faulted},
        {"manifest not JSON",                 Server::BrokenManifest,  true,  Start::Update,
         {},                           on(Code::ManifestInvalid),       State::ManifestFetched},
        {"no manifest url",                   Server::Good,            false, Start::Update,
         {},                           on(Code::ManifestFetchFailed),   State::ManifestPending},
        {"outdated",                          Server::Good,            true,  Start::LoadRemote,
         {},                           on(Code::VersionAvailable),      State::Outdated},
        {"prepared",                          Server::Good,            true,  Start::Check,
         {},                           on(Code::VersionAvailable),      State::Prepared},
        {"updating",                          Server::Good,            true,  Start::Update,
         {},                           started,                         State::Updating},
        {"failed run",                        Server::Tampered,        true,  Start::Update,
         {},                           on(Code::Failed),                State::Faulted},
        {"retrying the failed files",         Server::Tampered,        true,  Start::Update,
         {{on(Code::Failed), retry}},  on(Code::AssetFailed),           State::Updating},
        {"checking again after a failed run", Server::Tampered,        true,  Start::Update,
         {{on(Code::Failed), check}},  on(Code::Progress, "@version"),  State::VersionFetching},
        {"up to date",                        Server::SameVersion,     true,  Start::Check,
         {},                           on(Code::UpToDate),              State::Current},
        {"finished",                          Server::Good,            true,  Start::Update,
         {},                           on(Code::Finished),              State::Current},
    };
    // clang-format on
    const Release good = makeRelease("1.0.1", {{"a.txt", "a"}});
    Release broken = good;
    broken.manifestText = R"({"version": "1.0.1", "assets": {)";
    const Release same = makeRelease("1.0.0", {{"a.txt", "a"}});
    const std::map<Server, std::pair<std::string, Release>> servers{
        {Server::Good, {"table-good", good}},
        {Server::Tampered, {"table-tampered", good}},
        {Server::NoManifest, {"table-nomanifest", good}},
        {Server::BrokenManifest, {"table-broken", broken}},
        {Server::SameVersion, {"table-same", same}},
    };
    for (const auto& server : servers) serve(server.second.first, server.second.second);
    testutil::writeFile(www()->path() + "/table-tampered/a.txt", "other bytes");
    fs::remove(www()->path() + "/table-nomanifest/project.manifest");
    Release noUrls = makeRelease("1.0.0");
    noUrls.versionFile = false;
    noUrls.manifestUrl = false;

    for (const Row& row : rows) {
        const std::string& served = servers.at(row.server).first;
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(row.name) + ", " + call.first);
            fs::remove_all(dir / "store");
            fs::remove_all(dir / "game");
            if (row.urls) {
                ship(served, makeRelease("1.0.0"));
            } else if (row.start != Start::None) {
                ship(served, noUrls);
            }
            events.clear();
            work.clear();
            Manager* m = manager();
            size_t step = 0;
            bool called = false;
            State met = State::Unloaded;
            size_t calledAt = 0;
            const auto callNow = [&] {
                called = true;
                met = m->getState();
                calledAt = events.size();
                call.second(m);
            };
            m->setEventCallback([&, m](EventAssetsManagerEx* e) {
                events.push_back(Recorded{e->getEventCode(), e->getAssetId(), e->getMessage(), e->getCURLECode(),
                                          static_cast<int>(m->getState()), 0, 0});
                if (called || !row.at) return;
                if (step < row.lead.size()) {
                    if (row.lead[step].first(e)) row.lead[step++].second(m);
                } else if (row.at(e)) {
                    callNow();
                }
            });
            switch (row.start) {
                case Start::None: callNow(); break;
                case Start::Check: m->checkUpdate(); break;
                case Start::Update: m->update(); break;
                case Start::LoadRemote: {
                    auto* remote = new orvel::extension::Manifest(www()->path() + "/" + served + "/project.manifest");
                    m->loadRemoteManifest(remote);
                    remote->release();
                    break;
                }
            }
            ASSERT_TRUE(pumpUntil([&] { return (called || !row.at) && !m->hasWorkUnderWay(); }));
            if (!called) callNow();
            ASSERT_TRUE(pumpUntil([&] { return !m->hasWorkUnderWay(); }));
            EXPECT_EQ(met, row.state);
            // A run of the remote version failed: one that ended Failed, with no manifest
            // read since (a check that answered).
            bool runFailed = false;
            for (size_t i = 0; i < calledAt; ++i) {
                if (events[i].code == Code::Failed) runFailed = true;
                if (events[i].code == Code::UpToDate || events[i].code == Code::VersionAvailable ||
                    events[i].code == Code::ManifestInvalid) {
                    runFailed = false;
                }
            }
            if (std::string(call.first) == "downloadFailedAssets" && !runFailed) {
                // Only an update under way when the call came may finish.
                const bool updating =
                    row.start == Start::Update && row.urls && row.server == Server::Good && met != State::Current;
                const auto finished =
                    std::count_if(events.begin() + static_cast<std::ptrdiff_t>(calledAt), events.end(),
                                  [](const Recorded& r) { return r.code == Code::Finished; });
                EXPECT_EQ(finished, updating ? 1 : 0) << "a retry where no run failed finished";
            }

            const State before = m->getState();
            const size_t seen = events.size();
            m->checkUpdate();
            EXPECT_TRUE(events.size() > seen || m->getState() != before)
                << "a later check was ignored in state " << static_cast<int>(before);
            ASSERT_TRUE(pumpUntil([&] { return !m->hasWorkUnderWay(); }));
            for (const Recorded& r : events) {
                if (r.code == Code::Finished) {
                    EXPECT_EQ(treeOf(storage), installed(servers.at(row.server).second));
                }
            }
            letGo(m);
        }
    }
}

// A call of the manager from inside its event callback never enters the callback again
// before it returns: what the call reports comes at a later frame, after what was
// reported before it. A game that answers every such report with the call again (a retry
// at every failure) calls once a frame, its stack never growing.
TEST_F(AssetsManagerEx, CallsFromTheEventCallbackReportAtALaterFrame) {
    using Call = std::function<void(Manager*)>;
    struct Case {
        const char* name;
        bool shipped;          // else no shipped manifest: every call misses it
        const char* remote;    // version of a remote manifest loaded first ("": none)
        bool manifestBlocked;  // a folder stands where the new manifest goes
        Code answered;
        Call call;        // the game's answer
        bool callsFirst;  // the game's first call too
        std::vector<Code> expected;
    };
    const Call check = [](Manager* m) { m->checkUpdate(); };
    const Call update = [](Manager* m) { m->update(); };
    const Call loadLocal = [this](Manager* m) { m->loadLocalManifest(shippedPath); };
    const Call prepare = [](Manager* m) { m->prepareUpdate(); };
    // The update, then a retry at every failure.
    const Call retry = [](Manager* m) { m->getState() == State::Faulted ? m->downloadFailedAssets() : m->update(); };
    const Code lmm = Code::LocalManifestMissing;
    const Code upToDate = Code::UpToDate;
    const Code available = Code::VersionAvailable;
    const Code assetFailed = Code::AssetFailed;
    const Code failed = Code::Failed;
    // clang-format off
    const Case cases[] = {
        {"checkUpdate when up to date",           true,  "1.0.0", false, upToDate,  check,     false,
         {upToDate, upToDate, upToDate, upToDate}},
        {"update without a local manifest",       false, "",      false, lmm,       update,    true,
         {lmm, lmm, lmm, lmm}},
        {"loadLocalManifest of a missing file",   false, "",      false, lmm,       loadLocal, true,
         {lmm, lmm, lmm, lmm}},
        {"prepareUpdate, nothing to download",    true,  "1.0.1", false, available, prepare,   false,
         {available, Code::Finished}},
        {"downloadFailedAssets, manifest barred", true,  "1.0.1", true,  failed,    retry,     true,
         {available, assetFailed, failed, assetFailed, failed, assetFailed, failed, assetFailed, failed}},
    };
    // clang-format on
    constexpr int kAnswers = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "store");
        fs::remove_all(dir / "game");
        fs::remove_all(dir / "remote");
        if (c.shipped) ship("calls", makeRelease("1.0.0"));
        if (c.manifestBlocked) testutil::writeFile(storage + "/project.manifest/inside.txt", "in the way");
        events.clear();
        work.clear();
        Manager* m = manager();
        int frames = 0;
        int depth = 0;
        int deepest = 0;
        int answers = 0;
        std::vector<std::pair<Code, int>> seen;        // code, frame
        std::vector<std::pair<size_t, int>> answered;  // index of the event after each answer, its frame
        m->setEventCallback([&](EventAssetsManagerEx* e) {
            deepest = std::max(deepest, ++depth);
            seen.emplace_back(e->getEventCode(), frames);
            if (e->getEventCode() == c.answered && answers < kAnswers) {
                ++answers;
                answered.emplace_back(seen.size(), frames);
                c.call(m);
            }
            --depth;
        });
        if (*c.remote) {
            publishInto(dir / "remote", makeRelease(c.remote), "http://127.0.0.1:9/");
            auto* remote = new orvel::extension::Manifest(dir / "remote/project.manifest");
            ASSERT_TRUE(m->loadRemoteManifest(remote));
            remote->release();
        }
        if (c.callsFirst) c.call(m);
        ASSERT_TRUE(testsupport::pumpFramesUntil([&] { return seen.size() >= c.expected.size(); }, kTimeout,
                                                 [&](float elapsed) {
                                                     ++frames;
                                                     frame(elapsed);
                                                 }));
        // A frame more, in which nothing else may come.
        ++frames;
        frame(0.0f);
        EXPECT_EQ(deepest, 1);
        std::vector<Code> codes;
        for (const auto& s : seen) codes.push_back(s.first);
        EXPECT_EQ(codes, c.expected);
        // What each answer reports comes at a frame after it.
        for (const auto& answer : answered) {
            ASSERT_LT(answer.first, seen.size());
            EXPECT_GT(seen[answer.first].second, answer.second);
        }
        expectWorkOver(m);
        letGo(m);
    }
}

TEST_F(AssetsManagerEx, AFileThatCannotTakeItsPlaceFailsItsAssetUntilARetryPlacesIt) {
    File pack{"pack.zip", ""};
    pack.zip = {{"p/", ""}, {"p/x.txt", "x"}};
    const Release v1 = makeRelease("1.0.1", {{"res/a.txt", "new"}, {"res/b.txt", "b"}, pack});
    serve("place", v1);
    ship("place", makeRelease("1.0.0"));
    struct Case {
        const char* obstacle;  // in the storage folder
        bool folder;           // a folder (with a file in it), else a file
        const char* assetId;
        std::string message;
    };
    const Case cases[] = {
        {"res/a.txt", true, "res/a.txt", "Unable to move file to " + storage + "/res/a.txt: Is a directory"},
        {"p", false, "pack.zip", "Unable to create folder " + storage + "/p/: Not a directory"},
        {"project.manifest", true, "project.manifest",
         "Unable to move file to " + storage + "/project.manifest: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.obstacle);
        fs::remove_all(dir / "store");
        install("place", makeRelease("1.0.0", {{"res/a.txt", "old"}}));
        const std::string obstacle = storage + "/" + c.obstacle;
        fs::remove_all(obstacle);
        testutil::writeFile(c.folder ? obstacle + "/inside.txt" : obstacle, "in the way");
        events.clear();
        Manager* m = manager();
        m->update();
        ASSERT_TRUE(pumpUntil([&] { return ended(); }));
        EXPECT_EQ(outcome(), (std::vector<Code>{Code::VersionAvailable, Code::AssetFailed, Code::Failed}));
        for (const Recorded& r : events) {
            if (r.code != Code::AssetFailed) continue;
            EXPECT_EQ(r.assetId, c.assetId);
            EXPECT_EQ(r.message, c.message);
        }
        EXPECT_EQ(m->getState(), State::Faulted);
        EXPECT_EQ(m->getLocalManifest()->getVersion(), "1.0.0");
        if (std::string(c.obstacle) != "project.manifest") {
            auto* stored = new orvel::extension::Manifest(storage + "/project.manifest");
            EXPECT_EQ(stored->getVersion(), "1.0.0");
            stored->release();
        }
        EXPECT_TRUE(fs::exists(temp + "/project.manifest.temp"));

        // Once the obstacle is gone, a retry places the files.
        fs::remove_all(obstacle);
        events.clear();
        m->downloadFailedAssets();
        ASSERT_TRUE(pumpUntil([&] { return ended(); }));
        EXPECT_EQ(outcome(), std::vector<Code>{Code::Finished});
        EXPECT_EQ(treeOf(storage), installed(v1));
        auto* stored = new orvel::extension::Manifest(storage + "/project.manifest");
        EXPECT_EQ(stored->getVersion(), "1.0.1");
        stored->release();
        EXPECT_FALSE(fs::exists(temp));
        letGo(m);
    }
}

TEST_F(AssetsManagerEx, ProgressFiguresAreFractionsReadLive) {
    std::vector<File> many;
    for (int i = 0; i < 12; ++i) many.push_back({"f" + std::to_string(i) + ".bin", std::string(20000 + i, 'x')});
    many.push_back({"nosize.bin", std::string(5000, 'y'), false});
    serve("progress", makeRelease("1.0.1", many));
    ship("progress", makeRelease("1.0.0"));
    Manager* m = manager();
    EventAssetsManagerEx* kept = nullptr;
    m->setEventCallback([&](EventAssetsManagerEx* e) {
        events.push_back(Recorded{e->getEventCode(), e->getAssetId(), e->getMessage(), e->getCURLECode(),
                                  static_cast<int>(m->getState()), e->getPercent(), e->getPercentByFile()});
        if (!kept) {
            kept = e;
            kept->retain();
        }
    });
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    ASSERT_FALSE(events.empty());
    // Before any asset is counted both fractions divide zero by zero.
    EXPECT_TRUE(std::isnan(events.front().percent));
    EXPECT_TRUE(std::isnan(events.front().percentByFile));
    bool sawBytes = false;
    for (const Recorded& r : events) {
        if (r.code == Code::Progress && !r.assetId.empty() && r.assetId[0] != '@') {
            sawBytes = true;
            EXPECT_GE(r.percent, 0.0f);
            EXPECT_LE(r.percent, 1.0f);
        }
    }
    EXPECT_TRUE(sawBytes);
    EXPECT_FLOAT_EQ(events.back().percentByFile, 1.0f);
    // A kept record reads the manager's counters now, not those of its moment, and
    // keeps the manager alive after its owner let go.
    ASSERT_NE(kept, nullptr);
    letGo(m);
    EXPECT_EQ(kept->getDownloadedFiles(), 13);
    EXPECT_EQ(kept->getTotalFiles(), 13);
    EXPECT_FLOAT_EQ(kept->getPercentByFile(), 1.0f);
    kept->release();
}

TEST_F(AssetsManagerEx, UnpackingKeepsTheManagerUntilItEnds) {
    File pack{"pack.zip", ""};
    pack.zip = {{"p/", ""}, {"p/one.txt", "one"}, {"p/two.txt", "two"}};
    serve("unzip", makeRelease("1.0.1", {pack}));
    ship("unzip", makeRelease("1.0.0"));
    Manager* m = manager();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    m->setEventCallback([this, token](EventAssetsManagerEx* e) {
        events.push_back(Recorded{e->getEventCode(), e->getAssetId(), e->getMessage(), 0, 0, 0, 0});
    });
    token.reset();
    // The owner lets go as soon as the archive has arrived, before it is unpacked.
    bool letGo = false;
    m->setVerifyCallback([&](const std::string&, const ManifestAsset&) {
        managers.erase(std::find(managers.begin(), managers.end(), m));
        m->release();
        letGo = true;
        return true;
    });
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }));
    EXPECT_TRUE(letGo);
    EXPECT_EQ(outcome(), (std::vector<Code>{Code::VersionAvailable, Code::Finished}));
    EXPECT_EQ(testutil::readFile(storage + "/p/two.txt"), "two");
    EXPECT_FALSE(fs::exists(storage + "/pack.zip"));
    // With the unpacking over, the manager (and its callback) is gone.
    ASSERT_TRUE(pumpUntil([&] { return alive.expired(); }, 5.0));
}

TEST_F(AssetsManagerEx, DetachedManagerStopsForGood) {
    std::vector<File> many;
    for (int i = 0; i < 40; ++i) many.push_back({"f" + std::to_string(i) + ".bin", std::string(40000, 'z')});
    serve("detach", makeRelease("1.0.1", many));
    ship("detach", makeRelease("1.0.0"));
    Manager* m = manager();
    m->setMaxConcurrentTask(2);
    m->update();
    ASSERT_TRUE(pumpUntil([&] { return !events.empty() && events.back().code == Code::AssetDone; }));
    ASSERT_TRUE(m->hasWorkUnderWay());
    Manager::detachAll();
    expectWorkOver(m);
    const size_t seen = events.size();
    const std::string record = testutil::readFile(temp + "/project.manifest.temp");
    const size_t served = requests().size();
    pumpFor(1.0);
    EXPECT_EQ(events.size(), seen);
    EXPECT_EQ(testutil::readFile(temp + "/project.manifest.temp"), record);
    EXPECT_LE(requests().size(), served + 4);  // at most the transfers already under way
    EXPECT_EQ(treeOf(storage).size(), 0u);
}

TEST_F(AssetsManagerEx, NewManifestArrivesLastAndACutAnywhereEndsWhole) {
    Release v1 = makeRelease("1.0.1", {{"same.txt", "same"}, {"changed.txt", "one"}, {"gone.txt", "gone"}});
    File pack{"z/pack.zip", ""};
    pack.zip = {{"inner/", ""}, {"inner/x.txt", "x"}};
    Release v2 = makeRelease("1.0.2", {{"same.txt", "same"}, {"changed.txt", "two"}, {"deep/new.txt", "new"}, pack});
    serve("cut", v2);
    ship("cut", makeRelease("1.0.0"));

    auto* cutting = new CuttingFileUtils();
    ASSERT_TRUE(cutting->init());
    orvel::FileUtils::setDelegate(cutting);
    files = cutting;
    cutting->root = dir.dir();
    struct Restore {
        ~Restore() { orvel::FileUtils::setDelegate(nullptr); }
    } restore;

    // One run to the end, watching the changes made once every file has arrived.
    auto runCut = [&](int cutAfter) {
        fs::remove_all(dir / "store");
        install("cut", v1);
        events.clear();
        cutting->armed = false;
        cutting->changes.clear();
        cutting->cutAfter = cutAfter;
        Manager* m = manager();
        m->setEventCallback([&, m](EventAssetsManagerEx* e) {
            events.push_back(Recorded{e->getEventCode(), e->getAssetId(), e->getMessage(), 0, 0, 0, 0});
            if (e->getEventCode() == Code::AssetDone && m->getDownloadedFiles() == m->getTotalFiles()) {
                cutting->armed = true;
            }
        });
        m->update();
        EXPECT_TRUE(pumpUntil([&] { return ended(); }));
        letGo(m);
        drainPool();
        cutting->armed = false;
    };

    runCut(-1);
    const std::vector<std::string> changes = cutting->changes;
    ASSERT_EQ(treeOf(storage), installed(v2));
    const std::string manifestMove = "rename store/hu_temp/project.manifest.temp -> store/hu/project.manifest";
    auto last = std::find(changes.begin(), changes.end(), manifestMove);
    ASSERT_NE(last, changes.end()) << testing::PrintToString(changes);
    // After the manifest only the temporary folder goes.
    EXPECT_EQ(std::vector<std::string>(last + 1, changes.end()), std::vector<std::string>{"rmdir store/hu_temp/"});
    for (auto it = changes.begin(); it != last; ++it)
        EXPECT_EQ(it->find("store/hu/project.manifest"), std::string::npos);

    for (int cut = 0; cut < static_cast<int>(changes.size()); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " changes");
        runCut(cut);
        auto* seen = new orvel::extension::Manifest(storage + "/project.manifest");
        // Never the new manifest beside old files.
        if (seen->getVersion() == "1.0.2") {
            EXPECT_EQ(treeOf(storage), installed(v2));
        }
        seen->release();
        // The next start ends with the new version whole.
        events.clear();
        Manager* m = manager();
        m->update();
        ASSERT_TRUE(pumpUntil([&] { return ended(); }));
        // A resumed run with nothing left to download finishes before it reports the version.
        const std::vector<Code> codes = outcome();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), Code::Finished) +
                      std::count(codes.begin(), codes.end(), Code::UpToDate),
                  1);
        EXPECT_EQ(m->getLocalManifest()->getVersion(), "1.0.2");
        EXPECT_EQ(treeOf(storage), installed(v2));
        EXPECT_FALSE(fs::exists(temp));
        letGo(m);
    }
}
