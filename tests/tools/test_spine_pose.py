#!/usr/bin/env python3
"""test_spine_pose.py SPINE_DUMP

Checks the Spine runtime's poses against a calculation of our own, written from the
rules of shared/formats/spine-3.8.md (section 4), not from the runtime: bone world
transforms in every transform mode (with skeleton scale, position and the y-down
flag), region, mesh (plain and weighted) and bounding-box vertices, timeline values
with linear, stepped and bezier curves, and one- and two-bone IK (bend direction,
softness, stretch, mix).  SPINE_DUMP is the runtime's dump tool; each case runs it
on the JSON and on the binary form.  Agreement within 1e-4.  Standard library only.
"""
import json
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.environ.get('ORVEL_TEST_DATA', os.path.join(HERE, '..', 'data')), 'spine')
TOLERANCE = 1e-4


def cosd(d):
    return math.cos(math.radians(d))


def sind(d):
    return math.sin(math.radians(d))


def atan2d(y, x):
    return math.degrees(math.atan2(y, x))


def wrap(r):
    return r - 360 * math.floor(r / 360 + 0.5)


class Pose:
    """World transforms (a, b, c, d, x, y) by bone name, from local values."""

    def __init__(self, doc, sx, sy, x, y, y_down):
        self.doc = doc
        self.bones = doc['bones']
        self.by_name = {b['name']: b for b in self.bones}
        self.SX = sx
        self.SY = -sy if y_down else sy
        self.X, self.Y = x, y
        self.local = {b['name']: [b.get('x', 0), b.get('y', 0), b.get('rotation', 0), b.get('scaleX', 1),
                                  b.get('scaleY', 1), b.get('shearX', 0), b.get('shearY', 0)] for b in self.bones}
        self.world = {}

    def update(self, name):
        bone = self.by_name[name]
        x, y, r, sx, sy, hx, hy = self.local[name]
        SX, SY = self.SX, self.SY
        if 'parent' not in bone:
            self.world[name] = (cosd(r + hx) * sx * SX, cosd(r + 90 + hy) * sy * SX, sind(r + hx) * sx * SY,
                                sind(r + 90 + hy) * sy * SY, x * SX + self.X, y * SY + self.Y)
            return
        pa, pb, pc, pd, px, py = self.world[bone['parent']]
        wx, wy = pa * x + pb * y + px, pc * x + pd * y + py
        mode = bone.get('transform', 'normal')
        la, lb = cosd(r + hx) * sx, cosd(r + 90 + hy) * sy
        lc, ld = sind(r + hx) * sx, sind(r + 90 + hy) * sy
        if mode == 'normal':
            self.world[name] = (pa * la + pb * lc, pa * lb + pb * ld, pc * la + pd * lc, pc * lb + pd * ld, wx, wy)
            return
        if mode == 'onlyTranslation':
            a, b, c, d = la, lb, lc, ld
        elif mode == 'noRotationOrReflection':
            s = pa * pa + pc * pc
            if s > 0.0001:
                s = abs(pa * pd - pb * pc) / s
                pa /= SX
                pc /= SY
                pb = pc * s
                pd = pa * s
                prx = atan2d(pc, pa)
            else:
                pa = pc = 0
                prx = 90 - atan2d(pd, pb)
            rx, ry = r + hx - prx, r + hy - prx + 90
            la, lb, lc, ld = cosd(rx) * sx, cosd(ry) * sy, sind(rx) * sx, sind(ry) * sy
            a, b, c, d = pa * la - pb * lc, pa * lb - pb * ld, pc * la + pd * lc, pc * lb + pd * ld
        else:  # noScale, noScaleOrReflection
            za = (pa * cosd(r) + pb * sind(r)) / SX
            zc = (pc * cosd(r) + pd * sind(r)) / SY
            s = math.hypot(za, zc)
            if s > 0.00001:
                za, zc = za / s, zc / s
            else:
                za, zc = za * s, zc * s
            s = math.hypot(za, zc)
            if mode == 'noScale' and (pa * pd - pb * pc < 0) != ((SX < 0) != (SY < 0)):
                s = -s
            ang = math.pi / 2 + math.atan2(zc, za)
            zb, zd = math.cos(ang) * s, math.sin(ang) * s
            la, lb = cosd(hx) * sx, cosd(90 + hy) * sy
            lc, ld = sind(hx) * sx, sind(90 + hy) * sy
            a, b, c, d = za * la + zb * lc, za * lb + zb * ld, zc * la + zd * lc, zc * lb + zd * ld
        self.world[name] = (a * SX, b * SX, c * SY, d * SY, wx, wy)

    def update_all(self):
        for bone in self.bones:
            self.update(bone['name'])

    def point(self, name, x, y):
        a, b, c, d, wx, wy = self.world[name]
        return a * x + b * y + wx, c * x + d * y + wy

    def to_parent_frame(self, name, x, y):
        """A world point in the frame of the bone's parent (the skeleton's for the root)."""
        bone = self.by_name[name]
        if 'parent' in bone:
            a, b, c, d, wx, wy = self.world[bone['parent']]
        else:
            a, b, c, d, wx, wy = self.SX, 0, 0, self.SY, self.X, self.Y
        det = a * d - b * c
        x, y = x - wx, y - wy
        return (x * d - y * b) / det, (y * a - x * c) / det


def attachment_vertices(pose, doc):
    """World vertices per slot, for the setup attachments of the default skin."""
    skin = next(s for s in doc['skins'] if s['name'] == 'default')['attachments']
    out = {}
    for slot in doc.get('slots', []):
        key = slot.get('attachment')
        if key is None:
            continue
        att = skin[slot['name']][key]
        bone = slot['bone']
        kind = att.get('type', 'region')
        if kind == 'region':
            w, h = att['width'], att['height']
            sx, sy, r = att.get('scaleX', 1), att.get('scaleY', 1), att.get('rotation', 0)
            points = []
            # bottom-right, bottom-left, upper-left, upper-right
            for cx, cy in ((w / 2, -h / 2), (-w / 2, -h / 2), (-w / 2, h / 2), (w / 2, h / 2)):
                lx, ly = cx * sx, cy * sy
                px = lx * cosd(r) - ly * sind(r) + att.get('x', 0)
                py = lx * sind(r) + ly * cosd(r) + att.get('y', 0)
                points += pose.point(bone, px, py)
            out[slot['name']] = points
            continue
        count = att['vertexCount'] if 'vertexCount' in att else len(att['uvs']) // 2
        values = att['vertices']
        points = []
        if len(values) == count * 2:
            for i in range(count):
                points += pose.point(bone, values[2 * i], values[2 * i + 1])
        else:
            i = 0
            for _ in range(count):
                n = int(values[i])
                i += 1
                wx = wy = 0
                for _ in range(n):
                    name = doc['bones'][int(values[i])]['name']
                    px, py = pose.point(name, values[i + 1], values[i + 2])
                    wx += px * values[i + 3]
                    wy += py * values[i + 3]
                    i += 4
                points += [wx, wy]
        out[slot['name']] = points
    return out


# ---- timelines (section 4.5) ----

def bezier_samples(cx1, cy1, cx2, cy2):
    samples = []
    for k in range(1, 10):
        t = k / 10
        u = 1 - t
        samples.append((3 * u * u * t * cx1 + 3 * u * t * t * cx2 + t ** 3, 3 * u * u * t * cy1 + 3 * u * t * t * cy2 + t ** 3))
    return samples


def curve_percent(key, p):
    p = min(1.0, max(0.0, p))
    curve = key.get('curve')
    if curve is None:
        return p
    if curve == 'stepped':
        return 0.0
    samples = bezier_samples(curve, key.get('c2', 0), key.get('c3', 1), key.get('c4', 1))
    prev = (0.0, 0.0)
    for x, y in samples:
        if x >= p:
            return prev[1] + (y - prev[1]) * (p - prev[0]) / (x - prev[0])
        prev = (x, y)
    return prev[1] + (1 - prev[1]) * (p - prev[0]) / (1 - prev[0])


def keyed(keys, time, fields, defaults, angle=False):
    """The keyed values at time, or None before the first key."""
    times = [k.get('time', 0) for k in keys]
    if time < times[0]:
        return None
    if time >= times[-1]:
        return [keys[-1].get(f, d) for f, d in zip(fields, defaults)]
    i = max(i for i, t in enumerate(times) if t <= time)
    percent = curve_percent(keys[i], (time - times[i]) / (times[i + 1] - times[i]))
    values = []
    for f, d in zip(fields, defaults):
        a, b = keys[i].get(f, d), keys[i + 1].get(f, d)
        values.append(a + (wrap(b - a) if angle else b - a) * percent)
    return values


def apply_animation(pose, doc, name, time):
    """Setup blend, alpha 1: each keyed value replaces the pose relative to setup."""
    for bone, timelines in doc['animations'][name].get('bones', {}).items():
        setup = pose.by_name[bone]
        local = pose.local[bone]
        for kind, keys in timelines.items():
            if kind == 'rotate':
                v = keyed(keys, time, ['angle'], [0], angle=True)
                local[2] = setup.get('rotation', 0) + (v[0] if v else 0)
            elif kind == 'translate':
                v = keyed(keys, time, ['x', 'y'], [0, 0]) or [0, 0]
                local[0], local[1] = setup.get('x', 0) + v[0], setup.get('y', 0) + v[1]
            elif kind == 'scale':
                v = keyed(keys, time, ['x', 'y'], [1, 1]) or [1, 1]
                local[3], local[4] = setup.get('scaleX', 1) * v[0], setup.get('scaleY', 1) * v[1]
            elif kind == 'shear':
                v = keyed(keys, time, ['x', 'y'], [0, 0]) or [0, 0]
                local[5], local[6] = setup.get('shearX', 0) + v[0], setup.get('shearY', 0) + v[1]


# ---- IK (section 4.8) ----

def ik_one(pose, name, target, mix, stretch):
    bone = pose.by_name[name]
    local = pose.local[name]
    tx, ty = pose.to_parent_frame(name, *pose.world[target][4:6])
    tx, ty = tx - local[0], ty - local[1]
    turn = atan2d(ty, tx) - local[5] - local[2]
    if local[3] < 0:
        turn += 180
    local[2] += wrap(turn) * mix
    length = bone.get('length', 0) * local[3]
    distance = math.hypot(tx, ty)
    if stretch and distance > length > 0.0001:
        local[3] *= (distance / length - 1) * mix + 1
    pose.update(name)


def ik_two(pose, parent, child, target, bend, softness, mix):
    """Uniformly scaled parent: the triangle (parent origin, child origin, tip)."""
    pl, cl = pose.local[parent], pose.local[child]
    s = pl[3]  # the parent's scale, the same on both axes here
    tx, ty = pose.to_parent_frame(parent, *pose.world[target][4:6])
    tx, ty = tx - pl[0], ty - pl[1]
    d = math.hypot(tx, ty)
    cx, cy = cl[0] * s, cl[1] * s                    # child origin, parent's scaled frame
    l1 = math.hypot(cx, cy)
    l2 = pose.by_name[child].get('length', 0) * cl[3] * s
    if softness > 0:
        soft = softness * s * (cl[3] + 1) / 2
        sd = d - l1 - l2 + soft
        if sd > 0:
            p = min(1, sd / (soft * 2)) - 1
            pull = (sd - soft * (1 - p * p)) / d
            tx, ty = tx * (1 - pull), ty * (1 - pull)
            d = math.hypot(tx, ty)
    cosine = max(-1.0, min(1.0, (d * d - l1 * l1 - l2 * l2) / (2 * l1 * l2)))
    child_angle = math.atan2(cy, cx) + math.acos(cosine) * bend     # radians, parent frame
    tipx, tipy = cx + l2 * math.cos(child_angle), cy + l2 * math.sin(child_angle)
    parent_angle = math.degrees(math.atan2(ty, tx) - math.atan2(tipy, tipx))
    pl[2] += wrap(parent_angle - pl[5] - pl[2]) * mix
    pose.update(parent)
    cl[2] += wrap(math.degrees(child_angle) - cl[5] - cl[2]) * mix
    pose.update(child)


def apply_ik(pose, doc):
    for c in sorted(doc.get('ik', []), key=lambda c: c.get('order', 0)):
        bones, target = c['bones'], c['target']
        if len(bones) == 1:
            ik_one(pose, bones[0], target, c.get('mix', 1), c.get('stretch', False))
        else:
            ik_two(pose, bones[0], bones[1], target, 1 if c.get('bendPositive', True) else -1, c.get('softness', 0),
                   c.get('mix', 1))


# ---- comparison with the runtime ----

def run_dump(dump, path, args):
    out = subprocess.run([dump, path] + args, stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout
    bones, vertices = {}, {}
    for line in out.splitlines():
        parts = line.split()
        values = [float(v) for v in parts[2:]]
        (bones if parts[0] == 'bone' else vertices)[parts[1]] = values
    return bones, vertices


def close(a, b):
    return abs(a - b) <= TOLERANCE * max(1.0, abs(a), abs(b))


def compare(label, expected, actual):
    problems = []
    for name, values in expected.items():
        got = actual.get(name)
        if got is None or len(got) != len(values):
            problems.append('%s %s: missing or wrong length' % (label, name))
            continue
        for i, (e, g) in enumerate(zip(values, got)):
            if not close(e, g):
                problems.append('%s %s[%d]: expected %.6f, runtime %.6f' % (label, name, i, e, g))
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    dump = argv[1]
    problems = []
    cases = 0
    poses = json.load(open(os.path.join(DATA, 'poses.json')))
    ik = json.load(open(os.path.join(DATA, 'ik.json')))
    configs = [(1, 1, 0, 0, False), (2, 0.5, 10, -5, False), (-1, 1, 0, 0, False), (1.5, -2, 3, 4, False),
               (1, 1, 0, 0, True), (0.75, 1.25, -7, 2, True)]
    for sx, sy, x, y, y_down in configs:
        args = ['--scale', str(sx), str(sy), '--position', str(x), str(y)] + (['--y-down'] if y_down else [])
        for animation_time in (None, 0, 0.25, 0.5, 0.8, 1, 1.5):
            pose = Pose(poses, sx, sy, x, y, y_down)
            extra = []
            if animation_time is not None:
                apply_animation(pose, poses, 'move', animation_time)
                extra = ['--animation', 'move', str(animation_time)]
            pose.update_all()
            vertices = attachment_vertices(pose, poses)
            for form in ('json', 'skel'):
                label = 'poses.%s %s t=%s' % (form, ' '.join(args), animation_time)
                bones, verts = run_dump(dump, os.path.join(DATA, 'poses.' + form), args + extra)
                problems += compare(label, {k: list(v) for k, v in pose.world.items()}, bones)
                problems += compare(label, vertices, verts)
                cases += 1
        pose = Pose(ik, sx, sy, x, y, y_down)
        pose.update_all()
        if sx == sy or (abs(sx) == abs(sy) and not y_down):
            apply_ik(pose, ik)
            for form in ('json', 'skel'):
                bones, _ = run_dump(dump, os.path.join(DATA, 'ik.' + form), args)
                problems += compare('ik.%s %s' % (form, ' '.join(args)), {k: list(v) for k, v in pose.world.items()},
                                    bones)
                cases += 1
    for p in problems[:40]:
        print(p)
    print('%d cases, %d differences' % (cases, len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
