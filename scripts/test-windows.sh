#!/usr/bin/env bash
# Builds tamblor.exe with mingw-w64 and runs the end-to-end suite against it
# under wine, in a fresh wine prefix inside the build folder: first the whole
# suite without a display (the port dialog cannot open there and counts as
# Cancel), then the port dialog tests under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine xvfb xauth locales
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTAMBLOR_TESTS=OFF -DTAMBLOR_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-win tamblor tamblor_dialog_driver tamblor_ask_check
# The Linux side of the tests (the e2e runner and the simulator).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build tamblor_e2e tamblor-sim

export WINEPREFIX=$PWD/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export TAMBLOR_E2E_TAMBLOR=$PWD/build-win/src/tamblor.exe
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1  # one server for all runs keeps each start quick
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
# Closing a window waits for a window manager unless wine manages it itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null

# wine follows the Linux locale, which must exist for the German cases.
export LOCPATH=$PWD/build-win/locale
for locale in de_DE de_CH; do
  [ -d "$LOCPATH/$locale.UTF-8" ] || { mkdir -p "$LOCPATH" && localedef -i $locale -f UTF-8 "$LOCPATH/$locale.UTF-8"; }
done

unset DISPLAY
# The first program after a server start is slow and starts helper processes
# that keep its output pipes open; a test run would wait for them.
wine build-win/src/tamblor.exe >/dev/null
build/tests/tamblor_e2e

# A server that has run programs without X cannot show their windows later.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wineserver -p >/dev/null 2>&1
  wine build-win/src/tamblor.exe >/dev/null  # starts the helpers that outlive the first program
  build/tests/tamblor_e2e --gtest_filter="PortDialog.*:QuestionBox.*"
  status=$?
  wineserver -k >/dev/null 2>&1
  exit $status'

