// Node memory: the unit tables, attaching arrays, the per-unit slot capacity and
// moving a unit's proxies when its arrays change. Main thread only.
#include "renderer/scene/NodeMemPool.h"

#include "base/Log.h"
#include "renderer/scene/NodeProxy.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace orvel {
namespace renderer {

namespace {

constexpr char kMisaligned[] =
    "W/renderer: Node memory unit %u: array %zu starts at an address that is not a multiple of %zu; the unit holds no "
    "nodes until it is replaced\n";
constexpr char kSlotTaken[] =
    "W/renderer: Node proxy for unit %u slot %u replaces a live proxy of that slot; the old one is detached\n";

// The unit table rule shared by both pools: the unit at id, created (and
// reported through created) when the id is the table size or names an empty
// entry; null for an id beyond the table end.
template <typename Unit>
Unit* takeUnit(std::vector<Unit*>* table, uint32_t unitID, bool* created) {
    *created = false;
    if (unitID > table->size()) return nullptr;
    if (unitID == table->size()) table->push_back(nullptr);
    // Bound only after the push_back above, which may reallocate the table and would leave an
    // earlier reference dangling.
    Unit*& entry = (*table)[unitID];
    if (!entry) {
        entry = new Unit();
        *created = true;
    }
    entry->unitID = unitID;
    return entry;
}

}  // namespace

// Before C++17, a static constexpr array indexed with a run-time value needs this definition
// outside the class to link.
constexpr size_t UnitNode::kElementBytes[];
constexpr size_t UnitNode::kElementAlign[];

bool UnitBase::setArray(size_t slot, se::Object* array) {
    if (slot >= _arrays.size()) return false;
    return _arrays[slot].set(array);
}

void UnitBase::setArrayView(size_t slot, SharedBufferView view) {
    if (slot < _arrays.size()) _arrays[slot].setView(std::move(view));
}

void UnitBase::unsetArray(size_t slot) {
    if (slot < _arrays.size()) _arrays[slot].reset();
}

// Whole signs only: 10 bytes make 2 slots, and the odd 2 bytes are ignored. The count is worked
// out from the array at each call, so nothing has to be refreshed after a new one is attached.
uint32_t UnitCommon::getSignCount() const {
    const size_t count = _arrays[SIGNS].length() / kSignBytes;
    return static_cast<uint32_t>(std::min<size_t>(count, std::numeric_limits<uint32_t>::max()));
}

UnitNode::~UnitNode() {
    // Node memory goes with the unit: its proxies let go of it first.
    std::vector<NodeProxy*> proxies;
    for (NodeProxy* proxy : _proxies) {
        if (proxy) proxies.push_back(proxy);
    }
    // Emptied before the proxies are told, so a lookup in this unit during unitsMoved finds
    // capacity 0 and no proxy on any slot.
    _proxies.clear();
    _capacity = 0;
    NodeProxy::unitsMoved(proxies);
}

void UnitNode::arraysChanged() {
    // The smallest array decides. With 400 bytes of TRS (10 slots) and 8 bytes of OPACITY (8
    // slots), the capacity is at most 8. Starting from the 32-bit maximum keeps the final cast
    // lossless.
    size_t capacity = std::numeric_limits<uint32_t>::max();
    for (size_t i = 0; i < ARRAY_COUNT; ++i) {
        const ScriptArray& array = _arrays[i];
        if (array.empty()) {
            // Zero sticks, since later arrays can only lower the minimum. The loop still goes on,
            // so every misaligned array gets its log line.
            capacity = 0;
            continue;
        }
        if (reinterpret_cast<uintptr_t>(array.data()) % kElementAlign[i] != 0) {
            printDebugLog(kMisaligned, unitID, i, kElementAlign[i]);
            capacity = 0;
            continue;
        }
        capacity = std::min(capacity, array.length() / kElementBytes[i]);
    }
    _capacity = static_cast<uint32_t>(capacity);

    // Proxies beyond the new capacity lose their slot; the others move onto the
    // new memory. Both have their level entries (and their children's) rebuilt.
    std::vector<NodeProxy*> proxies;
    // Collected before the resize, which drops the entries of slots beyond the new capacity; those
    // proxies must hear of the move too.
    for (NodeProxy* proxy : _proxies) {
        if (proxy) proxies.push_back(proxy);
    }
    _proxies.resize(_capacity, nullptr);
    NodeProxy::unitsMoved(proxies);
}

// The slot is not checked here: callers keep it below the capacity. Slot 3 fills bytes 24 to 31,
// and a 32-bit address is widened with zeros.
void UnitNode::writeNodeAddress(uint32_t slot, const void* address) const {
    const uint64_t value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
    // The script's view of this array may be only 4-byte aligned.
    std::memcpy(_arrays[NODE].data() + size_t(slot) * kElementBytes[NODE], &value, sizeof(value));
}

void UnitNode::placeProxy(uint32_t slot, NodeProxy* proxy) {
    NodeProxy* previous = _proxies[slot];
    if (previous && previous != proxy) {
        printDebugLog(kSlotTaken, unitID, slot);
        previous->destroyImmediately();
    }
    // Written after the old proxy has been detached, so the slot ends up naming the new one
    // whatever that detaching did to the entry.
    _proxies[slot] = proxy;
}

// A proxy that was already replaced must not clear its successor's entry, and after a shrink its
// slot may lie past the table's end.
void UnitNode::removeProxy(uint32_t slot, NodeProxy* proxy) {
    if (slot < _proxies.size() && _proxies[slot] == proxy) _proxies[slot] = nullptr;
}

MemPool::~MemPool() {
    // The pool table owns the units; _commonList holds the same pointers and must not delete them
    // again.
    for (UnitCommon* unit : _commonPool) delete unit;
}

UnitCommon* MemPool::takeCommonUnit(uint32_t unitID) {
    bool created = false;
    UnitCommon* unit = takeUnit(&_commonPool, unitID, &created);
    // Listed only on creation, so updating a unit again adds no duplicate. The list therefore runs
    // in creation order, not by id.
    if (created) _commonList.push_back(unit);
    return unit;
}

void MemPool::updateCommonData(uint32_t unitID, se::Object* header, se::Object* signs) {
    UnitCommon* unit = takeCommonUnit(unitID);
    if (!unit) return;
    unit->setArray(UnitCommon::HEADER, header);
    unit->setArray(UnitCommon::SIGNS, signs);
}

void MemPool::updateCommonData(uint32_t unitID, SharedBufferView header, SharedBufferView signs) {
    UnitCommon* unit = takeCommonUnit(unitID);
    if (!unit) return;
    unit->setArrayView(UnitCommon::HEADER, std::move(header));
    unit->setArrayView(UnitCommon::SIGNS, std::move(signs));
}

void MemPool::removeCommonData(uint32_t unitID) {
    UnitCommon* unit = getCommonUnit(unitID);
    if (!unit) return;
    auto it = std::find_if(_commonList.begin(), _commonList.end(),
                           [unitID](const UnitCommon* u) { return u->unitID == unitID; });
    if (it != _commonList.end()) _commonList.erase(it);
    // The entry is emptied, not erased, because the ids of later units are their indices. A later
    // update with this id creates a new unit here.
    _commonPool[unitID] = nullptr;
    delete unit;
}

NodeMemPool* NodeMemPool::_instance = nullptr;

NodeMemPool::NodeMemPool() { _instance = this; }

NodeMemPool::~NodeMemPool() {
    for (UnitNode*& unit : _nodePool) {
        UnitNode* doomed = unit;
        // Cleared before the delete: the unit's destructor calls into NodeProxy while this pool
        // may still be the instance, and a lookup by id must not reach a half-destroyed unit.
        unit = nullptr;
        delete doomed;
    }
    // A pool that a later one has replaced leaves the newer pointer alone.
    if (_instance == this) _instance = nullptr;
}

UnitNode* NodeMemPool::takeNodeUnit(uint32_t unitID) {
    bool created = false;
    return takeUnit(&_nodePool, unitID, &created);
}

void NodeMemPool::updateNodeData(uint32_t unitID, se::Object* const arrays[UnitNode::ARRAY_COUNT]) {
    UnitNode* unit = takeNodeUnit(unitID);
    if (!unit) return;
    for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) unit->setArray(i, arrays[i]);
    // Once, after all the arrays are in place: run per array, it would measure a mix of old and
    // new memory and could drop proxies over a capacity that was only passing.
    unit->arraysChanged();
}

void NodeMemPool::updateNodeData(uint32_t unitID, const SharedBufferView views[UnitNode::ARRAY_COUNT]) {
    UnitNode* unit = takeNodeUnit(unitID);
    if (!unit) return;
    for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) unit->setArrayView(i, views[i]);
    unit->arraysChanged();
}

void NodeMemPool::removeNodeData(uint32_t unitID) {
    UnitNode* unit = getNodeUnit(unitID);
    if (!unit) return;
    // Emptied first, as in the pool's destructor. The null entry stays in the table, so whoever
    // walks getNodePool() has to skip nulls.
    _nodePool[unitID] = nullptr;
    delete unit;
}

}  // namespace renderer
}  // namespace orvel
