#!/usr/bin/env python3
"""spine_skel_writer.py IN.json OUT.skel

Writes the Spine 3.8 binary form of a Spine 3.8 JSON skeleton, from the layout in
shared/formats/spine-3.8.md (section 3), so tests have binary data without the editor.
Always writes the nonessential fields.  Standard library only.
"""
import json
import struct
import sys

TRANSFORM_MODES = ['normal', 'onlyTranslation', 'noRotationOrReflection', 'noScale', 'noScaleOrReflection']
BLEND_MODES = ['normal', 'additive', 'multiply', 'screen']
POSITION_MODES = ['fixed', 'percent']
SPACING_MODES = ['length', 'fixed', 'percent']
ROTATE_MODES = ['tangent', 'chain', 'chainScale']
ATTACHMENT_TYPES = ['region', 'boundingbox', 'mesh', 'linkedmesh', 'path', 'point', 'clipping']


class Out:
    def __init__(self, strings):
        self.b = bytearray()
        self.strings = strings  # text -> table index

    def byte(self, v):
        self.b.append(v & 0xFF)

    def boolean(self, v):
        self.byte(1 if v else 0)

    def short(self, v):
        self.b += struct.pack('>H', v)

    def int(self, v):
        self.b += struct.pack('>i', v)

    def float(self, v):
        self.b += struct.pack('>f', float(v))

    def varint(self, v, positive=True):
        if not positive:
            v = ((v << 1) ^ (v >> 31)) & 0xFFFFFFFF
        v &= 0xFFFFFFFF
        while True:
            b = v & 0x7F
            v >>= 7
            if v:
                self.byte(b | 0x80)
            else:
                self.byte(b)
                return

    def string(self, s):
        if s is None:
            self.varint(0)
            return
        data = s.encode('utf-8')
        self.varint(len(data) + 1)
        self.b += data

    def ref(self, s):
        self.varint(0 if s is None else self.strings[s] + 1)


def rgba(hexstr, default):
    h = (hexstr or default).lstrip('#')
    if len(h) == 6:
        h += 'FF'
    return struct.unpack('>i', bytes.fromhex(h))[0]


def rgb(hexstr):
    return struct.unpack('>i', bytes.fromhex('00' + hexstr.lstrip('#')[:6]))[0]


def collect_refs(doc):
    """Every text the binary writes as a string reference, in first-use order."""
    refs = []

    def add(s):
        if s is not None and s not in refs:
            refs.append(s)

    for slot in doc.get('slots', []):
        add(slot.get('attachment'))
    for skin in doc.get('skins', []):
        if skin['name'] != 'default':
            add(skin['name'])
        for slot_name, atts in skin.get('attachments', {}).items():
            for key, att in atts.items():
                add(key)
                name = att.get('name', key)
                add(att.get('name'))
                add(att.get('path'))
                if att.get('parent') is not None:
                    add(att.get('skin'))
                    add(att['parent'])
    for name in doc.get('events', {}):
        add(name)
    for anim in doc.get('animations', {}).values():
        for timelines in anim.get('slots', {}).values():
            for key in timelines.get('attachment', []):
                add(key.get('name'))
        for skin in anim.get('deform', {}).values():
            for atts in skin.values():
                for key in atts:
                    add(key)
    return refs


def write_curve(out, key):
    curve = key.get('curve')
    if curve is None:
        out.byte(0)
    elif curve == 'stepped':
        out.byte(1)
    elif isinstance(curve, list):
        out.byte(2)
        for v in curve:
            out.float(v)
    else:
        out.byte(2)
        out.float(curve)
        out.float(key.get('c2', 0))
        out.float(key.get('c3', 1))
        out.float(key.get('c4', 1))


def write_keys(out, keys, write_key, curves=True):
    out.varint(len(keys))
    for i, key in enumerate(keys):
        out.float(key.get('time', 0))
        write_key(key)
        if curves and i + 1 < len(keys):
            write_curve(out, key)


def write_vertices(out, values, vertex_count):
    if len(values) == vertex_count * 2:
        out.boolean(False)
        for v in values:
            out.float(v)
        return
    out.boolean(True)
    i = 0
    for _ in range(vertex_count):
        n = int(values[i])
        i += 1
        out.varint(n)
        for _ in range(n):
            out.varint(int(values[i]))
            out.float(values[i + 1])
            out.float(values[i + 2])
            out.float(values[i + 3])
            i += 4


def write_attachment(out, key, att, doc):
    name = att.get('name')
    out.ref(None if name is None or name == key else name)
    name = att.get('name', key)
    kind = att.get('type', 'region')
    if kind == 'mesh' and 'parent' in att:
        kind = 'linkedmesh'
    out.byte(ATTACHMENT_TYPES.index(kind))
    path = att.get('path')
    path = None if path is None or path == name else path
    if kind == 'region':
        out.ref(path)
        for k, d in (('rotation', 0), ('x', 0), ('y', 0), ('scaleX', 1), ('scaleY', 1), ('width', 32), ('height', 32)):
            out.float(att.get(k, d))
        out.int(rgba(att.get('color'), 'FFFFFFFF'))
    elif kind == 'boundingbox':
        out.varint(att['vertexCount'])
        write_vertices(out, att['vertices'], att['vertexCount'])
        out.int(rgba(att.get('color'), '60F000FF'))
    elif kind == 'mesh':
        out.ref(path)
        out.int(rgba(att.get('color'), 'FFFFFFFF'))
        count = len(att['uvs']) // 2
        out.varint(count)
        for v in att['uvs']:
            out.float(v)
        out.varint(len(att['triangles']))
        for v in att['triangles']:
            out.short(v)
        write_vertices(out, att['vertices'], count)
        out.varint(att.get('hull', 0))
        edges = att.get('edges', [])
        out.varint(len(edges))
        for v in edges:
            out.short(v)
        out.float(att.get('width', 0))
        out.float(att.get('height', 0))
    elif kind == 'linkedmesh':
        out.ref(path)
        out.int(rgba(att.get('color'), 'FFFFFFFF'))
        out.ref(att.get('skin'))
        out.ref(att['parent'])
        out.boolean(att.get('deform', True))
        out.float(att.get('width', 0))
        out.float(att.get('height', 0))
    elif kind == 'path':
        out.boolean(att.get('closed', False))
        out.boolean(att.get('constantSpeed', True))
        out.varint(att['vertexCount'])
        write_vertices(out, att['vertices'], att['vertexCount'])
        for v in att['lengths']:
            out.float(v)
        out.int(rgba(att.get('color'), 'FF7F00FF'))
    elif kind == 'point':
        out.float(att.get('rotation', 0))
        out.float(att.get('x', 0))
        out.float(att.get('y', 0))
        out.int(rgba(att.get('color'), 'F1F100FF'))
    elif kind == 'clipping':
        slots = [s['name'] for s in doc.get('slots', [])]
        out.varint(slots.index(att['end']) if 'end' in att else 0)
        out.varint(att['vertexCount'])
        write_vertices(out, att['vertices'], att['vertexCount'])
        out.int(rgba(att.get('color'), 'CE3A3AFF'))


def write_skin_slots(out, skin, doc):
    slots = [s['name'] for s in doc.get('slots', [])]
    atts = skin.get('attachments', {})
    out.varint(len(atts))
    for slot_name, entries in atts.items():
        out.varint(slots.index(slot_name))
        out.varint(len(entries))
        for key, att in entries.items():
            out.ref(key)
            write_attachment(out, key, att, doc)


def write_animation(out, anim, doc):
    slots = [s['name'] for s in doc.get('slots', [])]
    bones = [b['name'] for b in doc['bones']]
    iks = [c['name'] for c in doc.get('ik', [])]
    transforms = [c['name'] for c in doc.get('transform', [])]
    paths = [c['name'] for c in doc.get('path', [])]
    # The binary's skin list: the default skin first, then the others in file order.
    all_skins = [s['name'] for s in doc.get('skins', [])]
    skins = [n for n in all_skins if n == 'default'][:1] + [n for n in all_skins if n != 'default']
    events = list(doc.get('events', {}))

    slot_tls = anim.get('slots', {})
    out.varint(len(slot_tls))
    for slot_name, tls in slot_tls.items():
        out.varint(slots.index(slot_name))
        out.varint(len(tls))
        for kind, keys in tls.items():
            if kind == 'attachment':
                out.byte(0)
                write_keys(out, keys, lambda k: out.ref(k.get('name')), curves=False)
            elif kind == 'color':
                out.byte(1)
                write_keys(out, keys, lambda k: out.int(rgba(k['color'], None)))
            elif kind == 'twoColor':
                out.byte(2)
                write_keys(out, keys, lambda k: (out.int(rgba(k['light'], None)), out.int(rgb(k['dark']))))

    bone_tls = anim.get('bones', {})
    out.varint(len(bone_tls))
    for bone_name, tls in bone_tls.items():
        out.varint(bones.index(bone_name))
        out.varint(len(tls))
        for kind, keys in tls.items():
            out.byte(['rotate', 'translate', 'scale', 'shear'].index(kind))
            if kind == 'rotate':
                write_keys(out, keys, lambda k: out.float(k.get('angle', 0)))
            else:
                d = 1 if kind == 'scale' else 0
                write_keys(out, keys, lambda k: (out.float(k.get('x', d)), out.float(k.get('y', d))))

    ik_tls = anim.get('ik', {})
    out.varint(len(ik_tls))
    for name, keys in ik_tls.items():
        out.varint(iks.index(name))

        def ik_key(k):
            out.float(k.get('mix', 1))
            out.float(k.get('softness', 0))
            out.byte(1 if k.get('bendPositive', True) else 0xFF)
            out.boolean(k.get('compress', False))
            out.boolean(k.get('stretch', False))
        write_keys(out, keys, ik_key)

    tc_tls = anim.get('transform', {})
    out.varint(len(tc_tls))
    for name, keys in tc_tls.items():
        out.varint(transforms.index(name))
        write_keys(out, keys, lambda k: [out.float(k.get(f, 1)) for f in
                                         ('rotateMix', 'translateMix', 'scaleMix', 'shearMix')])

    path_tls = anim.get('path', {})
    out.varint(len(path_tls))
    for name, tls in path_tls.items():
        out.varint(paths.index(name))
        out.varint(len(tls))
        for kind, keys in tls.items():
            out.byte(['position', 'spacing', 'mix'].index(kind))
            if kind == 'mix':
                write_keys(out, keys, lambda k: (out.float(k.get('rotateMix', 1)), out.float(k.get('translateMix', 1))))
            else:
                write_keys(out, keys, lambda k, kind=kind: out.float(k.get(kind, 0)))

    deform = anim.get('deform', {})
    out.varint(len(deform))
    for skin_name, slot_map in deform.items():
        out.varint(skins.index(skin_name))
        out.varint(len(slot_map))
        for slot_name, atts in slot_map.items():
            out.varint(slots.index(slot_name))
            out.varint(len(atts))
            for key, keys in atts.items():
                out.ref(key)

                def deform_key(k):
                    values = k.get('vertices')
                    if values is None:
                        out.varint(0)
                        return
                    out.varint(len(values))
                    out.varint(k.get('offset', 0))
                    for v in values:
                        out.float(v)
                write_keys(out, keys, deform_key)

    draw_order = anim.get('drawOrder', anim.get('draworder', []))
    out.varint(len(draw_order))
    for key in draw_order:
        out.float(key.get('time', 0))
        offsets = key.get('offsets', [])
        out.varint(len(offsets))
        for change in offsets:
            out.varint(slots.index(change['slot']))
            out.varint(change['offset'])

    event_keys = anim.get('events', [])
    out.varint(len(event_keys))
    for key in event_keys:
        out.float(key.get('time', 0))
        data = doc['events'][key['name']]
        out.varint(events.index(key['name']))
        out.varint(key.get('int', data.get('int', 0)), positive=False)
        out.float(key.get('float', data.get('float', 0)))
        out.boolean('string' in key)
        if 'string' in key:
            out.string(key['string'])
        if data.get('audio') is not None:
            out.float(key.get('volume', data.get('volume', 1)))
            out.float(key.get('balance', data.get('balance', 0)))


def write(doc):
    refs = collect_refs(doc)
    out = Out({s: i for i, s in enumerate(refs)})
    sk = doc['skeleton']
    out.string(sk.get('hash'))
    out.string(sk.get('spine'))
    for k in ('x', 'y', 'width', 'height'):
        out.float(sk.get(k, 0))
    out.boolean(True)  # nonessential
    out.float(sk.get('fps', 30))
    out.string(sk.get('images'))
    out.string(sk.get('audio'))

    out.varint(len(refs))
    for s in refs:
        out.string(s)

    bones = [b['name'] for b in doc['bones']]
    out.varint(len(bones))
    for i, b in enumerate(doc['bones']):
        out.string(b['name'])
        if i > 0:
            out.varint(bones.index(b['parent']))
        for k, d in (('rotation', 0), ('x', 0), ('y', 0), ('scaleX', 1), ('scaleY', 1), ('shearX', 0),
                     ('shearY', 0), ('length', 0)):
            out.float(b.get(k, d))
        out.varint(TRANSFORM_MODES.index(b.get('transform', 'normal')))
        out.boolean(b.get('skin', False))
        out.int(rgba(b.get('color'), '9B9B9BFF'))

    slots = doc.get('slots', [])
    out.varint(len(slots))
    for s in slots:
        out.string(s['name'])
        out.varint(bones.index(s['bone']))
        out.int(rgba(s.get('color'), 'FFFFFFFF'))
        out.int(rgb(s['dark']) if 'dark' in s else -1)
        out.ref(s.get('attachment'))
        out.varint(BLEND_MODES.index(s.get('blend', 'normal')))

    def constraint_head(c):
        out.string(c['name'])
        out.varint(c.get('order', 0))
        out.boolean(c.get('skin', False))
        out.varint(len(c['bones']))
        for name in c['bones']:
            out.varint(bones.index(name))

    iks = doc.get('ik', [])
    out.varint(len(iks))
    for c in iks:
        constraint_head(c)
        out.varint(bones.index(c['target']))
        out.float(c.get('mix', 1))
        out.float(c.get('softness', 0))
        out.byte(1 if c.get('bendPositive', True) else 0xFF)
        out.boolean(c.get('compress', False))
        out.boolean(c.get('stretch', False))
        out.boolean(c.get('uniform', False))

    tcs = doc.get('transform', [])
    out.varint(len(tcs))
    for c in tcs:
        constraint_head(c)
        out.varint(bones.index(c['target']))
        out.boolean(c.get('local', False))
        out.boolean(c.get('relative', False))
        for k, d in (('rotation', 0), ('x', 0), ('y', 0), ('scaleX', 0), ('scaleY', 0), ('shearY', 0),
                     ('rotateMix', 1), ('translateMix', 1), ('scaleMix', 1), ('shearMix', 1)):
            out.float(c.get(k, d))

    slot_names = [s['name'] for s in slots]
    pcs = doc.get('path', [])
    out.varint(len(pcs))
    for c in pcs:
        constraint_head(c)
        out.varint(slot_names.index(c['target']))
        out.varint(POSITION_MODES.index(c.get('positionMode', 'percent')))
        out.varint(SPACING_MODES.index(c.get('spacingMode', 'length')))
        out.varint(ROTATE_MODES.index(c.get('rotateMode', 'tangent')))
        for k, d in (('rotation', 0), ('position', 0), ('spacing', 0), ('rotateMix', 1), ('translateMix', 1)):
            out.float(c.get(k, d))

    skins = doc.get('skins', [])
    default = [s for s in skins if s['name'] == 'default']
    if default:
        write_skin_slots(out, default[0], doc)
    else:
        out.varint(0)
    named = [s for s in skins if s['name'] != 'default']
    out.varint(len(named))
    ik_names = [c['name'] for c in iks]
    tc_names = [c['name'] for c in tcs]
    pc_names = [c['name'] for c in pcs]
    for skin in named:
        out.ref(skin['name'])
        for key, names in (('bones', bones), ('ik', ik_names), ('transform', tc_names), ('path', pc_names)):
            items = skin.get(key, [])
            out.varint(len(items))
            for item in items:
                out.varint(names.index(item))
        write_skin_slots(out, skin, doc)

    events = doc.get('events', {})
    out.varint(len(events))
    for name, e in events.items():
        out.ref(name)
        out.varint(e.get('int', 0), positive=False)
        out.float(e.get('float', 0))
        out.string(e.get('string', ''))
        out.string(e.get('audio'))
        if e.get('audio') is not None:
            out.float(e.get('volume', 1))
            out.float(e.get('balance', 0))

    anims = doc.get('animations', {})
    out.varint(len(anims))
    for name, anim in anims.items():
        out.string(name)
        write_animation(out, anim, doc)
    return bytes(out.b)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding='utf-8') as f:
        doc = json.load(f)
    data = write(doc)
    with open(argv[2], 'wb') as f:
        f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
