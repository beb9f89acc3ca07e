// CSS colour parsing for the canvas: the named-colour table and the hex and
// functional notations. Numbers are read in the "C" locale. Any thread.
#include "base/CssColorParser.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "os/OS.h"

namespace orvel {

namespace {

// Equal to the value of "black", so a caller cannot tell a failed parse from a request for black.
const CssColor kFailure = {0, 0, 0, 1.0f};

struct NamedCssColor {
    const char* name;
    CssColor color;
};

// "transparent", then the CSS3 extended colour keywords in alphabetical order.
// Searched in this order; constant-initialised, so usable from any static initialiser.
constexpr NamedCssColor kNamedColors[] = {
    {"transparent", {0, 0, 0, 0.0f}},
    {"aliceblue", {240, 248, 255, 1.0f}},
    {"antiquewhite", {250, 235, 215, 1.0f}},
    {"aqua", {0, 255, 255, 1.0f}},
    {"aquamarine", {127, 255, 212, 1.0f}},
    {"azure", {240, 255, 255, 1.0f}},
    {"beige", {245, 245, 220, 1.0f}},
    {"bisque", {255, 228, 196, 1.0f}},
    {"black", {0, 0, 0, 1.0f}},
    {"blanchedalmond", {255, 235, 205, 1.0f}},
    {"blue", {0, 0, 255, 1.0f}},
    {"blueviolet", {138, 43, 226, 1.0f}},
    {"brown", {165, 42, 42, 1.0f}},
    {"burlywood", {222, 184, 135, 1.0f}},
    {"cadetblue", {95, 158, 160, 1.0f}},
    {"chartreuse", {127, 255, 0, 1.0f}},
    {"chocolate", {210, 105, 30, 1.0f}},
    {"coral", {255, 127, 80, 1.0f}},
    {"cornflowerblue", {100, 149, 237, 1.0f}},
    {"cornsilk", {255, 248, 220, 1.0f}},
    {"crimson", {220, 20, 60, 1.0f}},
    {"cyan", {0, 255, 255, 1.0f}},
    {"darkblue", {0, 0, 139, 1.0f}},
    {"darkcyan", {0, 139, 139, 1.0f}},
    {"darkgoldenrod", {184, 134, 11, 1.0f}},
    {"darkgray", {169, 169, 169, 1.0f}},
    {"darkgreen", {0, 100, 0, 1.0f}},
    {"darkgrey", {169, 169, 169, 1.0f}},
    {"darkkhaki", {189, 183, 107, 1.0f}},
    {"darkmagenta", {139, 0, 139, 1.0f}},
    {"darkolivegreen", {85, 107, 47, 1.0f}},
    {"darkorange", {255, 140, 0, 1.0f}},
    {"darkorchid", {153, 50, 204, 1.0f}},
    {"darkred", {139, 0, 0, 1.0f}},
    {"darksalmon", {233, 150, 122, 1.0f}},
    {"darkseagreen", {143, 188, 143, 1.0f}},
    {"darkslateblue", {72, 61, 139, 1.0f}},
    {"darkslategray", {47, 79, 79, 1.0f}},
    {"darkslategrey", {47, 79, 79, 1.0f}},
    {"darkturquoise", {0, 206, 209, 1.0f}},
    {"darkviolet", {148, 0, 211, 1.0f}},
    {"deeppink", {255, 20, 147, 1.0f}},
    {"deepskyblue", {0, 191, 255, 1.0f}},
    {"dimgray", {105, 105, 105, 1.0f}},
    {"dimgrey", {105, 105, 105, 1.0f}},
    {"dodgerblue", {30, 144, 255, 1.0f}},
    {"firebrick", {178, 34, 34, 1.0f}},
    {"floralwhite", {255, 250, 240, 1.0f}},
    {"forestgreen", {34, 139, 34, 1.0f}},
    {"fuchsia", {255, 0, 255, 1.0f}},
    {"gainsboro", {220, 220, 220, 1.0f}},
    {"ghostwhite", {248, 248, 255, 1.0f}},
    {"gold", {255, 215, 0, 1.0f}},
    {"goldenrod", {218, 165, 32, 1.0f}},
    {"gray", {128, 128, 128, 1.0f}},
    {"green", {0, 128, 0, 1.0f}},
    {"greenyellow", {173, 255, 47, 1.0f}},
    {"grey", {128, 128, 128, 1.0f}},
    {"honeydew", {240, 255, 240, 1.0f}},
    {"hotpink", {255, 105, 180, 1.0f}},
    {"indianred", {205, 92, 92, 1.0f}},
    {"indigo", {75, 0, 130, 1.0f}},
    {"ivory", {255, 255, 240, 1.0f}},
    {"khaki", {240, 230, 140, 1.0f}},
    {"lavender", {230, 230, 250, 1.0f}},
    {"lavenderblush", {255, 240, 245, 1.0f}},
    {"lawngreen", {124, 252, 0, 1.0f}},
    {"lemonchiffon", {255, 250, 205, 1.0f}},
    {"lightblue", {173, 216, 230, 1.0f}},
    {"lightcoral", {240, 128, 128, 1.0f}},
    {"lightcyan", {224, 255, 255, 1.0f}},
    {"lightgoldenrodyellow", {250, 250, 210, 1.0f}},
    {"lightgray", {211, 211, 211, 1.0f}},
    {"lightgreen", {144, 238, 144, 1.0f}},
    {"lightgrey", {211, 211, 211, 1.0f}},
    {"lightpink", {255, 182, 193, 1.0f}},
    {"lightsalmon", {255, 160, 122, 1.0f}},
    {"lightseagreen", {32, 178, 170, 1.0f}},
    {"lightskyblue", {135, 206, 250, 1.0f}},
    {"lightslategray", {119, 136, 153, 1.0f}},
    {"lightslategrey", {119, 136, 153, 1.0f}},
    {"lightsteelblue", {176, 196, 222, 1.0f}},
    {"lightyellow", {255, 255, 224, 1.0f}},
    {"lime", {0, 255, 0, 1.0f}},
    {"limegreen", {50, 205, 50, 1.0f}},
    {"linen", {250, 240, 230, 1.0f}},
    {"magenta", {255, 0, 255, 1.0f}},
    {"maroon", {128, 0, 0, 1.0f}},
    {"mediumaquamarine", {102, 205, 170, 1.0f}},
    {"mediumblue", {0, 0, 205, 1.0f}},
    {"mediumorchid", {186, 85, 211, 1.0f}},
    {"mediumpurple", {147, 112, 219, 1.0f}},
    {"mediumseagreen", {60, 179, 113, 1.0f}},
    {"mediumslateblue", {123, 104, 238, 1.0f}},
    {"mediumspringgreen", {0, 250, 154, 1.0f}},
    {"mediumturquoise", {72, 209, 204, 1.0f}},
    {"mediumvioletred", {199, 21, 133, 1.0f}},
    {"midnightblue", {25, 25, 112, 1.0f}},
    {"mintcream", {245, 255, 250, 1.0f}},
    {"mistyrose", {255, 228, 225, 1.0f}},
    {"moccasin", {255, 228, 181, 1.0f}},
    {"navajowhite", {255, 222, 173, 1.0f}},
    {"navy", {0, 0, 128, 1.0f}},
    {"oldlace", {253, 245, 230, 1.0f}},
    {"olive", {128, 128, 0, 1.0f}},
    {"olivedrab", {107, 142, 35, 1.0f}},
    {"orange", {255, 165, 0, 1.0f}},
    {"orangered", {255, 69, 0, 1.0f}},
    {"orchid", {218, 112, 214, 1.0f}},
    {"palegoldenrod", {238, 232, 170, 1.0f}},
    {"palegreen", {152, 251, 152, 1.0f}},
    {"paleturquoise", {175, 238, 238, 1.0f}},
    {"palevioletred", {219, 112, 147, 1.0f}},
    {"papayawhip", {255, 239, 213, 1.0f}},
    {"peachpuff", {255, 218, 185, 1.0f}},
    {"peru", {205, 133, 63, 1.0f}},
    {"pink", {255, 192, 203, 1.0f}},
    {"plum", {221, 160, 221, 1.0f}},
    {"powderblue", {176, 224, 230, 1.0f}},
    {"purple", {128, 0, 128, 1.0f}},
    {"red", {255, 0, 0, 1.0f}},
    {"rosybrown", {188, 143, 143, 1.0f}},
    {"royalblue", {65, 105, 225, 1.0f}},
    {"saddlebrown", {139, 69, 19, 1.0f}},
    {"salmon", {250, 128, 114, 1.0f}},
    {"sandybrown", {244, 164, 96, 1.0f}},
    {"seagreen", {46, 139, 87, 1.0f}},
    {"seashell", {255, 245, 238, 1.0f}},
    {"sienna", {160, 82, 45, 1.0f}},
    {"silver", {192, 192, 192, 1.0f}},
    {"skyblue", {135, 206, 235, 1.0f}},
    {"slateblue", {106, 90, 205, 1.0f}},
    {"slategray", {112, 128, 144, 1.0f}},
    {"slategrey", {112, 128, 144, 1.0f}},
    {"snow", {255, 250, 250, 1.0f}},
    {"springgreen", {0, 255, 127, 1.0f}},
    {"steelblue", {70, 130, 180, 1.0f}},
    {"tan", {210, 180, 140, 1.0f}},
    {"teal", {0, 128, 128, 1.0f}},
    {"thistle", {216, 191, 216, 1.0f}},
    {"tomato", {255, 99, 71, 1.0f}},
    {"turquoise", {64, 224, 208, 1.0f}},
    {"violet", {238, 130, 238, 1.0f}},
    {"wheat", {245, 222, 179, 1.0f}},
    {"white", {255, 255, 255, 1.0f}},
    {"whitesmoke", {245, 245, 245, 1.0f}},
    {"yellow", {255, 255, 0, 1.0f}},
    {"yellowgreen", {154, 205, 50, 1.0f}},
};
// Guards against a keyword being lost or added by accident when the table is edited.
static_assert(sizeof(kNamedColors) / sizeof(kNamedColors[0]) == 148, "transparent plus 147 keywords");

// Thirds of a hue turn, as the conversion uses them in float.
constexpr float kOneThird = 0.33333334f;
constexpr float kTwoThirds = 0.6666667f;

// Looks at the very last character only. parseCssColor has removed spaces by then, so "50 %"
// counts there; a direct caller passing a trailing space would not get a percentage.
bool endsWithPercent(const std::string& text) { return !text.empty() && text.back() == '%'; }

// The null end pointer discards where the number stopped, so text left after it, such as '%', is
// not checked. readInt works the same way.
float readFloat(const std::string& text) { return os::strtofC(text.c_str(), nullptr); }

int64_t readInt(const std::string& text, int base) { return os::strtollC(text.c_str(), nullptr, base); }

// Splits at every ','; one trailing empty piece is dropped, inner empty pieces stay.
std::vector<std::string> splitArguments(const std::string& text) {
    // "1,2,3," gives three pieces, so a trailing comma does not change the argument count, while
    // "1,,3" keeps its empty middle piece. Empty text gives no pieces, and "rgb()" then fails the
    // count test in parseFunction.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            if (start < text.size()) pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

// Brings a hue (in turns) into [0, 1] the way repeated +1 / -1 steps do, without
// looping: every step is exact below 2^24, so one subtraction of the step count
// gives the same float. Beyond that every float is a whole number of turns, which
// lands on 0 or 1 (the same colour).
float wrapHue(float h) {
    // 2.25 subtracts ceil(1.25) = 2 and gives 0.25; exactly 2 gives 1, not 0. A negative hue goes
    // the other way: -0.25 adds 1 and gives 0.75.
    if (h > 1.0f) return h - std::ceil(h - 1.0f);
    if (h < 0.0f) return h + std::ceil(-h);
    return h;
}

// Expects s to start with '#', which parseCssColor has checked. The lengths tested below include
// that character, so only three or six digits are accepted; an eight-digit form with alpha ends as
// kFailure.
CssColor parseHex(const std::string& s) {
    std::string digits = s.substr(1);
    int64_t v = readInt(digits, 16);
    if (s.size() == 4) {
        // A minus sign can take the place of a digit without changing the length, so negative
        // values are turned away before the bits are split.
        if (v < 0 || v > 0xFFF) return kFailure;
        // Multiplying by 17 repeats the digit: A becomes AA, or 170. "#f80" therefore gives 255,
        // 136, 0.
        uint8_t r = static_cast<uint8_t>(((v >> 8) & 0xF) * 17);
        uint8_t g = static_cast<uint8_t>(((v >> 4) & 0xF) * 17);
        uint8_t b = static_cast<uint8_t>((v & 0xF) * 17);
        return {r, g, b, 1.0f};
    }
    if (s.size() == 7) {
        if (v < 0 || v > 0xFFFFFF) return kFailure;
        return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>((v >> 8) & 0xFF), static_cast<uint8_t>(v & 0xFF),
                1.0f};
    }
    return kFailure;
}

CssColor parseFunction(const std::string& s) {
    size_t open = s.find('(');
    size_t close = s.find(')');
    // The first ')' must also be the last character, which rejects nested brackets and trailing
    // text. It also puts '(' before ')', so the substring length below cannot underflow. For an
    // empty s the npos tests decide first.
    if (open == std::string::npos || close == std::string::npos || close != s.size() - 1) return kFailure;
    std::string name = s.substr(0, open);
    std::vector<std::string> args = splitArguments(s.substr(open + 1, close - open - 1));
    float alpha = 1.0f;

    // Name and count must agree: "rgb(1,2,3,0.5)" and "rgba(1,2,3)" both fail rather than having
    // alpha ignored or assumed.
    if ((name == "rgba" && args.size() == 4) || (name == "rgb" && args.size() == 3)) {
        if (args.size() == 4) alpha = parseCssFloat(args[3]);
        // Each channel is parsed on its own, so percentages and plain integers may be mixed in one
        // colour.
        return {parseCssInt(args[0]), parseCssInt(args[1]), parseCssInt(args[2]), clampCssFloat(alpha)};
    }
    if ((name == "hsla" && args.size() == 4) || (name == "hsl" && args.size() == 3)) {
        if (args.size() == 4) alpha = parseCssFloat(args[3]);
        // Degrees become turns: 480 gives about 1.33, which wraps to about 0.33, the same hue as
        // 120.
        float h = readFloat(args[0]) / 360.0f;
        // "inf" and "nan" are no CSS numbers; they would never leave the wrap.
        if (!std::isfinite(h)) return kFailure;
        // Must come before the thirds are added: from 0 to 1 they reach at most about -0.33 or
        // 1.33, which the single correction in cssHueToRgb can bring back.
        h = wrapHue(h);
        // A bare number is taken as a fraction, so "50" clamps to 1 while "50%" is 0.5.
        float sat = parseCssFloat(args[1]);
        float light = parseCssFloat(args[2]);
        // m2 is the highest channel level and m1 the lowest, placed evenly around light. With zero
        // saturation both equal light, giving a grey. For hsl(120,100%,50%) m2 is 1 and m1 is 0.
        float m2 = light <= 0.5f ? light * (sat + 1.0f) : light + sat - light * sat;
        float m1 = light * 2.0f - m2;
        // Red is sampled a third of a turn ahead of the hue and blue a third behind. At hue 120
        // green falls on the m2 plateau and the other two on m1, giving 0, 255, 0.
        return {clampCssByte(cssHueToRgb(m1, m2, h + kOneThird) * 255.0f),
                clampCssByte(cssHueToRgb(m1, m2, h) * 255.0f),
                clampCssByte(cssHueToRgb(m1, m2, h - kOneThird) * 255.0f), clampCssFloat(alpha)};
    }
    return kFailure;
}

}  // namespace

// Halves round away from zero, so 127.5 gives 128. Range and NaN are settled before the cast,
// because converting a float that does not fit the byte is undefined; NaN needs its own test as it
// fails every comparison.
uint8_t clampCssByte(float value) {
    float i = std::round(value);
    if (std::isnan(i) || i < 0.0f) return 0;
    if (i > 255.0f) return 255;
    return static_cast<uint8_t>(i);
}

// Chosen for the int64_t that readInt returns. Very large integers lose precision as doubles, but
// they are far beyond 255 and clamp all the same.
uint8_t clampCssByte(int64_t value) {
    double i = std::round(static_cast<double>(value));
    if (i < 0.0) return 0;
    if (i > 255.0) return 255;
    return static_cast<uint8_t>(i);
}

float clampCssFloat(float value) {
    // Without the isnan test NaN would pass both comparisons and be returned. Positive infinity
    // becomes 1.
    if (std::isnan(value) || value < 0.0f) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

// "50%" is 0.5 * 255 = 127.5 and rounds to 128. Values out of range saturate: "300" gives 255 and
// "-5" gives 0.
uint8_t parseCssInt(const std::string& text) {
    if (endsWithPercent(text)) return clampCssByte(readFloat(text) / 100.0f * 255.0f);
    return clampCssByte(readInt(text, 10));
}

float parseCssFloat(const std::string& text) {
    if (endsWithPercent(text)) return clampCssFloat(readFloat(text) / 100.0f);
    return clampCssFloat(readFloat(text));
}

// A trapezoid over one turn: rising from m1 to m2 in the first sixth, flat until a half, falling
// until two thirds, then m1. The tests must stay in this order, since each assumes the earlier
// ones failed. With m1 = 0, m2 = 1 and h = 7/12, the falling edge gives (2/3 - 7/12) * 6 = 0.5.
float cssHueToRgb(float m1, float m2, float h) {
    // Only one turn is corrected, so h has to be between -1 and 2.
    if (h < 0.0f) h += 1.0f;
    if (h > 1.0f) h -= 1.0f;
    if (h * 6.0f < 1.0f) return m1 + (m2 - m1) * h * 6.0f;
    if (h * 2.0f < 1.0f) return m2;
    if (h * 3.0f < 2.0f) return m1 + (m2 - m1) * (kTwoThirds - h) * 6.0f;
    return m1;
}

CssColor parseCssColor(const std::string& text) {
    // Only ' ' is removed; lower-casing is ASCII only, whatever the locale.
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        // Spaces go wherever they stand, so "light blue" matches "lightblue" and "1 2" inside an
        // argument reads as 12. Tabs and other whitespace stay and prevent a name match.
        if (c == ' ') continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        s.push_back(c);
    }

    // A linear search by exact match; s is already lower case, as the table is. Text that matches
    // no name falls through to the notations.
    for (const NamedCssColor& named : kNamedColors) {
        if (s == named.name) return named.color;
    }
    if (!s.empty() && s[0] == '#') return parseHex(s);
    return parseFunction(s);
}

}  // namespace orvel
