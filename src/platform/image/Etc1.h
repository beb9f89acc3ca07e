// PKM container headers (ETC1 "10", ETC2 "20") and a standalone ETC1 block
// codec with its PKM header writer. The image front end only uses the header
// tests. Pure functions over caller buffers: any thread.
#pragma once

#include <cstdint>

namespace orvel {

constexpr int32_t ETC_PKM_HEADER_SIZE = 16;
constexpr int32_t ETC1_ENCODED_BLOCK_SIZE = 8;
constexpr int32_t ETC1_DECODED_BLOCK_SIZE = 48;  // 4 x 4 RGB888

// The header tests read 16 bytes: callers check the length first.
bool isValidEtc1Header(const uint8_t* header);
bool isValidEtc2Header(const uint8_t* header);
uint32_t etc1HeaderWidth(const uint8_t* header);
uint32_t etc1HeaderHeight(const uint8_t* header);
uint32_t etc2HeaderWidth(const uint8_t* header);
uint32_t etc2HeaderHeight(const uint8_t* header);
uint32_t etc2HeaderFormat(const uint8_t* header);

void etc1WriteHeader(uint8_t* header, uint32_t width, uint32_t height);
uint32_t etc1EncodedSize(uint32_t width, uint32_t height);

void etc1DecodeBlock(const uint8_t* in, uint8_t* out);
// pixelSize 2 (RGB565, low byte first) or 3 (RGB888); -1 for anything else.
int etc1DecodeImage(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height, uint32_t pixelSize,
                    uint32_t stride);

// validPixelMask: bit y * 4 + x marks a pixel inside the image.
void etc1EncodeBlock(const uint8_t* in, uint32_t validPixelMask, uint8_t* out);
int etc1EncodeImage(const uint8_t* in, uint32_t width, uint32_t height, uint32_t pixelSize, uint32_t stride,
                    uint8_t* out);

}  // namespace orvel
