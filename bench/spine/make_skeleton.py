#!/usr/bin/env python3
"""make_skeleton.py OUT.json --bones N --animations A --keys K --mesh-vertices V

Writes a synthetic Spine 3.8 JSON skeleton for the runtime's benchmarks: a tree of N
bones (a few chains), one weighted mesh per bone with V vertices, a region per bone,
an IK chain, and A animations keying every bone's rotation, translation and scale
(K keys each, bezier curves).  Deterministic.  Standard library only."""
import argparse
import json
import math


def main():
    p = argparse.ArgumentParser()
    p.add_argument('out')
    p.add_argument('--bones', type=int, default=60)
    p.add_argument('--animations', type=int, default=2)
    p.add_argument('--keys', type=int, default=8)
    p.add_argument('--mesh-vertices', type=int, default=0)
    a = p.parse_args()

    bones = [{'name': 'root'}]
    for i in range(1, a.bones):
        parent = 'root' if i % 10 == 1 else 'b%d' % (i - 1)
        bones.append({'name': 'b%d' % i, 'parent': parent, 'length': 20, 'x': 20 if parent != 'root' else i,
                      'rotation': (i * 37) % 90 - 45, 'scaleX': 1 + (i % 3) * 0.1})
    slots, attachments = [], {}
    for i in range(1, a.bones):
        name = 's%d' % i
        slots.append({'name': name, 'bone': 'b%d' % i, 'attachment': 'img'})
        if a.mesh_vertices:
            n = a.mesh_vertices
            uvs, vertices, triangles = [], [], []
            for v in range(n):
                t = v / n
                uvs += [t, (v % 2) * 1.0]
                # Two influences: the slot's bone and the one before it (bone i sits at index i).
                vertices += [2, i, round(20 * t, 2), (v % 2) * 10 - 5, 0.6, max(1, i - 1), round(10 * t, 2), 3, 0.4]
            for v in range(n - 2):
                triangles += [v, v + 1, v + 2]
            attachments[name] = {'img': {'type': 'mesh', 'uvs': uvs, 'triangles': triangles, 'vertices': vertices,
                                         'hull': n, 'edges': [], 'width': 20, 'height': 10}}
        else:
            attachments[name] = {'img': {'x': 10, 'width': 20, 'height': 10}}
    animations = {}
    for k in range(a.animations):
        timelines = {}
        for i in range(1, a.bones):
            rotate, translate, scale = [], [], []
            for key in range(a.keys):
                t = round(key / max(1, a.keys - 1), 4)
                phase = k + i * 0.1 + key
                curve = {'curve': 0.25, 'c2': 0.1, 'c3': 0.75, 'c4': 0.9} if key + 1 < a.keys else {}
                rotate.append(dict({'time': t, 'angle': round(30 * math.sin(phase), 2)}, **curve))
                translate.append(dict({'time': t, 'x': round(3 * math.cos(phase), 2), 'y': round(2 * math.sin(phase), 2)}, **curve))
                scale.append({'time': t, 'x': round(1 + 0.1 * math.sin(phase), 3), 'y': 1})
            timelines['b%d' % i] = {'rotate': rotate, 'translate': translate, 'scale': scale}
        animations['anim%d' % k] = {'bones': timelines}
    doc = {
        'skeleton': {'hash': 'bench', 'spine': '3.8.99', 'width': 100, 'height': 100},
        'bones': bones,
        'slots': slots,
        'ik': [{'name': 'reach', 'bones': ['b2', 'b3'], 'target': 'b11'}] if a.bones > 11 else [],
        'skins': [{'name': 'default', 'attachments': attachments}],
        'animations': animations,
    }
    with open(a.out, 'w') as f:
        json.dump(doc, f, separators=(',', ':'))


if __name__ == '__main__':
    main()
