#include "storage/StoreRows.h"

#include "storage/StoreFile.h"

#include <algorithm>

namespace orvel {
namespace storage {

namespace {

uint64_t gChanges = 0;
KeyOrder gOrder;

// Ends one use of a statement. The reset releases its read lock at once, so nothing
// stays pending between calls. After a failed step the reset only repeats that step's
// error: its code counts when everything before it succeeded.
bool finishUse(sqlite3_stmt* stmt, bool ok) {
    const int rc = sqlite3_reset(stmt);
    return ok && rc == SQLITE_OK;
}

const Statements& sql() { return storeFile().sql(); }

// Whether the kept order is the current connection's (its rows are then followed by
// each write).
bool orderKept() { return gOrder.valid && gOrder.connection == storeFile().connection(); }

void forgetOrder() {
    gOrder.valid = false;
    gOrder.rowIds.clear();
    gOrder.changes = newChange();
}

// Whether the row a statement read by its key's index (column) holds that key in its
// table: else the index is not its table's, and the file is damaged.
bool rowHoldsKey(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_int(stmt, column) != 0) return true;
    storeFile().foundDamaged();
    return false;
}

// Inside a write: the row of exactly this form of a key goes, its id noted in change
// while the order is kept. The rows are looked up first, so that a delete never goes
// by an index that names another key's row.
bool removeRow(const KeyForm& form, OrderChange* change) {
    const size_t noted = change->removed.size();
    const bool kept = orderKept();
    std::vector<sqlite3_int64> found;
    if (!rowIdsOf(form, kept ? &change->removed : &found)) return false;
    sqlite3_stmt* remove = sql().remove;
    if (bindBytes(remove, 1, form.bytes, form.asText) != SQLITE_OK) return finishUse(remove, false);
    if (!StoreFile::stepDone(remove)) return false;
    // Rows the look-up did not see (there should be none): the order is read again.
    if (kept && static_cast<size_t>(sqlite3_changes(storeFile().db())) != change->removed.size() - noted) {
        change->unknown = true;
    }
    return true;
}

}  // namespace

uint64_t newChange() { return ++gChanges; }

const KeyOrder& keyOrder() { return gOrder; }

bool currentOrder() {
    sqlite3_stmt* version = sql().dataVersion;
    const bool ok = sqlite3_step(version) == SQLITE_ROW;
    const sqlite3_int64 dataVersion = ok ? sqlite3_column_int64(version, 0) : 0;
    if (!finishUse(version, ok)) return false;
    if (orderKept() && gOrder.dataVersion == dataVersion) return true;

    forgetOrder();
    sqlite3_stmt* rows = sql().rowIds;
    int rc;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW) gOrder.rowIds.push_back(sqlite3_column_int64(rows, 0));
    if (!finishUse(rows, rc == SQLITE_DONE)) {
        gOrder.rowIds.clear();
        return false;
    }
    gOrder.connection = storeFile().connection();
    gOrder.dataVersion = dataVersion;
    gOrder.valid = true;
    return true;
}

void applyOrderChange(bool committed, const OrderChange& change) {
    if (!orderKept()) return;
    gOrder.changes = newChange();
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

bool readRow(const KeyForm& form, bool* found, std::string* value, bool* present) {
    sqlite3_stmt* stmt = sql().read;
    bool ok = bindBytes(stmt, 1, form.bytes, form.asText) == SQLITE_OK;
    const int rc = ok ? sqlite3_step(stmt) : SQLITE_OK;
    ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
    *found = ok && rc == SQLITE_ROW;
    *present = false;
    if (*found) ok = rowHoldsKey(stmt, 1) && columnScriptText(stmt, value, present);
    return finishUse(stmt, ok);
}

bool rowIdsOf(const KeyForm& form, std::vector<sqlite3_int64>* ids) {
    sqlite3_stmt* stmt = sql().rowIdOfKey;
    const bool ok = bindBytes(stmt, 1, form.bytes, form.asText) == SQLITE_OK;
    int rc = ok ? sqlite3_step(stmt) : SQLITE_OK;
    for (; ok && rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
        if (!rowHoldsKey(stmt, 1)) return finishUse(stmt, false);
        ids->push_back(sqlite3_column_int64(stmt, 0));
    }
    return finishUse(stmt, ok && rc == SQLITE_DONE);
}

bool readKeyOfRow(sqlite3_int64 rowId, std::string* name, bool* present) {
    sqlite3_stmt* stmt = sql().keyOfRow;
    if (sqlite3_bind_int64(stmt, 1, rowId) != SQLITE_OK) return finishUse(stmt, false);
    const int rc = sqlite3_step(stmt);
    bool read = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (rc == SQLITE_ROW) read = columnScriptText(stmt, name, present);
    // A row the kept order missed: it is read again at the next call.
    if (rc == SQLITE_DONE) forgetOrder();
    return finishUse(stmt, read);
}

bool removeKey(const std::string& key, bool removeOwn, OrderChange* change) {
    for (const KeyForm& form : otherForms(key)) {
        if (!removeRow(form, change)) return false;
    }
    return !removeOwn || removeRow(ownForm(key), change);
}

bool setRow(const std::string& key, const std::string& value, OrderChange* change) {
    sqlite3_stmt* stmt = sql().write;
    // The key's own row goes first by itself, looked up as every removal is (the
    // replace would go by the index alone), with its id noted while the order is kept.
    if (!removeKey(key, true, change)) return false;
    const bool bound = bindKey(stmt, 1, key) == SQLITE_OK && bindScriptText(stmt, 2, value) == SQLITE_OK;
    if (!bound) return finishUse(stmt, false);
    if (!StoreFile::stepDone(stmt)) return false;
    // The kept writes, which add many, are followed by reading the order again once.
    change->unknown = change->unknown || change->added;
    change->added = true;
    change->addedRowId = sqlite3_last_insert_rowid(storeFile().db());
    return true;
}

bool clearRows(OrderChange* change) {
    change->cleared = true;
    return StoreFile::stepDone(sql().clear);
}

}  // namespace storage
}  // namespace orvel
