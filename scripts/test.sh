#!/usr/bin/env bash
# Builds tamblor and its simulator and runs the whole test suite.
# Usage: scripts/test.sh [--sanitize]   (--sanitize: ASan + UBSan build in build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DCMAKE_BUILD_TYPE=Debug -DTAMBLOR_SANITIZE=ON)
fi

# The cross compilers rebuild the flasher stub images, which a test compares with res/stubs/;
# unicorn runs the RISC-V ones.
scripts/setup.sh gcc-riscv64-unknown-elf gcc-xtensa-lx106 binutils-xtensa-lx106 libunicorn-dev
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
ninja -C "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
