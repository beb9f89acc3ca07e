#!/usr/bin/env python3
"""Draws the PNG images of the bundled demo game with the Python standard library only
(shapes sampled 4 x 4 per pixel, PNG written with zlib), the atlas pages of its Spine
skeleton and DragonBones armature (each region a flat colour with a dark rim, from the
atlas files under demo/assets), and its sounds with sox. The files are committed; run
this again only to change them:

    python3 tools/demo_assets.py            # writes demo/assets/*.png, *.ogg
"""
import json
import math
import os
import struct
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUBSAMPLES = 4


def write_png(path, width, height, rgba):
    """rgba: bytes of width * height straight-alpha RGBA pixels, rows top first."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    stride = width * 4
    raw = b"".join(b"\0" + rgba[y * stride:(y + 1) * stride] for y in range(height))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


class Canvas:
    """Straight-alpha RGBA float canvas; shapes are painted back to front with coverage."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def paint(self, inside, colour, x0=0, y0=0, x1=None, y1=None):
        """inside(x, y) -> bool in pixel units; colour (r, g, b, a) in 0..255 or a function of (x, y)."""
        x1 = self.width if x1 is None else min(x1, self.width)
        y1 = self.height if y1 is None else min(y1, self.height)
        n = SUBSAMPLES
        for y in range(max(0, y0), y1):
            for x in range(max(0, x0), x1):
                hits = sum(1 for sy in range(n) for sx in range(n)
                           if inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n))
                cover = hits / (n * n)
                if cover == 0.0:
                    continue
                c = colour(x + 0.5, y + 0.5) if callable(colour) else colour
                a = cover * (c[3] if len(c) > 3 else 255) / 255.0
                dst = self.px[y * self.width + x]
                out_a = a + dst[3] * (1.0 - a)
                if out_a > 0:
                    for i in range(3):
                        dst[i] = (c[i] * a + dst[i] * dst[3] * (1.0 - a)) / out_a
                dst[3] = out_a

    def to_bytes(self):
        out = bytearray()
        for r, g, b, a in self.px:
            out += bytes((int(round(r)), int(round(g)), int(round(b)), int(round(a * 255))))
        return bytes(out)


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def shade(base, light, cx, cy, r):
    """A soft top-left highlight over a base colour, for round shapes."""
    def colour(x, y):
        d = min(1.0, math.hypot(x - cx, y - cy) / r)
        t = (1.0 - d) ** 1.5
        return tuple(base[i] + (light[i] - base[i]) * t for i in range(3)) + (255,)
    return colour


def critter(canvas, ox, body, light, kind):
    """One 32 x 32 critter at x offset ox: a round body with eyes; the kinds differ in ears or horns."""
    cx, cy = ox + 16, 18
    if kind == 0:  # long ears
        canvas.paint(ellipse(cx - 6, 6, 3, 7), body, ox, 0, ox + 32, 32)
        canvas.paint(ellipse(cx + 6, 6, 3, 7), body, ox, 0, ox + 32, 32)
    elif kind == 1:  # antennae
        for sx in (-1, 1):
            canvas.paint(lambda x, y, sx=sx: abs((x - cx) - sx * (2 + (10 - y) * 0.35)) < 0.9 and 3 <= y <= 10,
                         (40, 120, 60, 255), ox, 0, ox + 32, 32)
            canvas.paint(ellipse(cx + sx * 4.5, 3, 2.2, 2.2), light, ox, 0, ox + 32, 32)
    elif kind == 2:  # horns
        for sx in (-1, 1):
            canvas.paint(lambda x, y, sx=sx: 0 <= y <= 9 and abs((x - (cx + sx * 8)) + sx * (9 - y) * 0.3) < (y / 9.0) * 3.2,
                         (250, 240, 200, 255), ox, 0, ox + 32, 32)
    else:  # a tuft
        for dx in (-3, 0, 3):
            canvas.paint(ellipse(cx + dx, 6, 2.2, 4.5), light, ox, 0, ox + 32, 32)
    canvas.paint(ellipse(cx, cy, 13, 12), shade(body, light, cx - 5, cy - 5, 16), ox, 0, ox + 32, 32)
    canvas.paint(ellipse(cx - 5, cy - 2, 3.6, 4.2), (255, 255, 255, 255), ox, 0, ox + 32, 32)
    canvas.paint(ellipse(cx + 5, cy - 2, 3.6, 4.2), (255, 255, 255, 255), ox, 0, ox + 32, 32)
    canvas.paint(ellipse(cx - 4.2, cy - 1.2, 1.8, 2.2), (20, 20, 40, 255), ox, 0, ox + 32, 32)
    canvas.paint(ellipse(cx + 5.8, cy - 1.2, 1.8, 2.2), (20, 20, 40, 255), ox, 0, ox + 32, 32)
    canvas.paint(lambda x, y: ((x - cx) / 4.0) ** 2 + ((y - (cy + 4)) / 2.5) ** 2 <= 1.0 and y > cy + 4,
                 (90, 20, 40, 255), ox, 0, ox + 32, 32)


def critters_atlas():
    """128 x 32: four critters side by side (pink, green, blue, yellow)."""
    c = Canvas(128, 32)
    palette = [((236, 84, 148), (255, 200, 225)), ((70, 190, 90), (200, 255, 200)),
               ((70, 130, 235), (200, 225, 255)), ((245, 190, 40), (255, 245, 190))]
    for i, (body, light) in enumerate(palette):
        critter(c, i * 32, body, light, i)
    return c


def spark():
    """16 x 16 white four-pointed star with a soft core, tinted by the game."""
    c = Canvas(16, 16)

    def star(x, y):
        dx, dy = abs(x - 8), abs(y - 8)
        return dx * dy < 2.2 and dx + dy < 8 or math.hypot(dx, dy) < 2.6
    c.paint(star, (255, 255, 255, 255))
    return c


def background():
    """64 x 64 tile: deep blue with a faint diamond lattice and one dot; repeats seamlessly."""
    c = Canvas(64, 64)
    c.paint(lambda x, y: True, lambda x, y: (28 + 10 * math.sin(y / 64.0 * math.pi), 36, 78, 255))

    def lattice(x, y):
        u, v = (x + y) % 32, (x - y) % 32
        return min(u, 32 - u) < 0.9 or min(v, 32 - v) < 0.9
    c.paint(lattice, (70, 90, 160, 110))
    c.paint(ellipse(16, 16, 2, 2), (150, 170, 255, 140))
    c.paint(ellipse(48, 48, 2, 2), (150, 170, 255, 140))
    return c


def panel():
    """24 x 24 nine-slice panel: an 8-pixel light rim around a dark middle."""
    c = Canvas(24, 24)
    c.paint(lambda x, y: True, (120, 170, 255, 255))
    c.paint(lambda x, y: 8 <= x < 16 and 8 <= y < 16, (16, 20, 44, 235))
    return c


class Page:
    """A flat RGBA atlas page: every region a colour with a one-pixel darker rim."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.px = bytearray(width * height * 4)

    def region(self, x, y, w, h, colour):
        rim = tuple(v // 2 for v in colour)
        for yy in range(y, min(y + h, self.height)):
            for xx in range(x, min(x + w, self.width)):
                edge = xx in (x, x + w - 1) or yy in (y, y + h - 1)
                self.px[(yy * self.width + xx) * 4:(yy * self.width + xx) * 4 + 4] = bytes((rim if edge else colour) + (255,))

    def to_bytes(self):
        return bytes(self.px)


# Spine regions in warm colours, DragonBones regions in cool ones: the test tells them apart.
SPINE_COLOURS = [(255, 150, 40), (250, 110, 60), (255, 200, 70), (240, 90, 30), (255, 170, 110), (230, 130, 20)]
ARMATURE_COLOURS = [(60, 200, 230), (90, 160, 255), (40, 230, 200), (130, 210, 255), (70, 180, 210)]


def armature_page(tex_path):
    with open(tex_path) as f:
        tex = json.load(f)
    page = Page(tex["width"], tex["height"])
    for i, r in enumerate(tex["SubTexture"]):
        page.region(r["x"], r["y"], r["width"], r["height"], ARMATURE_COLOURS[i % len(ARMATURE_COLOURS)])
    return page


# The demo's Spine character: a small hand-made 3.8 skeleton ("hero") walking in place,
# with its atlas. Regions: name -> (width, height); packed left to right on one page.
HERO_REGIONS = [("torso", 40, 56), ("head", 36, 36), ("arm", 14, 44), ("leg", 16, 52)]


def hero_spine():
    """(skeleton JSON text, atlas text, Page) of the hero."""
    x, placed = 2, {}
    for name, w, h in HERO_REGIONS:
        placed[name] = (x, 2, w, h)
        x += w + 2
    page = Page(128, 64)
    for i, (name, w, h) in enumerate(HERO_REGIONS):
        px, py, _, _ = placed[name]
        page.region(px, py, w, h, SPINE_COLOURS[i])
    atlas = ["", "hero.png", "size: %d,%d" % (page.width, page.height), "format: RGBA8888",
             "filter: Linear,Linear", "repeat: none"]
    for name, w, h in HERO_REGIONS:
        px, py, _, _ = placed[name]
        atlas += [name, "  rotate: false", "  xy: %d, %d" % (px, py), "  size: %d, %d" % (w, h),
                  "  orig: %d, %d" % (w, h), "  offset: 0, 0", "  index: -1"]
    bones = [
        {"name": "root"},
        {"name": "hip", "parent": "root", "y": 104},
        {"name": "torso", "parent": "hip", "length": 56, "rotation": 90},
        {"name": "head", "parent": "torso", "length": 36, "x": 56},
        {"name": "armL", "parent": "torso", "length": 44, "x": 50, "rotation": 180},
        {"name": "armR", "parent": "torso", "length": 44, "x": 50, "rotation": 180},
        {"name": "legL", "parent": "hip", "length": 52, "rotation": -90, "x": -8},
        {"name": "legR", "parent": "hip", "length": 52, "rotation": -90, "x": 8},
    ]
    slots = [
        {"name": "armL", "bone": "armL", "attachment": "arm", "color": "C0C0C0FF"},
        {"name": "legL", "bone": "legL", "attachment": "leg", "color": "C0C0C0FF"},
        {"name": "torso", "bone": "torso", "attachment": "torso"},
        {"name": "head", "bone": "head", "attachment": "head"},
        {"name": "legR", "bone": "legR", "attachment": "leg"},
        {"name": "armR", "bone": "armR", "attachment": "arm"},
    ]
    # Region attachments lie along their bone (x is along the bone's length).
    attachments = {
        "torso": {"torso": {"x": 28, "rotation": -90, "width": 40, "height": 56}},
        "head": {"head": {"x": 18, "rotation": -90, "width": 36, "height": 36}},
        "armL": {"arm": {"x": 20, "rotation": 90, "width": 14, "height": 44}},
        "armR": {"arm": {"x": 20, "rotation": 90, "width": 14, "height": 44}},
        "legL": {"leg": {"x": 24, "rotation": 90, "width": 16, "height": 52}},
        "legR": {"leg": {"x": 24, "rotation": 90, "width": 16, "height": 52}},
    }

    def swing(amplitude, phase):
        keys = []
        for i in range(5):
            t = i * 0.25
            keys.append({"time": t, "angle": amplitude * math.sin(2 * math.pi * (t + phase))})
        return keys
    walk = {"bones": {
        "armL": {"rotate": swing(35, 0.0)}, "armR": {"rotate": swing(35, 0.5)},
        "legL": {"rotate": swing(30, 0.5)}, "legR": {"rotate": swing(30, 0.0)},
        "head": {"rotate": swing(8, 0.25)},
        "hip": {"translate": [{"time": 0, "y": 0}, {"time": 0.25, "y": 8}, {"time": 0.5, "y": 0},
                              {"time": 0.75, "y": 8}, {"time": 1, "y": 0}]},
    }}
    skeleton = {"skeleton": {"hash": "demoHero", "spine": "3.8.99", "x": -40, "y": 0, "width": 80, "height": 200},
                "bones": bones, "slots": slots, "skins": [{"name": "default", "attachments": attachments}],
                "animations": {"walk": walk}}
    return json.dumps(skeleton, indent=1) + "\n", "\n".join(atlas) + "\n", page


# Sounds: a looping low tune, and a short high blip for clicks (tests tell them apart by pitch).
SOUNDS = {
    "music.ogg": ["synth", "0.5", "sine", "262", "synth", "0.5", "sine", "330", "synth", "0.5", "sine", "392",
                  "synth", "0.5", "sine", "330"],
    "click.ogg": ["synth", "0.2", "sine", "2400", "fade", "0", "0.2", "0.15"],
}


def make_sound(path, effects):
    # Each synth makes one piece; the music's pieces are joined one after the other.
    pieces = [effects[i:i + 4] for i in range(0, len(effects), 4)] if effects[0] == "synth" and \
        effects.count("synth") > 1 else [effects]
    parts = []
    for n, piece in enumerate(pieces):
        part = "%s.%d.wav" % (path, n)
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", part] + piece + ["vol", "0.5"], check=True)
        parts.append(part)
    subprocess.run(["sox"] + parts + ["-C", "3", path], check=True)
    for part in parts:
        os.remove(part)


def main():
    assets = os.path.join(ROOT, "demo", "assets")
    images = {
        os.path.join(assets, "critters.png"): critters_atlas(),
        os.path.join(assets, "spark.png"): spark(),
        os.path.join(assets, "background.png"): background(),
        os.path.join(assets, "panel.png"): panel(),
        os.path.join(assets, "dragonbones", "dragon_boy_tex.png"):
            armature_page(os.path.join(assets, "dragonbones", "dragon_boy_tex.json")),
    }
    skeleton, atlas, page = hero_spine()
    with open(os.path.join(assets, "spine", "hero.json"), "w") as f:
        f.write(skeleton)
    with open(os.path.join(assets, "spine", "hero.atlas"), "w") as f:
        f.write(atlas)
    images[os.path.join(assets, "spine", "hero.png")] = page
    for path, canvas in images.items():
        write_png(path, canvas.width, canvas.height, canvas.to_bytes())
        print("wrote %s (%d x %d)" % (os.path.relpath(path, ROOT), canvas.width, canvas.height))
    for name, effects in SOUNDS.items():
        make_sound(os.path.join(assets, name), effects)
        print("wrote %s" % os.path.relpath(os.path.join(assets, name), ROOT))
    return 0


if __name__ == "__main__":
    sys.exit(main())
