#!/usr/bin/env python3
"""Ogg pages and packets, for making damaged audio fixtures: lists a file's pages and
packets, and changes bytes inside a packet with the page checksums made valid again, so
that a reader gets past the page layer and meets the damage where it lies.

    ogg_pages.py list FILE
    ogg_pages.py flip FILE OUT --packet N --offset K [--xor X]

Packets are counted from 0 over the whole file (a Vorbis stream section starts with its
identification, comment and setup headers: packets 0, 1 and 2 of the first section).
Standard library only."""
import argparse
import struct
import sys

_TABLE = []
for _i in range(256):
    _c = _i << 24
    for _ in range(8):
        _c = ((_c << 1) ^ 0x04C11DB7) if _c & 0x80000000 else (_c << 1)
    _TABLE.append(_c & 0xFFFFFFFF)


def crc(data):
    """Ogg's page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, from 0."""
    c = 0
    for b in data:
        c = ((c << 8) & 0xFFFFFFFF) ^ _TABLE[(c >> 24) ^ b]
    return c


class Page:
    def __init__(self, start, header_size, lacing):
        self.start = start
        self.header_size = header_size
        self.lacing = lacing

    @property
    def body(self):
        return self.start + self.header_size

    @property
    def end(self):
        return self.body + sum(self.lacing)


def pages(data):
    out = []
    at = 0
    while at < len(data):
        if data[at:at + 4] != b'OggS' or at + 27 > len(data):
            raise ValueError('no Ogg page at byte %d' % at)
        count = data[at + 26]
        lacing = list(data[at + 27:at + 27 + count])
        page = Page(at, 27 + count, lacing)
        if page.end > len(data):
            raise ValueError('page at byte %d runs past the end' % at)
        out.append(page)
        at = page.end
    return out


def packets(data):
    """Each packet as a list of (page index, file offset, length) pieces."""
    out = []
    current = []
    for index, page in enumerate(pages(data)):
        at = page.body
        for value in page.lacing:
            if value:
                current.append((index, at, value))
            at += value
            if value < 255:
                out.append(current)
                current = []
    if current:
        out.append(current)
    return out


def refresh(data, page):
    """Writes the page's checksum again (data: bytearray)."""
    data[page.start + 22:page.start + 26] = b'\0\0\0\0'
    struct.pack_into('<I', data, page.start + 22, crc(bytes(data[page.start:page.end])))


def packet_offset(data, packet, offset):
    """File offset and page index of byte `offset` of packet `packet`."""
    for page_index, at, length in packets(data)[packet]:
        if offset < length:
            return at + offset, page_index
        offset -= length
    raise ValueError('packet %d is shorter than that' % packet)


def flip(data, packet, offset, xor):
    data = bytearray(data)
    at, page_index = packet_offset(data, packet, offset)
    data[at] ^= xor
    refresh(data, pages(data)[page_index])
    return bytes(data)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest='command', required=True)
    listing = sub.add_parser('list')
    listing.add_argument('file')
    change = sub.add_parser('flip')
    change.add_argument('file')
    change.add_argument('out')
    change.add_argument('--packet', type=int, required=True)
    change.add_argument('--offset', type=int, required=True)
    change.add_argument('--xor', type=lambda v: int(v, 0), default=1)
    args = parser.parse_args(argv)
    data = open(args.file, 'rb').read()
    if args.command == 'list':
        for index, page in enumerate(pages(data)):
            granule, serial, sequence = struct.unpack_from('<qII', data, page.start + 6)
            print('page %d at %d: flags %d granule %d serial %d sequence %d, %d body bytes' %
                  (index, page.start, data[page.start + 5], granule, serial, sequence, sum(page.lacing)))
        for index, pieces in enumerate(packets(data)):
            first = pieces[0][1] if pieces else -1
            print('packet %d at %d: %d bytes' % (index, first, sum(p[2] for p in pieces)))
        return 0
    open(args.out, 'wb').write(flip(data, args.packet, args.offset, args.xor))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
