// Writes the store refused as busy (another program's lock), kept, for the store they
// were made to, until it is free: the game's own reads see them (over the file's rows,
// in the order they make), and they are written in order at the next write or frame
// that finds the store free, or at exit. For each key only its last write counts:
// written in order, a clear first, then removals, then the items set in the order of
// their last set, each taking a row id above the others, as one by one they would have.
// Main thread only.
#pragma once

#include "storage/KeyForms.h"
#include "storage/StoreFile.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {
namespace storage {

struct KeptItem {
    bool present = false;  // set, or removed
    std::string value;
    uint64_t setOrder = 0;
};

class KeptWrites {
public:
    bool empty() const { return _items.empty() && !_cleared; }
    // The store (its name) the kept writes were made to.
    const std::string& store() const { return _store; }
    // A clear is kept: every item there is, is kept.
    bool cleared() const { return _cleared; }
    // Why the last write was kept: the line that said so (null when none is kept).
    const char* reason() const { return _reason; }

    // A write the store could not take now (another program's lock, a full disk), kept
    // for the store named. The first of a stretch says so
    // (line: why), and the first after the reason changed.
    void keepItem(const char* line, const std::string& store, const std::string& key, bool present,
                  const std::string& value);
    void keepClear(const char* line, const std::string& store);

    // The kept write of a key, or null when the key has none (the file decides).
    const KeptItem* item(const std::string& key) const;
    // Whether a kept write takes away the row stored under this other form of a key.
    bool hides(const KeyForm& form) const;
    // The kept keys that are set, in key order.
    const std::vector<const std::string*>& keys();

    // Everything kept, written in one transaction; when that fails for another reason
    // than a lock or a changed file, one write at a time, each refused one named in its
    // line. kBusy while another program holds the store, kChanged when the file at the
    // path changed under it: what is not written stays kept.
    Outcome write(Wait& wait);

    // Inside a read transaction: the ids of the file's rows that the kept writes leave,
    // in key order. False when a read failed.
    bool currentView();
    const std::vector<sqlite3_int64>& viewRowIds() const { return _view.rowIds; }

    // Dropped, with a line (format: the number of keys, "key" or "keys", and " and a
    // clear" when one was kept).
    void drop(const char* format);

private:
    Outcome writeOneByOne(Wait& wait);
    // The first write kept of a stretch says so, and names the store.
    void startKeeping(const char* line, const std::string& store);
    void changed();

    std::string _store;
    const char* _reason = nullptr;
    bool _cleared = false;  // the rows of the file before it go
    std::unordered_map<std::string, KeptItem> _items;
    uint64_t _nextOrder = 0;
    uint64_t _changes = 0;  // a new number at every write kept or written

    // The kept keys that are set, in key order, for the changes it was made at.
    struct Order {
        uint64_t changes = UINT64_MAX;
        std::vector<const std::string*> keys;
    } _order;

    // The file's rows that the kept writes leave, for the changes of both it was made at.
    struct View {
        bool valid = false;
        uint64_t keptChanges = 0;
        uint64_t orderChanges = 0;
        std::vector<sqlite3_int64> rowIds;
    } _view;
};

KeptWrites& keptWrites();

}  // namespace storage
}  // namespace orvel
