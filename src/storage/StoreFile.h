// The store's file: one SQLite connection to the file at the store's path, the
// statements every call reuses, and the one state that every call and frame reads.
//
// The file stays one file between calls, so that players and their tools may copy,
// sync and restore it as one: writes go through SQLite's rollback journal, which holds
// anything only inside a write (at rest it is absent or empty). The store believes
// only what it checks: before each call and at each frame it compares the file at its
// path (links followed) with the file it left after its own last open or write (device,
// inode, size, modification and change times). Anything else there is another
// program's work (a copy written in place, a restore by rename, a folder moved back, a
// file written in pieces) and is read afresh, from the start, over a new connection:
// no page the old connection holds is trusted. Where another program has put the file
// in the write-ahead log's form, the store takes it back to the rollback journal as
// soon as no one else has it open.
// Main thread only.
#pragma once

#include "os/OS.h"
#include "storage/StoreWaits.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace orvel {
namespace storage {

enum class State {
    kClosed,  // never opened, or closed
    // No store at the path: no file (or no folder), or a file without the store's table.
    // Reads answer as an empty store; only a write makes it (folder, file and table). A
    // making that met a full disk leaves it here too, for the next write to make.
    kMissing,
    kOpening,  // another program held the file as it was opened: it finishes at a later call or frame
    kOpen,     // ready
    // Another file is at the path (or none), and the connection to the old one cannot let
    // go yet: another program's write on the old file is under way (its journal lies at
    // the path's journal name), or the old file's log could not be emptied (it lies at the
    // path's log name). Either would be taken for the new file's own. Reads wait; writes
    // are kept.
    kMoved,
    // The file at the path is not a store SQLite can use (damaged, no database, a folder,
    // a restore not yet whole, a data that is no table), or it cannot be looked at or
    // opened (a folder on the way that may not be searched, a file of another user's):
    // nothing is written to it, and reads and writes fail, since a write made then may
    // rest on a read that failed. It is looked at again when it changes, not before,
    // across a relaunch too.
    kRefused,
    // The game is ending: a read that waited for another program was stopped by a
    // termination signal. No call answers and no write is taken, until the exit's flush
    // (resume) or the next open.
    kStopped,
};

// Why a store is kRefused.
enum class Refusal {
    kNoStore,     // no database SQLite can use as the store
    kDamaged,     // SQLite's check, a statement or a row under another key found it damaged
    kUnreadable,  // the path cannot be looked at, or the file opened (permission)
};

// What a write or a read came to: done; refused as busy (nothing written); the file at
// the path changed under it (nothing written, look again); the file found damaged as it
// ran (nothing written; the store is now kRefused); no room left on the disk (nothing
// written); or failed.
enum class Outcome { kDone, kBusy, kChanged, kRefused, kFull, kFailed };

// Whether a write that came to outcome is kept, to be written later: the store could not
// take it now, and nothing of it says the write itself is wrong.
inline bool keptForLater(Outcome outcome) {
    return outcome == Outcome::kBusy || outcome == Outcome::kChanged || outcome == Outcome::kRefused ||
           outcome == Outcome::kFull;
}

// The statements of an open store (all null unless it is kOpen).
struct Statements {
    sqlite3_stmt* read = nullptr;        // a key's value
    sqlite3_stmt* write = nullptr;       // a key and its value, as a new row
    sqlite3_stmt* remove = nullptr;      // a key's row
    sqlite3_stmt* clear = nullptr;       // every row
    sqlite3_stmt* rowIds = nullptr;      // the rows' ids, in key order
    sqlite3_stmt* keyOfRow = nullptr;    // the key of a row id
    sqlite3_stmt* rowIdOfKey = nullptr;  // the row id of a key
    sqlite3_stmt* dataVersion = nullptr;
    sqlite3_stmt* begin = nullptr;  // a write's transaction
    sqlite3_stmt* beginRead = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* rollback = nullptr;
    sqlite3_stmt* journalMode = nullptr;      // the journal's form now
    sqlite3_stmt* rollbackJournal = nullptr;  // the journal's form set
};

class StoreFile {
public:
    // The game's start, from kClosed: the store at name opened within the wait, and made
    // (folder, file, table) where there is none.
    void open(const std::string& name, Wait& wait);
    // Closes the connection, the file taken back to the rollback journal where it can
    // be. kClosed.
    void close();

    // Before each call and at each frame: the state brought up to the file now at the
    // path. Another file there, or the file changed in place, is opened afresh (the old
    // connection first letting go, kMoved until it can); a missing one is kMissing; a
    // file that is no store, kRefused until it changes. What another program's lock
    // holds up (an open, a let-go) is tried within the wait.
    void look(Wait& wait);
    // Looks again within the wait while another program holds the store up. True once
    // it is ready.
    bool readyWithin(Wait& wait);
    // A write's, in kMissing: the store made at the path. kFull where the disk had no
    // room for it (still kMissing: made again at the next write), else kDone.
    Outcome make(Wait& wait);
    // A termination signal stopped a read: kStopped, the connection kept as it is.
    void stop();
    // The exit's flush, after a stop: the connection lets go and the path is opened
    // again, as after a move.
    void resume();
    // The file back in the rollback journal's TRUNCATE form where another program put it
    // in the log's, tried without waiting.
    void takeRollbackJournal();

    State state() const { return _state; }
    Refusal refusal() const { return _refusal; }
    // What kept the file from being looked at or opened (an errno), in Refusal::kUnreadable.
    int unreadableError() const { return _unreadableError; }
    // A new number at each refusal that names another cause or follows a usable store.
    uint64_t refusalNumber() const { return _refusalNumber; }
    bool ready() const { return _state == State::kOpen; }
    // Another program holds the open up (kOpening), or the old file's let-go (kMoved).
    bool heldUp() const { return _state == State::kOpening || _state == State::kMoved; }
    const std::string& name() const { return _name; }
    // A new number for each connection opened: what was read over one connection says
    // nothing of what another reads.
    uint64_t connection() const { return _connection; }
    sqlite3* db() const { return _db; }
    const Statements& sql() const { return _sql; }

    // One write (body: its statements, each reset after use) in its own transaction,
    // which takes the write lock at its start: there the wait applies. Nothing is
    // written unless it comes to kDone.
    template <typename Body>
    Outcome write(Wait& wait, Body&& body);
    // Reads (body) in one read transaction, so that they agree.
    template <typename Body>
    Outcome read(Wait& wait, Body&& body);
    // What the connection's last failed statement came to: kBusy, kChanged, kRefused,
    // kFull or kFailed.
    Outcome failed();
    // A statement read a row that is not the one it asked for (an index that does not
    // match its table): the file is damaged, as when SQLite says so.
    void foundDamaged() { _damageFound = true; }

    // One step that must finish the statement, then its reset.
    static bool stepDone(sqlite3_stmt* stmt);

private:
    // The wait of what runs now (SQLite's busy handler waits on it), for one scope.
    class UsingWait {
    public:
        UsingWait(StoreFile& file, Wait& wait) : _file(file), _outer(file._wait) { file._wait = &wait; }
        ~UsingWait() { _file._wait = _outer; }

    private:
        StoreFile& _file;
        Wait* _outer;
    };
    static int onBusy(void* file, int);

    // The steps of an open, in order: the connection to the file now at the path, its
    // check, its table and statements; then the state they came to.
    void openAtPath(bool make);
    void finishOpen(int connected, bool make);
    void holdOpen(bool say);
    void missing();
    int connect(const std::string& name, int flags);
    int checkFile();
    bool wholeCheck();
    int reopenImmutable();
    int ensureTable(bool make);
    int prepareStatements();
    // openFailed: the Part's open line follows, where the store was not refused already.
    void refuse(Refusal refusal, const char* line, bool openFailed);
    // The path could not be looked at, or the file opened (error: the errno): refused.
    void refuseUnreadable(int error);
    // The making met a full disk: no store yet, and the next write makes it again.
    void makingFull();
    // After another file came to the path: the old connection lets go once nothing of
    // the old file can be taken for the new one's, and the path opens again.
    void letGoThenOpen();
    bool oldFileBeingWritten() const;
    bool logEmptied();

    bool inMemory() const;
    // Whether the journal's form now is form (as PRAGMA journal_mode names it).
    bool journalIn(const char* form);
    // The rollback journal in its TRUNCATE form, from any other (the log's included),
    // tried without waiting.
    void useTruncatedJournal();
    // The file as the store leaves it, after its own change to it.
    void note();
    // Whether the file at the path is no longer the one the store left.
    bool changedAtPath() const;
    // What a failed statement's code (or a damage found) came to; a file found damaged is
    // refused here. Judged before a rollback, which sets the connection's code again.
    Outcome judged(int rc);
    void finalizeStatements();
    void closeConnection();

    State _state = State::kClosed;
    std::string _name;  // as SQLite was given it
    uint64_t _connection = 0;
    sqlite3* _db = nullptr;
    Statements _sql;
    // The file the connection is on, held open to ask after it, and what it was as the
    // store left it (in kMissing and kRefused: what was at the path then).
    int _watched = -1;
    os::FileStatus _left;
    Wait* _wait = nullptr;
    Refusal _refusal = Refusal::kNoStore;
    int _unreadableError = 0;
    uint64_t _refusalNumber = 0;
    bool _reopening = false;                // this open is a reopen after another program's change
    bool _damageFound = false;              // since the start of the current read or write
    Clock::time_point _lookedWhileWaiting;  // the busy handler's last look at the path
};

// The store's one file.
StoreFile& storeFile();

// Which check the reopen after another program's change runs: integrity_check where the
// store's rows are large enough for it to cost at most twice quick_check (the store's
// own), or either always (benchmarks set them to compare).
enum class ReopenCheck { kByShape, kQuick, kWhole };
void setReopenCheck(ReopenCheck check);

template <typename Body>
Outcome StoreFile::write(Wait& wait, Body&& body) {
    UsingWait scope(*this, wait);
    _damageFound = false;
    int rc = sqlite3_step(_sql.begin);
    sqlite3_reset(_sql.begin);
    if (rc == SQLITE_DONE) {
        if (body()) {
            rc = sqlite3_step(_sql.commit);
            sqlite3_reset(_sql.commit);
        } else {
            rc = SQLITE_ERROR;
        }
    }
    int failure = SQLITE_OK;
    if (rc != SQLITE_DONE) {
        failure = sqlite3_extended_errcode(_db);
        // Never taken for written.
        if (failure == SQLITE_OK || failure == SQLITE_ROW || failure == SQLITE_DONE) failure = SQLITE_ERROR;
    }
    if (!sqlite3_get_autocommit(_db)) stepDone(_sql.rollback);
    if (failure != SQLITE_OK) return judged(failure);
    note();
    return Outcome::kDone;
}

template <typename Body>
Outcome StoreFile::read(Wait& wait, Body&& body) {
    UsingWait scope(*this, wait);
    _damageFound = false;
    const bool ok = stepDone(_sql.beginRead) && body() && stepDone(_sql.commit);
    const int rc = ok ? SQLITE_OK : sqlite3_extended_errcode(_db);
    if (!sqlite3_get_autocommit(_db)) stepDone(_sql.rollback);
    return ok ? Outcome::kDone : judged(rc);
}

}  // namespace storage
}  // namespace orvel
