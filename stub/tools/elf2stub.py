#!/usr/bin/env python3
"""Turns a linked stub ELF into a stub image, and checks stub images.

An image is the loader's firmware layout with the 8-byte header only: magic 0xE9, segment
count 3, flash mode and size bytes 0, entry; then the code segment (instruction RAM), the data
segment (data RAM) and an empty segment at the start of the stub's uninitialised RAM, each as
address, length, data, with lengths padded to whole words.

  elf2stub.py build ID IN.elf OUT.bin    convert and check
  elf2stub.py check ID IMAGE.bin ...     check committed images
"""
import struct
import sys

MAGIC = 0xE9
HEADER_LEN = 8
MIN_IMAGE_LEN = 24  # the host's header check wants at least this many bytes

MARGIN = 0x1000  # kept free on either side of RAM that the ROM uses

# Per stub id: instruction bus RAM, data bus RAM, the offset from a data address to the same byte on
# the instruction bus (None where the two buses reach different memories), and the RAM the ROM
# loader uses in download mode, as data bus ranges (its data, stack and buffers).
CHIPS = {
    # ESP8266: ROM data (flashchip 0x3FFFC714, UartDev 0x3FFFDE10) and stack above 0x3FFFC000; the
    # first 256 bytes of data RAM are left alone as well.
    66: ([(0x40100000, 0x40108000)], [(0x3FFE8100, 0x40000000)], None, [(0x3FFFC000, 0x40000000)]),
    # ESP32: ROM data (g_rom_flashchip 0x3FFAE270), the download buffer at 0x3FFC0000 (seen on
    # silicon), ROM data and stack from 0x3FFE0000 (UartDev 0x3FFE019C, stack 0x3FFE3F20).
    32: ([(0x40080000, 0x400A0000)], [(0x3FFAE000, 0x40000000)], None,
         [(0x3FFAE000, 0x3FFB0000), (0x3FFC0000, 0x3FFC2800), (0x3FFE0000, 0x40000000)]),
    # ESP32-S2: the ROM's static buffer from the end of the bootloader's data, its stack 0x3FFFE70C.
    2: ([(0x40020000, 0x40070000)], [(0x3FFB0000, 0x40000000)], 0x70000, [(0x3FFEAB00, 0x40000000)]),
    # S3, C3, C2, C6, H2: ROM stack and data above the bootloader's usable data RAM end.
    9: ([(0x40378000, 0x403E0000)], [(0x3FC88000, 0x3FCF0000)], 0x6F0000, [(0x3FCE9700, 0x3FCF0000)]),
    5: ([(0x40380000, 0x403E0000)], [(0x3FC80000, 0x3FCE0000)], 0x700000, [(0x3FCDC710, 0x3FCE0000)]),
    12: ([(0x40380000, 0x403C0000)], [(0x3FCA0000, 0x3FCE0000)], 0x6E0000, [(0x3FCDCB70, 0x3FCE0000)]),
    13: ([(0x40800000, 0x40880000)], [(0x40800000, 0x40880000)], 0, [(0x4087C610, 0x40880000)]),
    16: ([(0x40800000, 0x40850000)], [(0x40800000, 0x40850000)], 0, [(0x4084CFD0, 0x40850000)]),
    # ESP32-P4: the ROM's stack and data of both revisions (below 3.0 and from 3.0 on).
    18: ([(0x4FF00000, 0x4FFC0000)], [(0x4FF00000, 0x4FFC0000)], 0,
         [(0x4FF3ABD0, 0x4FF40000), (0x4FFBCFC0, 0x4FFC0000)]),
}


def subtract(ranges, holes):
    """The parts of ranges that keep MARGIN away from every hole."""
    out = list(ranges)
    for hole_lo, hole_hi in holes:
        lo, hi = hole_lo - MARGIN, hole_hi + MARGIN
        out = [piece for a, b in out for piece in ((a, min(b, lo)), (max(a, hi), b)) if piece[0] < piece[1]]
    return out


def usable(stub_id):
    """Instruction and data bus ranges the stub may use, and the bus offset."""
    iram, dram, alias, rom = CHIPS[stub_id]
    rom_iram = [(lo + alias, hi + alias) for lo, hi in rom] if alias is not None else []
    return subtract(iram, rom_iram), subtract(dram, rom), alias


class Elf:
    def __init__(self, data):
        if data[:4] != b'\x7fELF' or data[4] != 1 or data[5] != 1:
            raise ValueError('not a little-endian 32-bit ELF file')
        self.data = data
        (self.entry, _phoff, shoff) = struct.unpack_from('<III', data, 24)
        (shentsize, shnum, shstrndx) = struct.unpack_from('<HHH', data, 46)
        raw = [struct.unpack_from('<IIIIIIIIII', data, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx]
        self.sections = {}
        for name, stype, _flags, addr, offset, size, link, _info, _align, entsize in raw:
            end = data.index(b'\0', names[4] + name)
            self.sections[data[names[4] + name:end].decode()] = (stype, addr, offset, size, link, entsize)

    def section(self, name):
        stype, addr, offset, size, _link, _entsize = self.sections[name]
        body = b'' if stype == 8 else self.data[offset:offset + size]  # SHT_NOBITS has no bytes
        return addr, size, body

    def symbol(self, wanted):
        _t, _a, offset, size, link, entsize = self.sections['.symtab']
        strtab = self.sections_by_index(link)
        for i in range(size // entsize):
            name, value = struct.unpack_from('<II', self.data, offset + i * entsize)
            end = self.data.index(b'\0', strtab + name)
            if self.data[strtab + name:end].decode() == wanted:
                return value
        raise KeyError(wanted)

    def sections_by_index(self, index):
        shoff = struct.unpack_from('<I', self.data, 32)[0]
        shentsize = struct.unpack_from('<H', self.data, 46)[0]
        return struct.unpack_from('<IIIIII', self.data, shoff + index * shentsize)[4]


def pad4(body):
    return body + b'\0' * (-len(body) % 4)


def inside(ranges, start, end):
    return any(lo <= start and end <= hi for lo, hi in ranges)


def build(stub_id, elf_path, out_path):
    elf = Elf(open(elf_path, 'rb').read())
    code_addr, _n, code = elf.section('.text')
    data_addr, _n, data = elf.section('.data')
    bss_addr = elf.section('.bss')[0]
    ram_end = elf.symbol('_stack_top')
    image = struct.pack('<BBBBI', MAGIC, 3, 0, 0, elf.entry)
    for addr, body in ((code_addr, pad4(code)), (data_addr, pad4(data)), (bss_addr, b'')):
        image += struct.pack('<II', addr, len(body)) + body
    image += b'\0' * max(0, MIN_IMAGE_LEN - len(image))
    check(stub_id, image, ram=(data_addr, ram_end))
    with open(out_path, 'wb') as f:
        f.write(image)


def check(stub_id, image, ram=None):
    """Raises ValueError unless the image is well formed and lies in the chip's usable RAM."""
    iram, dram, alias = usable(stub_id)
    if len(image) < MIN_IMAGE_LEN or image[0] != MAGIC or not 1 <= image[1] <= 16 or image[2] >= 4:
        raise ValueError('bad image header')
    if image[1] != 3 or image[3] != 0:
        raise ValueError('a stub image has three segments and zero flash bytes')
    entry = struct.unpack_from('<I', image, 4)[0]
    pos, segments = HEADER_LEN, []
    for _ in range(image[1]):
        if pos + 8 > len(image):
            raise ValueError('segment record past the end')
        addr, length = struct.unpack_from('<II', image, pos)
        if length % 4 or addr % 4:
            raise ValueError('segment at 0x%X is not word aligned' % addr)
        pos += 8 + length
        if pos > len(image):
            raise ValueError('segment data past the end')
        segments.append((addr, length))
    if any(image[pos:]):
        raise ValueError('bytes after the last segment')
    (code, clen), (data, dlen), (bss, blen) = segments
    if not inside(iram, code, code + clen) or not code <= entry < code + clen:
        raise ValueError('code segment or entry outside instruction RAM')
    if not inside(dram, data, data + dlen) or blen != 0 or not inside(dram, bss, bss):
        raise ValueError('data segments outside data RAM')
    lo, hi = ram if ram else (data, max(data + dlen, bss))
    if not inside(dram, lo, hi):
        raise ValueError('stub RAM 0x%X..0x%X outside data RAM' % (lo, hi))
    if alias is not None and code - alias < hi and lo < code + clen - alias:
        raise ValueError('code and data share memory')


def main(argv):
    if len(argv) == 5 and argv[1] == 'build':
        build(int(argv[2]), argv[3], argv[4])
        return 0
    if len(argv) >= 4 and argv[1] == 'check':
        for path in argv[3:]:
            check(int(argv[2]), open(path, 'rb').read())
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv))
    except (ValueError, KeyError, OSError) as e:
        sys.stderr.write('elf2stub: %s\n' % e)
        sys.exit(1)
