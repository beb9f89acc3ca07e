/*
 * Holds the last unwritten change of each key, answers reads from it, and writes it out once the
 * store takes it. A change to what is kept takes a new number, and the cached key list and row
 * view are rebuilt when theirs no longer matches. Writing tries everything together first, then
 * falls back to single writes; once that is through, the object returns to its initial state.
 */
#include "storage/KeptWrites.h"

#include "base/Log.h"
#include "storage/StoreRows.h"

#include <algorithm>
#include <iterator>

namespace orvel {
namespace storage {

namespace {

// Filled with the key, quoted (keyForLine).
constexpr const char* kLogKeptWriteRefused =
    "localStorage: the kept write of key %s could not be written: it is not saved\n";
constexpr const char* kLogKeptClearRefused = "localStorage: the kept clear could not be written: it is not saved\n";

}  // namespace

KeptWrites& keptWrites() {
    static KeptWrites kept;
    return kept;
}

void KeptWrites::changed() { _changes = newChange(); }

// Must run before the write is added, since empty() tells whether a stretch begins. Reasons are
// compared by pointer, not by text, so line has to outlive the stretch, as a string constant does.
void KeptWrites::startKeeping(const char* line, const std::string& store) {
    if (empty()) _store = store;
    if (empty() || line != _reason) printDebugLog("%s", line);
    _reason = line;
}

void KeptWrites::keepItem(const char* line, const std::string& store, const std::string& key, bool present,
                          const std::string& value) {
    startKeeping(line, store);
    KeptItem& item = _items[key];
    item.present = present;
    item.value = present ? value : std::string();
    // A key set again moves to the end: setting a, b, then a leaves b with 1 and a with 2, so
    // keys() gives b, a.
    item.setOrder = _nextOrder++;
    changed();
}

void KeptWrites::keepClear(const char* line, const std::string& store) {
    startKeeping(line, store);
    _cleared = true;
    _items.clear();
    changed();
}

// After a kept clear, a key without a write of its own answers as removed rather than null, so the
// caller does not go on to the file's row.
const KeptItem* KeptWrites::item(const std::string& key) const {
    static const KeptItem kRemoved;
    auto at = _items.find(key);
    if (at != _items.end()) return &at->second;
    return _cleared ? &kRemoved : nullptr;
}

// For example, a kept write of the key U+FFFD hides the TEXT row that a lone surrogate's key would
// otherwise read as its own.
bool KeptWrites::hides(const KeyForm& form) const {
    if (_cleared) return true;
    for (const auto& item : _items) {
        for (const KeyForm& other : otherForms(item.first)) {
            if (other == form) return true;
        }
    }
    return false;
}

// The pointers lead to the keys inside _items: they survive insertions but not an erase or a
// clear, so the list must not be used past the next change.
const std::vector<const std::string*>& KeptWrites::keys() {
    if (_order.changes == _changes) return _order.keys;
    std::vector<std::pair<uint64_t, const std::string*>> sets;
    for (const auto& item : _items) {
        if (item.second.present) sets.emplace_back(item.second.setOrder, &item.first);
    }
    std::sort(sets.begin(), sets.end());
    _order.keys.clear();
    for (const auto& set : sets) _order.keys.push_back(set.second);
    _order.changes = _changes;
    return _order.keys;
}

Outcome KeptWrites::write(Wait& wait) {
    OrderChange change;
    const std::vector<const std::string*>& sets = keys();
    Outcome outcome = writeRows(wait, &change, [&] {
        if (_cleared && !clearRows(&change)) return false;
        for (const auto& item : _items) {
            if (!item.second.present && !removeKey(item.first, true, &change)) return false;
        }
        for (const std::string* key : sets) {
            if (!setRow(*key, _items.find(*key)->second.value, &change)) return false;
        }
        return true;
    });
    if (outcome == Outcome::kFailed) outcome = writeOneByOne(wait);
    // kDone can also follow single writes that were refused: those were named in the log and are
    // given up, not kept.
    if (outcome == Outcome::kDone) *this = KeptWrites();
    return outcome;
}

// The kept writes one at a time, in their order, once they failed together for another
// reason than a lock: each write refused costs only itself. Each one written leaves the
// kept writes; kBusy when the lock came back (kChanged when the file did, kRefused when
// it was found damaged, kFull when the disk filled), the rest kept.
Outcome KeptWrites::writeOneByOne(Wait& wait) {
    if (_cleared) {
        OrderChange change;
        const Outcome outcome = writeRows(wait, &change, [&] { return clearRows(&change); });
        if (keptForLater(outcome)) return outcome;
        if (outcome == Outcome::kFailed) printDebugLog("%s", kLogKeptClearRefused);
        _cleared = false;
        changed();
    }
    // Copied as strings, because each erase below destroys the key that a pointer from keys()
    // would lead to.
    std::vector<std::string> keys;  // the removals, then the sets in key order
    for (const auto& item : _items) {
        if (!item.second.present) keys.push_back(item.first);
    }
    for (const std::string* key : this->keys()) keys.push_back(*key);
    for (const std::string& key : keys) {
        auto at = _items.find(key);
        OrderChange change;
        const Outcome outcome = at->second.present
                                    ? writeRows(wait, &change, [&] { return setRow(key, at->second.value, &change); })
                                    : writeRows(wait, &change, [&] { return removeKey(key, true, &change); });
        if (keptForLater(outcome)) return outcome;
        if (outcome == Outcome::kFailed) printDebugLog(kLogKeptWriteRefused, keyForLine(key).c_str());
        _items.erase(at);
        changed();
    }
    return Outcome::kDone;
}

// Does not look at _cleared: callers answer from keys() alone when cleared() is true. A failed
// read leaves the cached view untouched, so the next call tries again.
bool KeptWrites::currentView() {
    if (!currentOrder()) return false;
    const KeyOrder& order = keyOrder();
    if (_view.valid && _view.keptChanges == _changes && _view.orderChanges == order.changes) return true;
    std::vector<sqlite3_int64> hidden;
    for (const auto& item : _items) {
        if (!rowIdsOf(ownForm(item.first), &hidden)) return false;
        for (const KeyForm& form : otherForms(item.first)) {
            if (!rowIdsOf(form, &hidden)) return false;
        }
    }
    // set_difference needs both lists ascending. Rows 1, 3, 4, 5 with 3, 3, 5 hidden leave 1, 4:
    // an id found twice does no harm.
    std::sort(hidden.begin(), hidden.end());
    _view.rowIds.clear();
    std::set_difference(order.rowIds.begin(), order.rowIds.end(), hidden.begin(), hidden.end(),
                        std::back_inserter(_view.rowIds));
    _view.keptChanges = _changes;
    _view.orderChanges = order.changes;
    _view.valid = true;
    return true;
}

void KeptWrites::drop(const char* format) {
    if (empty()) return;
    const size_t keys = _items.size();
    printDebugLog(format, keys, keys == 1 ? "key" : "keys", _cleared ? " and a clear" : "");
    *this = KeptWrites();
}

}  // namespace storage
}  // namespace orvel
