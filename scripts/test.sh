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
# stub images, which a test compares with res/stubs/, and unicorn runs the RISC-V ones.
scripts/setup.sh binutils-xtensa-lx106 gcc-xtensa-lx106 gcc-riscv64-unknown-elf libunicorn-dev
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
ninja -C "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
