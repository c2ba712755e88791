#!/usr/bin/env python3
"""The image check keeps a stub out of the RAM each ROM loader uses, with a margin.

  elf2stub_test.py IMAGE_DIR
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf2stub  # noqa: E402


def moved(image, data_address):
    """The image with its data and third segment moved to data_address."""
    out = bytearray(image)
    code_len = struct.unpack_from('<I', out, 12)[0]
    data_at = 16 + code_len
    old, data_len = struct.unpack_from('<II', out, data_at)
    third_at = data_at + 8 + data_len
    struct.pack_into('<I', out, data_at, data_address)
    struct.pack_into('<I', out, third_at, struct.unpack_from('<I', out, third_at)[0] - old + data_address)
    return bytes(out)


def main(image_dir):
    esp32 = open(os.path.join(image_dir, 'stub_32.bin'), 'rb').read()
    c3 = open(os.path.join(image_dir, 'stub_5.bin'), 'rb').read()
    cases = [
        ('ESP32 data in the ROM download buffer', 32, moved(esp32, 0x3FFC0000), False),
        ('ESP32 data within the margin behind it', 32, moved(esp32, 0x3FFC3000), False),
        ('ESP32 data past the margin', 32, moved(esp32, 0x3FFC3800), True),
        ('ESP32 data in the ROM data below 0x3FFB0000', 32, moved(esp32, 0x3FFAF000), False),
        ('C3 data in the ROM stack', 5, moved(c3, 0x3FCDD000), False),
        ('C3 data just below the margin', 5, moved(c3, 0x3FCDB000), True),
    ]
    failed = 0
    for name, stub_id, image, accepted in cases:
        try:
            elf2stub.check(stub_id, image)
            ok = accepted
        except ValueError:
            ok = not accepted
        if not ok:
            failed += 1
            print('FAIL: %s (%s expected)' % (name, 'accepted' if accepted else 'refused'))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
