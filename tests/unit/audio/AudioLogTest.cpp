// The audio log sink ends each message with exactly one newline, whether its fixed
// text carries one or not.
#include "audio/AudioLog.h"

#include <gtest/gtest.h>

#include <string>

TEST(AudioLog, EachMessageEndsWithOneNewline) {
    testing::internal::CaptureStderr();
    orvel::audioLog("E/AudioPlayer (156): alBuffer isn't ready for play!");
    orvel::audioLog("E/AudioDecoderMp3 (97): Trouble with mpg123: %s\n", "no file");
    orvel::audioLog("I/AudioEngine-Win32 (169): OpenAL was initialized successfully!");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "E/AudioPlayer (156): alBuffer isn't ready for play!\n"
              "E/AudioDecoderMp3 (97): Trouble with mpg123: no file\n"
              "I/AudioEngine-Win32 (169): OpenAL was initialized successfully!\n");
}
