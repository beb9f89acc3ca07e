// The local-storage store over SQLite: one connection, one table, prepared
// statements reused by every call. Keys and values only ever travel as bound
// parameters, with their lengths. Main thread only (process-wide state, no lock).
#include "storage/LocalStorage.h"

#include "base/ConvertUTF.h"
#include "base/Log.h"
#include "base/Wtf8.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr const char* kInMemoryDatabase = ":memory:";
// SQLite takes a name that starts with "file:" as a URI with options of its own.
constexpr const char* kUriPrefix = "file:";
constexpr const char* kPlainPathPrefix = "./";

constexpr const char* kSqlTableExists = "SELECT 1 FROM sqlite_master WHERE type='table' AND name='data';";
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
// busy timeout applies. A plain statement would first take a read lock, and SQLite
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
// Another process using the file (a second game, a backup) holds its lock briefly;
// wait for it rather than drop the player's write.
// SQLite's own timeout handler sleeps longer and longer between tries, and a process
// writing in a loop frees the lock only for moments between its transactions: a
// waiter that looks rarely can miss every one of them. Ours looks every millisecond.
constexpr int kBusyTimeoutMs = 3000;
constexpr auto kBusyPoll = std::chrono::milliseconds(1);
// A check at start that still finds the file busy after the timeout is tried again:
// busy is another process at work, never a damaged file.
constexpr int kStartupBusyAttempts = 5;
// A write waits for the write lock this many timeouts before it fails with its line.
constexpr int kWriteBusyAttempts = 4;

constexpr const char* kLogJournalKept =
    "localStorage: the store is open in another program: it keeps its journal mode for this run\n";
constexpr const char* kLogCreateTable = "Error in CREATE TABLE\n";
constexpr const char* kLogInit = "Error initializing DB\n";
constexpr const char* kLogGetItem = "Error in localStorage.getItem()\n";
constexpr const char* kLogSetItem = "Error in localStorage.setItem()\n";
constexpr const char* kLogRemoveItem = "Error in localStorage.removeItem()\n";
constexpr const char* kLogClear = "Error in localStorage.clear()\n";
constexpr const char* kLogNegativeIndex = "Error in input localStorage index Less than zero\n";
constexpr const char* kLogKey = "Error in localStorage.key(n)\n";
constexpr const char* kLogLength = "Error in localStorage.length\n";

struct Store {
    int open = 0;
    // The file passed its check at start: it may go back to the rollback journal at close.
    bool usable = false;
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
};

KeyOrder gOrder;

// What one write of the store's own did to the order, applied once it is committed.
struct OrderChange {
    std::vector<sqlite3_int64> removed;
    bool added = false;
    sqlite3_int64 addedRowId = 0;
    bool cleared = false;
    bool unknown = false;  // the rows removed were not all seen: read the order again
};

// The store's lines carry no tag: plain text to standard output.
void print(const char* line) { orvel::printDebugLog("%s", line); }

bool prepare(const char* sql, sqlite3_stmt** out) {
    return sqlite3_prepare_v2(gStore.db, sql, -1, out, nullptr) == SQLITE_OK;
}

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

// One busy wait at a time (main thread only): its start.
std::chrono::steady_clock::time_point gBusySince;

int onBusy(void*, int tries) {
    auto now = std::chrono::steady_clock::now();
    if (tries == 0) gBusySince = now;
    if (now - gBusySince >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    std::this_thread::sleep_for(kBusyPoll);
    return 1;
}

bool isBusy(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The code of the call that failed, extended: SQLITE_READONLY_DIRECTORY, say, where
// the primary code says only read-only.
int failure(int rc) { return isBusy(rc) ? SQLITE_BUSY : sqlite3_extended_errcode(gStore.db); }

// One run of quick_check: SQLITE_OK when intact, SQLITE_BUSY when another process
// kept the file locked, SQLITE_CORRUPT when damaged, or the code of what else failed.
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

// quick_check reads every page and writes nothing. A file that fails it, or that is
// no database, is never written to: the player's data may still be recovered.
// SQLITE_OK when intact, else the code of the failure.
int checkDatabase() {
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < kStartupBusyAttempts && rc == SQLITE_BUSY; ++attempt) rc = quickCheck();
    return rc;
}

// Opens the connection and checks the file: SQLITE_OK when it may be used.
int openChecked(const std::string& name, int flags) {
    if (sqlite3_open_v2(name.c_str(), &gStore.db, flags, nullptr) != SQLITE_OK) return SQLITE_CANTOPEN;
    if (sqlite3_busy_handler(gStore.db, onBusy, nullptr) != SQLITE_OK) return SQLITE_ERROR;
    return checkDatabase();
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
    return openChecked(fileUri(name) + kUriImmutable, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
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

// Runs sql, retried while another process holds the file.
bool execBusyRetried(const char* sql) {
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < kStartupBusyAttempts && isBusy(rc); ++attempt) {
        rc = sqlite3_exec(gStore.db, sql, nullptr, nullptr, nullptr);
    }
    return rc == SQLITE_OK;
}

// The log is set up with the file to itself for a moment. Another program with the
// store open (another game, or a save viewer or a backup tool in the middle of a read)
// would hold the start up for as long as it keeps the file: the switch is tried
// without waiting, and when the file is busy the store keeps the file's journal mode
// for this run, with a line. A store that cannot take the log keeps its journal
// silently.
void useWriteAheadLog() {
    sqlite3_busy_handler(gStore.db, nullptr, nullptr);
    int rc = sqlite3_exec(gStore.db, kSqlWriteAheadLog, nullptr, nullptr, nullptr);
    sqlite3_busy_handler(gStore.db, onBusy, nullptr);
    if (isBusy(rc)) print(kLogJournalKept);
}

// Back to the rollback journal at close, whoever put the store in the log's form: this
// run, an earlier one or another program. Only the last connection can leave the log;
// another program still open leaves it at its own close, or leaves the store in the
// log's form, which reads too. Nobody waits for that at exit.
void leaveWriteAheadLog() {
    if (sqlite3_db_readonly(gStore.db, "main") != 0) return;
    sqlite3_busy_handler(gStore.db, nullptr, nullptr);
    std::string mode;
    if (execFirstValue(kSqlJournalMode, &mode) == SQLITE_OK && mode == kWriteAheadLogMode) {
        sqlite3_exec(gStore.db, kSqlRollbackJournal, nullptr, nullptr, nullptr);
    }
}

// 1 when the store has its table, 0 when not, -1 when that could not be read.
int tableExists() {
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < kStartupBusyAttempts && isBusy(rc); ++attempt) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(gStore.db, kSqlTableExists, -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }
    return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

// A store that has its table is only read at start, so that a reader in another
// program costs the start nothing. A missing table is made under the write lock, like
// every write: two processes may start on a fresh folder together.
bool ensureTable() {
    int exists = tableExists();
    if (exists != 0) return exists == 1;
    if (!execBusyRetried(kSqlBegin)) return false;
    bool ok = sqlite3_exec(gStore.db, kSqlCreateTable, nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && execBusyRetried(kSqlCommit);
    if (!sqlite3_get_autocommit(gStore.db)) sqlite3_exec(gStore.db, kSqlRollback, nullptr, nullptr, nullptr);
    return ok;
}

bool stepDone(sqlite3_stmt* stmt) {
    bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return ok;
}

// Runs body (the write's statements, each reset after use) inside one immediate
// transaction. False (nothing written) when the lock never came or body failed.
template <typename Body>
bool runWrite(Body&& body) {
    // A disk under load can hold another game's commit past one timeout.
    bool began = false;
    for (int attempt = 0; !began && attempt < kWriteBusyAttempts; ++attempt) {
        began = sqlite3_step(gStore.begin) == SQLITE_DONE;
        bool busy = !began && isBusy(sqlite3_errcode(gStore.db));
        sqlite3_reset(gStore.begin);
        if (!began && !busy) break;
    }
    if (!began) return false;
    bool ok = body();
    // A commit that found readers still busy past the timeout leaves the
    // transaction open: it may simply be tried again.
    bool committed = false;
    for (int attempt = 0; ok && !committed && attempt < kStartupBusyAttempts; ++attempt) {
        committed = stepDone(gStore.commit);
        if (!committed && sqlite3_get_autocommit(gStore.db)) break;
    }
    if (!sqlite3_get_autocommit(gStore.db)) stepDone(gStore.rollback);
    return ok && committed;
}

// Runs body (reads, each statement reset after use) inside one read transaction, so
// that what it reads agrees. False when a read failed.
template <typename Body>
bool runRead(Body&& body) {
    if (!stepDone(gStore.beginRead)) return false;
    bool ok = body();
    ok = stepDone(gStore.commit) && ok;
    if (!sqlite3_get_autocommit(gStore.db)) stepDone(gStore.rollback);
    return ok;
}

// Inside a transaction: the kept order made current, read again when another
// connection committed since, or when it was not kept. False when a read failed.
bool currentOrder() {
    sqlite3_stmt* version = gStore.dataVersion;
    bool ok = sqlite3_step(version) == SQLITE_ROW;
    sqlite3_int64 dataVersion = ok ? sqlite3_column_int64(version, 0) : 0;
    if (!finishUse(version, ok)) return false;
    if (gOrder.valid && gOrder.dataVersion == dataVersion) return true;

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

// Inside a write: the row of exactly this form of a key goes, its id noted in change
// while the order is kept.
bool removeRow(const KeyForm& form, OrderChange* change) {
    size_t noted = change->removed.size();
    if (gOrder.valid) {
        sqlite3_stmt* ids = gStore.rowIdOfKey;
        bool ok = bindBytes(ids, 1, form.bytes, form.asText) == SQLITE_OK;
        int rc = ok ? sqlite3_step(ids) : SQLITE_OK;
        for (; ok && rc == SQLITE_ROW; rc = sqlite3_step(ids)) change->removed.push_back(sqlite3_column_int64(ids, 0));
        if (!finishUse(ids, ok && rc == SQLITE_DONE)) return false;
    }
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

// Finalizing ends each statement whatever its last step did, so those codes are not
// judged; the connection then closes, or, should SQLite still hold it busy, is
// released as soon as it can be.
void dropConnection() {
    if (gStore.usable) leaveWriteAheadLog();
    gStore.usable = false;
    sqlite3_stmt** statements[] = {&gStore.read,   &gStore.remove,    &gStore.write,      &gStore.clear,
                                   &gStore.rowIds, &gStore.keyOfRow,  &gStore.rowIdOfKey, &gStore.dataVersion,
                                   &gStore.begin,  &gStore.beginRead, &gStore.commit,     &gStore.rollback};
    for (sqlite3_stmt** stmt : statements) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    if (gStore.db && sqlite3_close(gStore.db) != SQLITE_OK) sqlite3_close_v2(gStore.db);
    gStore.db = nullptr;
    gOrder = KeyOrder();
}

}  // namespace

void localStorageInit(const std::string& fullpath) {
    if (gStore.open) return;
    // Open from here on whatever happens: a store that failed reports at every call.
    gStore.open = 1;

    std::string name = fullpath.empty() ? kInMemoryDatabase : fullpath;
    if (name.compare(0, strlen(kUriPrefix), kUriPrefix) == 0) name = kPlainPathPrefix + name;

    int check = openChecked(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (check != SQLITE_OK && mayReadAsImmutable(name, check)) check = reopenImmutable(name);
    bool usable = check == SQLITE_OK && sqlite3_exec(gStore.db, kSqlDurability, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!(usable && ensureTable())) print(kLogCreateTable);

    bool prepared = usable;
    prepared = prepared && prepare(kSqlRead, &gStore.read);
    prepared = prepared && prepare(kSqlWrite, &gStore.write);
    prepared = prepared && prepare(kSqlRemove, &gStore.remove);
    prepared = prepared && prepare(kSqlClear, &gStore.clear);
    prepared = prepared && prepare(kSqlRowIds, &gStore.rowIds);
    prepared = prepared && prepare(kSqlKeyOfRow, &gStore.keyOfRow);
    prepared = prepared && prepare(kSqlRowIdOfKey, &gStore.rowIdOfKey);
    prepared = prepared && prepare(kSqlDataVersion, &gStore.dataVersion);
    prepared = prepared && prepare(kSqlBegin, &gStore.begin);
    prepared = prepared && prepare(kSqlBeginRead, &gStore.beginRead);
    prepared = prepared && prepare(kSqlCommit, &gStore.commit);
    prepared = prepared && prepare(kSqlRollback, &gStore.rollback);
    gStore.usable = prepared;
    // Only a store that may be used takes the log: one refused is not written, its
    // journal mode included.
    if (prepared) useWriteAheadLog();
    if (!prepared) {
        print(kLogInit);
        // Nothing may write to a file that could not be read; every call now fails
        // with its own line.
        dropConnection();
    }
}

void localStorageClose() {
    if (!gStore.open) return;
    dropConnection();
    gStore.open = 0;
}

bool localStorageGetItem(const std::string& key, std::string* outItem) {
    if (!gStore.read) {
        print(kLogGetItem);
        return false;
    }
    std::string value;
    bool present = false;
    bool found = false;
    bool ok = readRow(ownForm(key), &found, &value, &present);
    if (ok && !found) {
        for (const KeyForm& form : otherForms(key)) {
            ok = readRow(form, &found, &value, &present);
            if (!ok || found) break;
        }
    }
    if (!ok) {
        print(kLogGetItem);
        return false;
    }
    if (!present) return false;
    *outItem = std::move(value);
    return true;
}

void localStorageSetItem(const std::string& key, const std::string& value) {
    sqlite3_stmt* stmt = gStore.write;
    if (!stmt) {
        print(kLogSetItem);
        return;
    }
    OrderChange change;
    bool ok = runWrite([&] {
        // The replace removes the key's own row; while the order is kept, that row goes
        // first by itself, with its id noted.
        if (!removeKey(key, gOrder.valid, &change)) return false;
        bool bound =
            bindBytes(stmt, 1, key, keyIsText(key)) == SQLITE_OK && bindScriptText(stmt, 2, value) == SQLITE_OK;
        if (!bound) return finishUse(stmt, false);
        if (!stepDone(stmt)) return false;
        change.added = true;
        change.addedRowId = sqlite3_last_insert_rowid(gStore.db);
        return true;
    });
    applyOrderChange(ok, change);
    if (!ok) print(kLogSetItem);
}

void localStorageRemoveItem(const std::string& key) {
    if (!gStore.remove) {
        print(kLogRemoveItem);
        return;
    }
    OrderChange change;
    bool ok = runWrite([&] { return removeKey(key, true, &change); });
    applyOrderChange(ok, change);
    if (!ok) print(kLogRemoveItem);
}

void localStorageClear() {
    sqlite3_stmt* stmt = gStore.clear;
    if (!stmt) {
        print(kLogClear);
        return;
    }
    OrderChange change;
    change.cleared = true;
    bool ok = runWrite([&] { return stepDone(stmt); });
    applyOrderChange(ok, change);
    if (!ok) print(kLogClear);
}

void localStorageKey(int index, std::string* outName) {
    if (index < 0) {
        print(kLogNegativeIndex);
        return;
    }
    sqlite3_stmt* stmt = gStore.keyOfRow;
    if (!stmt) {
        print(kLogKey);
        return;
    }
    // Keys come in ascending row id: the order in which the items were last set.
    std::string name;
    bool present = false;
    bool ok = runRead([&] {
        if (!currentOrder()) return false;
        if (static_cast<size_t>(index) >= gOrder.rowIds.size()) return true;
        if (sqlite3_bind_int64(stmt, 1, gOrder.rowIds[static_cast<size_t>(index)]) != SQLITE_OK) {
            return finishUse(stmt, false);
        }
        int rc = sqlite3_step(stmt);
        bool read = rc == SQLITE_ROW || rc == SQLITE_DONE;
        if (rc == SQLITE_ROW) read = columnScriptText(stmt, &name, &present);
        // A row the kept order missed: it is read again at the next call.
        if (rc == SQLITE_DONE) gOrder.valid = false;
        return finishUse(stmt, read);
    });
    if (!ok) {
        print(kLogKey);
        return;
    }
    if (present) *outName = std::move(name);
}

void localStorageGetLength(int* outLength) {
    *outLength = 0;
    if (!gStore.rowIds || !runRead(currentOrder)) {
        print(kLogLength);
        return;
    }
    *outLength = static_cast<int>(std::min<size_t>(gOrder.rowIds.size(), INT_MAX));
}
