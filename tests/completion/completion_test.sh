#!/usr/bin/env bash
# The bash completion as bash runs it: each case sets the words of a command
# line, calls the completion function and compares COMPREPLY.
# Usage: completion_test.sh path/to/tamblor.bash
set -u
source "$1"

dev=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$dev" "$work"' EXIT
mkdir -p "$dev/serial/by-id"
touch "$dev/ttyUSB0" "$dev/ttyACM0"
ln -s ../../ttyUSB0 "$dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0"
touch "$work/app.bin" "$work/app.elf" "$work/notes.txt"
export _TAMBLOR_DEV=$dev
cd "$work"

failures=0
# expect "what" "expected words, one per line" word ...
expect() {
    local what=$1 expected=$2
    shift 2
    COMP_WORDS=(tamblor "$@")
    COMP_CWORD=$#
    _tamblor
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}")
    if [ "$got" != "$expected" ]; then
        printf 'FAIL %s\n  expected: %s\n  got:      %s\n' "$what" "${expected//$'\n'/ }" "${got//$'\n'/ }"
        failures=$((failures + 1))
    fi
}

expect "actions by prefix" $'read_mem\nread_flash\nread_flash_status\nread_mac' read
expect "action after options" $'write_mem\nwrite_flash\nwrite_flash_status' -p /dev/ttyUSB0 -b 921600 wri
expect "options" $'-fm\n-fs\n-ff\n-fa' -f
expect "chip names, any case" $'ESP32C3\nESP32C6\nESP32C2' -c esp32c
expect "ports, by-id first, then list and all" "$dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0"$'\n'"$dev/ttyUSB0"$'\n'"$dev/ttyACM0"$'\nlist\nall\nrfc2217://\nsocket://' -p ""
expect "network ports by their scheme" $'rfc2217://' -p rf
expect "help" $'-h' -h
expect "start the application" $'-r' -r
expect "action after -r, which takes no value" $'erase_region\nerase_flash' -r erase
expect "monitor options" $'-m\n-mb' -m
expect "action after the monitor's rate" $'monitor' -mb 74880 mon
expect "flash size" $'4MB' elf2image -fs 4
expect "file arguments after the action" $'app.bin\napp.elf' write_flash app
expect "files for -i" $'app.elf' elf2image -i app.e
expect "unknown prefix" "" frobnicate

if [ $failures -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "all cases passed"
