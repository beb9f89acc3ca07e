// Helpers of the image tests: fixtures made by well-known tools (generated once
// per build tree by tests/tools/make_image_fixtures.py), pixel comparison that
// writes expected/actual PNGs on failure. GL context: GLTestSupport.h. Main thread.
#pragma once

#include "platform/Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

// Folder of generated fixtures; generates them on first use (fails the test if it cannot).
const std::string& fixtureDir();
std::string fixture(const std::string& name);
std::vector<uint8_t> readBytes(const std::string& path);

// Our decoded pixels as 8-bit RGBA rows, top row first.
std::vector<uint8_t> toRgba(const orvel::Image& image, bool bottomUp = false);
void premultiply(std::vector<uint8_t>& rgba);

// Largest per-channel difference; writes NAME.expected.png / NAME.actual.png
// into the failure folder when it exceeds tolerance.
int compareRgba(const std::string& name, const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                int width, int height, int tolerance);

// What ImageMagick reads from a file, as RGBA rows (empty when it fails).
std::vector<uint8_t> imageMagickRgba(const std::string& path);

}  // namespace imagetest
