// orvel::Configuration over a real Mesa context (values match what GL reports)
// and over stand-in drivers for the extension and ETC2 rules.
#include "GLTestSupport.h"

#include "platform/Configuration.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using orvel::Configuration;
using orvel::Value;

namespace {

// A stand-in driver: an extension string and a compressed-format list.
struct FakeDriver {
    // The members are static because kFake holds plain function pointers, which carry no object.
    // The getters therefore read whatever withDriver() stored last.
    static const char* extensions;
    static std::vector<int32_t> formats;

    static const char* getString(uint32_t name) {
        switch (name) {
            case GL_VENDOR: return "Fake vendor";
            case GL_RENDERER: return "Fake renderer";
            case GL_VERSION: return "2.1 Fake";
            // This may be null: one row of ExtensionFlagsFollowTheDriver uses it to imitate a
            // driver that reports no extension string.
            case GL_EXTENSIONS: return extensions;
            default: return nullptr;
        }
    }
    static void getIntegerv(uint32_t name, int32_t* data) {
        switch (name) {
            case GL_NUM_COMPRESSED_TEXTURE_FORMATS: *data = int32_t(formats.size()); break;
            // Writes formats.size() values with no length passed in, so the caller must size its
            // buffer from the count query above.
            case GL_COMPRESSED_TEXTURE_FORMATS: std::copy(formats.begin(), formats.end(), data); break;
            case GL_MAX_TEXTURE_SIZE: *data = 4096; break;
            case GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS: *data = 16; break;
            // An unlisted name leaves *data untouched, so the caller keeps whatever value it put
            // there beforehand.
            default: break;
        }
    }
};
const char* FakeDriver::extensions = "";
std::vector<int32_t> FakeDriver::formats;

const orvel::configuration_testing::GLQueries kFake{FakeDriver::getString, FakeDriver::getIntegerv};

// Builds a fresh Configuration from the fake driver. The answers and the query table must be in
// place before getInstance(), because the fake is removed again before returning and the tests
// then read values already gathered. The extensions pointer is stored, not copied, so pass a
// literal or another string that outlives the queries. Use the returned pointer only until the
// next destroyInstance(), which the next withDriver() call also makes.
Configuration* withDriver(const char* extensions, std::vector<int32_t> formats) {
    FakeDriver::extensions = extensions;
    FakeDriver::formats = std::move(formats);
    orvel::configuration_testing::setGLQueries(&kFake);
    Configuration::destroyInstance();
    Configuration* configuration = Configuration::getInstance();
    // Uninstalls the fake so that an instance built later, as in MatchesTheRealContext, does not
    // get its answers.
    orvel::configuration_testing::setGLQueries(nullptr);
    return configuration;
}

}  // namespace

TEST(Configuration, ExtensionFlagsFollowTheDriver) {
    // Each row pairs driver answers with the flags they must give. ETC2 needs both the RGB8 and
    // the RGBA8 EAC format: the second row lists only the first and expects false, the third lists
    // both and expects true. The third row also lists a DXT1 format but has an empty extension
    // string, so S3TC stays false: that flag follows the extension, not the format list.
    struct Case {
        const char* extensions;
        std::vector<int32_t> formats;
        bool s3tc, etc2, float_texture, vao;
    } cases[] = {
        {"GL_ARB_multitexture GL_EXT_texture_compression_s3tc GL_ARB_vertex_array_object",
         {},
         true,
         false,
         false,
         true},
        {"GL_ARB_multitexture GL_ARB_texture_float", {GL_COMPRESSED_RGB8_ETC2}, false, false, true, false},
        {"",
         {GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_RGBA8_ETC2_EAC, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT},
         false,
         true,
         false,
         false},
        {nullptr, {}, false, false, false, false},
    };
    for (const Case& c : cases) {
        // The label stands in for the row whose extension string is null.
        SCOPED_TRACE(c.extensions ? c.extensions : "(no extension string)");
        Configuration* configuration = withDriver(c.extensions, c.formats);
        EXPECT_EQ(configuration->supportsS3TC(), c.s3tc);
        // The accessor and the map entry are checked separately so that the two cannot drift
        // apart.
        EXPECT_EQ(configuration->getValue("gl.supports_S3TC"), Value(c.s3tc));
        EXPECT_EQ(configuration->supportsETC2(), c.etc2);
        EXPECT_EQ(configuration->getValue("gl.supports_ETC2"), Value(c.etc2));
        EXPECT_EQ(configuration->supportsFloatTexture(), c.float_texture);
        EXPECT_EQ(configuration->getValue("gl.supports_vertex_array_object"), Value(c.vao));
        // From here on the expected values are the same for every row, including the one with no
        // extension string.
        EXPECT_TRUE(configuration->supportsNPOT());
        EXPECT_TRUE(configuration->supportsStandardDerivatives());
        EXPECT_FALSE(configuration->supportsSharedVertexArrays());
        EXPECT_EQ(configuration->getMaxTextureSize(), 4096);
        EXPECT_EQ(configuration->getValue("gl.max_texture_units"), Value(16));
        EXPECT_EQ(configuration->getValue("gl.vendor"), Value("Fake vendor"));
    }
    // ETC1 is reported in the map but never offered.
    Configuration* etc1 = withDriver("GL_OES_compressed_ETC1_RGB8_texture", {});
    EXPECT_EQ(etc1->getValue("gl.supports_ETC1"), Value(true));
    EXPECT_FALSE(etc1->supportsETC());
    Configuration::destroyInstance();
}

TEST(Configuration, ValuesAndDefaults) {
    Configuration* configuration = withDriver("", {});
    EXPECT_EQ(configuration->getValue("build_type"), Value("RELEASE"));
    EXPECT_EQ(configuration->getValue("compiled_with_gl_state_cache"), Value(true));
    // The second argument comes back only when the key is missing; without it, a missing key gives
    // a null Value.
    EXPECT_EQ(configuration->getValue("no such key", Value(7)), Value(7));
    EXPECT_TRUE(configuration->getValue("no such key").isNull());
    EXPECT_NE(configuration->getInfo().find("Fake renderer"), std::string::npos);
    Configuration::destroyInstance();
}

TEST(Configuration, MatchesTheRealContext) {
    // This has to come first, and as an ASSERT, because the glGetString() and glGetIntegerv()
    // calls below need a current context.
    ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the GL tests need a display (run under Xvfb)";
    // Drops any instance left from before, so that getInstance() builds one from the real context.
    Configuration::destroyInstance();
    Configuration* configuration = Configuration::getInstance();
    const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    EXPECT_EQ(configuration->getValue("gl.renderer").asString(),
              std::string(reinterpret_cast<const char*>(glGetString(GL_RENDERER))));
    EXPECT_EQ(configuration->supportsS3TC(), extensions.find("GL_EXT_texture_compression_s3tc") != std::string::npos);
    // "GL_ARB" is only the prefix of extension names, so this passes because a partial match
    // counts.
    EXPECT_TRUE(configuration->checkForGLExtension("GL_ARB"));
    EXPECT_FALSE(configuration->checkForGLExtension("GL_NOT_AN_EXTENSION"));
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // A failed query would leave maxSize at 0; this keeps such a 0 from passing as a match below.
    EXPECT_GT(maxSize, 0);
    EXPECT_EQ(configuration->getMaxTextureSize(), maxSize);
    EXPECT_GT(configuration->getMaxTextureUnits(), 0);
    Configuration::destroyInstance();
}

TEST(Configuration, ConfigFileAddsOnlyMissingKeys) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Writes a property list that differs between calls only in its metadata format number. Its
    // data holds one key the configuration already has, gl.vendor, and one it lacks,
    // game.difficulty.
    auto write = [&](const std::string& name, int format) {
        std::string path = std::string(cwd) + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        fprintf(f,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\"><dict>\n"
                "<key>metadata</key><dict><key>format</key><integer>%d</integer></dict>\n"
                "<key>data</key><dict>\n"
                "<key>gl.vendor</key><string>From the file</string>\n"
                "<key>game.difficulty</key><string>hard</string>\n"
                "</dict></dict></plist>\n",
                format);
        fclose(f);
        return path;
    };
    Configuration* configuration = withDriver("", {});
    // Format 2 must add nothing. It is loaded before format 1 because afterwards game.difficulty
    // would already be set and the null check could not tell.
    configuration->loadConfigFile(write("config-format2.plist", 2));
    EXPECT_TRUE(configuration->getValue("game.difficulty").isNull());
    configuration->loadConfigFile(write("config-format1.plist", 1));
    EXPECT_EQ(configuration->getValue("game.difficulty"), Value("hard"));
    EXPECT_EQ(configuration->getValue("gl.vendor"), Value("Fake vendor"));
    // A missing file must be tolerated; the check is simply that the call returns.
    configuration->loadConfigFile(std::string(cwd) + "/no-such-config.plist");
    Configuration::destroyInstance();
}
