// The input box's text-field model: editing keys and characters, the limit in UTF-16
// units, and what goes to script ("input" after each change, "complete" on a click
// outside) through the runtime seam. Its place in a real window is checked end to end.
#include "platform/EditBox.h"
#include "platform/RuntimeSeams.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvel::EditBox;

// What the field sends to script, as "type text".
class EditBoxTest : public testing::Test {
protected:
    void SetUp() override {
        EditBox::hide();
        orvel::seams::testing::setObserver([this](const char* call, const std::string& detail) {
            if (std::string(call) == "dispatchTextInput") sent.push_back(detail);
        });
    }
    void TearDown() override {
        orvel::seams::testing::setObserver(nullptr);
        EditBox::hide();
    }

    static EditBox::ShowInfo info(const std::string& text, int32_t maxLength, bool multiline = false,
                                  const std::string& inputType = "") {
        EditBox::ShowInfo i;
        i.defaultValue = text;
        i.maxLength = maxLength;
        i.isMultiline = multiline;
        i.inputType = inputType;
        i.x = 10;
        i.y = 20;
        i.width = 100;
        i.height = 30;
        return i;
    }
    static void type(const std::u32string& text) {
        for (char32_t c : text) EXPECT_TRUE(EditBox::onCharacter(static_cast<uint32_t>(c)));
    }
    static void press(int key, int mods = 0) {
        EXPECT_TRUE(EditBox::onKey(key, GLFW_PRESS, mods));
        EXPECT_TRUE(EditBox::onKey(key, GLFW_RELEASE, mods));
    }

    std::vector<std::string> sent;
};

TEST_F(EditBoxTest, EveryChangeSendsTheWholeText) {
    EditBox::show(info("ab", 0));
    EXPECT_TRUE(sent.empty());
    type(U"c\u00e9");
    press(GLFW_KEY_LEFT);
    press(GLFW_KEY_BACKSPACE);
    press(GLFW_KEY_HOME);
    press(GLFW_KEY_DELETE);
    press(GLFW_KEY_END);
    press(GLFW_KEY_RIGHT);  // at the end: no change, nothing sent
    type(U"\U0001F600");
    press(GLFW_KEY_BACKSPACE);  // the whole pair
    press(GLFW_KEY_ENTER);      // single line: ignored
    EXPECT_EQ(sent, (std::vector<std::string>{"input abc", "input abc\xc3\xa9", "input ab\xc3\xa9", "input b\xc3\xa9",
                                              "input b\xc3\xa9\xf0\x9f\x98\x80", "input b\xc3\xa9"}));
}

TEST_F(EditBoxTest, LimitCountsUtf16UnitsForTypingOnly) {
    struct Case {
        const char* defaultValue;
        int32_t maxLength;
        std::u32string typed;
        const char* text;
    };
    const Case cases[] = {
        {"", 3, U"abcd", "abc"},
        {"", 2, U"a\U0001F600", "a"},                 // a pair does not fit in one unit
        {"", 2, U"\U0001F600z", "\xf0\x9f\x98\x80"},  // a pair takes both units
        {"toolong", 3, U"x", "toolong"},              // the default text is set as it is
        {"", 0, U"unlimited", "unlimited"},
        {"", -1, U"negative", "negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defaultValue + std::to_string(c.maxLength));
        EditBox::hide();
        EditBox::show(info(c.defaultValue, c.maxLength));
        type(c.typed);
        EXPECT_EQ(EditBox::getText(), c.text);
    }
}

TEST_F(EditBoxTest, StylesAreFixedWhenTheFieldIsMade) {
    EditBox::show(info("secret", 10, true, "password"));
    EXPECT_TRUE(EditBox::isPassword());
    EXPECT_TRUE(EditBox::isMultiline());
    press(GLFW_KEY_ENTER);
    type(U"2");
    EXPECT_EQ(EditBox::getText(), "secret\n2");
    press(GLFW_KEY_HOME);
    type(U">");
    EXPECT_EQ(EditBox::getText(), "secret\n>2");

    // A second show reuses the field: new text, limit and place, the old styles.
    EditBox::ShowInfo again = info("plain", 6);
    again.x = 50;
    EditBox::show(again);
    EXPECT_TRUE(EditBox::isPassword());
    EXPECT_TRUE(EditBox::isMultiline());
    EXPECT_EQ(EditBox::getText(), "plain");
    EXPECT_EQ(EditBox::getRect().left, 50);
    type(U"xy");
    EXPECT_EQ(EditBox::getText(), "plainx");

    EditBox::hide();
    EditBox::show(info("", 0));
    EXPECT_FALSE(EditBox::isPassword());
    EXPECT_FALSE(EditBox::isMultiline());
}

TEST_F(EditBoxTest, ClicksInsideStayClicksOutsideComplete) {
    // Without a window the client height is 0: the field's top is -y - height.
    EditBox::show(info("done", 0));
    EditBox::Rect r = EditBox::getRect();
    EXPECT_EQ(r.top, -50);
    const float insideX = 15.0f, insideY = -40.0f;
    EXPECT_TRUE(EditBox::onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, insideX, insideY));
    EXPECT_TRUE(EditBox::onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, insideX, insideY));
    // Other buttons outside reach the game and leave the field alone.
    EXPECT_FALSE(EditBox::onMouseButton(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 300.0f, 300.0f));
    EXPECT_TRUE(EditBox::isShown());
    EXPECT_TRUE(sent.empty());

    EXPECT_FALSE(EditBox::onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 300.0f, 300.0f));
    EXPECT_EQ(sent, (std::vector<std::string>{"complete done"}));
    EXPECT_FALSE(EditBox::isShown());
    // Without a field nothing is taken.
    EXPECT_FALSE(EditBox::onKey(GLFW_KEY_A, GLFW_PRESS, 0));
    EXPECT_FALSE(EditBox::onCharacter('a'));
    EXPECT_FALSE(EditBox::onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, insideX, insideY));
}

}  // namespace
