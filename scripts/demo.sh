#!/usr/bin/env bash
# Builds tamblor and shows it at work: an image built from two raw files and
# reported back, then a simulated ESP32 on a pseudo-terminal, whose MAC
# address tamblor reads, whose memory it saves to a file, and into whose flash
# it writes the image, reads it back and verifies it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build tamblor tamblor-sim >/dev/null
tamblor=$PWD/build/src/tamblor
sim=$PWD/build/sim/tamblor-sim

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export TAMBLOR_CONFIG_DIR=$work/settings  # the demo leaves the user's settings alone
printf 'tamblor demo: code for IRAM\n' >iram.bin
head -c 1000 /dev/zero | tr '\0' '\125' >dram.bin

run() { echo "\$ tamblor $*"; "$tamblor" "$@" </dev/null; echo; }
run -c ESP32 make_image -o demo.bin 0x40080000:iram.bin 0x3FFB0000:dram.bin
run image_info demo.bin

# The simulator prints one line naming its device, then serves until stopped.
"$sim" --chip 32 --link "$work/port" --idle-exit 60 >sim.out &
sim_pid=$!
for _ in $(seq 50); do [ -s sim.out ] && break; sleep 0.1; done
head -n 1 sim.out
echo
run -p "$work/port" read_mac
run -p "$work/port" -b 921600 dump_mem 0x3FF5A000L0x20:efuse.bin
od -A x -t x4 efuse.bin

# The flash actions run through the flasher stub, which tamblor places into the
# chip's RAM first (the simulator runs the stub's core for it).
run -p "$work/port" write_flash 0x10000:demo.bin
run -p "$work/port" read_flash "0x10000L$(stat -c %s demo.bin):readback.bin"
run -p "$work/port" verify_flash 0x10000:demo.bin
cmp demo.bin readback.bin && echo "readback.bin holds the image written"
