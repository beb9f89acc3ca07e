// Decoders against the reference tools (oggdec, mpg123) on fixtures made by sox, oggenc
// and lame; extension choice; end-of-file fill; broken and crafted files.
#include "AudioTestSupport.h"
#include "ExpectedLogLines.h"
#include "ImageTestSupport.h"
#include "audio/AudioCache.h"
#include "audio/AudioDecoder.h"
#include "audio/AudioDecoderMp3.h"
#include "audio/AudioDecoderOgg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using testutil::TempDir;

struct DecoderDeleter {
    void operator()(orvel::AudioDecoder* decoder) const { orvel::AudioDecoderFactory::destroyDecoder(decoder); }
};
using DecoderPtr = std::unique_ptr<orvel::AudioDecoder, DecoderDeleter>;

DecoderPtr openDecoder(const std::string& path) {
    DecoderPtr decoder(orvel::AudioDecoderFactory::createDecoder(path));
    if (decoder && !decoder->open(path)) decoder.reset();
    return decoder;
}

std::string decodeAll(orvel::AudioDecoder& decoder, uint32_t chunkFrames) {
    std::string out;
    std::vector<char> block(static_cast<size_t>(chunkFrames) * decoder.getBytesPerFrame());
    for (;;) {
        uint32_t got = decoder.readFixedFrames(chunkFrames, block.data());
        if (got == 0) break;
        out.append(block.data(), static_cast<size_t>(got) * decoder.getBytesPerFrame());
    }
    return out;
}

// Largest difference between two runs of signed 16-bit samples of the same length.
int largestSampleDifference(const char* a, const char* b, size_t bytes) {
    int largest = 0;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int16_t x = 0;
        int16_t y = 0;
        memcpy(&x, a + i, sizeof x);
        memcpy(&y, b + i, sizeof y);
        largest = std::max(largest, std::abs(static_cast<int>(x) - static_cast<int>(y)));
    }
    return largest;
}

// After a seek libmpg123 starts its synthesis again from cleared state and decodes the
// frames before the target anew; on an MPEG-2 stream (22.05 kHz and below) its float sums
// may then round a sample one step away from a straight decode (seen with the library
// alone, no decoder of ours). A seam or misplaced frames differ by thousands.
constexpr int kMpeg2SeekRoundingSteps = 1;

TEST(AudioDecoder, MatchesReferenceDecodes) {
    struct Case {
        audiotest::Fixture fixture;
        uint32_t bytesPerFrame;
        int seekSteps;  // largest sample difference allowed after a seek
    };
    const Case cases[] = {
        {{"stereo44.ogg", 44100, 2, 2.5}, 4, 0}, {{"mono22.ogg", 22050, 1, 1.5}, 2, 0},
        {{"stereo44.mp3", 44100, 2, 2.5}, 4, 0}, {{"mono22.mp3", 22050, 1, 1.5}, 2, kMpeg2SeekRoundingSteps},
        {{"stereo48.mp3", 48000, 2, 1.0}, 4, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture.name);
        std::string path = audiotest::makeFixture(dir, c.fixture);
        ASSERT_FALSE(path.empty()) << "fixture tools (sox, oggenc, lame) failed";
        std::string reference = audiotest::referenceDecode(path);
        ASSERT_FALSE(reference.empty());

        DecoderPtr decoder = openDecoder(path);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->getBytesPerFrame(), c.bytesPerFrame);
        EXPECT_EQ(decoder->getChannelCount(), static_cast<uint32_t>(c.fixture.channels));
        EXPECT_EQ(decoder->getSampleRate(), static_cast<uint32_t>(c.fixture.rate));
        EXPECT_EQ(static_cast<uint64_t>(decoder->getTotalFrames()) * c.bytesPerFrame, reference.size());
        // An odd chunk size makes reads cross the library's packet boundaries.
        std::string decoded = decodeAll(*decoder, 4410 + 7);
        ASSERT_EQ(decoded.size(), reference.size());
        EXPECT_TRUE(decoded == reference) << "decoded PCM differs from the reference tool's";

        // Seeking to a frame gives the reference's samples from there.
        const uint32_t frame = decoder->getTotalFrames() / 3;
        ASSERT_TRUE(decoder->seek(frame));
        EXPECT_EQ(decoder->tell(), frame);
        std::vector<char> block(1000 * c.bytesPerFrame);
        ASSERT_EQ(decoder->readFixedFrames(1000, block.data()), 1000u);
        EXPECT_LE(largestSampleDifference(block.data(), reference.data() + static_cast<size_t>(frame) * c.bytesPerFrame,
                                          block.size()),
                  c.seekSteps)
            << "samples after a seek to frame " << frame;
    }
}

TEST(AudioDecoder, ReadFixedFramesFillsSilencePastTheEnd) {
    TempDir dir;
    for (const char* name : {"end.ogg", "end.mp3"}) {
        SCOPED_TRACE(name);
        std::string path = audiotest::makeFixture(dir, {name, 44100, 2, 1.0});
        ASSERT_FALSE(path.empty());
        DecoderPtr decoder = openDecoder(path);
        ASSERT_TRUE(decoder);
        const uint32_t left = 1000;
        ASSERT_TRUE(decoder->seek(decoder->getTotalFrames() - left));
        std::vector<char> block(4410 * 4, '\x55');
        EXPECT_EQ(decoder->readFixedFrames(4410, block.data()), left);
        EXPECT_TRUE(std::all_of(block.begin() + left * 4, block.end(), [](char b) { return b == 0; }));
        std::fill(block.begin(), block.end(), '\x55');
        EXPECT_EQ(decoder->readFixedFrames(4410, block.data()), 0u);
        EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](char b) { return b == 0; }));
    }
}

TEST(AudioDecoder, FactoryChoosesByLowerCasedExtension) {
    struct Case {
        const char* path;
        const char* kind;  // "ogg", "mp3" or "" for none
    };
    const Case cases[] = {
        {"/a/b.ogg", "ogg"}, {"/a/B.OGG", "ogg"}, {"/a/b.Mp3", "mp3"}, {"/a/b.ogg.bak", ""},
        {"/a/b.wav", ""},    {"/a/ogg", ""},      {"/a.mp3/b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DecoderPtr decoder(orvel::AudioDecoderFactory::createDecoder(c.path));
        const std::string kind = c.kind;
        if (kind.empty()) {
            EXPECT_FALSE(decoder);
        } else if (kind == "ogg") {
            EXPECT_NE(dynamic_cast<orvel::AudioDecoderOgg*>(decoder.get()), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<orvel::AudioDecoderMp3*>(decoder.get()), nullptr);
        }
    }
}

// Files that are no Ogg or MP3 at all fail to open, with a line naming the file and why
// (for MP3 after the library's own line, said once).
TEST(AudioDecoder, BrokenFilesFailToOpenNamingTheFileAndTheCause) {
    TempDir dir;
    std::string ogg = audiotest::makeFixture(dir, {"good.ogg", 44100, 2, 0.5});
    ASSERT_FALSE(ogg.empty());
    const std::string oggBytes = testutil::readFile(ogg);
    const std::string png = imagetest::fixture("colour.png");  // made by ImageMagick
    struct Case {
        const char* name;
        std::string bytes;  // "-": no file
        const char* reason;
    };
    const Case cases[] = {
        {"empty.ogg", "", "not Vorbis data"},
        {"garbage.ogg", testutil::randomBytes(5000, 7), "not Vorbis data"},
        {"head.ogg", oggBytes.substr(0, 100), "not Vorbis data"},
        {"missing.ogg", "-", "the file cannot be read"},
        {"empty.mp3", "", "the file is empty"},
        {"garbage.mp3", std::string(5000, '\0'), "no MPEG audio frame found"},
        {"image.mp3", testutil::readFile(png), "no MPEG audio frame found"},
        {"ogg.mp3", oggBytes, "no MPEG audio frame found"},
        {"text.mp3", testutil::pseudoRandomText(3000, 5), "no MPEG audio frame found"},
        {"missing.mp3", "-", "the file cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (c.bytes != "-") testutil::writeFile(path, c.bytes);
        DecoderPtr decoder(orvel::AudioDecoderFactory::createDecoder(path));
        ASSERT_TRUE(decoder);
        bool opened = true;
        loglines::Captured said = loglines::capture([&]() { opened = decoder->open(path); });
        EXPECT_FALSE(opened);
        const bool mp3 = std::string(c.name).find(".mp3") != std::string::npos;
        const std::string line = std::string(mp3 ? "E/AudioDecoderMp3" : "E/AudioDecoderOgg") + ": cannot open " +
                                 path + ": " + c.reason + "\n";
        EXPECT_NE(said.err.find(line), std::string::npos) << said.err;
        if (mp3) {
            EXPECT_EQ(loglines::occurrences(said.err, "E/AudioDecoderMp3 (97): Trouble with mpg123: "), 1) << said.err;
        }
        EXPECT_FALSE(decoder->isOpened());
        std::vector<char> block(64);
        EXPECT_EQ(decoder->read(16, block.data()), 0u);
    }
}

// One byte changed in a setup header, page checksums valid (tests/tools/ogg_pages.py made
// them): libvorbisfile opens such a file, fails to set up its decoder on the first read,
// and on the next read or seek takes the half-built codebooks as built and divides by
// zero. The decoder must refuse the file at open, naming it and why.
TEST(AudioDecoder, DamagedSetupHeadersAreRefusedAtOpen) {
    struct Case {
        const char* file;
        int section;  // the stream section whose setup header is damaged
    };
    const Case cases[] = {{"setup-header-damaged.ogg", 0}, {"chained-second-setup-damaged.ogg", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = audiotest::dataFile(c.file);
        DecoderPtr decoder(orvel::AudioDecoderFactory::createDecoder(path));
        ASSERT_TRUE(decoder);
        bool opened = true;
        loglines::Captured said = loglines::capture([&]() { opened = decoder->open(path); });
        EXPECT_FALSE(opened);
        EXPECT_EQ(said.err, "E/AudioDecoderOgg: cannot open " + path + ": the decoder of stream section " +
                                std::to_string(c.section) + " cannot be set up (damaged setup header)\n");
        // What the cache and a looping stream do next; nothing may reach the library.
        std::vector<char> block(4096 * 4);
        EXPECT_FALSE(decoder->seek(1000));
        EXPECT_FALSE(decoder->seek(0));
        EXPECT_EQ(decoder->readFixedFrames(4096, block.data()), 0u);
    }
    // The undamaged seeds of the same files decode.
    for (const char* seed : {"tone-stereo.ogg", "tone-mono.ogg"}) {
        DecoderPtr decoder = openDecoder(audiotest::dataFile(seed));
        ASSERT_TRUE(decoder) << seed;
        EXPECT_EQ(decodeAll(*decoder, 4410).size(), size_t(decoder->getTotalFrames()) * decoder->getBytesPerFrame());
    }
}

// --- Ogg pages with a header field rewritten, the page checksum made valid again ---

uint32_t oggCrc(const unsigned char* data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void refreshPageCrc(std::string& bytes, size_t page) {
    auto* p = reinterpret_cast<unsigned char*>(&bytes[page]);
    size_t segments = p[26];
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i) length += p[27 + i];
    memset(p + 22, 0, 4);
    uint32_t crc = oggCrc(p, length);
    for (int i = 0; i < 4; ++i) p[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
}

void putLE(std::string& bytes, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(AudioCache, CraftedOggTotalsStayInBounds) {
    TempDir dir;
    std::string ogg = audiotest::makeFixture(dir, {"base.ogg", 44100, 2, 1.0});
    ASSERT_FALSE(ogg.empty());
    const std::string original = testutil::readFile(ogg);
    const size_t lastPage = original.rfind("OggS");
    ASSERT_NE(lastPage, std::string::npos);

    struct Case {
        const char* name;
        size_t page;    // page whose field changes
        size_t offset;  // from the page start
        int width;
        uint64_t value;
        orvel::AudioCache::LoadState expected;
    };
    const Case cases[] = {
        // 2^30 stereo frames: 2^32 bytes, which a 32-bit size wraps to 0.
        {"granule-2^30.ogg", lastPage, 6, 8, uint64_t(1) << 30, orvel::AudioCache::LoadState::READY},
        {"granule-2^30+1.ogg", lastPage, 6, 8, (uint64_t(1) << 30) + 1, orvel::AudioCache::LoadState::READY},
        // More frames than a 32-bit count holds.
        {"granule-2^40.ogg", lastPage, 6, 8, uint64_t(1) << 40, orvel::AudioCache::LoadState::FAILED},
        // Identification header: channels (offset 28+11) and sample rate (28+12).
        {"rate-huge.ogg", 0, 28 + 12, 4, 0x7FFFFFFF, orvel::AudioCache::LoadState::FAILED},
        {"channels-6.ogg", 0, 28 + 11, 1, 6, orvel::AudioCache::LoadState::FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        putLE(bytes, c.page + c.offset, c.value, c.width);
        refreshPageCrc(bytes, c.page);
        const std::string path = dir / c.name;
        testutil::writeFile(path, bytes);
        // Without an OpenAL context: the streamed head needs none, a whole-file load fails.
        auto cache = std::make_unique<orvel::AudioCache>();
        cache->_fileFullPath = path;
        cache->readDataTask();
        EXPECT_EQ(cache->getState(), c.expected);
        if (c.expected == orvel::AudioCache::LoadState::READY) {
            EXPECT_TRUE(cache->isStreaming());
        }
    }
}

// A chained file whose later section changes format: one OpenAL buffer, or one source's
// queue, holds a single format and rate, so the sound is the sections before the change,
// with a line naming the file; the first section's limits thereby hold for every section.
TEST(AudioDecoder, ChainedOggEndsWhereTheFormatChanges) {
    TempDir dir;
    const std::string firstPath = audiotest::makeFixture(dir, {"first.ogg", 22050, 1, 1.5});
    ASSERT_FALSE(firstPath.empty());
    const std::string first = testutil::readFile(firstPath);
    const std::string firstDecode = audiotest::referenceDecode(firstPath);
    ASSERT_FALSE(firstDecode.empty());
    struct Case {
        audiotest::Fixture second;
        uint32_t rewrittenRate;  // written into the second identification header; 0: kept
        const char* changed;     // what the line names; null: same format, all of it plays
    };
    const Case cases[] = {
        {{"stereo.ogg", 22050, 2, 1.0, 2}, 0, "sample rate 22050 and channel count 2"},
        {{"rate.ogg", 44100, 1, 1.0, 2}, 0, "sample rate 44100 and channel count 1"},
        {{"six.ogg", 22050, 6, 0.5, 2}, 0, "sample rate 22050 and channel count 6"},
        {{"huge.ogg", 22050, 1, 0.5, 2}, 0x80000000u, "sample rate 2147483648 and channel count 1"},
        {{"same.ogg", 22050, 1, 1.0, 2}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second.name);
        const std::string secondPath = audiotest::makeFixture(dir, c.second);
        ASSERT_FALSE(secondPath.empty());
        std::string second = testutil::readFile(secondPath);
        if (c.rewrittenRate != 0) {
            putLE(second, 28 + 12, c.rewrittenRate, 4);  // its first page holds the identification header alone
            refreshPageCrc(second, 0);
        }
        const std::string path = dir / (std::string("chained-") + c.second.name);
        testutil::writeFile(path, first + second);

        DecoderPtr decoder;
        loglines::Captured said = loglines::capture([&]() { decoder = openDecoder(path); });
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->getChannelCount(), 1u);
        EXPECT_EQ(decoder->getSampleRate(), 22050u);
        // oggdec starts a chained file at its second section: the reference is made of the
        // sections' own decodes.
        const std::string expected = c.changed ? firstDecode : firstDecode + audiotest::referenceDecode(secondPath);
        EXPECT_EQ(static_cast<uint64_t>(decoder->getTotalFrames()) * 2, expected.size());
        EXPECT_EQ(said.err, c.changed ? "W/AudioDecoderOgg: " + path + " ends before stream section 1: its " +
                                            c.changed + " differ from the first section's 22050 and 1\n"
                                      : std::string());
        // Read to the end, look for frames past the total and go back to the start, as the
        // cache does; then round again as a looping stream does.
        std::vector<char> block(4410 * 2);
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(decodeAll(*decoder, 4410) == expected) << "round " << round;
            decoder->seek(decoder->getTotalFrames());
            EXPECT_EQ(decoder->read(4410, block.data()), 0u);
            ASSERT_TRUE(decoder->seek(0));
        }
    }
}

TEST(AudioDecoder, StitchedMp3EndsWhereTheSampleRateChanges) {
    TempDir dir;
    const std::string firstPath = audiotest::makeFixture(dir, {"first.mp3", 44100, 2, 1.0});
    ASSERT_FALSE(firstPath.empty());
    const std::string first = testutil::readFile(firstPath);
    const std::string firstDecode = audiotest::referenceDecode(firstPath);
    ASSERT_FALSE(firstDecode.empty());
    struct Case {
        audiotest::Fixture second;
        const char* changed;  // what the line names; null: the whole file plays
    };
    const Case cases[] = {
        {{"mono22.mp3", 22050, 1, 1.0}, "sample rate 22050 and channel count 1"},
        {{"stereo22.mp3", 22050, 2, 1.0}, "sample rate 22050 and channel count 2"},
        // The library converts a change of channel count alone and counts it right.
        {{"mono44.mp3", 44100, 1, 1.0}, nullptr},
        {{"same.mp3", 44100, 2, 1.0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second.name);
        const std::string secondPath = audiotest::makeFixture(dir, c.second);
        ASSERT_FALSE(secondPath.empty());
        const std::string path = dir / (std::string("stitched-") + c.second.name);
        testutil::writeFile(path, first + testutil::readFile(secondPath));

        DecoderPtr decoder;
        loglines::Captured said = loglines::capture([&]() { decoder = openDecoder(path); });
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->getChannelCount(), 2u);
        EXPECT_EQ(decoder->getSampleRate(), 44100u);
        // libmpg123 adds warnings of its own about stitched files.
        EXPECT_EQ(loglines::occurrences(said.err, "W/AudioDecoderMp3: "), c.changed ? 1 : 0) << said.err;
        if (c.changed) {
            EXPECT_NE(said.err.find("W/AudioDecoderMp3: " + path + " ends after 1.00 s: from there its " + c.changed +
                                    " differ from the first frame's 44100 and 2\n"),
                      std::string::npos)
                << said.err;
        }
        // The length is what plays. mpg123 writes a change of channel count as it comes,
        // so only the other stitched file has a reference.
        const std::string decoded = decodeAll(*decoder, 4410);
        EXPECT_EQ(static_cast<uint64_t>(decoder->getTotalFrames()) * 4, decoded.size());
        if (c.changed) {
            EXPECT_TRUE(decoded == firstDecode);
        } else if (c.second.channels == 2) {
            EXPECT_TRUE(decoded == audiotest::referenceDecode(path));
        }
        // As the cache does: look for frames past the total, then back to the start.
        std::vector<char> block(4410 * 4);
        decoder->seek(decoder->getTotalFrames());
        EXPECT_EQ(decoder->read(4410, block.data()), 0u);
        ASSERT_TRUE(decoder->seek(0));
        if (c.changed) {
            EXPECT_TRUE(decodeAll(*decoder, 4410) == decoded);
        }
    }
}

TEST(AudioDecoder, Mp3LibrarySetUpOnceFromManyThreads) {
    TempDir dir;
    std::string mp3 = audiotest::makeFixture(dir, {"threads.mp3", 22050, 1, 0.3});
    ASSERT_FALSE(mp3.empty());
    orvel::AudioDecoderFactory::destroy();
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<int> opened(kThreads, 0);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i]() {
            DecoderPtr decoder = openDecoder(mp3);
            opened[i] = decoder ? 1 : 0;
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(opened[i], 1) << "thread " << i;
}

}  // namespace
