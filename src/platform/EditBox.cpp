// The text-field model behind the script's input box: UTF-16 text (the field's limit
// counts UTF-16 units), a caret, and the editing keys of a plain text field. Every
// change goes to script as ("input", whole text). Main thread only.
#include "platform/EditBox.h"

#include "base/StringUtils.h"
#include "platform/Application.h"
#include "platform/GLView.h"
#include "platform/RuntimeSeams.h"

#include <GLFW/glfw3.h>

#include <string>

namespace orvel {

namespace {

constexpr char kInputEvent[] = "input";
constexpr char kCompleteEvent[] = "complete";
constexpr char kPasswordInputType[] = "password";
constexpr char16_t kNewline = u'\n';
constexpr uint32_t kFirstPrintable = 0x20;
constexpr uint32_t kDelete = 0x7F;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

struct Field {
    std::u16string text;
    size_t caret = 0;  // UTF-16 index, never inside a surrogate pair
    size_t limit = 0;  // 0: none
    EditBox::Rect rect;
    bool password = false;
    bool multiline = false;
};

bool gShown = false;
Field gField;

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Height of the game window's client area, read anew at every placement.
int32_t clientHeight() {
    Application* app = Application::getInstance();
    GLFWwindow* window = app && app->getView() ? app->getView()->getWindow() : nullptr;
    if (!window) return 0;
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    return height;
}

void place(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Wrapping arithmetic: script numbers are already narrowed to 32 bits.
    int64_t top = static_cast<int64_t>(clientHeight()) - y - height;
    gField.rect.left = x;
    gField.rect.top = static_cast<int32_t>(top);
    gField.rect.width = width;
    gField.rect.height = height;
}

std::string textUTF8() {
    std::string out;
    StringUtils::UTF16ToUTF8(gField.text, out);
    return out;
}

void send(const char* type) { seams::dispatchTextInput(type, textUTF8()); }

// Inserts at the caret what fits under the limit; true when anything was inserted.
bool insert(const std::u16string& units) {
    std::u16string piece = units;
    if (gField.limit > 0) {
        size_t room = gField.text.size() >= gField.limit ? 0 : gField.limit - gField.text.size();
        if (piece.size() > room) {
            piece.resize(room);
            // Never keep half of a pair.
            if (!piece.empty() && isHighSurrogate(piece.back())) piece.pop_back();
        }
    }
    if (piece.empty()) return false;
    gField.text.insert(gField.caret, piece);
    gField.caret += piece.size();
    return true;
}

size_t previousBoundary(size_t pos) {
    if (pos == 0) return 0;
    size_t p = pos - 1;
    if (p > 0 && isLowSurrogate(gField.text[p]) && isHighSurrogate(gField.text[p - 1])) --p;
    return p;
}

size_t nextBoundary(size_t pos) {
    const std::u16string& t = gField.text;
    if (pos >= t.size()) return t.size();
    size_t p = pos + 1;
    if (p < t.size() && isHighSurrogate(t[pos]) && isLowSurrogate(t[p])) ++p;
    return p;
}

size_t lineStart(size_t pos) {
    size_t nl = pos == 0 ? std::u16string::npos : gField.text.rfind(kNewline, pos - 1);
    return nl == std::u16string::npos ? 0 : nl + 1;
}

size_t lineEnd(size_t pos) {
    size_t nl = gField.text.find(kNewline, pos);
    return nl == std::u16string::npos ? gField.text.size() : nl;
}

// The clipboard's text as the field takes it: a single-line field keeps the first line.
std::u16string clipboardText() {
    Application* app = Application::getInstance();
    GLFWwindow* window = app && app->getView() ? app->getView()->getWindow() : nullptr;
    const char* clip = window ? glfwGetClipboardString(window) : nullptr;
    if (!clip) return std::u16string();
    std::string text(clip);
    if (!gField.multiline) {
        size_t end = text.find_first_of("\r\n");
        if (end != std::string::npos) text.resize(end);
    }
    std::string valid;
    StringUtils::fixUTF8(text, valid);
    std::u16string units;
    StringUtils::UTF8ToUTF16(valid, units);
    return units;
}

// Applies one editing key; true when the text changed.
bool editKey(int key, int mods) {
    Field& f = gField;
    switch (key) {
        case GLFW_KEY_BACKSPACE: {
            if (f.caret == 0) return false;
            size_t from = previousBoundary(f.caret);
            f.text.erase(from, f.caret - from);
            f.caret = from;
            return true;
        }
        case GLFW_KEY_DELETE: {
            if (f.caret >= f.text.size()) return false;
            size_t to = nextBoundary(f.caret);
            f.text.erase(f.caret, to - f.caret);
            return true;
        }
        case GLFW_KEY_LEFT: f.caret = previousBoundary(f.caret); return false;
        case GLFW_KEY_RIGHT: f.caret = nextBoundary(f.caret); return false;
        case GLFW_KEY_HOME: f.caret = f.multiline ? lineStart(f.caret) : 0; return false;
        case GLFW_KEY_END: f.caret = f.multiline ? lineEnd(f.caret) : f.text.size(); return false;
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER:
            // A single-line field ignores Enter, as a plain text field does.
            return f.multiline && insert(std::u16string(1, kNewline));
        case GLFW_KEY_V: return (mods & GLFW_MOD_CONTROL) != 0 && insert(clipboardText());
        default: return false;
    }
}

}  // namespace

void EditBox::show(const ShowInfo& info) {
    if (!gShown) {
        gField = Field();
        gField.password = info.inputType == kPasswordInputType;
        gField.multiline = info.isMultiline;
        gShown = true;
    }
    gField.limit = info.maxLength > 0 ? static_cast<size_t>(info.maxLength) : 0;
    place(info.x, info.y, info.width, info.height);
    // The default text is set as it is, whatever the limit (the limit holds for typing).
    std::string valid;
    StringUtils::fixUTF8(info.defaultValue, valid);
    gField.text.clear();
    StringUtils::UTF8ToUTF16(valid, gField.text);
    gField.caret = gField.text.size();
}

void EditBox::hide() {
    gShown = false;
    gField = Field();
}

void EditBox::updateRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (gShown) place(x, y, width, height);
}

void EditBox::complete() { seams::dispatchTextInput(kCompleteEvent, textUTF8()); }

bool EditBox::onCharacter(uint32_t codepoint) {
    if (!gShown) return false;
    if (codepoint < kFirstPrintable || codepoint == kDelete || codepoint > kLastCodePoint ||
        (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
        return true;
    }
    std::u16string units;
    StringUtils::UTF32ToUTF16(std::u32string(1, static_cast<char32_t>(codepoint)), units);
    if (insert(units)) send(kInputEvent);
    return true;
}

bool EditBox::onKey(int key, int action, int mods) {
    if (!gShown) return false;
    if ((action == GLFW_PRESS || action == GLFW_REPEAT) && editKey(key, mods)) send(kInputEvent);
    return true;
}

bool EditBox::onMouseButton(int button, int action, float x, float y) {
    if (!gShown) return false;
    const Rect& r = gField.rect;
    bool inside = x >= static_cast<float>(r.left) && x < static_cast<float>(r.left) + static_cast<float>(r.width) &&
                  y >= static_cast<float>(r.top) && y < static_cast<float>(r.top) + static_cast<float>(r.height);
    if (inside) return true;
    if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS) {
        complete();
        hide();
    }
    return false;
}

bool EditBox::isShown() { return gShown; }

std::string EditBox::getText() { return gShown ? textUTF8() : std::string(); }

EditBox::Rect EditBox::getRect() { return gField.rect; }

bool EditBox::isPassword() { return gField.password; }

bool EditBox::isMultiline() { return gField.multiline; }

}  // namespace orvel
