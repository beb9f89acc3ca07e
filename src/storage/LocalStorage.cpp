// The local-storage store over SQLite: one connection, one table, prepared
// statements reused by every call. Keys and values only ever travel as bound
// parameters, with their lengths. Main thread only (process-wide state, no lock).
//
// The store is in one state at a time (State below), which every call and frame reads.
// Another program's lock costs a write a moment at most: past it the open finishes at
// a later call or frame, and a write the store refuses as busy is kept (the overlay
// below), read back by the game's own calls and written in order once the store is
// free. A read of the file waits for as long as the lock lasts: it never answers what
// it did not read.
#include "storage/LocalStorage.h"

#include "base/ConvertUTF.h"
#include "base/Log.h"
#include "base/Wtf8.h"
#include "os/OS.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Milliseconds = std::chrono::milliseconds;

constexpr const char* kInMemoryDatabase = ":memory:";
// SQLite takes a name that starts with "file:" as a URI with options of its own.
constexpr const char* kUriPrefix = "file:";
constexpr const char* kPlainPathPrefix = "./";

// Anything named data (a view too) is the store's table or stands in its place.
constexpr const char* kSqlTableExists = "SELECT 1 FROM sqlite_master WHERE name='data';";
constexpr const char* kSqlCreateTable = "CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);";
constexpr const char* kSqlRead = "SELECT value FROM data WHERE key=?;";
constexpr const char* kSqlWrite = "REPLACE INTO data (key, value) VALUES (?,?);";
constexpr const char* kSqlRemove = "DELETE FROM data WHERE key=?;";
constexpr const char* kSqlClear = "DELETE FROM data;";
// The order of the keys is the order of the row ids. It is kept between calls as the
// rows' ids (kSqlRowIds), each key read by its id when asked for (kSqlKeyOfRow); a
// write of the store's own notes the ids of the rows it removes (kSqlRowIdOfKey).
constexpr const char* kSqlRowIds = "SELECT rowid FROM data ORDER BY rowid ASC;";
constexpr const char* kSqlKeyOfRow = "SELECT key FROM data WHERE rowid=?;";
constexpr const char* kSqlRowIdOfKey = "SELECT rowid FROM data WHERE key=?;";
// Changes when another connection, of this process or another, commits; never for the
// connection's own commits.
constexpr const char* kSqlDataVersion = "PRAGMA data_version;";

// Every write is its own transaction that takes the write lock at its start: there the
// busy wait applies. A plain statement would first take a read lock, and SQLite
// refuses at once, without waiting, to promote it while another process writes.
constexpr const char* kSqlBegin = "BEGIN IMMEDIATE;";
// Reads that must agree with each other share one transaction; it takes its read lock
// at its first read.
constexpr const char* kSqlBeginRead = "BEGIN;";
constexpr const char* kSqlCommit = "COMMIT;";
constexpr const char* kSqlRollback = "ROLLBACK;";

// Write-ahead logging: a commit appends to the log and syncs that one file, where the
// rollback journal syncs the journal and the file; with FULL it is as durable. A store
// that cannot take it (a read-only file or folder: the log needs files beside the
// store) keeps the rollback journal. At close the store goes back to the rollback
// journal, so that a store at rest opens as it always did, in a read-only folder too.
constexpr const char* kSqlWriteAheadLog = "PRAGMA journal_mode=WAL;";
constexpr const char* kSqlJournalMode = "PRAGMA journal_mode;";
constexpr const char* kWriteAheadLogMode = "wal";
constexpr const char* kSqlRollbackJournal = "PRAGMA journal_mode=DELETE;";
// A log kept at close (SQLITE_FCNTL_PERSIST_WAL) is emptied, so no later connection
// replays it.
constexpr const char* kSqlEmptyLogAtClose = "PRAGMA journal_size_limit=0;";
// Beside the store: the log, and the rollback journal. Either may hold writes that the
// file itself lacks.
constexpr const char* kLogSuffix = "-wal";
constexpr const char* kJournalSuffix = "-journal";
// A store is opened as a file no one changes, read-only and without locks, only where
// nothing beside it can hold writes (see mayReadAsImmutable).
constexpr const char* kUriImmutable = "?immutable=1";

constexpr const char* kSqlQuickCheck = "PRAGMA quick_check;";
constexpr const char* kQuickCheckPassed = "ok";
// Each call commits before it returns, so a killed process cannot take back what it
// wrote. FULL also syncs at every commit (the log, or the journal and the file), so
// a power loss cannot either.
constexpr const char* kSqlDurability = "PRAGMA synchronous=FULL;";

// How long the main thread waits for another program's lock (a second game, a backup
// tool, a save editor). Past the wait a write is kept, not lost, so a wait only spares
// a short lock the keeping:
// - a write waits a tenth of a second while the store is open and not known to be
//   busy: a lock that outlasts it costs one call that wait (a lock there at start, the
//   open's too); the writes after it try without waiting until the store is free again;
// - once a frame the store tries for 2 ms what the lock held up;
// - at exit it waits 3 s at most for what is still kept.
// A read of the file has no bound: it waits for as long as the other program keeps the
// store from being read, saying so after a second and every ten seconds after that.
constexpr Milliseconds kCallWait{100};
constexpr Milliseconds kFrameWait{2};
constexpr Milliseconds kExitWait{3000};
constexpr Milliseconds kFirstWaitingLine{1000};
constexpr Milliseconds kWaitingLineEvery{10000};
// SQLite's own timeout handler sleeps longer and longer between tries, and a process
// writing in a loop frees the lock only for moments between its transactions (tens
// of microseconds, in the rollback journal's way): a waiter that looks rarely misses
// most of them. Ours looks every 50 microseconds (a sleep that short wakes within
// about a tenth of a millisecond); a read still waiting after a tenth of a second,
// held off by a lock that lasts, looks every millisecond.
constexpr auto kBusyPoll = std::chrono::microseconds(50);
constexpr auto kLongBusyPoll = std::chrono::milliseconds(1);
constexpr Milliseconds kQuickPollFor{100};

constexpr const char* kLogJournalKept =
    "localStorage: the store is open in another program: it keeps its journal mode until that program lets go\n";
constexpr const char* kLogBusyAtStart =
    "localStorage: the store is busy in another program: it finishes opening once that program lets go\n";
constexpr const char* kLogWritesKept =
    "localStorage: the store is busy in another program: writes are kept until it lets go\n";
constexpr const char* kLogWaiting = "localStorage: waiting for another program to let go of the store\n";
constexpr const char* kLogMoved =
    "localStorage: the store's file was replaced or removed by another program: it is opened again at its path\n";
// Filled with the number of keys, "key" or "keys", and " and a clear" when one is kept.
constexpr const char* kLogKeptLostAtExit =
    "localStorage: the store was still busy in another program at exit: %zu %s%s not saved\n";
constexpr const char* kLogKeptRefused = "localStorage: the kept writes could not be written: %zu %s%s not saved\n";
// Filled with the key, quoted (keyForLine).
constexpr const char* kLogKeptWriteRefused =
    "localStorage: the kept write of key %s could not be written: it is not saved\n";
constexpr const char* kLogKeptClearRefused = "localStorage: the kept clear could not be written: it is not saved\n";
constexpr const char* kLogCreateTable = "Error in CREATE TABLE\n";
constexpr const char* kLogInit = "Error initializing DB\n";
constexpr const char* kLogGetItem = "Error in localStorage.getItem()\n";
constexpr const char* kLogSetItem = "Error in localStorage.setItem()\n";
constexpr const char* kLogRemoveItem = "Error in localStorage.removeItem()\n";
constexpr const char* kLogClear = "Error in localStorage.clear()\n";
constexpr const char* kLogNegativeIndex = "Error in input localStorage index Less than zero\n";
constexpr const char* kLogKey = "Error in localStorage.key(n)\n";
constexpr const char* kLogLength = "Error in localStorage.length\n";

// What the store is doing. Every call and frame reads it; only the functions below
// that say so change it.
enum class State {
    kClosed,   // never opened, or closed
    kOpening,  // another program held the file at the open: it finishes at a later call or frame
    kOpen,     // ready: a write may wait a moment for another program
    // Ready, and another program held something up (writes are kept, or the switch to
    // the log waits): writes try without waiting, and each frame tries again.
    kBusy,
    // The file at the path is no longer the one that was open: the store opens at its
    // path again, as soon as nothing of the old file's is left beside it.
    kMoved,
    kRefused,  // the file could not be used: every call fails with its line
    kClosing,  // the exit's flush has run: a write refused now is not kept
};

struct Store {
    State state = State::kClosed;
    std::string name;  // as SQLite was given it
    // What sqlite3_open_v2 answered; the open of a file goes on only after SQLITE_OK.
    int openCode = SQLITE_OK;
    // The switch to the log met another program: it is tried again, without waiting,
    // at the next write or frame.
    bool wantLog = false;
    // The log beside the path while this connection used it: once the file is moved,
    // a log still there with this identity is the old file's, not the new one's.
    orvel::os::FileIdentity log;
    sqlite3* db = nullptr;
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* clear = nullptr;
    sqlite3_stmt* rowIds = nullptr;
    sqlite3_stmt* keyOfRow = nullptr;
    sqlite3_stmt* rowIdOfKey = nullptr;
    sqlite3_stmt* dataVersion = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* beginRead = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* rollback = nullptr;
};

Store gStore;

// The ids of the rows in key order, kept between calls so that a walk over key(n)
// reads one row a call. It holds while no other connection has committed since it was
// read (the data version says) and the store's own writes tell what they changed.
struct KeyOrder {
    bool valid = false;
    sqlite3_int64 dataVersion = 0;
    std::vector<sqlite3_int64> rowIds;  // ascending
    uint64_t changes = 0;               // a new number (newChange) at every change of the above
};

KeyOrder gOrder;

// What one write of the store's own did to the order, applied once it is committed.
struct OrderChange {
    std::vector<sqlite3_int64> removed;
    bool added = false;
    sqlite3_int64 addedRowId = 0;
    bool cleared = false;
    // The rows removed were not all seen, or more than one was added: read the order again.
    bool unknown = false;
};

// Writes the store refused as busy, kept until it is free, for the store they were
// made to. For each key only its last write counts: written in order, a clear first,
// then removals, then the items set in the order of their last set, each taking a row
// id above the others, as one by one they would have.
struct KeptItem {
    bool present = false;  // set, or removed
    std::string value;
    uint64_t setOrder = 0;
};

struct Kept {
    bool active = false;  // anything kept
    std::string store;
    bool cleared = false;  // the rows of the file before it go
    std::unordered_map<std::string, KeptItem> items;
    uint64_t nextOrder = 0;
    uint64_t changes = 0;  // a new number (newChange) at every write kept
};

Kept gKept;

// Numbers that tell the versions of the key order and of the kept writes apart, never
// the same twice in a run, so that what is made from them knows when it is stale.
uint64_t gChanges = 0;
uint64_t newChange() { return ++gChanges; }

// The kept keys that are set, in key order, for the changes it was made at.
struct KeptOrder {
    uint64_t changes = UINT64_MAX;
    std::vector<const std::string*> keys;
};

KeptOrder gKeptOrder;

// The ids of the file's rows that the kept writes leave, in key order, for the changes
// of both it was made at.
struct KeptView {
    bool valid = false;
    uint64_t keptChanges = 0;
    uint64_t orderChanges = 0;
    std::vector<sqlite3_int64> rowIds;
};

KeptView gKeptView;

// The store's waits, the tests' when they set them.
struct Waits {
    Milliseconds call = kCallWait;
    Milliseconds frame = kFrameWait;
    Milliseconds exit = kExitWait;
};

Waits gWaits;

// The wait of what runs now (main thread only: one at a time), counted from the first
// busy answer it meets, so that a call's statements share it. A read's has no end.
using Clock = std::chrono::steady_clock;
struct Wait {
    Clock::duration limit{0};
    bool untilFree = false;
    bool started = false;
    Clock::time_point since;
    Clock::time_point nextLine;
};

Wait gWait;

// What one write came to: committed, refused as busy (nothing written), or failed.
enum class Outcome { kDone, kBusy, kFailed };

// The store's lines carry no tag: plain text to standard output.
void print(const char* line) { orvel::printDebugLog("%s", line); }

// Copied at bind time, whole (NUL characters included), as TEXT (UTF-8) or as a BLOB
// (WTF-8 bytes). SQLite never finds a BLOB equal to a TEXT.
int bindBytes(sqlite3_stmt* stmt, int index, const std::string& bytes, bool asText) {
    const auto length = static_cast<sqlite3_uint64>(bytes.size());
    if (!asText) return sqlite3_bind_blob64(stmt, index, bytes.data(), length, SQLITE_TRANSIENT);
    return sqlite3_bind_text64(stmt, index, bytes.data(), length, SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Text that UTF-8 can carry is stored as TEXT, as it always was, so other tools read
// plain strings; text with a lone surrogate, which it cannot, as a BLOB.
int bindScriptText(sqlite3_stmt* stmt, int index, const std::string& text) {
    return bindBytes(stmt, index, text, !orvel::wtf8::hasSurrogate(text));
}

// A key is written as its value is, except that a key holding U+FFFD is a BLOB too.
// Earlier versions wrote a lone surrogate as U+FFFD in a TEXT: a TEXT key holding
// U+FFFD is then only ever one of theirs, which otherForms finds.
constexpr const char kReplacementForm[] = "\xEF\xBF\xBD";
bool keyIsText(const std::string& key) {
    return !orvel::wtf8::hasSurrogate(key) && key.find(kReplacementForm) == std::string::npos;
}

// One form of a key: its bytes and how they are bound.
struct KeyForm {
    std::string bytes;
    bool asText;
};

// Column 0 as script text: a BLOB is WTF-8; anything else is read as UTF-8 text, with
// U+FFFD where script always read one, so a surrogate's bytes in a TEXT (never
// written so now) still read as they did. *present is false for NULL. False only
// when SQLite failed to make the bytes.
bool columnScriptText(sqlite3_stmt* stmt, std::string* out, bool* present) {
    const int type = sqlite3_column_type(stmt, 0);
    *present = type != SQLITE_NULL;
    if (!*present) return true;
    const void* bytes = type == SQLITE_BLOB ? sqlite3_column_blob(stmt, 0) : sqlite3_column_text(stmt, 0);
    const auto length = static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
    // An empty BLOB has no pointer; any other missing one is a failed allocation.
    if (!bytes) {
        out->clear();
        return type == SQLITE_BLOB && length == 0;
    }
    const char* text = static_cast<const char*>(bytes);
    if (type != SQLITE_BLOB && orvel::wtf8::hasSurrogate(text, length)) {
        *out = orvel::wtf8::wellFormedUtf8(text, length);
    } else {
        out->assign(text, length);
    }
    return true;
}

// The key with each character past U+FFFF written as the two three-byte forms of its
// surrogate pair, the rest as it is; the key itself when it has none.
std::string splitPairsForm(const std::string& key) {
    std::string out;
    out.reserve(key.size() + key.size() / 2);
    const auto* begin = reinterpret_cast<const uint8_t*>(key.data());
    const uint8_t* end = begin + key.size();
    for (const uint8_t* p = begin; p < end;) {
        const uint8_t* start = p;
        const char32_t cp = orvel::StringUtils::decodeUTF8Char(&p, end, true);
        if (cp == orvel::StringUtils::kIllFormedUTF8 || cp <= 0xFFFF) {
            out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
            continue;
        }
        char16_t units[2];
        orvel::StringUtils::encodeUTF16Char(cp, units);
        for (char16_t unit : units) orvel::wtf8::appendCodePoint(&out, unit);
    }
    return out;
}

KeyForm ownForm(const std::string& key) { return {key, keyIsText(key)}; }

// Forms other than its own under which a key's row may have been written; each row
// holds one key, so a write or removal of the key takes them away, and they are read
// only when the key's own form has no row.
// - A lone surrogate or U+FFFD: earlier versions wrote the key as TEXT with U+FFFD in
//   place of each lone surrogate. Keys that differ only there ('\uD800', '\uDBFF',
//   '\uFFFD') shared that row then: each reads it until one of them writes.
// - A character past U+FFFF: another writer may have stored its pair as two
//   three-byte forms in a BLOB. Script reads that key back as the character, and no
//   script string has that form.
std::vector<KeyForm> otherForms(const std::string& key) {
    std::vector<KeyForm> forms;
    if (!keyIsText(key)) forms.push_back({orvel::wtf8::toUtf8(key), true});
    std::string split = splitPairsForm(key);
    if (split != key) forms.push_back({std::move(split), false});
    return forms;
}

// Ends one use of a statement. The reset releases its read lock at once, so nothing
// stays pending between calls. After a failed step the reset only repeats that
// step's error: its code counts when everything before it succeeded.
bool finishUse(sqlite3_stmt* stmt, bool ok) {
    int rc = sqlite3_reset(stmt);
    return ok && rc == SQLITE_OK;
}

bool isBusy(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// What follows waits at most this long for another program, in all.
void waitUpTo(Clock::duration wait) {
    gWait = Wait();
    gWait.limit = wait;
}

// What follows waits for as long as another program keeps the store from being read.
void waitUntilFree() {
    gWait = Wait();
    gWait.untilFree = true;
}

// A write's wait: a moment while the store is open and not known to be busy, else none.
void waitForCall() {
    waitUpTo(gStore.state == State::kOpen || gStore.state == State::kClosing ? Clock::duration(gWaits.call)
                                                                             : Clock::duration(0));
}

// One look more for the lock to go: false once the wait is over. A read's wait says
// so once it passes a second, and every ten seconds after that.
bool keepWaiting() {
    auto now = Clock::now();
    if (!gWait.started) {
        gWait.started = true;
        gWait.since = now;
        gWait.nextLine = now + kFirstWaitingLine;
    }
    if (!gWait.untilFree && now - gWait.since >= gWait.limit) return false;
    if (gWait.untilFree && now >= gWait.nextLine) {
        print(kLogWaiting);
        gWait.nextLine = now + kWaitingLineEvery;
    }
    bool lasting = gWait.untilFree && now - gWait.since >= kQuickPollFor;
    std::this_thread::sleep_for(lasting ? Clock::duration(kLongBusyPoll) : Clock::duration(kBusyPoll));
    return true;
}

int onBusy(void*, int) { return keepWaiting() ? 1 : 0; }

// The code of the call that failed, extended: SQLITE_READONLY_DIRECTORY, say, where
// the primary code says only read-only.
int failure(int rc) { return isBusy(rc) ? SQLITE_BUSY : sqlite3_extended_errcode(gStore.db); }

Outcome outcomeOf(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return Outcome::kDone;
    return isBusy(rc) ? Outcome::kBusy : Outcome::kFailed;
}

// One run of quick_check: SQLITE_OK when intact, SQLITE_BUSY when another process
// kept the file locked past the wait, SQLITE_CORRUPT when damaged, or the code of what
// else failed.
int quickCheck() {
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(gStore.db, kSqlQuickCheck, -1, &check, nullptr);
    if (rc != SQLITE_OK) {
        int code = failure(rc);
        sqlite3_finalize(check);
        return code;
    }
    int result = SQLITE_CORRUPT;
    rc = sqlite3_step(check);
    if (rc == SQLITE_ROW) {
        const char* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        if (verdict && strcmp(verdict, kQuickCheckPassed) == 0) {
            rc = sqlite3_step(check);
            if (rc == SQLITE_DONE) result = SQLITE_OK;
        }
    } else if (rc != SQLITE_DONE) {
        result = failure(rc);
    }
    if (result != SQLITE_OK && isBusy(rc)) result = SQLITE_BUSY;
    sqlite3_finalize(check);  // its code repeats the step's, judged above
    return result;
}

// Opens the connection (no file is read yet): SQLITE_OK, or the code that stops it.
int openConnection(const std::string& name, int flags) {
    if (sqlite3_open_v2(name.c_str(), &gStore.db, flags, nullptr) != SQLITE_OK) return SQLITE_CANTOPEN;
    if (sqlite3_busy_handler(gStore.db, onBusy, nullptr) != SQLITE_OK) return SQLITE_ERROR;
    return SQLITE_OK;
}

// Whether a file beside the store holds anything, asked as SQLite asks it before it
// replays a log or a journal: through its file system layer, where an empty file is
// none.
bool holdsAnything(const std::string& path) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    int exists = 1;
    if (!vfs || vfs->xAccess(vfs, path.c_str(), SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK) return true;
    return exists != 0;
}

// Whether the process may write in the folder that holds path, asked through SQLite's
// file system layer: false on a read-only file system too.
bool folderWritable(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    int writable = 1;
    if (!vfs || vfs->xAccess(vfs, folder.c_str(), SQLITE_ACCESS_READWRITE, &writable) != SQLITE_OK) return true;
    return writable != 0;
}

// The path as a URI of SQLite's: "file:" and the path with every byte but letters,
// digits, "-._~" and "/" written as %XX, so that none of them reads as a query.
std::string fileUri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    // "file://" and an empty authority: an absolute path may itself begin with "//".
    std::string uri = path.compare(0, 1, "/") == 0 ? "file://" : "file:";
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

// SQLite refuses to read a store in the log's form where it may not make the log's
// index beside it: a folder it may not write (READONLY_DIRECTORY) or a read-only file
// system (CANTOPEN). Such a store is left so when another program still had it open
// as the game closed; it may be read as the file it is, read-only and without locks,
// when nothing beside it can hold writes the file lacks (no log to replay, no rollback
// journal). Anything else stays refused: never read without writes that were made.
bool mayReadAsImmutable(const std::string& name, int failure) {
    bool readOnlyPlace = failure == SQLITE_READONLY_DIRECTORY ||
                         ((failure & 0xff) == SQLITE_CANTOPEN && holdsAnything(name) && !folderWritable(name));
    return readOnlyPlace && !holdsAnything(name + kLogSuffix) && !holdsAnything(name + kJournalSuffix);
}

// The store opened again as a file no one changes, and checked.
int reopenImmutable(const std::string& name) {
    sqlite3_close(gStore.db);
    gStore.db = nullptr;
    int rc = openConnection(fileUri(name) + kUriImmutable, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    return rc == SQLITE_OK ? quickCheck() : rc;
}

// sql's first column of its first row in *value (empty when none).
int execFirstValue(const char* sql, std::string* value) {
    auto keepFirst = [](void* out, int columns, char** values, char**) {
        auto* first = static_cast<std::string*>(out);
        if (first->empty() && columns > 0 && values[0]) *first = values[0];
        return 0;
    };
    value->clear();
    return sqlite3_exec(gStore.db, sql, keepFirst, value, nullptr);
}

// The log is set up with the file to itself for a moment. Another program with the
// store open (another game, or a save viewer or a backup tool in the middle of a read)
// would hold the call up for as long as it keeps the file: the switch is tried without
// waiting, and when the file is busy the store keeps the file's journal mode until a
// later write or frame finds it free, with a line the first time. A store that cannot
// take the log keeps its journal silently.
// The log's identity is noted while the store uses it (see Store::log).
void useWriteAheadLog(bool sayWhenBusy = true) {
    sqlite3_busy_handler(gStore.db, nullptr, nullptr);
    std::string mode;
    int rc = execFirstValue(kSqlWriteAheadLog, &mode);
    sqlite3_busy_handler(gStore.db, onBusy, nullptr);
    bool busy = isBusy(rc);
    if (busy && sayWhenBusy && !gStore.wantLog) print(kLogJournalKept);
    gStore.wantLog = busy && sayWhenBusy;
    if (rc == SQLITE_OK && mode == kWriteAheadLogMode) gStore.log = orvel::os::fileIdentity(gStore.name + kLogSuffix);
}

// Back to the rollback journal at close, whoever put the store in the log's form: this
// run, an earlier one or another program. Only the last connection can leave the log;
// another program still open leaves it at its own close, or leaves the store in the
// log's form, which reads too. Nobody waits for that at exit.
// False while the store stays in the log's form.
bool leaveWriteAheadLog() {
    if (sqlite3_db_readonly(gStore.db, "main") != 0) return true;
    sqlite3_busy_handler(gStore.db, nullptr, nullptr);
    std::string mode;
    bool left = execFirstValue(kSqlJournalMode, &mode) == SQLITE_OK &&
                (mode != kWriteAheadLogMode ||
                 (execFirstValue(kSqlRollbackJournal, &mode) == SQLITE_OK && mode != kWriteAheadLogMode));
    sqlite3_busy_handler(gStore.db, onBusy, nullptr);
    return left;
}

// SQLITE_ROW when the store has its table (or something in its place), SQLITE_DONE
// when not, else the code of the read that failed.
int tableExists() {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(gStore.db, kSqlTableExists, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc;
}

// A store that has its table is only read here, so that a reader in another program
// costs the open nothing. A missing table is made under the write lock, like every
// write: two processes may start on a fresh folder together. A fresh store takes the
// log first: in the rollback journal every commit of one would keep the other from
// reading for as long as its syncs last. SQLITE_OK, or the code of what failed.
int ensureTable() {
    int rc = tableExists();
    if (rc != SQLITE_DONE) return rc == SQLITE_ROW ? SQLITE_OK : rc;
    useWriteAheadLog(false);
    rc = sqlite3_exec(gStore.db, kSqlBegin, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(gStore.db, kSqlCreateTable, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(gStore.db, kSqlCommit, nullptr, nullptr, nullptr);
    if (!sqlite3_get_autocommit(gStore.db)) sqlite3_exec(gStore.db, kSqlRollback, nullptr, nullptr, nullptr);
    return rc;
}

sqlite3_stmt** const kStatements[] = {&gStore.read,   &gStore.remove,    &gStore.write,      &gStore.clear,
                                      &gStore.rowIds, &gStore.keyOfRow,  &gStore.rowIdOfKey, &gStore.dataVersion,
                                      &gStore.begin,  &gStore.beginRead, &gStore.commit,     &gStore.rollback};

// Finalizing ends each statement whatever its last step did, so those codes are not
// judged.
void finalizeStatements() {
    for (sqlite3_stmt** stmt : kStatements) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
}

// SQLITE_OK once every statement is prepared, else the code of the one that failed
// (none is then kept). A data that is no table the statements can use fails here.
int prepareStatements() {
    const char* const sql[] = {kSqlRead,       kSqlRemove,      kSqlWrite, kSqlClear,     kSqlRowIds, kSqlKeyOfRow,
                               kSqlRowIdOfKey, kSqlDataVersion, kSqlBegin, kSqlBeginRead, kSqlCommit, kSqlRollback};
    static_assert(sizeof(sql) / sizeof(sql[0]) == sizeof(kStatements) / sizeof(kStatements[0]), "one text a statement");
    for (size_t i = 0; i < sizeof(sql) / sizeof(sql[0]); ++i) {
        int rc = sqlite3_prepare_v2(gStore.db, sql[i], -1, kStatements[i], nullptr);
        if (rc != SQLITE_OK) {
            finalizeStatements();
            return rc;
        }
    }
    return SQLITE_OK;
}

// What finishing the open came to.
enum class Opened { kReady, kBusy, kRefused };

// The open from where it stopped: the file's check, its table, the statements, then
// the log. Another program's lock past the wait leaves it to be finished later; a file
// that fails its check, or whose table cannot be made or used, is refused, with the
// CREATE TABLE line where the table was at stake. Nothing is written to a file before
// it passed its check and its statements were made, its journal mode included.
Opened finishOpen() {
    int check = gStore.openCode != SQLITE_OK ? gStore.openCode : quickCheck();
    if (check == SQLITE_BUSY) return Opened::kBusy;
    // quick_check reads every page and writes nothing. A file that fails it, or that
    // is no database, is never written to: the player's data may still be recovered.
    if (check != SQLITE_OK && mayReadAsImmutable(gStore.name, check)) check = reopenImmutable(gStore.name);
    if (check != SQLITE_OK || sqlite3_exec(gStore.db, kSqlDurability, nullptr, nullptr, nullptr) != SQLITE_OK) {
        print(kLogCreateTable);
        return Opened::kRefused;
    }
    int rc = ensureTable();
    if (isBusy(rc)) return Opened::kBusy;
    if (rc != SQLITE_OK) {
        print(kLogCreateTable);
        return Opened::kRefused;
    }
    rc = prepareStatements();
    if (isBusy(rc)) return Opened::kBusy;
    if (rc != SQLITE_OK) return Opened::kRefused;
    useWriteAheadLog();
    return Opened::kReady;
}

// The kept writes as one line: how many keys, and whether a clear was among them.
void dropKept(const char* format) {
    if (!gKept.active) return;
    size_t keys = gKept.items.size();
    orvel::printDebugLog(format, keys, keys == 1 ? "key" : "keys", gKept.cleared ? " and a clear" : "");
    gKept = Kept();
}

// What the connection knew of the file: its statements (without them the store is not
// ready), the switch to the log it waited for, and the key order read from it.
void forgetFile() {
    finalizeStatements();
    gStore.wantLog = false;
    gOrder = KeyOrder();
    gKeptView = KeptView();
}

// Finalizing ends each statement whatever its last step did; the connection then
// closes, or, should SQLite still hold it busy, is released as soon as it can be. The
// state is the caller's to set.
void closeConnection() {
    forgetFile();
    if (gStore.db && sqlite3_close(gStore.db) != SQLITE_OK) sqlite3_close_v2(gStore.db);
    gStore.db = nullptr;
    gStore.openCode = SQLITE_OK;
    gStore.log = orvel::os::FileIdentity();
}

// A store that was ready goes back to the rollback journal before it closes.
void dropConnection() {
    if (gStore.read) leaveWriteAheadLog();
    closeConnection();
}

// Whether the log at the store's path is the one this connection used.
bool logIsOurs() { return orvel::os::fileIdentity(gStore.name + kLogSuffix).sameFile(gStore.log); }

// The connection to a file that moved away from the path, closed. What is at the path
// beside it now may be the new file's (its log, restored with it): unless the log there
// is this connection's own, the close removes nothing by name, and its own log, kept,
// is emptied, so that nothing replays it.
void closeMoved() {
    if (gStore.db && !logIsOurs()) {
        int persist = 1;
        sqlite3_file_control(gStore.db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        sqlite3_exec(gStore.db, kSqlEmptyLogAtClose, nullptr, nullptr, nullptr);
    }
    closeConnection();
}

// A file found unusable: refused, with what was kept for it. Every call now fails
// with its own line.
void refuse() {
    print(kLogInit);
    dropConnection();
    dropKept(kLogKeptRefused);
    gStore.state = State::kRefused;
}

// Whether the file at the store's path is still the one that is open. A sync tool or
// a save manager may rename another file over it, or remove it.
bool fileMoved() {
    int moved = 0;
    return gStore.db && sqlite3_file_control(gStore.db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

// The open of the file at the store's path, within the wait set: kOpening while
// another program holds it (said with a line when sayBusy), kOpen or kBusy once ready
// (kBusy while writes are kept), kRefused when it cannot be used.
void openAtPath(bool sayBusy) {
    gStore.state = State::kOpening;
    gStore.openCode = openConnection(gStore.name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    Opened opened = finishOpen();
    if (opened == Opened::kBusy) {
        // Busy is another program at work, never a damaged file.
        if (sayBusy) print(kLogBusyAtStart);
        return;
    }
    if (opened == Opened::kRefused) {
        // Nothing may write to a file that could not be read.
        refuse();
        return;
    }
    gStore.state = gKept.active ? State::kBusy : State::kOpen;
}

// kMoved: the store opens at its path again once the old file's log is no longer
// there (the new file would take it for its own). Still there, it goes as the old
// file leaves the log's form, which only its last connection can do: while another
// program still has the old file open, the store stays kMoved.
void reopenMoved() {
    if (gStore.db && logIsOurs() && !leaveWriteAheadLog()) return;
    closeMoved();
    openAtPath(false);
}

// The store's file moved since the last look: said with a line, and the store opens at
// its path again.
void noticeMove() {
    const State state = gStore.state;
    if (state != State::kOpening && state != State::kOpen && state != State::kBusy) return;
    if (!fileMoved()) return;
    print(kLogMoved);
    forgetFile();
    gStore.state = State::kMoved;
    reopenMoved();
}

// kOpening and kMoved, one step further within the wait set: true once the store is
// ready.
bool finishOpening() {
    if (gStore.state == State::kMoved) {
        reopenMoved();
    } else if (gStore.state == State::kOpening) {
        Opened opened = finishOpen();
        if (opened == Opened::kRefused) refuse();
        if (opened == Opened::kReady) gStore.state = gKept.active ? State::kBusy : State::kOpen;
    }
    return gStore.read != nullptr;
}

// The store made ready where it is opening, or opening again after a move, for as long
// as the wait set allows. True when its statements are ready.
bool openWithinWait() {
    while (gStore.state == State::kOpening || gStore.state == State::kMoved) {
        if (finishOpening()) return true;
        if (gStore.state == State::kRefused || !keepWaiting()) break;
    }
    return gStore.read != nullptr;
}

// Before a read of the file: the store made ready, waiting for another program for as
// long as it holds it up. False when the store cannot be read (nothing printed).
bool readyToRead() {
    waitUntilFree();
    return openWithinWait();
}

bool stepDone(sqlite3_stmt* stmt) {
    bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return ok;
}

// Runs body (the write's statements, each reset after use) inside one immediate
// transaction. Nothing is written unless it comes to kDone. *metReader tells that the
// write lock came and a reader of another program held the commit back (the rollback
// journal's way).
template <typename Body>
Outcome runWrite(Body&& body, bool* metReader) {
    *metReader = false;
    int rc = sqlite3_step(gStore.begin);
    sqlite3_reset(gStore.begin);
    if (rc != SQLITE_DONE) return outcomeOf(rc);
    if (body()) {
        rc = sqlite3_step(gStore.commit);
        sqlite3_reset(gStore.commit);
    } else {
        rc = sqlite3_errcode(gStore.db);
        if (outcomeOf(rc) == Outcome::kDone || rc == SQLITE_ROW) rc = SQLITE_ERROR;  // never taken for written
    }
    *metReader = isBusy(rc);
    if (!sqlite3_get_autocommit(gStore.db)) stepDone(gStore.rollback);
    return outcomeOf(rc);
}

// Runs body (reads, each statement reset after use) inside one read transaction, so
// that what it reads agrees.
template <typename Body>
Outcome runRead(Body&& body) {
    bool ok = stepDone(gStore.beginRead) && body();
    int rc = ok ? SQLITE_OK : sqlite3_errcode(gStore.db);
    if (ok && !stepDone(gStore.commit)) {
        ok = false;
        rc = sqlite3_errcode(gStore.db);
    }
    if (!sqlite3_get_autocommit(gStore.db)) stepDone(gStore.rollback);
    if (ok) return Outcome::kDone;
    return isBusy(rc) ? Outcome::kBusy : Outcome::kFailed;
}

// After readyToRead: a read of the file (attempt, which says what it came to), tried
// again for as long as another program keeps the store from being read. It never
// answers what it did not read. False when it failed for another reason.
template <typename Attempt>
bool readUntilFree(Attempt&& attempt) {
    for (;;) {
        Outcome outcome = attempt();
        if (outcome != Outcome::kBusy) return outcome == Outcome::kDone;
        keepWaiting();
    }
}

// Inside a transaction: the kept order made current, read again when another
// connection committed since, or when it was not kept. False when a read failed.
bool currentOrder() {
    sqlite3_stmt* version = gStore.dataVersion;
    bool ok = sqlite3_step(version) == SQLITE_ROW;
    sqlite3_int64 dataVersion = ok ? sqlite3_column_int64(version, 0) : 0;
    if (!finishUse(version, ok)) return false;
    if (gOrder.valid && gOrder.dataVersion == dataVersion) return true;

    gOrder.changes = newChange();
    gOrder.valid = false;
    gOrder.rowIds.clear();
    sqlite3_stmt* rows = gStore.rowIds;
    int rc;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW) gOrder.rowIds.push_back(sqlite3_column_int64(rows, 0));
    if (!finishUse(rows, rc == SQLITE_DONE)) {
        gOrder.rowIds.clear();
        return false;
    }
    gOrder.dataVersion = dataVersion;
    gOrder.valid = true;
    return true;
}

// After a write of the store's own: the kept order follows what it did, or is read
// again at its next use when the write failed or did more than it can tell.
void applyOrderChange(bool committed, const OrderChange& change) {
    if (!gOrder.valid) return;
    gOrder.changes = newChange();
    std::vector<sqlite3_int64>& ids = gOrder.rowIds;
    gOrder.valid = committed && !change.unknown;
    if (change.cleared) ids.clear();
    for (size_t i = 0; gOrder.valid && i < change.removed.size(); ++i) {
        auto at = std::lower_bound(ids.begin(), ids.end(), change.removed[i]);
        gOrder.valid = at != ids.end() && *at == change.removed[i];
        if (gOrder.valid) ids.erase(at);
    }
    // A new row takes an id above every other, unless the largest id is taken.
    if (gOrder.valid && change.added) {
        gOrder.valid = ids.empty() || change.addedRowId > ids.back();
        if (gOrder.valid) ids.push_back(change.addedRowId);
    }
    if (!gOrder.valid) ids.clear();
}

// The row stored under exactly this form of a key: *found whether there is one, and
// its value. False when the read failed.
bool readRow(const KeyForm& form, bool* found, std::string* value, bool* present) {
    sqlite3_stmt* stmt = gStore.read;
    bool ok = bindBytes(stmt, 1, form.bytes, form.asText) == SQLITE_OK;
    int rc = ok ? sqlite3_step(stmt) : SQLITE_OK;
    ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
    *found = ok && rc == SQLITE_ROW;
    *present = false;
    if (*found) ok = columnScriptText(stmt, value, present);
    return finishUse(stmt, ok);
}

// The ids of the rows stored under exactly this form of a key, added to ids. False
// when the read failed.
bool rowIdsOf(const KeyForm& form, std::vector<sqlite3_int64>* ids) {
    sqlite3_stmt* stmt = gStore.rowIdOfKey;
    bool ok = bindBytes(stmt, 1, form.bytes, form.asText) == SQLITE_OK;
    int rc = ok ? sqlite3_step(stmt) : SQLITE_OK;
    for (; ok && rc == SQLITE_ROW; rc = sqlite3_step(stmt)) ids->push_back(sqlite3_column_int64(stmt, 0));
    return finishUse(stmt, ok && rc == SQLITE_DONE);
}

// Inside a write: the row of exactly this form of a key goes, its id noted in change
// while the order is kept.
bool removeRow(const KeyForm& form, OrderChange* change) {
    size_t noted = change->removed.size();
    if (gOrder.valid && !rowIdsOf(form, &change->removed)) return false;
    if (bindBytes(gStore.remove, 1, form.bytes, form.asText) != SQLITE_OK) return finishUse(gStore.remove, false);
    if (!stepDone(gStore.remove)) return false;
    // Rows the look-up did not see (there should be none): the order is read again.
    if (gOrder.valid && static_cast<size_t>(sqlite3_changes(gStore.db)) != change->removed.size() - noted) {
        change->unknown = true;
    }
    return true;
}

// Inside a write: the rows of the key's other forms go, so that a key has one row,
// and its own row with removeOwn.
bool removeKey(const std::string& key, bool removeOwn, OrderChange* change) {
    for (const KeyForm& form : otherForms(key)) {
        if (!removeRow(form, change)) return false;
    }
    return !removeOwn || removeRow(ownForm(key), change);
}

// Inside a write: the item set, as the last row.
bool setRow(const std::string& key, const std::string& value, OrderChange* change) {
    sqlite3_stmt* stmt = gStore.write;
    // The replace removes the key's own row; while the order is kept, that row goes
    // first by itself, with its id noted.
    if (!removeKey(key, gOrder.valid, change)) return false;
    bool bound = bindBytes(stmt, 1, key, keyIsText(key)) == SQLITE_OK && bindScriptText(stmt, 2, value) == SQLITE_OK;
    if (!bound) return finishUse(stmt, false);
    if (!stepDone(stmt)) return false;
    // The kept writes, which add many, are followed by reading the order again once.
    change->unknown = change->unknown || change->added;
    change->added = true;
    change->addedRowId = sqlite3_last_insert_rowid(gStore.db);
    return true;
}

// kOpen and kBusy follow what the last try found: kBusy while anything is held up.
void noteHeld(bool held) {
    if (gStore.state == State::kOpen || gStore.state == State::kBusy) {
        gStore.state = held ? State::kBusy : State::kOpen;
    }
}

// One write (body, with the change it notes) in its own transaction, the order then
// following it. A commit that a reader of another program held back asks for the log.
template <typename Body>
Outcome write(OrderChange* change, Body&& body) {
    bool metReader = false;
    Outcome outcome = runWrite(body, &metReader);
    applyOrderChange(outcome == Outcome::kDone, *change);
    if (metReader) gStore.wantLog = true;
    noteHeld(outcome == Outcome::kBusy);
    return outcome;
}

// The kept keys that are set, in key order.
const std::vector<const std::string*>& keptKeys() {
    if (gKeptOrder.changes == gKept.changes) return gKeptOrder.keys;
    std::vector<std::pair<uint64_t, const std::string*>> sets;
    for (const auto& item : gKept.items) {
        if (item.second.present) sets.emplace_back(item.second.setOrder, &item.first);
    }
    std::sort(sets.begin(), sets.end());
    gKeptOrder.keys.clear();
    for (const auto& set : sets) gKeptOrder.keys.push_back(set.second);
    gKeptOrder.changes = gKept.changes;
    return gKeptOrder.keys;
}

// A key as a line shows it: quoted, with what would break the line escaped, and cut
// (at a character's start) past 64 bytes.
std::string keyForLine(const std::string& key) {
    constexpr size_t kShown = 64;
    size_t shown = std::min(key.size(), kShown);
    while (shown < key.size() && shown > 0 && (static_cast<unsigned char>(key[shown]) & 0xC0) == 0x80) --shown;
    std::string out = "\"";
    for (size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    if (shown < key.size()) out += "...";
    return out;
}

// The kept writes one at a time, in their order, once they failed together for another
// reason than a lock: each write refused costs only itself, named in its line. Each
// one written leaves the kept writes; kBusy when the lock came back, the rest kept.
Outcome writeKeptOneByOne() {
    if (gKept.cleared) {
        OrderChange change;
        change.cleared = true;
        Outcome outcome = write(&change, [] { return stepDone(gStore.clear); });
        if (outcome == Outcome::kBusy) return outcome;
        if (outcome == Outcome::kFailed) print(kLogKeptClearRefused);
        gKept.cleared = false;
        gKept.changes = newChange();
    }
    std::vector<std::string> keys;  // the removals, then the sets in key order
    for (const auto& item : gKept.items) {
        if (!item.second.present) keys.push_back(item.first);
    }
    for (const std::string* key : keptKeys()) keys.push_back(*key);
    for (const std::string& key : keys) {
        auto at = gKept.items.find(key);
        OrderChange change;
        Outcome outcome = at->second.present ? write(&change, [&] { return setRow(key, at->second.value, &change); })
                                             : write(&change, [&] { return removeKey(key, true, &change); });
        if (outcome == Outcome::kBusy) return outcome;
        if (outcome == Outcome::kFailed) orvel::printDebugLog(kLogKeptWriteRefused, keyForLine(key).c_str());
        gKept.items.erase(at);
        gKept.changes = newChange();
    }
    return Outcome::kDone;
}

// Everything kept, written in one transaction; when that fails for another reason than
// a lock, one write at a time. kBusy while another program holds the store: what is
// not written stays kept.
Outcome writeKept() {
    OrderChange change;
    change.cleared = gKept.cleared;
    const std::vector<const std::string*>& sets = keptKeys();
    Outcome outcome = write(&change, [&] {
        if (gKept.cleared && !stepDone(gStore.clear)) return false;
        for (const auto& item : gKept.items) {
            if (!item.second.present && !removeKey(item.first, true, &change)) return false;
        }
        for (const std::string* key : sets) {
            if (!setRow(*key, gKept.items.find(*key)->second.value, &change)) return false;
        }
        return true;
    });
    if (outcome == Outcome::kFailed) outcome = writeKeptOneByOne();
    if (outcome == Outcome::kDone) gKept = Kept();
    return outcome;
}

// What another program's lock held up, done as far as it can be now, within the wait
// set: the open, the switch to the log, the kept writes. A store in the rollback
// journal beside a reader cannot commit; unless mayWaitForReaders, that is learnt from
// the switch, which asks for the same lock without waiting, and the kept writes are
// left as they are.
enum class Settled { kReady, kHeld, kGone };

Settled settle(bool mayWaitForReaders) {
    if (!openWithinWait()) {
        const bool held = gStore.state == State::kOpening || gStore.state == State::kMoved;
        return held ? Settled::kHeld : Settled::kGone;
    }
    if (gStore.wantLog) useWriteAheadLog();
    if (!gKept.active) {
        noteHeld(false);
        return Settled::kReady;
    }
    if (gStore.wantLog && !mayWaitForReaders) {
        noteHeld(true);
        return Settled::kHeld;
    }
    return writeKept() == Outcome::kBusy ? Settled::kHeld : Settled::kReady;
}

// A write that the store refused as busy, kept. The first of a stretch says so.
void startKeeping() {
    if (!gKept.active) {
        print(kLogWritesKept);
        gKept.active = true;
        gKept.store = gStore.name;
    }
    gKept.changes = newChange();
}

void keepItem(const std::string& key, bool present, const std::string& value) {
    startKeeping();
    KeptItem& item = gKept.items[key];
    item.present = present;
    item.value = present ? value : std::string();
    item.setOrder = gKept.nextOrder++;
}

void keepClear() {
    startKeeping();
    gKept.cleared = true;
    gKept.items.clear();
}

// A write of the game's: a file moved meanwhile is noticed first, and what is kept goes
// first, in order; the write then runs (body, with the change it notes) unless the
// store is still held, and is kept (keep) when it is, or when it meets the lock itself.
// A write that fails otherwise prints line and is not kept; so does one held up once
// the exit's flush has run, since nothing would write it.
template <typename Body, typename Keep>
void writeInOrder(const char* line, OrderChange* change, Body&& body, Keep&& keep) {
    noticeMove();
    const State state = gStore.state;
    if (state == State::kClosed || state == State::kRefused) {
        print(line);
        return;
    }
    waitForCall();
    Settled settled = settle(state == State::kOpen || state == State::kClosing);
    if (settled == Settled::kGone) {
        print(line);
        return;
    }
    Outcome outcome = settled == Settled::kHeld ? Outcome::kBusy : write(change, body);
    if (outcome == Outcome::kBusy && gStore.state != State::kClosing) {
        keep();
    } else if (outcome != Outcome::kDone) {
        print(line);
    }
}

// The kept write of a key, or null when the key has none (the file decides).
const KeptItem* keptItem(const std::string& key) {
    static const KeptItem kRemoved;
    auto at = gKept.items.find(key);
    if (at != gKept.items.end()) return &at->second;
    return gKept.cleared ? &kRemoved : nullptr;
}

// Whether a kept write takes away the row stored under this other form of a key.
bool keptHides(const KeyForm& form) {
    if (gKept.cleared) return true;
    for (const auto& item : gKept.items) {
        for (const KeyForm& other : otherForms(item.first)) {
            if (other.asText == form.asText && other.bytes == form.bytes) return true;
        }
    }
    return false;
}

// Inside a read transaction: the ids of the file's rows that the kept writes leave, in
// key order. False when a read failed.
bool currentKeptView() {
    if (!currentOrder()) return false;
    if (gKeptView.valid && gKeptView.keptChanges == gKept.changes && gKeptView.orderChanges == gOrder.changes) {
        return true;
    }
    std::vector<sqlite3_int64> hidden;
    for (const auto& item : gKept.items) {
        if (!rowIdsOf(ownForm(item.first), &hidden)) return false;
        for (const KeyForm& form : otherForms(item.first)) {
            if (!rowIdsOf(form, &hidden)) return false;
        }
    }
    std::sort(hidden.begin(), hidden.end());
    gKeptView.rowIds.clear();
    std::set_difference(gOrder.rowIds.begin(), gOrder.rowIds.end(), hidden.begin(), hidden.end(),
                        std::back_inserter(gKeptView.rowIds));
    gKeptView.keptChanges = gKept.changes;
    gKeptView.orderChanges = gOrder.changes;
    gKeptView.valid = true;
    return true;
}

// Inside a read transaction: the key of the row with this id into *name (*present
// false when its key is NULL). False when the read failed.
bool readKeyOfRow(sqlite3_int64 rowId, std::string* name, bool* present) {
    sqlite3_stmt* stmt = gStore.keyOfRow;
    if (sqlite3_bind_int64(stmt, 1, rowId) != SQLITE_OK) return finishUse(stmt, false);
    int rc = sqlite3_step(stmt);
    bool read = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (rc == SQLITE_ROW) read = columnScriptText(stmt, name, present);
    // A row the kept order missed: it is read again at the next call.
    if (rc == SQLITE_DONE) {
        gOrder.valid = false;
        gOrder.changes = newChange();
    }
    return finishUse(stmt, read);
}

}  // namespace

void localStorageInit(const std::string& fullpath) {
    if (gStore.state != State::kClosed) return;
    std::string name = fullpath.empty() ? kInMemoryDatabase : fullpath;
    if (name.compare(0, strlen(kUriPrefix), kUriPrefix) == 0) name = kPlainPathPrefix + name;
    gStore.name = name;
    // Kept writes are the store's they were made for.
    if (gKept.active && gKept.store != name) dropKept(kLogKeptRefused);
    // Writes kept from before a relaunch say the store is busy: the open does not wait.
    // Otherwise two games starting together meet on the lock for a moment.
    waitUpTo(gKept.active ? Clock::duration(0) : Clock::duration(gWaits.call));
    openAtPath(true);
}

void localStorageClose() {
    if (gStore.state == State::kClosed) return;
    if (gStore.state == State::kMoved) {
        closeMoved();
    } else {
        dropConnection();
    }
    gStore.state = State::kClosed;
}

void localStorageFrame() {
    // A file moved is noticed within a frame: one look at the path.
    noticeMove();
    const State state = gStore.state;
    bool heldUp = state == State::kOpening || state == State::kMoved || state == State::kBusy;
    if (!heldUp && !(gStore.wantLog && state == State::kOpen)) return;
    waitUpTo(gWaits.frame);
    settle(false);
}

void localStorageFlushAtExit() {
    noticeMove();
    if (gKept.active) {
        waitUpTo(gWaits.exit);
        if (gStore.state == State::kClosed || settle(true) == Settled::kHeld) dropKept(kLogKeptLostAtExit);
    }
    const State state = gStore.state;
    if (state == State::kOpening || state == State::kOpen || state == State::kBusy || state == State::kMoved) {
        gStore.state = State::kClosing;
    }
}

bool localStorageGetItem(const std::string& key, std::string* outItem) {
    if (gKept.active) {
        if (const KeptItem* item = keptItem(key)) {
            if (!item->present) return false;
            *outItem = item->value;
            return true;
        }
    }
    if (!readyToRead()) {
        print(kLogGetItem);
        return false;
    }
    std::string value;
    bool present = false;
    bool ok = readUntilFree([&] {
        bool found = false;
        bool read = readRow(ownForm(key), &found, &value, &present);
        if (read && !found) {
            for (const KeyForm& form : otherForms(key)) {
                read = readRow(form, &found, &value, &present);
                if (read && found && gKept.active && keptHides(form)) found = present = false;
                if (!read || found) break;
            }
        }
        if (read) return Outcome::kDone;
        return isBusy(sqlite3_errcode(gStore.db)) ? Outcome::kBusy : Outcome::kFailed;
    });
    if (!ok) {
        print(kLogGetItem);
        return false;
    }
    if (!present) return false;
    *outItem = std::move(value);
    return true;
}

void localStorageSetItem(const std::string& key, const std::string& value) {
    OrderChange change;
    writeInOrder(
        kLogSetItem, &change, [&] { return setRow(key, value, &change); }, [&] { keepItem(key, true, value); });
}

void localStorageRemoveItem(const std::string& key) {
    OrderChange change;
    writeInOrder(
        kLogRemoveItem, &change, [&] { return removeKey(key, true, &change); },
        [&] { keepItem(key, false, std::string()); });
}

void localStorageClear() {
    OrderChange change;
    change.cleared = true;
    writeInOrder(
        kLogClear, &change, [&] { return stepDone(gStore.clear); }, [] { keepClear(); });
}

void localStorageKey(int index, std::string* outName) {
    if (index < 0) {
        print(kLogNegativeIndex);
        return;
    }
    const auto at = static_cast<size_t>(index);
    // After a kept clear every item there is is kept: the file is not needed.
    if (gKept.cleared) {
        const std::vector<const std::string*>& kept = keptKeys();
        if (at < kept.size()) *outName = *kept[at];
        return;
    }
    if (!readyToRead()) {
        print(kLogKey);
        return;
    }
    // Keys come in ascending row id: the order in which the items were last set. Kept
    // items come after the file's rows they leave, in the order they were set.
    std::string name;
    bool present = false;
    const std::string* keptKey = nullptr;
    bool ok = readUntilFree([&] {
        present = false;
        keptKey = nullptr;
        return runRead([&] {
            if (!gKept.active) {
                if (!currentOrder()) return false;
                return at >= gOrder.rowIds.size() || readKeyOfRow(gOrder.rowIds[at], &name, &present);
            }
            if (!currentKeptView()) return false;
            const std::vector<sqlite3_int64>& rows = gKeptView.rowIds;
            if (at < rows.size()) return readKeyOfRow(rows[at], &name, &present);
            const std::vector<const std::string*>& kept = keptKeys();
            if (at - rows.size() < kept.size()) keptKey = kept[at - rows.size()];
            return true;
        });
    });
    if (!ok) {
        print(kLogKey);
        return;
    }
    if (keptKey) *outName = *keptKey;
    if (present) *outName = std::move(name);
}

void localStorageGetLength(int* outLength) {
    *outLength = 0;
    size_t length = 0;
    if (gKept.cleared) {
        length = keptKeys().size();
    } else if (!readyToRead()) {
        print(kLogLength);
        return;
    } else {
        bool ok = readUntilFree([] { return gKept.active ? runRead(currentKeptView) : runRead(currentOrder); });
        if (!ok) {
            print(kLogLength);
            return;
        }
        length = gKept.active ? gKeptView.rowIds.size() + keptKeys().size() : gOrder.rowIds.size();
    }
    *outLength = static_cast<int>(std::min<size_t>(length, INT_MAX));
}

namespace orvel {
namespace testing {
void setLocalStorageWaits(Milliseconds call, Milliseconds frame, Milliseconds exit) {
    gWaits.call = call.count() < 0 ? kCallWait : call;
    gWaits.frame = frame.count() < 0 ? kFrameWait : frame;
    gWaits.exit = exit.count() < 0 ? kExitWait : exit;
}
}  // namespace testing
}  // namespace orvel
