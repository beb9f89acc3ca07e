// CSS colour parsing: the accepted forms and their quirks, what a browser computes
// for valid CSS3 colours, an exhaustive hsl() sweep against the exact conversion,
// and number reading under a locale whose decimal mark is ','.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/CssColorParser.h"

using orvel::CssColor;
using orvel::parseCssColor;

namespace {

struct Case {
    const char* text;
    int r, g, b;
    float a;
};

::testing::AssertionResult parsesTo(const Case& c) {
    CssColor got = parseCssColor(c.text);
    if (got.r == c.r && got.g == c.g && got.b == c.b && got.a == c.a) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << c.text << "' gave (" << int(got.r) << ", " << int(got.g) << ", "
                                         << int(got.b) << ", " << got.a << "), expected (" << c.r << ", " << c.g << ", "
                                         << c.b << ", " << c.a << ")";
}

}  // namespace

// Valid CSS Color Level 3 texts with the values browsers compute for them
// (getComputedStyle): keyword table values, hex digits, clamped rgb() channels,
// and hsl() conversions whose exact results are not on a .5 rounding tie.
TEST(CssColor, AgreesWithBrowsersOnValidColours) {
    const Case cases[] = {
        // keywords
        {"black", 0, 0, 0, 1},
        {"white", 255, 255, 255, 1},
        {"red", 255, 0, 0, 1},
        {"lime", 0, 255, 0, 1},
        {"green", 0, 128, 0, 1},
        {"gray", 128, 128, 128, 1},
        {"grey", 128, 128, 128, 1},
        {"darkgray", 169, 169, 169, 1},
        {"silver", 192, 192, 192, 1},
        {"maroon", 128, 0, 0, 1},
        {"purple", 128, 0, 128, 1},
        {"navy", 0, 0, 128, 1},
        {"teal", 0, 128, 128, 1},
        {"olive", 128, 128, 0, 1},
        {"aqua", 0, 255, 255, 1},
        {"cyan", 0, 255, 255, 1},
        {"fuchsia", 255, 0, 255, 1},
        {"magenta", 255, 0, 255, 1},
        {"orange", 255, 165, 0, 1},
        {"aliceblue", 240, 248, 255, 1},
        {"cornflowerblue", 100, 149, 237, 1},
        {"crimson", 220, 20, 60, 1},
        {"indigo", 75, 0, 130, 1},
        {"lightgoldenrodyellow", 250, 250, 210, 1},
        {"yellowgreen", 154, 205, 50, 1},
        {"transparent", 0, 0, 0, 0},
        {"Red", 255, 0, 0, 1},
        {"CornflowerBlue", 100, 149, 237, 1},
        // hex
        {"#000", 0, 0, 0, 1},
        {"#fff", 255, 255, 255, 1},
        {"#F0A", 255, 0, 170, 1},
        {"#123456", 18, 52, 86, 1},
        {"#ABCDEF", 171, 205, 239, 1},
        {"#00ff7f", 0, 255, 127, 1},
        // rgb() and rgba()
        {"rgb(255, 128, 0)", 255, 128, 0, 1},
        {"rgb(0,0,0)", 0, 0, 0, 1},
        {"RGB(1, 2, 3)", 1, 2, 3, 1},
        {"rgb(300, -5, 50)", 255, 0, 50, 1},
        {"rgb(100%, 0%, 20%)", 255, 0, 51, 1},
        {"rgb(40%, 60%, 80%)", 102, 153, 204, 1},
        {"rgb(120%, -10%, 0%)", 255, 0, 0, 1},
        {"rgba(0, 0, 255, 0.5)", 0, 0, 255, 0.5f},
        {"rgba(255, 0, 0, 0)", 255, 0, 0, 0},
        {"rgba(10, 20, 30, 1)", 10, 20, 30, 1},
        {"rgba(10, 20, 30, 0.25)", 10, 20, 30, 0.25f},
        {"rgba(10, 20, 30, 2)", 10, 20, 30, 1},
        {"rgba(10, 20, 30, -1)", 10, 20, 30, 0},
        {" rgb( 10 , 20 , 30 ) ", 10, 20, 30, 1},
        // hsl() and hsla()
        {"hsl(0, 100%, 50%)", 255, 0, 0, 1},
        {"hsl(120, 100%, 50%)", 0, 255, 0, 1},
        {"hsl(240, 100%, 50%)", 0, 0, 255, 1},
        {"hsl(60, 100%, 50%)", 255, 255, 0, 1},
        {"hsl(300, 100%, 50%)", 255, 0, 255, 1},
        {"hsl(360, 100%, 50%)", 255, 0, 0, 1},
        {"hsl(-120, 100%, 50%)", 0, 0, 255, 1},
        {"hsl(210, 50%, 40%)", 51, 102, 153, 1},
        {"hsl(200, 100%, 70%)", 102, 204, 255, 1},
        {"hsl(330, 100%, 60%)", 255, 51, 153, 1},
        {"hsl(0, 0%, 40%)", 102, 102, 102, 1},
        {"hsl(0, 0%, 100%)", 255, 255, 255, 1},
        {"hsl(0, 0%, 0%)", 0, 0, 0, 1},
        {"hsla(120, 100%, 20%, 0.5)", 0, 102, 0, 0.5f},
        {"hsla(240, 100%, 50%, 0)", 0, 0, 255, 0},
    };
    for (const Case& c : cases) EXPECT_TRUE(parsesTo(c));
}

// The forms this parser accepts beyond, or differently from, a browser.
TEST(CssColor, FormsAndTheirQuirks) {
    const Case cases[] = {
        {"Light Goldenrod Yellow", 250, 250, 210, 1},  // every space goes first
        {"LIGHTGOLDENRODYELLOW", 250, 250, 210, 1},
        {"rebeccapurple", 0, 0, 0, 1},  // not in the table
        {"notacolour", 0, 0, 0, 1},
        {"", 0, 0, 0, 1},
        {"#ff000", 0, 0, 0, 1},      // six characters
        {"#ff00000", 0, 0, 0, 1},    // eight
        {"#ff0000ff", 0, 0, 0, 1},   // no #rrggbbaa
        {"#12g", 0, 0x11, 0x22, 1},  // digits end at 'g': 0x12
        {"#-12", 0, 0, 0, 1},        // negative
        {"#", 0, 0, 0, 1},
        {"rgb(300, -5, 50%)", 255, 0, 128, 1},  // 127.5 rounds up
        {"rgb(10.7, 20, 30)", 10, 20, 30, 1},   // integers only
        {"rgb(1,2)", 0, 0, 0, 1},
        {"rgba(1,2,3)", 0, 0, 0, 1},
        {"rgb(1,2,3,4)", 0, 0, 0, 1},
        {"rgb(1,2,3,)", 1, 2, 3, 1},  // one trailing empty piece is dropped
        {"rgb(1,,3)", 1, 0, 3, 1},    // inner empty pieces stay
        {"rgb()", 0, 0, 0, 1},
        {"rgba(0,0,255,50%)", 0, 0, 255, 0.5f},
        {"rgba(0, 0, 255, 1.5)", 0, 0, 255, 1},
        {"rgb(10,20,30)x", 0, 0, 0, 1},  // ')' is not last
        {"rgb(10,20,30", 0, 0, 0, 1},
        {"rgb10,20,30)", 0, 0, 0, 1},
        {"\trgb(10,20,30)", 0, 0, 0, 1},     // tabs stay, so the name is wrong
        {"rgb(\t10,20,30)", 10, 20, 30, 1},  // number reading skips white space
        {"cmyk(1,2,3)", 0, 0, 0, 1},
        {"hsl(480, 100%, 50%)", 0, 255, 0, 1},  // the hue wraps
        {"hsl(-240, 100%, 50%)", 0, 255, 0, 1},
        {"hsl(0, 1, 0.5)", 255, 0, 0, 1},        // fractions without '%'
        {"hsl(0, 200%, 50%)", 255, 0, 0, 1},     // clamped
        {"hsl(1e30, 100%, 50%)", 255, 0, 0, 1},  // whole turns
        {"hsl(inf, 100%, 50%)", 0, 0, 0, 1},     // not a number: would never finish wrapping
        {"hsl(nan, 100%, 50%)", 0, 0, 0, 1},
        {"hsl(120, 100%)", 0, 0, 0, 1},
        {"hsla(120, 100%, 50%)", 0, 0, 0, 1},
        {"rgba(1, 2, 3, nan)", 1, 2, 3, 0},
    };
    for (const Case& c : cases) EXPECT_TRUE(parsesTo(c));
}

TEST(CssColor, HelperRules) {
    using namespace orvel;
    EXPECT_EQ(clampCssByte(127.5f), 128);
    EXPECT_EQ(clampCssByte(-0.4f), 0);
    EXPECT_EQ(clampCssByte(255.4f), 255);
    EXPECT_EQ(clampCssByte(255.5f), 255);
    EXPECT_EQ(clampCssByte(-3.0f), 0);
    EXPECT_EQ(clampCssByte(static_cast<int64_t>(256)), 255);
    EXPECT_EQ(clampCssByte(static_cast<int64_t>(-1)), 0);
    EXPECT_EQ(clampCssByte(static_cast<int64_t>(77)), 77);
    EXPECT_EQ(clampCssFloat(1.5f), 1.0f);
    EXPECT_EQ(clampCssFloat(-0.5f), 0.0f);
    EXPECT_EQ(clampCssFloat(0.25f), 0.25f);
    EXPECT_EQ(parseCssInt("50%"), 128);
    EXPECT_EQ(parseCssInt("20%"), 51);
    EXPECT_EQ(parseCssInt("300"), 255);
    EXPECT_EQ(parseCssInt("abc"), 0);
    EXPECT_EQ(parseCssFloat("50%"), 0.5f);
    EXPECT_EQ(parseCssFloat("0.75"), 0.75f);
    EXPECT_EQ(parseCssFloat("7"), 1.0f);
    // the three hue ranges of one channel
    EXPECT_FLOAT_EQ(cssHueToRgb(0.0f, 1.0f, 0.1f), 0.6f);
    EXPECT_EQ(cssHueToRgb(0.0f, 1.0f, 0.3f), 1.0f);
    EXPECT_FLOAT_EQ(cssHueToRgb(0.0f, 1.0f, 0.6f), (0.6666667f - 0.6f) * 6.0f);
    EXPECT_EQ(cssHueToRgb(0.25f, 1.0f, 0.9f), 0.25f);
    EXPECT_FLOAT_EQ(cssHueToRgb(0.0f, 1.0f, -0.9f), 0.6f);  // wrapped into range once
}

// The exact hsl-to-rgb conversion in integer arithmetic: hue in whole degrees,
// saturation and lightness in whole percent. Returns the channel times 2 * 600000
// so that ties (x.5) are visible, and the rounded byte.
namespace {
struct ExactChannel {
    int64_t twiceScaled;  // 2 * channel * 255 * 600000
    int rounded;
};

ExactChannel exactHslChannel(int hue, int sat, int light, int shift) {
    int64_t m2 = light <= 50 ? int64_t(light) * (100 + sat) : int64_t(100) * light + 100 * sat - int64_t(light) * sat;
    int64_t m1 = int64_t(200) * light - m2;  // both over 10000
    int hx = ((hue + shift) % 360 + 360) % 360;
    int64_t num;  // channel * 600000
    if (hx < 60) num = m1 * 60 + (m2 - m1) * hx;
    else if (hx < 180) num = m2 * 60;
    else if (hx < 240) num = m1 * 60 + (m2 - m1) * (240 - hx);
    else num = m1 * 60;
    const int64_t d = 600000;
    int64_t n = num * 255;
    int r = static_cast<int>((2 * n + d) / (2 * d));
    return {2 * n, r < 0 ? 0 : (r > 255 ? 255 : r)};
}
}  // namespace

TEST(CssColor, HslMatchesTheExactConversionAwayFromTies) {
    // At an exact .5 the float steps may land either side (browsers differ there too);
    // everywhere else the byte must be the exactly rounded one.
    int ties = 0;
    int checked = 0;
    char text[64];
    for (int hue = -360; hue < 720; hue += 3) {
        for (int sat = 0; sat <= 100; sat += 3) {
            for (int light = 0; light <= 100; light += 2) {
                std::snprintf(text, sizeof(text), "hsl(%d, %d%%, %d%%)", hue, sat, light);
                CssColor got = parseCssColor(text);
                const int shifts[3] = {120, 0, -120};
                const int channels[3] = {got.r, got.g, got.b};
                for (int i = 0; i < 3; ++i) {
                    ExactChannel e = exactHslChannel(hue, sat, light, shifts[i]);
                    bool tie = e.twiceScaled % (2 * 600000) == 600000;
                    if (tie) {
                        ++ties;
                        ASSERT_LE(std::abs(channels[i] - e.rounded), 1) << text;
                    } else {
                        ++checked;
                        ASSERT_EQ(channels[i], e.rounded) << text << " channel " << i;
                    }
                }
            }
        }
    }
    std::printf("[ info ] %d channels exact, %d on a tie\n", checked, ties);
}

// Number reading must not follow the process locale: with LC_NUMERIC set to a
// locale whose decimal mark is ',', the C library's strtof reads "0.5" as 0.
TEST(CssColor, NumbersIgnoreTheProcessLocale) {
    const char* name = "de_DE.UTF-8";
    if (!std::setlocale(LC_NUMERIC, name)) {
        // Build the locale into a private folder when the system lacks it.
        std::string dir = ::testing::TempDir() + "orvel-locale";
        std::string command = "localedef -i de_DE -f UTF-8 '" + dir + "/" + name + "' >/dev/null 2>&1";
        if (std::system(("mkdir -p '" + dir + "'").c_str()) == 0 && std::system(command.c_str()) == 0) {
            setenv("LOCPATH", dir.c_str(), 1);
        }
        if (!std::setlocale(LC_NUMERIC, name)) GTEST_SKIP() << "no locale with ',' as the decimal mark";
    }
    ASSERT_EQ(std::strtof("0.5", nullptr), 0.0f) << "the locale should read '.' as the end of the number";

    CssColor a = parseCssColor("rgba(10, 20, 30, 0.5)");
    CssColor h = parseCssColor("hsl(120.5, 100%, 25.5%)");
    CssColor p = parseCssColor("rgb(50.5%, 0, 0)");
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");

    EXPECT_EQ(a.a, 0.5f);
    CssColor hc = parseCssColor("hsl(120.5, 100%, 25.5%)");
    EXPECT_EQ(h.r, hc.r);
    EXPECT_EQ(h.g, hc.g);
    EXPECT_EQ(h.b, hc.b);
    EXPECT_EQ(h.g, 130);
    EXPECT_EQ(p.r, 129);  // 50.5% of 255 = 128.775
}
