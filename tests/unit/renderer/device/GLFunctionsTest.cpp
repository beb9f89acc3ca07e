// The GL table's checking mode against real GL: errors are counted and still reach the
// program's own glGetError the way GL reports them (one per code until read); those the
// program has not read by its next call are logged with both calls; a recording sits on
// top of the mode. Under ThreadSanitizer a thread racing with the bytes of an upload or a
// read-back is reported on the table's frame.
#include "GLTestSupport.h"
#include "PlantedRace.h"

#include "renderer/device/GLFunctions.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gl = orvel::gl;
using orvel::testsupport::GLRecording;

namespace {

class GLFunctions : public orvel::testsupport::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        while (gl::fn.GetError() != GL_NO_ERROR) {}
        gl::checking::start();
    }
    void TearDown() override { gl::checking::stop(); }

    // What glGetError gives until it has nothing left.
    static std::vector<GLenum> drainErrors() {
        std::vector<GLenum> errors;
        for (GLenum e = gl::fn.GetError(); e != GL_NO_ERROR && errors.size() < 8; e = gl::fn.GetError()) {
            errors.push_back(e);
        }
        return errors;
    }
};

// Each case: calls, then one more call (glFlush), then what the program reads.
TEST_F(GLFunctions, CheckingLogsErrorsNotReadByTheNextCallAndKeepsAllReadable) {
    struct Case {
        const char* what;
        std::function<void()> calls;
        bool readFirst;                   // the program reads its errors before glFlush
        std::vector<std::string> logged;  // the error lines, in order
        std::vector<GLenum> read;         // what the program's glGetError gives
    };
    const Case cases[] = {
        {"a good call", [] { gl::fn.Disable(GL_BLEND); }, false, {}, {}},
        {"a bad enum",
         [] { gl::fn.Disable(0x1234); },
         false,
         {"E/renderer: GL error 0x0500 (GL_INVALID_ENUM) after glDisable(4660), not read before glFlush"},
         {GL_INVALID_ENUM}},
        {"a bad enum read at once", [] { gl::fn.Disable(0x1234); }, true, {}, {GL_INVALID_ENUM}},
        {"two of one code",
         [] {
             gl::fn.Enable(0x1234);
             gl::fn.Disable(0x1234);
         },
         false,
         {"E/renderer: GL error 0x0500 (GL_INVALID_ENUM) after glEnable(4660), not read before glDisable",
          "E/renderer: GL error 0x0500 (GL_INVALID_ENUM) after glDisable(4660), not read before glFlush"},
         {GL_INVALID_ENUM}},
        {"two codes read at once",
         [] {
             gl::fn.Disable(0x1234);
             EXPECT_EQ(gl::fn.GetError(), static_cast<GLenum>(GL_INVALID_ENUM));
             gl::fn.LineWidth(-1.0f);
         },
         true,
         {},
         {GL_INVALID_VALUE}},
        {"a call with a result",
         [] { EXPECT_EQ(gl::fn.CheckFramebufferStatus(GL_RENDERBUFFER), 0u); },
         false,
         {"E/renderer: GL error 0x0500 (GL_INVALID_ENUM) after glCheckFramebufferStatus(36161), not read before "
          "glFlush"},
         {GL_INVALID_ENUM}},
    };
    for (const Case& c : cases) {
        size_t unreadBefore = gl::checking::unreadErrorCount();
        testing::internal::CaptureStdout();
        c.calls();
        std::vector<GLenum> read;
        if (c.readFirst) read = drainErrors();
        gl::fn.Flush();
        std::string out = testing::internal::GetCapturedStdout();
        if (!c.readFirst) read = drainErrors();
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(out.substr(start, end - start));
        }
        EXPECT_EQ(lines, c.logged) << c.what;
        EXPECT_EQ(gl::checking::unreadErrorCount() - unreadBefore, c.logged.size()) << c.what;
        EXPECT_EQ(read, c.read) << c.what;
    }
}

TEST_F(GLFunctions, CheckingSitsUnderARecordingAndStoppingPutsGLBack) {
    {
        GLRecording recording;
        size_t before = gl::checking::errorCount();
        gl::fn.Disable(0x1234);
        EXPECT_EQ(gl::checking::errorCount(), before + 1);
        EXPECT_EQ(drainErrors(), std::vector<GLenum>{GL_INVALID_ENUM});
        EXPECT_EQ(recording.count("Disable"), 1u);
    }
    EXPECT_TRUE(gl::checking::isActive());
    gl::checking::stop();
    size_t before = gl::checking::errorCount();
    gl::fn.Disable(0x1234);
    EXPECT_EQ(gl::checking::errorCount(), before);
    EXPECT_EQ(drainErrors(), std::vector<GLenum>{GL_INVALID_ENUM});
}

class GLFunctionsDeathTest : public orvel::testsupport::GLTest {};

// One upload or read-back through the table while a worker touches bytes of it: a race
// the tool reports, except on bytes GL leaves alone.
struct RaceCase {
    const char* entry;  // the table's frame the report names
    size_t from, to;    // the bytes the worker touches first
    bool workerReads;   // a read-back: the worker reads, GL writes
    std::function<void(uint8_t* bytes)> call;
    bool reported;
};

constexpr GLenum kDxt1 = 0x83F1;  // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT: 8 bytes a 4x4 block

void bindTexture() {
    GLuint texture = 0;
    gl::fn.GenTextures(1, &texture);
    gl::fn.BindTexture(GL_TEXTURE_2D, texture);
}

void bindBuffer() {
    GLuint buffer = 0;
    gl::fn.GenBuffers(1, &buffer);
    gl::fn.BindBuffer(GL_ARRAY_BUFFER, buffer);
}

// In the child: the case's race, then an exit that the tool turns into its own code
// when it reported one.
void runRace(const RaceCase& c) {
    std::vector<uint8_t> bytes(256, 1);
    volatile uint8_t sink = 0;
    orvel::testsupport::raceWorkerThenMain(
        [&] {
            for (size_t i = c.from; i < c.to; ++i) {
                if (c.workerReads) {
                    sink = static_cast<uint8_t>(sink + bytes[i]);
                } else {
                    bytes[i] = static_cast<uint8_t>(i);
                }
            }
        },
        [&] { c.call(bytes.data()); });
    _exit(0);
}

TEST_F(GLFunctionsDeathTest, AWorkerRacingWithTheBytesOfAnUploadOrReadBackIsReportedOnTheTable) {
    if (!orvel::testsupport::kRacesAreReported) GTEST_SKIP() << orvel::testsupport::kRacesNotReported;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const RaceCase cases[] = {
        {"BufferData", 0, 64, false,
         [](uint8_t* bytes) {
             bindBuffer();
             gl::fn.BufferData(GL_ARRAY_BUFFER, 64, bytes, GL_STREAM_DRAW);
         },
         true},
        {"BufferSubData", 60, 61, false,
         [](uint8_t* bytes) {
             bindBuffer();
             gl::fn.BufferData(GL_ARRAY_BUFFER, 128, nullptr, GL_STREAM_DRAW);
             gl::fn.BufferSubData(GL_ARRAY_BUFFER, 32, 64, bytes);
         },
         true},
        {"TexImage2D", 63, 64, false,
         [](uint8_t* bytes) {
             bindTexture();
             gl::fn.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
         },
         true},
        {"TexSubImage2D", 0, 16, false,
         [](uint8_t* bytes) {
             bindTexture();
             gl::fn.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
             gl::fn.TexSubImage2D(GL_TEXTURE_2D, 0, 1, 1, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
         },
         true},
        // Rows 16 bytes apart: GL reads 8 of each, and the worker writes the other 8.
        {"TexSubImage2D", 8, 16, false,
         [](uint8_t* bytes) {
             bindTexture();
             gl::fn.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
             gl::fn.PixelStorei(GL_UNPACK_ROW_LENGTH, 4);
             gl::fn.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
         },
         false},
        {"CompressedTexImage2D", 0, 8, false,
         [](uint8_t* bytes) {
             bindTexture();
             gl::fn.CompressedTexImage2D(GL_TEXTURE_2D, 0, kDxt1, 4, 4, 0, 8, bytes);
         },
         true},
        {"CompressedTexSubImage2D", 7, 8, false,
         [](uint8_t* bytes) {
             bindTexture();
             gl::fn.CompressedTexImage2D(GL_TEXTURE_2D, 0, kDxt1, 8, 8, 0, 32, nullptr);
             gl::fn.CompressedTexSubImage2D(GL_TEXTURE_2D, 0, 4, 4, 4, 4, kDxt1, 8, bytes);
         },
         true},
        {"ReadPixels", 12, 16, true,
         [](uint8_t* bytes) { gl::fn.ReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, bytes); }, true},
    };
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(c.entry);
        if (c.reported) {
            // The table's frame, named in full or, inlined, alone.
            const std::string report =
                std::string(orvel::testsupport::kDataRace) + ".*[ :]" + c.entry + "[ (][^\n]*GLFunctions\\.cpp";
            EXPECT_EXIT(runRace(c), ::testing::ExitedWithCode(orvel::testsupport::kThreadSanitizerExitCode), report);
        } else {
            EXPECT_EXIT(runRace(c), ::testing::ExitedWithCode(0), "");
        }
    }
}

}  // namespace
