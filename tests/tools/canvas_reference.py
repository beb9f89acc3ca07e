#!/usr/bin/python3
"""Reference pictures for the canvas tests, drawn independently: glyphs come from
FreeType through Pillow (basic layout, one character at a time, so no kerning, as
GDI's DrawText draws), rectangles and axis-aligned lines from Pillow, and the
canvas's rules (anchoring, coverage copy in the fill colour) are written out here.

Usage: canvas_reference.py SCENES.json OUTDIR
Writes OUTDIR/<scene>.rgba (rows top first, RGBA) and OUTDIR/<scene>.json (the
width and height of every text drawn, in order).
"""
import json
import os
import re
import struct
import sys

from PIL import Image, ImageDraw, ImageFont


def win_metrics(path, index, size):
    """OS/2 winAscent/winDescent scaled to the pixel size and rounded."""
    with open(path, "rb") as f:
        data = f.read()
    base = 0
    if data[:4] == b"ttcf":
        base = struct.unpack(">I", data[12 + 4 * index:16 + 4 * index])[0]
    count = struct.unpack(">H", data[base + 4:base + 6])[0]
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[base + 12 + 16 * i:base + 28 + 16 * i])
        tables[tag] = offset
    upem = struct.unpack(">H", data[tables[b"head"] + 18:tables[b"head"] + 20])[0]
    os2 = tables[b"OS/2"]
    win_ascent, win_descent = struct.unpack(">HH", data[os2 + 74:os2 + 78])
    return (win_ascent * size + upem // 2) // upem, (win_descent * size + upem // 2) // upem


def parse_color(text):
    m = re.fullmatch(r"#([0-9a-fA-F]{6})", text)
    if m:
        v = int(m.group(1), 16)
        return ((v >> 16) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, 1.0)
    m = re.fullmatch(r"rgba\((\d+),(\d+),(\d+),([0-9.]+)\)", text.replace(" ", ""))
    if m:
        return (int(m.group(1)) / 255.0, int(m.group(2)) / 255.0, int(m.group(3)) / 255.0, float(m.group(4)))
    raise ValueError("colour not understood by the reference: " + text)


_fonts = {}


def font(path, index, size):
    key = (path, index, size)
    if key not in _fonts:
        _fonts[key] = ImageFont.truetype(path, size, index=index, layout_engine=ImageFont.Layout.BASIC)
    return _fonts[key]


def is_control(ch):
    return ord(ch) < 0x20 or ord(ch) == 0x7F


class Scene:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.rgba = bytearray(width * height * 4)
        self.plane = Image.new("L", (width, height), 0)
        self.color = (0.0, 0.0, 0.0, 0.0)
        self.premultiply = True
        self.font_size = 0
        self.align, self.baseline = "left", "bottom"
        self.pen_value, self.pen_width = 0, 1
        self.pen = (0, 0)
        self.measures = []

    def copy_coverage(self):
        r, g, b, a = self.color
        table = [None] * 256
        for v in range(1, 256):
            if self.premultiply:
                table[v] = bytes((int(v * r * a) & 255, int(v * g * a) & 255, int(v * b * a) & 255, int(v * a) & 255))
            else:
                table[v] = bytes((int(r * 255) & 255, int(g * 255) & 255, int(b * 255) & 255, v))
        cov = self.plane.tobytes()
        for i, v in enumerate(cov):
            if v:
                self.rgba[4 * i:4 * i + 4] = table[v]

    def fill_rect(self, x, y, w, h):
        x0, y0 = max(int(x), 0), max(int(y), 0)
        x1, y1 = min(int(x) + int(w), self.w), min(int(y) + int(h), self.h)
        px = bytes(int(c * 255) & 255 for c in self.color)
        for row in range(y0, y1):
            for col in range(x0, x1):
                self.rgba[4 * (row * self.w + col):4 * (row * self.w + col) + 4] = px

    def text(self, runs, x, y):
        # runs: [text, font path, face index]; the first run's font is the main one.
        size = self.font_size
        ascent, descent = win_metrics(runs[0][1], runs[0][2], size)
        glyphs = [[]]
        for text, path, index in runs:
            f = font(path, index, size)
            i = 0
            while i < len(text):
                ch = text[i]
                if ch in "\r\n":
                    if ch == "\r" and text[i + 1:i + 2] == "\n":
                        i += 1
                    glyphs.append([])
                elif not is_control(ch):
                    glyphs[-1].append((ch, f, int(f.getlength(ch))))
                i += 1
        if len(glyphs) > 1 and not glyphs[-1]:
            glyphs.pop()
        width = max(sum(adv for _, _, adv in line) for line in glyphs)
        height = len(glyphs) * (ascent + descent)
        self.measures.append([width, height])
        if self.align in ("center", "middle"):
            x -= width / 2.0
        elif self.align == "right":
            x -= width
        if self.baseline == "top":
            y += size
        elif self.baseline == "middle":
            y += size // 2
        y -= ascent
        left, top = int(x), int(y)
        layer = Image.new("L", (self.w, self.h), 0)
        draw = ImageDraw.Draw(layer)
        pen = left
        for line in glyphs:
            for ch, f, adv in line:
                draw.text((pen, top + ascent), ch, font=f, fill=255, anchor="ls")
                pen += adv
        # DrawText clips to the text's rectangle.
        clip = Image.new("L", (self.w, self.h), 0)
        ImageDraw.Draw(clip).rectangle([left, top, left + width - 1, top + height - 1], fill=255)
        layer = Image.composite(layer, Image.new("L", (self.w, self.h), 0), clip)
        # White added over what the plane holds: c + (255 - c) * v / 255.
        old = self.plane.tobytes()
        new = layer.tobytes()
        out = bytes(c + ((255 - c) * v + 127) // 255 if v else c for c, v in zip(old, new))
        self.plane = Image.frombytes("L", (self.w, self.h), out)
        self.copy_coverage()

    def flip(self, x, y):
        return int(x), int(self.h + self.font_size - y)

    def line_to(self, x, y):
        x1, y1 = self.flip(x, y)
        x0, y0 = self.pen
        self.pen = (x1, y1)
        if (x0 != x1 and y0 != y1) or self.pen_width != 1:
            raise ValueError("the reference draws thin horizontal and vertical lines only")
        if (x0, y0) == (x1, y1):
            return
        # The end point is not drawn.
        if x0 == x1:
            end = (x1, y1 - 1 if y1 > y0 else y1 + 1)
        else:
            end = (x1 - 1 if x1 > x0 else x1 + 1, y1)
        ImageDraw.Draw(self.plane).line([(x0, y0), end], fill=self.pen_value, width=1)


def run(scene_spec):
    s = Scene(scene_spec["width"], scene_spec["height"])
    for op in scene_spec["ops"]:
        kind = op["op"]
        if kind == "fontSize":
            s.font_size = op["size"]
        elif kind == "fill":
            s.color = parse_color(op["color"])
        elif kind == "premultiply":
            s.premultiply = op["on"]
        elif kind == "align":
            s.align = op["value"]
        elif kind == "baseline":
            s.baseline = op["value"]
        elif kind == "fillRect":
            s.fill_rect(op["x"], op["y"], op["w"], op["h"])
        elif kind == "text":
            s.text(op["runs"], op["x"], op["y"])
        elif kind == "beginPath":
            s.pen_value, s.pen_width = 255, max(1, int(op["lineWidth"]))
        elif kind == "moveTo":
            s.pen = s.flip(op["x"], op["y"])
        elif kind == "lineTo":
            s.line_to(op["x"], op["y"])
        elif kind == "stroke":
            s.copy_coverage()
        else:
            raise ValueError("unknown op " + kind)
    return s


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        scenes = json.load(f)
    out = sys.argv[2]
    for spec in scenes:
        s = run(spec)
        with open(os.path.join(out, spec["name"] + ".rgba"), "wb") as f:
            f.write(bytes(s.rgba))
        with open(os.path.join(out, spec["name"] + ".json"), "w") as f:
            json.dump(s.measures, f)


if __name__ == "__main__":
    main()
