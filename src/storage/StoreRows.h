// The rows of the store's file: a key's row read, set and removed under every form it
// may have (KeyForms.h), and the order of the keys kept between calls. Each function
// runs inside a transaction of the open store (StoreFile::read or write) and resets
// each statement it uses. False means a statement failed (busy included: the caller
// asks SQLite's code), or a row found by its key's index holds another key in its table
// (the file is damaged: StoreFile::foundDamaged).
// Main thread only.
#pragma once

#include "storage/KeyForms.h"
#include "storage/StoreFile.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace storage {

// A number never given twice in a run, so that what is made from versioned data (the
// key order, the kept writes) knows when it is stale.
uint64_t newChange();

// The ids of the file's rows in key order (the order of the row ids: the order in which
// the items were last set), kept between calls so that a walk over key(n) reads one row
// a call. It holds for the connection it was read over while no one else has changed
// the file since (the data version says), the store's own writes telling what they
// changed.
struct KeyOrder {
    bool valid = false;
    uint64_t connection = 0;
    sqlite3_int64 dataVersion = 0;
    std::vector<sqlite3_int64> rowIds;  // ascending
    uint64_t changes = 0;               // a new number at every change of the above
};

const KeyOrder& keyOrder();
// The kept order made current, read again when it does not hold.
bool currentOrder();

// What one write of the store's own did to the order, applied once it is committed.
struct OrderChange {
    std::vector<sqlite3_int64> removed;
    bool added = false;
    sqlite3_int64 addedRowId = 0;
    bool cleared = false;
    // The rows removed were not all seen, or more than one was added: read the order again.
    bool unknown = false;
};

// After a write of the store's own: the kept order follows what it did, or is read
// again at its next use when the write failed or did more than it can tell.
void applyOrderChange(bool committed, const OrderChange& change);

// The row stored under exactly this form of a key: *found whether there is one, and its
// value.
bool readRow(const KeyForm& form, bool* found, std::string* value, bool* present);
// The ids of the rows stored under exactly this form of a key, added to ids.
bool rowIdsOf(const KeyForm& form, std::vector<sqlite3_int64>* ids);
// The key of the row with this id into *name (*present false when its key is NULL).
bool readKeyOfRow(sqlite3_int64 rowId, std::string* name, bool* present);

// Writes: the rows of the key's other forms go, so that a key has one row, and its own
// row with removeOwn.
bool removeKey(const std::string& key, bool removeOwn, OrderChange* change);
// The item set, as the last row.
bool setRow(const std::string& key, const std::string& value, OrderChange* change);
// Every row goes.
bool clearRows(OrderChange* change);

// One write of the store's own (body, with the change it notes) in its own
// transaction, the kept order then following it.
template <typename Body>
Outcome writeRows(Wait& wait, OrderChange* change, Body&& body) {
    *change = OrderChange();
    const Outcome outcome = storeFile().write(wait, body);
    applyOrderChange(outcome == Outcome::kDone, *change);
    return outcome;
}

}  // namespace storage
}  // namespace orvel
