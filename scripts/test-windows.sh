#!/usr/bin/env bash
# Builds tamblor.exe with mingw-w64 and runs the end-to-end suite against it
# under wine, in a fresh wine prefix inside the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine xvfb xauth locales
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTAMBLOR_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-win tamblor
# The Linux side of the tests (the e2e runner and the simulator).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build tamblor_e2e tamblor-sim

export WINEPREFIX=$PWD/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1  # one server for all runs keeps each start quick
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1

# wine follows the Linux locale, which must exist for the German cases.
export LOCPATH=$PWD/build-win/locale
[ -d "$LOCPATH/de_DE.UTF-8" ] || { mkdir -p "$LOCPATH" && localedef -i de_DE -f UTF-8 "$LOCPATH/de_DE.UTF-8"; }

wine build-win/src/tamblor.exe >/dev/null  # the first start in a new prefix is slow
TAMBLOR_E2E_TAMBLOR=$PWD/build-win/src/tamblor.exe build/tests/tamblor_e2e
