#!/usr/bin/env python3
"""Compiles the flasher stub images into the program: a C++ table for the POSIX build and an
RCDATA script for the Windows build, both from res/stubs/stub_<id>.bin.

  gen_stub_images.py STUB_DIR --cpp OUT.cpp --rc OUT.rc ID...
"""
import argparse
import os


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('stub_dir')
    parser.add_argument('--cpp', required=True)
    parser.add_argument('--rc', required=True)
    parser.add_argument('ids', nargs='+', type=int)
    args = parser.parse_args()

    cpp = ['// Generated from res/stubs/ by res/gen_stub_images.py; do not edit.',
           '#include "platform/linux/stub_images.h"', '', 'namespace tamblor::posix {', '']
    rc = ['// Generated from res/stubs/ by res/gen_stub_images.py; do not edit.',
          '// The flasher stub images, RCDATA resources named by their stub id.']
    for stub_id in args.ids:
        path = os.path.join(args.stub_dir, 'stub_%d.bin' % stub_id)
        data = open(path, 'rb').read()
        cpp.append('static const std::uint8_t stub_%d[%d] = {' % (stub_id, len(data)))
        for i in range(0, len(data), 16):
            cpp.append('    ' + ', '.join('0x%02X' % b for b in data[i:i + 16]) + ',')
        cpp.append('};')
        rc.append('%d RCDATA "stubs/stub_%d.bin"' % (stub_id, stub_id))
    cpp += ['', 'const StubImage stub_images[] = {']
    cpp += ['    {%d, stub_%d, sizeof stub_%d},' % (i, i, i) for i in args.ids]
    cpp += ['    {0, nullptr, 0},', '};', '', '}  // namespace tamblor::posix', '']
    with open(args.cpp, 'w') as f:
        f.write('\n'.join(cpp))
    with open(args.rc, 'w') as f:
        f.write('\n'.join(rc) + '\n')


if __name__ == '__main__':
    main()
