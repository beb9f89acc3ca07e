"""Makes enciphered script files (".jsc") the way a game's build tools do, independently
of the engine: Python's gzip module for the compression, and XXTEA written here from the
published algorithm (checked against tests/data/xxtea_vectors.txt).

As a program: jsc.py --key KEY [--gzip] IN OUT [IN OUT ...]
"""
import argparse
import gzip
import struct
import sys

DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def _words(data):
    padded = data + b"\0" * (-len(data) % 4)
    return list(struct.unpack("<%dI" % (len(padded) // 4), padded))


def _key_words(key):
    return list(struct.unpack("<4I", (key + b"\0" * 16)[:16]))


def _mx(total, y, z, p, e, k):
    return ((((z >> 5) ^ (y << 2) & MASK) + ((y >> 3) ^ (z << 4) & MASK)) ^ ((total ^ y) + (k[(p & 3) ^ e] ^ z))) & MASK


def encipher_block(v, k):
    """XXTEA over the word list v in place (blocks of fewer than two words stay)."""
    n = len(v)
    if n < 2:
        return v
    total = 0
    z = v[n - 1]
    for _ in range(6 + 52 // n):
        total = (total + DELTA) & MASK
        e = (total >> 2) & 3
        for p in range(n):
            y = v[(p + 1) % n]
            v[p] = (v[p] + _mx(total, y, z, p, e, k)) & MASK
            z = v[p]
    return v


def decipher_block(v, k):
    n = len(v)
    if n < 2:
        return v
    rounds = 6 + 52 // n
    total = (rounds * DELTA) & MASK
    y = v[0]
    for _ in range(rounds):
        e = (total >> 2) & 3
        for p in range(n - 1, -1, -1):
            z = v[p - 1] if p > 0 else v[n - 1]
            v[p] = (v[p] - _mx(total, y, z, p, e, k)) & MASK
            y = v[p]
        total = (total - DELTA) & MASK
    return v


def xxtea_encrypt(data, key):
    """The byte-buffer form: data words plus a length word, enciphered as one block."""
    v = _words(data) + [len(data)]
    return struct.pack("<%dI" % len(v), *encipher_block(v, _key_words(key)))


def xxtea_decrypt(data, key):
    """Plaintext, or None when the stored length does not fit (wrong key, damage)."""
    if not data:
        return None
    v = decipher_block(_words(data), _key_words(key))
    n = len(v)
    stored = v[-1]
    if stored < 4 * n - 7 or stored > 4 * n - 4:
        return None
    return struct.pack("<%dI" % n, *v)[:stored]


def make_jsc(script, key, compress=True):
    """Enciphered script file bytes: gzip inside (when compress), XXTEA outside."""
    if isinstance(script, str):
        script = script.encode("utf-8")
    if isinstance(key, str):
        key = key.encode("utf-8")
    plain = gzip.compress(script, mtime=0) if compress else script
    return xxtea_encrypt(plain, key)


def check_vectors(path):
    """Raises AssertionError unless this XXTEA reproduces every vector in the file."""
    def unhex(field):
        return b"" if field == "-" else bytes.fromhex(field)

    count = 0
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            key, plain, cipher = (unhex(x) for x in fields[1:4])
            if fields[0] == "block":
                words = _words(plain)
                got = struct.pack("<%dI" % len(words), *encipher_block(words, _key_words(key)))
                back = decipher_block(_words(cipher), _key_words(key))
                assert struct.pack("<%dI" % len(back), *back) == plain, line
            else:
                got = xxtea_encrypt(plain, key)
                assert xxtea_decrypt(cipher, key) == plain, line
            assert got == cipher, line
            count += 1
    assert count > 0, "no vectors in %s" % path
    return count


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--key", required=True)
    parser.add_argument("--gzip", action="store_true")
    parser.add_argument("files", nargs="+", help="IN OUT pairs")
    args = parser.parse_args(argv)
    if len(args.files) % 2:
        parser.error("files come in IN OUT pairs")
    for src, dst in zip(args.files[0::2], args.files[1::2]):
        with open(src, "rb") as f:
            data = f.read()
        with open(dst, "wb") as f:
            f.write(make_jsc(data, args.key, args.gzip))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
