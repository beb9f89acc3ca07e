// orvel::ImageLoader without any script: pixels in their upload form against
// what ImageMagick reads from the same files, and loads that come back on the
// main thread only when its scheduler runs.
#include "ImageTestSupport.h"

#include "SchedulerPump.h"
#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/Configuration.h"
#include "platform/ImageLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// GL's own enum values, written out so that the loader's fields can be compared without a GL
// header or context.
constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kGlUnsignedByte = 0x1401;
constexpr uint32_t kGlCompressedDxt1 = 0x83F1;
constexpr uint32_t kNoType = 0xFFFFFFFF;  // format and type of compressed data

// A 2 x 1 PVR v3 file of BGRA8888 pixels: decodable, but a pixel kind the
// loader does not hand on.
std::vector<uint8_t> bgraPvr() {
    // The header is 52 bytes of little-endian 32-bit fields, so writing the lowest byte is enough
    // for small values.
    std::vector<uint8_t> b(52, 0);
    memcpy(&b[0], "PVR\x03", 4);
    memcpy(&b[8], "bgra", 4);
    // Bits for each of the four channels named just before: 4 * 8 = 32 bits a pixel, so 2 x 1
    // pixels need the 8 payload bytes appended below and the file is 60 bytes long.
    for (int i = 12; i < 16; ++i) b[i] = 8;
    b[24] = 1;  // height
    b[28] = 2;  // width
    // Depth, surfaces, faces and mipmap levels: one of each.
    b[32] = b[36] = b[40] = b[44] = 1;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

// A driver that offers BGRA textures, so such files decode.
struct BgraDriver {
    // Stands in for glGetString. Names other than the extension list get an empty string rather
    // than null, so the result can be read as text either way.
    static const char* getString(uint32_t name) {
        constexpr uint32_t kGlExtensions = 0x1F03;
        return name == kGlExtensions ? "GL_IMG_texture_format_BGRA888" : "";
    }
    static void getIntegerv(uint32_t, int32_t* data) { *data = 0; }
};
// Lives for the whole program because setGLQueries is given its address, not a copy.
const orvel::configuration_testing::GLQueries kBgraDriver{BgraDriver::getString, BgraDriver::getIntegerv};

std::string absoluteFixture(const char* name) { return std::filesystem::absolute(imagetest::fixture(name)).string(); }

class ImageLoader : public testing::Test {
protected:
    // The scheduler is shared before the loader starts, so it is in place for whatever the workers
    // deliver. Each test gets its own, with no callbacks left from the one before.
    void SetUp() override {
        scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(scheduler);
        orvel::ImageLoader::start();
    }
    void TearDown() override {
        // The reverse of SetUp: the loader stops first, while the scheduler it delivers through is
        // still shared.
        orvel::ImageLoader::stop();
        orvel::testing::setSharedScheduler(nullptr);
    }

    // Runs frames until done is set (or 10 s pass).
    void runFramesUntil(const bool& done) {
        // The flag is taken by reference and read again on each check; a copy would never change.
        // Callbacks run inside these frames on this thread, so a plain bool is enough. A timeout
        // isn't reported here: the caller's expectations on the arrival have to catch it.
        testsupport::pumpUntil(
            *scheduler, [&done] { return done; }, 10.0, std::chrono::milliseconds(1));
    }

    std::shared_ptr<orvel::Scheduler> scheduler;
};

}  // namespace

TEST_F(ImageLoader, PixelsComeOutAsAnUploadTakesThem) {
    struct Case {
        const char* file;
        uint32_t glFormat;
        uint32_t glType;
        bool compressed;
        int tolerance;  // against ImageMagick's reading (8-bit kinds only)
    };
    const Case cases[] = {
        {"png_rgb.png", kGlRgba, kGlUnsignedByte, false, 0},         // RGB widened
        {"png_grey.png", kGlRgba, kGlUnsignedByte, false, 0},        // L widened
        {"png_grey_alpha.png", kGlRgba, kGlUnsignedByte, false, 0},  // LA widened
        {"alpha.png", kGlRgba, kGlUnsignedByte, false, 0},           // RGBA as it is
        {"jpg_grey.jpg", kGlRgba, kGlUnsignedByte, false, 1},
        {"dds_dxt1.dds", kGlCompressedDxt1, kNoType, true, 0},  // compressed: the payload as it is
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = imagetest::readBytes(imagetest::fixture(c.file));
        // Decodes on the calling thread and returns the result directly, so no frames are needed
        // here.
        orvel::ImageLoader::Result result = orvel::ImageLoader::decodeData(file.data(), file.size());
        ASSERT_TRUE(result.image) << c.file;
        const orvel::LoadedImage& image = *result.image;
        EXPECT_EQ(image.glInternalFormat, c.glFormat) << c.file;
        // Compressed data is described by its internal format alone. The table's glType already
        // holds kNoType for that row, so only this field needs the choice.
        EXPECT_EQ(image.glFormat, c.compressed ? kNoType : c.glFormat) << c.file;
        EXPECT_EQ(image.glType, c.glType) << c.file;
        EXPECT_EQ(image.compressed, c.compressed) << c.file;
        if (c.compressed) {
            // The full chain of a 64 x 64 picture: 64, 32, 16, 8, 4, 2, 1. Blocks can't be
            // compared with an RGBA reference, so the row ends here.
            EXPECT_EQ(image.numberOfMipmaps, 7) << c.file;
            continue;
        }
        EXPECT_EQ(image.bpp, 32) << c.file;
        // True even for sources without alpha, since this describes the widened pixels and not the
        // file.
        EXPECT_TRUE(image.hasAlpha) << c.file;
        const std::string stem = std::string(c.file).substr(0, std::string(c.file).find('.'));
        std::vector<uint8_t> expected = imagetest::readBytes(imagetest::fixture(stem + ".rgba"));
        // Must hold before the pixels are compared. For png_rgb.png, 61 x 37 pixels at 4 bytes
        // make 9028.
        ASSERT_EQ(image.length, expected.size()) << c.file;
        std::vector<uint8_t> actual(image.data, image.data + image.length);
        // Returns the largest difference found, which must stay within the row's tolerance. The
        // prefix keeps these labels apart from those ImageTest uses for the same fixtures.
        EXPECT_LE(imagetest::compareRgba(std::string("loader_") + stem, expected, actual, image.width, image.height,
                                         c.tolerance),
                  c.tolerance)
            << c.file;
    }
}

TEST_F(ImageLoader, FailuresSayWhy) {
    const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    const std::vector<uint8_t> bgra = bgraPvr();
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        orvel::ImageLoader::Failure failure;
    };
    const Case cases[] = {
        {"no image", &garbage, orvel::ImageLoader::Failure::Decode},
        {"a kind that is not handed on", &bgra, orvel::ImageLoader::Failure::PixelFormat},
    };
    // The order matters: the driver is swapped in, any existing Configuration is dropped, and the
    // new one is built while the BGRA extension is on offer. After that the queries can be reset,
    // because the instance has already been created.
    orvel::configuration_testing::setGLQueries(&kBgraDriver);
    orvel::Configuration::destroyInstance();
    orvel::Configuration::getInstance();
    orvel::configuration_testing::setGLQueries(nullptr);
    for (const Case& c : cases) {
        orvel::ImageLoader::Result result = orvel::ImageLoader::decodeData(c.bytes->data(), c.bytes->size());
        EXPECT_FALSE(result.image) << c.what;
        EXPECT_EQ(result.failure, c.failure) << c.what;
    }
    // Drops the instance that believes in BGRA support, so later tests don't inherit it.
    orvel::Configuration::destroyInstance();
    // A missing file and empty input count as Decode failures too, with no separate reason.
    EXPECT_EQ(orvel::ImageLoader::decodeFile("/nonexistent/image.png").failure, orvel::ImageLoader::Failure::Decode);
    EXPECT_EQ(orvel::ImageLoader::decodeData(nullptr, 0).failure, orvel::ImageLoader::Failure::Decode);
}

TEST_F(ImageLoader, LoadsReturnOnTheMainThreadWhenItsSchedulerRuns) {
    const std::thread::id mainThread = std::this_thread::get_id();
    struct Arrival {
        bool done = false;
        bool onMainThread = false;
        // Starts at 0 so that "not called yet" differs from both a real width and the -1 recorded
        // for a result without an image.
        int32_t width = 0;
        orvel::ImageLoader::Failure failure = orvel::ImageLoader::Failure::None;
    };
    Arrival fromFile;
    Arrival fromData;
    // Builds a callback that writes into the given Arrival. It keeps only a pointer, so the
    // Arrival must outlive the load.
    auto record = [mainThread](Arrival* into) {
        return [into, mainThread](orvel::ImageLoader::Result result) {
            into->done = true;
            into->onMainThread = std::this_thread::get_id() == mainThread;
            into->width = result.image ? result.image->width : -1;
            into->failure = result.failure;
        };
    };
    ASSERT_TRUE(orvel::ImageLoader::loadFile(absoluteFixture("colour.png"), record(&fromFile)));
    // True means queued, not decoded: three zero bytes are accepted here, and their failure
    // arrives through the callback like a success would.
    ASSERT_TRUE(orvel::ImageLoader::loadData(std::vector<unsigned char>(3, 0), record(&fromData)));
    // Nothing arrives while no frame runs, however long the decode has been done.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The pause gives the workers time to finish, so a callback made straight from a worker would
    // show up here.
    EXPECT_FALSE(fromFile.done);
    // Each load is waited for separately, since either may finish first.
    runFramesUntil(fromFile.done);
    runFramesUntil(fromData.done);
    EXPECT_TRUE(fromFile.onMainThread);
    EXPECT_EQ(fromFile.width, 61);
    EXPECT_TRUE(fromData.onMainThread);
    EXPECT_EQ(fromData.width, -1);
    EXPECT_EQ(fromData.failure, orvel::ImageLoader::Failure::Decode);

    // Without workers nothing is queued, and nobody is called.
    orvel::ImageLoader::stop();
    bool called = false;
    EXPECT_FALSE(orvel::ImageLoader::loadFile(absoluteFixture("colour.png"),
                                              [&called](orvel::ImageLoader::Result) { called = true; }));
    // One frame runs so that a callback queued despite the refusal would surface. TearDown calls
    // stop() again, so stopping twice has to work.
    scheduler->update(1.0f / 60);
    EXPECT_FALSE(called);
}
