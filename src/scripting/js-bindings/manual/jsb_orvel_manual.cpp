// Hand-written bodies of the engine table (its hook rows): the plist parser's JSON,
// device motion, the canvas accessors and its buffer callback, recursive listing,
// the label records; and the manual register callback, which publishes the label
// field tables and sys.localStorage. Main thread only.
#include "scripting/js-bindings/manual/jsb_orvel_manual.h"

#include "base/Log.h"
#include "base/SharedBufferView.h"
#include "label/LabelRenderer.h"
#include "platform/CanvasRenderingContext2D.h"
#include "platform/Device.h"
#include "platform/FileUtils.h"
#include "platform/SAXParser.h"
#include "scripting/js-bindings/auto/jsb_orvel_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_localstorage.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Carries values between script and native engine objects. A binding body takes the receiver and
// arguments from se::State, checks and converts them, calls the native object, and leaves any
// result in s.rval(). Property lists take a longer path: a parser walk writes JSON text, from
// which the script engine builds the object. The label renderer gets two byte buffers that script
// also holds as properties, and register_all_engine_manual publishes the tables that say where
// each field lies in them. The plist delegator and the device motion array are shared state that
// outlives a call, so a later call overwrites what an earlier one left there.
constexpr const char kPath[] = "scripting/js-bindings/manual/jsb_orvel_manual";
// Reported as the source by the bodies whose rows belong to the generated table; the line constant
// passed along must come from the group that goes with this path.
constexpr const char kAutoPath[] = "scripting/js-bindings/auto/jsb_orvel_auto";

// Fixed line numbers of this file's contract lines, and its own checks.
constexpr se::bind::Line kPlistParseArgs{102, "Error processing arguments"};
// These numbers are text for error messages and don't follow the position of the code. Moving a
// body must leave its number alone.
constexpr int kPlistParseCountLine = 114;
constexpr int kCallbackNativeLine = 422;
constexpr int kCallbackCountLine = 468;
constexpr int kPremultiplyNativeLine = 476;
constexpr int kPremultiplyArgsLine = 483;
constexpr int kPremultiplyCountLine = 487;
constexpr int kListNativeLine = 564;
constexpr int kListArgsLine = 572;
constexpr se::bind::Line kListNotArray{575,
                                       "js_engine_FileUtils_listFilesRecursively : 2nd argument should be an Array"};
constexpr int kListCountLine = 582;
constexpr int kLabelInitNativeLine = 603;
constexpr int kLabelInitCountLine = 633;

// Lines of the hook bodies of the generated engine table (its own source path).
constexpr int kValueMapFromDataNativeLine = 426;
constexpr int kValueMapFromDataArgsLine = 435;
constexpr int kValueMapFromDataResultLine = 438;
constexpr int kValueMapFromDataCountLine = 441;
constexpr int kSetDelegateArgsLine = 874;
constexpr int kSetDelegateCountLine = 878;
constexpr int kCanvasCtorArgsLine = 1798;

// Takes the line twice, before and after the path, so the arguments go in the order line, path,
// line, actual count, expected count.
constexpr const char* kLogParseWrongCount =
    "E/jswrapper (%d): [ERROR] (%s, %d): js_PlistParser_parse : wrong number of arguments: %d, was expecting %d\n";
// The canvas accessors print these fixed texts in place of their own names; the
// line is each accessor's own.
constexpr const char* kAccessorGetInvalidNative = "js_#cls_get_#property : Invalid Native Object";
// The # marks are printed as they stand; no macro replaces them. The property at fault shows only
// in the line number and in the body name handed to checkFailed.
constexpr const char* kAccessorSetInvalidNative = "js_#cls_set_#property : Invalid Native Object";
constexpr const char* kAccessorSetArgs = "js_#cls_set_#property : Error processing arguments";

// The global jsb object into out (created when absent and asked for); false when none.
bool getJsbObject(se::Object* global, bool create, se::Value* out) {
    // A jsb property that is not an object counts as absent, so with create set it is replaced.
    if (global->getProperty("jsb", out) && out->isObject()) return true;
    if (!create) return false;
    // Holds the new object until the global object refers to it; without a root, a collection in
    // between could take it.
    se::RootedObjectHolder holder(se::Object::createPlainObject());
    if (!holder.get()) return false;
    out->setObject(holder.get());
    global->setProperty("jsb", *out);
    return true;
}

// ---------------------------------------------------------------------------
// Property list to JSON

// Escapes text for a JSON string. A newline becomes a blank, like every newline
// of the JSON text the parse hands to script.
void appendJsonStringBody(std::string* out, const std::string& text) {
    // The unsigned type matters: bytes of 0x80 and above belong to UTF-8 sequences and must pass
    // through unchanged. As a signed char, 0xC3 would be -61, fall below 0x20 and be escaped as a
    // control character.
    for (unsigned char c : text) {
        switch (c) {
            case '"': *out += "\\\""; break;
            case '\\': *out += "\\\\"; break;
            // Script therefore sees a blank where the plist had a line break; the break can't be
            // recovered from the result.
            case '\n': *out += ' '; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    *out += buf;
                } else {
                    *out += static_cast<char>(c);
                }
        }
    }
}

// The four blanks JSON allows. The locale-dependent isspace would also take vertical tab and form
// feed.
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A JSON number with optional surrounding blanks; the trimmed text goes to out.
bool readJsonNumber(const std::string& text, std::string* out) {
    // Trims from both ends; text of blanks alone ends with b equal to e, gives an empty string and
    // fails at the first digit check.
    size_t b = 0, e = text.size();
    while (b < e && isJsonSpace(text[b])) ++b;
    while (e > b && isJsonSpace(text[e - 1])) --e;
    const std::string t = text.substr(b, e - b);
    // Walks the JSON number grammar with i as the cursor: optional minus, whole part, optional
    // fraction, optional exponent. "-0.5e+3" passes; "+5", ".5", "1." and "0x10" are refused,
    // since they would break the JSON they are pasted into.
    size_t i = 0;
    const size_t n = t.size();
    // Moves i past a run of digits and tells whether there was at least one.
    auto digits = [&]() {
        const size_t start = i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
        return i > start;
    };
    if (i < n && t[i] == '-') ++i;
    // A leading zero must stand alone. For "007" the cursor stops at 1 and the final length check
    // refuses the text.
    if (i < n && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    // Leftover characters mean the text only began like a number. out is written after this check,
    // so a refusal leaves it untouched.
    if (i != n) return false;
    *out = t;
    return true;
}

// Builds the JSON text of a property list from the parser's walk. Keys and
// strings are escaped and numbers checked, so plist text can only ever be
// data in the JSON, never its structure.
class __JSPlistDelegator : public orvel::SAXDelegator {
public:
    // Created on first use, by js_PlistParser_getInstance or js_PlistParser_parse, whichever runs
    // first.
    static __JSPlistDelegator* getInstance() {
        // Lives for the rest of the process, like the script object of its parser.
        static __JSPlistDelegator* instance = new __JSPlistDelegator();
        return instance;
    }

    // Gives script an object to call parse on. The parsing itself runs on a local parser in
    // parseText, so this one keeps no state between documents.
    orvel::SAXParser* getParser() { return &_parser; }

    // JSON text of the plist; an element that cannot be data (a bad number)
    // leaves text that does not parse.
    std::string parseText(const std::string& text) {
        // The delegator is shared by all parses, so everything the last document left, a raised
        // _invalid included, is cleared before the walk.
        _result.clear();
        _currentText.clear();
        _isStoringCharacters = false;
        _invalid = false;
        orvel::SAXParser parser;
        parser.init("UTF-8");
        // The walk calls back into startElement, textHandler and endElement during parse, so
        // _result is complete once parse returns.
        parser.setDelegator(this);
        parser.parse(text.data(), text.size());
        // One bad number drops the whole document: the empty string reaches script as null, not as
        // a partly filled object.
        if (_invalid) return std::string();
        return _result;
    }

    // Writes the separator and the opening bracket; endElement writes the values. With both, a
    // dict of key a, integer 1, key b and true becomes {"a":1,"b":true}.
    void startElement(void* /*ctx*/, const char* name, const char** /*atts*/) override {
        _isStoringCharacters = true;
        // Drops the blanks and line breaks between the parent's tag and this one, which were
        // collected as text of the parent.
        _currentText.clear();
        const std::string element(name);
        // The last character tells whether a comma is due: none at the start of the text, after an
        // opening bracket or after a key's colon. A colon inside a string value can't mislead the
        // test, because such a value ends with its closing quote.
        if (!_result.empty()) {
            const char last = _result.back();
            if (last != '{' && last != '[' && last != ':') _result += ',';
        }
        if (element == "dict") {
            _result += '{';
        } else if (element == "array") {
            _result += '[';
        }
    }

    // Turns the collected text into output once the element is complete. An element not named
    // here, such as the outer plist, adds nothing of its own.
    void endElement(void* /*ctx*/, const char* name) override {
        // Text between this tag and the next start tag is layout, not data, and is no longer
        // collected.
        _isStoringCharacters = false;
        const std::string element(name);
        if (element == "dict") {
            _result += '}';
        } else if (element == "array") {
            _result += ']';
        } else if (element == "key") {
            _result += '"';
            appendJsonStringBody(&_result, _currentText);
            // The colon is written with the key, which also stops startElement from putting a
            // comma before the value.
            _result += "\":";
        } else if (element == "string") {
            _result += '"';
            appendJsonStringBody(&_result, _currentText);
            _result += '"';
        } else if (element == "true" || element == "false") {
            // The element names are themselves the JSON literals.
            _result += element;
        } else if (element == "real" || element == "integer") {
            std::string number;
            if (readJsonNumber(_currentText, &number)) {
                _result += number;
            } else {
                // The walk goes on to its end; parseText looks at the flag afterwards.
                _invalid = true;
            }
        }
    }

    // A parser may deliver the text of one element in several pieces, for instance around an
    // entity, so each piece is appended. The text is not terminated: length is its only bound.
    void textHandler(void* /*ctx*/, const char* text, size_t length) override {
        if (_isStoringCharacters) _currentText.append(text, length);
    }

private:
    __JSPlistDelegator() = default;

    // A member of the delegator and never deleted by itself, so the script object for it must not
    // own it.
    orvel::SAXParser _parser;
    std::string _result;
    bool _isStoringCharacters = false;
    std::string _currentText;
    bool _invalid = false;
};

}  // namespace

bool js_PlistParser_getInstance(se::State& s) {
    __JSPlistDelegator* delegator = __JSPlistDelegator::getInstance();
    // Rooted for good: the parser lives as long as the process.
    return native_ptr_to_rooted_seval<orvel::SAXParser>(delegator->getParser(), jsb_orvel_SAXParser_class, &s.rval());
}

// Works through the shared delegator and doesn't look at the receiver. A wrong argument type is an
// error, while a plist that gives no valid text is a successful call with null as its result.
bool js_PlistParser_parse(se::State& s) {
    const auto& args = s.args();
    if (args.size() != 1) {
        orvel::printErrorLog(kLogParseWrongCount, kPlistParseCountLine, kPath, kPlistParseCountLine,
                             static_cast<int>(args.size()), 1);
        return false;
    }
    std::string text;
    if (!seval_to_std_string(args[0], &text)) {
        return se::bind::checkFailed(kPath, kPlistParseArgs, "js_PlistParser_parse");
    }
    std::string json = __JSPlistDelegator::getInstance()->parseText(text);
    for (char& c : json) {
        if (c == '\n') c = ' ';
    }
    // The value takes over the reference that createJSONObject returns; setObject would be the
    // call for an object held elsewhere, as in JSB_getDeviceMotionValue.
    s.rval().adoptObject(json.empty() ? nullptr : se::Object::createJSONObject(json));  // Null when none
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Canvas accessors and callbacks

template <float orvel::CanvasRenderingContext2D::*Field>
bool canvasGetFloat(se::State& s, int line, const char* bodyName) {
    // The member pointer is a template argument, so one body serves every float property and each
    // instantiation reads its own field. The receiver is null when the script object has no native
    // canvas behind it.
    auto* cobj = static_cast<orvel::CanvasRenderingContext2D*>(s.nativeThisObject());
    if (!cobj) {
        return se::bind::checkFailed(kPath, se::bind::Line{line, kAccessorGetInvalidNative}, bodyName);
    }
    return float_to_seval(cobj->*Field, &s.rval());
}

template <std::string orvel::CanvasRenderingContext2D::*Field>
bool canvasGetString(se::State& s, int line, const char* bodyName) {
    auto* cobj = static_cast<orvel::CanvasRenderingContext2D*>(s.nativeThisObject());
    if (!cobj) {
        return se::bind::checkFailed(kPath, se::bind::Line{line, kAccessorGetInvalidNative}, bodyName);
    }
    return std_string_to_seval(cobj->*Field, &s.rval());
}

// The counterpart of canvasGetFloat, but it goes through the canvas's set method where the getter
// reads the field directly. A value that doesn't convert is refused before the canvas is touched.
template <void (orvel::CanvasRenderingContext2D::*Setter)(float)>
bool canvasSetFloat(se::State& s, int line, const char* bodyName) {
    auto* cobj = static_cast<orvel::CanvasRenderingContext2D*>(s.nativeThisObject());
    if (!cobj) {
        return se::bind::checkFailed(kPath, se::bind::Line{line, kAccessorSetInvalidNative}, bodyName);
    }
    float value = 0.0f;
    if (!seval_to_float(s.args()[0], &value)) {
        return se::bind::checkFailed(kPath, se::bind::Line{line, kAccessorSetArgs}, bodyName);
    }
    (cobj->*Setter)(value);
    return true;
}

// Same steps as canvasSetFloat for text properties. The string is a local, so it lasts only for
// the duration of the setter call.
template <void (orvel::CanvasRenderingContext2D::*Setter)(const std::string&)>
bool canvasSetString(se::State& s, int line, const char* bodyName) {
    auto* cobj = static_cast<orvel::CanvasRenderingContext2D*>(s.nativeThisObject());
    if (!cobj) {
        return se::bind::checkFailed(kPath, se::bind::Line{line, kAccessorSetInvalidNative}, bodyName);
    }
    std::string value;
    if (!seval_to_std_string(s.args()[0], &value)) {
        return se::bind::checkFailed(kPath, se::bind::Line{line, kAccessorSetArgs}, bodyName);
    }
    (cobj->*Setter)(value);
    return true;
}

using Canvas = orvel::CanvasRenderingContext2D;

}  // namespace

// One getter and one setter body per accessor, each with its fixed line.
#define CANVAS_FLOAT_ACCESSOR(prop, field, setter, line)                                                          \
    bool js_cls_get_##prop(se::State& s) { return canvasGetFloat<&Canvas::field>(s, line, "js_cls_get_" #prop); } \
    bool js_cls_set_##prop(se::State& s) { return canvasSetFloat<&Canvas::setter>(s, line, "js_cls_set_" #prop); }

// The name is pasted into the function names and also turned into text for messages, so both
// follow from prop.
#define CANVAS_STRING_ACCESSOR(prop, field, setter, line)                                                          \
    bool js_cls_get_##prop(se::State& s) { return canvasGetString<&Canvas::field>(s, line, "js_cls_get_" #prop); } \
    bool js_cls_set_##prop(se::State& s) { return canvasSetString<&Canvas::setter>(s, line, "js_cls_set_" #prop); }

CANVAS_FLOAT_ACCESSOR(_width, _width, set__width, 402)
CANVAS_FLOAT_ACCESSOR(_height, _height, set__height, 403)
CANVAS_FLOAT_ACCESSOR(lineWidth, lineWidth, set_lineWidth, 404)
CANVAS_STRING_ACCESSOR(lineJoin, lineJoin, set_lineJoin, 405)
CANVAS_STRING_ACCESSOR(lineCap, lineCap, set_lineCap, 406)
CANVAS_STRING_ACCESSOR(font, font, set_font, 407)
CANVAS_STRING_ACCESSOR(textAlign, textAlign, set_textAlign, 408)
CANVAS_STRING_ACCESSOR(textBaseline, textBaseline, set_textBaseline, 409)
CANVAS_STRING_ACCESSOR(fillStyle, fillStyle, set_fillStyle, 410)
CANVAS_STRING_ACCESSOR(strokeStyle, strokeStyle, set_strokeStyle, 411)
CANVAS_STRING_ACCESSOR(globalCompositeOperation, globalCompositeOperation, set_globalCompositeOperation, 412)

#undef CANVAS_FLOAT_ACCESSOR
#undef CANVAS_STRING_ACCESSOR

bool js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback(se::State& s) {
    auto* cobj = static_cast<orvel::CanvasRenderingContext2D*>(s.nativeThisObject());
    if (!cobj) {
        return se::bind::invalidNative(kPath, kCallbackNativeLine,
                                       "js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback");
    }
    const auto& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kPath, kCallbackCountLine, args.size(), 1);
    // The canvas's script object owns the function; anything but a function clears it.
    se::Object* owner = s.thisObject();
    // Shared ownership lets the stored lambda be copied while all copies use one script function;
    // it goes when the canvas drops the last of them.
    auto callback = std::make_shared<se::ScriptCallback>();
    if (!owner || !callback->set(owner, args[0])) {
        // Also removes a function set earlier, so passing null is how script unsubscribes. This is
        // a success, not an argument error.
        cobj->setCanvasBufferUpdatedCallback(nullptr);
        return true;
    }
    cobj->setCanvasBufferUpdatedCallback([callback](const orvel::Data& data) {
        // The canvas may call from native code with no script call around it, so the handles made
        // for the arguments need a scope of their own.
        se::HandleScope scope;
        se::ValueArray callArgs(1);
        Data_to_seval(data, &callArgs[0]);
        callback->call(callArgs);
    });
    return true;
}

// Unlike the property setters, this is a plain method call from script, so the argument count is
// checked before args[0] is read.
bool js_CanvasRenderingContext2D_setPremultiply(se::State& s) {
    auto* cobj = static_cast<orvel::CanvasRenderingContext2D*>(s.nativeThisObject());
    if (!cobj) {
        return se::bind::invalidNative(kPath, kPremultiplyNativeLine, "js_CanvasRenderingContext2D_setPremultiply");
    }
    const auto& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kPath, kPremultiplyCountLine, args.size(), 1);
    bool premultiply = false;
    if (!seval_to_boolean(args[0], &premultiply)) {
        return se::bind::argumentError(kPath, kPremultiplyArgsLine, "js_CanvasRenderingContext2D_setPremultiply");
    }
    cobj->setPremultiply(premultiply);
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// File system

}  // namespace

// Fills the array script passes in instead of returning a new one; the return value is left unset.
bool js_engine_FileUtils_listFilesRecursively(se::State& s) {
    auto* cobj = static_cast<orvel::FileUtils*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, kListNativeLine, "js_engine_FileUtils_listFilesRecursively");
    const auto& args = s.args();
    if (args.size() != 2) return se::bind::wrongArgCount(kPath, kListCountLine, args.size(), 2);
    std::string path;
    if (!seval_to_path(args[0], &path)) {
        return se::bind::argumentError(kPath, kListArgsLine, "js_engine_FileUtils_listFilesRecursively");
    }
    std::vector<std::string> files;
    cobj->listFilesRecursively(path, &files);
    // Comes after the path conversion and the listing, so a call with both arguments wrong reports
    // the path.
    if (!args[1].isObject() || !args[1].toObject()->isArray()) {
        return se::bind::checkFailed(kPath, kListNotArray, "js_engine_FileUtils_listFilesRecursively");
    }
    se::Object* array = args[1].toObject();
    for (size_t i = 0; i < files.size(); ++i) {
        array->setArrayElement(static_cast<uint32_t>(i), se::Value(files[i]));
    }
    // Cuts off what a reused array held before: with five old entries and two files, entries 0 and
    // 1 are overwritten and the length of 2 removes the rest. With no files the array ends up
    // empty.
    array->setProperty("length", se::Value(static_cast<uint32_t>(files.size())));
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Label records

struct LabelField {
    // The key under which script finds the field. It goes into the JSON without escaping, so it
    // must hold no quote or backslash; the same goes for type.
    const char* name;
    const char* type;
    // Byte position within the record, taken with offsetof so that it follows the struct when
    // members are reordered.
    size_t offset;
    size_t size;
};

// Names, types and sizes are kept by hand here. A changed member type in the struct needs the same
// change in its row, or script would read the bytes wrongly.
constexpr LabelField kLabelConfigFields[] = {
    {"updateFlags", "int32", offsetof(orvel::LabelConfig, updateFlags), 4},
    {"fontSize", "float", offsetof(orvel::LabelConfig, fontSize), 4},
    {"fontSizeRetina", "float", offsetof(orvel::LabelConfig, fontSizeRetina), 4},
};

// Thirteen fields of four bytes and seven of one byte make 59, and alignment to four rounds the
// record up to 60.
constexpr LabelField kLabelLayoutFields[] = {
    {"lineHeight", "float", offsetof(orvel::LabelLayoutInfo, lineHeight), 4},
    {"outlineSize", "float", offsetof(orvel::LabelLayoutInfo, outlineSize), 4},
    {"spaceX", "float", offsetof(orvel::LabelLayoutInfo, spaceX), 4},
    {"width", "float", offsetof(orvel::LabelLayoutInfo, width), 4},
    {"height", "float", offsetof(orvel::LabelLayoutInfo, height), 4},
    {"anchorX", "float", offsetof(orvel::LabelLayoutInfo, anchorX), 4},
    {"anchorY", "float", offsetof(orvel::LabelLayoutInfo, anchorY), 4},
    {"shadowX", "float", offsetof(orvel::LabelLayoutInfo, shadowX), 4},
    {"shadowY", "float", offsetof(orvel::LabelLayoutInfo, shadowY), 4},
    {"shadowBlur", "int32", offsetof(orvel::LabelLayoutInfo, shadowBlur), 4},
    {"shadowColor", "Color4B", offsetof(orvel::LabelLayoutInfo, shadowColor), 4},
    {"color", "Color4B", offsetof(orvel::LabelLayoutInfo, color), 4},
    {"outlineColor", "Color4B", offsetof(orvel::LabelLayoutInfo, outlineColor), 4},
    {"wrap", "bool", offsetof(orvel::LabelLayoutInfo, wrap), 1},
    {"bold", "bool", offsetof(orvel::LabelLayoutInfo, bold), 1},
    {"italic", "bool", offsetof(orvel::LabelLayoutInfo, italic), 1},
    {"underline", "bool", offsetof(orvel::LabelLayoutInfo, underline), 1},
    {"valign", "int8", offsetof(orvel::LabelLayoutInfo, valign), 1},
    {"halign", "int8", offsetof(orvel::LabelLayoutInfo, halign), 1},
    {"overflow", "int8", offsetof(orvel::LabelLayoutInfo, overflow), 1},
};

// Also the length of the buffer that js_engine_LabelRenderer_init creates, which the whole record
// is copied into.
constexpr size_t kLabelConfigBytes = 12;
constexpr size_t kLabelLayoutBytes = 60;
// A struct that grows would be copied past the end of its buffer; the build stops instead. A new
// one-byte member could still fit into the layout's spare byte without tripping this, so its table
// row has to be remembered.
static_assert(sizeof(orvel::LabelConfig) == kLabelConfigBytes, "settings record size");
static_assert(sizeof(orvel::LabelLayoutInfo) == kLabelLayoutBytes, "layout record size");

// {"name": {"type": "T","offset": N,"size": N},...}
template <size_t N>
std::string labelFieldsJson(const LabelField (&fields)[N]) {
    // N comes from the array itself, so a new table row is published without further change here.
    std::string json = "{";
    for (size_t i = 0; i < N; ++i) {
        // A comma goes before every entry but the first, which avoids a trailing comma that JSON
        // doesn't allow.
        if (i) json += ',';
        json += '"';
        json += fields[i].name;
        json += "\": {\"type\": \"";
        json += fields[i].type;
        json += "\",\"offset\": ";
        json += std::to_string(fields[i].offset);
        json += ",\"size\": ";
        json += std::to_string(fields[i].size);
        json += '}';
    }
    json += '}';
    return json;
}

// When the text gives no object, the target is left as it was and the caller is not told.
void setJsonProperty(se::Object* target, const char* name, const std::string& json) {
    se::Value obj;
    obj.adoptObject(se::Object::createJSONObject(json));
    if (!obj.isObject()) return;
    target->setProperty(name, obj);
}

// Both destinations must have room for a full record; makeLabelBuffer has checked their lengths
// before this runs. Members not named here start at zero.
void writeInitialLabelRecords(uint8_t* configBytes, uint8_t* layoutBytes) {
    orvel::LabelConfig config{};
    // As a 32-bit integer, -1 has all bits set, so every flag starts raised.
    config.updateFlags = -1;
    config.fontSize = 20.0f;
    config.fontSizeRetina = 0.0f;
    // Builds the record in a local and copies its bytes, which needs no assumption about the
    // buffer's alignment.
    std::memcpy(configBytes, &config, sizeof config);

    std::memset(layoutBytes, 0, kLabelLayoutBytes);
    orvel::LabelLayoutInfo info{};
    info.anchorX = 0.5f;
    info.anchorY = 0.5f;
    info.shadowBlur = -1;
    info.valign = 1;
    info.halign = 1;
    std::memcpy(layoutBytes, &info, sizeof info);
}

// A new array buffer set as the receiver's property; its bytes go to view.
bool makeLabelBuffer(se::Object* owner, const char* name, size_t length, orvel::SharedBufferView* view) {
    // The handle keeps the new buffer alive until the owner's property refers to it.
    se::ObjectHandle buffer = se::ObjectHandle::adopt(se::Object::createArrayBufferObject(nullptr, length));
    if (!buffer) return false;
    owner->setProperty(name, buffer.toValue());
    // The length check is what allows whole records to be written through view afterwards.
    return buffer->getSharedBufferView(view) && view->length() == length;
}

}  // namespace

// Makes both buffers, fills them, then hands them to the renderer. A second call from script
// replaces the properties with new buffers, so views script made on the old ones no longer reach
// the renderer's current records.
bool js_engine_LabelRenderer_init(se::State& s) {
    auto* cobj = static_cast<orvel::LabelRenderer*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, kLabelInitNativeLine, "js_engine_LabelRenderer_init");
    const auto& args = s.args();
    if (!args.empty()) return se::bind::wrongArgCount(kPath, kLabelInitCountLine, args.size(), 0);
    se::Object* thisObj = s.thisObject();
    if (!thisObj) return false;
    orvel::SharedBufferView config;
    orvel::SharedBufferView layout;
    // Stops at the first failure; if only the second buffer fails, _cfg stays on the object and
    // the renderer is not initialised.
    if (!makeLabelBuffer(thisObj, "_cfg", kLabelConfigBytes, &config) ||
        !makeLabelBuffer(thisObj, "_layout", kLabelLayoutBytes, &layout)) {
        return false;
    }
    // Comes before init, so the renderer never sees records without their starting values.
    writeInitialLabelRecords(config.bytes(), layout.bytes());
    cobj->init(config, layout);
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Device motion

// The one array getDeviceMotionValue fills; from its first use to the next clean-up.
se::ObjectHandle gDeviceMotionArray;
// Three groups of three: acceleration in elements 0 to 2, acceleration including gravity in 3 to
// 5, rotation rates in 6 to 8. Script reads by index, so the order must stay.
constexpr uint32_t kDeviceMotionValues = 9;

}  // namespace

// Refills and returns the same array on each call, which spares an allocation per reading. Script
// that wants to compare two readings has to copy the first, as the next call overwrites it.
bool JSB_getDeviceMotionValue(se::State& s) {
    if (!gDeviceMotionArray) {
        gDeviceMotionArray = se::ObjectHandle::adopt(se::Object::createArrayObject(kDeviceMotionValues));
        if (!gDeviceMotionArray) return false;
    }
    const orvel::Device::MotionValue& v = orvel::Device::getDeviceMotionValue();
    const float values[kDeviceMotionValues] = {v.accelerationX,
                                               v.accelerationY,
                                               v.accelerationZ,
                                               v.accelerationIncludingGravityX,
                                               v.accelerationIncludingGravityY,
                                               v.accelerationIncludingGravityZ,
                                               v.rotationRateAlpha,
                                               v.rotationRateBeta,
                                               v.rotationRateGamma};
    for (uint32_t i = 0; i < kDeviceMotionValues; ++i) gDeviceMotionArray->setArrayElement(i, se::Value(values[i]));
    // The handle keeps its own reference, so the array survives after script drops the returned
    // value.
    s.rval().setObject(gDeviceMotionArray.get());
    return true;
}

// ---------------------------------------------------------------------------
// Hook bodies of the generated engine table

bool js_engine_CanvasRenderingContext2D_constructor(se::State& s) {
    const auto& args = s.args();
    float width = 0.0f;
    float height = 0.0f;
    // Guards the indexing below: with too few arguments the && chain skips both conversions.
    // Arguments beyond the second are ignored.
    bool ok = args.size() >= 2;
    ok = ok && seval_to_float(args[0], &width);
    ok = ok && seval_to_float(args[1], &height);
    if (!ok)
        return se::bind::argumentError(kAutoPath, kCanvasCtorArgsLine,
                                       "js_engine_CanvasRenderingContext2D_constructor");
    // The canvas is created only after both numbers have converted, so a refused call has nothing
    // to free.
    se::attachNative(s.thisObject(), new orvel::CanvasRenderingContext2D(width, height), se::NativeHold::own);
    return true;
}

bool js_engine_FileUtils_getValueMapFromData(se::State& s) {
    auto* cobj = static_cast<orvel::FileUtils*>(s.nativeThisObject());
    if (!cobj) {
        return se::bind::invalidNative(kAutoPath, kValueMapFromDataNativeLine,
                                       "js_engine_FileUtils_getValueMapFromData");
    }
    const auto& args = s.args();
    if (args.size() != 2) return se::bind::wrongArgCount(kAutoPath, kValueMapFromDataCountLine, args.size(), 2);
    std::string text;
    int32_t size = 0;
    bool ok = seval_to_std_string(args[0], &text);
    // With &= this conversion runs even when the first has failed; size starts at 0, so the range
    // check below still reads a defined value.
    ok &= seval_to_int32(args[1], &size);
    // The size counts bytes of the string: never read past them.
    ok &= size >= 0 && static_cast<size_t>(size) <= text.size();
    if (!ok) {
        return se::bind::argumentError(kAutoPath, kValueMapFromDataArgsLine, "js_engine_FileUtils_getValueMapFromData");
    }
    // The sign was checked before this cast, which would turn -1 into a huge length. For a text of
    // three bytes, sizes 0 to 3 get here and 4 is refused; a character outside ASCII counts as
    // several bytes.
    orvel::ValueMap result = cobj->getValueMapFromData(text.data(), static_cast<size_t>(size));
    if (!ovvaluemap_to_seval(result, &s.rval())) {
        return se::bind::argumentError(kAutoPath, kValueMapFromDataResultLine,
                                       "js_engine_FileUtils_getValueMapFromData");
    }
    return true;
}

// A static-style call: it acts on the one FileUtils instance and not on the receiver.
bool js_engine_FileUtils_setDelegate(se::State& s) {
    const auto& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kAutoPath, kSetDelegateCountLine, args.size(), 1);
    orvel::FileUtils* delegate = nullptr;
    if (!se::bind::toNativeObject(args[0], jsb_orvel_FileUtils_class, &delegate)) {
        return se::bind::argumentError(kAutoPath, kSetDelegateArgsLine, "js_engine_FileUtils_setDelegate");
    }
    // The replaced instance is deleted: its script object must not keep its address.
    orvel::FileUtils* current = orvel::FileUtils::getInstance();
    // Setting the current instance again must leave its script object attached. The detach has to
    // come before setDelegate, while the address still belongs to a live object.
    if (current != delegate) se::NativePtrToObjectMap::detach(current);
    orvel::FileUtils::setDelegate(delegate);
    return true;
}

// Should run after the engine classes are registered, since it adds to the LabelRenderer class
// found on jsb. It returns true even when a table could not be published.
bool register_all_engine_manual(se::Object* global) {
    // The hand-written members are rows of the engine table; what is left is data.
    // 1. sys.localStorage
    register_localstorage(global);

    // 2. The label records' field tables
    se::Value jsbVal;
    if (getJsbObject(global, true, &jsbVal)) {
        se::Object* jsb = jsbVal.toObject();
        se::Value labelVal;
        jsb->getProperty("LabelRenderer", &labelVal);
        // A fixed statement, not a measurement. The records are copied in the machine's own byte
        // order, so it fits little-endian targets.
        jsb->setProperty("__isLittleEndian__", se::Value(true));
        // Without the class on jsb the tables are skipped quietly.
        if (labelVal.isObject()) {
            setJsonProperty(labelVal.toObject(), "_cfgFields", labelFieldsJson(kLabelConfigFields));
            setJsonProperty(labelVal.toObject(), "_layoutFields", labelFieldsJson(kLabelLayoutFields));
        }
    }
    return true;
}
