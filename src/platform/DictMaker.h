// Builds ValueMap / ValueVector containers from property-list XML as the SAX
// walk reports it. Each read uses a fresh DictMaker; one thread per instance.
#pragma once

#include "base/Value.h"
#include "platform/SAXParser.h"

#include <stack>
#include <string>

namespace orvel {

class DictMaker : public SAXDelegator {
public:
    ValueMap readMapFromFile(const std::string& fullPath);
    ValueMap readMapFromData(const char* bytes, size_t size);
    ValueVector readVectorFromFile(const std::string& fullPath);
    ValueVector readVectorFromData(const char* bytes, size_t size);

    void startElement(void* ctx, const char* name, const char** atts) override;
    void endElement(void* ctx, const char* name) override;
    void textHandler(void* ctx, const char* text, size_t length) override;

private:
    enum class ResultKind { None = 0, Map = 1, Vector = 2 };
    enum class State { None = 0, Key, Dict, Int, Real, String, Array };

    // Stores a finished value in the innermost open container, if there is one.
    void store(Value&& value);

    ResultKind _resultType = ResultKind::None;
    ValueMap _rootDict;
    ValueVector _rootArray;
    std::string _curKey;
    std::string _curValue;
    State _state = State::None;
    // Containers that receive values; null when the document's shape does not
    // fit what was asked (an array root read as a map), so values are dropped.
    ValueMap* _curDict = nullptr;
    ValueVector* _curArray = nullptr;
    std::stack<ValueMap*> _dictStack;
    std::stack<ValueVector*> _arrayStack;
    std::stack<State> _stateStack;
};

}  // namespace orvel
