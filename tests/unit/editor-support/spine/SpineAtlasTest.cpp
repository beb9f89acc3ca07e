// Atlas text in both vintages: pages, filters and wraps, texture loading (the
// texture's size replaces the page size), region UVs, and refusal of bad text.
#include "SpineTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace spine;

// Feeds atlas text to Atlas, from a file and from memory, and checks the pages, regions and errors
// that come out. A RecordingTextureLoader stands in for the GPU side: it reports a fixed texture
// size and records loads and unloads, so the tests can tell whether textures were asked for and
// given back. Parsing problems do not throw; they are read from getError(), which is why it is
// checked before pages and regions are used. Bad text must leave both lists empty.
TEST(SpineAtlas, ReadsThe38FormAndLoadsTextures) {
    spine_test::RecordingTextureLoader loader(512, 256);
    {
        // The enclosing block destroys the atlas before the unload count is read below; the loader
        // outlives it because the atlas gives its textures back through it.
        Atlas atlas(String((spine_test::fixtureDir() + "/rig.atlas").c_str()), &loader);
        ASSERT_TRUE(atlas.getError().isEmpty()) << atlas.getError().buffer();
        ASSERT_EQ(atlas.getPages().size(), 2u);
        EXPECT_EQ(atlas.getRegions().size(), 9u);
        ASSERT_EQ(loader.loaded.size(), 2u);
        EXPECT_EQ(loader.loaded[0], spine_test::fixtureDir() + "/rig.png");
        EXPECT_EQ(loader.loaded[1], spine_test::fixtureDir() + "/rig2.png");
        AtlasPage& first = *atlas.getPages()[0];
        AtlasPage& second = *atlas.getPages()[1];
        EXPECT_EQ(first.width, 512);  // the texture's size, not the text's
        EXPECT_EQ(first.minFilter, TextureFilter_Linear);
        EXPECT_EQ(first.magFilter, TextureFilter_Linear);
        EXPECT_EQ(first.uWrap, TextureWrap_ClampToEdge);
        EXPECT_EQ(first.vWrap, TextureWrap_ClampToEdge);
        EXPECT_EQ(second.minFilter, TextureFilter_MipMapLinearLinear);
        EXPECT_EQ(second.magFilter, TextureFilter_Nearest);
        EXPECT_EQ(second.uWrap, TextureWrap_Repeat);
        EXPECT_EQ(second.vWrap, TextureWrap_ClampToEdge);
        // "head" is turned: 32 x 30 before turning, a 30-wide, 32-tall footprint at (44, 2).
        AtlasRegion* head = atlas.findRegion("head");
        ASSERT_TRUE(head);
        EXPECT_TRUE(head->rotate);
        EXPECT_EQ(head->degrees, 90);
        EXPECT_FLOAT_EQ(head->u, 44 / 512.0f);
        EXPECT_FLOAT_EQ(head->v, 2 / 256.0f);
        // The turned region swaps its sides on the page: 44 + 30 = 74 across and 2 + 32 = 34 down,
        // divided by the loader's 512 x 256.
        EXPECT_FLOAT_EQ(head->u2, 74 / 512.0f);
        EXPECT_FLOAT_EQ(head->v2, 34 / 256.0f);
        EXPECT_EQ(head->page, &first);
        EXPECT_EQ(atlas.findRegion("cape-red")->page, &second);
        EXPECT_EQ(atlas.findRegion("nothing"), nullptr);
    }
    EXPECT_EQ(loader.unloaded, 2);  // every page's texture once
}

TEST(SpineAtlas, ReadsTheLaterFormWithoutTextures) {
    // Mixes cases on purpose: rotate comes after bounds, so the UVs depend on a later line; one
    // region name contains a colon; and the last line ends in a carriage return and a newline.
    const char* text =
        "page.png\n"
        "size: 64, 32\n"
        "filter: Nearest, Nearest\n"
        "pma: true\n"
        "scale: 0.5\n"
        "a\n"
        "bounds: 2, 4, 10, 8\n"
        "offsets: 1, 2, 12, 10\n"
        "rotate: 90\n"
        "weird: name\n"
        "bounds: 20, 0, 4, 4\r\n";
    spine_test::RecordingTextureLoader loader(1, 1);
    // The final false turns texture loading off, so the page keeps the text's 64 x 32 and the
    // loader's 1 x 1 must not show up in the UVs.
    Atlas atlas(text, int(strlen(text)), nullptr, &loader, false);
    ASSERT_TRUE(atlas.getError().isEmpty()) << atlas.getError().buffer();
    EXPECT_TRUE(loader.loaded.empty());  // no textures asked for
    ASSERT_EQ(atlas.getPages().size(), 1u);
    EXPECT_TRUE(atlas.getPages()[0]->pma);
    EXPECT_STREQ(atlas.getPages()[0]->texturePath.buffer(), "page.png");  // no folder: the name alone
    AtlasRegion* a = atlas.findRegion("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->originalWidth, 12);
    EXPECT_EQ(a->originalHeight, 10);
    EXPECT_FLOAT_EQ(a->offsetX, 1);
    // u2 is (2 + 8) / 64 and v2 is (4 + 10) / 32, the 10 x 8 bounds with their sides swapped.
    EXPECT_FLOAT_EQ(a->u2, 10 / 64.0f);  // turned: 8 wide on the page
    EXPECT_FLOAT_EQ(a->v2, 14 / 32.0f);
    AtlasRegion* weird = atlas.findRegion("weird: name");
    ASSERT_TRUE(weird);  // not a key: a region name
    // Without an offsets line, the original size falls back to that of the bounds.
    EXPECT_EQ(weird->originalWidth, 4);
    EXPECT_FLOAT_EQ(weird->u, 20 / 64.0f);
}

TEST(SpineAtlas, RefusesBadText) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The error column is only a fragment of the message. In the last row each number fits an int
    // but 2147483647 + 5 does not, so the range check must not overflow.
    const Case cases[] = {
        {"../up.png\nsize: 8, 8\nr\nxy: 0, 0\nsize: 1, 1\n", "inside the atlas folder"},
        {"/abs.png\nsize: 8, 8\n", "inside the atlas folder"},
        {"p.png\nsize: 8, 8\nr\nxy: a, 1\nsize: 1, 1\n", "integers"},
        {"p.png\nsize: 8, 8\nr\nxy: 0, 0\nsize: -1, 1\n", "out of range"},
        {"p.png\nsize: 8\n", "page size"},
        {"p.png\nsize: 8, 8\nr\nrotate: 45\n", "rotate"},
        {"p.png\nsize: 0, 0\nr\nxy: 0, 0\nsize: 1, 1\n", "without a size"},
        {"p.png\nsize: 8, 8\nr\nindex: 99999999999\n", "integers"},
        {"p.png\nsize: 8, 8\nr\nxy: 2147483647, 0\nsize: 5, 1\n", "out of range"},
    };
    for (const Case& c : cases) {
        // Loader and log are made anew for each row, so the single log line expected below belongs
        // to this atlas alone.
        spine_test::RecordingTextureLoader loader(0, 0);
        spine_test::LogCapture log;
        Atlas atlas(c.text, int(strlen(c.text)), "dir", &loader, false);
        // Some rows fail after a page or region has been started; those must be dropped too, not
        // left half read.
        EXPECT_TRUE(atlas.getPages().isEmpty()) << c.text;
        EXPECT_TRUE(atlas.getRegions().isEmpty()) << c.text;
        ASSERT_FALSE(atlas.getError().isEmpty()) << c.text;
        EXPECT_NE(std::string(atlas.getError().buffer()).find(c.error), std::string::npos)
            << c.text << " gave " << atlas.getError().buffer();
        EXPECT_EQ(log.lines.size(), 1u);
    }
    spine_test::LogCapture log;
    // An unreadable file is reported through the same error field, and a null loader is enough as
    // no page is reached.
    Atlas missing(String("/nonexistent/x.atlas"), nullptr);
    EXPECT_FALSE(missing.getError().isEmpty());
    EXPECT_TRUE(missing.getPages().isEmpty());
}
