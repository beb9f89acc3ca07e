#!/usr/bin/python3
"""A small ETC2 encoder for test fixtures (Debian packages no ETC2 tool): writes a
PKM "20" file, format 1 (ETC2 RGB) or 3 (ETC2 RGBA with EAC alpha), from raw
RGBA rows, and the pixels its blocks decode to (raw RGBA), following the
published ETC2/EAC block format. Colour blocks use the individual mode only.

Usage: etc2pkm.py rgb|rgba IN.rgba WIDTH HEIGHT OUT.pkm OUT_DECODED.rgba
"""
import struct
import sys

ETC_MODIFIERS = [(2, 8), (5, 17), (9, 29), (13, 42), (18, 60), (24, 80), (33, 106), (47, 183)]
EAC_MODIFIERS = [
    (-3, -6, -9, -15, 2, 5, 8, 14), (-3, -7, -10, -13, 2, 6, 9, 12), (-2, -5, -8, -13, 1, 4, 7, 12),
    (-2, -4, -6, -13, 1, 3, 5, 12), (-3, -6, -8, -12, 2, 5, 7, 11), (-3, -7, -9, -11, 2, 6, 8, 10),
    (-4, -7, -8, -11, 3, 6, 7, 10), (-3, -5, -8, -11, 2, 4, 7, 10), (-2, -6, -8, -10, 1, 5, 7, 9),
    (-2, -5, -8, -10, 1, 4, 7, 9), (-2, -4, -8, -10, 1, 3, 7, 9), (-2, -5, -7, -10, 1, 4, 6, 9),
    (-3, -4, -7, -10, 2, 3, 6, 9), (-1, -2, -3, -10, 0, 1, 2, 9), (-4, -6, -8, -9, 3, 5, 7, 8),
    (-3, -5, -7, -9, 2, 4, 6, 8),
]


def clamp(v):
    return 0 if v < 0 else (255 if v > 255 else v)


def half_pixels(flip, half):
    if flip:
        return [(x, y) for y in (2 * half, 2 * half + 1) for x in range(4)]
    return [(x, y) for x in (2 * half, 2 * half + 1) for y in range(4)]


def encode_colour(block):
    """block[y][x] = (r, g, b). Returns (high, low) words of an individual-mode block."""
    best = None
    for flip in (0, 1):
        high, low, total = flip, 0, 0
        bases = []
        for half in (0, 1):
            pixels = half_pixels(flip, half)
            avg = [sum(block[y][x][ch] for x, y in pixels) / len(pixels) for ch in range(3)]
            base4 = [min(15, max(0, int(round(v / 17.0)))) for v in avg]
            bases.append(base4)
            base = [v * 17 for v in base4]
            chosen = None
            for table, (a, b) in enumerate(ETC_MODIFIERS):
                mods = (a, b, -a, -b)
                err, bits = 0, 0
                for x, y in pixels:
                    p = block[y][x]
                    k_best, e_best = 0, None
                    for k, m in enumerate(mods):
                        e = sum((clamp(base[ch] + m) - p[ch]) ** 2 for ch in range(3))
                        if e_best is None or e < e_best:
                            k_best, e_best = k, e
                    err += e_best
                    pos = x * 4 + y
                    bits |= ((k_best >> 1) << (pos + 16)) | ((k_best & 1) << pos)
                if chosen is None or err < chosen[0]:
                    chosen = (err, table, bits)
            total += chosen[0]
            low |= chosen[2]
            high |= chosen[1] << (5 if half == 0 else 2)
        for ch in range(3):
            high |= ((bases[0][ch] << 4) | bases[1][ch]) << (24 - 8 * ch)
        if best is None or total < best[0]:
            best = (total, high, low)
    return best[1], best[2]


def decode_colour(high, low):
    out = [[None] * 4 for _ in range(4)]
    flip = high & 1
    for half in (0, 1):
        shift = 4 if half == 0 else 0
        base = [((high >> (24 - 8 * ch + shift)) & 0xF) * 17 for ch in range(3)]
        a, b = ETC_MODIFIERS[(high >> (5 if half == 0 else 2)) & 7]
        mods = (a, b, -a, -b)
        for x, y in half_pixels(flip, half):
            pos = x * 4 + y
            k = (((low >> (pos + 16)) & 1) << 1) | ((low >> pos) & 1)
            out[y][x] = tuple(clamp(base[ch] + mods[k]) for ch in range(3))
    return out


def eac_value(base, mult, table, index):
    return clamp(base + EAC_MODIFIERS[table][index] * mult)


def encode_alpha(alphas):
    """alphas[y][x]. Returns the 64-bit EAC word."""
    values = [alphas[y][x] for x in range(4) for y in range(4)]  # pixel order a..p runs down columns
    lo, hi = min(values), max(values)
    best = None
    for table, mods in enumerate(EAC_MODIFIERS):
        span = mods[7] - mods[3]
        m0 = max(1, min(15, -(-(hi - lo) // span)))
        for mult in range(max(1, m0 - 1), min(15, m0 + 1) + 1):
            centre = (lo + hi) / 2.0 - (mods[3] + mods[7]) * mult / 2.0
            for base in {clamp(int(centre) + d) for d in (-1, 0, 1)}:
                err, indices = 0, []
                for v in values:
                    i = min(range(8), key=lambda k: abs(eac_value(base, mult, table, k) - v))
                    err += (eac_value(base, mult, table, i) - v) ** 2
                    indices.append(i)
                if best is None or err < best[0]:
                    best = (err, base, mult, table, indices)
    _, base, mult, table, indices = best
    word = (base << 56) | (mult << 52) | (table << 48)
    for n, i in enumerate(indices):
        word |= i << (45 - 3 * n)
    return word


def decode_alpha(word):
    base, mult, table = word >> 56, (word >> 52) & 0xF, (word >> 48) & 0xF
    out = [[0] * 4 for _ in range(4)]
    for n in range(16):
        x, y = n // 4, n % 4
        out[y][x] = eac_value(base, mult, table, (word >> (45 - 3 * n)) & 7)
    return out


def main():
    mode, source, width, height, out_pkm, out_rgba = sys.argv[1:7]
    width, height = int(width), int(height)
    with open(source, "rb") as f:
        rgba = f.read()
    ew, eh = (width + 3) & ~3, (height + 3) & ~3

    def pixel(x, y):  # edge pixels repeat into the padding
        x, y = min(x, width - 1), min(y, height - 1)
        return rgba[(y * width + x) * 4:(y * width + x) * 4 + 4]

    payload = bytearray()
    decoded = bytearray(width * height * 4)
    for by in range(0, eh, 4):
        for bx in range(0, ew, 4):
            block = [[tuple(pixel(bx + x, by + y)[:3]) for x in range(4)] for y in range(4)]
            alpha_block = None
            if mode == "rgba":
                word = encode_alpha([[pixel(bx + x, by + y)[3] for x in range(4)] for y in range(4)])
                payload += struct.pack(">Q", word)
                alpha_block = decode_alpha(word)
            high, low = encode_colour(block)
            payload += struct.pack(">II", high, low)
            colours = decode_colour(high, low)
            for y in range(4):
                for x in range(4):
                    if bx + x < width and by + y < height:
                        a = alpha_block[y][x] if alpha_block else 255
                        o = ((by + y) * width + bx + x) * 4
                        decoded[o:o + 4] = bytes(colours[y][x]) + bytes([a])
    header = b"PKM 20" + struct.pack(">HHHHH", 1 if mode == "rgb" else 3, ew, eh, width, height)
    with open(out_pkm, "wb") as f:
        f.write(header + bytes(payload))
    with open(out_rgba, "wb") as f:
        f.write(bytes(decoded))


if __name__ == "__main__":
    main()
