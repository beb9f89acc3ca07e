// Node memory shared with script: units of node slots whose per-node values live
// in script typed arrays. MemPool keeps each unit's header and slot signs,
// NodeMemPool additionally the eleven per-node arrays, and the table of which node
// proxy stands on which slot. Main thread only; during a frame the render flow's
// worker reads the unit lists and writes dirty words and local matrices of half
// the units.
#pragma once

#include "renderer/scene/ScriptArray.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace se {
class Object;
}

namespace orvel {
namespace renderer {

class NodeProxy;

class UnitBase {
public:
    explicit UnitBase(size_t arrayCount) : _arrays(arrayCount) {}
    virtual ~UnitBase() = default;
    UnitBase(const UnitBase&) = delete;
    UnitBase& operator=(const UnitBase&) = delete;

    // Attaches a script array to a slot (see ScriptArray::set); true when it changed.
    bool setArray(size_t slot, se::Object* array);
    // Native memory for a slot, without a script object (tests, benchmarks).
    void setArrayView(size_t slot, SharedBufferView view);
    void unsetArray(size_t slot);
    const ScriptArray& getArray(size_t slot) const { return _arrays[slot]; }
    size_t getArrayCount() const { return _arrays.size(); }

    uint32_t unitID = 0;

protected:
    std::vector<ScriptArray> _arrays;
};

// A unit's header (16-bit words) and slot signs (4 bytes per slot).
class UnitCommon : public UnitBase {
public:
    enum Slot : size_t { HEADER = 0, SIGNS = 1, ARRAY_COUNT = 2 };
    UnitCommon() : UnitBase(ARRAY_COUNT) {}

    // Header word 1 is not zero: the unit is in use.
    bool isInUse() const { return readUint16(_arrays[HEADER], 2) != 0; }
    // The number of slots the signs array holds.
    uint32_t getSignCount() const;
    // The sign's second 16-bit word is not zero: the slot holds a node.
    bool isSlotLive(uint32_t slot) const { return readUint16(_arrays[SIGNS], size_t(slot) * kSignBytes + 2) != 0; }

    static constexpr size_t kSignBytes = 4;

private:
    static uint16_t readUint16(const ScriptArray& array, size_t offset) {
        uint16_t value = 0;
        if (offset + sizeof(value) <= array.length()) std::memcpy(&value, array.data() + offset, sizeof(value));
        return value;
    }
};

// The eleven per-node arrays of a unit, and which proxy stands on each slot.
class UnitNode : public UnitBase {
public:
    enum Slot : size_t {
        DIRTY = 0,
        TRS,
        LOCAL_MAT,
        WORLD_MAT,
        PARENT,
        Z_ORDER,
        CULLING_MASK,
        OPACITY,
        IS_3D,
        NODE,
        SKEW,
        ARRAY_COUNT
    };
    // Bytes per node of each array, and the alignment native code reads it with.
    static constexpr size_t kElementBytes[ARRAY_COUNT] = {4, 40, 64, 64, 8, 4, 4, 1, 1, 8, 8};
    static constexpr size_t kElementAlign[ARRAY_COUNT] = {4, 4, 4, 4, 4, 4, 4, 1, 1, 1, 4};
    static constexpr size_t kTrsFloats = 10;

    UnitNode() : UnitBase(ARRAY_COUNT) {}
    ~UnitNode() override;

    // The number of node slots that every array holds: 0 while one is missing or
    // misaligned. No pass or proxy goes past it.
    uint32_t getCapacity() const { return _capacity; }

    // After the arrays changed: recomputes the capacity, moves the proxies of the
    // unit onto the new memory (or detaches those beyond it) and refreshes their
    // render-flow entries.
    void arraysChanged();

    // Element pointers of one slot; callers keep slot below getCapacity().
    uint32_t* dirty(uint32_t slot) const { return element<uint32_t>(DIRTY, slot); }
    float* trs(uint32_t slot) const { return element<float>(TRS, slot); }
    float* localMat(uint32_t slot) const { return element<float>(LOCAL_MAT, slot); }
    float* worldMat(uint32_t slot) const { return element<float>(WORLD_MAT, slot); }
    int32_t* parent(uint32_t slot) const { return element<int32_t>(PARENT, slot); }
    int32_t* zOrder(uint32_t slot) const { return element<int32_t>(Z_ORDER, slot); }
    int32_t* cullingMask(uint32_t slot) const { return element<int32_t>(CULLING_MASK, slot); }
    uint8_t* opacity(uint32_t slot) const { return element<uint8_t>(OPACITY, slot); }
    uint8_t* is3D(uint32_t slot) const { return element<uint8_t>(IS_3D, slot); }
    float* skew(uint32_t slot) const { return element<float>(SKEW, slot); }
    // Writes a proxy's full address into the node array, for script to see; the
    // value is never read back as a pointer.
    void writeNodeAddress(uint32_t slot, const void* address) const;

    // The valid proxy standing on a slot, or null (also for a slot beyond the capacity).
    NodeProxy* getProxy(uint32_t slot) const { return slot < _proxies.size() ? _proxies[slot] : nullptr; }

private:
    friend class NodeProxy;

    template <typename T>
    T* element(size_t array, uint32_t slot) const {
        return reinterpret_cast<T*>(_arrays[array].data() + size_t(slot) * kElementBytes[array]);
    }
    // A proxy takes a slot; a live proxy already there is detached from the unit.
    void placeProxy(uint32_t slot, NodeProxy* proxy);
    // The proxy leaves its slot (when it still holds it).
    void removeProxy(uint32_t slot, NodeProxy* proxy);

    uint32_t _capacity = 0;
    std::vector<NodeProxy*> _proxies;  // per slot, one entry per slot below the capacity
};

class MemPool {
public:
    MemPool() = default;
    virtual ~MemPool();
    MemPool(const MemPool&) = delete;
    MemPool& operator=(const MemPool&) = delete;

    void updateCommonData(uint32_t unitID, se::Object* header, se::Object* signs);
    void removeCommonData(uint32_t unitID);
    // The same with native memory in place of script arrays (tests, benchmarks).
    void updateCommonData(uint32_t unitID, SharedBufferView header, SharedBufferView signs);

    const std::vector<UnitCommon*>& getCommonList() const { return _commonList; }
    UnitCommon* getCommonUnit(uint32_t unitID) const {
        return unitID < _commonPool.size() ? _commonPool[unitID] : nullptr;
    }

private:
    UnitCommon* takeCommonUnit(uint32_t unitID);

    std::vector<UnitCommon*> _commonPool;
    std::vector<UnitCommon*> _commonList;
};

class NodeMemPool : public MemPool {
public:
    NodeMemPool();
    ~NodeMemPool() override;

    // The process-wide node pool: the last one constructed and not yet destroyed.
    static NodeMemPool* getInstance() { return _instance; }

    // The eleven arrays in UnitNode's slot order.
    void updateNodeData(uint32_t unitID, se::Object* const arrays[UnitNode::ARRAY_COUNT]);
    // The form script calls: the unit id, then the same arrays one by one.
    void updateNodeData(uint32_t unitID, se::Object* dirty, se::Object* trs, se::Object* localMat, se::Object* worldMat,
                        se::Object* parent, se::Object* zOrder, se::Object* cullingMask, se::Object* opacity,
                        se::Object* is3D, se::Object* node, se::Object* skew) {
        se::Object* const arrays[UnitNode::ARRAY_COUNT] = {dirty,       trs,     localMat, worldMat, parent, zOrder,
                                                           cullingMask, opacity, is3D,     node,     skew};
        updateNodeData(unitID, arrays);
    }
    void updateNodeData(uint32_t unitID, const SharedBufferView views[UnitNode::ARRAY_COUNT]);
    void removeNodeData(uint32_t unitID);

    const std::vector<UnitNode*>& getNodePool() const { return _nodePool; }
    UnitNode* getNodeUnit(uint32_t unitID) const { return unitID < _nodePool.size() ? _nodePool[unitID] : nullptr; }

private:
    UnitNode* takeNodeUnit(uint32_t unitID);

    std::vector<UnitNode*> _nodePool;
    static NodeMemPool* _instance;
};

}  // namespace renderer
}  // namespace orvel
