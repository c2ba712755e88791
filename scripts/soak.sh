#!/usr/bin/env bash
# Seeded fault soak against the simulator: scripts/soak.sh N [--seed S] [--jobs J] [--build DIR] [--verbose]
# Prints one summary line; exits non-zero on any silent corruption, hang or crash.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/soak.py "$@"
