// orvel::EditBox: the script's text input box. There is no native child widget here: a
// text-field model takes the window's characters and editing keys while it is shown,
// and tells script about every change ("input") and about a click outside it
// ("complete"). Main thread only: the window's callbacks feed it inside event polling.
#pragma once

#include <cstdint>
#include <string>

namespace orvel {

class EditBox {
public:
    struct ShowInfo {
        std::string defaultValue;  // initial text, UTF-8
        std::string confirmType;   // not used on this platform
        std::string inputType;     // "password" hides the typed characters
        int32_t maxLength = 0;     // characters (UTF-16 units); 0 or less: no limit
        int32_t x = 0;             // lower-left corner, client pixels from the bottom-left
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
        bool confirmHold = false;  // not used on this platform
        bool isMultiline = false;
    };

    // The field in window coordinates (top-left origin), as last placed.
    struct Rect {
        int32_t left = 0;
        int32_t top = 0;
        int32_t width = 0;
        int32_t height = 0;
    };

    EditBox() = delete;

    // Creates the field when none exists (its password and multi-line styles are fixed
    // then), or reuses the existing one; sets its limit, place and text.
    static void show(const ShowInfo& info);
    // Removes the field; nothing when none is shown.
    static void hide();
    // Moves the field as show places it.
    static void updateRect(int32_t x, int32_t y, int32_t width, int32_t height);
    // Sends ("complete", text) to script.
    static void complete();

    // Window input, offered to the field before the game sees it. True when the field
    // took the event, which then does not reach the game.
    static bool onCharacter(uint32_t codepoint);
    static bool onKey(int glfwKey, int action, int mods);
    // A left-button press outside the field completes and removes it and goes on to the
    // game (false); button events inside the field are the field's (true).
    static bool onMouseButton(int glfwButton, int action, float x, float y);

    static bool isShown();
    // The field's text (empty when none is shown), its place and its styles.
    static std::string getText();
    static Rect getRect();
    static bool isPassword();
    static bool isMultiline();
};

}  // namespace orvel
