#!/usr/bin/python3
"""Reference glyphs for the label font tests, made independently of the engine:
bitmaps, metrics and kerning come from FreeType through freetype-py (same load
flags and size), and distance fields from a signed distance to the glyph's edge
computed here with numpy from its definition.

Usage: glyph_reference.py FONT SIZE TEXT_HEX OUT [--cmap symbol] [--df]

TEXT_HEX is the UTF-32 text as hexadecimal code points joined by commas. SIZE may
be fractional; FreeType gets int(SIZE * 64) at 72 dpi, as the engine asks. Writes
OUT with one record per line:
  glyph CODE WIDTH ROWS LEFT TOP GLYPH_WIDTH GLYPH_HEIGHT ADVANCE HEX
  field CODE PADDING WIDTH HEIGHT HEX            (with --df)
  kern LEFT RIGHT PIXELS                         (every neighbouring pair of TEXT)
  encoding TAG                                   (the selected character map)
HEX is the bitmap's bytes, rows top first without gaps ('-' when empty).

The distance field reference: the coverage (padded as the engine pads it) is
sampled bilinearly on a grid 8 times finer; the glyph's edge is the set of points
where that surface crosses one half (found by linear interpolation between fine
samples); each pixel's value is 128 - 16 * d, clamped to 0..255 and truncated,
where d is the distance from the pixel's centre to the nearest edge point,
negative when the pixel's own coverage is at least one half."""
import sys

import freetype
import numpy as np

LOAD_FLAGS = freetype.FT_LOAD_RENDER | freetype.FT_LOAD_NO_AUTOHINT  # 0x8004
FINE = 8
FAR = 1e6


def padding_of(width, rows):
    return max(3, int(max(0.2 * rows, 0.2 * width)))


def edge_points(cov):
    """Points (x, y) in pixel units (pixel centres at integers) where the bilinear
    surface through the samples crosses 0.5."""
    h, w = cov.shape
    ys = np.linspace(0, h - 1, (h - 1) * FINE + 1)
    xs = np.linspace(0, w - 1, (w - 1) * FINE + 1)
    y0 = np.minimum(np.floor(ys).astype(int), h - 2)
    x0 = np.minimum(np.floor(xs).astype(int), w - 2)
    fy = (ys - y0)[:, None]
    fx = (xs - x0)[None, :]
    a = cov[y0][:, x0]
    b = cov[y0][:, x0 + 1]
    c = cov[y0 + 1][:, x0]
    d = cov[y0 + 1][:, x0 + 1]
    fine = a * (1 - fy) * (1 - fx) + b * (1 - fy) * fx + c * fy * (1 - fx) + d * fy * fx
    s = fine - 0.5
    points = []
    # Horizontal neighbours.
    left, right = s[:, :-1], s[:, 1:]
    iy, ix = np.nonzero((left < 0) != (right < 0))
    t = left[iy, ix] / (left[iy, ix] - right[iy, ix])
    points.append(np.stack([xs[ix] + t * (xs[1] - xs[0]), ys[iy]], axis=1))
    # Vertical neighbours.
    top, bottom = s[:-1, :], s[1:, :]
    iy, ix = np.nonzero((top < 0) != (bottom < 0))
    t = top[iy, ix] / (top[iy, ix] - bottom[iy, ix])
    points.append(np.stack([xs[ix], ys[iy] + t * (ys[1] - ys[0])], axis=1))
    return np.concatenate(points) if points else np.zeros((0, 2))


def reference_field(coverage, width, rows):
    p = padding_of(width, rows)
    W, H = width + 2 * p, rows + 2 * p
    cov = np.zeros((H, W))
    if width and rows:
        cov[p:p + rows, p:p + width] = np.frombuffer(bytes(coverage), dtype=np.uint8).reshape(rows, width) / 255.0
    points = edge_points(cov)
    gy, gx = np.mgrid[0:H, 0:W]
    centres = np.stack([gx.ravel(), gy.ravel()], axis=1).astype(float)
    if len(points) == 0:
        dist = np.full(len(centres), FAR)
    else:
        dist = np.empty(len(centres))
        for start in range(0, len(centres), 512):
            chunk = centres[start:start + 512]
            d2 = ((chunk[:, None, :] - points[None, :, :]) ** 2).sum(axis=2)
            dist[start:start + 512] = np.sqrt(d2.min(axis=1))
    inside = cov.ravel() >= 0.5
    signed = np.where(inside, -dist, dist)
    values = np.clip(128 - 16 * signed, 0, 255).astype(np.uint8)
    return p, W, H, values


def main(argv):
    font, size, text_hex, out = argv[1:5]
    flags = argv[5:]
    text = "".join(chr(int(c, 16)) for c in text_hex.split(",") if c)
    face = freetype.Face(font)
    if "--cmap" in flags:
        wanted = flags[flags.index("--cmap") + 1]
        for charmap in face.charmaps:
            if charmap.encoding_name == "FT_ENCODING_MS_SYMBOL" and wanted == "symbol":
                face.set_charmap(charmap)
    size26 = int(float(size) * 64)
    face.set_char_size(size26, size26, 72, 72)
    lines = ["encoding %s" % face.charmap.encoding_name]
    seen = set()
    for ch in text:
        if ch in seen:
            continue
        seen.add(ch)
        face.load_char(ch, LOAD_FLAGS)
        slot = face.glyph
        m = slot.metrics
        bmp = slot.bitmap
        width, rows, pitch = bmp.width, bmp.rows, bmp.pitch
        data = bytes(bmp.buffer)
        coverage = b"".join(data[y * pitch:y * pitch + width] for y in range(rows))
        lines.append("glyph %d %d %d %d %d %d %d %d %s" % (
            ord(ch), width, rows, m.horiBearingX >> 6, m.horiBearingY >> 6, m.width >> 6, m.height >> 6,
            m.horiAdvance >> 6, coverage.hex() or "-"))
        if "--df" in flags:
            p, W, H, values = reference_field(coverage, width, rows)
            lines.append("field %d %d %d %d %s" % (ord(ch), p, W, H, values.tobytes().hex()))
    for a, b in zip(text, text[1:]):
        # freetype-py looks the glyphs of the two characters up itself.
        k = face.get_kerning(a, b, freetype.FT_KERNING_DEFAULT).x >> 6
        lines.append("kern %d %d %d" % (ord(a), ord(b), k))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv)
