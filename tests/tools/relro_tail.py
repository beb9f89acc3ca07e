#!/usr/bin/python3
"""A shared library whose RELRO ends in the middle of a page, with writable data after it
on that page (as a library linked with a small common page size has), for the import
redirection test. Standard library only.

    relro_tail.py script LINKER OUT   writes LINKER's default shared-library script with
                                      room after RELRO: the data starts on its last page;
    relro_tail.py patch LIBRARY       ends the library's PT_GNU_RELRO where its data starts
                                      (the linker extends it to the page's end).
"""
import struct
import subprocess
import sys

PT_GNU_RELRO = 0x6474E552
SHT_PROGBITS = 1
RELRO_ROOM = 64  # bytes of data on RELRO's last page


def write_script(linker, out):
    text = subprocess.run([linker, "--verbose", "-shared", "-z", "relro", "-z", "now"], check=True,
                          capture_output=True, text=True).stdout
    marker = "=" * 50
    script = text.split(marker)[1]
    end = "DATA_SEGMENT_RELRO_END (0, .)"
    if end not in script:
        sys.exit("relro_tail.py: the linker's script has no %s" % end)
    with open(out, "w") as f:
        f.write(script.replace(end, "DATA_SEGMENT_RELRO_END (%d, .)" % RELRO_ROOM))


def patch(path):
    with open(path, "r+b") as f:
        elf = bytearray(f.read())
        if elf[:4] != b"\x7fELF" or elf[4] != 2 or elf[5] != 1:
            sys.exit("relro_tail.py: %s is no 64-bit little-endian ELF file" % path)
        phoff, shoff = struct.unpack_from("<QQ", elf, 0x20)
        phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", elf, 0x36)
        names_offset = struct.unpack_from("<Q", elf, shoff + shstrndx * shentsize + 0x18)[0]
        data = None
        for i in range(shnum):
            header = shoff + i * shentsize
            name, kind = struct.unpack_from("<II", elf, header)
            end = elf.index(b"\0", names_offset + name)
            if elf[names_offset + name:end] == b".data" and kind == SHT_PROGBITS:
                data = struct.unpack_from("<Q", elf, header + 0x10)[0]
        if data is None:
            sys.exit("relro_tail.py: %s has no .data" % path)
        for i in range(phnum):
            header = phoff + i * phentsize
            if struct.unpack_from("<I", elf, header)[0] != PT_GNU_RELRO:
                continue
            vaddr = struct.unpack_from("<Q", elf, header + 0x10)[0]
            if not vaddr < data or data % 4096 == 0:
                sys.exit("relro_tail.py: the data of %s does not share RELRO's last page" % path)
            struct.pack_into("<QQ", elf, header + 0x20, data - vaddr, data - vaddr)  # p_filesz, p_memsz
            f.seek(0)
            f.write(elf)
            return
        sys.exit("relro_tail.py: %s has no PT_GNU_RELRO" % path)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "script":
        write_script(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "patch":
        patch(sys.argv[2])
    else:
        sys.exit(__doc__)
