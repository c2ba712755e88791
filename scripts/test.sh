#!/usr/bin/env bash
# Builds tamblor and its simulator and runs the whole test suite.
# Usage: scripts/test.sh [--sanitize]   (--sanitize: ASan + UBSan build in build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLOR_TESTS=ON -DTAMBLOR_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DCMAKE_BUILD_TYPE=Debug -DTAMBLOR_SANITIZE=ON -DTAMBLOR_TESTS=ON -DTAMBLOR_WERROR=ON)
fi

# elf2image and its tests run the Xtensa toolchain; the cross compilers also rebuild the flasher
# stub images, which a test compares with res/stubs/; unicorn runs the RISC-V ones and
# qemu-system-xtensa (qemu-system-misc) the Xtensa ones.
scripts/setup.sh binutils-xtensa-lx106 gcc-xtensa-lx106 gcc-riscv64-unknown-elf libunicorn-dev qemu-system-misc
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
# TAMBLOR_JOBS caps the parallel jobs on a shared machine.
jobs=${TAMBLOR_JOBS:-$(nproc)}
ninja -C "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
