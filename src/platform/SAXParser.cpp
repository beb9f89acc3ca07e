// tinyxml2 parses the document; XmlSaxHander walks it and calls the delegator.
// Entities are decoded and white space kept, so text reaches the delegator as written.
#include "platform/SAXParser.h"

#include "platform/FileUtils.h"

#include <tinyxml2.h>

#include <cstring>
#include <vector>

namespace orvel {

namespace {

class XmlSaxHander : public tinyxml2::XMLVisitor {
public:
    explicit XmlSaxHander(SAXParser* parser) : _parser(parser) {}

    // An element with x=1 and y=2 yields x, 1, y, 2, null. The entries point into the parsed
    // document, and a child element refills the same vector, so they hold only for the call.
    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* firstAttribute) override {
        _attributes.clear();
        for (const tinyxml2::XMLAttribute* a = firstAttribute; a; a = a->Next()) {
            _attributes.push_back(a->Name());
            _attributes.push_back(a->Value());
        }
        // Pushed even without attributes, so the delegator gets an array whose first entry is null
        // instead of a null array.
        _attributes.push_back(nullptr);
        if (SAXDelegator* d = _parser->getDelegator()) d->startElement(_parser, element.Value(), _attributes.data());
        return true;
    }

    bool VisitExit(const tinyxml2::XMLElement& element) override {
        if (SAXDelegator* d = _parser->getDelegator()) d->endElement(_parser, element.Value());
        return true;
    }

    bool Visit(const tinyxml2::XMLText& text) override {
        const char* value = text.Value();
        if (SAXDelegator* d = _parser->getDelegator()) d->textHandler(_parser, value, strlen(value));
        return true;
    }

private:
    SAXParser* _parser;
    std::vector<const char*> _attributes;
};

}  // namespace

bool SAXParser::init(const char* encoding) { return true; }

bool SAXParser::parse(const std::string& filename) {
    FileUtils* files = FileUtils::getInstance();
    if (!files) return false;
    Data data = files->getDataFromFile(filename);
    // No bytes counts as failure here, while the overload below takes empty input as a success
    // without callbacks.
    if (data.isNull()) return false;
    return parse(reinterpret_cast<const char*>(data.getBytes()), static_cast<size_t>(data.getSize()));
}

bool SAXParser::parse(const char* xmlData, size_t dataLength) {
    if (!xmlData || dataLength == 0) return true;
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // The result is not consulted: a malformed document still returns true, and the walk covers
    // what is left in doc.
    doc.Parse(xmlData, dataLength);
    XmlSaxHander handler(this);
    // Callbacks run inside Accept, while doc still owns the names and text passed to them.
    doc.Accept(&handler);
    return true;
}

}  // namespace orvel
