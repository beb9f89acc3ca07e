#!/usr/bin/env python3
"""Expected picture of the batched scene, from the scene's numbers alone.

Usage: batch_reference.py scene.json out.rgba
(or import it and call paint(scene) for the picture as a numpy array)

The scene lists axis-aligned rectangles in pixel units, painted in order over a
cleared target. A rectangle may be clipped: it shows only inside every rectangle
of "inside" and outside every rectangle of "outside" (how masks clip it). Rows are
written bottom-up, RGBA8, as glReadPixels returns them.
"""
import json
import sys

import numpy as np


def region(width, height, rect):
    x0, y0, x1, y1 = rect
    m = np.zeros((height, width), dtype=bool)
    m[max(0, y0):min(height, y1), max(0, x0):min(width, x1)] = True
    return m


def paint(scene):
    """The picture of a scene given as a dict of the JSON form, rows bottom-up."""
    w, h = scene["width"], scene["height"]
    image = np.zeros((h, w, 4), dtype=np.uint8)
    image[:, :] = scene["clear"]
    for draw in scene["draws"]:
        m = region(w, h, draw["rect"])
        for r in draw.get("inside", []):
            m &= region(w, h, r)
        for r in draw.get("outside", []):
            m &= ~region(w, h, r)
        image[m] = draw["color"]
    return image


def main():
    scene = json.load(open(sys.argv[1]))
    open(sys.argv[2], "wb").write(paint(scene).tobytes())


if __name__ == "__main__":
    main()
