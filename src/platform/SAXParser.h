// A small SAX layer over tinyxml2: the document is parsed whole, then walked and
// reported element by element to a delegator. Property lists are read through it.
// One parser per thread at a time; parsers share nothing.
#pragma once

#include <cstddef>
#include <string>

namespace orvel {

class SAXParser;

// Receives the walk. ctx is the SAXParser making the call; names and text are
// UTF-8, owned by the parser and valid during the call. atts holds name and value
// alternately and ends with a null.
class SAXDelegator {
public:
    virtual ~SAXDelegator() = default;
    virtual void startElement(void* ctx, const char* name, const char** atts) = 0;
    virtual void endElement(void* ctx, const char* name) = 0;
    virtual void textHandler(void* ctx, const char* text, size_t length) = 0;
};

class SAXParser {
public:
    SAXParser() = default;

    // The encoding is always UTF-8; kept for callers that name it.
    bool init(const char* encoding);
    bool init(const std::string& encoding) { return init(encoding.c_str()); }
    void setDelegator(SAXDelegator* delegator) { _delegator = delegator; }
    SAXDelegator* getDelegator() const { return _delegator; }

    // Whole file through the file system; false when it gives no bytes.
    bool parse(const std::string& filename);
    // One XML document; malformed input reports whatever tinyxml2 kept (nothing).
    bool parse(const char* xmlData, size_t dataLength);

private:
    SAXDelegator* _delegator = nullptr;  // not owned
};

}  // namespace orvel
