// Reader for TGA images in memory (true colour and greyscale, raw and
// run-length): the fallback decoder of the image front end. The record's status
// tells the outcome; a size refused as too large, or a run-length image whose bytes
// cannot encode the pixels it claims, also gets a line. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvel {

enum {
    TGA_OK = 0,
    TGA_ERROR_READING = 2,
    TGA_ERROR_INDEXED = 3,
    TGA_ERROR_MEMORY = 4,
    TGA_ERROR_UNSUPPORTED = 5,
};

// Allocated with malloc; release with freeTga.
struct TgaImage {
    int32_t status;
    uint8_t type;        // 2 true colour, 3 greyscale, 10 run-length true colour
    uint8_t pixelDepth;  // bits per pixel
    int16_t width;
    int16_t height;
    uint8_t* imageData;  // malloc'd, width * height * pixelDepth / 8 bytes, bottom row first
    int32_t flipped;     // 1 while the rows still have to be turned upside down
};

// Null for null bytes; otherwise a record whose status tells the outcome (null
// only when the record itself cannot be allocated).
TgaImage* readTgaBuffer(const uint8_t* buffer, int32_t length);
// Reads the file through the installed file access (FileAccess.h); null when it gives no data.
TgaImage* readTgaFile(const std::string& path);
// 24 and 32-bit records become 8-bit grey; other depths are left alone.
void convertTgaToGrey(TgaImage* image);
void freeTga(TgaImage* image);

}  // namespace orvel
