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

constexpr const char* kLogWritesKept =
    "localStorage: the store is busy in another program: writes are kept until it lets go\n";
constexpr const char* kLogWritesKeptFull = "localStorage: the disk is full: writes are kept until there is room\n";
// A refused store's first failed write says why, before its own line.
constexpr const char* kLogWritesFailNoStore =
    "localStorage: the file at the store's path is no store SQLite can use: writes fail until one is put there\n";
constexpr const char* kLogWritesFailDamaged =
    "localStorage: the store's file is damaged: writes fail until another file is put there\n";
// Filled with the error's text.
constexpr const char* kLogWritesFailUnreadable =
    "localStorage: the store's file cannot be looked at (%s): writes fail until it can\n";
// Filled with the number of keys, "key" or "keys", and " and a clear" when one is kept.
constexpr const char* kLogKeptLostAtExit =
    "localStorage: the store was still busy in another program at exit: %zu %s%s not saved\n";
constexpr const char* kLogKeptRefused = "localStorage: the kept writes could not be written: %zu %s%s not saved\n";
constexpr const char* kLogKeptFullAtExit = "localStorage: the disk was still full at exit: %zu %s%s not saved\n";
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

// A write at the path is tried this many times when the file changes under it, then
// kept.
constexpr int kWriteTries = 3;

StoreFile& file() { return storeFile(); }
KeptWrites& kept() { return keptWrites(); }

void print(const char* line) { orvel::printDebugLog("%s", line); }

void (*gAfterWriteLook)() = nullptr;
// The refusal whose first failed write said why (StoreFile::refusalNumber).
uint64_t gRefusalSaid = 0;

// The line of writes kept: why the store cannot take them now (outcome: the write's).
const char* keepingLine(Outcome outcome) { return outcome == Outcome::kFull ? kLogWritesKeptFull : kLogWritesKept; }

// A write to a refused store fails (line: its own), the first of each refusal saying why.
void refusedWriteFails(const char* line) {
    if (gRefusalSaid != file().refusalNumber()) {
        gRefusalSaid = file().refusalNumber();
        switch (file().refusal()) {
            case Refusal::kUnreadable:
                orvel::printDebugLog(kLogWritesFailUnreadable, strerror(file().unreadableError()));
                break;
            case Refusal::kDamaged: print(kLogWritesFailDamaged); break;
            case Refusal::kNoStore: print(kLogWritesFailNoStore); break;
        }
    }
    print(line);
}

// Why what is still kept at exit is not saved: what the exit's last try came to.
const char* lostAtExitLine(Outcome outcome) {
    if (file().state() == State::kRefused) return kLogKeptRefused;
    if (outcome == Outcome::kFull) return kLogKeptFullAtExit;
    if (outcome == Outcome::kBusy || outcome == Outcome::kChanged) return kLogKeptLostAtExit;
    return kLogKeptRefused;
}

// A write at the path, after the caller's look: the store made where there is none,
// made ready within the wait, and written (write, which says what it came to); a file
// changed under the write is looked at again and written anew. kBusy where the store is
// held up or refused (the caller tells which by the state), kRefused where the file was
// found damaged as it ran, kFull where the disk had no room (for the store's making
// too), kFailed where it cannot be made (the store closed, or the game ending) or failed
// with its line.
template <typename Write>
Outcome writeAtPath(Wait& wait, Write&& write) {
    for (int tries = 1;; ++tries) {
        if (file().make(wait) == Outcome::kFull) return Outcome::kFull;
        const State state = file().state();
        if (state == State::kClosed || state == State::kStopped) return Outcome::kFailed;
        if (!file().readyWithin(wait)) return Outcome::kBusy;
        const Outcome outcome = write();
        if (outcome != Outcome::kChanged) return outcome;
        if (tries == kWriteTries) return Outcome::kBusy;
        file().look(wait);
    }
}

// What is kept written at the path, then rest.
template <typename Rest>
Outcome writeKeptThen(Wait& wait, Rest&& rest) {
    return writeAtPath(wait, [&] {
        const Outcome outcome = kept().empty() ? Outcome::kDone : kept().write(wait);
        return outcome == Outcome::kDone ? rest() : outcome;
    });
}

Outcome writeKept(Wait& wait) {
    return writeKeptThen(wait, [] { return Outcome::kDone; });
}

// A write of the game's: the file at the path looked at first, and what is kept goes
// first, in order; the write then runs (body, with the change it notes) and is kept
// (keep, with the line that says why) when another program's lock or a full disk keeps
// the store from taking it now. A write that fails otherwise prints line and is not
// kept: so does one to a refused store, which may rest on a read that failed there (a
// best score read as none), and must never land over what the file holds once it can
// be read.
template <typename Body, typename Keep>
void writeInOrder(const char* line, OrderChange* change, Body&& body, Keep&& keep) {
    // A moment's wait while the store is open and keeps nothing; else none.
    const bool known = file().state() == State::kOpen && kept().empty();
    Wait wait = Wait::upTo(known ? Clock::duration(waits().call) : Clock::duration(0));
    file().look(wait);
    if (gAfterWriteLook) gAfterWriteLook();
    const Outcome outcome = writeKeptThen(wait, [&] { return writeRows(wait, change, body); });
    if (outcome != Outcome::kDone && file().state() == State::kRefused) {
        refusedWriteFails(line);
    } else if (keptForLater(outcome)) {
        keep(keepingLine(outcome));
    } else if (outcome != Outcome::kDone) {
        print(line);
    }
}

// What a read of the file came to: read, no store there (it reads as an empty one), or
// failed (with its line, or stopped).
enum class Read { kRead, kEmpty, kFailed };

// A read at the path: the file there looked at and made ready, waiting for another
// program for as long as it holds the store up; then attempt (which says what it came
// to), tried again for as long as another program keeps the file from being read, and
// on the file now at the path when the file changed under it. It never answers what it
// did not read.
template <typename Attempt>
Read readAtPath(Wait& wait, Attempt&& attempt) {
    for (;;) {
        file().look(wait);
        if (file().state() == State::kMissing) return Read::kEmpty;
        if (!file().readyWithin(wait)) return Read::kFailed;
        const Outcome outcome = attempt();
        if (outcome == Outcome::kDone) return Read::kRead;
        if (outcome == Outcome::kChanged) continue;
        if (outcome != Outcome::kBusy || !wait.keepWaiting()) return Read::kFailed;
    }
}

// A read that did not answer: stopped by a termination signal, or failed with its line.
void readFailed(const Wait& wait, const char* line) {
    const State state = file().state();
    if (state == State::kStopped) return;
    if (!wait.stopped()) {
        print(line);
        return;
    }
    print(kLogReadStopped);
    file().stop();
}
}  // namespace

void localStorageInit(const std::string& fullpath) {
    file().resume();
    if (file().state() != State::kClosed) return;
    std::string name = fullpath.empty() ? kInMemoryDatabase : fullpath;
    if (name.compare(0, strlen(kUriPrefix), kUriPrefix) == 0) name = kPlainPathPrefix + name;
    // Kept writes are the store's they were made for.
    if (!kept().empty() && kept().store() != name) kept().drop(kLogKeptRefused);
    // Writes kept from before a relaunch say the store is busy: the open does not wait.
    // Otherwise two games starting together meet on the lock for a moment.
    Wait wait = Wait::upTo(kept().empty() ? Clock::duration(waits().call) : Clock::duration(0));
    file().open(name, wait);
}

void localStorageClose() {
    // Waiting for another program's write on the replaced file to end: an open now
    // (the relaunch's) would take that write's journal for the new file's. No store at
    // the path: the relaunch's open would make one, where only a write may (a save
    // manager may be about to move the folder back). The store stays as it is; the next
    // open finds it so, and the exit's flush closes it.
    // The file at the path as it is now, so that a folder moved away since the last frame
    // is not made again by the relaunch's open.
    // A refused store stays refused with the file it was found with: the relaunch's open
    // would check it again, and a damaged file may pass the quicker check.
    Wait none = Wait::upTo(Clock::duration(0));
    file().look(none);
    const State state = file().state();
    if (state == State::kMoved || state == State::kMissing || state == State::kRefused) return;
    file().close();
}

bool localStorageStopped() { return file().state() == State::kStopped; }

void localStorageFrame() {
    Wait wait = Wait::upTo(waits().frame);
    file().look(wait);
    if (kept().empty()) {
        file().takeRollbackJournal();
        return;
    }
    writeKept(wait);
}

void localStorageFlushAtExit() {
    file().resume();
    const Clock::time_point end = Clock::now() + waits().exit;
    Outcome outcome = Outcome::kDone;
    while (!kept().empty()) {
        const Clock::duration left = std::max<Clock::duration>(end - Clock::now(), Clock::duration(0));
        Wait wait = Wait::upTo(std::min<Clock::duration>(kExitTry, left));
        file().look(wait);
        outcome = writeKept(wait);
        if (outcome != Outcome::kBusy || Clock::now() >= end) break;
        wait.rest();
    }
    kept().drop(lostAtExitLine(outcome));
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
    Wait wait = Wait::untilFree();
    std::string value;
    bool present = false;
    const Read read = readAtPath(wait, [&] {
        bool found = false;
        bool ok = readRow(ownForm(key), &found, &value, &present);
        if (ok && !found) {
            for (const KeyForm& form : otherForms(key)) {
                ok = readRow(form, &found, &value, &present);
                if (ok && found && kept().hides(form)) found = present = false;
                if (!ok || found) break;
            }
        }
        return ok ? Outcome::kDone : file().failed();
    });
    if (read == Read::kFailed) readFailed(wait, kLogGetItem);
    if (read != Read::kRead || !present) return false;
    *outItem = std::move(value);
    return true;
}

void localStorageSetItem(const std::string& key, const std::string& value) {
    OrderChange change;
    writeInOrder(
        kLogSetItem, &change, [&] { return setRow(key, value, &change); },
        [&](const char* why) { kept().keepItem(why, file().name(), key, true, value); });
}

void localStorageRemoveItem(const std::string& key) {
    OrderChange change;
    writeInOrder(
        kLogRemoveItem, &change, [&] { return removeKey(key, true, &change); },
        [&](const char* why) { kept().keepItem(why, file().name(), key, false, std::string()); });
}

void localStorageClear() {
    OrderChange change;
    writeInOrder(
        kLogClear, &change, [&] { return clearRows(&change); },
        [](const char* why) { kept().keepClear(why, file().name()); });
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
    Wait wait = Wait::untilFree();
    // Kept items come after the file's rows they leave, in the order they were set.
    std::string name;
    bool present = false;
    const std::string* keptKey = nullptr;
    const Read read = readAtPath(wait, [&] {
        present = false;
        keptKey = nullptr;
        return file().read(wait, [&] {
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
    if (read == Read::kFailed) {
        readFailed(wait, kLogKey);
        return;
    }
    // No store at the path: what is kept is every item there is.
    if (read == Read::kEmpty && at < kept().keys().size()) keptKey = kept().keys()[at];
    if (keptKey) *outName = *keptKey;
    if (present) *outName = std::move(name);
}

void localStorageGetLength(int* outLength) {
    *outLength = 0;
    size_t length = 0;
    if (kept().cleared()) {
        length = kept().keys().size();
    } else {
        Wait wait = Wait::untilFree();
        const Read read = readAtPath(wait, [&] {
            return kept().empty() ? file().read(wait, currentOrder)
                                  : file().read(wait, [] { return kept().currentView(); });
        });
        if (read == Read::kFailed) {
            readFailed(wait, kLogLength);
            return;
        }
        if (read == Read::kEmpty) {
            length = kept().keys().size();
        } else {
            length = kept().empty() ? keyOrder().rowIds.size() : kept().viewRowIds().size() + kept().keys().size();
        }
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

void setLocalStorageAfterWriteLook(void (*hook)()) { gAfterWriteLook = hook; }
}  // namespace testing
}  // namespace orvel
