// The local-storage store: one SQLite connection to the game's "jsb.sqlite" with the
// table data(key, value) and the prepared statements that every operation reuses.
// Keys and values are script text in WTF-8 (base/Wtf8.h), whole: NUL characters and
// lone surrogates are kept. Main thread only: the store is process-wide state without
// a lock.
//
// The store is one file between calls: each write is committed and synced through the
// rollback journal before it returns, and nothing beside the file holds any of its data
// then, so players and their tools may copy, sync and restore it as one file. The store
// believes only what it checks: before each call and at each frame it compares the file
// at its path with the one it left, and reads any other (a copy written in place, a
// restore by rename, a folder moved back) afresh from the start. A missing store (no
// file, no folder) reads as an empty one; only a write makes it again.
//
// A refused file is one at the store's path that SQLite cannot use as the store (no
// database, damaged, a folder, a restore not yet whole, a store whose table cannot be
// read), or that cannot be looked at or opened (a folder that may not be searched,
// another user's file). Nothing is ever written to it; it is looked at again whenever
// it changes (a relaunch keeps the refusal), and opened once it is a store. Reads the
// kept writes do not answer, and writes, fail with their line: a write made then may
// rest on a read that failed, and must not land over the saves once they can be read.
//
// Another program's lock (a backup tool, a save editor, another game) costs a write a
// short wait at most, never a save: a write the store cannot take now (the lock, or a
// full disk, the store's making included) is kept, seen by the game's own reads, and
// written in order at the next write or frame that finds the store free, or at exit;
// only what the exit's wait could not write is named as lost, for its cause then. A read of the file waits for as long
// as the lock keeps it from being read: it never answers what it did not read. Only the game's end (a termination
// signal) stops that wait, and then the read answers nothing at all.
#pragma once

#include <chrono>
#include <string>

// Opens the store once (an empty path keeps it in memory), making it (folder, file and
// table) where there is none; later calls while open do nothing. A refused file is
// logged and left as it is. A file another program holds locked finishes opening at a
// later call or frame.
void localStorageInit(const std::string& fullpath);
// Finalizes the statements and closes the connection; nothing when closed. Writes kept
// for another program's lock stay kept for the next open (a relaunch). A store waiting
// for another program's write on its replaced file to end, one with no store at its
// path, and a refused one stay so until the next open (which finds them open) or the
// exit's flush.
void localStorageClose();
// Once a frame: looks at the file at the path, and finishes what another program's
// lock held up (the open, the kept writes), waiting 2 ms at most.
void localStorageFrame();
// At exit: writes what is still kept, waiting a few seconds at most for another
// program whatever signals come, and looking at the file at the path before each try; what
// could not be written is reported with a line naming how many keys. The store is then
// closed.
void localStorageFlushAtExit();
// True once a read that waited for another program was stopped by a termination
// signal (with a line): the script that asked must not go on from it, and the store
// takes no more writes until it is opened again.
bool localStorageStopped();

// True with the value when the key is present; false when absent, when the read
// failed, or when it was stopped (localStorageStopped). getItem, key and length wait
// while another program keeps the file from being read, unless what the game wrote and
// is kept answers them.
bool localStorageGetItem(const std::string& key, std::string* outItem);
// Inserts or replaces; the item moves to the end of the key order.
void localStorageSetItem(const std::string& key, const std::string& value);
void localStorageRemoveItem(const std::string& key);
void localStorageClear();
// The key at the index in insertion order; outName stays as it was when there is none.
void localStorageKey(int index, std::string* outName);
// The number of items, 0 when the count failed.
void localStorageGetLength(int* outLength);

namespace orvel {
namespace testing {
// How long the store waits for another program's lock: in a call, in the per-frame
// retry and at exit. A negative wait restores the store's own. Set in code by tests only.
void setLocalStorageWaits(std::chrono::milliseconds call, std::chrono::milliseconds frame,
                          std::chrono::milliseconds exit);
// Called in each write between its look at the file and the write itself (null: none).
void setLocalStorageAfterWriteLook(void (*hook)());
}  // namespace testing
}  // namespace orvel
