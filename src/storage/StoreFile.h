// The store's file: one SQLite connection to the file at the store's path, the
// statements every call reuses, and the one state that every call and frame reads.
//
// The file stays one file between calls, so that players and their tools may copy,
// sync and restore it as one: writes go through SQLite's rollback journal, which holds
// anything only inside a write (at rest it is absent or empty). A copy of the file
// alone holds every committed write; a file copied over it in place is read as it now
// is (SQLite checks the file's change counter at each read); a file renamed over it,
// or its removal, is noticed (noticeMove) and the path opened again. Where another
// program has put the file in the write-ahead log's form, the store takes it back to
// the rollback journal as soon as no one else has it open.
// Main thread only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace orvel {
namespace storage {

enum class State {
    kClosed,   // never opened, or closed
    kOpening,  // another program held the file at the open: it finishes at a later call or frame
    kOpen,     // ready
    // The file at the path is no longer the one that was open: the path opens again as
    // soon as no write of another program on the old file is under way (its journal
    // lies beside the path, where the new file would take it for its own).
    kMoved,
    kRefused,  // the file could not be used: every call fails with its line
};

// What a write or a read came to: done, refused as busy (nothing written), or failed.
enum class Outcome { kDone, kBusy, kFailed };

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
    sqlite3_stmt* rollbackJournal = nullptr;  // the journal's form
};

class StoreFile {
public:
    // From kClosed: opens the file at name within the wait set. kOpening while another
    // program holds it (with a line), kOpen once ready, kRefused when it cannot be used
    // (with its lines).
    void open(const std::string& name);
    // Closes the connection, the file taken back to the rollback journal where it can
    // be. kClosed.
    void close();

    // Before each call and at each frame: whether the file at the path is still the one
    // open. After a move the path opens again at once, unless another program's write
    // on the old file is under way (kMoved until it ends).
    void noticeMove();
    // kOpening and kMoved made ready, for as long as the wait set allows. True when
    // ready.
    bool openWithinWait();
    // The file back in the rollback journal's form where another program put it in the
    // log's, tried without waiting.
    void takeRollbackJournal();

    State state() const { return _state; }
    bool ready() const { return _state == State::kOpen; }
    // Another program holds the open up (kOpening), or a write of its on the replaced
    // file (kMoved).
    bool heldUp() const { return _state == State::kOpening || _state == State::kMoved; }
    const std::string& name() const { return _name; }
    // A new number for each connection opened: what was read over one connection says
    // nothing of what another reads.
    uint64_t connection() const { return _connection; }
    sqlite3* db() const { return _db; }
    const Statements& sql() const { return _sql; }

    // One write (body: its statements, each reset after use) in its own transaction,
    // which takes the write lock at its start: there the busy wait applies. Nothing is
    // written unless it comes to kDone.
    template <typename Body>
    Outcome write(Body&& body);
    // Reads (body) in one read transaction, so that they agree.
    template <typename Body>
    Outcome read(Body&& body);

    // The outcome of a statement's code.
    static Outcome outcomeOf(int rc);
    // What the connection's last failed statement came to: kBusy or kFailed.
    Outcome failed() const;
    // One step that must finish the statement, then its reset.
    static bool stepDone(sqlite3_stmt* stmt);

private:
    enum class Opened { kReady, kBusy, kRefused };

    void openAtPath(bool sayBusy);
    void afterOpen(Opened opened, bool sayBusy);
    Opened finishOpen(int openCode);
    int openConnection(const std::string& name, int flags);
    int quickCheck();
    int reopenImmutable();
    int ensureTable();
    int prepareStatements();
    void finalizeStatements();
    void closeConnection();
    void refuse();
    bool fileMoved() const;
    bool oldFileBeingWritten() const;

    State _state = State::kClosed;
    std::string _name;  // as SQLite was given it
    uint64_t _connection = 0;
    sqlite3* _db = nullptr;
    Statements _sql;
};

// The store's one file.
StoreFile& storeFile();

template <typename Body>
Outcome StoreFile::write(Body&& body) {
    int rc = sqlite3_step(_sql.begin);
    sqlite3_reset(_sql.begin);
    if (rc != SQLITE_DONE) return outcomeOf(rc);
    if (body()) {
        rc = sqlite3_step(_sql.commit);
        sqlite3_reset(_sql.commit);
    } else {
        rc = sqlite3_errcode(_db);
        // Never taken for written.
        if (outcomeOf(rc) == Outcome::kDone || rc == SQLITE_ROW) rc = SQLITE_ERROR;
    }
    if (!sqlite3_get_autocommit(_db)) stepDone(_sql.rollback);
    return outcomeOf(rc);
}

template <typename Body>
Outcome StoreFile::read(Body&& body) {
    const bool ok = stepDone(_sql.beginRead) && body() && stepDone(_sql.commit);
    // Judged before the rollback, which sets the connection's code again.
    const Outcome outcome = ok ? Outcome::kDone : failed();
    if (!sqlite3_get_autocommit(_db)) stepDone(_sql.rollback);
    return outcome;
}

}  // namespace storage
}  // namespace orvel
