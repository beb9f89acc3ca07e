#!/usr/bin/python3
"""Makes the image test fixtures with well-known tools (ImageMagick, cwebp/dwebp,
etc1tool, nvcompress) plus the ETC2 encoder beside this file, and writes what
each tool reports the pixels to be as raw RGBA (8 bits per channel, top row
first) next to every fixture: NAME.rgba, and NAME.levelK.rgba for DDS levels.

Usage: make_image_fixtures.py OUTDIR
Idempotent and safe to run from several processes at once: the files are made in
a private folder that is renamed into place; a stamp holds this script's hash.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import programs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = "/usr/bin/convert"  # the real ImageMagick, not a stand-in earlier on PATH


def run(*args, cwd):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def report_rgba(cwd, source, out):
    """What ImageMagick reads from source, as 8-bit RGBA rows. ImageMagick keeps a
    TGA's rows in file order and records the origin; -auto-orient applies it."""
    run(CONVERT, source, "-auto-orient", "-depth", "8", "rgba:" + out, cwd=cwd)


def read_pam(path):
    with open(path, "rb") as f:
        data = f.read()
    header_end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[:header_end].split(b"\n")[1:-2])
    width, height, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    pixels = data[header_end:]
    if depth == 4:
        return width, height, pixels
    out = bytearray()
    for i in range(width * height):
        out += pixels[i * 3:i * 3 + 3] + b"\xff"
    return width, height, bytes(out)


def dds_levels(path):
    """Splits a DXT DDS file into one single-level DDS file per mipmap level."""
    with open(path, "rb") as f:
        data = f.read()
    height, width = struct.unpack_from("<II", data, 12)
    count = max(struct.unpack_from("<I", data, 28)[0], 1)
    block = 8 if data[84:88] == b"DXT1" else 16
    offset, w, h, names = 128, width, height, []
    for level in range(count):
        size = ((max(w, 1) + 3) // 4) * ((max(h, 1) + 3) // 4) * block
        header = bytearray(data[:128])
        struct.pack_into("<II", header, 12, max(h, 1), max(w, 1))
        struct.pack_into("<I", header, 20, size)
        struct.pack_into("<I", header, 28, 1)
        name = "%s.level%d.dds" % (path[:-4], level)
        with open(name, "wb") as f:
            f.write(bytes(header) + data[offset:offset + size])
        names.append(name)
        offset += size
        w, h = w >> 1, h >> 1
    return names


def make(out):
    c = lambda *args: run(CONVERT, *args, cwd=out)
    # Sources: sizes off the 4/8 grids so partial blocks and odd rows show up.
    c("-size", "61x37", "xc:black", "-channel", "R", "-fx", "i/w", "-channel", "G", "-fx", "j/h",
      "-channel", "B", "-fx", "((i+j)%9)/8", "+channel", "-depth", "8", "PNG24:colour.png")
    c("colour.png", "-alpha", "set", "-channel", "A", "-fx", "((i*3+j*5)%11)/10", "+channel", "-depth", "8",
      "PNG32:alpha.png")
    c("-size", "64x64", "xc:black", "-channel", "R", "-fx", "(i%16)/15", "-channel", "G", "-fx", "j/h",
      "-channel", "B", "-fx", "((i*j)%13)/12", "+channel", "-depth", "8", "PNG24:square.png")
    c("square.png", "-alpha", "set", "-channel", "A", "-fx", "((i+2*j)%7)/6", "+channel", "-depth", "8",
      "PNG32:square_alpha.png")

    # PNG
    c("alpha.png", "-colors", "16", "PNG8:png_palette_trns.png")
    c("colour.png", "-depth", "8", "-type", "Grayscale", "-define", "png:color-type=0", "-define",
      "png:bit-depth=8", "png_grey.png")
    c("alpha.png", "-depth", "8", "-type", "GrayscaleAlpha", "-define", "png:color-type=4", "-define",
      "png:bit-depth=8", "png_grey_alpha.png")
    c("colour.png", "-type", "Grayscale", "-depth", "4", "-define", "png:color-type=0", "-define",
      "png:bit-depth=4", "png_grey4.png")
    c("colour.png", "-depth", "16", "PNG48:png_rgb16.png")
    c("alpha.png", "-depth", "16", "PNG64:png_rgba16.png")
    c("alpha.png", "-interlace", "PNG", "PNG32:png_interlaced.png")
    c("colour.png", "PNG24:png_rgb.png")
    # JPEG
    c("colour.png", "-quality", "90", "jpg_colour.jpg")
    c("colour.png", "-colorspace", "Gray", "-quality", "90", "jpg_grey.jpg")
    c("colour.png", "-quality", "85", "-interlace", "JPEG", "jpg_progressive.jpg")
    # TIFF
    c("colour.png", "-compress", "None", "tiff_rgb.tif")
    c("alpha.png", "-compress", "LZW", "tiff_rgba_lzw.tif")
    c("colour.png", "-colorspace", "Gray", "-compress", "Zip", "tiff_grey_zip.tif")
    # TGA: ImageMagick writes bottom-left origins unless told otherwise.
    c("alpha.png", "-compress", "None", "tga_raw_bl.tga")
    c("alpha.png", "-compress", "RLE", "tga_rle_bl.tga")
    c("alpha.png", "-orient", "TopLeft", "-compress", "None", "tga_raw_tl.tga")
    c("alpha.png", "-orient", "TopLeft", "-compress", "RLE", "tga_rle_tl.tga")
    c("colour.png", "-compress", "None", "tga_rgb.tga")
    c("colour.png", "-type", "Grayscale", "-compress", "None", "tga_grey.tga")
    c("alpha.png", "-set", "comment", "made by ImageMagick", "-compress", "RLE", "tga_image_id.tga")
    c("colour.png", "-colors", "8", "-type", "Palette", "tga_palette.tga")
    report_rgba(out, "alpha.png", "alpha.rgba")
    # WebP: dwebp reports the pixels
    for name, args in (("webp_lossy", ["-q", "80", "colour.png"]), ("webp_lossless", ["-lossless", "colour.png"]),
                       ("webp_alpha", ["-q", "80", "-alpha_q", "100", "alpha.png"]),
                       ("webp_lossless_alpha", ["-lossless", "alpha.png"])):
        run("cwebp", "-quiet", *args, "-o", name + ".webp", cwd=out)
        run("dwebp", "-quiet", name + ".webp", "-pam", "-o", name + ".pam", cwd=out)
        _, _, pixels = read_pam(os.path.join(out, name + ".pam"))
        with open(os.path.join(out, name + ".rgba"), "wb") as f:
            f.write(pixels)
    # DDS with mipmaps: ImageMagick writes DXT1 and DXT5, NVIDIA Texture Tools DXT3.
    c("square.png", "-define", "dds:compression=dxt1", "-define", "dds:mipmaps=6", "dds_dxt1.dds")
    c("square_alpha.png", "-define", "dds:compression=dxt5", "-define", "dds:mipmaps=6", "dds_dxt5.dds")
    run("nvcompress", "-bc2", "square_alpha.png", "dds_dxt3.dds", cwd=out)
    for name in ("dds_dxt1", "dds_dxt3", "dds_dxt5"):
        for level in dds_levels(os.path.join(out, name + ".dds")):
            report_rgba(out, level, level[:-4] + ".rgba")
    # PKM: etc1tool encodes ETC1 and reports its decode; ETC2 comes from our own encoder.
    run("etc1tool", "colour.png", "--encode", "-o", "etc1.pkm", cwd=out)
    run("etc1tool", "etc1.pkm", "--decode", "-o", "etc1_decoded.png", cwd=out)
    report_rgba(out, "etc1_decoded.png", "etc1.rgba")
    report_rgba(out, "square.png", "square.rgba")
    report_rgba(out, "square_alpha.png", "square_alpha.rgba")
    run("/usr/bin/python3", os.path.join(HERE, "etc2pkm.py"), "rgb", "square.rgba", "64", "64", "etc2_rgb.pkm",
        "etc2_rgb.rgba", cwd=out)
    run("/usr/bin/python3", os.path.join(HERE, "etc2pkm.py"), "rgba", "alpha.rgba", "61", "37", "etc2_rgba.pkm",
        "etc2_rgba.rgba", cwd=out)

    # Wrapped inputs: gzip, and the engine's OVZ container ("OVZ!", version 2,
    # zlib payload, big-endian header) around the same PNG.
    with open(os.path.join(out, "png_rgb.png"), "rb") as f:
        png = f.read()
    with open(os.path.join(out, "png_rgb.png.gz"), "wb") as f:
        subprocess.run([programs.find("gzip"), "-c", "-n", "-9"], input=png, stdout=f, check=True)
    with open(os.path.join(out, "png_rgb.ovz"), "wb") as f:
        f.write(b"OVZ!" + struct.pack(">HHII", 0, 2, 0, len(png)) + zlib.compress(png, 9))

    for name in sorted(os.listdir(out)):
        if name.endswith((".png", ".jpg", ".tif", ".tga")) and not os.path.exists(
                os.path.join(out, name.rsplit(".", 1)[0] + ".rgba")):
            if name.startswith("tga_palette"):
                continue
            report_rgba(out, name, name.rsplit(".", 1)[0] + ".rgba")


def main():
    target = os.path.abspath(sys.argv[1])
    hasher = hashlib.sha256()
    for tool in ("make_image_fixtures.py", "etc2pkm.py"):
        with open(os.path.join(HERE, tool), "rb") as f:
            hasher.update(f.read())
    stamp = hasher.hexdigest()
    stamp_path = os.path.join(target, "STAMP")
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        return 0
    parent = os.path.dirname(target)
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".image-fixtures-", dir=parent)
    try:
        make(work)
        with open(os.path.join(work, "STAMP"), "w") as f:
            f.write(stamp)
        if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
            return 0  # another process finished first; its set stays, others may be reading it
        if os.path.exists(target):
            old = tempfile.mkdtemp(prefix=".image-fixtures-old-", dir=parent)
            try:
                os.rename(target, os.path.join(old, "x"))
            except OSError:
                pass
            shutil.rmtree(old, ignore_errors=True)
        try:
            os.rename(work, target)
        except OSError:
            pass  # another process put an up-to-date set in place first
    except subprocess.CalledProcessError as e:
        sys.stderr.write("make_image_fixtures: %s failed: %s\n" % (" ".join(e.cmd), e.stderr.decode(errors="replace")))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
