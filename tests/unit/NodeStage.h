// Tests and benchmarks of things drawn through a node: one root node in node memory of
// its own, with its custom assembler and effect. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeMemPool.h"
#include "renderer/scene/NodeProxy.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

class NodeStage {
    orvel::renderer::NodeMemPool _pool;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> _bytes;

public:
    // `fill` writes what a user needs into the node's zeroed arrays (parent and world
    // matrix are set already) before they are handed to the pool. The stage adopts
    // `effect`; null makes a plain one.
    explicit NodeStage(const std::function<void(orvel::SharedBufferView* arrays)>& fill,
                       orvel::renderer::EffectVariant* effect = nullptr) {
        using orvel::SharedBufferView;
        using orvel::renderer::UnitCommon;
        using orvel::renderer::UnitNode;
        auto view = [this](size_t n) {
            _bytes.push_back(std::make_shared<std::vector<uint8_t>>(n, 0));
            return SharedBufferView(_bytes.back()->data(), n, _bytes.back());
        };
        SharedBufferView header = view(8);
        SharedBufferView signs = view(UnitCommon::kSignBytes);
        const uint16_t one = 1;
        std::memcpy(header.bytes() + 2, &one, 2);
        std::memcpy(signs.bytes() + 2, &one, 2);
        _pool.updateCommonData(0, header, signs);
        SharedBufferView arrays[UnitNode::ARRAY_COUNT];
        for (size_t i = 0; i < UnitNode::ARRAY_COUNT; ++i) arrays[i] = view(UnitNode::kElementBytes[i]);
        const int32_t noParent[2] = {-1, -1};
        std::memcpy(arrays[UnitNode::PARENT].bytes(), noParent, sizeof(noParent));
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(arrays[UnitNode::WORLD_MAT].bytes(), identity, sizeof(identity));
        fill(arrays);
        _pool.updateNodeData(0, arrays);
        node = orvel::RefPtr<orvel::renderer::NodeProxy>::adopt(new orvel::renderer::NodeProxy(0, 0, "", ""));
        assembler = orvel::RefPtr<orvel::renderer::CustomAssembler>::adopt(new orvel::renderer::CustomAssembler());
        node->setAssembler(assembler.get());
        this->effect = orvel::RefPtr<orvel::renderer::EffectVariant>::adopt(
            effect ? effect : new orvel::renderer::EffectVariant());
    }

    orvel::renderer::UnitNode* unit() { return _pool.getNodeUnit(0); }

    orvel::RefPtr<orvel::renderer::NodeProxy> node;
    orvel::RefPtr<orvel::renderer::CustomAssembler> assembler;
    orvel::RefPtr<orvel::renderer::EffectVariant> effect;
};
