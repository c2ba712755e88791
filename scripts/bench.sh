#!/usr/bin/env bash
# Builds tamblor, its simulator and the benchmark driver (Release, in
# build-bench/) and regenerates docs/benchmarks.md; takes about 9 minutes.
# Usage: scripts/bench.sh [tamblor-bench options]   (e.g. --out /tmp/b.md --bauds 921600)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLOR_TESTS=OFF >/dev/null
ninja -C "$build" tamblor tamblor-sim tamblor-bench
commit=$(git rev-parse --short HEAD)
git diff --quiet HEAD -- src sim bench res CMakeLists.txt || commit="$commit with uncommitted changes"
mkdir -p docs
"$build/bench/tamblor-bench" --commit "$commit" --command scripts/bench.sh --out docs/benchmarks.md "$@"
