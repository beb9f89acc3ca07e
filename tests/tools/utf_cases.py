#!/usr/bin/python3
"""Random and edge-case inputs for the UTF-8/16/32 converters, with the verdict of
Python's strict codecs for each. Used by tests/unit/StringUtilsTest.cpp:

    utf_cases.py --seed N [--count M] > cases.txt

Each line: <src> <input units in hex> <verdict> [extras], units written at fixed
width (2, 4 or 8 hex digits per unit), '-' for nothing. Verdicts:
  ok  <utf8> <utf16> <utf32>                  the strict decode, in all three forms
  err <reason> <index> <utf8> <utf16> <utf32>   first error (unit index) and what
                                              decodes strictly before it
Extras: for UTF-8 input 'fix <utf8>' (decode with errors='ignore') and 'count <n>'
(characters before the first NUL, 0 when those are ill-formed); for UTF-32 input
with an error 'stop <index> <utf8> <utf16>': the units before the first surrogate
decoded with errors='replace' (UTF-8 out) and errors='ignore' (UTF-16 out).
"""
import argparse
import random
import sys

WIDTH = {8: 2, 16: 4, 32: 8}
CODEC = {8: 'utf-8', 16: 'utf-16-le', 32: 'utf-32-le'}


def units_to_bytes(src, units):
    return b''.join(u.to_bytes(src // 8, 'little') for u in units)


def hexu(src, units):
    return ''.join('%0*x' % (WIDTH[src], u) for u in units) or '-'


def forms(text):
    b8 = text.encode('utf-8')
    b16 = text.encode('utf-16-le')
    b32 = text.encode('utf-32-le')
    u16 = [int.from_bytes(b16[i:i + 2], 'little') for i in range(0, len(b16), 2)]
    u32 = [int.from_bytes(b32[i:i + 4], 'little') for i in range(0, len(b32), 4)]
    return '%s %s %s' % (hexu(8, list(b8)), hexu(16, u16), hexu(32, u32))


def reason_of(message):
    for key, token in (('unexpected end', 'end'), ('start byte', 'start'), ('continuation', 'continuation'),
                       ('surrogate', 'surrogate'), ('not in range', 'range'), ('illegal encoding', 'encoding')):
        if key in message:
            return token
    raise ValueError('unknown decode error: ' + message)


def verdict(src, units):
    data = units_to_bytes(src, units)
    width = src // 8
    fields = [str(src), hexu(src, units)]
    try:
        fields += ['ok', forms(data.decode(CODEC[src], 'strict'))]
    except UnicodeDecodeError as e:
        assert e.start % width == 0
        index = e.start // width
        before = data[:e.start].decode(CODEC[src], 'strict')
        fields += ['err', reason_of(e.reason), str(index), forms(before)]
        if src == 32:
            stop = next((i for i, u in enumerate(units) if 0xD800 <= u <= 0xDFFF), len(units))
            head = units_to_bytes(32, units[:stop])
            as8 = head.decode(CODEC[32], 'replace').encode('utf-8')
            as16 = head.decode(CODEC[32], 'ignore').encode('utf-16-le')
            fields += ['stop', str(stop), hexu(8, list(as8)),
                       hexu(16, [int.from_bytes(as16[i:i + 2], 'little') for i in range(0, len(as16), 2)])]
    if src == 8:
        fields += ['fix', hexu(8, list(data.decode('utf-8', 'ignore').encode('utf-8')))]
        try:
            count = len(data.split(b'\0')[0].decode('utf-8', 'strict'))
        except UnicodeDecodeError:
            count = 0
        fields += ['count', str(count)]
    return ' '.join(fields)


# ---- UTF-8 ----------------------------------------------------------------

def random_code_point(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.choice([0x00, 0x01, 0x41, 0x7F, 0x20, 0x0A]) if rng.random() < 0.3 else rng.randrange(0x20, 0x80)
    if kind == 1:
        return rng.choice([0x80, 0x7FF, 0xE9, 0x3B1]) if rng.random() < 0.3 else rng.randrange(0x80, 0x800)
    if kind in (2, 3):
        edges = [0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFEFF, 0xFFFE, 0xFFFF, 0x4E2D, 0x3000]
        if rng.random() < 0.3:
            return rng.choice(edges)
        c = rng.randrange(0x800, 0x10000)
        return c if not 0xD800 <= c <= 0xDFFF else c + 0x800
    edges = [0x10000, 0x10FFFF, 0x1F600, 0x1F1E8, 0xFFFFF, 0x100000]
    return rng.choice(edges) if rng.random() < 0.3 else rng.randrange(0x10000, 0x110000)


def cont(rng):
    return rng.randrange(0x80, 0xC0)


def bad_utf8_piece(rng):
    kind = rng.randrange(11)
    if kind == 0:  # overlong two-byte forms
        return [rng.choice([0xC0, 0xC1]), cont(rng)]
    if kind == 1:  # overlong three-byte forms
        return [0xE0, rng.randrange(0x80, 0xA0), cont(rng)]
    if kind == 2:  # overlong four-byte forms
        return [0xF0, rng.randrange(0x80, 0x90), cont(rng), cont(rng)]
    if kind == 3:  # encoded surrogates
        return [0xED, rng.randrange(0xA0, 0xC0), cont(rng)]
    if kind == 4:  # above U+10FFFF
        return rng.choice([[0xF4, rng.randrange(0x90, 0xC0), cont(rng), cont(rng)],
                           [rng.randrange(0xF5, 0xF8), cont(rng), cont(rng), cont(rng)]])
    if kind == 5:  # five- and six-byte forms
        lead = rng.choice([0xF8, 0xFB, 0xFC, 0xFD])
        return [lead] + [cont(rng) for _ in range(4 if lead < 0xFC else 5)]
    if kind == 6:
        return [rng.choice([0xFE, 0xFF])]
    if kind == 7:  # stray continuation bytes
        return [cont(rng) for _ in range(rng.randrange(1, 4))]
    if kind == 8:  # truncated character
        full = list(chr(random_code_point(rng) | 0x800).encode('utf-8', 'surrogatepass'))
        return full[:rng.randrange(1, len(full))] if len(full) > 1 else [0xE4]
    if kind == 9:  # lead byte followed by something that does not continue it
        return [rng.choice([0xC3, 0xE4, 0xF0, 0xF4]), rng.choice([0x41, 0x00, 0xC3, 0xE4])]
    return [rng.randrange(256) for _ in range(rng.randrange(1, 5))]


def random_utf8(rng):
    if rng.random() < 0.1:
        return [rng.randrange(256) for _ in range(rng.randrange(0, 12))]
    out = []
    bad_rate = rng.choice([0.0, 0.05, 0.2, 0.5])
    for _ in range(rng.randrange(0, 10)):
        if rng.random() < bad_rate:
            out += bad_utf8_piece(rng)
        else:
            out += list(chr(random_code_point(rng)).encode('utf-8'))
    if rng.random() < 0.1:  # input ending inside a character
        full = list(chr(rng.randrange(0x800, 0xD800)).encode('utf-8')) + [cont(rng)]
        out += full[:rng.randrange(1, len(full) - 1)]
    return out


EDGE_UTF8 = [
    [], [0x41], [0xC0, 0x80], [0xC1, 0xBF], [0xC2, 0x80], [0xDF, 0xBF], [0xE0, 0x80, 0x80], [0xE0, 0x9F, 0xBF],
    [0xE0, 0xA0, 0x80], [0xED, 0x9F, 0xBF], [0xED, 0xA0, 0x80], [0xED, 0xBF, 0xBF], [0xEE, 0x80, 0x80],
    [0xEF, 0xBF, 0xBF], [0xF0, 0x8F, 0xBF, 0xBF], [0xF0, 0x90, 0x80, 0x80], [0xF0, 0x9F, 0x98, 0x80],
    [0xF4, 0x8F, 0xBF, 0xBF], [0xF4, 0x90, 0x80, 0x80], [0xF5, 0x80, 0x80, 0x80], [0xF7, 0xBF, 0xBF, 0xBF],
    [0xF8, 0x88, 0x80, 0x80, 0x80], [0xFC, 0x84, 0x80, 0x80, 0x80, 0x80], [0xFE], [0xFF], [0x80], [0xBF],
    [0x41, 0xE4], [0x41, 0xE4, 0xB8], [0xE4, 0xB8, 0xAD], [0x41, 0xFF, 0x42], [0xE0, 0x80], [0xC0], [0xF8],
    [0xF0, 0x9F, 0x98], [0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80], [0x41, 0x00, 0x42], [0x00], [0xE4, 0x00, 0xAD],
    [0xEF, 0xBB, 0xBF, 0x41],
]

# ---- UTF-16 ---------------------------------------------------------------


def random_utf16(rng):
    out = []
    bad_rate = rng.choice([0.0, 0.1, 0.3])
    for _ in range(rng.randrange(0, 10)):
        if rng.random() < bad_rate:
            kind = rng.randrange(4)
            if kind == 0:
                out.append(rng.randrange(0xD800, 0xDC00))  # lone high
            elif kind == 1:
                out.append(rng.randrange(0xDC00, 0xE000))  # lone low
            elif kind == 2:
                out += [rng.randrange(0xDC00, 0xE000), rng.randrange(0xD800, 0xDC00)]  # reversed pair
            else:
                out += [rng.randrange(0xD800, 0xDC00), rng.choice([0x41, 0xD800, 0xFFFF, 0x0000])]
        else:
            c = random_code_point(rng)
            b = chr(c).encode('utf-16-le')
            out += [int.from_bytes(b[i:i + 2], 'little') for i in range(0, len(b), 2)]
    if rng.random() < 0.1:
        out.append(rng.randrange(0xD800, 0xDC00))  # high surrogate as the last unit
    return out


EDGE_UTF16 = [
    [], [0xD800], [0xDBFF], [0xDC00], [0xDFFF], [0xD83D, 0xDE00], [0xD800, 0xDC00], [0xDBFF, 0xDFFF],
    [0xDE00, 0xD83D], [0x41, 0xD800], [0xD800, 0x41], [0xD800, 0xD800, 0xDC00], [0xD7FF], [0xE000], [0xFFFF],
    [0x0000], [0x007F, 0x0080, 0x07FF, 0x0800], [0xFEFF], [0x41, 0xDC00, 0x42],
]

# ---- UTF-32 ---------------------------------------------------------------


def random_utf32(rng):
    out = []
    bad_rate = rng.choice([0.0, 0.1, 0.3])
    for _ in range(rng.randrange(0, 10)):
        if rng.random() < bad_rate:
            kind = rng.randrange(3)
            if kind == 0:
                out.append(rng.randrange(0xD800, 0xE000))
            elif kind == 1:
                out.append(rng.choice([0x110000, 0x110001, 0x1FFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]))
            else:
                out.append(rng.randrange(0x110000, 1 << 32))
        else:
            out.append(random_code_point(rng))
    return out


EDGE_UTF32 = [
    [], [0x0], [0x7F], [0x80], [0x7FF], [0x800], [0xFFFF], [0x10000], [0x10FFFF], [0x110000], [0xD800], [0xDFFF],
    [0xFFFFFFFF], [0x1F600], [0x41, 0x110000, 0x42], [0x41, 0xD800, 0x42], [0x110000, 0x41, 0xDC00, 0x42],
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--seed', type=int, required=True)
    parser.add_argument('--count', type=int, default=1500, help='random cases per input encoding')
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = sys.stdout
    out.write('# utf_cases.py --seed %d --count %d\n' % (args.seed, args.count))
    for src, edges, make in ((8, EDGE_UTF8, random_utf8), (16, EDGE_UTF16, random_utf16),
                             (32, EDGE_UTF32, random_utf32)):
        for units in edges:
            out.write(verdict(src, units) + '\n')
        for _ in range(args.count):
            out.write(verdict(src, make(rng)) + '\n')


if __name__ == '__main__':
    main()
