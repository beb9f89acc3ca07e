// The local-storage store over SQLite: item order and replacement, files shared with
// the sqlite3 tool, damaged files left byte for byte as they were, no lock left
// behind between calls, another process's lock waited out for a moment and its
// writes kept past that, never lost; the store one file between calls, which other
// programs copy, restore and replace as players' tools do.
#include "base/Wtf8.h"
#include "os/OS.h"
#include "peers/ws/WsPeerProcess.h"
#include "storage/LocalStorage.h"
#include "storage/StoreFile.h"
#include "unit/ChildProcess.h"
#include "unit/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using testutil::becomeNobody;
using testutil::inChild;
using testutil::kNobody;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;
namespace wtf8 = orvel::wtf8;

namespace fs = std::filesystem;

namespace {

constexpr const char* kCreateTableLine = "Error in CREATE TABLE\n";
constexpr const char* kInitLine = "Error initializing DB\n";
constexpr const char* kBusyAtStartLine =
    "localStorage: the store is busy in another program: it finishes opening once that program lets go\n";
constexpr const char* kWritesKeptLine =
    "localStorage: the store is busy in another program: writes are kept until it lets go\n";
constexpr const char* kSetItemLine = "Error in localStorage.setItem()\n";
constexpr const char* kGetItemLine = "Error in localStorage.getItem()\n";
constexpr const char* kWritesFailNoStoreLine =
    "localStorage: the file at the store's path is no store SQLite can use: writes fail until one is put there\n";
constexpr const char* kWritesFailDamagedLine =
    "localStorage: the store's file is damaged: writes fail until another file is put there\n";
constexpr const char* kWritesFailUnreadableLine =
    "localStorage: the store's file cannot be looked at (Permission denied): writes fail until it can\n";
constexpr const char* kWaitingLine = "localStorage: waiting for another program to let go of the store\n";
constexpr const char* kDamagedLine =
    "localStorage: SQLite found the store's file damaged: nothing more is written to it, and it is read again once "
    "it changes\n";
constexpr const char* kUnreadableLine =
    "localStorage: the store's file cannot be looked at (Permission denied): reads and writes fail until it can\n";
constexpr const char* kWritesKeptFullLine = "localStorage: the disk is full: writes are kept until there is room\n";
constexpr const char* kMovedLine =
    "localStorage: the store's file was replaced or removed by another program: it is opened again at its path\n";

constexpr std::chrono::milliseconds kNoWait{0};
constexpr std::chrono::milliseconds kOwnWait{-1};  // the store's own

// What one piece of code printed to standard output.
std::string stdoutOf(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> allKeys() {
    std::vector<std::string> keys;
    int length = 0;
    localStorageGetLength(&length);
    for (int i = 0; i < length; ++i) {
        std::string key = "<none>";
        localStorageKey(i, &key);
        keys.push_back(key);
    }
    return keys;
}

// The sqlite3 tool run on db with each argument (SQL, or a dot command) in turn.
std::string sqliteTool(const std::string& db, std::initializer_list<std::string> arguments) {
    std::string command = "sqlite3 " + testutil::quote(db);
    for (const std::string& argument : arguments) command += " " + testutil::quote(argument);
    return testutil::capture(command + " 2>&1");
}

std::string sqliteTool(const std::string& db, const std::string& sql) { return sqliteTool(db, {sql}); }

// Python's sqlite3 in another process with the store open, as a save viewer or a
// backup tool would have it (tests/peers/sqlite_peer.py).
class SqlitePeer {
public:
    explicit SqlitePeer(const std::string& path) {
        _ready = _process.start({"python3", std::string(ORVEL_PEERS_DIR) + "/sqlite_peer.py", path}, false);
    }
    bool ready() const { return _ready; }
    // The peer's answer to one command.
    std::string ask(const std::string& command) { return answer(send(command)); }
    // One command, its answer left for answer(): the mark send returns.
    size_t send(const std::string& command) {
        size_t from = _process.lines().size();
        return _process.writeLine(command) ? from : SIZE_MAX;
    }
    std::string answer(size_t mark) {
        std::string line;
        if (mark == SIZE_MAX ||
            !_process.waitForLine([](const std::string&) { return true; }, &line, std::chrono::seconds(20), mark)) {
            return "no answer";
        }
        return line;
    }
    void stop() { _process.stop(); }

private:
    orvel_test::WsPeerProcess _process;
    bool _ready = false;
};

// A second connection, as another process would hold one.
class OtherConnection {
public:
    explicit OtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &_db); }
    ~OtherConnection() { sqlite3_close(_db); }
    int exec(const std::string& sql) { return sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, nullptr); }

private:
    sqlite3* _db = nullptr;
};

constexpr const char* kCannotBecomeNobody = "cannot run as another user";

// A path given to user nobody, for a child that becomes nobody.
void giveToNobody(const std::string& path) {
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
}

// Writes text to a file of /proc; false where it could not.
bool writeProc(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    return static_cast<bool>(out << text << std::flush);
}

// This process (a child's) in a mount namespace of its own with a small tmpfs at folder
// (options: its size, its number of files), seen by it alone. A normal user gets one inside a user namespace of its
// own, where it keeps its user and group (mapped to themselves), so that the files it makes there are its own. Empty
// when mounted; else what the machine lacks.
std::string smallDiskAt(const std::string& folder, const std::string& options) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no user namespace can be made here";
        if (!writeProc("/proc/self/setgroups", "deny") ||
            !writeProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            return "no user mapping can be written in a user namespace here";
        }
    } else if (unshare(CLONE_NEWNS) != 0) {
        return "no mount namespace can be made here";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return "no tmpfs can be mounted here";
    }
    return "";
}

// Everything a disk has room for, in a file.
void fillDisk(const std::string& filler) {
    std::ofstream out(filler, std::ios::binary | std::ios::app);
    const std::string block(4096, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {}
}

// A line from a child that cannot run the test: what the machine lacks.
constexpr const char* kLacks = "lacks: ";

class LocalStorageTest : public testing::Test {
protected:
    void TearDown() override {
        // Nothing a failed test kept reaches the next one.
        orvel::testing::setLocalStorageWaits(kNoWait, kNoWait, kNoWait);
        stdoutOf([] { localStorageFlushAtExit(); });
        localStorageClose();
        orvel::testing::setLocalStorageWaits(kOwnWait, kOwnWait, kOwnWait);
    }

    void open(const std::string& path) {
        std::string out = stdoutOf([&] { localStorageInit(path); });
        ASSERT_EQ(out, "");
    }

    // The game's end without waiting for anything: what it printed.
    static std::string endRun() {
        orvel::testing::setLocalStorageWaits(kOwnWait, kOwnWait, kNoWait);
        const std::string out = stdoutOf([] { localStorageFlushAtExit(); });
        orvel::testing::setLocalStorageWaits(kOwnWait, kOwnWait, kOwnWait);
        return out;
    }

    // The store as players have it: made before the game opens it (here by the sqlite3
    // tool, with items), read by the game, closed and opened again (a relaunch).
    void startFromAnEarlierRun(const std::vector<std::pair<std::string, std::string>>& items) {
        startFromAnEarlierRun(dbPath, items);
    }
    void startFromAnEarlierRun(const std::string& path, const std::vector<std::pair<std::string, std::string>>& items) {
        ASSERT_EQ(sqliteTool(path, tableWith(items)), "");
        open(path);
        std::string value;
        localStorageGetItem(items.empty() ? "none" : items[0].first, &value);
        localStorageClose();
        open(path);
    }

    // A best score and 300 slots: a restore larger than the game's store.
    static std::vector<std::pair<std::string, std::string>> withSlots(const std::string& best, char fill) {
        std::vector<std::pair<std::string, std::string>> items = {{"best", best}};
        for (int i = 0; i < 300; ++i) items.emplace_back("slot" + std::to_string(i), std::string(200, fill));
        return items;
    }

    // The file's check, how many slots it holds, and its other rows in key order.
    static std::string checkAndSlots(const std::string& path) {
        return sqliteTool(path,
                          "PRAGMA integrity_check; SELECT count(*) FROM data WHERE key LIKE 'slot%';"
                          "SELECT key, value FROM data WHERE key NOT LIKE 'slot%' ORDER BY rowid;");
    }

    static std::string tableWith(const std::vector<std::pair<std::string, std::string>>& items) {
        std::string sql = "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);";
        for (const auto& item : items) sql += "INSERT INTO data VALUES('" + item.first + "','" + item.second + "');";
        return sql;
    }

    // Nothing beside the file holds any of its data: no log, and a rollback journal
    // absent or empty.
    static void expectNothingBesideHoldsData(const std::string& path) {
        EXPECT_FALSE(fs::exists(path + "-wal"));
        EXPECT_FALSE(fs::exists(path + "-shm"));
        EXPECT_TRUE(!fs::exists(path + "-journal") || fs::file_size(path + "-journal") == 0);
    }

    // The store's writes go through the rollback journal in its TRUNCATE form: the
    // journal stays beside the file, emptied (and synced) at each commit.
    static void expectEmptiedJournal(const std::string& path) {
        EXPECT_FALSE(fs::exists(path + "-wal"));
        EXPECT_TRUE(fs::exists(path + "-journal") && fs::file_size(path + "-journal") == 0);
    }

    TempDir tmp;
    std::string dbPath = tmp / "jsb.sqlite";
};

}  // namespace

TEST_F(LocalStorageTest, ItemsKeepTheOrderTheyWereLastSetIn) {
    open(dbPath);
    for (const char* key : {"a", "b", "c"}) localStorageSetItem(key, std::string("value of ") + key);
    EXPECT_EQ(allKeys(), (std::vector<std::string>{"a", "b", "c"}));

    std::string out = "untouched";
    EXPECT_EQ(stdoutOf([&] { localStorageKey(3, &out); }), "");  // past the end: nothing, silently
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(stdoutOf([&] { localStorageKey(-1, &out); }), "Error in input localStorage index Less than zero\n");
    EXPECT_EQ(out, "untouched");

    // A replaced item gets a new row and moves to the end.
    localStorageSetItem("a", "again");
    EXPECT_EQ(allKeys(), (std::vector<std::string>{"b", "c", "a"}));
    ASSERT_TRUE(localStorageGetItem("a", &out));
    EXPECT_EQ(out, "again");

    localStorageRemoveItem("c");
    localStorageRemoveItem("never there");
    EXPECT_EQ(allKeys(), (std::vector<std::string>{"b", "a"}));

    out = "untouched";
    EXPECT_FALSE(localStorageGetItem("c", &out));
    EXPECT_EQ(out, "untouched");
    localStorageSetItem("empty", "");
    ASSERT_TRUE(localStorageGetItem("empty", &out));
    EXPECT_EQ(out, "");

    localStorageClear();
    EXPECT_TRUE(allKeys().empty());
    EXPECT_FALSE(localStorageGetItem("b", &out));
}

TEST_F(LocalStorageTest, ValuesRoundTripExactlyAndKeysNeverBecomeSql) {
    std::string binaryLooking;
    for (int c = 1; c < 0x80; ++c) binaryLooking += static_cast<char>(c);
    binaryLooking += "\xc2\x80\xc3\xbf\xef\xbf\xbd\xed\x9f\xbf";  // U+0080, U+00FF, U+FFFD, U+D7FF
    std::string megabyte(1 << 20, 'x');
    for (size_t i = 0; i < megabyte.size(); i += 97) megabyte[i] = static_cast<char>('a' + i % 26);
    const std::vector<std::pair<std::string, std::string>> items = {
        {"quotes", "it's \"quoted\" ''; --"},
        {"'); DROP TABLE data; --", "the key is only a key"},
        {"x' OR '1'='1", "neither is this"},
        {"emoji \xf0\x9f\x8e\xae", "\xf0\x9f\x98\x80\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"},
        {"binary", binaryLooking},
        {"megabyte", megabyte},
    };
    open(dbPath);
    for (const auto& item : items) localStorageSetItem(item.first, item.second);
    // Read back through a fresh connection.
    localStorageClose();
    open(dbPath);
    for (const auto& item : items) {
        std::string out;
        ASSERT_TRUE(localStorageGetItem(item.first, &out)) << item.first;
        EXPECT_TRUE(out == item.second) << item.first;
    }
    int length = 0;
    localStorageGetLength(&length);
    EXPECT_EQ(length, static_cast<int>(items.size()));
    EXPECT_EQ(sqliteTool(dbPath, "SELECT name FROM sqlite_schema WHERE type='table';"), "data\n");
}

// Script text is kept whole: a NUL character neither cuts a value nor makes two keys
// one, and a lone surrogate (WTF-8 here) is its own key. Plain text stays TEXT, so the
// sqlite3 tool reads it; only text UTF-8 cannot carry is a BLOB of its WTF-8, and a
// key holding U+FFFD, which earlier versions wrote in place of a lone surrogate.
TEST_F(LocalStorageTest, NulCharactersAndLoneSurrogatesAreKeptAndKeyedExactly) {
    const std::string high = "\xED\xA0\x80", low = "\xED\xB0\x80", replacement = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> items = {
        {"score", std::string("A\0B", 3)},
        {"save", "first"},
        {std::string("save\0slot2", 10), "second"},
        {high, "high"},
        {low, "low"},
        {replacement, "replacement"},
        {"mixed", "a" + high + "b" + std::string(1, '\0') + low},
    };
    open(dbPath);
    for (const auto& item : items) localStorageSetItem(item.first, item.second);
    localStorageClose();
    open(dbPath);
    std::vector<std::string> keys;
    for (const auto& item : items) {
        keys.push_back(item.first);
        std::string out;
        ASSERT_TRUE(localStorageGetItem(item.first, &out)) << testing::PrintToString(item.first);
        EXPECT_EQ(out, item.second) << testing::PrintToString(item.first);
    }
    EXPECT_EQ(allKeys(), keys);
    EXPECT_EQ(sqliteTool(dbPath, "SELECT typeof(key), hex(key), typeof(value) FROM data ORDER BY rowid;"),
              "text|73636F7265|text\n"
              "text|73617665|text\n"
              "text|7361766500736C6F7432|text\n"
              "blob|EDA080|text\n"
              "blob|EDB080|text\n"
              "blob|EFBFBD|text\n"
              "text|6D69786564|blob\n");

    // Each key is removed alone.
    localStorageRemoveItem(std::string("save\0slot2", 10));
    localStorageRemoveItem(high);
    EXPECT_EQ(allKeys(), (std::vector<std::string>{"score", "save", low, replacement, "mixed"}));
    localStorageClear();
    EXPECT_TRUE(allKeys().empty());
}

// A store of the earlier form (every key and value UTF-8 TEXT, lone surrogates turned
// into U+FFFD before they were written) reads as it did and keeps its keys.
TEST_F(LocalStorageTest, AStoreOfTheEarlierFormReadsAsItDid) {
    const std::string replacement = "\xEF\xBF\xBD";
    ASSERT_EQ(sqliteTool(dbPath,
                         "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);"
                         "INSERT INTO data VALUES('save', 'slot one');"
                         "INSERT INTO data VALUES(CAST(X'EFBFBD' AS TEXT), 'was a lone surrogate');"
                         // Bytes of a surrogate in a TEXT read as three U+FFFD, as script read them.
                         "INSERT INTO data VALUES('bytes', CAST(X'61EDA08062' AS TEXT));"),
              "");
    open(dbPath);
    std::string out;
    ASSERT_TRUE(localStorageGetItem("save", &out));
    EXPECT_EQ(out, "slot one");
    ASSERT_TRUE(localStorageGetItem(replacement, &out));
    EXPECT_EQ(out, "was a lone surrogate");
    ASSERT_TRUE(localStorageGetItem("bytes", &out));
    EXPECT_EQ(out, "a" + replacement + replacement + replacement + "b");
    ASSERT_TRUE(localStorageGetItem("\xED\xA0\x80", &out));  // its earlier form
    EXPECT_EQ(out, "was a lone surrogate");
    localStorageSetItem("\xED\xA0\x80", "new");  // replaces the earlier row
    localStorageSetItem(std::string("save\0x", 6), "another");
    EXPECT_EQ(allKeys(), (std::vector<std::string>{"save", "bytes", "\xED\xA0\x80", std::string("save\0x", 6)}));
    ASSERT_TRUE(localStorageGetItem("\xED\xA0\x80", &out));
    EXPECT_EQ(out, "new");
    ASSERT_TRUE(localStorageGetItem("save", &out));
    EXPECT_EQ(out, "slot one");
}

// Earlier versions wrote a key with a lone surrogate as TEXT with U+FFFD in its place.
// Such a row is found when the key has no row of its own, and the key's first write or
// removal replaces it, so that a key keeps one row. The earlier form is shared by
// every key that differs only in its lone surrogates: each reads it until one writes.
TEST_F(LocalStorageTest, AKeyWrittenInItsEarlierFormIsFoundThenReplaced) {
    const std::string high = "\xED\xA0\x80", otherHigh = "\xED\xAF\xBF", low = "\xED\xB0\x80";
    ASSERT_EQ(sqliteTool(dbPath,
                         "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);"
                         "INSERT INTO data VALUES(CAST(X'EFBFBD' AS TEXT), 'earlier save');"
                         "INSERT INTO data VALUES(CAST(X'61EFBFBD62' AS TEXT), 'earlier a?b');"
                         "INSERT INTO data VALUES('plain', 'kept');"),
              "");
    open(dbPath);
    struct Read {
        std::string key;
        const char* value;  // null: absent
    };
    auto expectReads = [](const std::vector<Read>& reads) {
        for (const Read& read : reads) {
            std::string out = "<none>";
            bool found = localStorageGetItem(read.key, &out);
            EXPECT_EQ(found, read.value != nullptr) << testing::PrintToString(read.key);
            if (found && read.value) {
                EXPECT_EQ(out, read.value) << testing::PrintToString(read.key);
            }
        }
    };
    expectReads({{high, "earlier save"}, {otherHigh, "earlier save"}, {"a" + low + "b", "earlier a?b"}});

    localStorageSetItem(high, "now");
    localStorageRemoveItem("a" + low + "b");
    expectReads({{high, "now"}, {otherHigh, nullptr}, {"\xEF\xBF\xBD", nullptr}, {"a" + low + "b", nullptr}});
    EXPECT_EQ(sqliteTool(dbPath, "SELECT typeof(key), hex(key), value FROM data ORDER BY rowid;"),
              "text|706C61696E|kept\n"
              "blob|EDA080|now\n");

    // U+FFFD itself is a key of its own now, which never stands in for another.
    localStorageSetItem("\xEF\xBF\xBD", "replacement character");
    localStorageSetItem(high, "again");
    localStorageRemoveItem(high);
    expectReads({{high, nullptr}, {"\xEF\xBF\xBD", "replacement character"}});
    EXPECT_EQ(allKeys(), (std::vector<std::string>{"plain", "\xEF\xBF\xBD"}));
}

// Another writer may have stored a character past U+FFFF as the two three-byte forms
// of its pair in a BLOB. Script reads that key back as the character, whose own form
// differs: the row is still its row, to read, replace and remove.
TEST_F(LocalStorageTest, AKeyStoredWithItsPairSplitIsTheKeyOfItsCharacter) {
    ASSERT_EQ(sqliteTool(dbPath,
                         "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);"
                         "INSERT INTO data VALUES(X'EDA0BCEDBEAE', 'split pair');"              // U+1F3AE
                         "INSERT INTO data VALUES(X'61EDA0BDEDB880EDA080', 'split and lone');"  // a U+1F600 U+D800
                         "INSERT INTO data VALUES(X'EDA0BDEDB881', 'to remove');"),             // U+1F601
              "");
    open(dbPath);
    std::vector<std::string> asScriptReadsThem;
    for (const std::string& key : allKeys()) asScriptReadsThem.push_back(wtf8::fromUtf16(wtf8::toUtf16(key)));
    ASSERT_EQ(asScriptReadsThem,
              (std::vector<std::string>{"\xF0\x9F\x8E\xAE", "a\xF0\x9F\x98\x80\xED\xA0\x80", "\xF0\x9F\x98\x81"}));
    std::string out;
    ASSERT_TRUE(localStorageGetItem(asScriptReadsThem[0], &out));
    EXPECT_EQ(out, "split pair");
    ASSERT_TRUE(localStorageGetItem(asScriptReadsThem[1], &out));
    EXPECT_EQ(out, "split and lone");

    localStorageSetItem(asScriptReadsThem[0], "replaced");
    localStorageSetItem(asScriptReadsThem[1], "replaced too");
    localStorageRemoveItem(asScriptReadsThem[2]);
    EXPECT_EQ(allKeys(), (std::vector<std::string>{asScriptReadsThem[0], asScriptReadsThem[1]}));
    ASSERT_TRUE(localStorageGetItem(asScriptReadsThem[0], &out));
    EXPECT_EQ(out, "replaced");
    EXPECT_EQ(sqliteTool(dbPath, "SELECT typeof(key), hex(key), value FROM data ORDER BY rowid;"),
              "text|F09F8EAE|replaced\n"
              "blob|61F09F9880EDA080|replaced too\n");
}

// Between calls the file alone holds every save: nothing beside it holds any of its data
// (the rollback journal is left empty once a write is over), so a copy of the file
// taken while the game runs holds everything the game wrote, for the sqlite3 tool too.
// The journal keeps its emptied form, also on a store another program left in the log's.
TEST_F(LocalStorageTest, BetweenCallsTheFileAloneHoldsEverySave) {
    startFromAnEarlierRun({{"best", "216"}});
    localStorageSetItem("best", "300");
    localStorageSetItem("coins", "12");
    localStorageRemoveItem("name");
    expectNothingBesideHoldsData(dbPath);
    expectEmptiedJournal(dbPath);
    const std::string copy = tmp / "copy.sqlite";
    testutil::capture("cp " + testutil::quote(dbPath) + " " + testutil::quote(copy));
    EXPECT_EQ(sqliteTool(copy, "PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
              "ok\nbest|300\ncoins|12\n");
    localStorageClose();
    expectNothingBesideHoldsData(dbPath);
    EXPECT_EQ(sqliteTool(dbPath, "PRAGMA journal_mode;"), "delete\n");

    fs::remove(dbPath + "-journal");
    ASSERT_EQ(sqliteTool(dbPath, "PRAGMA journal_mode=WAL;"), "wal\n");
    open(dbPath);
    localStorageSetItem("coins", "13");
    expectEmptiedJournal(dbPath);
    EXPECT_EQ(sqliteTool(dbPath, "PRAGMA journal_mode; SELECT value FROM data WHERE key='coins';"), "delete\n13\n");
}

// Another program reading the store (a save viewer, a backup tool holding a read
// transaction) costs the start nothing: the store reads at once. A write beside such a
// read is kept until the reader is done (the rollback journal's commit waits for
// readers), then written at the next frame. A store that another program has put in the
// write-ahead log's form is taken back to the rollback journal at the next frame.
TEST_F(LocalStorageTest, AReaderInAnotherProgramCostsTheStartNothing) {
    startFromAnEarlierRun({{"level", "7"}});
    localStorageClose();

    SqlitePeer reader(dbPath);
    ASSERT_TRUE(reader.ready());
    ASSERT_EQ(reader.ask("read"), "reading");
    std::string value;
    EXPECT_EQ(stdoutOf([&] {
                  localStorageInit(dbPath);
                  EXPECT_TRUE(localStorageGetItem("level", &value));
              }),
              "");
    EXPECT_EQ(value, "7");
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("during", "a read"); }), kWritesKeptLine);
    ASSERT_EQ(reader.ask("end"), "ended");
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
    EXPECT_EQ(reader.ask("rows"), "rows [[\"level\", \"7\"], [\"during\", \"a read\"]]");

    ASSERT_EQ(reader.ask("journal wal"), "journal wal");
    EXPECT_EQ(stdoutOf([] {
                  localStorageSetItem("after", "9");
                  localStorageFrame();
              }),
              "");
    expectNothingBesideHoldsData(dbPath);
    reader.stop();
    EXPECT_EQ(sqliteTool(dbPath, "PRAGMA journal_mode; SELECT key, value FROM data ORDER BY rowid;"),
              "delete\nlevel|7\nduring|a read\nafter|9\n");
}

// A store the game may only read (its folder or its file without write permission, or
// a read-only file system) reads as it always did, and writes fail with their line. So
// does a store left in the log's form with nothing beside it (another program had it
// open when the game closed); one whose log beside it holds writes the file lacks is
// refused, never read without them. Each store is opened in a child process: as an
// unprivileged user when the tests run as root, whom permissions do not stop, or in a
// mount namespace of its own where its folder is mounted read-only (skipped, with a
// line, where no such namespace can be made). Nothing of it changes.
TEST_F(LocalStorageTest, AStoreThatMayOnlyBeReadStillReads) {
    const std::string kTable =
        "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT); INSERT INTO data VALUES('level','7');";
    auto byTheStore = [this](const std::string& path) {
        open(path);
        localStorageSetItem("level", "7");
        localStorageClose();
    };
    auto inTheLogsForm = [&](const std::string& path) {
        EXPECT_EQ(sqliteTool(path, "PRAGMA journal_mode=WAL;" + kTable), "wal\n");
    };
    // Level 8 is only in the log: the tool leaves it there, and the index beside it goes.
    auto withWritesInTheLog = [&](const std::string& path) {
        EXPECT_EQ(sqliteTool(path, {"PRAGMA journal_mode=WAL;" + kTable + "PRAGMA wal_checkpoint(TRUNCATE);",
                                    ".dbconfig no_ckpt_on_close on", "UPDATE data SET value='8';"}),
                  "wal\n0|0|0\n   no_ckpt_on_close on\n");
        fs::remove(path + "-shm");
    };
    // Refused: the game's write fails too, with its line.
    const std::string refused = std::string(kCreateTableLine) + kInitLine + kGetItemLine + kWritesFailNoStoreLine +
                                kSetItemLine + kGetItemLine + "level=<none>";
    enum class ReadOnly { kFolder, kFile, kMount };
    struct Case {
        const char* name;
        ReadOnly readOnly;
        std::function<void(const std::string&)> make;
        std::string seen;
    };
    const std::string reads = "Error in localStorage.setItem()\nlevel=7";
    const std::vector<Case> cases = {
        {"read-only folder", ReadOnly::kFolder, byTheStore, reads},
        {"read-only file", ReadOnly::kFile, byTheStore, reads},
        {"in the log's form, read-only folder", ReadOnly::kFolder, inTheLogsForm, reads},
        {"writes in the log, read-only folder", ReadOnly::kFolder, withWritesInTheLog, refused},
        {"read-only file system", ReadOnly::kMount, byTheStore, reads},
        {"in the log's form, read-only file system", ReadOnly::kMount, inTheLogsForm, reads},
        {"writes in the log, read-only file system", ReadOnly::kMount, withWritesInTheLog, refused},
    };
    constexpr const char* kCannotMount = "cannot mount read-only here";
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = tmp / c.name;
        const std::string path = folder + "/jsb.sqlite";
        fs::create_directory(folder);
        c.make(path);
        std::map<std::string, std::string> files;  // every file of the folder, with its bytes
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string file = entry.path().string();
            files[file] = readFile(file);
            giveToNobody(file);
            fs::permissions(file,
                            file == path ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_read);
        }
        giveToNobody(folder);
        fs::permissions(folder, fs::perms::owner_all);
        if (c.readOnly != ReadOnly::kMount) {
            fs::permissions(c.readOnly == ReadOnly::kFolder ? folder : path, fs::perms::owner_write,
                            fs::perm_options::remove);
        }

        bool exited = false;
        const std::string seen = inChild(
            [&] {
                if (c.readOnly == ReadOnly::kMount) {
                    // The folder mounted on itself, read-only, seen by this process alone.
                    const char* at = folder.c_str();
                    const bool mounted = unshare(CLONE_NEWNS | (geteuid() == 0 ? 0 : CLONE_NEWUSER)) == 0 &&
                                         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                         mount(at, at, nullptr, MS_BIND, nullptr) == 0 &&
                                         mount(nullptr, at, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
                    if (!mounted) return std::string(kCannotMount);
                } else if (!becomeNobody()) {
                    return std::string(kCannotBecomeNobody);
                }
                std::string value = "<none>";
                std::string out = stdoutOf([&] {
                    localStorageInit(path);
                    localStorageGetItem("level", &value);
                    localStorageSetItem("level", "9");
                    localStorageGetItem("level", &value);
                    localStorageClose();
                });
                return out + "level=" + value;
            },
            &exited);
        fs::permissions(folder, fs::perms::owner_all);
        if (seen == kCannotBecomeNobody) GTEST_SKIP() << "root cannot become user " << kNobody << " here";
        if (seen == kCannotMount) {
            std::printf("skipped \"%s\": no mount namespace can be made here\n", c.name);
            continue;
        }
        EXPECT_TRUE(exited);
        EXPECT_EQ(seen, c.seen);
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::directory_iterator(folder)) {
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
            after[entry.path().string()] = readFile(entry.path().string());
        }
        EXPECT_TRUE(after == files) << "the folder changed";
    }
}

// A store that cannot be looked at or opened (its folder mode 000, or its file another
// user's, as a restore made as root leaves it; the game run as a normal user) is not
// taken for none: the game's read of its best score fails with its line, and so does
// its save of a new best built on that read, which must never land over the real one.
// The path is looked at again at later calls and frames; once it can be read, the store
// is opened with its rows as they were. Nothing is made or written meanwhile.
TEST_F(LocalStorageTest, AStoreThatCannotBeLookedAtIsRefusedAndNotWritten) {
    for (bool fileClosed : {false, true}) {
        SCOPED_TRACE(fileClosed ? "the file may not be read" : "the folder may not be searched");
        const std::string folder = tmp / (fileClosed ? "file" : "folder");
        const std::string path = folder + "/jsb.sqlite";
        fs::create_directory(folder);
        ASSERT_EQ(sqliteTool(path, tableWith({{"best", "500"}})), "");
        giveToNobody(path);
        giveToNobody(folder);
        const std::string closed = fileClosed ? path : folder;
        const fs::perms open = fileClosed ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_all;
        fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        bool exited = false;
        const std::string seen = inChild(
            [&] {
                if (!becomeNobody()) return std::string(kCannotBecomeNobody);
                fs::permissions(closed, fs::perms::none);
                std::string best = "<none>";
                std::string out = stdoutOf([&] {
                    localStorageInit(path);
                    if (!localStorageGetItem("best", &best)) localStorageSetItem("best", "120");
                    localStorageFrame();
                });
                out += "best=" + best + "\n";
                fs::permissions(closed, open);
                return out + stdoutOf([&] {
                           localStorageFrame();
                           localStorageGetItem("best", &best);
                           localStorageClose();
                           localStorageFlushAtExit();
                       }) +
                       "best=" + best;
            },
            &exited);
        fs::permissions(closed, open);
        if (seen == kCannotBecomeNobody) GTEST_SKIP() << "root cannot become user " << kNobody << " here";
        EXPECT_TRUE(exited);
        EXPECT_EQ(seen, std::string(kUnreadableLine) + kInitLine + kGetItemLine + kWritesFailUnreadableLine +
                            kSetItemLine + "best=<none>\nbest=500");
        EXPECT_EQ(sqliteTool(path, "SELECT key, value FROM data ORDER BY rowid;"), "best|500\n");
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(folder)) beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, (std::vector<std::string>{"jsb.sqlite"}));
    }
}

// A write refused for lack of room on the disk is kept, with a line that says so, seen by
// the game's reads and written once there is room; at exit what is still kept is named
// lost for what keeps it then. The store is on a small file system of its own (a
// child's mount namespace: skipped, naming what is lacking, where none can be made).
TEST_F(LocalStorageTest, AFullDiskKeepsTheWritesAndSaysSo) {
    const std::string folder = tmp / "small";
    const std::string path = folder + "/jsb.sqlite";
    const std::string filler = folder + "/filler";
    fs::create_directory(folder);
    bool exited = false;
    const std::string seen = inChild(
        [&] {
            const std::string lacking = smallDiskAt(folder, "size=256k");
            if (!lacking.empty()) return kLacks + lacking;
            std::string out = stdoutOf([&] {
                localStorageInit(path);
                localStorageSetItem("best", "216");
            });
            fillDisk(filler);
            std::string best;
            out += stdoutOf([&] {
                localStorageSetItem("best", "300");
                localStorageSetItem("level", std::string(8000, 'l'));
                localStorageGetItem("best", &best);
                localStorageFrame();
            });
            out += "best=" + best + "\n";
            fs::remove(filler);
            out += stdoutOf([] { localStorageFrame(); });
            out += sqliteTool(path, "SELECT key, length(value) FROM data ORDER BY rowid;");
            fillDisk(filler);
            orvel::testing::setLocalStorageWaits(kOwnWait, kOwnWait, kNoWait);
            out += stdoutOf([] { localStorageSetItem("best", "400"); });
            // At exit there is room, but another program holds the store: that is why.
            fs::remove(filler);
            OtherConnection other(path);
            other.exec("BEGIN EXCLUSIVE;");
            out += stdoutOf([] { localStorageFlushAtExit(); });
            other.exec("ROLLBACK;");
            return out + sqliteTool(path, "SELECT value FROM data WHERE key='best';");
        },
        &exited);
    if (seen.compare(0, strlen(kLacks), kLacks) == 0) GTEST_SKIP() << seen;
    EXPECT_TRUE(exited);
    EXPECT_EQ(seen, std::string(kWritesKeptFullLine) + "best=300\nbest|3\nlevel|8000\n" + kWritesKeptFullLine +
                        "localStorage: the store was still busy in another program at exit: 1 key not saved\n300\n");
}

// A first launch on a full disk: the store cannot be made (its table, or its folder where
// the disk has no file left), which is the full disk, not a file that is no store. The
// game reads an empty store; its saves are kept with the full disk's line, the making is
// tried again at later calls and frames, and once there is room the store is made and
// takes them. At exit a full disk is named as such.
TEST_F(LocalStorageTest, AFirstLaunchOnAFullDiskKeepsItsSavesUntilThereIsRoom) {
    for (bool noFileLeft : {false, true}) {
        SCOPED_TRACE(noFileLeft ? "no file left for the folder" : "no room left for the table");
        const std::string folder = tmp / (noFileLeft ? "files" : "room");
        const std::string path = folder + "/orvel/jsb.sqlite";
        const std::string filler = folder + "/filler";
        fs::create_directory(folder);
        bool exited = false;
        const std::string seen = inChild(
            [&] {
                const std::string lacking = smallDiskAt(folder, noFileLeft ? "size=1m,nr_inodes=8" : "size=64k");
                if (!lacking.empty()) return kLacks + lacking;
                std::vector<std::string> files;  // every file the disk has left
                if (noFileLeft) {
                    for (int i = 0; i < 16; ++i) {
                        const std::string file = folder + "/file" + std::to_string(i);
                        if (!std::ofstream(file)) break;
                        files.push_back(file);
                    }
                } else {
                    fs::create_directory(folder + "/orvel");
                    fillDisk(filler);
                }
                std::string best = "<none>";
                std::string out = stdoutOf([&] {
                    localStorageInit(path);
                    if (!localStorageGetItem("best", &best)) localStorageSetItem("best", "120");
                    localStorageSetItem("level", "2");
                    localStorageFrame();
                });
                out += stdoutOf([&] { localStorageGetItem("best", &best); }) + "best=" + best + "\n";
                fs::remove(filler);
                for (const std::string& file : files) fs::remove(file);
                out += stdoutOf([] { localStorageFrame(); });
                out += sqliteTool(path, "SELECT key, value FROM data ORDER BY rowid;");
                // Full again, the store there: the exit names the full disk.
                fillDisk(filler);
                orvel::testing::setLocalStorageWaits(kOwnWait, kOwnWait, kNoWait);
                return out + stdoutOf([] {
                           localStorageSetItem("level", std::string(8000, 'l'));
                           localStorageFlushAtExit();
                       });
            },
            &exited);
        if (seen.compare(0, strlen(kLacks), kLacks) == 0) GTEST_SKIP() << seen;
        EXPECT_TRUE(exited);
        EXPECT_EQ(seen, std::string(kWritesKeptFullLine) + "best=120\nbest|120\nlevel|2\n" + kWritesKeptFullLine +
                            "localStorage: the disk was still full at exit: 1 key not saved\n");
    }
}

TEST_F(LocalStorageTest, OpenStoreIgnoresALaterPathAndEmptyPathStaysInMemory) {
    open(dbPath);
    localStorageSetItem("k", "first file");
    std::string other = tmp / "other.sqlite";
    localStorageInit(other);  // already open: ignored
    localStorageSetItem("k2", "still the first file");
    EXPECT_FALSE(fs::exists(other));
    localStorageClose();
    localStorageClose();  // closing a closed store does nothing
    EXPECT_EQ(sqliteTool(dbPath, "SELECT key, value FROM data ORDER BY rowid;"),
              "k|first file\nk2|still the first file\n");

    open("");
    localStorageSetItem("volatile", "1");
    std::string out;
    EXPECT_TRUE(localStorageGetItem("volatile", &out));
    localStorageClose();
    open("");
    EXPECT_FALSE(localStorageGetItem("volatile", &out));
    EXPECT_FALSE(fs::exists(":memory:"));
}

TEST_F(LocalStorageTest, TheSqliteToolReadsOurRowsAndWeReadItsDatabase) {
    open(dbPath);
    localStorageSetItem("name", "Ann \"the 'brave'\"");
    localStorageSetItem("score", "1200");
    localStorageSetItem("emoji", "\xf0\x9f\x8f\x86");
    localStorageClose();
    EXPECT_EQ(sqliteTool(dbPath, "SELECT key, hex(value) FROM data ORDER BY rowid;"),
              "name|416E6E2022746865202762726176652722\n"
              "score|31323030\n"
              "emoji|F09F8F86\n");
    EXPECT_EQ(sqliteTool(dbPath, "PRAGMA integrity_check;"), "ok\n");

    // A file the tool made, with the same table and a table of its own.
    std::string made = tmp / "made.sqlite";
    std::string sql =
        "CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT);"
        "CREATE TABLE notes(n TEXT);"
        "INSERT INTO data VALUES('level', '7');"
        "INSERT INTO data VALUES('it''s', 'caf\xc3\xa9');"
        "INSERT INTO data VALUES('count', 42);"
        "INSERT INTO data VALUES('nothing', NULL);";
    ASSERT_EQ(sqliteTool(made, sql), "");
    open(made);
    EXPECT_EQ(allKeys(), (std::vector<std::string>{"level", "it's", "count", "nothing"}));
    std::string out;
    ASSERT_TRUE(localStorageGetItem("it's", &out));
    EXPECT_EQ(out, "caf\xc3\xa9");
    ASSERT_TRUE(localStorageGetItem("count", &out));  // a number the tool stored reads as its text
    EXPECT_EQ(out, "42");
    EXPECT_FALSE(localStorageGetItem("nothing", &out));  // a NULL value is no value
    localStorageSetItem("level", "8");
    localStorageClose();
    EXPECT_EQ(sqliteTool(made, "SELECT value FROM data WHERE key='level'; SELECT count(*) FROM notes;"), "8\n0\n");
}

// A damaged or unreadable file is reported and never written to: every call fails
// with its own line, and the bytes stay exactly as they were.
TEST_F(LocalStorageTest, DamagedOrUnreadableFileIsReportedAndLeftAsItWas) {
    // A good database big enough for several table and index pages.
    std::string good = tmp / "good.sqlite";
    {
        std::string sql = "CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT);";
        for (int i = 0; i < 300; ++i)
            sql += "INSERT INTO data VALUES('key" + std::to_string(i) + "', '" + std::string(120, 'a' + i % 26) + "');";
        ASSERT_EQ(sqliteTool(good, sql), "");
    }
    const std::string goodBytes = readFile(good);
    constexpr size_t kPage = 4096;
    ASSERT_GT(goodBytes.size(), 8 * kPage);
    const size_t pages = goodBytes.size() / kPage;

    auto damaged = [&](size_t offset, const std::string& bytes) {
        std::string copy = goodBytes;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* cause;  // the line of the first write that fails
    };
    const std::vector<Case> cases = {
        {"random bytes", testutil::randomBytes(3 * kPage, 7), kWritesFailNoStoreLine},
        {"a text file", "player one: 1200 points\n", kWritesFailNoStoreLine},
        {"schema page header damaged", damaged(100, std::string(8, '\xff')), kWritesFailDamagedLine},
        // The schema reads fine; only walking the pages finds it.
        {"a leaf page of the table damaged", damaged((pages - 2) * kPage, std::string(64, '\x0d')),
         kWritesFailDamagedLine},
        {"cut short", goodBytes.substr(0, goodBytes.size() / 2 + 100), kWritesFailDamagedLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tmp / "case.sqlite";
        writeFile(path, c.bytes);
        std::string out;
        int length = -1;
        std::string init = stdoutOf([&] { localStorageInit(path); });
        EXPECT_EQ(init, std::string(kCreateTableLine) + kInitLine);
        std::string lines = stdoutOf([&] {
            EXPECT_FALSE(localStorageGetItem("key1", &out));
            localStorageSetItem("key1", "overwritten");
            localStorageRemoveItem("key2");
            localStorageClear();
            localStorageKey(0, &out);
            localStorageGetLength(&length);
        });
        // The writes fail as the reads do, the first naming why; nothing is kept.
        EXPECT_EQ(lines, std::string(kGetItemLine) + c.cause + kSetItemLine + "Error in localStorage.removeItem()\n" +
                             "Error in localStorage.clear()\nError in localStorage.key(n)\n" +
                             "Error in localStorage.length\n");
        EXPECT_EQ(out, "");
        EXPECT_EQ(length, 0);
        EXPECT_EQ(endRun(), "");
        EXPECT_TRUE(readFile(path) == c.bytes) << "the file changed";
        EXPECT_FALSE(fs::exists(path + "-journal"));
        EXPECT_FALSE(fs::exists(path + "-wal"));
        fs::remove(path);
    }

    // A folder in the way.
    fs::create_directory(tmp / "folder.sqlite");
    EXPECT_EQ(stdoutOf([&] { localStorageInit(tmp / "folder.sqlite"); }), std::string(kCreateTableLine) + kInitLine);
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("k", "v"); }), std::string(kWritesFailNoStoreLine) + kSetItemLine);
    EXPECT_EQ(endRun(), "");
    EXPECT_TRUE(fs::is_empty(tmp / "folder.sqlite"));

    // The good file was never touched and opens normally afterwards.
    EXPECT_TRUE(readFile(good) == goodBytes);
    open(good);
    std::string value;
    ASSERT_TRUE(localStorageGetItem("key299", &value));
    EXPECT_EQ(value, std::string(120, 'a' + 299 % 26));
}

// Between calls the store holds no lock: another process may write at any time.
TEST_F(LocalStorageTest, NoLockIsHeldBetweenCalls) {
    open(dbPath);
    localStorageSetItem("a", "1");
    localStorageSetItem("b", "2");
    std::string out;
    ASSERT_TRUE(localStorageGetItem("a", &out));
    localStorageKey(0, &out);
    int length = 0;
    localStorageGetLength(&length);
    ASSERT_EQ(length, 2);

    OtherConnection other(dbPath);  // no busy timeout: a held lock fails at once
    EXPECT_EQ(other.exec("INSERT INTO data VALUES('c', '3');"), SQLITE_OK);
    EXPECT_EQ(other.exec("BEGIN EXCLUSIVE; DELETE FROM data WHERE key='a'; COMMIT;"), SQLITE_OK);
    localStorageGetLength(&length);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(allKeys(), (std::vector<std::string>{"b", "c"}));
}

// The order that key(n) walks stays right across the store's own writes and another
// program's commits, whichever comes first, and whatever form a replaced key had.
TEST_F(LocalStorageTest, TheKeyOrderFollowsEveryWriteOfEitherProgram) {
    const std::string high = "\xED\xA0\x80", replacement = "\xEF\xBF\xBD";
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> keys;
    };
    auto tool = [this](const std::string& sql) { EXPECT_EQ(sqliteTool(dbPath, sql), ""); };
    const std::vector<Step> steps = {
        {"three set",
         [] {
             for (const char* key : {"a", "b", "c"}) localStorageSetItem(key, key);
         },
         {"a", "b", "c"}},
        {"one set again", [] { localStorageSetItem("a", "again"); }, {"b", "c", "a"}},
        {"one removed, one never there",
         [] {
             localStorageRemoveItem("c");
             localStorageRemoveItem("z");
         },
         {"b", "a"}},
        {"another program's writes",
         [&] { tool("INSERT INTO data VALUES('d', 'd'); DELETE FROM data WHERE key='b';"); },
         {"a", "d"}},
        {"another program's, then one of ours",
         [&] {
             tool("INSERT INTO data VALUES('e', 'e');");
             localStorageSetItem("f", "f");
         },
         {"a", "d", "e", "f"}},
        {"ours, then another program's",
         [&] {
             localStorageRemoveItem("a");
             tool("DELETE FROM data WHERE key='e';");
         },
         {"d", "f"}},
        {"an earlier version's key",
         [&] { tool("INSERT INTO data VALUES(CAST(X'EFBFBD' AS TEXT), 'old');"); },
         {"d", "f", replacement}},
        {"set in its own form", [&] { localStorageSetItem(high, "new"); }, {"d", "f", high}},
        {"cleared, then set",
         [] {
             localStorageClear();
             localStorageSetItem("g", "g");
         },
         {"g"}},
    };
    open(dbPath);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(stdoutOf(step.act), "");
        EXPECT_EQ(allKeys(), step.keys);
    }
}

// Another connection's write lock is waited out for a moment; past that the write is
// kept, read back by the game, and written once the lock goes, while reads go on.
TEST_F(LocalStorageTest, AnotherWritersLockIsWaitedOutForAMomentThenTheWriteIsKept) {
    open(dbPath);
    localStorageSetItem("before", "1");
    OtherConnection other(dbPath);

    // Here a call waits long enough for the lock to go.
    orvel::testing::setLocalStorageWaits(testsupport::scaled(std::chrono::seconds(20)), kOwnWait, kOwnWait);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.exec("COMMIT;");
    });
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("waited", "2"); }), "");
    release.join();
    std::string out;
    ASSERT_TRUE(localStorageGetItem("waited", &out));
    EXPECT_EQ(out, "2");
    EXPECT_EQ(sqliteTool(dbPath, "SELECT value FROM data WHERE key='waited';"), "2\n");

    orvel::testing::setLocalStorageWaits(kOwnWait, kOwnWait, kOwnWait);
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE;"), SQLITE_OK);
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("kept", "3"); }), kWritesKeptLine);
    // A reader does not wait for a writer: it reads what was committed, and what is kept.
    EXPECT_EQ(stdoutOf([&] {
                  EXPECT_TRUE(localStorageGetItem("before", &out));
                  EXPECT_EQ(out, "1");
                  EXPECT_TRUE(localStorageGetItem("kept", &out));
                  EXPECT_EQ(out, "3");
                  EXPECT_EQ(allKeys(), (std::vector<std::string>{"before", "waited", "kept"}));
              }),
              "");
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");  // still locked: still kept
    ASSERT_EQ(other.exec("COMMIT;"), SQLITE_OK);
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
    EXPECT_EQ(sqliteTool(dbPath, "SELECT key, value FROM data ORDER BY rowid;"), "before|1\nwaited|2\nkept|3\n");
}

// A file another process keeps locked at start is never taken for a damaged file: the
// start goes on at once, and the store finishes opening at the first call once the
// lock is gone, with the session's writes.
TEST_F(LocalStorageTest, AFileLockedAtStartIsWaitedForNotTakenForDamage) {
    open(dbPath);
    localStorageSetItem("kept", "1");
    localStorageClose();

    OtherConnection other(dbPath);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        other.exec("COMMIT;");
    });
    EXPECT_EQ(stdoutOf([&] { localStorageInit(dbPath); }), kBusyAtStartLine);
    release.join();
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("after", "2"); }), "");
    EXPECT_EQ(allKeys(), (std::vector<std::string>{"kept", "after"}));
}

// Another program holding a lock on the store for longer than any wait of the store
// (a backup tool, a save editor, another game writing) costs no save: the start goes
// on, each write is kept and seen by the game's own reads, key(i) and length in the
// order it made (where the file can be read beside the lock; else they wait, below),
// a relaunch (close and open in the same process) keeps it, and the first frame after
// the lock goes writes it, in order.
TEST_F(LocalStorageTest, ALockOfAnotherProgramCostsNoSave) {
    struct Case {
        const char* name;
        bool inTheLogsForm;  // the store at rest in the write-ahead log's form
        const char* lock;    // the peer's command, and its answer
        const char* locked;
        std::string atOpen;   // what opening the store prints while the lock lasts
        bool readable;        // the file may be read beside the lock
        const char* peerRow;  // what the peer wrote in its transaction, as JSON
    };
    const std::vector<Case> cases = {
        {"an exclusive lock", false, "exclusive", "exclusive", kBusyAtStartLine, false, ""},
        {"a write transaction", false, "write peer x", "writing", "", true, "[\"peer\", \"x\"], "},
        {"a read transaction", false, "read", "reading", "", true, ""},
        {"a writer on a store in the log's form", true, "write peer x", "writing", "", true, "[\"peer\", \"x\"], "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / (std::string(c.name) + ".sqlite");
        ASSERT_EQ(sqliteTool(path, std::string(c.inTheLogsForm ? "PRAGMA journal_mode=WAL;" : "") +
                                       "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);"
                                       "INSERT INTO data VALUES('a','1'); INSERT INTO data VALUES('b','2');"),
                  c.inTheLogsForm ? "wal\n" : "");
        SqlitePeer peer(path);
        ASSERT_TRUE(peer.ready());
        ASSERT_EQ(peer.ask(c.lock), c.locked);

        EXPECT_EQ(stdoutOf([&] { localStorageInit(path); }), c.atOpen);
        EXPECT_EQ(stdoutOf([] {
                      localStorageSetItem("b", "3");
                      localStorageSetItem("c", "4");
                      localStorageRemoveItem("a");
                      localStorageSetItem("b", "5");  // to the end again
                  }),
                  kWritesKeptLine);
        auto expectKept = [&] {
            std::string out;
            EXPECT_TRUE(localStorageGetItem("b", &out));
            EXPECT_EQ(out, "5");
            EXPECT_TRUE(localStorageGetItem("c", &out));
            EXPECT_EQ(out, "4");
            EXPECT_FALSE(localStorageGetItem("a", &out));
            if (c.readable) {
                EXPECT_EQ(allKeys(), (std::vector<std::string>{"c", "b"}));
            }
        };
        EXPECT_EQ(stdoutOf(expectKept), "");
        EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");  // the lock lasts: still kept

        // A relaunch while the lock lasts.
        localStorageClose();
        EXPECT_EQ(stdoutOf([&] { localStorageInit(path); }), c.atOpen);
        EXPECT_EQ(stdoutOf(expectKept), "");

        ASSERT_EQ(peer.ask("end"), "ended");
        EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
        const std::string rows = std::string("rows [") + c.peerRow + "[\"c\", \"4\"], [\"b\", \"5\"]]";
        EXPECT_EQ(peer.ask("rows"), rows);
        std::vector<std::string> keys = {"c", "b"};
        if (*c.peerRow) keys.insert(keys.begin(), "peer");
        EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(allKeys(), keys); }), "");
        EXPECT_EQ(sqliteTool(path, "PRAGMA journal_mode;"), c.inTheLogsForm ? "wal\n" : "delete\n");
        peer.stop();  // the last connection lets the store leave the log
        localStorageClose();
        EXPECT_EQ(sqliteTool(path, "PRAGMA journal_mode; PRAGMA integrity_check; SELECT key, value FROM data;"),
                  std::string("delete\nok\n") + (*c.peerRow ? "peer|x\n" : "") + "c|4\nb|5\n");
    }
}

// At exit what is still kept is written once the other program lets go within the
// exit's wait; when it does not, a line says how many keys were not saved, and the
// file holds what it held. Once the exit's flush has run, nothing more is kept: a write
// held up then says so with its line.
TEST_F(LocalStorageTest, AtExitKeptWritesAreWrittenOnceTheLockGoesElseCounted) {
    ASSERT_EQ(
        sqliteTool(dbPath, "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT); INSERT INTO data VALUES('a','1');"),
        "");
    SqlitePeer peer(dbPath);
    ASSERT_TRUE(peer.ready());
    open(dbPath);

    ASSERT_EQ(peer.ask("exclusive"), "exclusive");
    EXPECT_EQ(stdoutOf([] {
                  localStorageClear();
                  localStorageSetItem("x", "1");
                  localStorageSetItem("y", "2");
              }),
              kWritesKeptLine);
    // After a clear, what is kept is every item there is: the locked file is not read.
    EXPECT_EQ(stdoutOf([] { EXPECT_EQ(allKeys(), (std::vector<std::string>{"x", "y"})); }), "");
    orvel::testing::setLocalStorageWaits(kOwnWait, kOwnWait, testsupport::scaled(std::chrono::seconds(20)));
    size_t ended = peer.send("end 0.2");
    EXPECT_EQ(stdoutOf([] { localStorageFlushAtExit(); }), "");
    EXPECT_EQ(peer.answer(ended), "ended");
    EXPECT_EQ(peer.ask("rows"), "rows [[\"x\", \"1\"], [\"y\", \"2\"]]");

    localStorageClose();  // the next launch
    open(dbPath);
    ASSERT_EQ(peer.ask("write peer z"), "writing");
    orvel::testing::setLocalStorageWaits(kOwnWait, kOwnWait, std::chrono::milliseconds(100));
    EXPECT_EQ(stdoutOf([] {
                  localStorageSetItem("x", "3");
                  localStorageRemoveItem("y");
                  localStorageSetItem("w", "4");
              }),
              kWritesKeptLine);
    EXPECT_EQ(stdoutOf([] { localStorageFlushAtExit(); }),
              "localStorage: the store was still busy in another program at exit: 3 keys not saved\n");
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("late", "5"); }), "Error in localStorage.setItem()\n");
    ASSERT_EQ(peer.ask("end"), "ended");
    EXPECT_EQ(peer.ask("rows"), "rows [[\"x\", \"1\"], [\"y\", \"2\"], [\"peer\", \"z\"]]");
}

// A store refused at start (its data is no table the store can use) is not written:
// not even its journal mode changes, and nothing is left beside it.
TEST_F(LocalStorageTest, ARefusedStoreIsNotWrittenNotEvenItsJournalMode) {
    struct Case {
        const char* name;
        const char* sql;
    };
    const std::vector<Case> cases = {
        {"a view",
         "CREATE TABLE t(k TEXT, v TEXT); INSERT INTO t VALUES('level','7');"
         "CREATE VIEW data AS SELECT k AS key, v AS value FROM t;"},
        {"a table without row ids",
         "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT) WITHOUT ROWID;"
         "INSERT INTO data VALUES('level','7');"},
        // Every statement of the store prepares on it: its first read would never end.
        {"a view over an endless query, written through its triggers",
         "CREATE TABLE t(k TEXT, v TEXT); INSERT INTO t VALUES('level','7');"
         "CREATE VIEW data(rowid, key, value) AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) "
         "SELECT n.i, t.k, t.v FROM t, n;"
         "CREATE TRIGGER data_in INSTEAD OF INSERT ON data BEGIN INSERT INTO t VALUES(NEW.key, NEW.value); END;"
         "CREATE TRIGGER data_out INSTEAD OF DELETE ON data BEGIN DELETE FROM t WHERE k=OLD.key; END;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / (std::string(c.name) + ".sqlite");
        ASSERT_EQ(sqliteTool(path, c.sql), "");
        const std::string bytes = readFile(path);
        EXPECT_EQ(stdoutOf([&] { localStorageInit(path); }), kInitLine);
        EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "8"); }),
                  std::string(kWritesFailNoStoreLine) + kSetItemLine);
        EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
        EXPECT_EQ(endRun(), "");
        EXPECT_TRUE(readFile(path) == bytes) << "the file changed";
        for (const char* beside : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(path + beside)) << beside;
        EXPECT_EQ(sqliteTool(path, "PRAGMA journal_mode;"), "delete\n");
    }
}

// A save is outside input: what its schema would run (a trigger over an endless query)
// never runs in the game; the store reads and writes its rows.
TEST_F(LocalStorageTest, ASavesOwnTriggersNeverRun) {
    ASSERT_EQ(
        sqliteTool(dbPath, tableWith({{"level", "7"}}) +
                               "CREATE TABLE spin(i);"
                               "CREATE TRIGGER endless BEFORE INSERT ON data BEGIN INSERT INTO spin WITH RECURSIVE "
                               "n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) SELECT i FROM n; END;"),
        "");
    open(dbPath);
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "8"); }), "");
    localStorageClose();
    EXPECT_EQ(sqliteTool(dbPath, "SELECT key, value FROM data; SELECT count(*) FROM spin;"), "level|8\n0\n");
}

// A store another program held at start that turns out damaged once it lets go is
// refused as at start and left as it was; what the game wrote meanwhile (on what it
// read) stays kept and is counted at exit, and a write after the refusal fails.
TEST_F(LocalStorageTest, AStoreFoundDamagedOnceTheLockGoesIsRefusedAndLeftAsItWas) {
    std::string sql = "CREATE TABLE data(key TEXT PRIMARY KEY, value TEXT);";
    for (int i = 0; i < 300; ++i)
        sql += "INSERT INTO data VALUES('key" + std::to_string(i) + "', '" + std::string(120, 'a') + "');";
    ASSERT_EQ(sqliteTool(dbPath, sql), "");
    std::string bytes = readFile(dbPath);
    constexpr size_t kPage = 4096;
    bytes.replace((bytes.size() / kPage - 2) * kPage, 64, std::string(64, '\x0d'));  // a leaf page of the table
    writeFile(dbPath, bytes);

    SqlitePeer peer(dbPath);
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.ask("exclusive"), "exclusive");
    EXPECT_EQ(stdoutOf([&] { localStorageInit(dbPath); }), kBusyAtStartLine);
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("key1", "overwritten"); }), kWritesKeptLine);
    ASSERT_EQ(peer.ask("end"), "ended");
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), std::string(kCreateTableLine) + kInitLine);
    std::string out;
    EXPECT_EQ(stdoutOf([&] {
                  EXPECT_TRUE(localStorageGetItem("key1", &out));
                  EXPECT_FALSE(localStorageGetItem("key2", &out));
                  localStorageSetItem("key1", "again");
              }),
              std::string(kGetItemLine) + kWritesFailDamagedLine + kSetItemLine);
    EXPECT_EQ(endRun(), "localStorage: the kept writes could not be written: 1 key not saved\n");
    EXPECT_TRUE(readFile(dbPath) == bytes) << "the file changed";
    for (const char* beside : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(dbPath + beside)) << beside;
}

// A copy written over the file while the game saves can leave a file whose index is
// older than its table (pages of two versions), which quick_check passes. Put in place
// while the game runs, it is refused at the reopen, whose integrity_check sees it; there
// at the game's start, whose quick_check passes it, a read or a write that meets a row
// under another key, or none, and any statement SQLite answers with damage, refuse it as
// a failed check does. Either way no read answers another key's value, nothing is
// written into the file (writes fail with their line), and the store is looked at again
// when the file changes.
TEST_F(LocalStorageTest, ATornCopyIsRefusedNeverReadAsAnotherKey) {
    constexpr size_t kPage = 4096;
    const std::string kEarlier =
        "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);"
        "INSERT INTO data VALUES('a','1'),('b','2'),('counter','1');";
    // The file as `later` leaves it, with page `page` (1-based) as the earlier one has it.
    auto torn = [&](const std::string& earlierSql, const std::string& later, int page) {
        const std::string earlier = tmp / "earlier.sqlite", now = tmp / "later.sqlite";
        fs::remove(earlier);
        fs::remove(now);
        EXPECT_EQ(sqliteTool(earlier, earlierSql), "");
        fs::copy_file(earlier, now);
        EXPECT_EQ(sqliteTool(now, later), "");
        std::string bytes = readFile(now);
        const size_t at = static_cast<size_t>(page - 1) * kPage;
        bytes.replace(at, kPage, readFile(earlier).substr(at, kPage));
        writeFile(now, bytes);
        EXPECT_EQ(sqliteTool(now, "PRAGMA quick_check;"), "ok\n") << "damage quick_check sees";
        return bytes;
    };
    const std::string kOtherKeysRow = "DELETE FROM data WHERE key='counter'; INSERT INTO data VALUES('x','10');";
    auto readCounter = [] {
        std::string value;
        EXPECT_FALSE(localStorageGetItem("counter", &value)) << value;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::function<void()> call;
        bool write;  // the call was a write
    };
    // Page 2 is the table, 3 the key index, 4 another tool's index on the values.
    const std::vector<Case> cases = {
        {"the key index names another key's row", torn(kEarlier, kOtherKeysRow, 3), readCounter, false},
        {"the key index names a row that is gone", torn(kEarlier, "DELETE FROM data WHERE key='counter';", 3),
         readCounter, false},
        {"a write meets a row the key index names for another key", torn(kEarlier, kOtherKeysRow, 3),
         [] { localStorageSetItem("counter", "2"); }, true},
        {"SQLite finds another index older than the table",
         torn(kEarlier + "CREATE INDEX by_value ON data(value);", "REPLACE INTO data VALUES('counter','10');", 4),
         [] { localStorageSetItem("counter", "11"); }, true},
    };
    for (bool atStart : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (atStart ? ", there at the start" : ", copied in place"));
            fs::remove(dbPath);
            fs::remove(dbPath + "-journal");
            if (atStart) {
                writeFile(dbPath, c.bytes);
                open(dbPath);
            } else {
                startFromAnEarlierRun({{"a", "1"}, {"b", "2"}});
                writeFile(dbPath, c.bytes);  // copied over the file in place
            }
            const std::string refusal = atStart ? std::string(kDamagedLine) : std::string(kCreateTableLine) + kInitLine;
            const std::string failed = c.write ? std::string(kWritesFailDamagedLine) + kSetItemLine : kGetItemLine;
            EXPECT_EQ(stdoutOf(c.call), refusal + failed);
            std::string value;
            EXPECT_EQ(stdoutOf([&] {
                          EXPECT_FALSE(localStorageGetItem("a", &value));
                          localStorageSetItem("best", "300");
                          localStorageFrame();
                      }),
                      std::string(kGetItemLine) + (c.write ? "" : kWritesFailDamagedLine) + kSetItemLine);
            EXPECT_TRUE(readFile(dbPath) == c.bytes) << "the damaged file changed";

            // A sound save restored by rename is opened as it is.
            const std::string restore = tmp / "restore.sqlite";
            ASSERT_EQ(sqliteTool(restore, tableWith({{"a", "1"}})), "");
            fs::rename(restore, dbPath);
            EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
            localStorageClose();
            EXPECT_EQ(sqliteTool(dbPath, "PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
                      "ok\na|1\n");
        }
    }
}

// A store refused as damaged stays refused across a relaunch (__restartVM), with the file
// it was found with: the relaunch does not open it again (its quick_check would pass a
// torn copy), so nothing is written into it, until another file is put there.
TEST_F(LocalStorageTest, ARefusalHoldsAcrossARelaunchUntilTheFileChanges) {
    const std::string earlier = tmp / "earlier.sqlite";
    ASSERT_EQ(sqliteTool(earlier, tableWith({{"a", "1"}, {"b", "2"}, {"counter", "1"}})), "");
    ASSERT_EQ(sqliteTool(dbPath, tableWith({{"a", "1"}, {"b", "2"}, {"counter", "1"}}) +
                                     "DELETE FROM data WHERE key='counter'; INSERT INTO data VALUES('x','10');"),
              "");
    // The key index as the earlier file has it: it names another key's row.
    constexpr size_t kPage = 4096;
    std::string bytes = readFile(dbPath);
    bytes.replace(2 * kPage, kPage, readFile(earlier).substr(2 * kPage, kPage));
    writeFile(dbPath, bytes);
    open(dbPath);
    std::string value;
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(localStorageGetItem("counter", &value)); }),
              std::string(kDamagedLine) + kGetItemLine);

    localStorageClose();  // the relaunch
    EXPECT_EQ(stdoutOf([&] { localStorageInit(dbPath); }), "");
    EXPECT_EQ(stdoutOf([&] {
                  localStorageSetItem("counter", "2");
                  localStorageSetItem("level", "3");
                  EXPECT_FALSE(localStorageGetItem("a", &value));
                  localStorageFrame();
              }),
              std::string(kWritesFailDamagedLine) + kSetItemLine + kSetItemLine + kGetItemLine);
    EXPECT_TRUE(readFile(dbPath) == bytes) << "the damaged file changed";
    EXPECT_EQ(endRun(), "");

    // Another file put there is opened.
    localStorageClose();
    fs::rename(earlier, dbPath);
    open(dbPath);
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("counter", &value)); }), "");
    EXPECT_EQ(value, "1");
}

// A connection that saw the file in the log's form falls back to SQLite's default form
// (DELETE, which commits by an unlink it does not sync) once it finds the file back in
// the rollback journal's. The frame takes any form but TRUNCATE back to it, not only the
// log's: the next write leaves the emptied journal. The fallback is set here on the
// store's connection as SQLite leaves it.
TEST_F(LocalStorageTest, TheFrameTakesTheConnectionBackToTheTruncatedJournal) {
    open(dbPath);
    localStorageSetItem("level", "1");
    expectEmptiedJournal(dbPath);
    ASSERT_EQ(sqlite3_exec(orvel::storage::storeFile().db(), "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
    localStorageSetItem("level", "2");
    expectEmptiedJournal(dbPath);
}

// The store's making commits as every write does: the journal's form is set before the
// table is made, so the first transaction leaves the emptied journal beside the file
// (SQLite's default form would make and unlink it, the unlink not synced).
TEST_F(LocalStorageTest, TheMakingOfTheStoreLeavesTheEmptiedJournal) {
    open(dbPath);
    EXPECT_EQ(sqliteTool(dbPath, "SELECT count(*) FROM data;"), "0\n");
    expectEmptiedJournal(dbPath);
}

// A read never answers what it did not read. While another program keeps the store
// from being read (a backup tool's exclusive lock on a store at rest, there as the game
// starts), getItem, key(i) and length wait for it to let go, saying so once a wait
// passes a second, then answer from the file: a game that reads its best score and
// saves a better one never saves over a score it could not see. What the game wrote
// meanwhile is kept and answers at once.
TEST_F(LocalStorageTest, AReadWaitsForAnotherProgramToLetGoThenAnswersFromTheFile) {
    struct Case {
        const char* name;
        std::function<std::string()> read;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"getItem",
         [] {
             std::string value;
             return localStorageGetItem("best", &value) ? value : "<absent>";
         },
         "500"},
        {"key",
         [] {
             std::string key = "<none>";
             localStorageKey(1, &key);
             return key;
         },
         "best"},
        {"length",
         [] {
             int length = -1;
             localStorageGetLength(&length);
             return std::to_string(length);
         },
         "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / (std::string(c.name) + ".sqlite");
        ASSERT_EQ(sqliteTool(path,
                             "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);"
                             "INSERT INTO data VALUES('name','ann'); INSERT INTO data VALUES('best','500');"),
                  "");
        SqlitePeer peer(path);
        ASSERT_TRUE(peer.ready());
        ASSERT_EQ(peer.ask("exclusive"), "exclusive");
        EXPECT_EQ(stdoutOf([&] { localStorageInit(path); }), kBusyAtStartLine);
        EXPECT_EQ(stdoutOf([] { localStorageSetItem("plays", "1"); }), kWritesKeptLine);
        std::string kept;
        EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("plays", &kept)); }), "");
        EXPECT_EQ(kept, "1");

        // Past the first line's second with room for a slow start, well short of the next.
        size_t ended = peer.send("end 2.5");
        std::string answer;
        EXPECT_EQ(stdoutOf([&] { answer = c.read(); }), kWaitingLine);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(peer.answer(ended), "ended");
        EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
        EXPECT_EQ(peer.ask("rows"), "rows [[\"name\", \"ann\"], [\"best\", \"500\"], [\"plays\", \"1\"]]");
        peer.stop();
        localStorageClose();
    }
}

// A kept write that the store refuses for another reason than a lock (here a trigger
// of the store's, as a full disk would) costs only itself: the writes kept beside it
// are written once the lock goes, and its line names it.
TEST_F(LocalStorageTest, AKeptWriteRefusedForAnotherReasonCostsOnlyItself) {
    struct Case {
        const char* name;
        std::function<void()> writes;
        std::string rows;
    };
    const std::vector<Case> cases = {
        {"items set",
         [] {
             localStorageSetItem("level", "8");
             localStorageSetItem("refused", "x");
             localStorageSetItem("coins", "3");
         },
         "pinned|p\nlevel|8\ncoins|3\n"},
        {"an item removed",
         [] {
             localStorageRemoveItem("pinned");
             localStorageSetItem("refused", "x");
             localStorageSetItem("level", "8");
         },
         "level|8\n"},
        {"a clear",
         [] {
             localStorageClear();
             localStorageSetItem("refused", "x");
             localStorageSetItem("level", "8");
         },
         "level|8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / (std::string(c.name) + ".sqlite");
        // Another tool's table, which refuses one key.
        ASSERT_EQ(sqliteTool(path,
                             "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT,CHECK(key<>'refused'));"
                             "INSERT INTO data VALUES('level','7'); INSERT INTO data VALUES('pinned','p');"),
                  "");
        open(path);
        SqlitePeer peer(path);
        ASSERT_TRUE(peer.ready());
        ASSERT_EQ(peer.ask("exclusive"), "exclusive");
        EXPECT_EQ(stdoutOf(c.writes), kWritesKeptLine);
        ASSERT_EQ(peer.ask("end"), "ended");
        EXPECT_EQ(stdoutOf([] { localStorageFrame(); }),
                  "localStorage: the kept write of key \"refused\" could not be written: it is not saved\n");
        std::string level;
        EXPECT_TRUE(localStorageGetItem("level", &level));
        EXPECT_EQ(level, "8");
        EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");  // nothing is left kept
        peer.stop();
        localStorageClose();
        EXPECT_EQ(sqliteTool(path, "SELECT key, value FROM data ORDER BY rowid;"), c.rows);
    }
}

// Another program replaces the store's file while the game runs (a sync tool or a save
// manager restoring a copy, by rename as such tools do) or removes it. The game notices
// before its next call or at its next frame, says so, and opens the store at its path
// again: a replaced store is read as it now is (a log that came with it included), a
// missing one is made afresh, one that is no store is refused as at start. Nothing of
// the old file's is taken for the new one's: what the game reads is the restored save,
// what it writes from then on is in the file at the path, and another program opening
// the restored file reads the restored save, before and after the game notices.
TEST_F(LocalStorageTest, AStoreReplacedOrRemovedUnderTheGameIsOpenedAgainAtItsPath) {
    struct Case {
        const char* name;
        const char* noticedBy;  // "write", "read" or "frame"
        std::function<void(const std::string& path, const std::string& other)> replace;
        std::string lines;     // what the call or frame that notices prints
        std::string restored;  // the rows of the file at the path before the game notices
        std::string rows;      // at the path once the game has set level to 8 and closed
    };
    std::vector<std::pair<std::string, std::string>> manyKeys;
    for (int i = 0; i < 300; ++i) manyKeys.emplace_back("slot" + std::to_string(i), std::string(200, 'a' + i % 26));
    std::string manyRows;
    for (const auto& item : manyKeys) manyRows += item.first + "|" + item.second + "\n";
    auto byRename = [&](const std::vector<std::pair<std::string, std::string>>& items) {
        return [&, items](const std::string& path, const std::string& other) {
            ASSERT_EQ(sqliteTool(other, tableWith(items)), "");
            fs::rename(other, path);
        };
    };
    const std::vector<std::pair<std::string, std::string>> synced = {{"best", "900"}, {"restored", "yes"}};
    auto withItsLog = [&](const std::string& path, const std::string& other) {
        ASSERT_EQ(
            sqliteTool(other, {"PRAGMA journal_mode=WAL;" + tableWith(synced) + "PRAGMA wal_checkpoint(TRUNCATE);",
                               ".dbconfig no_ckpt_on_close on", "INSERT INTO data VALUES('inlog','1');"}),
            "wal\n0|0|0\n   no_ckpt_on_close on\n");
        fs::remove(other + "-shm");
        fs::rename(other + "-wal", path + "-wal");
        fs::rename(other, path);
    };
    auto removed = [](const std::string& path, const std::string&) { fs::remove(path); };
    auto noStore = [](const std::string& path, const std::string& other) {
        writeFile(other, "these are not the droids you are looking for\n");
        fs::rename(other, path);
    };
    const std::string syncedRows = "best|900\nrestored|yes\n";
    const std::string refused = std::string(kMovedLine) + kCreateTableLine + kInitLine;
    const std::vector<Case> cases = {
        {"replaced, noticed by a write", "write", byRename(synced), kMovedLine, syncedRows, syncedRows + "level|8\n"},
        {"replaced, noticed by a read", "read", byRename(synced), kMovedLine, syncedRows, syncedRows + "level|8\n"},
        {"replaced, noticed by a frame", "frame", byRename(synced), kMovedLine, syncedRows, syncedRows + "level|8\n"},
        {"replaced by 300 keys", "write", byRename(manyKeys), kMovedLine, manyRows, manyRows + "level|8\n"},
        {"replaced with its log", "write", withItsLog, kMovedLine, syncedRows + "inlog|1\n",
         syncedRows + "inlog|1\nlevel|8\n"},
        {"removed, noticed by a write", "write", removed, kMovedLine, "", "level|8\n"},
        {"removed, noticed by a frame", "frame", removed, kMovedLine, "", "level|8\n"},
        {"replaced by a file that is no store", "write", noStore, refused + kWritesFailNoStoreLine + kSetItemLine, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = tmp / c.name;
        const std::string path = folder + "/jsb.sqlite", other = folder + "/restored.sqlite";
        fs::create_directory(folder);
        startFromAnEarlierRun(path, {{"best", "216"}});
        localStorageSetItem("level", "7");
        c.replace(path, other);
        const std::string replaced = readFile(path);
        const bool aStore = c.rows != "";
        // A save manager shows what it restored before the game notices.
        if (!c.restored.empty()) {
            EXPECT_EQ(sqliteTool(path, "SELECT key, value FROM data ORDER BY rowid;"), c.restored);
        }
        // What notices the move prints its lines; the write after it prints nothing more.
        const std::string noticedBy = c.noticedBy;
        std::string best = "<none>";
        std::string lines;
        if (noticedBy == "frame") lines = stdoutOf([] { localStorageFrame(); });
        if (noticedBy == "read") lines = stdoutOf([&] { localStorageGetItem("best", &best); });
        lines += stdoutOf([] { localStorageSetItem("level", "8"); });
        EXPECT_EQ(lines, c.lines);
        if (aStore) {
            best = "<none>";
            EXPECT_EQ(stdoutOf([&] { localStorageGetItem("best", &best); }), "");
            EXPECT_EQ(best, c.restored.compare(0, 9, "best|900\n") == 0 ? "900" : "<none>");
            EXPECT_EQ(sqliteTool(path, "SELECT key, value FROM data ORDER BY rowid;"), c.rows);
        }
        localStorageClose();
        if (!aStore) {
            EXPECT_TRUE(readFile(path) == replaced) << "the file that is no store changed";
            continue;
        }
        EXPECT_EQ(sqliteTool(path, "PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
                  "ok\n" + c.rows);
        expectNothingBesideHoldsData(path);
        // The next launch reads the restored save.
        open(path);
        EXPECT_EQ(stdoutOf([&] { localStorageGetItem("level", &best); }), "");
        EXPECT_EQ(best, "8");
        localStorageClose();
    }
}

// Two games on one store whose file is replaced: neither waits for the other to let go
// of the old file; a second game's write under way on the old file (its journal beside
// the path, which the new file would take for its own) is let end first. Meanwhile the
// game's writes are kept and its reads wait, also across a relaunch; then they reach
// the new file, which holds none of the old file's writes.
TEST_F(LocalStorageTest, TwoGamesOnAReplacedStoreWaitOnlyForAWriteUnderWay) {
    startFromAnEarlierRun({{"best", "216"}});
    // The second game has the old file open, in a read.
    SqlitePeer second(dbPath);
    ASSERT_TRUE(second.ready());
    ASSERT_EQ(second.ask("read"), "reading");
    const std::string restored = tmp / "restored.sqlite";
    ASSERT_EQ(sqliteTool(restored, tableWith({{"best", "900"}})), "");
    fs::rename(restored, dbPath);
    std::string best;
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("best", &best)); }), kMovedLine);
    EXPECT_EQ(best, "900");
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "1"); }), "");
    ASSERT_EQ(second.ask("end"), "ended");
    second.stop();

    // Another program writes the file that is replaced next, without syncing: its
    // journal looks whole from the first page on.
    SqlitePeer writer(dbPath);
    ASSERT_TRUE(writer.ready());
    ASSERT_EQ(writer.ask("sync OFF"), "sync 0");
    ASSERT_EQ(writer.ask("write old x"), "writing");
    ASSERT_TRUE(fs::file_size(dbPath + "-journal") > 0);
    // A restore larger than the old file, which that write's journal would cut down to
    // the old file's size.
    ASSERT_EQ(sqliteTool(restored, tableWith(withSlots("1000", 's'))), "");
    fs::rename(restored, dbPath);
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), kMovedLine);
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "2"); }), kWritesKeptLine);
    // A relaunch meanwhile (__restartVM) still lets that write end first.
    localStorageClose();
    open(dbPath);
    const size_t ended = writer.send("end 0.5");
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("best", &best)); }), "");
    EXPECT_EQ(best, "1000");
    EXPECT_EQ(writer.answer(ended), "ended");
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
    writer.stop();
    localStorageClose();
    EXPECT_EQ(checkAndSlots(dbPath), "ok\n300\nbest|1000\nlevel|2\n");
    expectNothingBesideHoldsData(dbPath);
}

// A backup copied over the store in place (`cp`: the same file, new bytes) between
// calls is read as it now is: its items, its key order, and the game's writes land in
// it whole, also when the game writes nothing after the copy.
TEST_F(LocalStorageTest, ABackupCopiedOverTheFileInPlaceIsReadAsItIs) {
    for (bool writesAfter : {true, false}) {
        SCOPED_TRACE(writesAfter ? "writes after the copy" : "writes nothing after the copy");
        const std::string folder = tmp / (writesAfter ? "writes" : "quiet");
        fs::create_directory(folder);
        const std::string path = folder + "/jsb.sqlite", backup = folder + "/backup.sqlite";
        startFromAnEarlierRun(path, {{"best", "500"}, {"name", "ann"}});
        localStorageSetItem("coins", "3");
        testutil::capture("cp " + testutil::quote(path) + " " + testutil::quote(backup));
        for (int i = 0; i < 200; ++i) localStorageSetItem("later" + std::to_string(i), std::string(300, 'x'));
        localStorageSetItem("best", "600");
        localStorageRemoveItem("name");

        testutil::capture("cp " + testutil::quote(backup) + " " + testutil::quote(path));
        std::string best;
        EXPECT_EQ(stdoutOf([&] {
                      EXPECT_TRUE(localStorageGetItem("best", &best));
                      EXPECT_EQ(allKeys(), (std::vector<std::string>{"best", "name", "coins"}));
                  }),
                  "");
        EXPECT_EQ(best, "500");
        std::string rows = "best|500\nname|ann\ncoins|3\n";
        if (writesAfter) {
            EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "4"); }), "");
            rows += "level|4\n";
        }
        localStorageFrame();
        localStorageClose();
        EXPECT_EQ(sqliteTool(path, "PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
                  "ok\n" + rows);
    }
}

namespace {
// The first sleep of the main thread after it is armed (the exit's wait, here).
std::atomic<bool> gMainThreadSlept{false};
std::thread::id gMainThread;
void noteMainThreadSleep(int64_t) {
    if (std::this_thread::get_id() == gMainThread) gMainThreadSlept = true;
}
}  // namespace

// The store replaced or removed during the exit's wait for another program's lock: the
// exit looks for a move at each try, as a frame does, and the kept writes land in the
// file at the path (a removed store made afresh there), never in the old file.
TEST_F(LocalStorageTest, AStoreReplacedOrRemovedDuringTheExitsWaitTakesTheKeptWrites) {
    for (bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        const std::string folder = tmp / (replace ? "replaced" : "removed");
        fs::create_directory(folder);
        const std::string path = folder + "/jsb.sqlite", restored = folder + "/restored.sqlite";
        startFromAnEarlierRun(path, {{"best", "216"}});
        SqlitePeer peer(path);
        ASSERT_TRUE(peer.ready());
        ASSERT_EQ(peer.ask("exclusive"), "exclusive");
        EXPECT_EQ(stdoutOf([] { localStorageSetItem("best", "300"); }), kWritesKeptLine);
        if (replace) {
            ASSERT_EQ(sqliteTool(restored, tableWith({{"synced", "yes"}})), "");
        }

        orvel::testing::setLocalStorageWaits(kOwnWait, kOwnWait, testsupport::scaled(std::chrono::seconds(20)));
        gMainThread = std::this_thread::get_id();
        gMainThreadSlept = false;
        orvel::os::testing::setSleepObserver(noteMainThreadSleep);
        std::thread mover([&] {
            const auto giveUp = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::seconds(10));
            while (!gMainThreadSlept && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (replace) {
                fs::rename(restored, path);
            } else {
                fs::remove(path);
            }
        });
        EXPECT_EQ(stdoutOf([] { localStorageFlushAtExit(); }), kMovedLine);
        mover.join();
        orvel::os::testing::setSleepObserver(nullptr);
        ASSERT_EQ(peer.ask("end"), "ended");
        EXPECT_EQ(peer.ask("rows"), "rows [[\"best\", \"216\"]]");  // the old file
        peer.stop();
        EXPECT_EQ(sqliteTool(path, "PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
                  std::string("ok\n") + (replace ? "synced|yes\n" : "") + "best|300\n");
    }
}

// The data folder taken away mid-run (a save manager archiving it): the store makes the
// folder again, for the player alone, with the store afresh in it.
TEST_F(LocalStorageTest, TheDataFolderTakenAwayIsMadeAgain) {
    const std::string folder = tmp / "orvel";
    fs::create_directory(folder);
    const std::string path = folder + "/jsb.sqlite";
    startFromAnEarlierRun(path, {{"best", "216"}});
    fs::rename(folder, tmp / "archived");
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("best", "300"); }), kMovedLine);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    localStorageClose();
    EXPECT_EQ(sqliteTool(path, "SELECT key, value FROM data ORDER BY rowid;"), "best|300\n");
    EXPECT_EQ(sqliteTool(tmp / "archived/jsb.sqlite", "SELECT key, value FROM data;"), "best|216\n");
}

// Writes kept for another program's lock go to the store at the path when the file is
// replaced meanwhile: the lock is on the old file, which nobody writes, so the path
// opens again at once and the kept writes land there.
TEST_F(LocalStorageTest, KeptWritesGoToTheStoreThatReplacedTheFile) {
    startFromAnEarlierRun({{"level", "7"}});
    SqlitePeer peer(dbPath);
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.ask("exclusive"), "exclusive");
    EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "8"); }), kWritesKeptLine);
    const std::string other = tmp / "restored.sqlite";
    ASSERT_EQ(sqliteTool(other, tableWith({{"restored", "yes"}})), "");
    fs::rename(other, dbPath);
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), kMovedLine);
    EXPECT_EQ(sqliteTool(dbPath, "SELECT key, value FROM data ORDER BY rowid;"), "restored|yes\nlevel|8\n");
    ASSERT_EQ(peer.ask("end"), "ended");
    EXPECT_EQ(peer.ask("rows"), "rows [[\"level\", \"7\"]]");  // the old file
    peer.stop();
    localStorageClose();
    EXPECT_EQ(sqliteTool(dbPath, "PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
              "ok\nrestored|yes\nlevel|8\n");
}

// A save copied over the store in place that SQLite would take for the one it has
// cached: written as many times since the copies parted as the game's store was (two
// machines that each saved once since they last synced), so that the change counter,
// page count and free list of its header match. It is read as it is, and the game's
// next write lands in it. A symbolic link at the path re-pointed to another save is
// read the same way.
TEST_F(LocalStorageTest, ASaveWhoseHeaderMatchesIsReadWhenCopiedInPlaceOrLinked) {
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link re-pointed" : "copied in place");
        const std::string folder = tmp / (link ? "link" : "copy");
        fs::create_directory(folder);
        const std::string path = folder + "/jsb.sqlite", other = folder + "/other.sqlite";
        const std::string mine = link ? folder + "/mine.sqlite" : path;
        ASSERT_EQ(sqliteTool(mine, tableWith({{"best", "100"}, {"level", "7"}})), "");
        if (link) fs::create_symlink("mine.sqlite", path);
        open(path);
        std::string best;
        ASSERT_TRUE(localStorageGetItem("best", &best));
        localStorageClose();
        open(path);
        fs::copy_file(mine, other);
        localStorageSetItem("best", "216");
        ASSERT_EQ(sqliteTool(other, "REPLACE INTO data (key, value) VALUES('best','900');"), "");
        ASSERT_EQ(readFile(mine).substr(24, 16), readFile(other).substr(24, 16)) << "the headers differ";

        if (link) {
            fs::create_symlink("other.sqlite", folder + "/next");
            fs::rename(folder + "/next", path);
        } else {
            testutil::capture("cp " + testutil::quote(other) + " " + testutil::quote(path));
        }
        EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("best", &best)); }), link ? kMovedLine : "");
        EXPECT_EQ(best, "900");
        EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "8"); }), "");
        localStorageClose();
        EXPECT_EQ(sqliteTool(path, "PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
                  "ok\nbest|900\nlevel|8\n");
        if (link) {
            EXPECT_EQ(sqliteTool(mine, "SELECT key, value FROM data ORDER BY rowid;"), "level|7\nbest|216\n");
        }
    }
}

// A restore renamed over the store while another program keeps the old file in the
// log's form (a save viewer that set it, reading while the game saved): the game's last
// writes lie in the old file's log, at the path's log name. The log is emptied into the
// old file before the path opens again, so the restore is read whole and nothing of the
// old file reaches it; while the viewer still reads the log, the store waits for it
// (writes kept).
TEST_F(LocalStorageTest, ARestoreBesideAnotherProgramsLogIsReadWhole) {
    const std::vector<std::pair<std::string, std::string>> restore = withSlots("900", 'r');
    for (bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "the viewer reading" : "the viewer idle");
        const std::string folder = tmp / (reading ? "reading" : "idle");
        fs::create_directory(folder);
        const std::string path = folder + "/jsb.sqlite", restored = folder + "/restored.sqlite";
        startFromAnEarlierRun(path, {{"best", "216"}});
        SqlitePeer viewer(path);
        ASSERT_TRUE(viewer.ready());
        ASSERT_EQ(viewer.ask("journal WAL"), "journal wal");
        ASSERT_EQ(viewer.ask("read"), "reading");
        for (int i = 0; i < 20; ++i) localStorageSetItem("mine" + std::to_string(i), std::string(300, 'm'));
        ASSERT_TRUE(fs::exists(path + "-wal") && fs::file_size(path + "-wal") > 0);
        if (!reading) {
            ASSERT_EQ(viewer.ask("end"), "ended");
        }
        ASSERT_EQ(sqliteTool(restored, tableWith(restore)), "");
        fs::rename(restored, path);

        std::string best;
        if (reading) {
            EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), kMovedLine);
            EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "8"); }), kWritesKeptLine);
            ASSERT_EQ(viewer.ask("end"), "ended");
            EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
        } else {
            EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("best", &best)); }), kMovedLine);
            EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "8"); }), "");
        }
        EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("best", &best)); }), "");
        EXPECT_EQ(best, "900");
        viewer.stop();
        EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
        localStorageClose();
        EXPECT_EQ(checkAndSlots(path), "ok\n300\nbest|900\nlevel|8\n");
    }
}

// A game that read once, then only draws frames, while a backup tool holds the file
// restored under it: the frame that notices the restore waits only its own moment for
// the lock (nothing of the read's wait is left for it), and the store finishes opening
// at a frame after the lock goes.
TEST_F(LocalStorageTest, AFrameWaitsOnlyItsOwnMomentForARestoredFilesLock) {
    startFromAnEarlierRun({{"best", "216"}});
    std::string best;
    ASSERT_TRUE(localStorageGetItem("best", &best));
    const std::string restored = tmp / "restored.sqlite";
    ASSERT_EQ(sqliteTool(restored, tableWith({{"best", "900"}})), "");
    SqlitePeer backup(restored);
    ASSERT_TRUE(backup.ready());
    ASSERT_EQ(backup.ask("exclusive"), "exclusive");
    // Lets go by itself after a long while, should a frame wait for it.
    const size_t ended = backup.send("end " + std::to_string(testsupport::scaledSeconds(20.0)));
    fs::rename(restored, dbPath);

    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), kMovedLine);
    EXPECT_EQ(sqliteTool(dbPath, {".timeout 0", "BEGIN IMMEDIATE;"}), "Error: stepping, database is locked (5)\n")
        << "the frame waited for the lock to go";
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
    backup.stop();
    (void)ended;
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("best", &best)); }), "");
    EXPECT_EQ(best, "900");
}

// A restore written in pieces at the store's path (tar unpacking a backup, a folder
// there for a moment): a frame that lands before it is whole finds no store there and
// says so once; the game's reads and writes fail meanwhile (nothing written during it
// lands over the restore), the path is looked at again as it changes, and once the
// restore is whole it is opened as it is.
TEST_F(LocalStorageTest, ARestoreWrittenInPiecesIsOpenedOnceWhole) {
    const std::vector<std::pair<std::string, std::string>> restore = withSlots("900", 'r');
    const std::string noStoreLines = std::string(kMovedLine) + kCreateTableLine + kInitLine;
    for (bool folderFirst : {false, true}) {
        SCOPED_TRACE(folderFirst ? "a folder at the path for a moment" : "a file written in pieces");
        const std::string folder = tmp / (folderFirst ? "folder" : "pieces");
        fs::create_directory(folder);
        const std::string path = folder + "/jsb.sqlite", restored = folder + "/restored.sqlite";
        ASSERT_EQ(sqliteTool(restored, tableWith(restore)), "");
        const std::string whole = readFile(restored);
        startFromAnEarlierRun(path, {{"best", "216"}});

        fs::remove(path);
        if (folderFirst) {
            fs::create_directory(path);
        } else {
            writeFile(path, whole.substr(0, whole.size() / 3));
        }
        EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), noStoreLines);
        std::string level = "<none>";
        EXPECT_EQ(
            stdoutOf([&] {
                localStorageSetItem("level", "8");
                localStorageGetItem("level", &level);
            }),
            // A file cut short is a damaged database to SQLite; a folder is none.
            std::string(folderFirst ? kWritesFailNoStoreLine : kWritesFailDamagedLine) + kSetItemLine + kGetItemLine);
        EXPECT_EQ(level, "<none>");
        if (folderFirst) {
            fs::remove(path);
            fs::rename(restored, path);
        } else {
            writeFile(path, whole.substr(0, 2 * whole.size() / 3));
            EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
            writeFile(path, whole);
        }
        EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
        std::string best;
        EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("best", &best)); }), "");
        EXPECT_EQ(best, "900");
        localStorageClose();
        EXPECT_EQ(checkAndSlots(path), "ok\n300\nbest|900\n");
    }
}

// The data folder moved away and back as a save manager does (`mv orvel archive`, then
// `mv archive orvel`): while it is away the store reads as an empty one and makes
// nothing, so the folder comes back as it went and the game reads the save in it.
TEST_F(LocalStorageTest, ADataFolderMovedAwayAndBackIsReadAsItWas) {
    const std::string folder = tmp / "orvel", archive = tmp / "archive";
    fs::create_directory(folder);
    const std::string path = folder + "/jsb.sqlite";
    startFromAnEarlierRun(path, {{"best", "500"}});
    ASSERT_EQ(testutil::capture("mv " + testutil::quote(folder) + " " + testutil::quote(archive) + " 2>&1"), "");
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), kMovedLine);
    std::string best = "<none>";
    int length = -1;
    EXPECT_EQ(stdoutOf([&] {
                  EXPECT_FALSE(localStorageGetItem("best", &best));
                  localStorageGetLength(&length);
                  localStorageKey(0, &best);
                  localStorageFrame();
              }),
              "");
    EXPECT_EQ(best, "<none>");
    EXPECT_EQ(length, 0);
    // A relaunch meanwhile (__restartVM) makes nothing either.
    localStorageClose();
    open(path);
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_EQ(testutil::capture("mv " + testutil::quote(archive) + " " + testutil::quote(folder) + " 2>&1"), "");
    EXPECT_EQ(stdoutOf([] { localStorageFrame(); }), "");
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(localStorageGetItem("best", &best)); }), "");
    EXPECT_EQ(best, "500");
    localStorageSetItem("best", "600");
    localStorageClose();
    EXPECT_EQ(sqliteTool(path, "PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
              "ok\nbest|600\n");
    EXPECT_FALSE(fs::exists(folder + "/archive"));
}

namespace {
// What runs once between the next write's look and the write.
std::function<void()> gBetweenLookAndWrite;
void runBetweenLookAndWrite() {
    std::function<void()> once = std::move(gBetweenLookAndWrite);
    gBetweenLookAndWrite = nullptr;
    if (once) once();
}
}  // namespace

// The file at the path changing between a write's look and the write itself (a restore
// renamed in, the store removed): SQLite refuses to write to a file no longer at its
// path, and the write is made to the file now there, in the same call.
TEST_F(LocalStorageTest, AWriteMeetingAChangeAfterItsLookLandsInTheFileAtThePath) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path, const std::string& other)> change;
        std::string rows;
    };
    const std::vector<Case> cases = {
        {"a restore renamed in",
         [this](const std::string& path, const std::string& other) {
             ASSERT_EQ(sqliteTool(other, tableWith({{"best", "900"}})), "");
             fs::rename(other, path);
         },
         "best|900\nlevel|8\n"},
        {"the store removed", [](const std::string& path, const std::string&) { fs::remove(path); }, "level|8\n"},
    };
    orvel::testing::setLocalStorageAfterWriteLook(runBetweenLookAndWrite);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = tmp / c.name;
        fs::create_directory(folder);
        const std::string path = folder + "/jsb.sqlite", other = folder + "/other.sqlite";
        startFromAnEarlierRun(path, {{"best", "216"}});
        gBetweenLookAndWrite = [&] { c.change(path, other); };
        EXPECT_EQ(stdoutOf([] { localStorageSetItem("level", "8"); }), kMovedLine);
        localStorageClose();
        EXPECT_EQ(sqliteTool(path, "PRAGMA integrity_check; SELECT key, value FROM data ORDER BY rowid;"),
                  "ok\n" + c.rows);
    }
    orvel::testing::setLocalStorageAfterWriteLook(nullptr);
}
