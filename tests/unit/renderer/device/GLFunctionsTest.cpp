// The GL table's checking mode against real GL: errors are counted and still reach the
// program's own glGetError the way GL reports them (one per code until read); those the
// program has not read by its next call are logged with both calls; a recording sits on
// top of the mode.
#include "GLTestSupport.h"

#include "renderer/device/GLFunctions.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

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

}  // namespace
