// The local-storage store: one SQLite connection to the game's "jsb.sqlite" with the
// table data(key, value) and the prepared statements that every operation reuses.
// Keys and values are script text in WTF-8 (base/Wtf8.h), whole: NUL characters and
// lone surrogates are kept. Main thread only: the store is process-wide state without
// a lock.
#pragma once

#include <string>

// Opens the store once (an empty path keeps it in memory); later calls while open do
// nothing. A file that SQLite cannot read, or finds damaged, is logged and left as it
// is: the store still counts as open, and every operation then fails with its line.
void localStorageInit(const std::string& fullpath);
// Finalizes the statements and closes the connection; nothing when closed.
void localStorageClose();

// True with the value when the key is present; false when absent or the read failed.
bool localStorageGetItem(const std::string& key, std::string* outItem);
// Inserts or replaces; the item moves to the end of the key order.
void localStorageSetItem(const std::string& key, const std::string& value);
void localStorageRemoveItem(const std::string& key);
void localStorageClear();
// The key at the index in insertion order; outName stays as it was when there is none.
void localStorageKey(int index, std::string* outName);
// The number of items, 0 when the count failed.
void localStorageGetLength(int* outLength);
