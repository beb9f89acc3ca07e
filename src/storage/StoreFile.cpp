#include "storage/StoreFile.h"

#include "base/Log.h"
#include "os/OS.h"
#include "storage/StoreWaits.h"

#include <cstring>

namespace orvel {
namespace storage {

namespace {

// Anything named data (a view too) is the store's table or stands in its place.
constexpr const char* kSqlTableExists = "SELECT 1 FROM sqlite_master WHERE name='data';";
constexpr const char* kSqlCreateTable = "CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);";
constexpr const char* kSqlRead = "SELECT value FROM data WHERE key=?;";
constexpr const char* kSqlWrite = "REPLACE INTO data (key, value) VALUES (?,?);";
constexpr const char* kSqlRemove = "DELETE FROM data WHERE key=?;";
constexpr const char* kSqlClear = "DELETE FROM data;";
// The order of the keys is the order of the row ids (StoreRows.h).
constexpr const char* kSqlRowIds = "SELECT rowid FROM data ORDER BY rowid ASC;";
constexpr const char* kSqlKeyOfRow = "SELECT key FROM data WHERE rowid=?;";
constexpr const char* kSqlRowIdOfKey = "SELECT rowid FROM data WHERE key=?;";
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
// The rollback journal, kept as an empty file between writes: of the journal's forms
// the fastest here that holds nothing at rest (bench/LocalStorageJournalBench.cpp).
// Setting it also takes a file that another program put in the write-ahead log's form
// back to the rollback journal, once no one else has it open.
constexpr const char* kSqlRollbackJournal = "PRAGMA journal_mode=TRUNCATE;";
// Each call commits before it returns, so a killed process cannot take back what it
// wrote; FULL syncs the journal and the file at each commit, so a power loss cannot
// either.
constexpr const char* kSqlDurability = "PRAGMA synchronous=FULL;";
constexpr const char* kSqlQuickCheck = "PRAGMA quick_check;";
constexpr const char* kQuickCheckPassed = "ok";

// Beside the store: the log and the rollback journal, either of which may hold writes
// that the file itself lacks.
constexpr const char* kLogSuffix = "-wal";
constexpr const char* kJournalSuffix = "-journal";
// A store is opened as a file no one changes, read-only and without locks, only where
// nothing beside it can hold writes (see mayReadAsImmutable).
constexpr const char* kUriImmutable = "?immutable=1";
constexpr const char* kInMemoryDatabase = ":memory:";
// The folder that holds the store, made again when another program took it away.
constexpr unsigned kFolderMode = 0700;

constexpr const char* kLogBusyAtStart =
    "localStorage: the store is busy in another program: it finishes opening once that program lets go\n";
constexpr const char* kLogMoved =
    "localStorage: the store's file was replaced or removed by another program: it is opened again at its path\n";
constexpr const char* kLogCreateTable = "Error in CREATE TABLE\n";
constexpr const char* kLogInit = "Error initializing DB\n";

// The store's lines carry no tag: plain text to standard output.
void print(const char* line) { printDebugLog("%s", line); }

bool isBusy(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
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

// The folder of a store at a path, made again (for the player alone, as at the first
// start) when a save manager archived it away mid-run.
void makeFolderOf(const std::string& name) {
    if (name == kInMemoryDatabase) return;
    const std::string folder = folderOf(name);
    if (!os::directoryExists(folder)) os::createDirectories(folder, kFolderMode);
}

}  // namespace

StoreFile& storeFile() {
    static StoreFile file;
    return file;
}

Outcome StoreFile::outcomeOf(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return Outcome::kDone;
    return isBusy(rc) ? Outcome::kBusy : Outcome::kFailed;
}

Outcome StoreFile::failed() const {
    return outcomeOf(sqlite3_errcode(_db)) == Outcome::kBusy ? Outcome::kBusy : Outcome::kFailed;
}

bool StoreFile::stepDone(sqlite3_stmt* stmt) {
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return ok;
}

void StoreFile::open(const std::string& name) {
    if (_state != State::kClosed) return;
    _name = name;
    openAtPath(true);
}

void StoreFile::close() {
    if (_state == State::kClosed) return;
    takeRollbackJournal();
    closeConnection();
    _state = State::kClosed;
}

// The open of the file at the path, within the wait set.
void StoreFile::openAtPath(bool sayBusy) {
    makeFolderOf(_name);
    _state = State::kOpening;
    afterOpen(finishOpen(openConnection(_name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)), sayBusy);
}

// The state an open came to: kOpening while another program holds the file (busy is
// another program at work, never a damaged file), kRefused, or kOpen.
void StoreFile::afterOpen(Opened opened, bool sayBusy) {
    if (opened == Opened::kBusy) {
        _state = State::kOpening;
        if (sayBusy) print(kLogBusyAtStart);
    } else if (opened == Opened::kRefused) {
        refuse();
    } else {
        _state = State::kOpen;
        takeRollbackJournal();
    }
}

// The open from where it stopped: the file's check, its table, the statements.
// Another program's lock past the wait leaves it to be finished later; a file that
// fails its check, or whose table cannot be made or used, is refused, with the CREATE
// TABLE line where the table was at stake. Nothing is written to a file before it
// passed its check (quick_check reads every page and writes nothing): the player's
// data may still be recovered from a damaged one.
StoreFile::Opened StoreFile::finishOpen(int openCode) {
    int check = openCode != SQLITE_OK ? openCode : quickCheck();
    if (check == SQLITE_BUSY) return Opened::kBusy;
    if (check != SQLITE_OK && mayReadAsImmutable(_name, check)) check = reopenImmutable();
    if (check != SQLITE_OK || sqlite3_exec(_db, kSqlDurability, nullptr, nullptr, nullptr) != SQLITE_OK) {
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
    return rc == SQLITE_OK ? Opened::kReady : Opened::kRefused;
}

// SQLITE_OK, or the code that stops the open (no file is read yet).
int StoreFile::openConnection(const std::string& name, int flags) {
    ++_connection;
    if (sqlite3_open_v2(name.c_str(), &_db, flags, nullptr) != SQLITE_OK) return SQLITE_CANTOPEN;
    if (sqlite3_busy_handler(_db, onBusy, nullptr) != SQLITE_OK) return SQLITE_ERROR;
    return SQLITE_OK;
}

// One run of quick_check: SQLITE_OK when intact, SQLITE_BUSY when another process kept
// the file locked past the wait, SQLITE_CORRUPT when damaged, or the code of what else
// failed (extended: SQLITE_READONLY_DIRECTORY, say, where the primary code says only
// read-only).
int StoreFile::quickCheck() {
    auto failure = [this](int rc) { return isBusy(rc) ? SQLITE_BUSY : sqlite3_extended_errcode(_db); };
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(_db, kSqlQuickCheck, -1, &check, nullptr);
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

// The store opened again as a file no one changes, and checked.
int StoreFile::reopenImmutable() {
    sqlite3_close(_db);
    _db = nullptr;
    const int rc = openConnection(fileUri(_name) + kUriImmutable, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    return rc == SQLITE_OK ? quickCheck() : rc;
}

// A store that has its table is only read here, so that a reader in another program
// costs the open nothing. A missing table is made under the write lock, like every
// write: two processes may start on a fresh folder together. SQLITE_OK, or the code of
// what failed.
int StoreFile::ensureTable() {
    sqlite3_stmt* exists = nullptr;
    int rc = sqlite3_prepare_v2(_db, kSqlTableExists, -1, &exists, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(exists);
    sqlite3_finalize(exists);
    if (rc != SQLITE_DONE) return rc == SQLITE_ROW ? SQLITE_OK : rc;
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
// it can be. The state is the caller's to set.
void StoreFile::closeConnection() {
    finalizeStatements();
    if (_db && sqlite3_close(_db) != SQLITE_OK) sqlite3_close_v2(_db);
    _db = nullptr;
}

// A file found unusable: every call now fails with its own line. Nothing may write to
// a file that could not be read.
void StoreFile::refuse() {
    print(kLogInit);
    closeConnection();
    _state = State::kRefused;
}

void StoreFile::takeRollbackJournal() {
    if (!ready() || sqlite3_db_readonly(_db, "main") != 0) return;
    // Only the last connection can leave the log: nobody waits for the others.
    sqlite3_busy_handler(_db, nullptr, nullptr);
    sqlite3_step(_sql.rollbackJournal);
    sqlite3_reset(_sql.rollbackJournal);
    sqlite3_busy_handler(_db, onBusy, nullptr);
}

// A sync tool or a save manager may rename another file over the store's, or remove it.
bool StoreFile::fileMoved() const {
    int moved = 0;
    return _db && sqlite3_file_control(_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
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

void StoreFile::noticeMove() {
    if ((_state != State::kOpening && _state != State::kOpen) || !fileMoved()) return;
    print(kLogMoved);
    finalizeStatements();
    _state = State::kMoved;
    if (oldFileBeingWritten()) return;
    closeConnection();
    openAtPath(false);
}

bool StoreFile::openWithinWait() {
    for (;;) {
        if (_state == State::kOpening) {
            afterOpen(finishOpen(SQLITE_OK), false);
        } else if (_state == State::kMoved && !oldFileBeingWritten()) {
            closeConnection();
            openAtPath(false);
        }
        if (!heldUp()) return ready();
        if (!keepWaiting()) return false;
    }
}

}  // namespace storage
}  // namespace orvel
