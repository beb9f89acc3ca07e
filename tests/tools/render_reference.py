#!/usr/bin/env python3
"""Reference pictures of a small renderer scene, computed with numpy from the
scene's numbers alone (no engine code): orthographic cameras in priority order,
each clearing its target and drawing the quads its culling mask admits, stage by
stage (the first view drawn to a target clears all of it; a later one clears only
its own rectangle, and the rest keeps what earlier cameras drew); transparent
quads farthest first after quads with more passes; depth test and write,
source-alpha blending at 8 bits per channel, nearest-texel sampling of another
target, and a shadow-casting light that renders depth as grey first.

usage: render_reference.py SCENE.json OUT_DIR
writes OUT_DIR/<target>.rgba for every target: RGBA8, rows bottom-up."""
import json
import math
import sys

import numpy as np


def to8(c):
    return np.clip(np.floor(np.asarray(c, dtype=np.float64) * 255.0 + 0.5), 0, 255).astype(np.uint8)


class Target:
    def __init__(self, spec):
        self.width, self.height = spec["width"], spec["height"]
        self.color = np.zeros((self.height, self.width, 4), np.uint8)
        self.color[:, :] = to8(spec.get("initial", [0, 0, 0, 0]))
        self.depth = np.ones((self.height, self.width), np.float64)


def pixel_span(w0, w1):
    """Pixel indices whose centres (i + 0.5) lie in [w0, w1)."""
    return int(math.ceil(w0 - 0.5)), int(math.ceil(w1 - 0.5))


def draw_pass(target, eye, viewport, half, near, far, quad, p, targets):
    vx, vy, vw, vh = viewport
    hw, hh = half
    def wx(x):
        return vx + ((x - eye[0]) / hw + 1.0) / 2.0 * vw
    def wy(y):
        return vy + ((y - eye[1]) / hh + 1.0) / 2.0 * vh
    x0, x1 = wx(quad["rect"][0]), wx(quad["rect"][2])
    y0, y1 = wy(quad["rect"][1]), wy(quad["rect"][3])
    ix0, ix1 = pixel_span(x0, x1)
    iy0, iy1 = pixel_span(y0, y1)
    # Clip to the viewport and the target.
    ix0, ix1 = max(ix0, int(vx), 0), min(ix1, int(vx + vw), target.width)
    iy0, iy1 = max(iy0, int(vy), 0), min(iy1, int(vy + vh), target.height)
    if ix0 >= ix1 or iy0 >= iy1:
        return
    depth = (-(quad["z"] - eye[2]) - near) / (far - near)
    region = (slice(iy0, iy1), slice(ix0, ix1))
    passed = np.ones((iy1 - iy0, ix1 - ix0), bool)
    if p.get("depthTest"):
        passed = depth < target.depth[region]
    if p["kind"] == "color":
        src = np.broadcast_to(np.asarray(p["color"], np.float64), passed.shape + (4,))
    elif p["kind"] == "depthGrey":
        src = np.broadcast_to(np.array([depth, depth, depth, 1.0]), passed.shape + (4,))
    else:  # a texture: another target's current pixels, nearest texel, times the colour
        source = targets[p["texture"]]
        cx = (np.arange(ix0, ix1) + 0.5 - x0) / (x1 - x0)
        cy = (np.arange(iy0, iy1) + 0.5 - y0) / (y1 - y0)
        tx = np.clip(np.floor(cx * source.width).astype(int), 0, source.width - 1)
        ty = np.clip(np.floor(cy * source.height).astype(int), 0, source.height - 1)
        texels = source.color[np.ix_(ty, tx)].astype(np.float64) / 255.0
        src = texels * np.asarray(p["color"], np.float64)
    dst = target.color[region].astype(np.float64) / 255.0
    if p.get("blend"):
        a = src[..., 3:4]
        rgb = src[..., :3] * a + dst[..., :3] * (1.0 - a)
        alpha = src[..., 3:4] * a + dst[..., 3:4] * (1.0 - a)
        out = np.concatenate([rgb, alpha], axis=-1)
    else:
        out = src
    out8 = to8(out)
    current = target.color[region]
    current[passed] = out8[passed]
    if p.get("depthWrite"):
        d = target.depth[region]
        d[passed] = depth


def render_view(view, targets, models, stages, drawn):
    target = targets[view["target"]]
    viewport = [f * s for f, s in zip(view["rect"], (target.width, target.height, target.width, target.height))]
    flags = view["clearFlags"]
    # The viewport's pixels as GL gets them (each number truncated), within the target.
    vx, vy, vw, vh = (int(v) for v in viewport)
    cleared = (slice(max(vy, 0), max(min(vy + vh, target.height), 0)),
               slice(max(vx, 0), max(min(vx + vw, target.width), 0)))
    if view["target"] not in drawn:
        cleared = (slice(None), slice(None))
        drawn.add(view["target"])
    if flags & 1:
        target.color[cleared] = to8(view["clearColor"])
    if flags & 2:
        target.depth[cleared] = float(view["clearDepth"])
    half = (view["halfWidth"], view["halfHeight"]) if "halfWidth" in view else (
        view["orthoHeight"] * target.width / target.height, view["orthoHeight"])
    eye = view["position"]
    visible = [m for m in models if (m["mask"] & view["mask"]) != 0]
    for stage in stages:
        items = [(m, [p for p in m["passes"] if p["stage"] == stage]) for m in visible]
        items = [(m, ps) for m, ps in items if ps]
        if stage == "transparent":
            # Forward is the camera's z axis; the sort key is the distance in front.
            def key(item):
                m, ps = item
                k = math.trunc(-(m["z"] - eye[2]))
                return (-len(ps), -k)
            items.sort(key=key)
        if stage == "shadowcast":
            items = [(m, ps) for m, ps in items if m.get("castsShadow")]
        for m, ps in items:
            for p in ps:
                draw_pass(target, eye, viewport, half, view["near"], view["far"], m, p, targets)


def main():
    scene = json.load(open(sys.argv[1]))
    out_dir = sys.argv[2]
    targets = {t["name"]: Target(t) for t in scene["targets"]}
    models = scene["models"]
    light = scene.get("light")
    drawn = set()  # the targets a view has been drawn to in this frame
    if light:
        r = light["resolution"]
        render_view({"target": light["target"], "rect": [0, 0, 1, 1], "clearFlags": 3, "clearColor": [1, 1, 1, 1],
                     "clearDepth": 1, "halfWidth": light["frustum"] / 2.0, "halfHeight": light["frustum"] / 2.0,
                     "position": light["position"], "near": light["minDepth"], "far": light["maxDepth"], "mask": -1},
                    targets, models, ["shadowcast"], drawn)
    for camera in sorted(scene["cameras"], key=lambda c: c["priority"]):
        render_view(camera, targets, models, camera["stages"], drawn)
    for name, target in targets.items():
        with open(f"{out_dir}/{name}.rgba", "wb") as f:
            f.write(target.color.tobytes())


if __name__ == "__main__":
    main()
