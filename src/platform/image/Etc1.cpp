// PKM headers and the ETC1 block codec (individual and differential modes,
// flip bit, the published intensity-modifier table). Any thread.
#include "platform/image/Etc1.h"

#include <algorithm>
#include <cstring>

namespace orvel {
namespace {

// Intensity modifiers per table row, in pixel-index order (msb * 2 + lsb).
constexpr int kModifierTable[8][4] = {
    {2, 8, -2, -8},     {5, 17, -5, -17},   {9, 29, -9, -29},     {13, 42, -13, -42},
    {18, 60, -18, -60}, {24, 80, -24, -80}, {33, 106, -33, -106}, {47, 183, -47, -183},
};

constexpr uint8_t kPkmMagic[4] = {'P', 'K', 'M', ' '};
constexpr uint32_t kEtc2FormatRgb = 1;
constexpr uint32_t kEtc2FormatRgba = 3;

uint32_t readBE16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

void writeBE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

uint32_t readBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void writeBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Encoded size at least the real size, and less than 4 larger.
bool sizesAgree(const uint8_t* header) {
    // The >= tests come first so that the unsigned subtractions cannot wrap. Width 5 agrees with
    // encoded width 8 (3 more) but not with 12 (7 more).
    uint32_t encodedWidth = readBE16(header + 8), encodedHeight = readBE16(header + 10);
    uint32_t width = readBE16(header + 12), height = readBE16(header + 14);
    return encodedWidth >= width && encodedWidth - width < 4 && encodedHeight >= height && encodedHeight - height < 4;
}

int extend4(int c) { return c * 17; }
// Refills the low three bits from the top ones: 16 gives 128 | 4 = 132, 31 gives 255.
int extend5(int c) { return (c << 3) | (c >> 2); }
// Scales 0..255 to 0..maxValue with rounding, using shifts in place of a division by 255: 128 with
// 31 gives (3968 + 15 + 128) >> 8 = 16.
int reduce(int c, int maxValue) { return (c * maxValue + ((c * maxValue) >> 8) + 128) >> 8; }

// Paints eight of the block's 16 pixels: a half 2 wide and 4 high, or 4 wide and 2 high when
// flipped. Two calls, with second false and then true, fill the block.
void decodeSubblock(uint8_t* out, int r, int g, int b, const int* table, uint32_t low, bool second, bool flipped) {
    int baseX = 0, baseY = 0;
    if (second) {
        if (flipped) baseY = 2;
        else baseX = 2;
    }
    for (int i = 0; i < 8; ++i) {
        int x, y;
        if (flipped) {
            x = baseX + (i >> 1);
            y = baseY + (i & 1);
        } else {
            x = baseX + (i >> 2);
            y = baseY + (i & 3);
        }
        // Indices are numbered down the columns, with the low bit at k and the high bit at k + 16;
        // shifting by k + 15 leaves the high bit worth 2. For x = 1, y = 2, k is 6, so bits 22 and
        // 6 form the index.
        int k = y + x * 4;
        int index = ((low >> (k + 15)) & 2) | ((low >> k) & 1);
        int delta = table[index];
        uint8_t* q = out + 3 * (x + 4 * y);
        q[0] = uint8_t(clamp255(r + delta));
        q[1] = uint8_t(clamp255(g + delta));
        q[2] = uint8_t(clamp255(b + delta));
    }
}

// The two words of an encoded block with its weighted squared error; lower is better.
struct EncodedTry {
    uint32_t high;
    uint32_t low;
    uint32_t score;
};

// Scores one half with one table row; writes the chosen indices into low.
uint32_t chooseModifiers(const uint8_t* in, uint32_t mask, const int* base, const int* table, bool second, bool flipped,
                         uint32_t* low) {
    int xStart = 0, yStart = 0, xEnd, yEnd;
    if (flipped) {
        xEnd = 4;
        yStart = second ? 2 : 0;
        yEnd = yStart + 2;
    } else {
        yEnd = 4;
        xStart = second ? 2 : 0;
        xEnd = xStart + 2;
    }
    uint32_t total = 0;
    for (int y = yStart; y < yEnd; ++y) {
        for (int x = xStart; x < xEnd; ++x) {
            int bit = y * 4 + x;
            // A pixel outside the image adds no error and leaves its index bits at 0.
            if (!(mask & (1u << bit))) continue;
            const uint8_t* p = in + bit * 3;
            uint32_t best = 0xFFFFFFFFu;
            int bestIndex = 0;
            for (int k = 0; k < 4; ++k) {
                int m = table[k];
                int dg = clamp255(base[1] + m) - p[1];
                // Green carries weight 6, red 3 and blue 1, so green goes first and a poor
                // candidate drops out early. Terms are never negative, so stopping early cannot
                // change the winner, and equal scores keep the lower index.
                uint32_t score = uint32_t(6 * dg * dg);
                if (score >= best) continue;
                int dr = clamp255(base[0] + m) - p[0];
                score += uint32_t(3 * dr * dr);
                if (score >= best) continue;
                int db = clamp255(base[2] + m) - p[2];
                score += uint32_t(db * db);
                if (score < best) {
                    best = score;
                    bestIndex = k;
                }
            }
            // bit counts along rows, position down columns: x = 3, y = 1 is bit 7 but position 13.
            // The OR needs this half's bits in low to be zero on entry.
            int position = y + x * 4;
            *low |= (uint32_t(bestIndex >> 1) << (position + 16)) | (uint32_t(bestIndex & 1) << position);
            total += best;
        }
    }
    return total;
}

// Picks the colour mode for one split of the block, then the best table row for each half.
// averages holds the first half's RGB, then the second's.
EncodedTry encodeOrientation(const uint8_t* in, uint32_t mask, const int* averages, bool flipped) {
    uint32_t high = flipped ? 1 : 0;
    int base1[3], base2[3];
    int first5[3], second5[3], diff[3];
    bool differential = true;
    for (int c = 0; c < 3; ++c) {
        first5[c] = reduce(averages[c], 31);
        second5[c] = reduce(averages[c + 3], 31);
        diff[c] = second5[c] - first5[c];
        // Three bits hold -4..3, and one channel outside that range moves the whole block to
        // individual mode. Averages 100 and 120 reduce to 12 and 15 and fit; 100 and 140 give 12
        // and 17 and do not.
        if (diff[c] < -4 || diff[c] > 3) differential = false;
    }
    if (differential) {
        high |= 2;
        for (int c = 0; c < 3; ++c) {
            high |= uint32_t((first5[c] << 3) | (diff[c] & 7)) << (24 - 8 * c);
            // Candidates are scored against the colours the decoder will rebuild, not the
            // averages, so the loss from reduce counts in the score.
            base1[c] = extend5(first5[c]);
            base2[c] = extend5(second5[c]);
        }
    } else {
        for (int c = 0; c < 3; ++c) {
            int a = reduce(averages[c], 15), b = reduce(averages[c + 3], 15);
            high |= uint32_t((a << 4) | b) << (24 - 8 * c);
            base1[c] = extend4(a);
            base2[c] = extend4(b);
        }
    }

    EncodedTry best{high, 0, 0xFFFFFFFFu};
    for (int i = 0; i < 8; ++i) {
        // low starts at 0 for each row, so a losing attempt leaves no index bits behind.
        EncodedTry attempt{high | (uint32_t(i) << 5), 0, 0};
        attempt.score = chooseModifiers(in, mask, base1, kModifierTable[i], false, flipped, &attempt.low);
        if (attempt.score < best.score) best = attempt;
    }
    // The halves share no pixels, base colour or table row, so the first result is fixed here and
    // 8 + 8 tries do the work of 64.
    const EncodedTry first = best;
    for (int i = 0; i < 8; ++i) {
        EncodedTry attempt{first.high | (uint32_t(i) << 2), first.low, 0};
        attempt.score = chooseModifiers(in, mask, base2, kModifierTable[i], true, flipped, &attempt.low);
        // best.score is a running total, so the second half's share is the difference. At i == 0
        // that is zero and nothing could beat it, hence the forced take. With first at 100 and 40
        // for row 0, best is 140; a later 30 beats 140 - 100 and makes 130.
        if (i == 0 || attempt.score < best.score - first.score) {
            best = attempt;
            best.score += first.score;
        }
    }
    return best;
}

}  // namespace

bool isValidEtc1Header(const uint8_t* header) {
    return memcmp(header, kPkmMagic, 4) == 0 && header[4] == '1' && header[5] == '0' && header[6] == 0 &&
           header[7] == 0 && sizesAgree(header);
}

bool isValidEtc2Header(const uint8_t* header) {
    if (memcmp(header, kPkmMagic, 4) != 0 || header[4] != '2' || header[5] != '0') return false;
    uint32_t format = readBE16(header + 6);
    return (format == kEtc2FormatRgb || format == kEtc2FormatRgba) && sizesAgree(header);
}

uint32_t etc1HeaderWidth(const uint8_t* header) { return readBE16(header + 12); }
uint32_t etc1HeaderHeight(const uint8_t* header) { return readBE16(header + 14); }
uint32_t etc2HeaderWidth(const uint8_t* header) { return readBE16(header + 12); }
uint32_t etc2HeaderHeight(const uint8_t* header) { return readBE16(header + 14); }
uint32_t etc2HeaderFormat(const uint8_t* header) { return readBE16(header + 6); }

void etc1WriteHeader(uint8_t* header, uint32_t width, uint32_t height) {
    memcpy(header, kPkmMagic, 4);
    header[4] = '1';
    header[5] = '0';
    writeBE16(header + 6, 0);
    writeBE16(header + 8, (width + 3) & ~3u);
    writeBE16(header + 10, (height + 3) & ~3u);
    writeBE16(header + 12, width);
    writeBE16(header + 14, height);
}

// Eight bytes per 16 pixels, hence half the padded area: 5 x 3 pads to 8 x 4 and takes 16 bytes.
// The PKM header is not counted.
uint32_t etc1EncodedSize(uint32_t width, uint32_t height) { return (((width + 3) & ~3u) * ((height + 3) & ~3u)) >> 1; }

void etc1DecodeBlock(const uint8_t* in, uint8_t* out) {
    uint32_t high = readBE32(in), low = readBE32(in + 4);
    int r1, r2, g1, g2, b1, b2;
    if (high & 2) {
        int r = int(high >> 27), g = int((high >> 19) & 0x1F), b = int((high >> 11) & 0x1F);
        // 3-bit two's complement differences
        int dr = int((high >> 24) & 7), dg = int((high >> 16) & 7), db = int((high >> 8) & 7);
        // Sign-extends three bits: 3 stays 3, 4 becomes -4 and 7 becomes -1.
        dr = (dr ^ 4) - 4;
        dg = (dg ^ 4) - 4;
        db = (db ^ 4) - 4;
        r1 = extend5(r);
        g1 = extend5(g);
        b1 = extend5(b);
        // Masking wraps the sum into 0..31, the range extend5 needs; 31 + 1 becomes 0. Blocks from
        // encodeOrientation stay in range without it.
        r2 = extend5((r + dr) & 0x1F);
        g2 = extend5((g + dg) & 0x1F);
        b2 = extend5((b + db) & 0x1F);
    } else {
        r1 = extend4(int(high >> 28));
        r2 = extend4(int((high >> 24) & 0xF));
        g1 = extend4(int((high >> 20) & 0xF));
        g2 = extend4(int((high >> 16) & 0xF));
        b1 = extend4(int((high >> 12) & 0xF));
        b2 = extend4(int((high >> 8) & 0xF));
    }
    const int* table1 = kModifierTable[(high >> 5) & 7];
    const int* table2 = kModifierTable[(high >> 2) & 7];
    bool flipped = (high & 1) != 0;
    decodeSubblock(out, r1, g1, b1, table1, low, false, flipped);
    decodeSubblock(out, r2, g2, b2, table2, low, true, flipped);
}

int etc1DecodeImage(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height, uint32_t pixelSize,
                    uint32_t stride) {
    if (pixelSize != 2 && pixelSize != 3) return -1;
    uint8_t block[ETC1_DECODED_BLOCK_SIZE];
    uint32_t encodedWidth = (width + 3) & ~3u, encodedHeight = (height + 3) & ~3u;
    for (uint32_t y = 0; y < encodedHeight; y += 4) {
        // y stays below height, so the subtraction cannot wrap and leaves at least one row. A
        // height of 6 gives 4 rows, then 2.
        uint32_t rows = std::min(4u, height - y);
        for (uint32_t x = 0; x < encodedWidth; x += 4) {
            uint32_t columns = std::min(4u, width - x);
            // Each block goes through a local buffer so that padding pixels are dropped and not
            // written past the image's edge.
            etc1DecodeBlock(in, block);
            in += ETC1_ENCODED_BLOCK_SIZE;
            for (uint32_t cy = 0; cy < rows; ++cy) {
                const uint8_t* q = block + cy * 4 * 3;
                uint8_t* p = out + size_t(pixelSize) * x + size_t(stride) * (y + cy);
                if (pixelSize == 3) {
                    memcpy(p, q, columns * 3);
                } else {
                    for (uint32_t cx = 0; cx < columns; ++cx, q += 3, p += 2) {
                        uint32_t pixel = ((q[0] >> 3) << 11) | ((q[1] >> 2) << 5) | (q[2] >> 3);
                        p[0] = uint8_t(pixel);
                        p[1] = uint8_t(pixel >> 8);
                    }
                }
            }
        }
    }
    return 0;
}

void etc1EncodeBlock(const uint8_t* in, uint32_t validPixelMask, uint8_t* out) {
    // Averages of the two halves for each orientation: left/right, then top/bottom.
    int averages[2][6];
    for (int flipped = 0; flipped < 2; ++flipped) {
        for (int half = 0; half < 2; ++half) {
            int sum[3] = {0, 0, 0};
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    int inHalf = flipped ? (y >> 1) : (x >> 1);
                    int bit = y * 4 + x;
                    if (inHalf != half || !(validPixelMask & (1u << bit))) continue;
                    for (int c = 0; c < 3; ++c) sum[c] += in[bit * 3 + c];
                }
            }
            for (int c = 0; c < 3; ++c) averages[flipped][half * 3 + c] = (sum[c] + 4) >> 3;
        }
    }
    EncodedTry best = encodeOrientation(in, validPixelMask, averages[0], false);
    EncodedTry flippedTry = encodeOrientation(in, validPixelMask, averages[1], true);
    // A tie keeps the unflipped split.
    if (flippedTry.score < best.score) best = flippedTry;
    writeBE32(out, best.high);
    writeBE32(out + 4, best.low);
}

int etc1EncodeImage(const uint8_t* in, uint32_t width, uint32_t height, uint32_t pixelSize, uint32_t stride,
                    uint8_t* out) {
    if (pixelSize != 2 && pixelSize != 3) return -1;
    static constexpr uint32_t kRowMask[5] = {0x0, 0xF, 0xFF, 0xFFF, 0xFFFF};
    static constexpr uint32_t kColumnMask[5] = {0x0, 0x1111, 0x3333, 0x7777, 0xFFFF};
    uint8_t block[ETC1_DECODED_BLOCK_SIZE];
    uint32_t encodedWidth = (width + 3) & ~3u, encodedHeight = (height + 3) & ~3u;
    for (uint32_t y = 0; y < encodedHeight; y += 4) {
        uint32_t rows = std::min(4u, height - y);
        for (uint32_t x = 0; x < encodedWidth; x += 4) {
            uint32_t columns = std::min(4u, width - x);
            // Intersects whole rows with whole columns: 2 rows and 3 columns give 0xFF & 0x7777 =
            // 0x77, bits 0 to 2 and 4 to 6.
            uint32_t mask = kRowMask[rows] & kColumnMask[columns];
            // Clears what the previous block left, since edge blocks copy only part of the buffer.
            memset(block, 0, sizeof block);
            for (uint32_t cy = 0; cy < rows; ++cy) {
                const uint8_t* p = in + size_t(pixelSize) * x + size_t(stride) * (y + cy);
                uint8_t* q = block + cy * 4 * 3;
                if (pixelSize == 3) {
                    memcpy(q, p, columns * 3);
                } else {
                    for (uint32_t cx = 0; cx < columns; ++cx, p += 2, q += 3) {
                        uint32_t hi = p[1];
                        uint32_t v = (hi << 8) | p[0];
                        // Top bits refill low ones as in extend5, and the uint8_t casts cut off
                        // neighbouring channels. 0x07E0 gives 0, 255, 0.
                        q[0] = uint8_t((hi & 0xF8) | (v >> 13));
                        q[1] = uint8_t(((v >> 5) << 2) | ((v >> 9) & 3));
                        q[2] = uint8_t((v << 3) | ((v >> 2) & 7));
                    }
                }
            }
            etc1EncodeBlock(block, mask, out);
            out += ETC1_ENCODED_BLOCK_SIZE;
        }
    }
    return 0;
}

}  // namespace orvel
