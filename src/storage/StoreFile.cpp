#include "storage/StoreFile.h"

#include "base/Log.h"
#include "os/OS.h"
#include "storage/StoreWaits.h"

#include <cerrno>
#include <cstring>

namespace orvel {
namespace storage {

namespace {

// Anything named data (in any case) is the store's table or stands in its place; only an
// ordinary table, kept in the file (a root page), is one. A view or a virtual table in
// its place is no store: a save whose data is a view over an endless query would hold
// the game at its first read.
constexpr const char* kSqlTableKind =
    "SELECT type='table' AND rootpage>0 FROM sqlite_master WHERE name='data' COLLATE NOCASE;";
constexpr const char* kSqlCreateTable = "CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);";
// The row the key's index names, read from the table, with whether the table's row is
// there and holds the key asked for: an index older than its table (a copy written over
// the file while it was being written) names another key's row, or none, which
// quick_check does not see. The join reads the key from the table, never the index.
constexpr const char* kSqlRead =
    "SELECT t.value, t.key=?1 FROM (SELECT rowid AS id FROM data WHERE key=?1) AS i "
    "LEFT JOIN data AS t ON t.rowid=i.id;";
constexpr const char* kSqlWrite = "REPLACE INTO data (key, value) VALUES (?,?);";
constexpr const char* kSqlRemove = "DELETE FROM data WHERE key=?;";
constexpr const char* kSqlClear = "DELETE FROM data;";
// The order of the keys is the order of the row ids (StoreRows.h).
constexpr const char* kSqlRowIds = "SELECT rowid FROM data ORDER BY rowid ASC;";
constexpr const char* kSqlKeyOfRow = "SELECT key FROM data WHERE rowid=?;";
// The same check for every row the index names (StoreRows.h).
constexpr const char* kSqlRowIdOfKey =
    "SELECT i.id, t.key=?1 FROM (SELECT rowid AS id FROM data WHERE key=?1) AS i "
    "LEFT JOIN data AS t ON t.rowid=i.id;";
// Changes when the file changed under the connection: another connection's commit, of
// this process or another, or a file copied over it; never for its own commits.
constexpr const char* kSqlDataVersion = "PRAGMA data_version;";
// A plain statement would first take a read lock, and SQLite refuses at once, without
// waiting, to promote it while another process writes.
constexpr const char* kSqlBegin = "BEGIN IMMEDIATE;";
// Takes its read lock at its first read.
constexpr const char* kSqlBeginRead = "BEGIN;";
constexpr const char* kSqlCommit = "COMMIT;";
constexpr const char* kSqlRollback = "ROLLBACK;";
constexpr const char* kSqlJournalMode = "PRAGMA journal_mode;";
constexpr const char* kLogForm = "wal";
constexpr const char* kTruncatedForm = "truncate";
// The rollback journal, kept as an empty file between writes: of the journal's forms
// the fastest here that holds nothing at rest (bench/LocalStorageJournalBench.cpp), and
// under synchronous=FULL its emptying, which commits a write, is synced (the unlink of
// SQLite's default form is not). It is the connection's own setting, set at every open.
// Setting it also takes a file that another program put in the write-ahead log's form
// back to the rollback journal, once no one else has it open.
constexpr const char* kSqlRollbackJournal = "PRAGMA journal_mode=TRUNCATE;";
// Each call commits before it returns, so a killed process cannot take back what it
// wrote; FULL syncs the journal and the file at each commit, so a power loss cannot
// either.
constexpr const char* kSqlDurability = "PRAGMA synchronous=FULL;";
constexpr const char* kSqlQuickCheck = "PRAGMA quick_check;";
// Also compares every index with its table: a torn copy whose key index is older than
// its table fails it, where quick_check passes it.
constexpr const char* kSqlIntegrityCheck = "PRAGMA integrity_check;";
// Copies the connection's log into its file and empties it: busy (1) in the first
// column while another program keeps that from finishing. In the rollback journal's
// form it does nothing.
constexpr const char* kSqlEmptyLog = "PRAGMA wal_checkpoint(TRUNCATE);";
constexpr const char* kQuickCheckPassed = "ok";

// Beside the store: the log and the rollback journal, either of which may hold writes
// that the file itself lacks.
constexpr const char* kLogSuffix = "-wal";
constexpr const char* kJournalSuffix = "-journal";
// A store is opened as a file no one changes, read-only and without locks, only where
// nothing beside it can hold writes (see mayReadAsImmutable).
constexpr const char* kUriImmutable = "?immutable=1";
constexpr const char* kInMemoryDatabase = ":memory:";
// How often a wait for another program looks whether the file at the path changed.
constexpr std::chrono::milliseconds kLookWhileWaitingEvery{1};
// The folder that holds the store, made again when another program took it away.
constexpr unsigned kFolderMode = 0700;

constexpr const char* kLogBusyAtStart =
    "localStorage: the store is busy in another program: it finishes opening once that program lets go\n";
constexpr const char* kLogMoved =
    "localStorage: the store's file was replaced or removed by another program: it is opened again at its path\n";
constexpr const char* kLogDamaged =
    "localStorage: SQLite found the store's file damaged: nothing more is written to it, and it is read again once "
    "it changes\n";
// Filled with the error's text.
constexpr const char* kLogUnreadable =
    "localStorage: the store's file cannot be looked at (%s): reads and writes fail until it can\n";
constexpr const char* kLogCreateTable = "Error in CREATE TABLE\n";
constexpr const char* kLogInit = "Error initializing DB\n";

// The store's lines carry no tag: plain text to standard output.
void print(const char* line) { printDebugLog("%s", line); }

bool isBusy(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool isDamage(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool isFull(int rc) { return (rc & 0xff) == SQLITE_FULL; }

// Why an open that failed with rc refuses the file: a database SQLite finds damaged, or
// none it can use.
Refusal refusalOf(int rc) { return (rc & 0xff) == SQLITE_CORRUPT ? Refusal::kDamaged : Refusal::kNoStore; }

// A file system's answer that this process may not.
bool notPermitted(int error) { return error == EACCES || error == EPERM; }

ReopenCheck gReopenCheck = ReopenCheck::kByShape;

// integrity_check costs about 0.4 us a row more than quick_check, which costs about 3 ms
// a MB (bench/LocalStorageReopenBench.cpp): from this many bytes a row, counting the
// rows and checking every index keeps the reopen within twice the quick one's cost
// (100,000 rows of 200 B, 25 MB: 1.7 times); a store of many small rows (450,000 in
// 26 MB) would cost 3 times, and keeps quick_check.
constexpr int64_t kWholeCheckBytesPerRow = 200;
constexpr const char* kSqlCountRows = "SELECT count(*) FROM data;";

// A ready table's code: not a table, in kSqlTableKind's sense.
constexpr int kNotATable = SQLITE_MISMATCH;

// Whether a file beside the store holds anything, asked as SQLite asks it before it
// replays a log or a journal: through its file system layer, where an empty file is
// none.
bool holdsAnything(const std::string& path) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    int exists = 1;
    if (!vfs || vfs->xAccess(vfs, path.c_str(), SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK) return true;
    return exists != 0;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the process may write in the folder that holds path, asked through SQLite's
// file system layer: false on a read-only file system too.
bool folderWritable(const std::string& path) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    int writable = 1;
    if (!vfs || vfs->xAccess(vfs, folderOf(path).c_str(), SQLITE_ACCESS_READWRITE, &writable) != SQLITE_OK) {
        return true;
    }
    return writable != 0;
}

// The path as a URI of SQLite's: "file:" and the path with every byte but letters,
// digits, "-._~" and "/" written as %XX, so that none of them reads as a query.
std::string fileUri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    // "file://" and an empty authority: an absolute path may itself begin with "//".
    std::string uri = path.compare(0, 1, "/") == 0 ? "file://" : "file:";
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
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
// system (CANTOPEN). Such a store is left so when another program still had it open as
// it closed; it may be read as the file it is, read-only and without locks, when
// nothing beside it can hold writes the file lacks (no log to replay, no rollback
// journal). Anything else stays refused: never read without writes that were made.
bool mayReadAsImmutable(const std::string& name, int failure) {
    const bool readOnlyPlace = failure == SQLITE_READONLY_DIRECTORY ||
                               ((failure & 0xff) == SQLITE_CANTOPEN && holdsAnything(name) && !folderWritable(name));
    return readOnlyPlace && !holdsAnything(name + kLogSuffix) && !holdsAnything(name + kJournalSuffix);
}

// The folder of a store at a path, made by a write (for the player alone, as at the
// first start) where a save manager took it away. False with errno set where it could
// not be made.
bool makeFolderOf(const std::string& name) {
    const std::string folder = folderOf(name);
    return os::directoryExists(folder) || os::createDirectories(folder, kFolderMode);
}

}  // namespace

StoreFile& storeFile() {
    static StoreFile file;
    return file;
}

Outcome StoreFile::failed() {
    const int rc = sqlite3_extended_errcode(_db);
    return judged(rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_ERROR : rc);
}

// A statement that did not finish because the file at the path is no longer the one
// it ran on (a rename between the look and SQLite's own check, a copy landing inside
// it) is the caller's to run again on the file now there. A full disk is said first: the
// store's own write, rolled back, changed the file (and no one else could write to it
// meanwhile). A file found damaged is refused as an open's check refuses it.
Outcome StoreFile::judged(int rc) {
    const bool damage = _damageFound || isDamage(rc);
    _damageFound = false;
    if ((rc & 0xff) == SQLITE_FULL) {
        note();
        return Outcome::kFull;
    }
    if (changedAtPath()) return Outcome::kChanged;
    if (isBusy(rc)) return Outcome::kBusy;
    if (!damage) return Outcome::kFailed;
    // Looked at again once the path holds anything but the file found damaged.
    const os::FileStatus found = _watched >= 0 ? os::fileStatus(_watched) : os::fileStatus(_name);
    refuse(Refusal::kDamaged, kLogDamaged, false);
    _left = found;
    return Outcome::kRefused;
}

bool StoreFile::stepDone(sqlite3_stmt* stmt) {
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return ok;
}

// SQLite's busy handler: the wait of what runs now, if any. Another file come to the
// path meanwhile ends it, so that the caller looks again rather than wait on the old
// file. The path is looked at once a millisecond at most: the quick polls of a wait's
// start come every 50 microseconds.
int StoreFile::onBusy(void* self, int) {
    StoreFile& file = *static_cast<StoreFile*>(self);
    if (!file._wait) return 0;
    if (file._state != State::kMoved) {
        const Clock::time_point now = Clock::now();
        if (now - file._lookedWhileWaiting >= kLookWhileWaitingEvery) {
            file._lookedWhileWaiting = now;
            if (file.changedAtPath()) return 0;
        }
    }
    return file._wait->keepWaiting() ? 1 : 0;
}

bool StoreFile::inMemory() const { return _name == kInMemoryDatabase; }

void StoreFile::open(const std::string& name, Wait& wait) {
    if (_state != State::kClosed) return;
    UsingWait scope(*this, wait);
    _name = name;
    openAtPath(true);
}

void StoreFile::close() {
    if (_state == State::kClosed) return;
    takeRollbackJournal();
    closeConnection();
    _state = State::kClosed;
}

Outcome StoreFile::make(Wait& wait) {
    if (_state != State::kMissing) return Outcome::kDone;
    UsingWait scope(*this, wait);
    openAtPath(true);
    // A making leaves no store at the path only where the disk had no room for it.
    return _state == State::kMissing ? Outcome::kFull : Outcome::kDone;
}

void StoreFile::stop() { _state = State::kStopped; }

void StoreFile::resume() {
    if (_state != State::kStopped) return;
    if (!_db) {
        openAtPath(false);
        return;
    }
    finalizeStatements();
    _state = State::kMoved;
}

void StoreFile::look(Wait& wait) {
    if (_state == State::kClosed || _state == State::kStopped || inMemory()) return;
    UsingWait scope(*this, wait);
    const os::FileStatus atPath = os::fileStatus(_name);
    switch (_state) {
        case State::kOpen:
            if (atPath == _left) return;
            break;
        case State::kOpening:
            if (atPath == _left) {
                finishOpen(SQLITE_OK, false);
                return;
            }
            break;
        case State::kMoved: letGoThenOpen(); return;
        case State::kMissing:
        case State::kRefused:
            if (atPath != _left) openAtPath(false);
            return;
        default: return;
    }
    if (atPath.sameFile(_left)) {
        // Changed in place (a copy over it, another program's write): the same file, read
        // again from the start.
        closeConnection();
        openAtPath(false);
        return;
    }
    // A path that cannot be looked at is said once the old connection lets go.
    if (!atPath.error) print(kLogMoved);
    finalizeStatements();
    _state = State::kMoved;
    letGoThenOpen();
}

bool StoreFile::readyWithin(Wait& wait) {
    while (heldUp() && wait.keepWaiting()) look(wait);
    return ready();
}

// The file now at the path, opened over a new connection. Without make, nothing is
// made: no file there is kMissing. The file is held open first, so that what the store
// notes of it is the file the connection is on, or an older one (looked at again).
void StoreFile::openAtPath(bool make) {
    closeConnection();
    const bool memory = inMemory();
    if (make && !memory && !makeFolderOf(_name) && os::isNoRoom(errno)) return makingFull();
    int watchError = 0;
    if (!memory) {
        _watched = os::openToWatch(_name);
        if (_watched < 0) watchError = errno;
    }
    _left = _watched >= 0 ? os::fileStatus(_watched) : os::fileStatus(_name);
    // Nothing known of the path is not nothing there: a store behind a folder that may
    // not be searched would otherwise read as empty, and the game's first save land over
    // it. So with a file there that this process may not open (root's, after a restore).
    if (_left.error) return refuseUnreadable(_left.error);
    if (_left.exists && notPermitted(watchError)) return refuseUnreadable(watchError);
    if (!make && !memory && !_left.exists) return missing();
    // Another program's file (or a change in place) may be a torn copy that quick_check
    // passes: the reopen checks it whole where that costs at most twice the quick check,
    // before the game reads it. The start keeps quick_check, which is what the game's
    // start may spend.
    _reopening = !make;
    finishOpen(connect(_name, SQLITE_OPEN_READWRITE | (make ? SQLITE_OPEN_CREATE : 0)), make);
}

// The open from where it stopped: the file's check, its table, the statements.
// Another program's lock past the wait leaves it to be finished later; a file that
// fails its check, or whose table cannot be made or used, is refused, with the CREATE
// TABLE line where the table was at stake. Nothing is written to a file before it
// passed its check (quick_check reads every page and writes nothing): the player's
// data may still be recovered from a damaged one. A file without the table is no store
// yet (kMissing) unless the store is being made.
void StoreFile::finishOpen(int connected, bool make) {
    if (connected == SQLITE_CANTOPEN && !make && !os::fileStatus(_name).exists) return missing();
    if (connected == SQLITE_CANTOPEN && _db) {
        // Why the file could not be opened or made, as the file system said it.
        const int error = sqlite3_system_errno(_db);
        if (make && os::isNoRoom(error)) return makingFull();
        if (notPermitted(error)) return refuseUnreadable(error);
    }
    int check = connected != SQLITE_OK ? connected : checkFile();
    if (check == SQLITE_BUSY) return holdOpen(make);
    if (check != SQLITE_OK && mayReadAsImmutable(_name, check)) check = reopenImmutable();
    if (check == SQLITE_OK && sqlite3_exec(_db, kSqlDurability, nullptr, nullptr, nullptr) != SQLITE_OK) {
        check = SQLITE_ERROR;
    }
    if (check != SQLITE_OK) return refuse(refusalOf(check), kLogCreateTable, true);
    int rc = ensureTable(make);
    if (isBusy(rc)) return holdOpen(make);
    if (rc == SQLITE_NOTFOUND) return missing();
    // The table could not be made for lack of room: the disk is full, the file no less a
    // store to be.
    if (make && isFull(rc)) return makingFull();
    if (rc == kNotATable) return refuse(Refusal::kNoStore, nullptr, true);
    if (rc != SQLITE_OK) return refuse(refusalOf(rc), kLogCreateTable, true);
    rc = prepareStatements();
    if (isBusy(rc)) return holdOpen(make);
    if (rc != SQLITE_OK) return refuse(Refusal::kNoStore, nullptr, true);
    _state = State::kOpen;
    if (make) note();
    useTruncatedJournal();
}

// No store at the path (no file, or one without the table): nothing is held of it.
void StoreFile::missing() {
    closeConnection();
    _state = State::kMissing;
}

void StoreFile::makingFull() {
    missing();
    _left = os::fileStatus(_name);
}

// Another program holds the file: the open finishes at a later call or frame. Said
// where the game asked for the store (its start, a write that makes it), once.
void StoreFile::holdOpen(bool say) {
    if (say && _state != State::kOpening) print(kLogBusyAtStart);
    _state = State::kOpening;
}

// SQLITE_OK, or the code that stops the open (no file is read yet). The file is
// outside input (a save from anywhere): its schema runs nothing of its own (no trigger,
// no view, no function that is not harmless), and SQL cannot damage it on purpose.
int StoreFile::connect(const std::string& name, int flags) {
    ++_connection;
    if (sqlite3_open_v2(name.c_str(), &_db, flags, nullptr) != SQLITE_OK) return SQLITE_CANTOPEN;
    if (sqlite3_busy_handler(_db, onBusy, this) != SQLITE_OK) return SQLITE_ERROR;
    const bool guarded = sqlite3_db_config(_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) == SQLITE_OK &&
                         sqlite3_db_config(_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) == SQLITE_OK &&
                         sqlite3_db_config(_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr) == SQLITE_OK &&
                         sqlite3_db_config(_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr) == SQLITE_OK;
    return guarded ? SQLITE_OK : SQLITE_ERROR;
}

// One run of the open's check (quick_check, or integrity_check where the open checks
// the file whole): SQLITE_OK when intact, SQLITE_BUSY when another process kept the file
// locked past the wait, SQLITE_CORRUPT when damaged, or the code of what else failed
// (extended: SQLITE_READONLY_DIRECTORY, say, where the primary code says only read-only).
int StoreFile::checkFile() {
    auto failure = [this](int rc) { return isBusy(rc) ? SQLITE_BUSY : sqlite3_extended_errcode(_db); };
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(_db, wholeCheck() ? kSqlIntegrityCheck : kSqlQuickCheck, -1, &check, nullptr);
    if (rc != SQLITE_OK) {
        const int code = failure(rc);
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

// Whether this open runs integrity_check: a reopen, on a store whose rows are large
// enough for it (their count read from the table's pages, a fraction of the check's
// cost), or as the benchmarks set it. A file whose rows cannot be counted (no table, a
// lock) takes quick_check, which judges it.
bool StoreFile::wholeCheck() {
    if (!_reopening || gReopenCheck == ReopenCheck::kQuick) return false;
    if (gReopenCheck == ReopenCheck::kWhole) return true;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(_db, kSqlTableKind, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    const bool table = rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) != 0;
    sqlite3_finalize(stmt);
    if (!table) return false;
    stmt = nullptr;
    rc = sqlite3_prepare_v2(_db, kSqlCountRows, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    const int64_t rows = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    // A table that cannot be counted is damaged or locked: the check says which.
    if (rows < 0) return true;
    return rows == 0 || _left.size / rows >= kWholeCheckBytesPerRow;
}

// The store opened again as a file no one changes, and checked.
int StoreFile::reopenImmutable() {
    sqlite3_close(_db);
    _db = nullptr;
    const int rc = connect(fileUri(_name) + kUriImmutable, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    return rc == SQLITE_OK ? checkFile() : rc;
}

// A store that has its table is only read here, so that a reader in another program
// costs the open nothing. A missing table is made, where the store is being made, under
// the write lock like every write: two processes may start on a fresh folder together.
// SQLITE_OK; SQLITE_NOTFOUND for a missing table not made; kNotATable; or the code of
// what failed.
int StoreFile::ensureTable(bool make) {
    sqlite3_stmt* kind = nullptr;
    int rc = sqlite3_prepare_v2(_db, kSqlTableKind, -1, &kind, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(kind);
    const bool table = rc == SQLITE_ROW && sqlite3_column_int(kind, 0) != 0;
    sqlite3_finalize(kind);
    if (rc == SQLITE_ROW) return table ? SQLITE_OK : kNotATable;
    if (rc != SQLITE_DONE) return rc;
    if (!make) return SQLITE_NOTFOUND;
    // The journal's form first, so that the making's own transaction commits as every
    // write does (an emptied journal, synced), not by SQLite's default unlink.
    sqlite3_exec(_db, kSqlRollbackJournal, nullptr, nullptr, nullptr);
    rc = sqlite3_exec(_db, kSqlBegin, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(_db, kSqlCreateTable, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(_db, kSqlCommit, nullptr, nullptr, nullptr);
    if (!sqlite3_get_autocommit(_db)) sqlite3_exec(_db, kSqlRollback, nullptr, nullptr, nullptr);
    return rc;
}

namespace {
struct StatementText {
    sqlite3_stmt* Statements::*member;
    const char* sql;
};
constexpr StatementText kStatements[] = {
    {&Statements::read, kSqlRead},
    {&Statements::write, kSqlWrite},
    {&Statements::remove, kSqlRemove},
    {&Statements::clear, kSqlClear},
    {&Statements::rowIds, kSqlRowIds},
    {&Statements::keyOfRow, kSqlKeyOfRow},
    {&Statements::rowIdOfKey, kSqlRowIdOfKey},
    {&Statements::dataVersion, kSqlDataVersion},
    {&Statements::begin, kSqlBegin},
    {&Statements::beginRead, kSqlBeginRead},
    {&Statements::commit, kSqlCommit},
    {&Statements::rollback, kSqlRollback},
    {&Statements::journalMode, kSqlJournalMode},
    {&Statements::rollbackJournal, kSqlRollbackJournal},
};
}  // namespace

// SQLITE_OK once every statement is prepared, else the code of the one that failed
// (none is then kept). A data that is no table the statements can use fails here.
int StoreFile::prepareStatements() {
    for (const StatementText& statement : kStatements) {
        const int rc = sqlite3_prepare_v2(_db, statement.sql, -1, &(_sql.*statement.member), nullptr);
        if (rc != SQLITE_OK) {
            finalizeStatements();
            return rc;
        }
    }
    return SQLITE_OK;
}

// Finalizing ends each statement whatever its last step did, so those codes are not
// judged.
void StoreFile::finalizeStatements() {
    for (const StatementText& statement : kStatements) {
        sqlite3_finalize(_sql.*statement.member);
        _sql.*statement.member = nullptr;
    }
}

// The connection closes, or, should SQLite still hold it busy, is released as soon as
// it can be; then the file held to watch it (closing that drops every lock the process
// holds on the file, so never before). The state is the caller's to set.
void StoreFile::closeConnection() {
    finalizeStatements();
    if (_db && sqlite3_close(_db) != SQLITE_OK) sqlite3_close_v2(_db);
    _db = nullptr;
    os::closeWatched(_watched);
    _watched = -1;
}

// A file found unusable: nothing may write to a file that could not be read. Said as it
// is first found so; a file that changes and still is no store (a restore still being
// written) says nothing more.
void StoreFile::refuse(Refusal refusal, const char* line, bool openFailed) {
    if (_state != State::kRefused || refusal != _refusal) {
        if (line) print(line);
        // An open's failure, as the game has always been told it.
        if (_state != State::kRefused && openFailed) print(kLogInit);
        ++_refusalNumber;
    }
    closeConnection();
    _state = State::kRefused;
    _refusal = refusal;
}

void StoreFile::refuseUnreadable(int error) {
    if (_state != State::kRefused || _refusal != Refusal::kUnreadable) printDebugLog(kLogUnreadable, strerror(error));
    _unreadableError = error;
    refuse(Refusal::kUnreadable, nullptr, true);
}

bool StoreFile::journalIn(const char* form) {
    const bool row = sqlite3_step(_sql.journalMode) == SQLITE_ROW;
    const char* mode = row ? reinterpret_cast<const char*>(sqlite3_column_text(_sql.journalMode, 0)) : nullptr;
    const bool in = mode && strcmp(mode, form) == 0;
    sqlite3_reset(_sql.journalMode);
    return in;
}

// Also where the connection fell back to SQLite's default form: it does when it finds a
// file it saw in the log's form back in the rollback journal's.
void StoreFile::takeRollbackJournal() {
    if (ready() && !journalIn(kTruncatedForm)) useTruncatedJournal();
}

void StoreFile::useTruncatedJournal() {
    if (!ready() || sqlite3_db_readonly(_db, "main") != 0) return;
    const bool log = journalIn(kLogForm);
    // Only the last connection can leave the log: nobody waits for the others.
    Wait none = Wait::upTo(Clock::duration(0));
    UsingWait scope(*this, none);
    sqlite3_step(_sql.rollbackJournal);
    sqlite3_reset(_sql.rollbackJournal);
    // Leaving the log writes the file's header.
    if (log && !journalIn(kLogForm)) note();
}

// Whether another connection (a second game, a save editor) is writing the old file:
// its journal lies at the path's journal name, where SQLite would take it for the new
// file's and play it back into it, and it holds the old file's write lock. A lock with
// no journal (a backup tool's, say) is no write: nothing of it can reach the new file.
bool StoreFile::oldFileBeingWritten() const {
    sqlite3_file* file = nullptr;
    if (!_db || !holdsAnything(_name + kJournalSuffix) ||
        sqlite3_file_control(_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods) {
        return false;
    }
    int reserved = 0;
    return file->pMethods->xCheckReservedLock(file, &reserved) == SQLITE_OK && reserved != 0;
}

// The old file's log (where another program put it in the log's form) copied into it
// and emptied, so that nothing at the path's log name is taken for the new file's. A
// reader of the log in another program keeps it from finishing: false then, tried again
// later. Any other failure leaves nothing more to try.
bool StoreFile::logEmptied() {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(_db, kSqlEmptyLog, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    const bool emptied = rc == SQLITE_ROW ? sqlite3_column_int(stmt, 0) == 0 : !isBusy(rc);
    sqlite3_finalize(stmt);
    return emptied;
}

void StoreFile::letGoThenOpen() {
    if (!_db || (!oldFileBeingWritten() && logEmptied())) openAtPath(false);
}

void StoreFile::note() {
    if (inMemory()) return;
    if (_watched < 0) _watched = os::openToWatch(_name);
    _left = os::fileStatus(_watched);
}

bool StoreFile::changedAtPath() const { return !inMemory() && os::fileStatus(_name) != _left; }

void setReopenCheck(ReopenCheck check) { gReopenCheck = check; }

}  // namespace storage
}  // namespace orvel
