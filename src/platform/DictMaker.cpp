// Property-list reader. Value containers hold their maps and vectors on the
// heap, so pointers to open containers stay valid while their parents grow.
#include "platform/DictMaker.h"

#include <locale.h>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace orvel {

namespace {
// Turns a stream of start, text and end events into nested maps and vectors. A read sets the
// wanted root kind, registers this object as the parser's delegator and returns the root filled
// during the parse. Opening a dict or array attaches an empty container to its parent at once and
// pushes it on the stacks, so later values land directly in place; closing it pops back to the
// parent. Text is collected according to _state, and a scalar is converted and stored only at its
// end tag.
double parseReal(const std::string& text) {
    // Always '.', whatever the process locale is.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text.c_str(), nullptr, cLocale);
}
}  // namespace

ValueMap DictMaker::readMapFromFile(const std::string& fullPath) {
    // Set before parsing, because startElement uses it to decide whether an outermost dict may
    // become the result. Roots and stacks are not cleared here, which is why an object serves one
    // read.
    _resultType = ResultKind::Map;
    SAXParser parser;
    parser.init("UTF-8");
    parser.setDelegator(this);
    parser.parse(fullPath);
    // The outcome of the parse is not examined; if no value was stored, the map comes back empty.
    return _rootDict;
}

ValueMap DictMaker::readMapFromData(const char* bytes, size_t size) {
    _resultType = ResultKind::Map;
    SAXParser parser;
    parser.init("UTF-8");
    parser.setDelegator(this);
    parser.parse(bytes, size);
    return _rootDict;
}

ValueVector DictMaker::readVectorFromFile(const std::string& fullPath) {
    // With this kind an outermost array fills _rootArray, while an outermost dict is walked with a
    // null target and leaves the result empty.
    _resultType = ResultKind::Vector;
    SAXParser parser;
    parser.init("UTF-8");
    parser.setDelegator(this);
    parser.parse(fullPath);
    return _rootArray;
}

ValueVector DictMaker::readVectorFromData(const char* bytes, size_t size) {
    _resultType = ResultKind::Vector;
    SAXParser parser;
    parser.init("UTF-8");
    parser.setDelegator(this);
    parser.parse(bytes, size);
    return _rootArray;
}

// _stateStack records the nesting of both kinds, while _dictStack and _arrayStack each hold their
// own. For a dict whose key "a" holds an array with the integer 5, the root map is pushed, an
// empty vector is stored under "a" and pushed, and 5 is appended when its element ends, giving {a:
// [5]}.
void DictMaker::startElement(void*, const char* name, const char**) {
    if (strcmp(name, "dict") == 0) {
        // Also true for a nested dict while the root is still empty; the branches below then
        // replace _curDict with the proper target.
        if (_resultType == ResultKind::Map && _rootDict.empty()) _curDict = &_rootDict;
        _state = State::Dict;
        if (!_stateStack.empty()) {
            if (_stateStack.top() == State::Array) {
                if (_curArray) {
                    _curArray->push_back(Value(ValueMap()));
                    _curDict = &_curArray->back().asValueMap();
                } else {
                    _curDict = nullptr;
                }
            } else {
                ValueMap* parent = _dictStack.top();
                if (parent) {
                    // A repeated key reuses its slot, and the assignment below discards the
                    // earlier value.
                    Value& slot = (*parent)[_curKey];
                    slot = ValueMap();
                    _curDict = &slot.asValueMap();
                } else {
                    _curDict = nullptr;
                }
            }
        } else if (_resultType != ResultKind::Map) {
            _curDict = nullptr;  // a dict root read as a vector
        }
        // Pushed even when the target is null, so that the matching end tag pops the right level
        // and everything inside a dropped container is dropped too.
        _stateStack.push(State::Dict);
        _dictStack.push(_curDict);
    } else if (strcmp(name, "key") == 0) {
        // An empty key element brings no text: its key is "", not the previous one.
        _curKey.clear();
        _state = State::Key;
    } else if (strcmp(name, "integer") == 0) {
        _state = State::Int;
    } else if (strcmp(name, "real") == 0) {
        _state = State::Real;
    } else if (strcmp(name, "string") == 0) {
        _state = State::String;
    } else if (strcmp(name, "array") == 0) {
        _state = State::Array;
        if (_resultType == ResultKind::Vector && _rootArray.empty()) _curArray = &_rootArray;
        if (!_stateStack.empty()) {
            if (_stateStack.top() == State::Dict) {
                if (_curDict) {
                    Value& slot = (*_curDict)[_curKey];
                    slot = ValueVector();
                    _curArray = &slot.asValueVector();
                } else {
                    _curArray = nullptr;
                }
            } else {
                // The enclosing container is an array, so _arrayStack has an entry, though it may
                // be null.
                ValueVector* parent = _arrayStack.top();
                if (parent) {
                    parent->push_back(Value(ValueVector()));
                    _curArray = &parent->back().asValueVector();
                } else {
                    _curArray = nullptr;
                }
            }
        } else if (_resultType != ResultKind::Vector) {
            _curArray = nullptr;  // an array root read as a map
        }
        _stateStack.push(State::Array);
        _arrayStack.push(_curArray);
    } else {
        _state = State::None;
    }
}

// The enclosing kind decides, not which pointer is set: inside a dict that sits in an array both
// are non-null, and the value belongs to the dict. With no open container the dict branch is
// taken, where _curDict is null and the value is dropped.
void DictMaker::store(Value&& value) {
    State enclosing = _stateStack.empty() ? State::Dict : _stateStack.top();
    if (enclosing == State::Array) {
        if (_curArray) _curArray->push_back(std::move(value));
    } else if (_curDict) {
        (*_curDict)[_curKey] = std::move(value);
    }
}

void DictMaker::endElement(void*, const char* name) {
    if (strcmp(name, "dict") == 0) {
        if (!_stateStack.empty()) _stateStack.pop();
        if (!_dictStack.empty()) _dictStack.pop();
        // Outside every dict nothing receives values any more.
        _curDict = _dictStack.empty() ? nullptr : _dictStack.top();
    } else if (strcmp(name, "array") == 0) {
        if (!_stateStack.empty()) _stateStack.pop();
        if (!_arrayStack.empty()) _arrayStack.pop();
        // Back to the next outer array, even when a dict lies between; store still picks the dict
        // because _stateStack has it on top.
        _curArray = _arrayStack.empty() ? nullptr : _arrayStack.top();
    } else if (strcmp(name, "true") == 0) {
        // The element name is the value, so no text is needed.
        store(Value(true));
    } else if (strcmp(name, "false") == 0) {
        store(Value(false));
    } else if (strcmp(name, "string") == 0 || strcmp(name, "integer") == 0 || strcmp(name, "real") == 0) {
        // The first letter is enough to tell the three names apart.
        if (name[0] == 's') {
            store(Value(_curValue));
        } else if (name[0] == 'i') {
            // The low 32 bits of the number, as every other integer reader here.
            store(Value(Value(_curValue).asInt()));
        } else {
            // An empty element gives 0.0, as strtod finds no number in it.
            store(Value(parseReal(_curValue)));
        }
        // The text is appended piecewise, so without this the next scalar would start with the
        // previous one's characters.
        _curValue.clear();
    }
    // Makes textHandler ignore the whitespace between elements. _curKey stays, as the value that
    // follows needs it.
    _state = State::None;
}

// A parser may deliver one run of text in several calls, hence append rather than assign. The
// length is passed on because the text need not end in a null.
void DictMaker::textHandler(void*, const char* text, size_t length) {
    switch (_state) {
        case State::Key: _curKey.append(text, length); break;
        case State::Int:
        case State::Real:
        case State::String: _curValue.append(text, length); break;
        default: break;
    }
}

}  // namespace orvel
