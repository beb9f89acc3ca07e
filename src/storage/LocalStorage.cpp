// The local-storage operations over the store's parts: the file, its connection and
// its state (StoreFile.h), its rows and key order (StoreRows.h), the writes kept for
// another program's lock (KeptWrites.h), how text is stored (KeyForms.h) and how long
// anything waits (StoreWaits.h). Keys and values only ever travel as bound parameters,
// with their lengths. Main thread only (process-wide state, no lock).
#include "storage/LocalStorage.h"

#include "base/Log.h"
#include "storage/KeptWrites.h"
#include "storage/StoreFile.h"
#include "storage/StoreRows.h"
#include "storage/StoreWaits.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

using namespace orvel::storage;

constexpr const char* kInMemoryDatabase = ":memory:";
// SQLite takes a name that starts with "file:" as a URI with options of its own.
constexpr const char* kUriPrefix = "file:";
constexpr const char* kPlainPathPrefix = "./";

// The exit's wait is made of tries this long, each after a look for a moved file, as a
// frame's is.
constexpr std::chrono::milliseconds kExitTry{5};

// Filled with the number of keys, "key" or "keys", and " and a clear" when one is kept.
constexpr const char* kLogKeptLostAtExit =
    "localStorage: the store was still busy in another program at exit: %zu %s%s not saved\n";
constexpr const char* kLogKeptRefused = "localStorage: the kept writes could not be written: %zu %s%s not saved\n";
constexpr const char* kLogReadStopped =
    "localStorage: the game is ending while a read waits for another program: the script that read stops there, "
    "and the store takes no more writes\n";
constexpr const char* kLogGetItem = "Error in localStorage.getItem()\n";
constexpr const char* kLogSetItem = "Error in localStorage.setItem()\n";
constexpr const char* kLogRemoveItem = "Error in localStorage.removeItem()\n";
constexpr const char* kLogClear = "Error in localStorage.clear()\n";
constexpr const char* kLogNegativeIndex = "Error in input localStorage index Less than zero\n";
constexpr const char* kLogKey = "Error in localStorage.key(n)\n";
constexpr const char* kLogLength = "Error in localStorage.length\n";

// A read that waited for another program was stopped by a termination signal: the
// script that asked never gets an answer, and nothing it, or another script, would save
// for the value it did not get may land. Until the next open.
bool gStopped = false;

StoreFile& file() { return storeFile(); }
KeptWrites& kept() { return keptWrites(); }

void print(const char* line) { orvel::printDebugLog("%s", line); }

// After the file's own steps (an open, a move): a file refused takes the writes kept
// for it.
void dropKeptIfRefused() {
    if (file().state() == State::kRefused) kept().drop(kLogKeptRefused);
}

void noticeMove() {
    file().noticeMove();
    dropKeptIfRefused();
}

bool openWithinWait() {
    const bool ready = file().openWithinWait();
    dropKeptIfRefused();
    return ready;
}

// What another program's lock held up (the open, the kept writes), done as far as it
// can be within the wait set.
enum class CaughtUp { kReady, kHeld, kGone };

CaughtUp catchUp() {
    if (!openWithinWait()) return file().heldUp() ? CaughtUp::kHeld : CaughtUp::kGone;
    if (!kept().empty() && kept().write() == Outcome::kBusy) return CaughtUp::kHeld;
    return CaughtUp::kReady;
}

// A write of the game's: a file moved meanwhile is noticed first, and what is kept goes
// first, in order; the write then runs (body, with the change it notes) unless the store
// is still held, and is kept (keep) when it is, or when it meets the lock itself. A
// write that fails otherwise prints line and is not kept.
template <typename Body, typename Keep>
void writeInOrder(const char* line, OrderChange* change, Body&& body, Keep&& keep) {
    noticeMove();
    const State state = file().state();
    if (gStopped || state == State::kClosed || state == State::kRefused) {
        print(line);
        return;
    }
    // A moment's wait while the store is open and keeps nothing; else none.
    const bool known = state == State::kOpen && kept().empty();
    waitUpTo(known ? Clock::duration(waits().call) : Clock::duration(0));
    const CaughtUp caughtUp = catchUp();
    if (caughtUp == CaughtUp::kGone) {
        print(line);
        return;
    }
    const Outcome outcome = caughtUp == CaughtUp::kHeld ? Outcome::kBusy : writeRows(change, body);
    if (outcome == Outcome::kBusy) {
        keep();
    } else if (outcome != Outcome::kDone) {
        print(line);
    }
}

// Before a read of the file: a file moved meanwhile is noticed, and the store made
// ready, waiting for another program for as long as it holds it up. False when the
// store cannot be read, or the wait was stopped (nothing printed).
bool readyToRead() {
    noticeMove();
    waitUntilFree();
    return openWithinWait();
}

// After readyToRead: a read of the file (attempt, which says what it came to), tried
// again for as long as another program keeps the store from being read. It never
// answers what it did not read. False when it failed for another reason or was stopped.
template <typename Attempt>
bool readUntilFree(Attempt&& attempt) {
    for (;;) {
        const Outcome outcome = attempt();
        if (outcome != Outcome::kBusy) return outcome == Outcome::kDone;
        if (!keepWaiting()) return false;
    }
}

// A read that did not answer: stopped by a termination signal, or failed with its line.
void readFailed(const char* line) {
    if (!waitStopped()) {
        print(line);
        return;
    }
    if (!gStopped) print(kLogReadStopped);
    gStopped = true;
}
}  // namespace

void localStorageInit(const std::string& fullpath) {
    if (file().state() != State::kClosed) return;
    std::string name = fullpath.empty() ? kInMemoryDatabase : fullpath;
    if (name.compare(0, strlen(kUriPrefix), kUriPrefix) == 0) name = kPlainPathPrefix + name;
    gStopped = false;
    // Kept writes are the store's they were made for.
    if (!kept().empty() && kept().store() != name) kept().drop(kLogKeptRefused);
    // Writes kept from before a relaunch say the store is busy: the open does not wait.
    // Otherwise two games starting together meet on the lock for a moment.
    waitUpTo(kept().empty() ? Clock::duration(waits().call) : Clock::duration(0));
    file().open(name);
    dropKeptIfRefused();
}

void localStorageClose() {
    // Waiting for another program's write on the replaced file to end: an open now
    // (the relaunch's) would take that write's journal for the new file's. The store
    // stays as it is; the next open finds it so, and the exit's flush closes it.
    if (file().state() == State::kMoved) return;
    file().close();
}

bool localStorageStopped() { return gStopped; }

void localStorageFrame() {
    // A file moved is noticed within a frame: one look at the path.
    noticeMove();
    const State state = file().state();
    if (state == State::kOpen && kept().empty()) {
        file().takeRollbackJournal();
        return;
    }
    if (state != State::kOpen && !file().heldUp()) return;
    waitUpTo(waits().frame);
    catchUp();
}

void localStorageFlushAtExit() {
    const Clock::time_point end = Clock::now() + waits().exit;
    while (!kept().empty()) {
        noticeMove();
        const Clock::duration left = std::max<Clock::duration>(end - Clock::now(), Clock::duration(0));
        waitUpTo(std::min<Clock::duration>(kExitTry, left));
        if (catchUp() != CaughtUp::kHeld || Clock::now() >= end) break;
    }
    kept().drop(kLogKeptLostAtExit);
    // Nothing is kept from here on, since nothing would write it: a later write fails
    // with its line.
    file().close();
}

bool localStorageGetItem(const std::string& key, std::string* outItem) {
    if (const KeptItem* item = kept().item(key)) {
        if (!item->present) return false;
        *outItem = item->value;
        return true;
    }
    if (!readyToRead()) {
        readFailed(kLogGetItem);
        return false;
    }
    std::string value;
    bool present = false;
    const bool ok = readUntilFree([&] {
        bool found = false;
        bool read = readRow(ownForm(key), &found, &value, &present);
        if (read && !found) {
            for (const KeyForm& form : otherForms(key)) {
                read = readRow(form, &found, &value, &present);
                if (read && found && kept().hides(form)) found = present = false;
                if (!read || found) break;
            }
        }
        return read ? Outcome::kDone : file().failed();
    });
    if (!ok) {
        readFailed(kLogGetItem);
        return false;
    }
    if (!present) return false;
    *outItem = std::move(value);
    return true;
}

void localStorageSetItem(const std::string& key, const std::string& value) {
    OrderChange change;
    writeInOrder(
        kLogSetItem, &change, [&] { return setRow(key, value, &change); },
        [&] { kept().keepItem(file().name(), key, true, value); });
}

void localStorageRemoveItem(const std::string& key) {
    OrderChange change;
    writeInOrder(
        kLogRemoveItem, &change, [&] { return removeKey(key, true, &change); },
        [&] { kept().keepItem(file().name(), key, false, std::string()); });
}

void localStorageClear() {
    OrderChange change;
    writeInOrder(
        kLogClear, &change, [&] { return clearRows(&change); }, [] { kept().keepClear(file().name()); });
}

void localStorageKey(int index, std::string* outName) {
    if (index < 0) {
        print(kLogNegativeIndex);
        return;
    }
    const auto at = static_cast<size_t>(index);
    // After a kept clear every item there is, is kept: the file is not needed.
    if (kept().cleared()) {
        const std::vector<const std::string*>& keys = kept().keys();
        if (at < keys.size()) *outName = *keys[at];
        return;
    }
    if (!readyToRead()) {
        readFailed(kLogKey);
        return;
    }
    // Kept items come after the file's rows they leave, in the order they were set.
    std::string name;
    bool present = false;
    const std::string* keptKey = nullptr;
    const bool ok = readUntilFree([&] {
        present = false;
        keptKey = nullptr;
        return file().read([&] {
            if (kept().empty()) {
                if (!currentOrder()) return false;
                const std::vector<sqlite3_int64>& rows = keyOrder().rowIds;
                return at >= rows.size() || readKeyOfRow(rows[at], &name, &present);
            }
            if (!kept().currentView()) return false;
            const std::vector<sqlite3_int64>& rows = kept().viewRowIds();
            if (at < rows.size()) return readKeyOfRow(rows[at], &name, &present);
            const std::vector<const std::string*>& keys = kept().keys();
            if (at - rows.size() < keys.size()) keptKey = keys[at - rows.size()];
            return true;
        });
    });
    if (!ok) {
        readFailed(kLogKey);
        return;
    }
    if (keptKey) *outName = *keptKey;
    if (present) *outName = std::move(name);
}

void localStorageGetLength(int* outLength) {
    *outLength = 0;
    size_t length = 0;
    if (kept().cleared()) {
        length = kept().keys().size();
    } else if (!readyToRead()) {
        readFailed(kLogLength);
        return;
    } else {
        const bool ok = readUntilFree([] {
            return kept().empty() ? file().read(currentOrder) : file().read([] { return kept().currentView(); });
        });
        if (!ok) {
            readFailed(kLogLength);
            return;
        }
        length = kept().empty() ? keyOrder().rowIds.size() : kept().viewRowIds().size() + kept().keys().size();
    }
    *outLength = static_cast<int>(std::min<size_t>(length, INT_MAX));
}

namespace orvel {
namespace testing {
void setLocalStorageWaits(std::chrono::milliseconds call, std::chrono::milliseconds frame,
                          std::chrono::milliseconds exit) {
    const Waits own;
    setWaits({call.count() < 0 ? own.call : call, frame.count() < 0 ? own.frame : frame,
              exit.count() < 0 ? own.exit : exit});
}
}  // namespace testing
}  // namespace orvel
