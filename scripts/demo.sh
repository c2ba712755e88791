#!/usr/bin/env bash
# Builds tamblor and shows it at work: an image built from two raw files and
# reported back.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build tamblor >/dev/null
tamblor=$PWD/build/src/tamblor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'tamblor demo: code for IRAM\n' >iram.bin
head -c 1000 /dev/zero | tr '\0' '\125' >dram.bin

run() { echo "\$ tamblor $*"; "$tamblor" "$@"; echo; }
run -c ESP32 make_image -o demo.bin 0x40080000:iram.bin 0x3FFB0000:dram.bin
run image_info demo.bin
