#!/usr/bin/env python3
"""Independent reference of the 2D particle emitter: emission with its random
variances in their fixed draw order, the per-frame step (gravity or radius
motion, colour, size and spin, the rotated quad), from a scenario file, with an
MT19937 written here and checked against the C++ standard's required value.

Single-precision arithmetic is modelled by rounding every result to float32
(an operation on two float32 values done in double and rounded once is the
correctly rounded float32 result). Corner positions are formed in double.

Usage: particle_reference.py SCENARIO.json OUT.json
OUT holds, per checkpoint step, every live particle in list order: its four
corners in world coordinates, its four (u, v) and its colour bytes."""

import json
import math
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class MT19937:
    """The 32-bit Mersenne Twister with its published parameters and seeding."""

    def __init__(self, seed):
        self.mt = [0] * 624
        self.index = 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            self.mt[i] = (1812433253 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 30)) + i) & 0xFFFFFFFF

    def twist(self):
        for i in range(624):
            y = (self.mt[i] & 0x80000000) | (self.mt[(i + 1) % 624] & 0x7FFFFFFF)
            v = self.mt[(i + 397) % 624] ^ (y >> 1)
            if y & 1:
                v ^= 0x9908B0DF
            self.mt[i] = v
        self.index = 0

    def next(self):
        if self.index >= 624:
            self.twist()
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & 0xFFFFFFFF


def check_engine():
    # The C++ standard requires the 10000th output of a default-seeded mt19937.
    engine = MT19937(5489)
    for _ in range(9999):
        engine.next()
    value = engine.next()
    if value != 4123659995:
        raise SystemExit("MT19937 self-check failed: %d" % value)


DEG_TO_RAD = f32(0.0174532924)
RAD_TO_DEG = f32(57.29578)
MAX_STEP = f32(0.0333)
MIN_LIFE = f32(0.001)


def clamp255(v):
    return 0.0 if v < 0.0 else (255.0 if v > 255.0 else v)


class Particle:
    pass


class Emitter:
    def __init__(self, scenario):
        s = scenario["settings"]
        self.s = {k: (f32(v) if isinstance(v, float) else v) for k, v in s.items()}
        self.gravity = [f32(v) for v in scenario.get("gravity", [0, 0, 0])]
        self.source_pos = [f32(v) for v in scenario.get("sourcePos", [0, 0, 0])]
        self.pos_var = [f32(v) for v in scenario.get("posVar", [0, 0, 0])]
        self.start_color = scenario.get("startColor", [0, 0, 0, 255])
        self.start_color_var = scenario.get("startColorVar", [255, 255, 255, 255])
        self.end_color = scenario.get("endColor", [0, 0, 0, 255])
        self.end_color_var = scenario.get("endColorVar", [255, 255, 255, 255])
        self.uvs = [f32(v) for v in scenario["uvs"]]
        self.engine = MT19937(scenario["seed"])
        self.particles = []
        self.active = True  # the scenario starts with reset()
        self.elapsed = 0.0
        self.accumulator = 0.0
        self.rotation = 0.0

    def setting(self, name):
        return f32(float(self.s.get(name, 0.0)))

    def rnd(self):
        u = self.engine.next()
        # -1 + 2 (u / 2^32), each step in single precision.
        return f32(-1.0 + f32(2.0 * f32(f32(float(u)) / 4294967296.0)))

    def var(self, base, variance):
        return f32(base + f32(variance * self.rnd()))

    def emit(self, ox, oy):
        p = Particle()
        self.particles.append(p)
        life = self.var(self.setting("life"), self.setting("lifeVar"))
        if not life > MIN_LIFE:
            life = MIN_LIFE
        p.ttl = life
        p.pos = [self.var(self.source_pos[0], self.pos_var[0]), self.var(self.source_pos[1], self.pos_var[1]), 0.0]
        p.color = []
        for c in range(4):
            v = self.var(float(self.start_color[c]), float(self.start_color_var[c]))
            p.color.append(float(math.trunc(clamp255(v))))
        p.dcolor = []
        for c in range(4):
            e = clamp255(self.var(float(self.end_color[c]), float(self.end_color_var[c])))
            p.dcolor.append(f32(f32(e - p.color[c]) / life))
        size = self.var(self.setting("startSize"), self.setting("startSizeVar"))
        size = max(size, 0.0)
        p.size = size
        if self.setting("endSize") == -1.0:
            p.dsize = 0.0
        else:
            end = self.var(self.setting("endSize"), self.setting("endSizeVar"))
            if not end > 0.0:
                end = 0.0
            p.dsize = f32(f32(end - size) / life)
        a_spin = self.var(self.setting("startSpin"), self.setting("startSpinVar"))
        b_spin = self.var(self.setting("endSpin"), self.setting("endSpinVar"))
        p.rot = a_spin
        p.drot = f32(f32(b_spin - a_spin) / life)
        p.start = [ox, oy]
        a = f32(f32(f32(self.setting("angle") + self.rotation) + f32(self.setting("angleVar") * self.rnd())) * DEG_TO_RAD)
        if self.s.get("emitterMode", 0) == 0:
            v = self.var(self.setting("speed"), self.setting("speedVar"))
            p.dir = [f32(f32(math.cos(a)) * v), f32(f32(math.sin(a)) * v), 0.0]
            p.radial = self.var(self.setting("radialAccel"), self.setting("radialAccelVar"))
            p.tangential = self.var(self.setting("tangentialAccel"), self.setting("tangentialAccelVar"))
            if self.s.get("rotationIsDir", False):
                p.rot = f32(-f32(f32(math.atan2(p.dir[1], p.dir[0])) * RAD_TO_DEG))
        else:
            r0 = self.var(self.setting("startRadius"), self.setting("startRadiusVar"))
            r1 = self.var(self.setting("endRadius"), self.setting("endRadiusVar"))
            p.radius = r0
            p.dradius = 0.0 if self.setting("endRadius") == -1.0 else f32(f32(r1 - r0) / life)
            p.polar = a
            p.angular = f32(self.var(self.setting("rotatePerS"), self.setting("rotatePerSVar")) * DEG_TO_RAD)

    def advance(self, p, t):
        if self.s.get("emitterMode", 0) == 0:
            radial = [0.0, 0.0, 0.0]
            if p.pos[0] != 0.0 or p.pos[1] != 0.0:
                n2 = f32(f32(f32(p.pos[0] * p.pos[0]) + f32(p.pos[1] * p.pos[1])) + f32(p.pos[2] * p.pos[2]))
                if n2 != 1.0:
                    n = f32(math.sqrt(n2))
                    if n >= 2e-37:
                        inv = f32(1.0 / n)
                        radial = [f32(c * inv) for c in p.pos]
                    else:
                        radial = list(p.pos)
                else:
                    radial = list(p.pos)
            tangential = [-radial[1], radial[0], radial[2]]
            for k in range(3):
                acc = f32(f32(f32(radial[k] * p.radial) + f32(tangential[k] * p.tangential)) + self.gravity[k])
                p.dir[k] = f32(p.dir[k] + f32(acc * t))
            for k in range(3):
                p.pos[k] = f32(p.pos[k] + f32(p.dir[k] * t))
        else:
            p.polar = f32(p.polar + f32(p.angular * t))
            p.radius = f32(p.radius + f32(p.dradius * t))
            p.pos[0] = f32(-f32(math.cos(p.polar)) * p.radius)
            p.pos[1] = f32(-f32(math.sin(p.polar)) * p.radius)
        for c in range(4):
            p.color[c] = clamp255(f32(p.color[c] + f32(p.dcolor[c] * t)))
        p.size = f32(p.size + f32(p.dsize * t))
        if p.size < 0.0:
            p.size = 0.0
        p.rot = f32(p.rot + f32(p.drot * t))

    def quad(self, p):
        if self.s.get("positionType", 0) == 2:
            dx, dy = p.pos[0], p.pos[1]
        else:
            dx, dy = f32(p.pos[0] + p.start[0]), f32(p.pos[1] + p.start[1])
        ratio = self.setting("aspectRatio")
        if ratio > 1.0:
            w, h = p.size, f32(p.size / ratio)
        else:
            w, h = f32(p.size * ratio), p.size
        phi = f32(-p.rot * DEG_TO_RAD)
        c, s = math.cos(phi), math.sin(phi)
        corners = [(-w / 2, -h / 2), (w / 2, -h / 2), (-w / 2, h / 2), (w / 2, h / 2)]
        out = []
        for (x, y) in corners:
            x, y = f32(x), f32(y)
            out.append((f32(x * c - y * s + dx), f32(x * s + y * c + dy)))
        return out

    def step(self, dt, node):
        d = f32(dt)
        t = MAX_STEP if d > MAX_STEP else d
        ptype = self.s.get("positionType", 0)
        # The node's true 2D angle, whatever its size.
        if ptype == 0 or ptype == 1:
            self.rotation = f32(node["angle"])
            ox, oy = f32(node["x"]), f32(node["y"])
        else:
            self.rotation = 0.0
            ox, oy = 0.0, 0.0
        rate_value = self.setting("emissionRate")
        if self.active and rate_value != 0.0:
            rate = f32(1.0 / rate_value)
            total = self.s.get("totalParticles", 0)
            if len(self.particles) < total:
                self.accumulator = f32(self.accumulator + t)
            while len(self.particles) < total and self.accumulator > rate:
                self.emit(ox, oy)
                self.accumulator = f32(self.accumulator - rate)
            self.elapsed = f32(self.elapsed + t)
        i = 0
        while i < len(self.particles):
            p = self.particles[i]
            p.ttl = f32(p.ttl - t)
            if p.ttl > 0.0:
                self.advance(p, t)
                i += 1
            else:
                self.particles[i] = self.particles[-1]
                self.particles.pop()

    def snapshot(self, node):
        """Every live particle as the screen gets it: corners in world space."""
        ptype = self.s.get("positionType", 0)
        angle = math.radians(node["angle"])
        cos_a, sin_a = math.cos(angle), math.sin(angle)
        result = []
        for p in self.particles:
            corners = []
            for (x, y) in self.quad(p):
                # Type 2 quads are in the node's space; type 1 quads in its parent's,
                # which for the root node the scenarios use is the world, as type 0's.
                if ptype == 2:
                    x, y = cos_a * x - sin_a * y + node["x"], sin_a * x + cos_a * y + node["y"]
                corners.append([x, y])
            colour = [int(c) for c in p.color]
            result.append({"corners": corners, "uvs": self.uvs, "color": colour})
        return result


def run(scenario):
    check_engine()
    emitter = Emitter(scenario)
    checkpoints = set(scenario["checkpoints"])
    out = {}
    for index, step in enumerate(scenario["steps"], 1):
        emitter.step(step["dt"], step["node"])
        if index in checkpoints:
            out[str(index)] = emitter.snapshot(step["node"])
    return out


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        scenario = json.load(f)
    with open(argv[2], "w", encoding="utf-8") as f:
        json.dump(run(scenario), f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
