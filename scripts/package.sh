#!/usr/bin/env bash
# Builds the packages into out/: the Debian package (Release build in
# build-pkg/) and the Windows .zip (mingw-w64 build in build-pkg-win/).
# Usage: scripts/package.sh [deb|zip]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
jobs=${TAMBLOR_JOBS:-$(nproc)}
mkdir -p out
if [ "$what" = all ] || [ "$what" = deb ]; then
  # dpkg-shlibdeps (dpkg-dev) works out the run-time libraries the package depends on.
  scripts/setup.sh dpkg-dev
  cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLOR_TESTS=OFF >/dev/null
  ninja -C build-pkg -j "$jobs"
  (cd build-pkg && cpack -G DEB -B "$PWD/../out" >/dev/null)
fi
if [ "$what" = all ] || [ "$what" = zip ]; then
  scripts/setup.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  cmake -S . -B build-pkg-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTAMBLOR_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build-pkg-win -j "$jobs" tamblor
  (cd build-pkg-win && cpack -G ZIP -B "$PWD/../out" >/dev/null)
fi
rm -rf out/_CPack_Packages
ls out/tamblor*.deb out/tamblor*.zip 2>/dev/null
